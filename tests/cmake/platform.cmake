# The platform layer on this system; scripts/check-windows builds the same
# test for Windows with MinGW and runs it under Wine.
add_executable(kv_platform_child ${CMAKE_CURRENT_SOURCE_DIR}/platform/platform_child.cpp)
target_link_libraries(kv_platform_child PRIVATE kv_platform)
add_executable(test_platform ${CMAKE_CURRENT_SOURCE_DIR}/unit/test_platform.cpp)
target_link_libraries(test_platform PRIVATE kv_platform kv_test_support)
add_dependencies(test_platform kv_platform_child)
gtest_discover_tests(test_platform PROPERTIES LABELS unit)
