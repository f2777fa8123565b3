// The bibliographic parts of a non-patent literature citation, read
// straight from the text.

#include "record_error_cases.h"

namespace pdm::testing {
namespace {

// The 28 keys stand in the order the record declares them. Messages are compared for exact
// equality, so a key added, renamed or moved in the record must change here in the same place.
// With more than two keys, expected_keys yields the "one of ..." wording.
const std::string kNplPartsKeys = expected_keys(
    {"npl_type", "url", "medium", "authors", "title", "serial_title", "book_title", "volume", "issue", "pages_first",
     "pages_last", "further_pages", "article_id", "publication_date", "publication_end_date", "edition",
     "imprint_name", "imprint_place", "isbn", "issn", "doi", "xp_number", "database", "accession_number",
     "retrieved_date", "abstract_number", "availability", "notes"});

// An array fills the fields by position in key order and may stop early. The three-element text
// sets npl_type, url and medium, and the fields after them keep their defaults.
TEST(NplParts, EmptyFormsAndShortArrays) {
  for (auto form : {"{}", "[]"}) {
    auto parts = read_ok<NplParts>(form);
    EXPECT_FALSE(parts.npl_type || parts.url || parts.title || parts.volume || parts.publication_date ||
                 parts.isbn || parts.retrieved_date || parts.notes);
    EXPECT_TRUE(parts.authors.empty() && parts.further_pages.empty());
  }
  auto three = read_ok<NplParts>(R"(["article","https://example.org/a","print"])");
  EXPECT_EQ(three.npl_type, "article");
  EXPECT_EQ(three.url, "https://example.org/a");
  EXPECT_EQ(three.medium, "print");
  EXPECT_TRUE(three.authors.empty());
  // The nulls hold the first three places open so that the list lands on the fourth field,
  // authors.
  auto four = read_ok<NplParts>(R"([null,null,null,["A. Author","B. Author"]])");
  EXPECT_EQ(four.authors, (std::vector<std::string>{"A. Author", "B. Author"}));
  EXPECT_FALSE(four.title.has_value());
}

TEST(NplParts, KindsKeysAndDates) {
  // Builds an array one element longer than the 28 fields: four elements here, then 25 from the
  // loop for indexes 4 to 28. Index 3 (authors) and index 11 (further_pages) are lists that refuse
  // null, so they get []. With null there, a type error would come up before the trailing element
  // is reached.
  std::string twenty_nine = "[null,null,null,[]";
  for (int i = 4; i < 29; ++i) twenty_nine += i == 11 ? ",[]" : ",null";
  twenty_nine += "]";
  // An unknown key is reported at the key itself, while a duplicate is reported at the record,
  // shown as ".". The case of a key counts, so ISBN does not match isbn.
  expect_errors<NplParts>({
      {R"({"pages":"1-2"})", "unknown field `pages`, expected " + kNplPartsKeys, "pages"},
      {R"({"ISBN":"1"})", "unknown field `ISBN`, expected " + kNplPartsKeys, "ISBN"},
      {R"({"isbn":"1","isbn":"1"})", "duplicate field `isbn`", "."},
      {R"({"authors":null})", "invalid type: null, expected a sequence", "authors"},
      {R"({"authors":["A",3]})", "invalid type: integer `3`, expected a string", "authors[1]"},
      {R"({"volume":12})", "invalid type: integer `12`, expected a string", "volume"},
      {R"({"pages_first":12})", "invalid type: integer `12`, expected a string", "pages_first"},
      {R"({"further_pages":null})", "invalid type: null, expected a sequence", "further_pages"},
      {R"({"further_pages":[{"from":"1"}]})", "unknown field `from`, expected `first` or `last`",
       "further_pages[0].from"},
      {R"({"further_pages":[{"first":1}]})", "invalid type: integer `1`, expected a string", "further_pages[0].first"},
      {R"({"notes":["a"]})", "invalid type: sequence, expected a string", "notes"},
      {twenty_nine, "trailing characters", "."},
  });
  // Each bad text is tried on all three date fields, and the message must repeat it unchanged.
  // Both shape and calendar are checked: 2019-3-04 lacks a digit, and 2019-02-30 has the right
  // shape but names no real day.
  for (auto bad : {"0000", "2019-13", "2019-3-04", "2019-02-30", "", "19"}) {
    for (auto key : {"publication_date", "publication_end_date", "retrieved_date"}) {
      expect_errors<NplParts>({{std::string("{\"") + key + "\":\"" + bad + "\"}",
                                std::string("Invalid partial ISO date ") + bad, key}});
    }
  }
  // A year alone and a year with a month are complete values here, unlike in the records whose
  // dates must name a full day.
  for (auto good : {"2019", "2019-03", "2019-03-04"}) {
    auto parts = read_ok<NplParts>(std::string(R"({"publication_date":")") + good + "\"}");
    ASSERT_TRUE(parts.publication_date.has_value());
    EXPECT_EQ(parts.publication_date->text(), good);  // kept as written
  }
  // The two entries of further_pages use different forms in one list: {} leaves both ends empty,
  // and [null,"9"] skips first and sets last.
  auto both = read_ok<NplParts>(R"({"isbn":"978-3","issn":"1234-5678","volume":"12","further_pages":[{},[null,"9"]],)"
                                R"("publication_date":null})");
  EXPECT_EQ(both.isbn, "978-3");
  EXPECT_EQ(both.issn, "1234-5678");
  EXPECT_EQ(both.volume, "12");
  EXPECT_FALSE(both.publication_date.has_value());
  ASSERT_EQ(both.further_pages.size(), 2u);
  EXPECT_FALSE(both.further_pages[0].first || both.further_pages[0].last);
  EXPECT_EQ(both.further_pages[1].last, "9");
}

}  // namespace
}  // namespace pdm::testing
