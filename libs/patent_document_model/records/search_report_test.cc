// SearchReport and its citations: a record whose 29 fields all have
// defaults, and ReportCitation beside CorrespondingDocument, which shares six
// of its keys but requires none of them.

#include "record_test_support.h"

namespace pdm::record_tests {
namespace {

// This is the tail of the unknown-field message, with the keys in the order the message lists
// them. Both checks on CorrespondingDocument below use it, so a new or moved key in that record
// has to be changed here too.
constexpr std::string_view kCorrespondingKeys =
    "one of `category`, `claims`, `passage`, `patent_doc`, `npl_text`, `npl_parts`";

TEST(SearchReport, EmptyFormsGiveAnAllDefaultReport) {
  for (std::string_view json : {"{}", "[]"}) {
    const auto r = read_ok<SearchReport>(json);
    // Joining the optionals with || tests presence, not value: an optional flag that held false
    // would still fail this check.
    EXPECT_FALSE(r.lang || r.office || r.date_produced || r.unity_of_invention || r.unity || r.earlier_search ||
                 r.abstract_modified || r.title_modified)
        << json;
    EXPECT_TRUE(r.pages.empty() && r.fields_searched.empty() && r.citations.empty() && r.patent_families.empty() &&
                r.search_limitations.empty())
        << json;
  }
}

// The record has 29 positions, 0 to 28. Giving 28 of them ends the array at position 27,
// abstract_modified, and leaves title_modified to its default.
TEST(SearchReport, TwentyEightElementsEndAtAbstractModified) {
  // Positions 3, 12, 13, 15 and 19 are lists, which refuse null.
  std::string elements[28];
  // Null is the filler for every position first. The lines below then overwrite the places that
  // refuse it or that are checked later, so this loop has to run before them.
  for (auto& e : elements) e = "null";
  elements[0] = R"("en")";
  elements[3] = elements[12] = elements[13] = elements[15] = elements[19] = "[]";
  elements[22] = R"("lacking")";
  elements[23] = R"({"supplementary":true})";
  elements[27] = "true";
  std::string json = "[";
  // The comma goes before each element except the first, since JSON allows none at the end.
  for (int i = 0; i < 28; ++i) json += (i ? "," : "") + elements[i];
  json += "]";
  const auto r = read_ok<SearchReport>(json);
  EXPECT_EQ(r.lang->text(), "en");
  // The text unity_of_invention (22) and the record unity (23) are neighbours of different types,
  // so a shift by one position would be refused instead of passing unnoticed.
  EXPECT_EQ(r.unity_of_invention, "lacking");
  ASSERT_TRUE(r.unity);
  EXPECT_TRUE(r.unity->supplementary);
  // Comparing the optional itself with true requires it to be both set and true, while
  // title_modified has to be unset rather than false.
  EXPECT_EQ(r.abstract_modified, true);
  EXPECT_EQ(r.title_modified, std::nullopt);
}

TEST(SearchReport, Refusals) {
  // Paths grow from the outside in: a bad date in the first citation's document is reported at
  // citations[0].patent_doc.date. The language code must be lower case, so EN fails where en was
  // read above. A flag does not accept the text "true".
  expect_outcomes<SearchReport>({
      {R"({"unity_of_invention":{}})", "invalid type: map, expected a string at unity_of_invention"},
      {R"({"unity_of_invention":"x","unity":{},"earlier_search":null})", "ok"},
      {R"({"citations":null})", "invalid type: null, expected a sequence at citations"},
      {R"({"pages":[{"id":"p"}]})", "missing field `file` at pages[0]"},
      {R"({"abstract_modified":"true"})", "invalid type: string \"true\", expected a boolean at abstract_modified"},
      {R"({"lang":""})", "Invalid language code  at lang"},
      {R"({"lang":"EN"})", "Invalid language code EN at lang"},
      {R"({"citations":[{"id":"1","category":"X","patent_doc":{"country":"EP","doc_number":"1","kind":"A1","date":"2020-1-05"}}]})",
       "Invalid ISO date 2020-1-05 at citations[0].patent_doc.date"},
      {R"({"earlier_search":["EP","1"]})", "invalid length 2, expected struct DocumentRef with 7 elements at earlier_search"},
  });
  // The key lacks the final "d" of date_search_completed, while its value is a well-formed date,
  // so only the name can be at fault. The message lists all 29 keys in positional order, which
  // makes this check sensitive to any field that is added, renamed or moved.
  EXPECT_EQ(outcome<SearchReport>(R"({"date_search_complete":"2020-01-01"})"),
            "unknown field `date_search_complete`, expected one of `lang`, `office`, `date_produced`, `pages`, "
            "`date_mailed`, `date_search_completed`, `date_supplementary_search`, `date_search_correction`, "
            "`search_office`, `search_office_code`, `srep_type`, `file_reference`, `fields_searched`, `citations`, "
            "`citations_note`, `patent_families`, `written_opinion`, `search_opinion`, `incomplete_search`, "
            "`search_limitations`, `declaration`, `claims_not_searched`, `unity_of_invention`, `unity`, "
            "`earlier_search`, `figure_to_publish`, `figure_to_publish_info`, `abstract_modified`, "
            "`title_modified` at date_search_complete");
}

TEST(ReportCitation, IdAndCategoryAreRequired) {
  // The third input puts category before id and sets two optional fields to null: key order has no
  // effect in an object, and null counts as not given.
  for (std::string_view json : {R"({"id":"c1","category":"X"})", R"(["c1","X"])",
                                R"({"category":"X","id":"c1","patent_doc":null,"npl_parts":null})"}) {
    const auto c = read_ok<ReportCitation>(json);
    EXPECT_EQ(c.id, "c1");
    EXPECT_EQ(c.category, "X");
    EXPECT_FALSE(c.claims || c.passage || c.patent_doc || c.npl_text || c.npl_parts || c.cited_phase || c.cited_by)
        << json;
    EXPECT_TRUE(c.corresponding.empty());
  }
  // Because a corresponding document requires nothing, {} and [] are both valid entries and still
  // count towards the size of 3. The last entry is positional, with category first and claims
  // second.
  const auto c = read_ok<ReportCitation>(
      R"({"id":"c1","category":"A","npl_text":"T","npl_parts":{"title":"T"},"corresponding":[{},[],["Y","1-3"]]})");
  EXPECT_EQ(c.npl_parts->title, "T");
  ASSERT_EQ(c.corresponding.size(), 3u);
  EXPECT_EQ(c.corresponding[2].claims, "1-3");
  // Two elements would be enough, yet ["c1"] is measured against all 10 fields. Claims is a single
  // text, so a list of numbers is refused as a sequence before its elements matter.
  expect_outcomes<ReportCitation>({
      {R"(["c1"])", "invalid length 1, expected struct ReportCitation with 10 elements at ."},
      {"[]", "invalid length 0, expected struct ReportCitation with 10 elements at ."},
      {R"({"category":"X"})", "missing field `id` at ."},
      {R"({"id":"c1"})", "missing field `category` at ."},
      {R"({"id":"c1","category":"X","corresponding":null})", "invalid type: null, expected a sequence at corresponding"},
      {R"({"id":"c1","category":"X","claims":[1,2]})", "invalid type: sequence, expected a string at claims"},
  });
  // The structured literature record keeps its own key set.
  EXPECT_TRUE(outcome<ReportCitation>(R"({"id":"c1","category":"X","npl_parts":{"pages":"1"}})")
                  .starts_with("unknown field `pages`, expected one of `npl_type`, "));
  // The beginning and the end of the message are checked separately, which leaves the keys between
  // npl_type and notes unpinned here.
  EXPECT_TRUE(outcome<ReportCitation>(R"({"id":"c1","category":"X","npl_parts":{"pages":"1"}})")
                  .ends_with("`notes` at npl_parts.pages"));
}

TEST(CorrespondingDocument, HasNoCitationOnlyKeys) {
  for (std::string_view json : {"{}", "[]"}) {
    const auto d = read_ok<CorrespondingDocument>(json);
    EXPECT_FALSE(d.category || d.claims || d.passage || d.patent_doc || d.npl_text || d.npl_parts) << json;
  }
  // These keys belong to ReportCitation alone. An unknown key is refused even when its value is
  // null, and the path ends in the unknown key itself.
  for (std::string_view key : {"id", "cited_by", "corresponding"}) {
    // The view is turned into a std::string first because joining with + needs a string operand.
    const std::string json = "{\"" + std::string(key) + "\":null}";
    EXPECT_EQ(outcome<CorrespondingDocument>(json),
              "unknown field `" + std::string(key) + "`, expected " + std::string(kCorrespondingKeys) + " at " +
                  std::string(key));
  }
  // The outer citation requires id, but its nested corresponding entry refuses the same key: each
  // record checks keys against its own set, not that of its parent.
  EXPECT_EQ(outcome<ReportCitation>(R"({"id":"1","category":"X","corresponding":[{"category":"Y","id":"2"}]})"),
            "unknown field `id`, expected " + std::string(kCorrespondingKeys) + " at corresponding[0].id");
}

}  // namespace
}  // namespace pdm::record_tests
