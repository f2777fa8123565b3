/*
 * Runs the record and product mutations by name against a registered test database and checks both
 * the returned JSON and the rows, pages, trash operations and events left behind. Most setups
 * write rows with plain SQL, which allows states such as a row trashed without an operation. The
 * fixture's helpers send the mutation and read the documents back. Several tests run a removal
 * followed by an insert, because a restore depends on what the removal stored.
 */
#include "store/localdb/records.h"

#include <gtest/gtest.h>

#include "store/localdb/json.h"
#include "store/localdb/registry.h"
#include "store/localdb/rows.h"
#include "store/state/open.h"
#include "store/testing/registered_db_test.h"

namespace zentrova::store {
namespace {

// The readers unwrap results with value(), so a failed query or a missing page ends the test with
// an exception instead of returning an empty document.
class Records : public testing::RegisteredDbTest {
 protected:
  Records() : RegisteredDbTest(R"({"org":"o","metadata":{}})") {}
  // Without a step each call stands alone; passing the same step to two calls lets their removals
  // share a trash operation.
  StoreResult<Json> mutate(std::string_view name, const Json& args, std::optional<std::string> step = std::nullopt) {
    return apply_local_mutation(db_, reg_, MutationRequest{"d1", name, args, std::move(step), std::nullopt, false});
  }
  std::string product(const char* name) {
    return mutate("products:insert", Json{{"name", name}}).value().get<std::string>();
  }
  // Ordered by rowid so that indexes such as ops[0] are stable. Operations without a trash member
  // are left out.
  Json trash_ops() {
    return query_docs(db_.conn, "SELECT doc FROM operations WHERE doc ->> '$.trash' IS NOT NULL ORDER BY rowid", {})
        .value();
  }
  Json page(const char* id) { return read_doc(db_.conn, "pages", id).value().value(); }
  Json events(const char* action) {
    return query_docs(db_.conn, "SELECT doc FROM events WHERE doc ->> '$.action' = ?1", {std::string_view(action)})
        .value();
  }
};

// The first two removals carry step "s1" and must return the same operation id; the later two have
// no step and must not be merged.
TEST_F(Records, TwoProductRemovalsOfOneStepShareOneTrashOperation) {
  std::string a = product("Pump"), b = product("Valve");
  auto first = mutate("products:remove", Json{{"product", a}}, "s1");
  auto second = mutate("products:remove", Json{{"product", b}}, "s1");
  ASSERT_TRUE(first) << first.error().display();
  ASSERT_TRUE(second) << second.error().display();
  EXPECT_EQ(*first, *second);
  Json ops = trash_ops();
  ASSERT_EQ(ops.size(), 1u);
  EXPECT_EQ(ops[0]["label"], "Delete 2 products");
  // The extra parentheses are needed because the preprocessor would otherwise split the macro
  // argument at the comma inside the braces.
  EXPECT_EQ(ops[0]["trash"]["products"], (Json{a, b}));
  EXPECT_EQ(ops[0]["trash"]["names"], (Json{"Pump", "Valve"}));
  EXPECT_EQ(list_databases(reg_).value()[0].counts.product, 0);

  std::string c = product("Gear"), d = product("Belt");
  ASSERT_TRUE(mutate("products:remove", Json{{"product", c}}));
  ASSERT_TRUE(mutate("products:remove", Json{{"product", d}}));
  // One operation is shared by Pump and Valve, and Gear and Belt add one each: 1 + 1 + 1 = 3.
  EXPECT_EQ(trash_ops().size(), 3u);
}

TEST_F(Records, RemovingATrashedOrMissingProductTrashesNothing) {
  std::string a = product("Pump");
  ASSERT_TRUE(mutate("products:remove", Json{{"product", a}}));
  for (const Json& args : {Json{{"product", a}}, Json{{"product", "gone"}}})
    EXPECT_EQ(mutate("products:remove", args).value(), nullptr) << args;
  // Nothing in this list can be trashed: a already is, 3 is not a string and "gone" has no row.
  // The result is therefore null, as for the single removals.
  EXPECT_EQ(mutate("products:removeMany", Json{{"products", {a, 3, "gone"}}}).value(), nullptr);
  EXPECT_EQ(trash_ops().size(), 1u);
  // The one event belongs to the first, real removal; the calls that trashed nothing added none.
  EXPECT_EQ(events("delete_product").size(), 1u);
  EXPECT_EQ(mutate("products:remove", Json::object()).error(), StoreError::io("missing string arg: product"));
}

TEST_F(Records, RemoveManyTakesRecordPagesAndPageSettingsAlong) {
  std::string a = product("Pump"), b = product("Valve");
  // Product a is tied to a record page and b to a column of a table page, so one call covers both
  // kinds of clean-up.
  ASSERT_TRUE(execute_statement(
      db_.conn,
      "INSERT INTO pages (id, doc) VALUES ('rp', json_object('type', 'record', 'settings', json_object('record', ?1))),"
      "('t', json_object('_id', 't', 'type', 'table', 'settings', json_object('columns', json_array(json_object('id', ?2)))))",
      {std::string_view(a), std::string_view(b)}));
  // The repeated a must count once, which is why the event below speaks of 2 products and not 3.
  auto op = mutate("products:removeMany", Json{{"products", {a, b, a}}});
  ASSERT_TRUE(op) << op.error().display();
  Json trash = trash_ops()[0]["trash"];
  EXPECT_EQ(trash["products"], (Json{a, b}));
  EXPECT_EQ(trash["pages"], Json{"rp"});
  ASSERT_EQ(trash["fragments"].size(), 1u);
  EXPECT_EQ(trash["fragments"][0]["entry"]["id"], b);
  EXPECT_TRUE(page("rp").contains("deletedAt"));
  // The cut-out column leaves an empty array behind; the columns member itself stays.
  EXPECT_EQ(page("t")["settings"]["columns"], Json::array());
  Json ev = events("delete_product");
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0]["description"], "2 product(s) deleted");
}

