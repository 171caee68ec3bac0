# Values of the build: host names, client identity, analytics keys and pins.
# They are cache variables so that a release build sets them on the command
# line; the defaults are placeholders under the .example domain. They reach
# the code through one generated source and are never written to a log.
set(SARVEL_WEBDAV_HOST "webdav.quorin.example" CACHE STRING "WebDAV host of the service")
set(SARVEL_API_HOST "cloud-api.quorin.example" CACHE STRING "REST API host of the service")
set(SARVEL_OAUTH_HOST "oauth.quorin.example" CACHE STRING "OAuth token service host")
set(SARVEL_LOG_STORE_HOST "logs.quorin.example" CACHE STRING "Host of the log store that receives zipped logs")
set(SARVEL_OAUTH_CLIENT_ID "sarvel-client-id" CACHE STRING "OAuth client id of the application")
set(SARVEL_OAUTH_CLIENT_SECRET "sarvel-client-secret" CACHE STRING "OAuth client secret of the application")
set(SARVEL_ANALYTICS_API_KEY "00000000-0000-0000-0000-000000000000" CACHE STRING "Analytics API key")
# The defaults pin the local emulator's test certificates
# (tools/cloud_emulator/fixtures): its CA and its server key.
set(SARVEL_CERT_PINS "82c365808a299c40fe6bdc45dd6d2f606ff7974ca2aff0bfea6434c939510f19" CACHE STRING
    "Built-in certificate pins, ';'-separated lower-case hex SHA-256 of issuer SubjectPublicKeyInfo")
set(SARVEL_LEAF_PIN "2de1e43ab687410d8488ffe060be96b95653f29f2a8fa9813fdd0aedf0138471" CACHE STRING
    "Lower-case hex SHA-256 of a server key's SubjectPublicKeyInfo accepted without a pinned issuer")
set(SARVEL_ORGANIZATION_TOKEN "quorin" CACHE STRING "Organization token expected in pinned certificates")

set(SARVEL_BUILD_VALUES_CPP ${CMAKE_BINARY_DIR}/generated/build_values.cpp)
string(REPLACE ";" "\",\n    \"" SARVEL_CERT_PINS_LIST "${SARVEL_CERT_PINS}")
if(SARVEL_CERT_PINS_LIST)
  set(SARVEL_CERT_PINS_LIST "\"${SARVEL_CERT_PINS_LIST}\"")
endif()
configure_file(${PROJECT_SOURCE_DIR}/core/util/build_values.cpp.in ${SARVEL_BUILD_VALUES_CPP} @ONLY)
