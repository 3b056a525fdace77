# Browser environment discovery and the direct HTTP download session (area core).
if(TARGET kv_engine)
  add_executable(test_discovery
    ${CMAKE_CURRENT_SOURCE_DIR}/unit/test_discovery.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/unit/test_discovery_websigner.cpp)
  target_link_libraries(test_discovery PRIVATE kv_engine kv_test_support)
  gtest_discover_tests(test_discovery PROPERTIES LABELS unit)

  add_executable(test_http_cookies ${CMAKE_CURRENT_SOURCE_DIR}/integration/test_http_session_cookies.cpp)
  target_link_libraries(test_http_cookies PRIVATE kv_engine kv_test_support)
  gtest_discover_tests(test_http_cookies PROPERTIES LABELS unit)

  pkg_check_modules(KV_HTTP_TEST_HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
  add_executable(test_http_session
    ${CMAKE_CURRENT_SOURCE_DIR}/integration/test_http_session.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/integration/test_http_session_download.cpp)
  target_link_libraries(test_http_session PRIVATE kv_engine kv_test_support PkgConfig::KV_HTTP_TEST_HTTPLIB)
  gtest_discover_tests(test_http_session PROPERTIES LABELS integration)
endif()