// Of the four ids sent, EP1 is live, EP2 is already trashed, EP9 has no row and the last is a
// repeat. Only EP1 may reach the operation, while `removed` lists EP1 and EP2.
TEST_F(Records, RemoveManyListsExistingRecordsButTrashesOnlyLiveOnes) {
  exec("INSERT INTO patents (pub, added_at) VALUES ('EP1', 1); "
       "INSERT INTO patents (pub, added_at, deletedAt) VALUES ('EP2', 1, 5)");
  auto r = mutate("records:removeMany", Json{{"object", "patent"}, {"records", {"EP1", "EP2", "EP9", "EP1"}}});
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(r->dump(), R"({"removed":["EP1","EP2"]})");
  Json ops = trash_ops();
  ASSERT_EQ(ops.size(), 1u);
  EXPECT_EQ(ops[0]["trash"]["records"], Json{"EP1"});
  EXPECT_EQ(ops[0]["trash"]["kind"], "patent");
  // The earlier stamp of 5 must survive, because the removal updates live rows only.
  EXPECT_EQ(query_int(db_.conn, "SELECT deletedAt FROM patents WHERE pub = 'EP2'", {}).value(), 5);
  Json ev = events("delete_patents");
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0]["description"], "1 patent(s) removed from database");

  // Products have their own mutations, so "product" is refused as a record kind.
  EXPECT_EQ(mutate("records:removeMany", Json{{"object", "product"}, {"records", {"x"}}}).error(),
            StoreError::io("unknown record kind: product"));
  EXPECT_EQ(mutate("records:removeMany", Json{{"records", {"x"}}}).error(), StoreError::io("unknown record kind: none"));
}

// Traces {"p2", "p1", 7, "p2"} with p1 in the table: p2 is new, p1 is a duplicate, 7 is skipped,
// and the second p2 finds the row just added and becomes a duplicate.
TEST_F(Records, InsertSortsIntoInsertedAndDuplicatesAndMarksTheExportDirty) {
  exec("INSERT INTO papers (id, added_at) VALUES ('p1', 1); UPDATE databases SET paperExportDirty = 0");
  auto r = mutate("records:insert", Json{{"object", "paper"}, {"records", {"p2", "p1", 7, "p2"}}});
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(r->dump(), R"({"inserted":["p2"],"duplicates":["p1","p2"]})");
  // The setup put the counter at 0, and the one call that added a row raises it to 1.
  EXPECT_EQ(query_int(db_.conn, "SELECT paperExportDirty FROM databases", {}).value(), 1);
  EXPECT_EQ(list_databases(reg_).value()[0].counts.paper, 2);
  Json ev = events("import_papers");
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0]["description"], "1 paper(s) imported into database");

  // Only duplicates: no new row, so the paper export stays as it was; no event.
  ASSERT_TRUE(mutate("records:insert", Json{{"object", "paper"}, {"records", {"p1"}}}));
  EXPECT_EQ(query_int(db_.conn, "SELECT paperExportDirty FROM databases", {}).value(), 1);
  EXPECT_EQ(events("import_papers").size(), 1u);
  EXPECT_EQ(mutate("records:insert", Json{{"object", 5}}).error(), StoreError::io("unknown record kind: none"));
}

