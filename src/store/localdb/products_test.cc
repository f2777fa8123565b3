/*
 * Checks the product mutations end to end: the stored documents, the recounted totals, the events
 * and the trash operations they leave. Most tests send mutations through the fixture's mutate,
 * which takes the registry as a parameter so that one test can pass a broken one. Attributes are
 * inserted as plain rows before the product whose cells use them. The last test calls
 * recount_record_counts directly.
 */
#include "store/localdb/products.h"

#include <gtest/gtest.h>

#include "store/localdb/json.h"
#include "store/localdb/rows.h"
#include "store/state/open.h"
#include "store/testing/registered_db_test.h"

namespace zentrova::store {
namespace {

class Products : public testing::RegisteredDbTest {
 protected:
  // The recount stores counts only in an existing metadata object, so the fixture provides one.
  // The local flag in it shows that the other members survive.
  Products() : RegisteredDbTest(R"({"org":"o","metadata":{"local":true}})") {}
  StoreResult<Json> mutate(Connection& reg, std::string_view name, const Json& args) {
    return apply_local_mutation(db_, reg, MutationRequest{"d1", name, args, std::nullopt, std::nullopt, false});
  }
  // A product "Pump" and product attributes given as (id, doc) rows; answers the product's id.
  std::string pump_with(const std::string& attribute_rows) {
    exec("INSERT INTO attributes (id, object, doc) VALUES " + attribute_rows);
    return mutate(reg_, "products:insert", Json{{"name", "Pump"}}).value().get<std::string>();
  }
};

TEST_F(Products, InsertBuildsTheDocumentAndRecountsEverywhere) {
  // EP3 carries a deletedAt, so three rows must give a patent count of 2.
  exec("INSERT INTO patents (pub, added_at) VALUES ('EP1', 1), ('EP2', 1); "
       "INSERT INTO patents (pub, added_at, deletedAt) VALUES ('EP3', 1, 5)");
  auto id = mutate(reg_, "products:insert", Json{{"name", "Pump"}});
  ASSERT_TRUE(id) << id.error().display();
  ASSERT_TRUE(id->is_string());
  auto doc = read_doc(db_.conn, "products", id->get<std::string>()).value().value();
  EXPECT_EQ(doc["_id"], *id);
  EXPECT_EQ(doc["database"], "d1");
  EXPECT_EQ(doc["org"], "o");
  EXPECT_EQ(doc["name"], "Pump");
  EXPECT_TRUE(doc["_creationTime"].is_number_integer());

  // A product without a name is stored with null, and only its event calls it Untitled.
  auto unnamed = mutate(reg_, "products:insert", Json::object());
  ASSERT_TRUE(unnamed);
  EXPECT_TRUE(read_doc(db_.conn, "products", unnamed->get<std::string>()).value().value()["name"].is_null());

  auto db_doc = read_doc(db_.conn, "databases", "d1").value().value();
  // The text is compared after both inserts, hence two products next to the two live patents.
  EXPECT_EQ(db_doc["metadata"]["counts"].dump(), R"({"paper":0,"patent":2,"product":2,"standard":0})");
  EXPECT_EQ(db_doc["metadata"]["local"], true);
  auto entry = list_databases(reg_).value()[0];
  EXPECT_EQ(entry.counts, (RecordCounts{2, 2, 0, 0}));
  EXPECT_GT(entry.updated_at, 1);

  auto events = query_docs(db_.conn, "SELECT doc FROM events ORDER BY created_at", {}).value();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0]["description"], "Product Pump created");
  EXPECT_EQ(events[1]["description"], "Product Untitled created");
}

TEST_F(Products, AFailedRecountAfterTheCommitStillAnswersSuccess) {
  // Retrying a committed insert would add a second product.
  auto broken = Connection::open(":memory:");
  ASSERT_TRUE(broken);
  auto id = mutate(*broken, "products:insert", Json{{"name", "Once"}});
  ASSERT_TRUE(id) << id.error().display();
  // The product is there exactly once, which is what the success answer promises.
  EXPECT_EQ(query_int(db_.conn, "SELECT COUNT(*) FROM products", {}).value(), 1);
}

