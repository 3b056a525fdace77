# The selector engine through the browser layer against a real headless
# Chromium: one table of selector cases (tests/browser/selector_cases.json) on a
# fixture page served over loopback.
if(KV_BROWSER AND TARGET kv_browser)
  get_target_property(kv_browser_type kv_browser TYPE)
  if(NOT kv_browser_type STREQUAL "INTERFACE_LIBRARY")
    pkg_check_modules(KV_SELECTOR_HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
    add_executable(test_selector_table ${CMAKE_CURRENT_SOURCE_DIR}/browser/test_selector_table.cpp)
    target_link_libraries(test_selector_table PRIVATE kv_browser kv_test_support PkgConfig::KV_SELECTOR_HTTPLIB)
    target_compile_definitions(test_selector_table PRIVATE
      KV_SELECTOR_CASES_DIR="${CMAKE_CURRENT_SOURCE_DIR}/browser")
    gtest_discover_tests(test_selector_table PROPERTIES LABELS browser TIMEOUT 180)
  endif()
endif()
