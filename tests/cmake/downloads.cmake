# Download flows: e-SAJ and eproc case files and hearing recordings, driven
# through one headless Chromium per executable against the simulated portal
# in-process. The browser-kill test has an executable of its own.
if(TARGET kv_engine AND TARGET kv_browser AND TARGET kv_portal_sim)
  set(KV_DOWNLOAD_TEST_ENV ${CMAKE_CURRENT_SOURCE_DIR}/integration/test_download_env.cpp)

  add_executable(test_downloads
    ${KV_DOWNLOAD_TEST_ENV}
    ${CMAKE_CURRENT_SOURCE_DIR}/integration/test_download_esaj.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/integration/test_download_eproc.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/integration/test_download_media.cpp)
  target_link_libraries(test_downloads PRIVATE kv_engine kv_portal_sim kv_test_support)
  gtest_discover_tests(test_downloads PROPERTIES LABELS integration TIMEOUT 900 DISCOVERY_TIMEOUT 300)

  add_executable(test_download_crash ${KV_DOWNLOAD_TEST_ENV}
    ${CMAKE_CURRENT_SOURCE_DIR}/integration/test_download_crash.cpp)
  target_link_libraries(test_download_crash PRIVATE kv_engine kv_portal_sim kv_test_support)
  gtest_discover_tests(test_download_crash PROPERTIES LABELS integration TIMEOUT 300 DISCOVERY_TIMEOUT 300)
endif()
