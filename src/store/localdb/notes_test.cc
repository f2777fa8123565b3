/*
 * Covers notes from two sides. The first tests give text, documents and delta rows to the pure
 * functions as literals and compare the results, with random paragraph ids checked for form and
 * then left out. The StoredNotes tests run the same version rules against real tables, seeding a
 * snapshot and two runs of steps and checking what submissions, removals and inserts leave in the
 * rows. Many expected values follow from one rule: a run ends at its start version plus its number
 * of steps.
 */
#include "store/localdb/notes.h"

#include <regex>
#include <set>

#include <gtest/gtest.h>

#include "store/localdb/json.h"
#include "store/localdb/values.h"
#include "store/localdb/values_testing.h"

namespace zentrova::store {
namespace {

// The paragraphs of a note as their inline nodes, ids left out, so tests can
// compare structure; every id is checked to be a version-4 UUID.
Json shape_of(const Json& doc, std::set<std::string>* ids = nullptr) {
  // Lower-case hex only, with the version digit 4 and a variant digit from 8 to b.
  static const std::regex uuid("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  EXPECT_EQ(doc["type"], "doc");
  Json shape = Json::array();
  for (const auto& p : doc["content"]) {
    EXPECT_EQ(p["type"], "paragraph");
    const auto id = p["attrs"]["id"].get<std::string>();
    EXPECT_TRUE(std::regex_match(id, uuid)) << id;
    // The set is the caller's, so ids can be gathered over several documents.
    if (ids) ids->insert(id);
    shape.push_back(p["content"]);
  }
  return shape;
}

TEST(TextToNoteDocument, BlankLinesSplitParagraphsAndLineFeedsBreak) {
  struct Case { std::string text; std::string shape; };
  // In the first case two blank lines make a single break between paragraphs, and the spaces after
  // "b" go with the trim.
  const Case cases[] = {
      {"a\n\n\nb  \n", R"([[{"type":"text","text":"a"}],[{"type":"text","text":"b"}]])"},
      {"x\ny", R"([[{"type":"text","text":"x"},{"type":"hardBreak"},{"type":"text","text":"y"}]])"},
      // A line of spaces and tabs separates; a carriage return does not.
      {"a\n \t \nb\n\r\nc",
       R"([[{"type":"text","text":"a"}],[{"type":"text","text":"b"},{"type":"hardBreak"},{"type":"text","text":"\r"},{"type":"hardBreak"},{"type":"text","text":"c"}]])"},
      // Unicode white space is trimmed from a block's ends but kept inside.
      {"\u00a0 lead\n  in  \ntrail\u2003", R"([[{"type":"text","text":"lead"},{"type":"hardBreak"},{"type":"text","text":"  in  "},{"type":"hardBreak"},{"type":"text","text":"trail"}]])"},
      {"\u00a0\n\nz", R"([[{"type":"text","text":"z"}]])"},
      {"", "[]"},
      {" \n\t\n", "[]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(shape_of(text_to_note_document(c.text)), Json::parse(c.shape));
  }
}

TEST(TextToNoteDocument, EveryParagraphGetsItsOwnId) {
  std::set<std::string> ids;
  shape_of(text_to_note_document("a\n\nb\n\nc"), &ids);
  shape_of(text_to_note_document("a\n\nb\n\nc"), &ids);
  // Two calls of three paragraphs each; equal text must not lead to equal ids, not even across
  // calls.
  EXPECT_EQ(ids.size(), 6u);
}

TEST(NoteSummary, CollapsesLineFeedsTrimsAndCutsAtCharacters) {
  EXPECT_EQ(note_summary(text_to_note_document("a\n\n\nb  \n")), "a\nb");
  // The raw text is "T\n", "\n" for the empty paragraph, "ij\n\n" for the list item and its
  // paragraph, and "  c  \n". A hardBreak adds nothing, and the image's text is skipped because of
  // its type. Collapsing and trimming the end leaves "T\nij\n  c", where the inner indent
  // survives.
  const Json blocks = Json::parse(R"({"type":"doc","content":[
      {"type":"heading","content":[{"type":"text","text":"T"}]},
      {"type":"paragraph"},
      {"type":"bulletList","content":[{"type":"listItem","content":[{"type":"paragraph","content":[
          {"type":"text","text":"i"},{"type":"hardBreak"},{"type":"text","text":"j"}]}]}]},
      {"type":"image","text":"ignored"},
      {"type":"codeBlock","content":[{"type":"text","text":"  c  "}]}]})");
  EXPECT_EQ(note_summary(blocks), "T\nij\n  c");

  const std::string thousand(1000, 'q');
  EXPECT_EQ(note_summary(text_to_note_document(thousand)), std::string(280, 'q'));
  // Each of these characters takes two bytes in UTF-8, so 280 characters are 560 bytes; a cut by
  // bytes would give half the text.
  std::string wide;
  for (int i = 0; i < 300; ++i) wide += "é";
  EXPECT_EQ(note_summary(text_to_note_document(wide)).size(), 280u * 2);
}

TEST(CheckStepsArray, OnlyArraysOfStrings) {
  for (const char* ok : {"[]", R"(["s1","s2"])"}) EXPECT_TRUE(check_steps_array(Json::parse(ok))) << ok;
  for (const char* bad : {"null", R"("s")", R"(["s",1])", R"([{"a":1}])", "{}"}) {
    auto got = check_steps_array(Json::parse(bad));
    ASSERT_FALSE(got) << bad;
    EXPECT_EQ(got.error(), StoreError::io("steps must be an array of strings"));
  }
}

TEST(IntArgOr, OnlySigned64BitIntegersCount) {
  // "big" is one above the signed 64-bit maximum and "f" is a float despite its whole value, so
  // both fall back to the default.
  const Json args = Json::parse(R"({"i":-4,"f":3.0,"s":"3","big":9223372036854775808,"max":9223372036854775807})");
  EXPECT_EQ(int_arg_or(args, "i", 1), -4);
  EXPECT_EQ(int_arg_or(args, "max", 1), 9223372036854775807);
  for (const char* key : {"f", "s", "big", "absent"}) EXPECT_EQ(int_arg_or(args, key, 1), 1) << key;
  EXPECT_EQ(int_arg_or(Json::array(), "i", 7), 7);
}

TEST(StepsSince, SkipsWhatTheCallerHasAndPairsClientIds) {
  // The runs cover 5 to 7 and 7 to 10. From version 6 the first run gives only "s6", because one
  // of its steps is already known.
  const std::vector<DeltaRow> rows = {
      {5, "42", R"(["s5","s6"])"},
      {7, R"("c2")", R"(["s7","s8","s9"])"},
  };
  auto since6 = steps_since(rows, 6);
  ASSERT_TRUE(since6);
  EXPECT_EQ(since6->steps, (std::vector<std::string>{"s6", "s7", "s8", "s9"}));
  // The client id repeats for each step of its run, and 42 stays a number because it is stored as
  // JSON text.
  EXPECT_EQ(since6->client_ids, Json::parse(R"([42,"c2","c2","c2"])"));

  auto since0 = steps_since(rows, 0);
  ASSERT_TRUE(since0);
  EXPECT_EQ(since0->steps.size(), 5u);

  auto since10 = steps_since(rows, 10);
  ASSERT_TRUE(since10);
  EXPECT_TRUE(since10->steps.empty());
  // With nothing to return the ids are still an empty array, not null.
  EXPECT_EQ(since10->client_ids, Json::array());
}

TEST(StepsSince, ClientIdThatIsNotJsonComesBackAsText) {
  auto got = steps_since({{0, "not json", R"(["s"])"}}, 0);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->client_ids, Json::parse(R"(["not json"])"));
}

TEST(StepsSince, BrokenStepTextFailsTheRead) {
  EXPECT_FALSE(steps_since({{0, "1", "[oops"}}, 0));
  // Valid JSON is not enough; the elements must be strings.
  EXPECT_FALSE(steps_since({{0, "1", R"([1])"}}, 0));
}

class StoredNotes : public testing::ValuesDbTest {
 protected:
  void SetUp() override {
    // The base set-up comes first because put writes into the database it prepares.
    ValuesDbTest::SetUp();
    put("attributes", R"({"_id":"n","name":"Memo","type":"note"})");
    put("attributes", R"({"_id":"t","name":"Title","type":"text"})");
    // Marked as deleted through the key alone, although its value is null.
    put("attributes", R"({"_id":"gone","type":"note","deletedAt":null})");
    put("products", R"({"_id":"old","deletedAt":1})");
  }
  // Snapshot 5 with delta rows (5, 2 steps) and (7, 3 steps).
  void seed_versions(const std::string& key) {
    exec("INSERT INTO snapshots VALUES ('" + key + "', 5, '{}')");
    // The client ids are JSON text as in real rows, a bare 42 and a quoted "c", so the note's
    // latest version is 7 + 3 = 10.
    exec("INSERT INTO deltas VALUES ('" + key + "', 5, '42', '[\"a\",\"b\"]'), ('" + key +
         "', 7, '\"c\"', '[\"c1\",\"c2\",\"c3\"]')");
  }
  StoreResult<SubmitStepsOutcome> steps(const std::string& args) {
    return submit_note_steps(conn(), Json::parse(args));
  }
};

TEST_F(StoredNotes, VersionArithmetic) {
  EXPECT_EQ(latest_note_version(conn(), "k").value(), 0);
  EXPECT_EQ(snapshot_content_at(conn(), "k", 0).value(), std::string(kEmptyNoteDocument));
  // No row for a version gives an empty optional and not an error, while version 0 above is
  // answered without a row.
  EXPECT_EQ(snapshot_content_at(conn(), "k", 1).value(), std::nullopt);
  seed_versions("k");
  EXPECT_EQ(latest_note_version(conn(), "k").value(), 10);
  auto bounds = note_version_bounds(conn(), "k").value();
  EXPECT_EQ(bounds.snapshot, 5);
  EXPECT_EQ(bounds.head, 10);
  auto since6 = read_steps_since(conn(), "k", 6).value();
  // Since 6 falls inside the first run, whose step "a" leads to 6 and is left out.
  EXPECT_EQ(since6.steps, (std::vector<std::string>{"b", "c1", "c2", "c3"}));
  EXPECT_EQ(since6.client_ids, Json::parse(R"([42,"c","c","c"])"));
  auto since10 = read_steps_since(conn(), "k", 10).value();
  EXPECT_TRUE(since10.steps.empty());
  EXPECT_TRUE(since10.client_ids.empty());
}

TEST_F(StoredNotes, SubmitStepsSyncsAtTheLatestVersionOnly) {
  seed_versions("k");
  // Version 10 is the latest after seeding, so the step is stored as a run starting at 10, which
  // moves the latest version to 11.
  auto synced = steps(R"({"id":"k","version":10,"steps":["d"],"clientId":7})");
  ASSERT_TRUE(synced);
  EXPECT_FALSE(synced->needs_rebase);
  EXPECT_EQ(synced->result, Json::parse(R"({"status":"synced"})"));
  EXPECT_EQ(rows("SELECT clientId, steps FROM deltas WHERE version = 10"), std::vector<std::string>{"7|[\"d\"]"});

  auto behind = steps(R"({"id":"k","version":9,"steps":["x"]})");
  ASSERT_TRUE(behind);
  EXPECT_TRUE(behind->needs_rebase);
  // Version 9 is two steps into the run that starts at 7, so "c3" is its only missing step,
  // followed by the new "d". Comparing the dumped text also fixes the order of the keys.
  EXPECT_EQ(behind->result.dump(), R"({"status":"needs-rebase","steps":["c3","d"],"clientIds":["c",7]})");
  auto ahead = steps(R"({"id":"k","version":50})");
  EXPECT_EQ(ahead->result.dump(), R"({"status":"needs-rebase","steps":[],"clientIds":[]})");
  // Two seeded runs and the one synced; neither rebase answer stored anything.
  EXPECT_EQ(count("SELECT COUNT(*) FROM deltas"), 3);
}

// The run at 0 has no steps and also ends at 0, so the latest version stays 0. The second call
// therefore passes the version check and fails on the row that already exists.
TEST_F(StoredNotes, SubmitStepsWithoutStepsStoresAnEmptyRunOnce) {
  auto first = steps(R"({"id":"fresh"})");
  ASSERT_TRUE(first);
  EXPECT_EQ(rows("SELECT version, clientId, steps FROM deltas"), std::vector<std::string>{"0|null|[]"});
  auto again = steps(R"({"id":"fresh","version":0})");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().kind, StoreError::Kind::Sqlite);
}

