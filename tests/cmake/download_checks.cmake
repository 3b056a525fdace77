# Content checks and stops of the download flows. The check itself is a unit
# table (a ZIP made by the simulated portal's writer among its rows); the
# flows are driven through one headless Chromium against the simulated portal
# in-process: HTML answered in place of files, downloads that must not replace
# a file, stops inside the flows' long waits.
if(TARGET kv_engine AND TARGET kv_portal_sim)
  add_executable(test_content_check ${CMAKE_CURRENT_SOURCE_DIR}/unit/test_content_check.cpp)
  target_link_libraries(test_content_check PRIVATE kv_engine kv_portal_sim kv_test_support)
  gtest_discover_tests(test_content_check PROPERTIES LABELS unit)
endif()

if(TARGET kv_engine AND TARGET kv_browser AND TARGET kv_portal_sim)
  add_executable(test_download_checks
    ${CMAKE_CURRENT_SOURCE_DIR}/integration/test_download_env.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/integration/test_download_content.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/integration/test_download_stops.cpp)
  target_link_libraries(test_download_checks PRIVATE kv_engine kv_portal_sim kv_test_support)
  gtest_discover_tests(test_download_checks PROPERTIES LABELS integration TIMEOUT 900 DISCOVERY_TIMEOUT 300)
endif()

# The same outcomes through the worker on the real browser session (one
# headless Chromium per test): events, files on disk and the session report.
if(TARGET kv_engine AND TARGET kv_browser AND TARGET kv_portal_sim)
  add_executable(test_download_outcomes
    ${CMAKE_CURRENT_SOURCE_DIR}/integration/test_session_fixture.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/integration/test_download_outcomes.cpp)
  target_link_libraries(test_download_outcomes PRIVATE kv_engine kv_portal_sim kv_test_support)
  gtest_discover_tests(test_download_outcomes PROPERTIES LABELS integration TIMEOUT 1200 DISCOVERY_TIMEOUT 120)
endif()
