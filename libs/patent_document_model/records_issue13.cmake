# Tests of the bibliographic, legal, party and search-report records. Their
# declarations live in records/model.tbl with the rest of the model.
if(TARGET GTest::gtest)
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
    LIBS patent_document_model)
endif()
