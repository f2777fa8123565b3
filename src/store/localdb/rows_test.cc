/*
 * Checks the row helpers on a local database supplied by the LocalDbTest fixture, apart from two
 * tests of pure functions that need none. Rows are often inserted with plain SQL, which allows
 * states the helpers would not write, such as broken JSON or a null deletedAt. Results are then
 * read either through the helpers or directly by SQL when the stored text or a column is the
 * point.
 */
#include "store/localdb/rows.h"

#include <gtest/gtest.h>

#include "store/testing/local_db_test.h"

#include "store/localdb/database.h"
#include "store/localdb/events.h"

namespace zentrova::store {
namespace {

class Rows : public testing::LocalDbTest {
 protected:
  // Reads the first column of the first row as text, without parsing, so that key order in the
  // stored document stays visible.
  std::string raw_doc(const std::string& sql) {
    auto s = db_.conn.prepare(sql);
    EXPECT_TRUE(s && s->step().value_or(false)) << sql;
    return s->text(0);
  }
};

// An empty string is a valid argument, while a number, a null and an absent key all give the same
// error.
TEST(StringArg, OnlyAStringMemberCounts) {
  const Json args = Json::parse(R"({"id":5,"name":"","n":null,"s":"x"})");
  EXPECT_EQ(string_arg(args, "name").value(), "");
  EXPECT_EQ(string_arg(args, "s").value(), "x");
  for (const char* key : {"id", "n", "absent"})
    EXPECT_EQ(string_arg(args, key).error(), StoreError::io(std::string("missing string arg: ") + key));
  // An array holding the word "id" is not an object, so it has no such member.
  EXPECT_EQ(string_arg(Json::array({"id"}), "id").error(), StoreError::io("missing string arg: id"));
}

// Matching is exact, so "Pages" with a capital falls back to databases, as does longer text that
// merely begins with a table name.
TEST(DocTableName, FixedMapWithDatabasesAsTheFallback) {
  const std::pair<const char*, const char*> cases[] = {
      {"pages", "pages"},       {"charts", "charts"},           {"agents", "agents"},
      {"values", "\"values\""}, {"products", "products"},       {"attributes", "attributes"},
      {"databases", "databases"}, {"notes", "databases"},       {"Pages", "databases"},
      {"pages; DROP TABLE x", "databases"},
  };
  for (auto [name, sql] : cases) EXPECT_EQ(doc_table_name(name), sql) << name;
}

TEST_F(Rows, ReadAndWriteDocuments) {
  // The row in databases has the id 'notes', so the read below with the table word "notes" finds
  // it only through the fallback.
  exec(R"(INSERT INTO "values" (id, record, attribute, doc) VALUES ('v', 'r', 'a', '{}');
          INSERT INTO databases (id, doc) VALUES ('notes', '{"n":1}');
          INSERT INTO pages (id, doc) VALUES ('bad', 'not json');)");
  EXPECT_EQ(read_doc(db_.conn, "values", "none").value(), std::nullopt);
  EXPECT_EQ(read_doc(db_.conn, "notes", "notes").value()->dump(), R"({"n":1})")
      << "an unknown table word reads the databases table";
  auto bad = read_doc(db_.conn, "pages", "bad");
  ASSERT_FALSE(bad);
  // Text that does not parse is reported as an Io error, not as a Sqlite one, because the query
  // itself succeeded.
  EXPECT_EQ(bad.error().kind, StoreError::Kind::Io);

  Json doc = Json::object();
  // Keys are added out of order on both levels, b before a and d before c, so the sorted text
  // shows that canonical order reaches nested objects.
  doc["b"] = 1;
  doc["a"] = Json::parse(R"({"d":2,"c":3})");
  ASSERT_TRUE(write_doc(db_.conn, "values", "v", doc));
  EXPECT_EQ(raw_doc(R"(SELECT doc FROM "values")"), R"({"a":{"c":3,"d":2},"b":1})");
  ASSERT_TRUE(write_doc(db_.conn, "values", "no-row", doc));
  // Still one row: the write is an update and does not insert a document for an unknown id.
  EXPECT_EQ(raw_doc(R"(SELECT COUNT(*) FROM "values")"), "1");
}

TEST_F(Rows, DeepStoredDocumentsAreRefusedNotWalked) {
  // Builds 200 nested arrays, valid JSON but deeper than the parser accepts. The text is inserted
  // by SQL so that only the read is tested.
  std::string deep(200, '[');
  deep += std::string(200, ']');
  ASSERT_TRUE(execute_statement(db_.conn, "INSERT INTO pages (id, doc) VALUES ('p', ?1)",
                                {std::string_view(deep)}));
  EXPECT_EQ(read_doc(db_.conn, "pages", "p").error(), StoreError::io("recursion limit exceeded"));
}

TEST_F(Rows, AgentDocumentsMirrorLastMessageAt) {
  // The column starts at 99, so the first case shows that an unusable value writes 0 and does not
  // keep the old number.
  exec("INSERT INTO agents (id, lastMessageAt, doc) VALUES ('g', 99, '{}')");
  struct Case {
    const char* doc;
    std::int64_t column;
  };
  // The largest signed 64-bit value is kept exactly, while the largest unsigned one does not fit
  // and gives 0. Negative integers pass through unchanged.
  const Case cases[] = {
      {R"({"lastMessageAt":1.5})", 0},   {R"({"lastMessageAt":"7"})", 0},
      {R"({})", 0},                      {R"({"lastMessageAt":18446744073709551615})", 0},
      {R"({"lastMessageAt":-5})", -5},   {R"({"lastMessageAt":9223372036854775807})", 9223372036854775807},
      {R"({"lastMessageAt":1700000000000})", 1700000000000},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(write_doc(db_.conn, "agents", "g", Json::parse(c.doc)));
    EXPECT_EQ(query_int(db_.conn, "SELECT lastMessageAt FROM agents", {}).value(), c.column) << c.doc;
  }
}

TEST_F(Rows, StampKeepsTheFirstTrashTime) {
  // The three rows cover the states that matter: no deletedAt key, a null one, and 0, which
  // already counts as a trash time.
  exec(R"(INSERT INTO products (id, doc) VALUES ('live', '{"name":"a"}'), ('nulled', '{"deletedAt":null}'),
                                                 ('zero', '{"deletedAt":0}');)");
  EXPECT_TRUE(stamp_doc_deleted(db_.conn, "products", "live", 10).value());
  EXPECT_FALSE(stamp_doc_deleted(db_.conn, "products", "live", 20).value());
  EXPECT_EQ(read_doc(db_.conn, "products", "live").value()->at("deletedAt"), 10);
  EXPECT_TRUE(stamp_doc_deleted(db_.conn, "products", "nulled", 30).value());
  EXPECT_FALSE(stamp_doc_deleted(db_.conn, "products", "zero", 30).value());
  // An id without a row answers false and not an error, the same as an already stamped one.
  EXPECT_FALSE(stamp_doc_deleted(db_.conn, "products", "missing", 30).value());
}

TEST_F(Rows, PatentsInTheOrderTheyWereAdded) {
  EXPECT_TRUE(all_patent_pubs(db_.conn).value().empty());
  // Rows go in as 3, 1, 2 so that insertion order cannot pass for seq order, and US1 has a trash
  // time yet must be listed.
  exec("INSERT INTO patents (seq, pub, added_at, deletedAt) VALUES (3, 'EP3', 1, NULL), (1, 'US1', 1, 5), "
       "(2, 'EP2', 1, NULL)");
  EXPECT_EQ(all_patent_pubs(db_.conn).value(), (std::vector<std::string>{"US1", "EP2", "EP3"}));
}

TEST_F(Rows, MediaRows) {
  EXPECT_EQ(media_file_row(db_.conn, "none"), std::nullopt);
  // The 0 and 255 bytes would be lost or altered if the column were handled as text.
  const std::vector<std::uint8_t> bytes = {0, 1, 2, 255};
  auto key = insert_media(db_.conn, "a.png", "image/png", bytes, std::nullopt);
  ASSERT_TRUE(key) << key.error().display();
  EXPECT_EQ(key->size(), 32u);
  EXPECT_EQ(key->substr(0, 3), "l0c");
  auto row = media_file_row(db_.conn, *key);
  ASSERT_TRUE(row);
  EXPECT_EQ(row->name, "a.png");
  EXPECT_EQ(row->mime, "image/png");
  EXPECT_EQ(row->bytes, bytes);
  // The lower bound has the size of a millisecond time, so a created_at in seconds would fail. The
  // hash must be a real NULL when none is given.
  EXPECT_EQ(query_int(db_.conn, "SELECT COUNT(*) FROM media WHERE hash IS NULL AND created_at > 1600000000000", {})
                .value(),
            1);
  // Empty contents are accepted and still get a row.
  auto hashed = insert_media(db_.conn, "b", "text/plain", {}, std::string("h1"));
  ASSERT_TRUE(hashed);
  EXPECT_EQ(query_int(db_.conn, "SELECT COUNT(*) FROM media WHERE hash = 'h1'", {}).value(), 1);
}

TEST_F(Rows, ProductNames) {
  exec(R"(INSERT INTO products (id, doc) VALUES ('p1', '{"name":"Pump"}'), ('p2', '{"name":""}'),
                                                 ('p3', '{"name":null}'), ('p4', '{}');)");
  EXPECT_EQ(product_name(db_.conn, "p1").value(), "Pump");
  // Empty, null and absent names all give the placeholder, while a missing row below gives none.
  for (const char* id : {"p2", "p3", "p4"}) EXPECT_EQ(product_name(db_.conn, id).value(), "Untitled product");
  EXPECT_EQ(product_name(db_.conn, "gone").value(), std::nullopt);
}

TEST_F(Rows, EventsAreStoredAsCanonicalText) {
  ActivityEventInput in{"rename_page", "page", "Page renamed", "page", "p1", Json::object()};
  Json event = build_activity_event("d1", "org1", 1700000000000, in);
  ASSERT_TRUE(insert_event(db_.conn, event));
  auto s = db_.conn.prepare("SELECT id, created_at, doc FROM events");
  ASSERT_TRUE(s && s->step().value_or(false));
  EXPECT_EQ(s->text(0), event["id"].get<std::string>());
  EXPECT_EQ(s->text(1), event["created_at"].get<std::string>());
  std::string doc = s->text(2);
  std::vector<std::string> keys;
  // The parsed object needs a name of its own, because items() refers to it throughout the loop.
  const Json parsed = Json::parse(doc);
  // Json keeps members in the order of the text, so the collected keys show that the event was
  // stored sorted.
  for (auto& [k, v] : parsed.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"action", "actor_email", "actor_id", "category", "created_at",
                                            "description", "id", "ip_address", "metadata", "org",
                                            "request_id", "resource_id", "resource_type", "scope_id",
                                            "scope_type", "user_agent"}));
  // Replacing by id, and tolerating objects without the two columns.
  ASSERT_TRUE(insert_event(db_.conn, event));
  ASSERT_TRUE(insert_event(db_.conn, Json::object()));
  // Two rows remain from three inserts: the repeated event took its own place, and the empty
  // object was stored under an empty id.
  EXPECT_EQ(query_int(db_.conn, "SELECT COUNT(*) FROM events", {}).value(), 2);
}

}  // namespace
}  // namespace zentrova::store
