/*
 * Runs the agent and event mutations by name through apply_local_mutation against a registered
 * test database, then reads the rows back. Most tests create a conversation first and use its id
 * in later calls. They cover numbering and repeated ids, which arguments are ignored or refused,
 * and that a failed append stores nothing.
 */
#include "store/localdb/agents.h"

#include <gtest/gtest.h>

#include "store/localdb/json.h"
#include "store/localdb/rows.h"
#include "store/testing/registered_db_test.h"

namespace zentrova::store {
namespace {

class Agents : public testing::RegisteredDbTest {
 protected:
  Agents() : RegisteredDbTest(R"({"org":"o"})") {}
  // Sends each request for database "d1"; that id shows up in the context of inserted agents.
  StoreResult<Json> mutate(std::string_view name, const Json& args) {
    return apply_local_mutation(db_, reg_, MutationRequest{"d1", name, args, std::nullopt, std::nullopt, false});
  }
  // Calling value() throws if the insert was refused, so a broken setup ends the test at once.
  std::string agent(const Json& args = Json::object()) { return mutate("agents:insert", args).value().get<std::string>(); }
  Json doc(const std::string& id) { return read_doc(db_.conn, "agents", id).value().value(); }
  // Gives one [seq, messageId, doc] array per message in seq order, with the stored text parsed
  // again so tests can index into it.
  Json messages(const std::string& id) {
    Json out = Json::array();
    EXPECT_TRUE(for_each_row(db_.conn, "SELECT seq, messageId, doc FROM messages WHERE agent = ?1 ORDER BY seq",
                             {std::string_view(id)}, [&](Statement& s) {
                               out.push_back(Json{s.int64(0), s.text(1), parse_json(s.text(2)).value()});
                             }));
    return out;
  }
};

TEST_F(Agents, InsertKeepsArgumentsAndOnlyAStringParentInTheColumn) {
  std::string a = agent();
  Json d = doc(a);
  EXPECT_EQ(d["_id"], a);
  EXPECT_EQ(d["org"], "o");
  EXPECT_EQ(d["context"].dump(), R"({"database":"d1"})");
  for (const char* k : {"skills", "parent", "title", "seed"}) EXPECT_TRUE(d[k].is_null()) << k;
  EXPECT_EQ(d["status"], "completed");
  EXPECT_EQ(d["lastMessageAt"], d["_creationTime"]);
  // The absent parent must be SQL NULL, not the text "null".
  EXPECT_EQ(query_int(db_.conn, "SELECT COUNT(*) FROM agents WHERE parent IS NULL", {}).value(), 1);

  std::string b = agent(Json{{"parent", 7}});
  EXPECT_EQ(doc(b)["parent"], 7);
  agent(Json{{"parent", a}});
  EXPECT_EQ(query_int(db_.conn, "SELECT COUNT(*) FROM agents WHERE parent = ?1", {std::string_view(a)}).value(), 1);
  // A parent id that matches no agent is refused by the database itself, hence the Sqlite kind and
  // not an argument error.
  EXPECT_EQ(mutate("agents:insert", Json{{"parent", "nobody"}}).error().kind, StoreError::Kind::Sqlite);
}

TEST_F(Agents, AppendNumbersMessagesDenselyAndSkipsRepeatedIds) {
  std::string a = agent();
  // Three messages make two rows: the second m1 is ignored, and the one without an id takes number
  // 2.
  Json batch = {{{"id", "m1"}, {"text", "a"}}, {{"id", "m1"}, {"text", "again"}}, {{"text", "c"}}};
  ASSERT_TRUE(mutate("agents:append", Json{{"agent", a}, {"messages", batch}}));
  Json rows = messages(a);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0][0], 1);
  EXPECT_EQ(rows[0][1], "m1");
  EXPECT_EQ(rows[0][2]["text"], "a");
  EXPECT_EQ(rows[1][0], 2);
  EXPECT_NE(rows[1][1], "");
  // The generated id stays in its column and isn't copied into the message document.
  EXPECT_FALSE(rows[1][2].contains("id"));
  // The same batch again adds only the message without an id.
  ASSERT_TRUE(mutate("agents:append", Json{{"agent", a}, {"messages", batch}}));
  EXPECT_EQ(messages(a).size(), 3u);
  // m1 is ignored this time as well, so the message without an id follows directly as number 3.
  EXPECT_EQ(messages(a)[2][0], 3);
}

