/*
 * Runs the export bookkeeping against a local test database, using small fixed numbers as times so
 * that boundaries can be hit exactly. The fixture starts with one database row and offers helpers
 * that read columns and versions and insert or count trash entries. The cases cover a patent
 * rebuild overtaken by changes, a counted rebuild whose counter moves, refused kinds, a missing
 * database row, and the corpus and record lists.
 */
#include "store/localdb/export_state.h"

#include <algorithm>

#include <gtest/gtest.h>

#include "store/localdb/json.h"
#include "store/localdb/rows.h"
#include "store/testing/local_db_test.h"

namespace zentrova::store {
namespace {

class ExportState : public testing::LocalDbTest {
 protected:
  void SetUp() override {
    LocalDbTest::SetUp();
    // The empty metadata object is needed: a version is stored only beneath an existing one.
    exec(R"(INSERT INTO databases (id, doc) VALUES ('d1', '{"metadata":{}}'))");
  }
  // A column name cannot be bound as a parameter, so it is pasted into the text. A failed or empty
  // query throws in `value()` and so fails the test.
  std::int64_t column(const char* name) {
    return query_int(db_.conn, std::string("SELECT ") + name + " FROM databases", {}).value().value();
  }
  Json versions() { return read_doc(db_.conn, "databases", "d1").value().value()["metadata"]["export_versions"]; }
  // Writes just the two fields that the finalisers look at.
  void trash_entry(const char* id, const char* kind, std::int64_t finalizing) {
    Json doc = {{"trash", {{"kind", kind}}}, {"finalizingAt", finalizing}};
    ASSERT_TRUE(execute_statement(db_.conn, "INSERT INTO operations (id, doc) VALUES (?1, ?2)",
                                  {std::string_view(id), std::string_view(doc.dump())}));
  }
  std::int64_t operations() { return query_int(db_.conn, "SELECT COUNT(*) FROM operations", {}).value().value(); }
};

TEST_F(ExportState, PatentFinalisationStaysDirtyForChangesDuringTheRebuild) {
  // Added at 50, before the start at 100, so this patent cannot hold the flag; only "late" can.
  exec("INSERT INTO patents (pub, added_at) VALUES ('EP1', 50)");
  trash_entry("old", "patent", 90);
  trash_entry("late", "patent", 150);
  // Old enough to be deleted but of another kind, so the patent finalisation must leave it. With
  // "late" that makes two remaining entries.
  trash_entry("paper", "paper", 10);
  ASSERT_TRUE(finalize_patent_export(db_.conn, "d1", 3, 100));
  EXPECT_EQ(column("patentExportDirty"), 1);  // "late" was finalised after the start
  EXPECT_EQ(operations(), 2);                 // "old" is reflected by the new export
  EXPECT_EQ(versions()["patent"], 3);

  // With "late" gone, only the time a patent was added can hold the flag. EP2's 100 equals the
  // start, which tests that the bound is inclusive.
  exec("DELETE FROM operations WHERE id = 'late'");
  exec("INSERT INTO patents (pub, added_at) VALUES ('EP2', 100)");
  ASSERT_TRUE(finalize_patent_export(db_.conn, "d1", 4, 100));
  EXPECT_EQ(column("patentExportDirty"), 1);  // EP2 arrived as the rebuild started

  // A start of 101 puts both patents before it, so nothing prevents the clearing.
  ASSERT_TRUE(finalize_patent_export(db_.conn, "d1", 5, 101));
  EXPECT_EQ(column("patentExportDirty"), 0);
  EXPECT_FALSE(patent_export_dirty(db_.conn).value());
  ASSERT_TRUE(mark_patent_export_dirty(db_.conn));
  EXPECT_TRUE(patent_export_dirty(db_.conn).value());
  EXPECT_EQ(versions()["patent"], 5);
}

TEST_F(ExportState, KindFinalisationKeepsACountChangedDuringTheRebuild) {
  auto state = kind_export_state(db_.conn, "paper").value();
  EXPECT_FALSE(state.dirty);
  EXPECT_EQ(state.version, 0);
  exec("UPDATE databases SET paperExportDirty = 2");
  state = kind_export_state(db_.conn, "paper").value();
  EXPECT_TRUE(state.dirty);
  exec("UPDATE databases SET paperExportDirty = paperExportDirty + 1");  // a cache during the rebuild
  trash_entry("done", "paper", 5);
  // `state` was read before the increment and still holds 2 while the column is 3, so the column
  // stays. The version goes from 0 to 1 all the same, and the entry finalised at 5 is removed
  // because it precedes the start at 10.
  ASSERT_TRUE(finalize_kind_export(db_.conn, "d1", "paper", state.version + 1, state.counter, 10));
  EXPECT_EQ(column("paperExportDirty"), 3);
  EXPECT_EQ(operations(), 0);
  EXPECT_EQ(kind_export_state(db_.conn, "paper").value().version, 1);

  // This time the counter is read as 3 and nothing changes it, so the column drops to 0.
  state = kind_export_state(db_.conn, "paper").value();
  ASSERT_TRUE(finalize_kind_export(db_.conn, "d1", "paper", 2, state.counter, 20));
  EXPECT_EQ(column("paperExportDirty"), 0);
  EXPECT_EQ(versions().dump(), R"({"paper":2})");

  // "patent" has its own functions and is refused here; the second text shows that a kind must
  // match in full before any SQL is built.
  for (const char* bad : {"patent", "products; DROP TABLE x"}) {
    EXPECT_EQ(kind_export_state(db_.conn, bad).error(), StoreError::io(std::string("unknown record kind: ") + bad));
    EXPECT_EQ(kind_records(db_.conn, bad).error(), StoreError::io(std::string("unknown record kind: ") + bad));
    EXPECT_EQ(finalize_kind_export(db_.conn, "d1", bad, 1, 0, 0).error(),
              StoreError::io(std::string("unknown record kind: ") + bad));
  }
  // Without a row the first two statements change nothing and succeed, so the error comes from
  // reading the document.
  exec("DELETE FROM databases");
  EXPECT_EQ(finalize_kind_export(db_.conn, "d1", "paper", 3, 0, 0).error(),
            StoreError::io("doc not found: databases/d1"));
}

TEST_F(ExportState, CorpusListsAndRecordsOfAKind) {
  exec("INSERT INTO patents (pub, added_at) VALUES ('EP1', 1), ('EP2', 1), ('EP3', 1)");
  auto pending = pending_patent_pubs(db_.conn).value();
  // The query sets no order, so the list is sorted before it is compared.
  std::sort(pending.begin(), pending.end());
  EXPECT_EQ(pending, (std::vector<std::string>{"EP1", "EP2", "EP3"}));
  // EP2 is in the first and the last list, and the last one must win.
  ASSERT_TRUE(set_patent_corpus(db_.conn, {"EP1", "EP2"}, {"EP3"}, {"EP2"}));
  EXPECT_EQ(query_int(db_.conn, "SELECT COUNT(*) FROM patents WHERE pub = 'EP2' AND corpus = 'unreadable'", {}).value(),
            1);
  EXPECT_TRUE(pending_patent_pubs(db_.conn).value().empty());

  // s1 has no document, s2 is trashed but has one, and the text of s3 is not JSON. All three must
  // come back, only s2 with a document.
  exec(R"(INSERT INTO standards (id, added_at) VALUES ('s1', 1);
          INSERT INTO standards (id, added_at, deletedAt, corpus, doc) VALUES ('s2', 1, 4, 'cached', '{"t":1}');
          INSERT INTO standards (id, added_at, corpus, doc) VALUES ('s3', 1, 'cached', 'not json'))");
  auto rows = kind_records(db_.conn, "standard").value();
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].first, "s1");
  EXPECT_FALSE(rows[0].second);
  EXPECT_EQ(rows[1].second->dump(), R"({"t":1})");
  EXPECT_FALSE(rows[2].second);

  const RebuildResult result{true, 4, 2, 1, 0, 3};
  EXPECT_EQ(result.to_json().dump(),
            R"({"rebuilt":true,"exportVersion":4,"fetched":2,"missing":1,"unreadable":0,"pending":3})");
}

}  // namespace
}  // namespace zentrova::store
