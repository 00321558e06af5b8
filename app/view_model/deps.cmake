# AES-256-CTR and secure random IVs for stored values.
target_link_libraries(vesk_app PUBLIC OpenSSL::Crypto)
