/*
 * Checks how journaled changes turn into operation documents, and how steps, times and trash
 * labels are derived. The OperationLog fixture's record helper plays the part of the mutation
 * frame: it empties the journal, journals one batch of SQL and drains the result into the
 * operations table, where the tests read it back. The last two tests use no fixture, because one
 * writes a journal row by hand and the other needs no database.
 */
#include "store/localdb/oplog.h"

#include <gtest/gtest.h>

#include "store/testing/local_db_test.h"

#include "store/localdb/database.h"
#include "store/localdb/json.h"

namespace zentrova::store {
namespace {

// Every test starts with the change journal installed, since record can capture nothing without
// it.
class OperationLog : public testing::LocalDbTest {
 protected:
  void SetUp() override {
    LocalDbTest::SetUp();
    ASSERT_TRUE(ensure_change_journal(db_));
  }
  // Runs `sql` as one recorded mutation filed under `step`.
  void record(const std::string& sql, const std::string& step = "s",
              std::optional<std::string> agent = std::nullopt, std::int64_t time = 1000) {
    // The order matters: leftovers from earlier statements must go before journaling starts, and
    // journaling must be off before the drain.
    ASSERT_TRUE(clear_journal(db_.conn));
    ASSERT_TRUE(set_journaling(db_, true));
    ASSERT_TRUE(db_.conn.exec(sql)) << sql;
    ASSERT_TRUE(set_journaling(db_, false));
    auto r = record_operation_from_journal(db_.conn, step, agent, time);
    ASSERT_TRUE(r) << r.error().display();
    // Draining has to leave the journal empty, or the next operation would pick up these changes
    // again.
    EXPECT_EQ(query_int(db_.conn, "SELECT COUNT(*) FROM journal", {}).value(), 0);
  }
  // Rowid order is insertion order here, so back() is the operation recorded last.
  Json operations() {
    auto r = query_docs(db_.conn, "SELECT doc FROM operations ORDER BY rowid", {});
    EXPECT_TRUE(r);
    return r.value_or(Json::array());
  }
};

TEST_F(OperationLog, RepeatedChangesOfOneRowMakeOneImage) {
  // Seeded outside record, so this insert is not part of the operation and only supplies the
  // before image.
  exec(R"(INSERT INTO pages (id, doc) VALUES ('p', '{"name":"a"}'))");
  record(R"(UPDATE pages SET doc = '{"name":"b"}'; UPDATE pages SET doc = '{"name":"c"}';
            INSERT INTO charts (id, page, doc) VALUES ('c', 'p', '{"n":1}');)",
         "s", std::string("agent-1"), 1234);
  auto ops = operations();
  ASSERT_EQ(ops.size(), 1u);
  const Json& op = ops[0];
  // The middle value "b" is gone: the first before and the last after are joined into one image.
  // An insert has a null before, and keys come out in alphabetical order.
  EXPECT_EQ(op["images"].dump(),
            R"([{"after":{"name":"c"},"before":{"name":"a"},"id":"p","table":"pages"},)"
            R"({"after":{"n":1},"before":null,"id":"c","table":"charts"}])");
  EXPECT_EQ(op["step"], "s");
  EXPECT_EQ(op["state"], "done");
  EXPECT_EQ(op["stackedAt"], 1234);
  EXPECT_EQ(op["changedAt"], 1234);
  EXPECT_EQ(op["label"], "");
  EXPECT_EQ(op["agent"], "agent-1");
  EXPECT_FALSE(op.contains("overflow"));
  EXPECT_EQ(op["docs"].dump(), "[]");
  // size is the length of the canonical text written with size 0.
  Json probe = op;
  probe["size"] = 0;
  EXPECT_EQ(op["size"], canonical_json_text(probe)->size());
}

TEST_F(OperationLog, ChangesWorthNoImageLeaveNoOperation) {
  exec(R"(INSERT INTO pages (id, doc) VALUES ('p', '{"name":"a","updated_at":1}');
          INSERT INTO products (id, doc) VALUES ('x', '{"n":1}');
          INSERT INTO patents (seq, pub, added_at) VALUES (1, 'EP1', 1);)");
  // In turn: an insert undone within the batch, a change of updated_at alone, a page deletion, a
  // rewrite with the same content, a patent deletion and a corpus change.
  const char* nothing[] = {
      R"(INSERT INTO "values" (id, record, attribute, doc) VALUES ('v', 'r', 'a', '{}'); DELETE FROM "values";)",
      R"(UPDATE pages SET doc = '{"name":"a","updated_at":2}')",
      R"(UPDATE pages SET doc = '{"name":"a","updated_at":3,"deletedAt":9}')",
      R"(UPDATE products SET doc = '{"n":1}')",
      "UPDATE patents SET deletedAt = 5",
      "UPDATE patents SET corpus = 'cached'",
  };
  // The statements run one after another on the same rows, so each starts from what the earlier
  // ones left; by the corpus change, EP1 already carries deletedAt 5.
  for (const char* sql : nothing) record(sql);
  EXPECT_EQ(operations().size(), 0u);

  record(R"(UPDATE products SET doc = '{"n":1.0}')");
  EXPECT_EQ(operations().size(), 1u) << "1 and 1.0 are different values";
}

// Deleting the patent adds no operation, so the count stays at 1. Clearing deletedAt makes the row
// live again and files a second one.
TEST_F(OperationLog, PatentRowsBecomeImagesOnlyWhenLiveAfterwards) {
  record("INSERT INTO patents (seq, pub, added_at) VALUES (7, 'EP7', 42)");
  auto ops = operations();
  ASSERT_EQ(ops.size(), 1u);
  EXPECT_EQ(ops[0]["images"].dump(),
            R"([{"after":{"added_at":42,"corpus":"pending","pub":"EP7","seq":7},"before":null,"id":"EP7","table":"patents"}])");
  record("UPDATE patents SET deletedAt = 5");
  EXPECT_EQ(operations().size(), 1u);
  record("UPDATE patents SET deletedAt = NULL");
  ASSERT_EQ(operations().size(), 2u) << "a restore is an image";
}

TEST_F(OperationLog, NoteVersionsAndRewrittenSnapshots) {
  // A new snapshot is reported under docs, with null for the earlier state. That entry alone is
  // enough to file an operation, even with no images.
  record("INSERT INTO snapshots (key, version, content) VALUES ('k', 1, 'a')");
  auto ops = operations();
  ASSERT_EQ(ops.size(), 1u);
  EXPECT_EQ(ops[0]["docs"].dump(), R"([{"from":null,"head":null,"key":"k","version":1}])");
  EXPECT_EQ(ops[0]["images"].dump(), "[]");

  // The content changes while the version stays at 1, which a version entry cannot express, so the
  // operation is filed as overflow with an empty docs list.
  record("UPDATE snapshots SET content = 'b'");
  ops = operations();
  ASSERT_EQ(ops.size(), 2u);
  EXPECT_EQ(ops[1]["overflow"], true);
  EXPECT_EQ(ops[1]["docs"].dump(), "[]");
}

// The 255 seeded operations carry nothing but a step and still count. The next one is the 256th
// and keeps its images; the one after is filed without them. Step "other" has its own count.
TEST_F(OperationLog, StepsHoldAtMost256ReplayableOperations) {
  for (int i = 0; i < 255; ++i)
    exec("INSERT INTO operations (id, doc) VALUES ('o" + std::to_string(i) + "', '{\"step\":\"s\"}')");
  record(R"(INSERT INTO pages (id, doc) VALUES ('p1', '{}'))");
  EXPECT_FALSE(operations().back().contains("overflow")) << "the 256th";
  record(R"(INSERT INTO pages (id, doc) VALUES ('p2', '{}'))");
  EXPECT_EQ(operations().back()["overflow"], true) << "the 257th";
  EXPECT_EQ(operations().back()["images"].dump(), "[]");
  record(R"(INSERT INTO pages (id, doc) VALUES ('p3', '{}'))", "other");
  EXPECT_FALSE(operations().back().contains("overflow"));
}

TEST_F(OperationLog, ItemAndByteLimits) {
  // Builds one statement that inserts pages numbered from "from" to from + count - 1. A recursive
  // query generates the numbers, so thousands of rows need no long SQL text.
  auto insert_pages = [](int from, int count, const std::string& doc) {
    std::string sql = "WITH RECURSIVE c(n) AS (SELECT " + std::to_string(from) + " UNION ALL SELECT n + 1 FROM c WHERE n < " +
                      std::to_string(from + count - 1) + ") INSERT INTO pages (id, doc) SELECT 'p' || n, '" + doc +
                      "' FROM c";
    return sql;
  };
  record(insert_pages(0, 4000, "{}"), "a");
  EXPECT_FALSE(operations().back().contains("overflow")) << "4000 items fit";
  // Starts at 10000 to stay clear of p0 to p3999 from the first batch. Each batch also gets its
  // own step, so the per-step limit plays no part.
  record(insert_pages(10000, 4001, "{}"), "b");
  EXPECT_EQ(operations().back()["overflow"], true);

  // 4,194,304 bytes fit; one more does not. Each text is {"x":"..."}.
  const std::string big(4194304 - 8, 'x');
  // The wrapper {"x":""} takes 8 characters, which with the filler gives exactly the limit. The
  // whole operation document is longer than that, so the limit applies to the row text and not to
  // the document.
  record("INSERT INTO products (id, doc) VALUES ('big', '{\"x\":\"" + big + "\"}')", "c");
  EXPECT_FALSE(operations().back().contains("overflow"));
  record("INSERT INTO products (id, doc) VALUES ('bigger', '{\"x\":\"" + big + "x\"}')", "d");
  EXPECT_EQ(operations().back()["overflow"], true);
}

TEST_F(OperationLog, DerivedStepsAndStackTimes) {
  EXPECT_EQ(derive_operation_step(db_.conn, "s").value(), "s");
  exec(R"(INSERT INTO operations (id, doc) VALUES
          ('a', '{"step":"s","state":"undone","changedAt":50,"stackedAt":10}'),
          ('b', '{"step":"s","state":"undone","changedAt":70,"stackedAt":11}'),
          ('c', '{"step":"s","state":"done","changedAt":90,"stackedAt":12}'),
          ('d', '{"step":"s~70","state":"undone","changedAt":80,"stackedAt":13}'))");
  // The newest undone operation on "s" has changedAt 70; c is done and does not count despite its
  // 90. "s~70" holds an undone one at 80, so the name grows once more.
  EXPECT_EQ(derive_operation_step(db_.conn, "s").value(), "s~70~80");
  EXPECT_EQ(derive_operation_step(db_.conn, "t").value(), "t");

  // The newest stackedAt is 13, so the floor is 14: a clock at 1000 is used as it stands, while 5
  // is raised to 14.
  EXPECT_EQ(operation_time(db_.conn, 1000).value(), 1000);
  EXPECT_EQ(operation_time(db_.conn, 5).value(), 14) << "the clock stood still or went back";
  record(R"(INSERT INTO pages (id, doc) VALUES ('p', '{}'))", "s", std::nullopt, operation_time(db_.conn, 14).value());
  EXPECT_EQ(operation_time(db_.conn, 14).value(), 15);
}

TEST(OperationJournal, ABrokenImageFailsTheDrain) {
  auto db = open_local_database(":memory:");
  ASSERT_TRUE(db);
  ASSERT_TRUE(ensure_change_journal(*db));
  // Writes the journal row directly, because the change has to carry text that does not parse as
  // JSON.
  ASSERT_TRUE(db->conn.exec("INSERT INTO journal (tbl, id, before, after) VALUES ('pages', 'p', NULL, 'not json')"));
  auto r = record_operation_from_journal(db->conn, "s", std::nullopt, 1);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, StoreError::Kind::Io);
}

