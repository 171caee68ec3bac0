# Values of the build: host names, client identity, analytics keys and pins.
# They are cache variables so that a release build sets them on the command
# line; the defaults are placeholders under the .example domain. They reach
# the code through one generated source and are never written to a log.
set(SARVEL_WEBDAV_HOST "webdav.quorin.example" CACHE STRING "WebDAV host of the service")
set(SARVEL_API_HOST "cloud-api.quorin.example" CACHE STRING "REST API host of the service")
set(SARVEL_OAUTH_HOST "oauth.quorin.example" CACHE STRING "OAuth token service host")
set(SARVEL_OAUTH_CLIENT_ID "sarvel-client-id" CACHE STRING "OAuth client id of the application")
set(SARVEL_OAUTH_CLIENT_SECRET "sarvel-client-secret" CACHE STRING "OAuth client secret of the application")
set(SARVEL_ANALYTICS_API_KEY "00000000-0000-0000-0000-000000000000" CACHE STRING "Analytics API key")
set(SARVEL_CERT_PINS "" CACHE STRING "Built-in certificate pins, ';'-separated lower-case hex SHA-256")
set(SARVEL_ORGANIZATION_TOKEN "" CACHE STRING "Organization token expected in pinned certificates")

set(SARVEL_BUILD_VALUES_CPP ${CMAKE_BINARY_DIR}/generated/build_values.cpp)
string(REPLACE ";" "\",\n    \"" SARVEL_CERT_PINS_LIST "${SARVEL_CERT_PINS}")
if(SARVEL_CERT_PINS_LIST)
  set(SARVEL_CERT_PINS_LIST "\"${SARVEL_CERT_PINS_LIST}\"")
endif()
configure_file(${PROJECT_SOURCE_DIR}/core/util/build_values.cpp.in ${SARVEL_BUILD_VALUES_CPP} @ONLY)
