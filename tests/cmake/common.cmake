add_executable(test_common ${CMAKE_CURRENT_SOURCE_DIR}/unit/test_fs_util.cpp ${CMAKE_CURRENT_SOURCE_DIR}/unit/test_redact.cpp)
target_link_libraries(test_common PRIVATE kv_common kv_test_support)
gtest_discover_tests(test_common PROPERTIES LABELS unit)
