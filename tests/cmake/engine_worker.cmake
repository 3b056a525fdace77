# The engine's worker, case processing, folders, housekeeping and task records.
if(TARGET kv_engine)
  add_executable(test_engine_worker
    ${CMAKE_CURRENT_SOURCE_DIR}/unit/test_worker.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/unit/test_worker_cases.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/unit/test_task_records.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/unit/test_case_numbers.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/unit/test_cases_folders.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/unit/test_housekeeping.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/unit/test_worker_hygiene.cpp)
  target_link_libraries(test_engine_worker PRIVATE kv_engine kv_test_support)
  gtest_discover_tests(test_engine_worker PROPERTIES LABELS unit)
endif()
