# kestrovan-cli --postprocess: the built executable run on real PDFs made by
# the tests (tests/support/pdf_fixtures), with the real Tesseract.
if(TARGET kestrovan-cli AND TARGET kv_postprocess)
  add_executable(test_cli_postprocess
    ${CMAKE_CURRENT_SOURCE_DIR}/unit/test_cli_postprocess.cpp
    ${PROJECT_SOURCE_DIR}/tests/support/pdf_fixtures.cpp)
  target_link_libraries(test_cli_postprocess PRIVATE kv_postprocess kv_test_support nlohmann_json::nlohmann_json)
  target_compile_definitions(test_cli_postprocess PRIVATE KV_CLI_PATH="$<TARGET_FILE:kestrovan-cli>")
  add_dependencies(test_cli_postprocess kestrovan-cli)
  gtest_discover_tests(test_cli_postprocess PROPERTIES LABELS cli TIMEOUT 1200)
endif()
