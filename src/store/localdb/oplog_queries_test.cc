/*
 * Checks the operation log's named queries against hand-written rows. Each test inserts operation
 * documents with op, or rows with raw SQL, then calls q, which goes through run_local_query and so
 * covers the name lookup as well. Many expectations compare dumped JSON text, which makes key
 * order and explicit nulls part of what is checked.
 */
#include "store/localdb/oplog_queries.h"

#include <gtest/gtest.h>

#include "store/testing/local_db_test.h"

#include "store/localdb/database.h"
#include "store/localdb/query.h"

namespace zentrova::store {
namespace {

class OplogQueries : public testing::LocalDbTest {
 protected:
  // Stores the document exactly as given, so tests can leave out fields or combine them freely. A
  // failed ASSERT ends this helper but not the calling test.
  void op(const std::string& id, const Json& doc) {
    ASSERT_TRUE(execute_statement(db_.conn, "INSERT INTO operations (id, doc) VALUES (?1, ?2)",
                                  {std::string_view(id), std::string_view(doc.dump())}));
  }
  Json q(std::string_view name, const Json& params = Json::object()) {
    auto r = run_local_query(db_, name, params);
    // The streamed message is evaluated only on failure, which matters because error() may not be
    // called on a result that holds a value. The "<error>" string then lets the test run on.
    EXPECT_TRUE(r) << name << ": " << r.error().display();
    return r.value_or(Json("<error>"));
  }
};

// Operations a and c share a group: lowest stackedAt 5, highest changedAt 9, size 10 + 4 = 14.
// Operation b has another state and stands alone, and t has no step, so it appears nowhere.
TEST_F(OplogQueries, StepSummariesGroupByStepAndState) {
  op("a", {{"step", "s"}, {"state", "done"}, {"stackedAt", 5}, {"changedAt", 9}, {"size", 10}});
  op("b", {{"step", "s"}, {"state", "undone"}, {"stackedAt", 6}, {"changedAt", 7}, {"size", 3}});
  op("c", {{"step", "s"}, {"state", "done"}, {"stackedAt", 8}, {"changedAt", 8}, {"size", 4}});
  op("t", {{"label", "trash without a step"}});
  EXPECT_EQ(q("operations_steps").dump(),
            R"([{"step":"s","state":"done","stackedAt":5,"changedAt":9,"size":14,"operations":["a","c"]},)"
            R"({"step":"s","state":"undone","stackedAt":6,"changedAt":7,"size":3,"operations":["b"]}])");
  std::vector<std::string> ids;
  for (const auto& o : q("operations_step", Json{{"step", "s"}})) ids.push_back(o["stackedAt"].dump());
  EXPECT_EQ(ids, (std::vector<std::string>{"5", "6", "8"}));
}

TEST_F(OplogQueries, LastOperationOnlyWhenAPlainDocumentEdit) {
  const Json edit = {{"table", "pages"}, {"id", "p"}, {"before", {{"n", 1}}}, {"after", {{"n", 2}}}};
  const Json create = {{"table", "pages"}, {"id", "p"}, {"before", nullptr}, {"after", {{"n", 2}}}};
  // The extra fields go in last, so they can replace a default such as the empty docs list as well
  // as add new keys.
  auto make = [](const char* step, int at, Json images, Json extra = Json::object()) {
    Json d = {{"step", step}, {"state", "done"}, {"stackedAt", at}, {"changedAt", at},
              {"images", std::move(images)}, {"docs", Json::array()}};
    d.update(extra);
    return d;
  };
  struct Case {
    Json doc;
    bool returned;
  };
  // Each rejected case departs from the first in one respect: a creation, no images, an overflow
  // mark, a note entry or trash data. The last case shows that a null trash counts as none.
  const Case cases[] = {
      {make("s", 1, Json::array({edit})), true},
      {make("s", 1, Json::array({create})), false},
      {make("s", 1, Json::array()), false},
      {make("s", 1, Json::array({edit}), {{"overflow", true}}), false},
      {make("s", 1, Json::array({edit}), {{"docs", Json::array({{{"key", "k"}}})}}), false},
      {make("s", 1, Json::array({edit}), {{"trash", {{"kind", "page"}}}}), false},
      {make("s", 1, Json::array({edit}), {{"trash", nullptr}}), true},
  };
  int n = 0;
  for (const auto& c : cases) {
    exec("DELETE FROM operations");
    op("o" + std::to_string(n++), c.doc);
    Json last = q("operations_last", Json{{"step", "s"}});
    EXPECT_EQ(!last.is_null(), c.returned) << c.doc.dump();
  }
  // With undone operations the derived stack is the one looked at.
  exec("DELETE FROM operations");
  // The undone operation has changedAt 40, so the query for "s" looks at "s~40". That stack is
  // empty at first, which gives null although "old" would qualify on "s".
  op("old", make("s", 1, Json::array({edit})));
  op("undone", {{"step", "s"}, {"state", "undone"}, {"changedAt", 40}, {"stackedAt", 2}});
  EXPECT_TRUE(q("operations_last", Json{{"step", "s"}}).is_null());
  op("new", make("s~40", 3, Json::array({edit})));
  EXPECT_EQ(q("operations_last", Json{{"step", "s"}})["step"], "s~40");
  EXPECT_EQ(run_local_query(db_, "operations_last", Json::object()).error(), StoreError::io("missing string arg: step"));
}

// Skipping "y" leaves only operation a, so done falls back to step "x" and undone has nothing. The
// number 5 in the skip list has no effect.
TEST_F(OplogQueries, StateSkipsNamedSteps) {
  op("a", {{"step", "x"}, {"state", "done"}, {"changedAt", 10}, {"stackedAt", 1}});
  op("b", {{"step", "y"}, {"state", "done"}, {"changedAt", 20}, {"stackedAt", 2}});
  op("c", {{"step", "y"}, {"state", "undone"}, {"changedAt", 30}, {"stackedAt", 3}});
  Json all = q("operations_state");
  EXPECT_EQ(all["done"]["changedAt"], 20);
  EXPECT_EQ(all["undone"]["changedAt"], 30);
  EXPECT_EQ(all["newest"], 3);
  Json skipped = q("operations_state", Json{{"skip", {"y", 5, "y"}}});
  EXPECT_EQ(skipped["done"]["step"], "x");
  EXPECT_TRUE(skipped["undone"].is_null());
  exec("DELETE FROM operations");
  EXPECT_EQ(q("operations_state").dump(), R"({"done":null,"undone":null,"newest":null})");
}

TEST_F(OplogQueries, RowsCellsAndNoteVersions) {
  // Value v2 is a note naming its own id and v3 is deleted, so neither counts as a cell value.
  // Note "k" has two steps after version 3, giving head 5; "d" has one step after 2, giving head 3
  // with no snapshot.
  exec(R"(INSERT INTO pages (id, doc) VALUES ('p', '{"n":1}');
          INSERT INTO patents (seq, pub, added_at) VALUES (4, 'EP4', 9);
          INSERT INTO "values" (id, record, attribute, doc) VALUES
            ('v1', 'r', 'a', '{"value":"x"}'),
            ('v2', 'r', 'b', '{"value":{"note":"v2"}}'),
            ('v3', 'r', 'c', '{"value":"old","deletedAt":3}');
          INSERT INTO snapshots (key, version, content) VALUES ('k', 3, '{}');
          INSERT INTO deltas (key, version, clientId, steps) VALUES ('k', 3, '"c"', '[1,2]'), ('d', 2, '"c"', '[1]');)");
  // The bare "r" is a malformed cell and also keeps the list an array: nlohmann reads a braced
  // list made up solely of pairs that start with a string as an object.
  Json r = q("operations_rows", Json{{"table", "pages"},
                                      {"ids", {"p", "gone", 5}},
                                      {"cells", {{"r", "a"}, {"r", "b"}, {"r", "c"}, {"r", 5}, "r"}},
                                      {"docs", {"k", "d", "none", 1}}});
  EXPECT_EQ(r.dump(),
            R"({"rows":[{"n":1},null,null],"cells":[{"value":"x"},null,null,null,null],)"
            R"("docs":[{"version":3,"latest":5},{"version":0,"latest":3},null,null]})");
  // The row was inserted without a corpus, so "pending" is the column's default.
  EXPECT_EQ(q("operations_rows", Json{{"table", "patents"}, {"ids", {"EP4", "EP5"}}})["rows"].dump(),
            R"([{"pub":"EP4","seq":4,"added_at":9,"corpus":"pending"},null])");
  // Page "p" exists, but "notes" is not an accepted table name, so the id gives null.
  EXPECT_EQ(q("operations_rows", Json{{"table", "notes"}, {"ids", {"p"}}})["rows"].dump(), "[null]");
}

TEST_F(OplogQueries, TrashListsAndTrashedIds) {
  EXPECT_EQ(q("trashed_ids").dump(),
            R"({"attributes":[],"products":[],"pages":[],"files":[],"patents":[],"papers":[],"standards":[]})");
  op("t1", {{"trash", {{"kind", "patent"}, {"records", {"EP1"}}}}, {"deletedAt", 10}});
  op("t2", {{"trash", {{"kind", "page"}}}, {"deletedAt", 20}});
  // Being finalised hides t3 from both lists, although its deletedAt of 5 is the oldest.
  op("t3", {{"trash", {{"kind", "page"}}}, {"deletedAt", 5}, {"finalizingAt", 30}});
  exec(R"(INSERT INTO pages (id, doc) VALUES ('p', '{"deletedAt":20}'), ('q', '{}');
          INSERT INTO patents (seq, pub, added_at, deletedAt) VALUES (1, 'EP1', 1, 10), (2, 'EP2', 1, 11);)");
  Json ids = q("trashed_ids");
  EXPECT_EQ(ids["pages"].dump(), R"(["p"])");
  EXPECT_EQ(ids["patents"].dump(), R"(["EP1","EP2"])");

  std::vector<std::string> trash;
  for (const auto& o : q("operations_trash")) trash.push_back(o["deletedAt"].dump());
  EXPECT_EQ(trash, (std::vector<std::string>{"20", "10"})) << "newest first, finalising ones left out";
  // Only t1 counts: its deletedAt of 10 meets the inclusive bound, while t2 at 20 lies beyond it.
  EXPECT_EQ(q("operations_due", Json{{"before", 10}}).size(), 1u);
  EXPECT_EQ(q("operations_due", Json{{"before", 0}}).size(), 0u);
  EXPECT_EQ(run_local_query(db_, "operations_due", Json{{"before", 1.5}}).error(),
            StoreError::io("missing number arg: before"));
}

}  // namespace
}  // namespace zentrova::store