TEST_F(StoredNotes, StepsThatAreNotStringsAreRefusedBeforeStoring) {
  // The last case holds an explicit null, which is refused, unlike absent steps, which count as an
  // empty run.
  for (const char* args : {R"({"id":"k","steps":"s"})", R"({"id":"k","steps":[1]})", R"({"id":"k","steps":null})"}) {
    auto r = steps(args);
    ASSERT_FALSE(r) << args;
    EXPECT_EQ(r.error(), StoreError::io("steps must be an array of strings")) << args;
  }
  EXPECT_EQ(count("SELECT COUNT(*) FROM deltas"), 0);
  EXPECT_EQ(steps(R"({"version":0})").error(), StoreError::io("missing string arg: id"));
}

TEST_F(StoredNotes, SnapshotSubmissionDropsOlderDeltasAndRefreshesCellNotes) {
  seed_versions("page");
  // Base 7 lies below 8 and goes although its steps reach 10; nothing else is
  // below 8 but the first run.
  exec("INSERT INTO deltas VALUES ('page', 8, 'null', '[]')");
  // This id has no row in the values table, so the content is never parsed and even text that is
  // not JSON is stored.
  auto page = submit_note_snapshot(conn(), Json::parse(R"({"id":"page","version":8,"content":"not json"})"));
  ASSERT_TRUE(page) << page.error().display();
  EXPECT_EQ(*page, Json(nullptr));
  EXPECT_EQ(rows("SELECT version FROM deltas WHERE key = 'page'"), std::vector<std::string>{"8"});

  const std::string key = ensure_cell_note(conn(), "db", "", "r", "n").value();
  const std::string content =
      R"({"type":"doc","content":[{"type":"paragraph","content":[{"type":"text","text":"Hello  "}]}]})";
  // No version is given, so the submission goes to version 1 and overwrites the snapshot made with
  // the cell note.
  Json args{{"id", key}, {"content", content}};
  EXPECT_EQ(submit_note_snapshot(conn(), args).value(), Json::parse(R"({"values":true})"));
  EXPECT_EQ(doc("values", key)["value"]["summary"], "Hello");
  EXPECT_EQ(snapshot_content_at(conn(), key, 1).value(), content);  // replaced, text kept as sent

  // For a cell note the content must parse, as the summary is built from it.
  args["content"] = "{broken";
  EXPECT_FALSE(submit_note_snapshot(conn(), args));

  // This cell points to a different note, so submitting under the cell's own id must not touch its
  // value.
  put("values", R"({"_id":"other","record":"r","attribute":"x","value":{"note":"elsewhere"}})");
  EXPECT_EQ(submit_note_snapshot(conn(), Json::parse(R"({"id":"other","content":"{}"})")).value(), Json(nullptr));
  EXPECT_EQ(doc("values", "other")["value"]["note"], "elsewhere");
}

