# kestrovan-cli: option checks and exit statuses of the built binary, and the
# batch runner driven in-process with a scripted browser session.
if(TARGET kestrovan-cli)
  add_executable(test_cli
    ${CMAKE_CURRENT_SOURCE_DIR}/unit/test_cli.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/unit/test_cli_runner.cpp)
  target_link_libraries(test_cli PRIVATE kv_cli kv_test_support)
  target_compile_definitions(test_cli PRIVATE KV_CLI_PATH="$<TARGET_FILE:kestrovan-cli>")
  add_dependencies(test_cli kestrovan-cli)
  gtest_discover_tests(test_cli PROPERTIES LABELS unit)
endif()
