# Values of the build: host names, client identity, analytics keys and pins.
# They are cache variables so that a release build sets them on the command
# line; the defaults are placeholders under the .example domain. They reach
# the code through one generated source and are never written to a log.
set(SARVEL_WEBDAV_HOST "webdav.quorin.example" CACHE STRING "WebDAV host of the service")
set(SARVEL_API_HOST "cloud-api.quorin.example" CACHE STRING "REST API host of the service")
set(SARVEL_OAUTH_HOST "oauth.quorin.example" CACHE STRING "OAuth token service host")
set(SARVEL_LOG_STORE_HOST "logs.quorin.example" CACHE STRING "Host of the log store that receives zipped logs")
set(SARVEL_PUSH_HOST "push.quorin.example" CACHE STRING "Host of the push service's WebSocket subscriptions")
set(SARVEL_UPDATE_STATUS_URL "https://update.quorin.example/sarvel/status.xml" CACHE STRING
    "HTTPS address of the update-status document that the updater library reads")
set(SARVEL_CLICK_HOST "clck.quorin.example" CACHE STRING "Host of the click counter that receives the telemetry counters")
set(SARVEL_PORTAL_HOST "${SARVEL_WEBDAV_HOST}" CACHE STRING "Host of the service portal whose /netcheck/generate_204 tests connectivity")
set(SARVEL_CONNECTIVITY_CHECK_HOST "connectivity-check.example" CACHE STRING
    "Host of the public connectivity check answering /generate_204")
set(SARVEL_OAUTH_CLIENT_ID "sarvel-client-id" CACHE STRING "OAuth client id of the application")
set(SARVEL_OAUTH_CLIENT_SECRET "sarvel-client-secret" CACHE STRING "OAuth client secret of the application")
set(SARVEL_ANALYTICS_API_KEY "00000000-0000-0000-0000-000000000000" CACHE STRING "Analytics API key (production)")
set(SARVEL_ANALYTICS_TEST_API_KEY "00000000-0000-0000-0000-000000000001" CACHE STRING "Analytics API key of test mode")
set(SARVEL_ANALYTICS_APP_ID "3318402" CACHE STRING "Analytics application id (production): 7 digits")
set(SARVEL_ANALYTICS_TEST_APP_ID "3318403" CACHE STRING "Analytics application id of test mode: 7 digits")
set(SARVEL_ANALYTICS_STARTUP_HOST "analytics.quorin.example" CACHE STRING "Host of the analytics start-up endpoint (HTTPS)")
set(SARVEL_ANALYTICS_TEST_STARTUP_HOST "analytics-test.quorin.example" CACHE STRING
    "Host of the analytics test start-up endpoint (HTTPS)")
# The analytics store's file format needs a fixed key to obfuscate its URLs
# and reports; every build that reads another's store uses the same one.
set(SARVEL_ANALYTICS_STORE_KEY "5A3C96E10F7B42D8A1C3E5F708192B4D" CACHE STRING
    "Analytics store scramble key: 32 upper-case hex digits")
set(_h "[0-9a-f]")
set(_h4 "${_h}${_h}${_h}${_h}")
foreach(_key SARVEL_ANALYTICS_API_KEY SARVEL_ANALYTICS_TEST_API_KEY)
  if(NOT ${_key} MATCHES "^${_h4}${_h4}-${_h4}-${_h4}-${_h4}-${_h4}${_h4}${_h4}$")
    message(FATAL_ERROR "${_key} must be a lower-case UUID text of 36 characters")
  endif()
endforeach()
foreach(_id SARVEL_ANALYTICS_APP_ID SARVEL_ANALYTICS_TEST_APP_ID)
  if(NOT ${_id} MATCHES "^[0-9][0-9][0-9][0-9][0-9][0-9][0-9]$")
    message(FATAL_ERROR "${_id} must be 7 decimal digits")
  endif()