TEST_F(Products, RenameCarriesTheNameToRecordPages) {
  auto id = mutate(reg_, "products:insert", Json{{"name", "Old"}}).value().get<std::string>();
  // Both pages are titled Old, but only rp is a record page that points at the product. It must
  // follow the rename while other keeps its title, which shows that pages are not matched by name.
  ASSERT_TRUE(execute_statement(db_.conn,
                                "INSERT INTO pages (id, doc) VALUES ('rp', json_object('type', 'record', 'name', 'Old', "
                                "'settings', json_object('record', ?1))), ('other', '{\"type\":\"table\",\"name\":\"Old\"}')",
                                {std::string_view(id)}));
  ASSERT_TRUE(mutate(reg_, "products:rename", Json{{"name", "New"}, {"product", id}}));
  EXPECT_EQ(product_name(db_.conn, id).value(), "New");
  EXPECT_EQ(read_doc(db_.conn, "pages", "rp").value().value()["name"], "New");
  EXPECT_EQ(read_doc(db_.conn, "pages", "other").value().value()["name"], "Old");

  // With both arguments missing, the complaint is about name, which is read first.
  EXPECT_EQ(mutate(reg_, "products:rename", Json::object()).error(), StoreError::io("missing string arg: name"));
  EXPECT_EQ(mutate(reg_, "products:rename", Json{{"name", "X"}, {"product", "gone"}}).error(),
            StoreError::io("doc not found: products/gone"));
}

TEST_F(Products, UpdateWritesEachListedCellAndSkipsMalformedEntries) {
  const std::string id = pump_with(R"(
      ('w', 'product', '{"_id":"w","name":"Weight","type":"number"}'),
      ('c', 'product', '{"_id":"c","name":"Colour","type":"text"}'))");
  // Gives the colour a stored value, so that emptying it is visible in the row count. The table
  // name is quoted because VALUES is an SQL keyword.
  ASSERT_TRUE(execute_statement(db_.conn,
                                "INSERT INTO \"values\" (id, record, attribute, doc) VALUES ('old', ?1, 'c', "
                                "json_object('_id', 'old', 'record', ?1, 'attribute', 'c', 'value', 'red'))",
                                {std::string_view(id)}));
  // Only the first and last entries are usable. The 7 is no object, {"value":3} names no
  // attribute, and 5 is not a string id, so all three are skipped.
  const Json args = Json::parse(R"({"product":")" + id + R"(","values":[
      {"attribute":"w","value":12}, 7, {"value":3}, {"attribute":5,"value":1}, {"attribute":"c"}]})");
  auto r = mutate(reg_, "products:update", args);
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_TRUE(r->is_null());
  // One row was there, the weight adds one and the emptied colour takes one away.
  EXPECT_EQ(query_int(db_.conn, "SELECT COUNT(*) FROM \"values\"", {}).value(), 1)
      << "the weight is written and the colour, sent without a value, is emptied";
  EXPECT_EQ(query_int(db_.conn, "SELECT doc ->> '$.value' FROM \"values\" WHERE attribute = 'w'", {}).value(), 12);

  auto events = query_docs(db_.conn, "SELECT doc FROM events WHERE doc ->> '$.action' = 'update_product'", {}).value();
  // One event covers the whole update, however many cells it writes.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["description"], "Product values updated");
  EXPECT_EQ(events[0]["resource_id"], id);

  // Nothing to write is no failure; a missing product key is.
  EXPECT_TRUE(mutate(reg_, "products:update", Json{{"product", id}}));
  EXPECT_EQ(mutate(reg_, "products:update", Json{{"values", Json::array()}}).error(),
            StoreError::io("missing string arg: product"));
}

TEST_F(Products, AFailingCellRollsBackTheWholeUpdate) {
  // The attribute gone is trashed and listed second, so the weight has already been written when
  // the failure comes.
  const std::string id = pump_with(R"(
      ('w', 'product', '{"_id":"w","name":"Weight","type":"number"}'),
      ('gone', 'product', '{"_id":"gone","name":"Old","deletedAt":5}'))");
  const Json args = Json::parse(R"({"product":")" + id + R"(","values":[
      {"attribute":"w","value":12}, {"attribute":"gone","value":1}]})");
  EXPECT_EQ(mutate(reg_, "products:update", args).error(), StoreError::io("Attribute gone not found."));
  // Zero rows show that the weight written first was undone together with the failing cell, and
  // the check below finds no event either.
  EXPECT_EQ(query_int(db_.conn, "SELECT COUNT(*) FROM \"values\"", {}).value(), 0);
  EXPECT_EQ(query_int(db_.conn, "SELECT COUNT(*) FROM events WHERE doc ->> '$.action' = 'update_product'", {}).value(),
            0);
}

