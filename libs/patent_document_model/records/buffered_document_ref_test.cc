// DocumentRef, CorrespondingDocument and PageRange read from the buffer of a
// tagged citation: the same keys, types and defaults as read from the text,
// but an over-long array names its length, and every error carries the
// citation's path.

#include "record_test_support.h"

#include <variant>
#include <vector>

namespace pdm::record_tests {
namespace {

// One patent citation, as an element of a list, with one corresponding
// document whose members are `corresponding`.
std::string patent_citation_with(std::string_view corresponding) {
  // The text goes between the list's brackets unchanged, so a caller may pass several elements or
  // something that is not a record: `{},[]` makes two documents and `5` makes a list holding a
  // number.
  return R"([{"type":"patent","corresponding":[)" + std::string(corresponding) + "]}]";
}

TEST(BufferedDocumentRef, ReadsLikeTheTextForm) {
  // The two texts hold the same citation with the forms swapped: an object around an array, then
  // an array around an object, with the tag last and the document's keys reversed. Both arrays
  // stop early, at 3 of 7 and at 4 of 6 elements.
  for (std::string_view json : {R"([{"type":"patent","corresponding":[{"category":"X","patent_doc":["EP","1","A1"]}]}])",
                                R"([{"corresponding":[["X",null,null,{"kind":"A1","doc_number":"1","country":"EP"}]],"type":"patent"}])"}) {
    const auto list = read_ok<std::vector<Citation>>(json);
    ASSERT_EQ(list.size(), 1u);
    ASSERT_TRUE(std::holds_alternative<PatentCitation>(list[0].value)) << json;
    const auto& c = std::get<PatentCitation>(list[0].value);
    ASSERT_EQ(c.corresponding.size(), 1u);
    const auto& d = c.corresponding[0];
    EXPECT_EQ(d.category, "X");
    // In the second text claims and passage are explicit nulls and the last two elements are
    // absent; both cases read as none.
    EXPECT_FALSE(d.claims || d.passage || d.npl_text || d.npl_parts);
    ASSERT_TRUE(d.patent_doc);
    EXPECT_EQ(d.patent_doc->country, "EP");
    EXPECT_EQ(d.patent_doc->kind, "A1");
    EXPECT_FALSE(d.patent_doc->name || d.patent_doc->date || d.patent_doc->dnum || d.patent_doc->doc_id);
  }
  // A corresponding document has no required member, so the empty object and the empty array each
  // count as one.
  const auto empty = read_ok<std::vector<Citation>>(patent_citation_with("{},[]"));
  EXPECT_EQ(std::get<PatentCitation>(empty[0].value).corresponding.size(), 2u);
}

TEST(BufferedDocumentRef, ErrorsCarryTheCitationsPath) {
  struct Row {
    std::string corresponding;
    std::string want;
  };
  // Too many and too few elements give different messages. Eight for a DocumentRef names the seven
  // allowed; two stops before `kind`, which has no default, and names the struct instead.
  const std::vector<Row> rows = {
      {R"({"patent_doc":["EP","1","A1",null,null,null,null,null]})", "invalid length 8, expected 7 elements in sequence at [0]"},
      {R"(["X",null,null,null,null,null,null])", "invalid length 7, expected 6 elements in sequence at [0]"},
      {R"({"patent_doc":["EP","1"]})", "invalid length 2, expected struct DocumentRef with 7 elements at [0]"},
      {R"({"patent_doc":{"country":"EP"}})", "missing field `doc_number` at [0]"},
      {R"({"patent_doc":"EP1"})", "invalid type: string \"EP1\", expected struct DocumentRef at [0]"},
      {R"({"patent_doc":{"country":"EP","doc_number":"1","kind":"A","date":"2020-1-05"}})", "Invalid ISO date 2020-1-05 at [0]"},
      {R"({"id":"c1"})", "unknown field `id`, expected one of `category`, `claims`, `passage`, `patent_doc`, `npl_text`, `npl_parts` at [0]"},
      {R"({"category":1})", "invalid type: integer `1`, expected a string at [0]"},
      {R"(5)", "invalid type: integer `5`, expected struct CorrespondingDocument at [0]"},
  };
  for (const Row& row : rows) {
    // The row's input is printed on failure, since the expected paths are the same and would not
    // tell the rows apart.
    EXPECT_EQ(outcome<std::vector<Citation>>(patent_citation_with(row.corresponding)), row.want) << row.corresponding;
  }
}

TEST(BufferedPageRange, FurtherPagesOfALiteratureCitation) {
  const auto list = read_ok<std::vector<Citation>>(
      R"([{"type":"npl","text":"T","parts":{"further_pages":[[],["3"],{"last":"9"}]}}])");
  // std::get throws if the citation holds another alternative, which fails the test.
  const auto& c = std::get<NplCitation>(list[0].value);
  ASSERT_TRUE(c.parts);
  // An empty array gives a range with neither end, a one-element array fills `first`, and an
  // object may give `last` alone.
  ASSERT_EQ(c.parts->further_pages.size(), 3u);
  EXPECT_FALSE(c.parts->further_pages[0].first || c.parts->further_pages[0].last);
  EXPECT_EQ(c.parts->further_pages[1].first, "3");
  EXPECT_EQ(c.parts->further_pages[2].last, "9");
  // Two elements are the limit, so a third is refused rather than dropped. A page must be a
  // string: the number 1 is not converted.
  expect_outcomes<std::vector<Citation>>({
      {R"([{"type":"npl","text":"T","parts":{"further_pages":[["1","2","3"]]}}])",
       "invalid length 3, expected 2 elements in sequence at [0]"},
      {R"([{"type":"npl","text":"T","parts":{"further_pages":[{"first":1}]}}])",
       "invalid type: integer `1`, expected a string at [0]"},
      {R"([{"type":"npl","text":"T","parts":{"further_pages":[{"from":"1"}]}}])",
       "unknown field `from`, expected `first` or `last` at [0]"},
  });
}

}  // namespace
}  // namespace pdm::record_tests
