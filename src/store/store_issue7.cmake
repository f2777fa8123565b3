# Attributes and values, claim mappings and notes of the local store.
pkg_check_modules(ICU_UC REQUIRED IMPORTED_TARGET icu-uc)

target_sources(zentrova_store PRIVATE
  localdb/values_text.cc
  localdb/multiselect.cc
  localdb/attributes.cc
  localdb/notes.cc
  localdb/mappings.cc
  localdb/values.cc
  localdb/values_queries.cc
  localdb/values_mutations.cc
)
target_link_libraries(zentrova_store PRIVATE PkgConfig::ICU_UC)

zentrova_test(store_issue7_test
  SOURCES
    localdb/values_text_test.cc
    localdb/multiselect_test.cc
    localdb/attributes_test.cc
    localdb/notes_test.cc
    localdb/mappings_test.cc
    localdb/values_test.cc
    localdb/values_queries_test.cc
    localdb/values_mutations_test.cc
  LIBS zentrova_store)
