// Sources and its entries: an all-default holder over two records whose
// last_updated date is required.

#include "record_test_support.h"

namespace pdm::record_tests {
namespace {

// A source entry may be left out, cut off or null, and all three leave it unset.
TEST(Sources, EmptyFormsGiveNoEntries) {
  for (std::string_view json : {"{}", "[]", R"({"ep_full_text":null,"docdb":null})"}) {
    const auto s = read_ok<Sources>(json);
    EXPECT_FALSE(s.docdb || s.ep_full_text || s.us_full_text || s.inpadoc) << json;
  }
  // The outer array follows the order docdb, ep_full_text, us_full_text, inpadoc. The null skips
  // the second entry and the array ends before the fourth. The third holds just its required date,
  // so its path stays unset.
  const auto s = read_ok<Sources>(R"([["2024-01-02","a/b",null,"2023-12-31"],null,["2024-01-03"]])");
  ASSERT_TRUE(s.docdb);
  // The required date is a plain member, read with a dot, whereas the optional
  // date_of_last_exchange below needs an arrow.
  EXPECT_EQ(s.docdb->last_updated.text(), "2024-01-02");
  EXPECT_EQ(s.docdb->path, "a/b");
  EXPECT_FALSE(s.docdb->doc_added);
  EXPECT_EQ(s.docdb->date_of_last_exchange->text(), "2023-12-31");
  EXPECT_FALSE(s.ep_full_text);
  ASSERT_TRUE(s.us_full_text);
  EXPECT_FALSE(s.us_full_text->path);
}

TEST(Sources, EntryRefusals) {
  // An empty array is not the same as null: it starts a record and then fails, because
  // last_updated is missing. Only DocdbSource knows doc_added, so the full-text entry refuses it.
  // Dates take no time part and need two-digit months.
  expect_outcomes<Sources>({
      {R"({"ep_full_text":{"last_updated":"2024-01-02","doc_added":"2024-01-01"}})",
       "unknown field `doc_added`, expected `last_updated` or `path` at ep_full_text.doc_added"},
      {R"({"inpadoc":[]})", "invalid length 0, expected struct Source with 2 elements at inpadoc"},
      {R"({"docdb":[]})", "invalid length 0, expected struct DocdbSource with 4 elements at docdb"},
      {R"({"docdb":{}})", "missing field `last_updated` at docdb"},
      {R"({"docdb":{"last_updated":null}})", "invalid type: null, expected a string at docdb.last_updated"},
      {R"({"us_full_text":{"last_updated":"2024-01-02T10:00:00"}})",
       "Invalid ISO date 2024-01-02T10:00:00 at us_full_text.last_updated"},
      {R"({"us_full_text":{"last_updated":"2024-1-02"}})", "Invalid ISO date 2024-1-02 at us_full_text.last_updated"},
      {R"({"epo":null})", "unknown field `epo`, expected one of `docdb`, `ep_full_text`, `us_full_text`, `inpadoc` at epo"},
      {"null", "invalid type: null, expected struct Sources at ."},
  });
}

}  // namespace
}  // namespace pdm::record_tests