// The column EP1-claim-2 belongs to EP1 although its id is longer than the record key, so it has
// to leave with that patent and return with it.
TEST_F(Records, InsertingTrashedRecordsShrinksTheirTrashOperation) {
  exec("INSERT INTO patents (pub, added_at) VALUES ('EP1', 1), ('EP2', 1), ('EP3', 1)");
  exec(R"(INSERT INTO pages (id, doc) VALUES
    ('r1', '{"type":"record","settings":{"record":"EP1"}}'),
    ('t', '{"_id":"t","type":"table","settings":{"columns":[{"id":"a"},{"id":"EP1-claim-2"},{"id":"b"}]}}'))");
  ASSERT_TRUE(mutate("records:removeMany", Json{{"object", "patent"}, {"records", {"EP1", "EP2", "EP3"}}}));
  // A record page trashed under another stamp stays in the trash.
  exec(R"(INSERT INTO pages (id, doc) VALUES ('r1b', '{"type":"record","settings":{"record":"EP1"},"deletedAt":1}'))");
  // The column of EP1 was cut out, leaving a and b.
  EXPECT_EQ(page("t")["settings"]["columns"].size(), 2u);

  auto r = mutate("records:insert", Json{{"object", "patent"}, {"records", {"EP1"}}});
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(r->dump(), R"({"inserted":["EP1"],"duplicates":[]})");
  // Only EP1 is live again; EP2 and EP3 remain in the trash.
  EXPECT_EQ(query_int(db_.conn, "SELECT COUNT(*) FROM patents WHERE deletedAt IS NULL", {}).value(), 1);
  Json ops = trash_ops();
  ASSERT_EQ(ops.size(), 1u);
  EXPECT_EQ(ops[0]["trash"]["records"], (Json{"EP2", "EP3"}));
  EXPECT_EQ(ops[0]["trash"]["names"], (Json{"EP2", "EP3"}));
  // Page r1 and the column both went back with EP1, so the operation has nothing left to hold but
  // the two records.
  EXPECT_EQ(ops[0]["trash"]["pages"], Json::array());
  EXPECT_EQ(ops[0]["trash"]["fragments"], Json::array());
  EXPECT_EQ(ops[0]["label"], "Remove 2 patents");
  EXPECT_FALSE(page("r1").contains("deletedAt"));
  // This page shows the same record but carries stamp 1, not the stamp of the operation, so it
  // must not be revived.
  EXPECT_EQ(page("r1b")["deletedAt"], 1);
  // The column returns between a and b, at its old position 1, and is not appended.
  EXPECT_EQ(page("t")["settings"]["columns"].dump(), R"([{"id":"a"},{"id":"EP1-claim-2"},{"id":"b"}])");

  // Taking out the last two records empties the operation, which is then deleted instead of being
  // kept without records.
  ASSERT_TRUE(mutate("records:insert", Json{{"object", "patent"}, {"records", {"EP2", "EP3"}}}));
  EXPECT_EQ(trash_ops().size(), 0u);
  EXPECT_EQ(list_databases(reg_).value()[0].counts.patent, 3);
}

TEST_F(Records, PutBackSkipsEntriesAlreadyPresent) {
  exec("INSERT INTO patents (pub, added_at) VALUES ('EP1', 1)");
  exec(R"(INSERT INTO pages (id, doc) VALUES
    ('t', '{"_id":"t","type":"table","settings":{"columns":[{"id":"EP1-claim-1"}],"sorting":{"attribute":"EP1"}}}'))");
  ASSERT_TRUE(mutate("records:removeMany", Json{{"object", "patent"}, {"records", {"EP1"}}}));
  // The sorting pointed at EP1, so the removal drops the whole member.
  EXPECT_FALSE(page("t")["settings"].contains("sorting"));
  // Someone set another sorting and re-added the column meanwhile.
  exec(R"(UPDATE pages SET doc = '{"_id":"t","type":"table","settings":{"columns":[{"id":"x"},{"id":"EP1-claim-1"}],"sorting":{"attribute":"z"}}}')");
  ASSERT_TRUE(mutate("records:insert", Json{{"object", "patent"}, {"records", {"EP1"}}}));
  // The restore changes nothing here: the column is found by its id even though it now stands at
  // position 1, and the newer sorting on z is kept.
  EXPECT_EQ(page("t")["settings"].dump(),
            R"({"columns":[{"id":"x"},{"id":"EP1-claim-1"}],"sorting":{"attribute":"z"}})");
}

