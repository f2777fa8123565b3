# The document root, column catalogue and values, plain text and short codes.
find_package(nlohmann_json REQUIRED)

# The root record has a table of its own: the model's key sets are those of
# the records below it.
string(REPLACE ";" "," pdm15_model_tables "${PDM_MODEL_TABLES}")
pdm_generate_records("${CMAKE_CURRENT_LIST_DIR}/records/document_root.tbl"
  "${pdm_gen}/patent_document_model/document_root_records.h"
  "${pdm_gen}/patent_document_model/document_root_records.cc"
  NAMESPACE pdm::document_root INCLUDE patent_document_model/document_root_records.h
  IMPORT "${pdm15_model_tables}=patent_document_model/records.h")

target_sources(patent_document_model PRIVATE
  "${pdm_gen}/patent_document_model/document_root_records.cc"
  ${CMAKE_CURRENT_LIST_DIR}/src/document_root.cc
  ${CMAKE_CURRENT_LIST_DIR}/src/short_codes.cc
  ${CMAKE_CURRENT_LIST_DIR}/src/columns.cc
  ${CMAKE_CURRENT_LIST_DIR}/src/columns_objects.cc
  ${CMAKE_CURRENT_LIST_DIR}/src/plain_text.cc
  ${CMAKE_CURRENT_LIST_DIR}/src/columns_values.cc)
# Column values are JSON values handed to the store, which works in nlohmann.
target_link_libraries(patent_document_model PUBLIC nlohmann_json::nlohmann_json)

if(TARGET GTest::gtest)
  zentrova_test(pdm_columns_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/short_codes_test.cc
            ${CMAKE_CURRENT_LIST_DIR}/tests/columns_test.cc
            ${CMAKE_CURRENT_LIST_DIR}/tests/columns_objects_test.cc
            ${CMAKE_CURRENT_LIST_DIR}/tests/plain_text_test.cc
            ${CMAKE_CURRENT_LIST_DIR}/tests/document_root_test.cc
            ${CMAKE_CURRENT_LIST_DIR}/tests/columns_values_test.cc
    LIBS patent_document_model)
  target_compile_definitions(pdm_columns_test PRIVATE
    PDM_TESTDATA="${CMAKE_CURRENT_LIST_DIR}/testdata")

  zentrova_test(pdm_document_generated_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/document_generated_test.cc
    LIBS patent_document_model)
  target_compile_definitions(pdm_document_generated_test PRIVATE
    PDM_PYTHON="${Python3_EXECUTABLE}"
    PDM_DOCUMENT_GENERATOR="${CMAKE_CURRENT_LIST_DIR}/tools/document_generator.py")
endif()
