# Tests of the bibliographic, legal, party and search-report records. Their
# declarations live in records/model.tbl with the rest of the model.
if(TARGET GTest::gtest)
  # A test-only holder that reads these records under their document keys.
  string(REPLACE ";" "," pdm_issue13_tables "${PDM_MODEL_TABLES}")
  pdm_generate_records("${CMAKE_CURRENT_SOURCE_DIR}/records/bibliographic_paths_test.tbl"
    "${pdm_gen}/patent_document_model/bibliographic_paths_test.h"
    "${pdm_gen}/patent_document_model/bibliographic_paths_test.cc"
    NAMESPACE pdm::bibliographic_paths_test INCLUDE patent_document_model/bibliographic_paths_test.h
    IMPORT "${pdm_issue13_tables}=patent_document_model/records.h")
  zentrova_test(pdm_records_issue13_test
    SOURCES records/classification_entry_test.cc
            records/publication_records_test.cc
            records/legal_event_test.cc
            records/family_member_test.cc
            records/family_abstract_test.cc
            records/state_entry_test.cc
            records/figure_test.cc
            records/party_test.cc
            records/sources_test.cc
            records/search_report_records_test.cc
            records/search_report_test.cc
            records/buffered_document_ref_test.cc
            records/bibliographic_paths_test.cc
            "${pdm_gen}/patent_document_model/bibliographic_paths_test.cc"
    LIBS patent_document_model)
endif()