TEST_F(Records, CacheKeepsTheListedColumnsAndCountsChanges) {
  exec("INSERT INTO standards (id, added_at) VALUES ('s1', 1), ('s2', 1); "
       "INSERT INTO standards (id, added_at, deletedAt) VALUES ('s3', 1, 4)");
  auto dirty = [&] { return query_int(db_.conn, "SELECT standardExportDirty FROM databases", {}).value(); };
  const std::int64_t before = dirty().value();
  // The rows cover a document with an unlisted member, no document, a trashed row, a numeric id,
  // an element that is no object, and an id without a row. Only s1, s2 and s3 may change.
  Json rows = {{{"id", "s1"}, {"doc", {{"standard_id", "ISO 1"}, {"title", "T"}, {"secret", 1}}}},
               {{"id", "s2"}},
               {{"id", "s3"}, {"doc", {{"title", "Trashed"}}}},
               {{"id", 7}},
               "s1",
               {{"id", "nobody"}, {"doc", Json::object()}}};
  auto r = mutate("records:cache", Json{{"object", "standard"}, {"rows", rows}});
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(*r, nullptr);
  auto row = [&](const char* id) {
    std::string out;
    // In SQLite, joining text with NULL gives NULL, so COALESCE is needed to make a missing
    // document visible as the word NULL.
    EXPECT_TRUE(for_each_row(db_.conn, "SELECT corpus || ' ' || COALESCE(doc, 'NULL') FROM standards WHERE id = ?1",
                             {std::string_view(id)}, [&](Statement& s) { out = s.text(0); }));
    return out;
  };
  EXPECT_EQ(row("s1"), R"(cached {"standard_id":"ISO 1","title":"T"})");
  EXPECT_EQ(row("s2"), "missing NULL");
  EXPECT_EQ(row("s3"), R"(cached {"title":"Trashed"})");
  // Three rows changed, but the counter rises once per call.
  EXPECT_EQ(dirty().value(), before + 1);

  ASSERT_TRUE(mutate("records:cache", Json{{"object", "standard"}, {"rows", {{{"id", "nobody"}}}}}));
  // An id without a row updates nothing, so the counter must stay where it was.
  EXPECT_EQ(dirty().value(), before + 1);
  EXPECT_EQ(mutate("records:cache", Json{{"object", "patent"}}).error(), StoreError::io("unknown record kind: patent"));
  EXPECT_EQ(record_kind_columns("paper").front(), "id");
  // These sizes include the key column: 1 + 22 for papers and 1 + 23 for standards.
  EXPECT_EQ(record_kind_columns("paper").size(), 23u);
  EXPECT_EQ(record_kind_columns("standard").front(), "standard_id");
  EXPECT_EQ(record_kind_columns("standard").size(), 24u);
  EXPECT_TRUE(record_kind_columns("product").empty());
}

// 8001 records trashed by one call overflow a chunk by one, and the row "loose" has a deletedAt
// but belongs to no operation.
TEST_F(Records, TrashedIdsComeInChunksOf8000PerOperation) {
  exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 8001) "
       "INSERT INTO standards (id, added_at) SELECT 's' || i, 1 FROM n");
  exec("INSERT INTO standards (id, added_at, deletedAt) VALUES ('loose', 1, 3)");
  Json ids = Json::array();
  for (int i = 1; i <= 8001; ++i) ids.push_back("s" + std::to_string(i));
  ASSERT_TRUE(mutate("records:removeMany", Json{{"object", "standard"}, {"records", ids}}));
  auto chunks = trashed_record_ids(db_.conn, "standard");
  ASSERT_TRUE(chunks) << chunks.error().display();
  ASSERT_EQ(chunks->size(), 3u);
  EXPECT_EQ((*chunks)[0].size(), 8000u);
  // The second chunk holds just the overflow. "loose" is not added to it although there is room,
  // because chunks do not cross groups.
  EXPECT_EQ((*chunks)[1], std::vector<std::string>{"s8001"});
  EXPECT_EQ((*chunks)[2], std::vector<std::string>{"loose"});
  EXPECT_TRUE(trashed_record_ids(db_.conn, "paper").value().empty());
}

}  // namespace
}  // namespace zentrova::store
