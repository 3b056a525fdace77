# The post-processing pool: its queue and threads, and PDF jobs run through it
# on small real PDFs (tests/support/pdf_fixtures).
if(TARGET kv_postprocess AND EXISTS ${PROJECT_SOURCE_DIR}/backend/postprocess/pipeline.cpp)
  file(GLOB KV_POOL_TEST_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/postprocess/test_pipeline*.cpp)
  add_executable(test_postprocess_pool ${KV_POOL_TEST_SOURCES})
  if(TARGET kv_pdf_fixtures)
    target_link_libraries(test_postprocess_pool PRIVATE kv_pdf_fixtures)
  else()
    target_sources(test_postprocess_pool PRIVATE ${PROJECT_SOURCE_DIR}/tests/support/pdf_fixtures.cpp)
  endif()
  target_link_libraries(test_postprocess_pool PRIVATE kv_postprocess kv_test_support)
  gtest_discover_tests(test_postprocess_pool PROPERTIES LABELS postprocess DISCOVERY_TIMEOUT 60)
endif()
