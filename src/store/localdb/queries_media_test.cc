/*
 * Checks the media, note, agent and event queries by what they answer, against rows that each test
 * inserts itself with SQL. Calls go through run_local_query, so the step that passes a name on to
 * run_media_query is covered as well. Two fixtures hold the insert helpers, the agent one building
 * on the media one. Many checks compare dump() text, which pins the order of object members and
 * not just their values.
 */
#include "store/localdb/queries_media.h"

#include <string>

#include <fmt/core.h>
#include <gtest/gtest.h>

#include "store/localdb/query.h"
#include "store/testing/local_db_test.h"

namespace zentrova::store {
namespace {

class MediaQueries : public testing::LocalDbTest {
 protected:
  // A failed query is reported here and then reads as null, so the checks after it still run
  // without touching an empty result.
  Json query(std::string_view name, const std::string& params = "{}") {
    auto r = run_local_query(db_, name, Json::parse(params));
    EXPECT_TRUE(r) << name << ": " << r.error().display();
    return r ? *r : Json();
  }
  // Gives back the error's message for comparison; a query that unexpectedly works yields
  // "succeeded", which matches none of the expected messages.
  std::string failure(std::string_view name, const std::string& params = "{}") {
    auto r = run_local_query(db_, name, Json::parse(params));
    return r ? "succeeded" : r.error().message;
  }
  // `hex` becomes a blob literal, so "616263" stores the three bytes "abc" and "" stores an empty
  // body. `hash` is spliced in as raw SQL, so a text hash must bring its own quotes, as in "'h'",
  // while the default stays NULL.
  void media(const std::string& key, const std::string& mime, const std::string& hex, int created,
             const std::string& hash = "NULL") {
    exec("INSERT INTO media (key, name, mime, bytes, created_at, hash) VALUES ('" + key + "', 'n-" + key + "', '" +
         mime + "', x'" + hex + "', " + std::to_string(created) + ", " + hash + ")");
  }
};

// The rows go in newest first and must come out by creation time. The two queries place the same
// members differently: media_list ends with size, media_meta with createdAt. An unknown key is a
// null answer, whereas a missing argument is an error.
TEST_F(MediaQueries, MetadataObjectsKeepTheirKeyOrders) {
  media("b", "text/plain", "616263", 2);
  media("a", "application/pdf", "", 1);
  EXPECT_EQ(query("media_list").dump(),
            R"([{"key":"a","name":"n-a","mime":"application/pdf","createdAt":1,"size":0},)"
            R"({"key":"b","name":"n-b","mime":"text/plain","createdAt":2,"size":3}])");
  EXPECT_EQ(query("media_meta", R"({"key":"b"})").dump(),
            R"({"key":"b","name":"n-b","mime":"text/plain","size":3,"createdAt":2})");
  EXPECT_TRUE(query("media_meta", R"({"key":"zz"})").is_null());
  EXPECT_EQ(failure("media_meta"), "missing string arg: key");
}

// The derived document has the earliest time, 1, so it would win if it were not skipped. Of the
// two images, time 5 beats time 9.
TEST_F(MediaQueries, HashLookupSkipsDerivedDocumentsAndTakesTheOldest) {
  media("x.md.json", "application/json", "00", 1, "'h'");
  media("newer", "image/png", "00", 9, "'h'");
  media("older", "image/png", "00", 5, "'h'");
  EXPECT_EQ(query("media_by_hash", R"({"hash":"h"})")["key"], "older");
  EXPECT_TRUE(query("media_by_hash", R"({"hash":"other"})").is_null());
}

// The answer follows the first appearance of each key in the argument, not the table: b, then a.
// The second b, the number 3 and the unknown key leave no gap or null behind.
TEST_F(MediaQueries, KeyListsDropRepeatsAndNonStringsAndStopAtAHundred) {
  media("a", "text/plain", "616263", 1);
  media("b", "image/png", "", 2);
  EXPECT_EQ(query("media_names", R"({"keys":["b","a","b",3,"missing"]})").dump(),
            R"([{"key":"b","name":"n-b"},{"key":"a","name":"n-a"}])");
  EXPECT_EQ(query("media_attachments", R"({"keys":["a","a"]})").dump(),
            R"([{"key":"a","name":"n-a","type":"text/plain","size":3,)"
            R"("url":"data:text/plain;base64,YWJj","thumbnailUrl":"data:text/plain;base64,YWJj"}])");
  // Key 101 exists, but is past the cut of the first hundred distinct keys.
  media("k100", "text/plain", "", 3);
  Json keys = Json::array();
  for (int i = 0; i < 150; ++i) keys.push_back("k" + std::to_string(i));
  Json params = {{"keys", keys}};
  EXPECT_EQ(query("media_names", params.dump()).size(), 0u);
  // At the front the same key falls within the first hundred, so its row is found. Its later
  // repeat in the list adds no second entry.
  keys.insert(keys.begin(), "k100");
  params = {{"keys", keys}};
  EXPECT_EQ(query("media_names", params.dump()).size(), 1u);
}

// An empty body still has a data URL, one with nothing after the comma; null is kept for keys
// without a row. A key of the wrong JSON type gives the same error as an absent one.
TEST_F(MediaQueries, AttachmentAndDataUrl) {
  media("a", "text/plain", "616263", 1);
  media("e", "image/png", "", 2);
  EXPECT_EQ(query("media_data_url", R"({"key":"a"})"), "data:text/plain;base64,YWJj");
  EXPECT_EQ(query("media_data_url", R"({"key":"e"})"), "data:image/png;base64,");
  EXPECT_TRUE(query("media_data_url", R"({"key":"no"})").is_null());
  EXPECT_EQ(query("media_attachment", R"({"key":"e"})")["size"], 0);
  EXPECT_TRUE(query("media_attachment", R"({"key":"no"})").is_null());
  EXPECT_EQ(failure("media_attachment", R"({"key":1})"), "missing string arg: key");
}

// The two derived .json rows are the newest, yet must show up under no kind. A `kind` that is not
// a string counts as no filter, but an unknown string is an error. The negative offset reads as 0,
// so with a limit of 1 it returns the first file.
TEST_F(MediaQueries, GalleryFiltersByKindAndOnlyImagesCarryUrls) {
  media("pic", "image/png", "616263", 3);
  media("doc", "application/pdf", "0102", 2);
  media("doc.layout.json", "application/json", "00", 4);
  media("doc.md.json", "application/json", "00", 5);
  // Joins the keys of one page, each followed by a blank, so that a table entry checks both
  // membership and order.
  auto keys = [&](const std::string& params) {
    std::string out;
    Json page = query("media_gallery", params);
    for (const auto& f : page["files"]) out += f["key"].get<std::string>() + " ";
    return out;
  };
  struct Case {
    std::string params, keys;
  } cases[] = {
      {"{}", "pic doc "},
      {R"({"kind":"images"})", "pic "},
      {R"({"kind":"screenshots"})", "pic "},
      {R"({"kind":"files"})", "doc "},
      {R"({"kind":7})", "pic doc "},
      {R"({"offset":1})", "doc "},
      {R"({"offset":-4,"limit":1})", "pic "},
  };
  for (const auto& c : cases) EXPECT_EQ(keys(c.params), c.keys) << c.params;
  EXPECT_EQ(failure("media_gallery", R"({"kind":"video"})"), "unknown media kind: video");

  Json files = query("media_gallery")["files"];
  EXPECT_EQ(files[0]["url"], "data:image/png;base64,YWJj");
  EXPECT_EQ(files[0]["thumbnailUrl"], files[0]["url"]);
  EXPECT_EQ(files[1].dump(),
            R"({"key":"doc","name":"n-doc","type":"application/pdf","size":2,"url":"","thumbnailUrl":""})");
}

// The default page holds 50 files. Exactly 50 rows must not announce more, and the 51st row turns
// hasMore on without lengthening the page; offset 50 then returns that row alone.
TEST_F(MediaQueries, GalleryPagesByFetchingOneRowMore) {
  // Equal times fall back to key order, so paging never skips or repeats a row.
  for (int i = 0; i < 50; ++i) media(fmt::format("m{:02}", i), "text/plain", "", 1);
  Json page = query("media_gallery");
  EXPECT_EQ(page["files"].size(), 50u);
  EXPECT_EQ(page["hasMore"], false);
  EXPECT_EQ(page["files"][0]["key"], "m00");
  media("m50", "text/plain", "", 1);
  page = query("media_gallery");
  EXPECT_EQ(page["files"].size(), 50u);
  EXPECT_EQ(page["hasMore"], true);
  page = query("media_gallery", R"({"offset":50})");
  EXPECT_EQ(page["files"].size(), 1u);
  EXPECT_EQ(page["files"][0]["key"], "m50");
  EXPECT_EQ(page["hasMore"], false);
  // A limit below 2 reads as 1, above 100 as 100.
  EXPECT_EQ(query("media_gallery", R"({"limit":0})")["files"].size(), 1u);
  EXPECT_EQ(query("media_gallery", R"({"limit":500})")["files"].size(), 51u);
}

// A delta is stored under the version its first step starts from. Steps "a" and "b" at 5 cover
// versions 5 and 6, and "c1" at 7 leads to version 8. Asking from 6 therefore cuts into the first
// delta and returns "b" and "c1", with one client id per step. From 8 there is nothing newer, so
// the answer is null. Of two snapshots the one with the higher version is returned.
TEST_F(MediaQueries, NoteVersionsAndSteps) {
  EXPECT_EQ(query("note_snapshot", R"({"id":"k"})").dump(), R"({"content":null})");
  EXPECT_TRUE(query("note_latest_version", R"({"id":"k"})").is_null());
  EXPECT_TRUE(query("note_steps", R"({"id":"k"})").is_null());
  exec("INSERT INTO snapshots VALUES ('k', 2, '{\"old\":1}'), ('k', 5, '{\"doc\":1}')");
  exec("INSERT INTO deltas VALUES ('k', 5, '42', '[\"a\",\"b\"]'), ('k', 7, '\"c\"', '[\"c1\"]')");
  EXPECT_EQ(query("note_snapshot", R"({"id":"k"})").dump(), R"({"content":"{\"doc\":1}","version":5})");
  EXPECT_EQ(query("note_latest_version", R"({"id":"k"})"), 8);
  EXPECT_EQ(query("note_steps", R"({"id":"k","version":6})").dump(),
            R"({"steps":["b","c1"],"clientIds":[42,"c"],"version":8})");
  EXPECT_TRUE(query("note_steps", R"({"id":"k","version":8})").is_null());
  EXPECT_EQ(failure("note_steps", R"({"version":1})"), "missing string arg: id");
}

class AgentQueries : public MediaQueries {
 protected:
  // `parent` is raw SQL: NULL for a top-level conversation, or an id that carries its own quotes.
  void agent(const std::string& id, const std::string& parent, int last, const std::string& doc) {
    exec("INSERT INTO agents VALUES ('" + id + "', " + parent + ", " + std::to_string(last) + ", '" + doc + "')");
  }
};

// The untitled and the child conversation have the latest messages, so a missing filter would put
// them in front. Members absent from the document come out as null, and an object seed comes out
// as its JSON text. agent_ids applies none of these filters and counts all four.
TEST_F(AgentQueries, HistoryListsTitledTopLevelConversationsNewestFirst) {
  agent("a", "NULL", 1, R"({"title":"First","status":"done","seed":{"x":1},"_creationTime":5,"order":2})");
  agent("b", "NULL", 3, R"({"title":"Second"})");
  agent("untitled", "NULL", 9, R"({"status":"idle"})");
  agent("child", "'a'", 8, R"({"title":"Sub"})");
  EXPECT_EQ(query("agents_history").dump(),
            R"([{"_id":"b","title":"Second","status":null,"lastMessageAt":3,"seed":null,"_creationTime":null,"order":null},)"
            R"({"_id":"a","title":"First","status":"done","lastMessageAt":1,"seed":"{\"x\":1}","_creationTime":5,"order":2}])");
  EXPECT_EQ(query("agents_history", R"({"limit":0})").size(), 1u);
  EXPECT_EQ(query("agent_ids").size(), 4u);
}

// The members of a nested `context` object are lifted to the top level, beside seed and parent.
// Members stored as null are left out altogether, not returned as null.
TEST_F(AgentQueries, ContextKeepsOnlyNonNullMembers) {
  agent("top", "NULL", 1, R"({"skills":["s"],"seed":null,"parent":null})");
  agent("sub", "'top'", 1, R"({"context":{"database":"db1"},"seed":"go","parent":"top","skills":null})");
  EXPECT_EQ(query("agent_context", R"({"agent":"top"})").dump(), R"({"skills":["s"]})");
  EXPECT_EQ(query("agent_context", R"({"agent":"sub"})").dump(), R"({"database":"db1","seed":"go","parent":"top"})");
  EXPECT_TRUE(query("agent_context", R"({"agent":"none"})").is_null());
  EXPECT_EQ(failure("agent_context"), "missing string arg: agent");
}

// Both inserts are in reverse, so insertion order alone would give the wrong answer.
TEST_F(AgentQueries, MessagesInSequenceAndEventsOldestFirst) {
  agent("a", "NULL", 1, "{}");
  exec(R"(INSERT INTO messages VALUES ('a', 2, 'm2', '{"n":2}'), ('a', 1, 'm1', '{"n":1}'))");
  EXPECT_EQ(query("agent_messages", R"({"agent":"a"})").dump(), R"([{"n":1},{"n":2}])");
  exec(R"(INSERT INTO events VALUES ('e2', '2026-01-02', '{"e":2}'), ('e1', '2026-01-01', '{"e":1}'))");
  EXPECT_EQ(query("events_by_db").dump(), R"([{"e":1},{"e":2}])");
}

}  // namespace
}  // namespace zentrova::store
