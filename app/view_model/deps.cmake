# AES-256-CTR and secure random IVs for stored values.
target_link_libraries(vesk_app PUBLIC OpenSSL::Crypto)
# The backend endpoint, its public key and the product web site reach only the backend client's holder.
set(VESK_SITE_URL "https://veskvoice.com" CACHE STRING "Product web site whose /verify-email page ends a sign-up confirmation")
set_property(SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/view_model/services/supabase_service.cpp APPEND PROPERTY COMPILE_DEFINITIONS
  "VESK_BACKEND_URL=\"${VESK_BACKEND_URL}\"" "VESK_BACKEND_PUBLIC_KEY=\"${VESK_BACKEND_PUBLIC_KEY}\"" "VESK_SITE_URL=\"${VESK_SITE_URL}\"")
