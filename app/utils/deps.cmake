# The analytics host and key of the build reach only the analytics client's source.
set_property(SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/view_model/services/posthog_client.cpp APPEND PROPERTY COMPILE_DEFINITIONS
  "VESK_ANALYTICS_HOST=\"${VESK_ANALYTICS_HOST}\"" "VESK_ANALYTICS_KEY=\"${VESK_ANALYTICS_KEY}\"")
