// The records inside a search report: ReportFamily, SearchLimitation,
// UnityOfInvention and the cited DocumentRef.

#include "record_test_support.h"

namespace pdm::record_tests {
namespace {

// Only cited_doc must be given, in either form. An array may stop after its first element, and the
// fields it doesn't reach keep their defaults.
TEST(ReportFamily, CitedDocIsTheOnlyRequiredField) {
  const auto f = read_ok<ReportFamily>(R"(["EP1234567"])");
  EXPECT_EQ(f.cited_doc, "EP1234567");
  EXPECT_FALSE(f.cited_doc_date);
  EXPECT_TRUE(f.members.empty());
  // One list may mix both forms: the first member is read by position, the second by key.
  const auto g = read_ok<ReportFamily>(R"({"cited_doc":"X","members":[["US","1","A"],{"country":"JP","doc_number":"2","kind":"B2"}]})");
  ASSERT_EQ(g.members.size(), 2u);
  EXPECT_EQ(g.members[1].kind, "B2");
  // A length error counts the elements found against the full size of the record, not against the
  // required minimum. ["US","1"] is reported as 2 of 7, although three texts would be enough.
  expect_outcomes<ReportFamily>({
      {"[]", "invalid length 0, expected struct ReportFamily with 3 elements at ."},
      {R"({"members":[]})", "missing field `cited_doc` at ."},
      {R"({"cited_doc":{"country":"EP"}})", "invalid type: map, expected a string at cited_doc"},
      {R"({"cited_doc":"X","members":null})", "invalid type: null, expected a sequence at members"},
      {R"({"cited_doc":"X","members":[["US","1"]]})",
       "invalid length 2, expected struct DocumentRef with 7 elements at members[0]"},
  });
}

// Country, doc_number and kind come first by position, so a three-element array is complete. When
// an object lacks several required keys, the first one in field order is named: {"country":"EP"}
// reports doc_number, not kind.
TEST(DocumentRef, ThreeRequiredTextsAndAStrictDate) {
  const auto d = read_ok<DocumentRef>(R"(["EP","1234567","A1"])");
  EXPECT_EQ(d.doc_number, "1234567");
  EXPECT_FALSE(d.name || d.date || d.dnum || d.doc_id);
  // The null fills the fourth position, an optional field, so that the date lands in the fifth.
  EXPECT_EQ(read_ok<DocumentRef>(R"(["EP","1","A1",null,"2020-01-05"])").date->text(), "2020-01-05");
  // Here "ok" stands for accepted input, as with a null date. Eight elements overrun the seven
  // fields and give trailing characters rather than a length error.
  expect_outcomes<DocumentRef>({
      {R"({"country":"EP"})", "missing field `doc_number` at ."},
      {R"({"country":"EP","doc_number":"1"})", "missing field `kind` at ."},
      {R"(["EP","1"])", "invalid length 2, expected struct DocumentRef with 7 elements at ."},
      {R"(["EP","1","A1",null,null,null,null,null])", "trailing characters at ."},
      {R"({"country":"EP","doc_number":"1","kind":"A","date":"2020-1-05"})", "Invalid ISO date 2020-1-05 at date"},
      {R"({"country":"EP","doc_number":"1","kind":"A","date":""})", "Invalid ISO date  at date"},
      {R"({"country":"EP","doc_number":"1","kind":"A","date":null})", "ok"},
  });
}

TEST(SearchLimitationAndUnity, EveryFieldHasADefault) {
  for (std::string_view json : {"{}", "[]"}) {
    const auto l = read_ok<SearchLimitation>(json);
    EXPECT_FALSE(l.sequence || l.reason_type || l.claims_searched || l.claims_searched_incompletely ||
                 l.claims_not_searched || l.reason);
    const auto u = read_ok<UnityOfInvention>(json);
    EXPECT_TRUE(u.inventions.empty());
    EXPECT_FALSE(u.supplementary);
    EXPECT_FALSE(u.fee_case || u.fee_claims || u.fee_protest);
  }
  // Position matters here: inventions is element 0 and supplementary element 3, so two nulls have
  // to hold the optional places between them.
  const auto u = read_ok<UnityOfInvention>(R"([["1-5","6-9"],null,null,true])");
  EXPECT_EQ(u.inventions.size(), 2u);
  EXPECT_TRUE(u.supplementary);
  expect_outcomes<SearchLimitation>({
      {R"({"sequence":1})", "invalid type: integer `1`, expected a string at sequence"},
      {R"(["1","2","3","4","5","6","7"])", "trailing characters at ."},
  });
  // The defaults cover absent keys only. A plain flag or a list refuses an explicit null, unlike
  // the optional texts.
  expect_outcomes<UnityOfInvention>({
      {R"({"supplementary":null})", "invalid type: null, expected a boolean at supplementary"},
      {R"({"inventions":null})", "invalid type: null, expected a sequence at inventions"},
  });
}

}  // namespace
}  // namespace pdm::record_tests
