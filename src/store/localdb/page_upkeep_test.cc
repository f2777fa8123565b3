/*
 * Checks how settings entries are matched and cut out, then how cleanup and the trashing of record
 * pages act on stored rows. The first two tests work on plain JSON values, while the PageUpkeep
 * tests fill the pages table, run one operation and read the documents back. Their fixture adds
 * the change journal during set-up, because the cleanup must switch tracking off and restore it.
 */
#include "store/localdb/page_upkeep.h"

#include <gtest/gtest.h>

#include "store/localdb/json.h"
#include "store/localdb/rows.h"
#include "store/testing/local_db_test.h"

namespace zentrova::store {
namespace {

TEST(EntryPointsAt, ReadsTheFieldsKeyAndClaimColumnsOfAPatent) {
  const IdSet ids{"a1", "EP1234567A1"};
  struct Case {
    const char* field;
    Json entry;
    bool points;
  };
  // Columns are matched by id, filters by columnId and sortings by attribute, so a member's id
  // under the wrong key does not count. In a claim column 12 is accepted as the number, but 012,
  // 12345 and an empty number are refused.
  const Case cases[] = {
      {"columns", {{"id", "a1"}}, true},
      {"mobileColumns", {{"id", "a2"}}, false},
      {"filters", {{"columnId", "a1"}}, true},
      {"filters", {{"id", "a1"}}, false},
      {"sorting", {{"attribute", "a1"}}, true},
      {"mobileSorting", {{"id", "a1"}}, false},
      {"columns", {{"id", 5}}, false},
      {"columns", "a1", false},
      {"columns", {{"id", "EP1234567A1-claim-12"}}, true},
      {"columns", {{"id", "EP1234567A1-claim-12-combined"}}, true},
      {"columns", {{"id", "EP1234567A1-claim-012"}}, false},
      {"columns", {{"id", "EP1234567A1-claim-12345"}}, false},
      {"columns", {{"id", "EP1234567A1-claim-"}}, false},
      {"columns", {{"id", "EP1234567A1-claim--combined"}}, false},
      {"columns", {{"id", "XX9-claim-1"}}, false},  // a prefix outside the set
  };
  for (const auto& c : cases) EXPECT_EQ(entry_points_at(ids, c.field, c.entry), c.points) << c.field << c.entry;

  // The claim rule needs a publication-shaped prefix even when the set holds it.
  const IdSet odd{"1EP", "Ep12"};
  // Both prefixes are in the set, so only the check on their shape can refuse them: one starts
  // with a digit, the other has a lower-case letter.
  EXPECT_FALSE(entry_points_at(odd, "columns", Json{{"id", "1EP-claim-1"}}));
  EXPECT_FALSE(entry_points_at(odd, "columns", Json{{"id", "Ep12-claim-1"}}));
}

TEST(StripSettingsEntries, TakesOutColumnsAndSortingAsFragments) {
  // Sorting is a single object here, not an array like the other two. A match drops the whole key,
  // and its fragment gets index 0.
  Json settings = {{"columns", {{{"id", "a0"}}, {{"id", "a1"}}, {{"id", "a2"}}}},
                   {"filters", {{{"columnId", "a0"}}}},
                   {"sorting", {{"attribute", "a1"}}}};
  auto [out, fragments] = strip_settings_entries(settings, "p1", IdSet{"a1"});
  EXPECT_EQ(out.dump(), R"({"columns":[{"id":"a0"},{"id":"a2"}],"filters":[{"columnId":"a0"}]})");
  ASSERT_EQ(fragments.size(), 2u);
  // Index 1 is the place a1 held in the original array, between a0 and a2.
  EXPECT_EQ(fragments[0].dump(), R"({"page":"p1","field":"columns","index":1,"entry":{"id":"a1"}})");
  EXPECT_EQ(fragments[1].dump(), R"({"page":"p1","field":"sorting","index":0,"entry":{"attribute":"a1"}})");

  // Settings that are not an object come back unchanged and yield no fragments.
  auto [same, none] = strip_settings_entries(Json::array(), "p1", IdSet{"a1"});
  EXPECT_EQ(same, Json::array());
  EXPECT_TRUE(none.empty());
}

class PageUpkeep : public testing::LocalDbTest {
 protected:
  void SetUp() override {
    // The base class goes first, since the journal is added to its db_.
    LocalDbTest::SetUp();
    ASSERT_TRUE(ensure_change_journal(db_));
  }
  // The first value() unwraps the result and the second the optional, so a failed read or a
  // missing page throws and fails the test.
  Json page(const char* id) { return read_doc(db_.conn, "pages", id).value().value(); }
};

TEST_F(PageUpkeep, CleansOnlyLiveTablePagesOutsideTheJournal) {
  // Only t is both live and a table: gone has a deletedAt and note has another type. Tracking is
  // switched on last, so the journal count below tests the cleanup's own write.
  exec(R"(INSERT INTO pages (id, doc) VALUES
    ('t', '{"_id":"t","type":"table","_creationTime":1,"settings":{"columns":[{"id":"a1"}]}}'),
    ('gone', '{"_id":"gone","type":"table","deletedAt":3,"settings":{"columns":[{"id":"a1"}]}}'),
    ('note', '{"_id":"note","type":"note","settings":{"columns":[{"id":"a1"}]}}');
    UPDATE tracking SET enabled = 1;)");
  auto fragments = clean_page_settings(db_.conn, IdSet{"a1"}, false);
  ASSERT_TRUE(fragments) << fragments.error().display();
  ASSERT_EQ(fragments->size(), 1u);
  EXPECT_EQ((*fragments)[0]["page"], "t");
  EXPECT_EQ(page("t")["settings"]["columns"], Json::array());
  EXPECT_EQ(page("gone")["settings"]["columns"].size(), 1u);
  EXPECT_EQ(page("note")["settings"]["columns"].size(), 1u);
  // The write left no journal row and the switch is as it was.
  EXPECT_EQ(query_int(db_.conn, "SELECT enabled FROM tracking", {}).value(), 1);
  EXPECT_EQ(query_int(db_.conn, "SELECT COUNT(*) FROM journal", {}).value(), 0);

  exec("UPDATE tracking SET enabled = 0");
  // An empty set matches nothing, so no fragments come back, even with ranking on.
  EXPECT_TRUE(clean_page_settings(db_.conn, IdSet{}, true).value().empty());
}

TEST_F(PageUpkeep, RankAndCapPutSortingsFirstAndKeep4000) {
  Json columns = Json::array();
  // The claim numbers cycle through 1 to 9, so all 5,000 columns belong to EP1A1. With the ten
  // sortings below, 5,010 entries match, and the cap leaves room for 10 sortings and 3,990
  // columns.
  for (int i = 0; i < 5000; ++i) columns.push_back(Json{{"id", "EP1A1-claim-" + std::to_string(i % 9 + 1)}});
  Json settings = {{"columns", columns}};
  auto text = canonical_json_text(Json{{"_id", "t0"}, {"type", "table"}, {"settings", settings}});
  ASSERT_TRUE(execute_statement(db_.conn, "INSERT INTO pages (id, doc) VALUES ('t0', ?1)", {std::string_view(*text)}));
  for (int i = 1; i <= 10; ++i) {
    std::string id = "s" + std::to_string(i);
    auto t = canonical_json_text(
        Json{{"_id", id}, {"type", "table"}, {"settings", {{"sorting", {{"attribute", "EP1A1"}}}}}});
    ASSERT_TRUE(execute_statement(db_.conn, "INSERT INTO pages (id, doc) VALUES (?1, ?2)",
                                  {std::string_view(id), std::string_view(*t)}));
  }
  auto fragments = clean_page_settings(db_.conn, IdSet{"EP1A1"}, true).value();
  ASSERT_EQ(fragments.size(), 4000u);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(fragments[i]["field"], "sorting");
  EXPECT_EQ(fragments[10]["field"], "columns");
  // Ranking keeps the order within a field, so the first column fragment is still the first column
  // of t0.
  EXPECT_EQ(fragments[10]["index"], 0);
}

TEST_F(PageUpkeep, TrashRecordPagesSkipsPagesAlreadyInTheTrash) {
  exec(R"(INSERT INTO pages (id, doc) VALUES
    ('r1', '{"type":"record","settings":{"record":"EP1"}}'),
    ('r2', '{"type":"record","settings":{"record":"EP1"},"deletedAt":4}'),
    ('r3', '{"type":"record","settings":{"record":"EP2"}}'))");
  // The lookup includes the trashed r2, but stamping leaves it out of its result and keeps its
  // older stamp of 4.
  EXPECT_EQ(record_pages_of(db_.conn, "EP1").value(), (std::vector<std::string>{"r1", "r2"}));
  EXPECT_EQ(trash_record_pages(db_.conn, {"EP1"}, 9).value(), std::vector<std::string>{"r1"});
  EXPECT_EQ(page("r1")["deletedAt"], 9);
  EXPECT_EQ(page("r2")["deletedAt"], 4);
  EXPECT_FALSE(page("r3").contains("deletedAt"));
}

}  // namespace
}  // namespace zentrova::store