endforeach()
foreach(_host SARVEL_ANALYTICS_STARTUP_HOST SARVEL_ANALYTICS_TEST_STARTUP_HOST)
  if(NOT ${_host} MATCHES "^[A-Za-z0-9.-]+(:[0-9]+)?$")
    message(FATAL_ERROR "${_host} must be a host name (the endpoint is https://<host>/analytics/startup)")
  endif()
endforeach()
if(NOT SARVEL_ANALYTICS_STORE_KEY MATCHES "^[0-9A-F]+$" OR NOT SARVEL_ANALYTICS_STORE_KEY MATCHES "^................................$")
  message(FATAL_ERROR "SARVEL_ANALYTICS_STORE_KEY must be 32 upper-case hex digits")
endif()
# The defaults pin the local emulator's test certificates
# (tools/cloud_emulator/fixtures): its CA and its server key.
set(SARVEL_CERT_PINS "82c365808a299c40fe6bdc45dd6d2f606ff7974ca2aff0bfea6434c939510f19" CACHE STRING
    "Built-in certificate pins, ';'-separated lower-case hex SHA-256 of issuer SubjectPublicKeyInfo")
set(SARVEL_LEAF_PIN "2de1e43ab687410d8488ffe060be96b95653f29f2a8fa9813fdd0aedf0138471" CACHE STRING
    "Lower-case hex SHA-256 of a server key's SubjectPublicKeyInfo accepted without a pinned issuer")
set(SARVEL_ORGANIZATION_TOKEN "quorin" CACHE STRING "Organization token expected in pinned certificates")
# The key of the protected settings strings: a CryptoAPI algorithm id and 24
# key bytes, so that its plain key blob is 36 bytes. Every build whose settings
# must read another's uses the same pair. The code gets only the scrambled
# table made below, never the key itself.
set(SARVEL_PROTECTED_KEY_ALGORITHM "0x6603" CACHE STRING
    "CryptoAPI algorithm id of the protected settings key (0x6603: triple DES)")
set(SARVEL_PROTECTED_KEY "73617276656c20706c616365686f6c646572206b65792031" CACHE STRING
    "The 24 bytes of the protected settings key as 48 hex digits")
# Whatever protects a "-settoken" value for the user uses the same entropy.
set(SARVEL_SETTOKEN_ENTROPY "31415926535897932384626433832a7f" CACHE STRING
    "Entropy of the -settoken value: 32 hex digits")

# The 72-byte table of the key blob: byte 70 - 2j is the complement of blob
# byte j; the odd bytes are filler drawn from the key, so that the same values
# give the same table.
function(_sarvel_protected_key_table out)
  if(NOT SARVEL_PROTECTED_KEY MATCHES "^[0-9a-fA-F]+$")
    message(FATAL_ERROR "SARVEL_PROTECTED_KEY must be hex digits")
  endif()
  string(LENGTH "${SARVEL_PROTECTED_KEY}" length)
  if(NOT length EQUAL 48)
    message(FATAL_ERROR "SARVEL_PROTECTED_KEY must be 48 hex digits (24 bytes), not ${length}")
  endif()
  math(EXPR algorithm "${SARVEL_PROTECTED_KEY_ALGORITHM}")
  # PLAINTEXTKEYBLOB, blob version 2, reserved word, algorithm, key length, key.
  set(blob 8 2 0 0)
  foreach(value ${algorithm} 24)
    foreach(shift 0 8 16 24)
      math(EXPR byte "(${value} >> ${shift}) & 255")
      list(APPEND blob ${byte})
    endforeach()
  endforeach()
  foreach(at RANGE 0 46 2)
    string(SUBSTRING "${SARVEL_PROTECTED_KEY}" ${at} 2 pair)
    math(EXPR byte "0x${pair}")
    list(APPEND blob ${byte})
  endforeach()
  string(SHA512 filler "filler:${SARVEL_PROTECTED_KEY}:${SARVEL_PROTECTED_KEY_ALGORITHM}")
  set(table "")
  foreach(i RANGE 0 71)
    math(EXPR odd "${i} % 2")
    if(odd)
      math(EXPR at "${i} - 1")
      string(SUBSTRING "${filler}" ${at} 2 pair)
      math(EXPR byte "0x${pair}")
    else()
      math(EXPR j "(70 - ${i}) / 2")
      list(GET blob ${j} plain)
      math(EXPR byte "255 - ${plain}")
    endif()
    list(APPEND table ${byte})
  endforeach()
  list(JOIN table ", " text)
  set(${out} "${text}" PARENT_SCOPE)