TEST_F(StoredNotes, InsertChecksAttributeAndRecordInOrder) {
  struct Case { const char* args; std::string message; };
  // The cases follow the order of the checks. In the second and third both documents or the type
  // would also be refused, which shows that a deleted attribute is reported before a deleted
  // product, and that before a wrong type.
  const Case cases[] = {
      {R"({"record":"r"})", "missing string arg: attribute"},
      {R"({"attribute":"gone","record":"old"})", "Attribute gone not found."},
      {R"({"attribute":"t","record":"old"})", "Product old not found."},
      {R"({"attribute":"t","record":"r"})", "attribute t is not a note attribute"},
      {R"({"attribute":"missing","record":"r"})", "attribute missing is not a note attribute"},
  };
  for (const auto& c : cases) {
    auto r = notes_insert(conn(), "db", "", Json::parse(c.args));
    ASSERT_FALSE(r) << c.args;
    EXPECT_EQ(r.error(), StoreError::io(c.message));
  }
  // A product that does not exist is accepted, and asking again for the same pair returns the same
  // key and makes no second note.
  auto key = notes_insert(conn(), "db", "", Json::parse(R"({"attribute":"n","record":"no-such-product"})"));
  ASSERT_TRUE(key);
  EXPECT_EQ(notes_insert(conn(), "db", "", Json::parse(R"({"attribute":"n","record":"no-such-product"})")).value(),
            *key);
  EXPECT_EQ(snapshot_content_at(conn(), key->get<std::string>(), 1).value(), std::string(kEmptyNoteDocument));
}

TEST_F(StoredNotes, RemovingVersionsKeepsTheNoteRow) {
  const std::string key = ensure_cell_note(conn(), "db", "", "r", "n").value();
  seed_versions(key);
  EXPECT_EQ(snapshots_remove(conn(), Json{{"id", key}}).value(), Json(nullptr));
  // Version 0 means that neither snapshots nor runs are left, while the cell's own row below is
  // still there.
  EXPECT_EQ(latest_note_version(conn(), key).value(), 0);
  EXPECT_TRUE(doc("values", key).is_object());
  EXPECT_TRUE(snapshots_remove(conn(), Json{{"id", "none"}}));

  put("pages", R"({"_id":"pg","type":"note"})");
  seed_versions("pg");
  ASSERT_TRUE(purge_note_page(conn(), "pg"));
  // Counts cannot be negative, so a sum of 0 proves that each of the three is 0.
  EXPECT_EQ(count("SELECT COUNT(*) FROM pages") + count("SELECT COUNT(*) FROM snapshots WHERE key = 'pg'") +
                count("SELECT COUNT(*) FROM deltas WHERE key = 'pg'"),
            0);
}

}  // namespace
}  // namespace zentrova::store
