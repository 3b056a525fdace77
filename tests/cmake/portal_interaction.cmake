# Portal interaction: element lookup, page settling, certificate modal,
# captcha, tab tidying, debug screenshots and the case searches. The
# integration tests drive one headless Chromium per executable against the
# simulated portal and small fixture pages on loopback.
if(TARGET kv_engine AND TARGET kv_browser)
  add_executable(test_lookup_unit ${CMAKE_CURRENT_SOURCE_DIR}/unit/test_lookup_names.cpp)
  target_link_libraries(test_lookup_unit PRIVATE kv_engine kv_test_support)
  gtest_discover_tests(test_lookup_unit PROPERTIES LABELS unit)
endif()

if(TARGET kv_engine AND TARGET kv_browser AND TARGET kv_portal_sim)
  pkg_check_modules(KV_PORTAL_IX_HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
  add_executable(test_portal_interaction
    ${CMAKE_CURRENT_SOURCE_DIR}/integration/test_portal_env.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/integration/test_portal_lookup.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/integration/test_portal_lookup_variants.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/integration/test_portal_readiness.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/integration/test_portal_search.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/integration/test_portal_tabs.cpp)
  target_link_libraries(test_portal_interaction PRIVATE kv_engine kv_portal_sim kv_test_support
    PkgConfig::KV_PORTAL_IX_HTTPLIB)
  gtest_discover_tests(test_portal_interaction PROPERTIES LABELS integration TIMEOUT 600 DISCOVERY_TIMEOUT 300)
endif()