endfunction()
_sarvel_protected_key_table(SARVEL_PROTECTED_KEY_TABLE)
string(LENGTH "${SARVEL_SETTOKEN_ENTROPY}" _sarvel_entropy_length)
if(NOT SARVEL_SETTOKEN_ENTROPY MATCHES "^[0-9a-fA-F]+$" OR NOT _sarvel_entropy_length EQUAL 32)
  message(FATAL_ERROR "SARVEL_SETTOKEN_ENTROPY must be 32 hex digits")
endif()

set(SARVEL_BUILD_VALUES_CPP ${CMAKE_BINARY_DIR}/generated/build_values.cpp)
string(REPLACE ";" "\",\n    \"" SARVEL_CERT_PINS_LIST "${SARVEL_CERT_PINS}")
if(SARVEL_CERT_PINS_LIST)
  set(SARVEL_CERT_PINS_LIST "\"${SARVEL_CERT_PINS_LIST}\"")
endif()
configure_file(${PROJECT_SOURCE_DIR}/core/util/build_values.cpp.in ${SARVEL_BUILD_VALUES_CPP} @ONLY)

# The links of the interface texts: per language the regional sites of the
# maker (support, legal, account) and of the service's web client; the account
# site's path of the password recovery page; the company name of the About box.
# They reach the text table through one generated source.
set(_sarvel_link_regions EN "" RU "-ru" TR "-tr" UK "-ua")
foreach(_site SUPPORT LEGAL ACCOUNT WEB)
  string(TOLOWER ${_site} _site_name)
  if(_site STREQUAL "WEB")
    set(_site_name "disk")
  endif()
  set(_i 0)
  while(_i LESS 8)
    list(GET _sarvel_link_regions ${_i} _lang)
    math(EXPR _j "${_i} + 1")
    list(GET _sarvel_link_regions ${_j} _region)
    set(SARVEL_LINK_${_site}_HOST_${_lang} "${_site_name}.quorin${_region}.example" CACHE STRING
        "Host of the ${_site_name} site in the links of the ${_lang} interface texts")
    if(NOT SARVEL_LINK_${_site}_HOST_${_lang} MATCHES "^[A-Za-z0-9.-]+(:[0-9]+)?$")
      message(FATAL_ERROR "SARVEL_LINK_${_site}_HOST_${_lang} must be a host name")
    endif()
    math(EXPR _i "${_i} + 2")
  endwhile()
endforeach()
set(SARVEL_LINK_RECOVERY_PATH "/restore" CACHE STRING "Account site's path of the password recovery page")
if(NOT SARVEL_LINK_RECOVERY_PATH MATCHES "^/[A-Za-z0-9/._-]*$")
  message(FATAL_ERROR "SARVEL_LINK_RECOVERY_PATH must be a path starting with /")
endif()
set(SARVEL_COMPANY_NAME "Quorin Example Ltd." CACHE STRING "Company name shown in the About box")
if(SARVEL_COMPANY_NAME MATCHES "[\"\\\\]" OR SARVEL_COMPANY_NAME STREQUAL "")
  message(FATAL_ERROR "SARVEL_COMPANY_NAME must be a non-empty text without double quotes or backslashes")
endif()
set(SARVEL_LINK_TEXTS_CPP ${CMAKE_BINARY_DIR}/generated/localization_link_texts.cpp)
configure_file(${PROJECT_SOURCE_DIR}/win/SarvelUploader/localization/link_texts.cpp.in ${SARVEL_LINK_TEXTS_CPP} @ONLY)
