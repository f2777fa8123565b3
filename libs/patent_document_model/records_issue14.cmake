# Tests of the records of literature, designs, chemistry, PCT, unitary patent,
# court actions, procedures, claims and citations. The records themselves are
# declared in records/model.tbl and generated with the rest.

if(TARGET GTest::gtest)
  # A test-only holder that reads these records under their document keys.
  string(REPLACE ";" "," pdm_issue14_tables "${PDM_MODEL_TABLES}")
  pdm_generate_records("${CMAKE_CURRENT_SOURCE_DIR}/records/document_paths_test.tbl"
    "${pdm_gen}/patent_document_model/document_paths_test.h"
    "${pdm_gen}/patent_document_model/document_paths_test.cc"
    NAMESPACE pdm::paths_test INCLUDE patent_document_model/document_paths_test.h
    IMPORT "${pdm_issue14_tables}=patent_document_model/records.h")
  zentrova_test(pdm_records_issue14_test
    SOURCES
      records/chemistry_test.cc
      records/citations_test.cc
      records/claims_test.cc
      records/corrections_and_lang_texts_test.cc
      records/cpc_sets_test.cc
      records/design_records_test.cc
      records/document_paths_test.cc
      records/npl_parts_test.cc
      records/procedures_test.cc
      records/related_applications_test.cc
      records/term_of_grant_test.cc
      records/unitary_patent_test.cc
      records/upc_actions_test.cc
      "${pdm_gen}/patent_document_model/document_paths_test.cc"
    LIBS patent_document_model)
endif()
