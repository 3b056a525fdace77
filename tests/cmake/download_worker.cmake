# The download flows driven by the worker: LOGIN, PROCESS_CASE tasks and the
# run's end on the real browser session (one headless Chromium per test, on a
# profile of its own) against the simulated portal in-process, with the folder
# tree and the session report read back from disk; a run whose download folder
# is the user's home folder.
if(TARGET kv_engine AND TARGET kv_browser AND TARGET kv_portal_sim)
  add_executable(test_download_worker
    ${CMAKE_CURRENT_SOURCE_DIR}/integration/test_session_fixture.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/integration/test_download_worker.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/integration/test_download_housekeeping.cpp)
  target_link_libraries(test_download_worker PRIVATE kv_engine kv_portal_sim kv_test_support)
  gtest_discover_tests(test_download_worker PROPERTIES LABELS integration TIMEOUT 1200 DISCOVERY_TIMEOUT 120)
endif()
