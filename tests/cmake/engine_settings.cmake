# Settings, session audit and text formats (area core).
add_executable(test_formats ${CMAKE_CURRENT_SOURCE_DIR}/unit/test_formats.cpp)
target_link_libraries(test_formats PRIVATE kv_common kv_test_support)
gtest_discover_tests(test_formats PROPERTIES LABELS unit)

if(TARGET kv_engine)
  add_executable(test_settings
    ${CMAKE_CURRENT_SOURCE_DIR}/unit/test_config_manager.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/unit/test_config_location.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/unit/test_settings_env.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/unit/test_audit.cpp)
  target_link_libraries(test_settings PRIVATE kv_engine kv_test_support)
  target_compile_definitions(test_settings PRIVATE
    KV_AUDIT_GOLDEN_DIR="${CMAKE_CURRENT_SOURCE_DIR}/data/audit"
    KV_SOURCE_CONFIG_INI="${PROJECT_SOURCE_DIR}/backend/config.ini")
  gtest_discover_tests(test_settings PROPERTIES LABELS unit)
endif()
