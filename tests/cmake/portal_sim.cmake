# The simulated court portal: file writers, cases file, pages over HTTP
# (libcurl) and click-throughs in a real headless Chromium.
if(TARGET kv_portal_sim)
  find_package(CURL REQUIRED)
  find_package(ZLIB REQUIRED)
  add_executable(test_portal_sim
    ${CMAKE_CURRENT_SOURCE_DIR}/portal_sim/chromium_pipe.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/portal_sim/file_checks.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/portal_sim/http_client.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/portal_sim/test_browser_flows.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/portal_sim/test_case_book.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/portal_sim/test_catalogue_browser.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/portal_sim/test_downloads_http.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/portal_sim/test_eproc_http.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/portal_sim/test_esaj_http.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/portal_sim/test_executable.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/portal_sim/test_files.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/portal_sim/test_text_helpers.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/portal_sim/test_variants_http.cpp)
  target_link_libraries(test_portal_sim PRIVATE kv_portal_sim kv_warnings kv_test_support CURL::libcurl ZLIB::ZLIB)
  target_compile_definitions(test_portal_sim PRIVATE KV_PORTAL_SIM_EXE="$<TARGET_FILE:kestrovan-portal-sim>")
  add_dependencies(test_portal_sim kestrovan-portal-sim)
  gtest_discover_tests(test_portal_sim PROPERTIES LABELS portal_sim TIMEOUT 300)
endif()
