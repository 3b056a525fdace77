# Fault injection (label faults): the built kestrovan-cli run against the
# simulated portal served by the test process, killed at random moments of a
# batch, starved of disk (RLIMIT_FSIZE), cut off mid-file by the portal, and
# with its browser killed. Each test starts its own headless Chromium through
# the program, so every test case is its own ctest entry.
if(TARGET kestrovan-cli AND TARGET kv_portal_sim AND TARGET kv_cli AND TARGET kv_postprocess)
  add_executable(test_faults
    ${CMAKE_CURRENT_SOURCE_DIR}/faults/fault_rig.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/faults/test_program_killed.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/faults/test_disk_and_line.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/portal_sim/file_checks.cpp)
  target_link_libraries(test_faults PRIVATE kv_cli kv_portal_sim kv_test_support kv_postprocess ZLIB::ZLIB)
  target_compile_definitions(test_faults PRIVATE KV_CLI_PATH="$<TARGET_FILE:kestrovan-cli>")
  add_dependencies(test_faults kestrovan-cli)
  gtest_discover_tests(test_faults PROPERTIES LABELS faults TIMEOUT 600 DISCOVERY_TIMEOUT 120)
endif()