TEST(TrashLabel, WordsCountsAndNames) {
  struct Case {
    const char* kind;
    std::vector<std::string> names;
    std::size_t count;
    const char* label;
  };
  // The count picks the wording, so four papers need no names. A single item shows its name unless
  // it is empty or the kind is note or mapping. An unknown kind is worded as a patent, with
  // "Remove" for one and "Delete" for several.
  const Case cases[] = {
      {"page", {"Intro"}, 1, "Delete page Intro"},
      {"page", {""}, 1, "Delete page"},
      {"page", {}, 1, "Delete page"},
      {"note", {"Mine"}, 1, "Delete note"},
      {"product", {"A", "B"}, 2, "Delete 2 products"},
      {"patent", {"EP1", "EP2", "EP3"}, 3, "Remove 3 patents"},
      {"patent", {}, 0, "Remove 0 patents"},
      {"mapping", {"x", "y"}, 2, "Delete 2 claim charts"},
      {"mapping", {"x"}, 1, "Delete claim chart"},
      {"standard", {"S1"}, 1, "Remove standard S1"},
      {"paper", {}, 4, "Remove 4 papers"},
      {"attribute", {"Risk"}, 1, "Delete attribute Risk"},
      {"widget", {"w"}, 1, "Remove patent w"},
      {"widget", {"w", "v"}, 2, "Delete 2 patents"},
  };
  for (const auto& c : cases) EXPECT_EQ(trash_label(c.kind, c.names, c.count), c.label) << c.kind << " " << c.count;
}

}  // namespace
}  // namespace zentrova::store