TEST_F(Products, NotesEmptiedByUpdatesOfOneStepShareOneTrashOperation) {
  const std::string id = pump_with(R"(
      ('n1', 'product', '{"_id":"n1","name":"Memo","type":"note"}'),
      ('n2', 'product', '{"_id":"n2","name":"Review","type":"note"}'),
      ('n3', 'product', '{"_id":"n3","name":"Risk","type":"note"}'))");
  // The text is left open on purpose; recorded adds the closing brace, and the first update brings
  // its own.
  const std::string product = R"({"product":")" + id + R"(","values":)";
  ASSERT_TRUE(mutate(reg_, "products:update",
                     Json::parse(product + R"([{"attribute":"n1","value":"a"},{"attribute":"n2","value":"b"},)"
                                                  R"({"attribute":"n3","value":"c"}]})")));
  // Sorting by attribute puts the notes in the order n1, n2, n3, on which the comparisons below
  // rely. json_quote turns each id into JSON text that query_docs can parse.
  auto note_ids = query_docs(db_.conn, "SELECT json_quote(id) FROM \"values\" ORDER BY attribute", {}).value();
  ASSERT_EQ(note_ids.size(), 3u);

  // Both updates carry the step s1, and this is what lets the second one join the trash operation
  // opened by the first.
  auto recorded = [&](const std::string& cells) {
    return apply_local_mutation(db_, reg_, MutationRequest{"d1", "products:update", Json::parse(product + cells + "}"),
                                                           std::string("s1"), std::nullopt, false});
  };
  // Null, an empty string and, in the next update, a missing value are the three ways to empty a
  // note.
  ASSERT_TRUE(recorded(R"([{"attribute":"n1","value":null},{"attribute":"n2","value":""}])"));
  ASSERT_TRUE(recorded(R"([{"attribute":"n3"}])"));
  auto trash = query_docs(db_.conn, "SELECT doc FROM operations WHERE doc ->> '$.trash.kind' = 'note'", {}).value();
  ASSERT_EQ(trash.size(), 1u) << "the step's emptied notes are one trash operation, each filed once";
  // The second update appends its note to the list, so the ids stand in the order in which the
  // notes were emptied.
  EXPECT_EQ(trash[0]["trash"]["values"], Json(note_ids));
  EXPECT_EQ(trash[0]["step"], "s1");
  EXPECT_EQ(query_int(db_.conn, "SELECT COUNT(*) FROM \"values\" WHERE doc ->> '$.deletedAt' IS NULL", {}).value(), 0);

  auto events = query_docs(db_.conn, "SELECT doc FROM events WHERE doc ->> '$.action' IN ('update_product', "
                                     "'delete_note') ORDER BY rowid", {}).value();
  // Three updates and two deletions make 5. Index 0 is the update that filled the notes, 1 and 2
  // belong to the first emptying, 3 and 4 to the second.
  ASSERT_EQ(events.size(), 5u);
  EXPECT_EQ(events[1]["action"], "update_product") << "the mutation's own event comes before the queued one";
  EXPECT_EQ(events[2]["description"], "2 notes deleted");
  EXPECT_EQ(events[2]["resource_id"], note_ids[0]);
  // A single note is described by its own name and that of its product, several only by their
  // number.
  EXPECT_EQ(events[4]["description"], "Note Risk · Pump deleted");
}

TEST_F(Products, RecountNeedsTheDatabaseDocument) {
  exec("DELETE FROM databases");
  // Called directly because a failed recount does not reach the answer of a mutation. The missing
  // document is reported, not created.
  EXPECT_EQ(recount_record_counts(db_.conn, reg_, "d1").error(), StoreError::io("doc not found: databases/d1"));
}

}  // namespace
}  // namespace zentrova::store
