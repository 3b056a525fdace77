# Browser-layer tests: a real headless Chromium driving pages served on
# loopback from tests/browser/fixtures. One executable shares one browser.
if(TARGET kv_browser)
  set(KV_BROWSER_TEST_SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/browser/browser_test_env.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/browser/test_launch_parts.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/browser/test_connection.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/browser/test_navigation.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/browser/test_locators.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/browser/test_actions.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/browser/test_events.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/browser/test_downloads.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/browser/test_protocol.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/browser/test_attach_rules.cpp
  )
  add_executable(test_browser ${KV_BROWSER_TEST_SOURCES})
  target_compile_definitions(test_browser PRIVATE
    KV_BROWSER_FIXTURES="${CMAKE_CURRENT_SOURCE_DIR}/browser/fixtures")
  pkg_check_modules(KV_BROWSER_HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
  target_link_libraries(test_browser PRIVATE kv_browser kv_test_support PkgConfig::KV_BROWSER_HTTPLIB)
  gtest_discover_tests(test_browser PROPERTIES LABELS browser DISCOVERY_TIMEOUT 120)
endif()
