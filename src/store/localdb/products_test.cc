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
  Products() : RegisteredDbTest(R"({"org":"o","metadata":{"local":true}})") {}
  StoreResult<Json> mutate(Connection& reg, std::string_view name, const Json& args) {
    return apply_local_mutation(db_, reg, MutationRequest{"d1", name, args, std::nullopt, std::nullopt, false});
  }
};

TEST_F(Products, InsertBuildsTheDocumentAndRecountsEverywhere) {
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

  auto unnamed = mutate(reg_, "products:insert", Json::object());
  ASSERT_TRUE(unnamed);
  EXPECT_TRUE(read_doc(db_.conn, "products", unnamed->get<std::string>()).value().value()["name"].is_null());

  auto db_doc = read_doc(db_.conn, "databases", "d1").value().value();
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
  EXPECT_EQ(query_int(db_.conn, "SELECT COUNT(*) FROM products", {}).value(), 1);
}

TEST_F(Products, RenameCarriesTheNameToRecordPages) {
  auto id = mutate(reg_, "products:insert", Json{{"name", "Old"}}).value().get<std::string>();
  ASSERT_TRUE(execute_statement(db_.conn,
                                "INSERT INTO pages (id, doc) VALUES ('rp', json_object('type', 'record', 'name', 'Old', "
                                "'settings', json_object('record', ?1))), ('other', '{\"type\":\"table\",\"name\":\"Old\"}')",
                                {std::string_view(id)}));
  ASSERT_TRUE(mutate(reg_, "products:rename", Json{{"name", "New"}, {"product", id}}));
  EXPECT_EQ(product_name(db_.conn, id).value(), "New");
  EXPECT_EQ(read_doc(db_.conn, "pages", "rp").value().value()["name"], "New");
  EXPECT_EQ(read_doc(db_.conn, "pages", "other").value().value()["name"], "Old");

  EXPECT_EQ(mutate(reg_, "products:rename", Json::object()).error(), StoreError::io("missing string arg: name"));
  EXPECT_EQ(mutate(reg_, "products:rename", Json{{"name", "X"}, {"product", "gone"}}).error(),
            StoreError::io("doc not found: products/gone"));
}

TEST_F(Products, RecountNeedsTheDatabaseDocument) {
  exec("DELETE FROM databases");
  EXPECT_EQ(recount_record_counts(db_.conn, reg_, "d1").error(), StoreError::io("doc not found: databases/d1"));
}

}  // namespace
}  // namespace zentrova::store