TEST_F(Agents, AppendFillsABlankTitleOnceAndRecordsErrors) {
  std::string a = agent(Json{{"title", ""}});
  // Messages that aren't an array are skipped without an error, yet the title is still filled in.
  ASSERT_TRUE(mutate("agents:append", Json{{"agent", a}, {"messages", 5}, {"title", "First"}}));
  ASSERT_TRUE(mutate("agents:append", Json{{"agent", a}, {"title", "Second"}, {"error", "boom"}}));
  Json d = doc(a);
  EXPECT_EQ(d["title"], "First");
  EXPECT_EQ(d["status"], "failed");
  EXPECT_EQ(d["error"], "boom");
  // The lastMessageAt column must agree with the same member of the document after an append.
  EXPECT_EQ(query_int(db_.conn, "SELECT lastMessageAt FROM agents", {}).value(), d["lastMessageAt"].get<std::int64_t>());

  struct Case {
    Json args;
    StoreError error;
  };
  // The second case sends no messages, so no insert runs and the missing agent is first noticed
  // when its document is read.
  const Case cases[] = {
      {Json{{"messages", Json::array()}}, StoreError::io("missing string arg: agent")},
      {Json{{"agent", "gone"}}, StoreError::io("doc not found: agents/gone")},
  };
  for (const auto& c : cases) EXPECT_EQ(mutate("agents:append", c.args).error(), c.error) << c.args;
  // A failed append leaves no message behind.
  EXPECT_EQ(mutate("agents:append", Json{{"agent", "gone"}, {"messages", {{{"id", "x"}}}}}).error().kind,
            StoreError::Kind::Sqlite);
  // Here the message insert fails before the agent's document is read, which is why the error
  // above is of the Sqlite kind.
  EXPECT_EQ(query_int(db_.conn, "SELECT COUNT(*) FROM messages", {}).value(), 0);
}

TEST_F(Agents, UpdateOrderKeepsTheOrderWhenNoneIsGiven) {
  std::string a = agent();
  ASSERT_TRUE(mutate("agents:updateOrder", Json{{"agent", a}, {"order", {{"pinned", true}}}}));
  // A null order leaves the pinned one in place.
  ASSERT_TRUE(mutate("agents:updateOrder", Json{{"agent", a}, {"order", nullptr}}));
  EXPECT_EQ(doc(a)["order"].dump(), R"({"pinned":true})");
  EXPECT_EQ(mutate("agents:updateOrder", Json{{"agent", "gone"}}).error(),
            StoreError::io("doc not found: agents/gone"));
}

TEST_F(Agents, ImportReplacesOnlyForTrueAndKeepsTheLastOfOneId) {
  auto count = [&] { return query_int(db_.conn, "SELECT COUNT(*) FROM events", {}).value().value_or(0); };
  ASSERT_TRUE(mutate("events:import", Json{{"events", {{{"id", "e1"}, {"created_at", "2025"}}}}}));
  // The string "true" doesn't empty the table. e1 stays, the empty id is replaced by a new one,
  // and 3 and "x" are skipped, which makes two events.
  ASSERT_TRUE(mutate("events:import", Json{{"replace", "true"}, {"events", {{{"id", ""}}, 3, "x"}}}));
  EXPECT_EQ(count(), 2);
  ASSERT_TRUE(mutate("events:import", Json{{"events", {3, "x"}}}));
  EXPECT_EQ(count(), 2);
  // Both events carry the id e2, so the second overwrites the first: one row remains, with n equal
  // to 2.
  auto r = mutate("events:import", Json{{"replace", true},
                                        {"events", {{{"id", "e2"}, {"n", 1}}, {{"id", "e2"}, {"n", 2}}}}});
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, nullptr);
  EXPECT_EQ(count(), 1);
  Json e = query_docs(db_.conn, "SELECT doc FROM events", {}).value()[0];
  EXPECT_EQ(e["n"], 2);
  // An event without created_at is stored with an empty string in that column, not NULL.
  EXPECT_EQ(query_int(db_.conn, "SELECT COUNT(*) FROM events WHERE created_at = ''", {}).value(), 1);
}

}  // namespace
}  // namespace zentrova::store
