# PDF crop, compression, text extraction and OCR tests: small real PDFs made by
# the tests (tests/support/pdf_fixtures) and the real Tesseract.
if(TARGET kv_postprocess)
  add_library(kv_pdf_fixtures STATIC ${PROJECT_SOURCE_DIR}/tests/support/pdf_fixtures.cpp)
  target_link_libraries(kv_pdf_fixtures PUBLIC kv_postprocess kv_test_support)

  add_executable(test_postprocess_pdf
    ${CMAKE_CURRENT_SOURCE_DIR}/postprocess/test_crop.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/postprocess/test_compress.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/postprocess/test_rewrite_safety.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/postprocess/test_tables_bounds.cpp)
  target_link_libraries(test_postprocess_pdf PRIVATE kv_pdf_fixtures kv_postprocess kv_test_support)
  gtest_discover_tests(test_postprocess_pdf PROPERTIES LABELS postprocess)

  file(GLOB KV_OCR_TEST_SOURCES CONFIGURE_DEPENDS
    ${CMAKE_CURRENT_SOURCE_DIR}/postprocess/test_extraction*.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/postprocess/test_ocr*.cpp)
  if(KV_OCR_TEST_SOURCES)
    add_executable(test_postprocess_ocr ${KV_OCR_TEST_SOURCES})
    target_link_libraries(test_postprocess_ocr PRIVATE kv_pdf_fixtures kv_postprocess kv_test_support)
    gtest_discover_tests(test_postprocess_ocr PROPERTIES LABELS postprocess DISCOVERY_TIMEOUT 60)
  endif()
endif()
