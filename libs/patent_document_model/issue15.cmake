# The document root, column catalogue and values, plain text and short codes.
find_package(nlohmann_json REQUIRED)

target_sources(patent_document_model PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/src/short_codes.cc
  ${CMAKE_CURRENT_LIST_DIR}/src/columns.cc)
# Column values are JSON values handed to the store, which works in nlohmann.
target_link_libraries(patent_document_model PUBLIC nlohmann_json::nlohmann_json)

if(TARGET GTest::gtest)
  zentrova_test(pdm_columns_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/short_codes_test.cc
            ${CMAKE_CURRENT_LIST_DIR}/tests/columns_test.cc
    LIBS patent_document_model)
endif()
