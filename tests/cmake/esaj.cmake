# Portal knowledge and resilience helpers: selector catalogues, selector cache,
# circuit breaker and retry.
if(TARGET kv_esaj)
  add_executable(test_esaj
    ${CMAKE_CURRENT_SOURCE_DIR}/unit/test_selectors.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/unit/test_selector_cache.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/unit/test_circuit_breaker.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/unit/test_retry.cpp)
  target_link_libraries(test_esaj PRIVATE kv_esaj kv_test_support)
  gtest_discover_tests(test_esaj PROPERTIES LABELS unit TIMEOUT 60)
endif()
