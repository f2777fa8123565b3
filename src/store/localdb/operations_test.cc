/*
 * Runs the apply, retire and finalize mutations against a real local database and judges them by
 * reading the rows back. Apply tests send a list of writes, each with what it expects to find, and
 * look for either the applied result or a conflict that leaves the rows alone. Finalize tests
 * reuse that fixture and add a fence, which has to equal the operation's deletedAt before anything
 * is purged. Rows are mostly seeded with raw SQL, so ids repeated in a column and in its JSON
 * document have to be kept in step by hand.
 */
#include "store/localdb/operations.h"

#include <gtest/gtest.h>

#include "store/localdb/json.h"
#include "store/localdb/notes.h"
#include "store/localdb/registry.h"
#include "store/localdb/rows.h"
#include "store/state/open.h"
#include "store/testing/local_db_test.h"

namespace zentrova::store {
namespace {

// Only the members named in the expectation are compared, so the document's extra member never
// causes a mismatch.
TEST(Expectation, MembersMatchByEquivalence) {
  // The stored 1.0 has to satisfy an expected 1, and the nested 1 an expected 1.0: numbers match
  // by value, not by how they are written.
  const std::optional<Json> doc = Json::parse(R"({"n":1.0,"flag":false,"nested":{"a":1},"extra":3})");
  // A null member means the document must not have it: x is missing, so {"x":null} is met, while
  // flag is false, which is a value, so {"flag":null} is not. The same rule holds inside nested.
  // As a whole expectation, null asks for no row, and an array or a number never matches this
  // document.
  struct Case {
    const char* expect;  // nullptr: absent
    bool absent_wants_row;
    bool met;
  } cases[] = {
      {R"({"n":1,"x":null})", false, true},
      {R"({"flag":null})", false, false},
      {R"({"nested":{"a":1.0,"b":null}})", false, true},
      {R"({"nested":{"a":2}})", false, false},
      {"{}", false, true},
      {"null", false, false},
      {"[]", false, false},
      {"7", false, false},
      {nullptr, false, false},
      {nullptr, true, true},
  };
  for (const auto& c : cases) {
    // The optional keeps two cases apart: an expectation that was not sent becomes a null pointer
    // and is decided by absent_wants_row, while a JSON null is passed as a real value.
    std::optional<Json> expect;
    if (c.expect) expect = Json::parse(c.expect);
    EXPECT_EQ(expectation_met(expect ? &*expect : nullptr, doc, c.absent_wants_row), c.met)
        << (c.expect ? c.expect : "absent") << " wants row " << c.absent_wants_row;
  }
  // With no row, a JSON null is met, and so is an absent expectation that does not want a row.
  const Json null_expect = nullptr;
  EXPECT_TRUE(expectation_met(&null_expect, std::nullopt, false));
  EXPECT_TRUE(expectation_met(nullptr, std::nullopt, false));
  const Json empty = Json::object();
  EXPECT_FALSE(expectation_met(&empty, std::nullopt, false)) << "an empty object still needs a row";
}

// Shared fixture for write lists. Its tests rely on the base fixture for page p1 named Page,
// record r1 and database d1 in org1.
class Apply : public testing::RecordedMutationTest {
 protected:
  // gtest does not chain SetUp by itself, so the base version is called first; the insert below
  // needs the database it prepares.
  void SetUp() override {
    RecordedMutationTest::SetUp();
    exec(R"(INSERT INTO attributes (id, doc) VALUES ('t', '{"_id":"t","name":"Title","type":"text"}');)");
  }
  // Splices raw JSON text, so extra must start with its own comma, as in ,"event":{...}. A
  // conflict is a normal result here; only a failed mutation trips the EXPECT, and then a null
  // Json is returned so that the caller's comparison fails too.
  Json apply(const std::string& writes, const std::string& extra = "") {
    auto r = mutate("operations:apply", Json::parse("{\"writes\":" + writes + extra + "}"));
    EXPECT_TRUE(r) << r.error().display();
    return r ? *r : Json();
  }
  // Returns the word succeeded when nothing failed, so an unexpected success shows up as a plain
  // mismatch against the wanted message.
  std::string apply_error(const std::string& writes) {
    auto r = mutate("operations:apply", Json::parse("{\"writes\":" + writes + "}"));
    return r ? "succeeded" : r.error().message;
  }
  // Reads the row afresh on each call. Both value() calls throw if the read fails or the page is
  // gone, which fails the test.
  Json page() { return read_doc(db_.conn, "pages", "p1").value().value(); }
  static Json conflict(const char* reason) { return {{"status", "conflict"}, {"reason", reason}}; }
};

const Json kApplied = {{"status", "applied"}};

TEST_F(Apply, UndoThenRedoOfARecordedRenameRestoresTheRows) {
  // The step name s1 goes with the rename, which leaves one operation whose first image is the
  // pages row.
  ASSERT_TRUE(mutate("pages:rename", Json{{"name", "New"}, {"page", "p1"}}, std::string("s1")));
  Json op = docs("SELECT doc FROM operations")[0];
  const Json done_page = page();
  const Json image = op["images"][0];
  ASSERT_EQ(image["table"], "pages") << image.dump();

  // The front end's undo: the page back to its before image, the operation flipped.
  // updated_at is re-stamped by every write, so neither side compares it.
  auto flip = [&](Json expect_page, const Json& target, const char* state) {
    expect_page.erase("updated_at");
    Json set = target;
    set.erase("updated_at");
    // The operation is written back whole with only its state changed, and its expect names the
    // state it had. A second undo of the same operation would therefore conflict instead of being
    // applied twice.
    Json next = op;
    next["state"] = state;
    Json writes = Json::array({
        {{"kind", "fields"}, {"table", "pages"}, {"id", "p1"}, {"expect", expect_page}, {"set", set}},
        {{"kind", "operation"}, {"id", op["_id"]}, {"expect", {{"state", op["state"]}}}, {"doc", next}},
    });
    auto r = mutate("operations:apply", Json{{"writes", writes}});
    ASSERT_TRUE(r) << r.error().display();
    EXPECT_EQ(*r, kApplied);
    // Reloaded because the next flip takes both its expected state and its base document from op.
    op = docs("SELECT doc FROM operations")[0];
    EXPECT_EQ(op["state"], state);
  };
  flip(image["after"], image["before"], "undone");
  Json undone = page();
  EXPECT_EQ(undone["name"], "Page");
  // Redo is the same call with the images swapped: it expects the before image and sets the after
  // image.
  flip(image["before"], image["after"], "done");
  Json redone = page();
  redone.erase("updated_at");
  Json want = done_page;
  want.erase("updated_at");
  EXPECT_TRUE(json_equal(redone, want)) << redone.dump() << " vs " << want.dump();
  EXPECT_EQ(count("SELECT COUNT(*) FROM operations"), 1) << "apply itself is never recorded";
}

// Undoes and redoes a cell from its recorded image. Undo sends a cell write without a row, redo
// sends one with the row.
TEST_F(Apply, UndoThenRedoOfARecordedValueRestoresTheCell) {
  ASSERT_TRUE(mutate("values:update", Json{{"record", "r1"}, {"attribute", "t"}, {"value", "Hello"}},
                     std::string("s1")));
  const Json ops = docs("SELECT doc FROM operations");
  ASSERT_EQ(ops.size(), 1u);
  Json image;
  // Picks the image by table name, so the test does not depend on how many images the update
  // recorded or in which order.
  for (const auto& i : ops[0]["images"])
    if (i["table"] == "values") image = i;
  // If no image matched, image is still null and the test stops here instead of indexing into
  // nothing.
  ASSERT_TRUE(image.is_object()) << ops[0].dump();
  Json written = docs(R"(SELECT doc FROM "values")")[0];

  Json expect = image["after"];
  expect.erase("updated_at");
  // A cell write that has no row member clears the cell, provided the cell still holds what the
  // after image says.
  EXPECT_EQ(apply(Json::array({{{"kind", "cell"}, {"record", "r1"}, {"attribute", "t"}, {"expect", expect}}}).dump()),
            kApplied);
  EXPECT_EQ(count(R"(SELECT COUNT(*) FROM "values")"), 0);
  // Here expect is null, so the cell has to be empty. Passing the whole image as row brings the
  // old _id back as well, which the comparison below includes.
  EXPECT_EQ(apply(Json::array({{{"kind", "cell"},
                                {"record", "r1"},
                                {"attribute", "t"},
                                {"expect", nullptr},
                                {"row", image["after"]}}})
                      .dump()),
            kApplied);
  Json restored = docs(R"(SELECT doc FROM "values")")[0];
  restored.erase("updated_at");
  written.erase("updated_at");
  EXPECT_TRUE(json_equal(restored, written)) << restored.dump() << " vs " << written.dump();
}

// Each case puts a valid page rename in front of a write that conflicts. The page keeping its old
// name shows that the earlier write did not survive.
TEST_F(Apply, AConflictAnywhereAppliesNothing) {
  // The filled cell is what makes the first case conflict: a cell write without expect wants the
  // cell to be empty. A fields write without expect wants the opposite, a row, which is why the
  // missing chart conflicts as well.
  exec(R"(INSERT INTO "values" (id, record, attribute, doc) VALUES
      ('v1', 'r1', 't', '{"_id":"v1","record":"r1","attribute":"t","value":"x"}'))");
  const std::string first = R"({"kind":"fields","table":"pages","id":"p1","expect":{},"set":{"name":"Changed"}})";
  // A reason sent with the write replaces the default text, as Mine does. A fractional deletedAt
  // of 1.5 ends as a conflict, not as an error. No snapshot of n1 is seeded, so there is no
  // version 3 to write.
  struct Case {
    std::string second;
    Json result;
  } cases[] = {
      {R"({"kind":"cell","record":"r1","attribute":"t"})", conflict("This cell has changed since then.")},
      {R"({"kind":"cell","record":"r1","attribute":"t","expect":{"value":"y"},"reason":"Mine"})", conflict("Mine")},
      {R"({"kind":"fields","table":"pages","id":"p1","expect":{"name":"Other"}})", conflict("pages p1 changed")},
      {R"({"kind":"fields","table":"charts","id":"gone"})", conflict("charts gone changed")},
      {R"({"kind":"stamp","table":"pages","ids":["p1"],"deletedAt":1.5})", conflict("stamp changed")},
      {R"({"kind":"unstamp","table":"pages","ids":["p1"],"deletedAt":5})", conflict("unstamp changed")},
      {R"({"kind":"stamp","table":"pages","ids":["missing"],"deletedAt":5})", conflict("stamp changed")},
      {R"({"kind":"operation","id":"o1","expect":{}})", conflict("operation changed")},
      {R"({"kind":"doc","key":"n1","expect":0,"write":3})", conflict("n1 changed")},
  };
  for (const auto& c : cases) {
    // The cases share one database without a reset, which works only because each conflict leaves
    // no trace. The event is attached so that the count after the loop can show it was not queued.
    EXPECT_EQ(apply("[" + first + "," + c.second + "]", R"(,"event":{"action":"undo"})"), c.result) << c.second;
    EXPECT_EQ(page()["name"], "Page") << c.second;
  }
  EXPECT_EQ(count("SELECT COUNT(*) FROM events"), 0) << "a conflict queues no event";
}

// A malformed write is an error of the mutation, unlike a conflict, which is a successful call
// with a status. The number 7 has no kind, hence the empty name in its message. The stamp on media
// fails even though ids is empty, so the table is checked on its own. Operations cannot be reached
// through a fields write; they have their own kind.
TEST_F(Apply, BadWritesFailTheWholeMutation) {
  struct Case {
    std::string writes, message;
  } cases[] = {
      {R"([{"kind":"move"}])", "unknown apply write: move"},
      {R"([7])", "unknown apply write: "},
      {R"([{"kind":"fields","table":"operations","id":"x"}])", "unknown fields table: operations"},
      {R"([{"kind":"stamp","table":"media","ids":[],"deletedAt":1}])", "unknown stamp table: media"},
      {R"([{"kind":"cell","attribute":"t"}])", "missing string arg: record"},
      {R"([{"kind":"doc"}])", "missing string arg: key"},
  };
  for (const auto& c : cases) EXPECT_EQ(apply_error(c.writes), c.message) << c.writes;
}

// With nothing to check or write the call still counts as applied, and its event is queued.
TEST_F(Apply, EmptyWritesApplyAndQueueTheEvent) {
  EXPECT_EQ(apply("[]", R"(,"event":{"action":"undo_step","description":"Undo","metadata":{"n":2}})"), kApplied);
  auto events = docs("SELECT doc FROM events");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["action"], "undo_step");
  // The arguments give no category, so this value is filled in by the store.
  EXPECT_EQ(events[0]["category"], "database");
  EXPECT_EQ(events[0]["description"], "Undo");
  // Metadata is stored as a string that holds JSON, so it is parsed again before comparing.
  EXPECT_EQ(Json::parse(events[0]["metadata"].get<std::string>()), Json::parse(R"({"n":2})"));
}

// Covers both storage forms: pages keep deletedAt inside the document, papers keep it in a column.
// One list may mix the two.
TEST_F(Apply, StampAndUnstampMoveRowsInAndOutOfTheTrash) {
  exec(R"(INSERT INTO papers (id, added_at) VALUES ('pa1', 1))");
  EXPECT_EQ(apply(R"([{"kind":"stamp","table":"pages","ids":["p1"],"deletedAt":42},
                      {"kind":"stamp","table":"papers","ids":["pa1"],"deletedAt":42}])"),
            kApplied);
  EXPECT_EQ(page()["deletedAt"], 42);
  EXPECT_EQ(count("SELECT deletedAt FROM papers WHERE id = 'pa1'"), 42);
  EXPECT_EQ(apply(R"([{"kind":"stamp","table":"pages","ids":["p1"],"deletedAt":43}])"), conflict("stamp changed"))
      << "a trashed row cannot be trashed again";
  // Unstamp has to name the stamp the rows carry. It finds 42 because the refused attempt with 43
  // changed nothing.
  EXPECT_EQ(apply(R"([{"kind":"unstamp","table":"pages","ids":["p1"],"deletedAt":42},
                      {"kind":"unstamp","table":"papers","ids":["pa1"],"deletedAt":42}])"),
            kApplied);
  // The member is removed from the document, not set to null.
  EXPECT_FALSE(page().contains("deletedAt"));
  EXPECT_EQ(count("SELECT COUNT(*) FROM papers WHERE deletedAt IS NULL"), 1);
}

TEST_F(Apply, CellWritesSetAndClearThePlainValue) {
  // The row mixes members that are kept (_id, _creationTime, value) with ones that must not be
  // taken over: search is stale and deletedAt would put the new cell straight into the trash.
  // Database and org are not sent at all, yet the stored value has them.
  const std::string set = R"([{"kind":"cell","record":"r1","attribute":"t","expect":null,
      "row":{"_id":"old-id","_creationTime":5,"value":"Hello","search":"stale","deletedAt":9}}])";
  EXPECT_EQ(apply(set), kApplied);
  Json v = docs(R"(SELECT doc FROM "values")")[0];
  EXPECT_EQ(v["_id"], "old-id");
  EXPECT_EQ(v["_creationTime"], 5);
  EXPECT_EQ(v["database"], "d1");
  EXPECT_EQ(v["org"], "org1");
  EXPECT_EQ(v["value"], "Hello");
  EXPECT_FALSE(v.contains("deletedAt"));
  // The default makes this hold for a missing search member too; only the stale text is ruled out.
  EXPECT_NE(v.value("search", ""), "stale");
  // The value is there now, so the same write no longer finds what it expects.
  EXPECT_EQ(apply(set), conflict("This cell has changed since then."));
  // Naming just the value is enough to match, since the other members of the stored document are
  // not compared.
  EXPECT_EQ(apply(R"([{"kind":"cell","record":"r1","attribute":"t","expect":{"value":"Hello"}}])"), kApplied);
  EXPECT_EQ(count(R"(SELECT COUNT(*) FROM "values")"), 0);
}

// Expecting null on a missing document is met, but set does not create the row. With an empty
// object as expect a row is required, so the second call conflicts.
TEST_F(Apply, FieldsOnAMissingDocumentExpectedAbsentIsSkipped) {
  EXPECT_EQ(apply(R"([{"kind":"fields","table":"charts","id":"c9","expect":null,"set":{"a":1}}])"), kApplied);
  EXPECT_EQ(count("SELECT COUNT(*) FROM charts"), 0);
  EXPECT_EQ(apply(R"([{"kind":"fields","table":"products","id":"nope","expect":{},"set":{}}])"),
            conflict("products nope changed"));
}

// The name lives both in the local database and in the registry behind reg_, a separate
// connection. Both must show the same name after a success and after a failure.
TEST_F(Apply, DatabaseRenameReachesTheRegistryOnlyAfterCommit) {
  EXPECT_EQ(apply(R"([{"kind":"fields","table":"databases","id":"d1","set":{"name":"Renamed"}}])"), kApplied);
  EXPECT_EQ(query_int(reg_, "SELECT COUNT(*) FROM databases WHERE name = 'Renamed'", {}).value(), 1);
  // A later write fails the mutation: the registry keeps the committed name.
  EXPECT_EQ(apply_error(R"([{"kind":"fields","table":"databases","id":"d1","set":{"name":"Lost"}},
                            {"kind":"bogus"}])"),
            "unknown apply write: bogus");
  EXPECT_EQ(query_int(reg_, "SELECT COUNT(*) FROM databases WHERE name = 'Lost'", {}).value(), 0);
  EXPECT_EQ(read_doc(db_.conn, "databases", "d1").value().value()["name"], "Renamed");
}

TEST_F(Apply, DocWritesRestoreASnapshotVersion) {
  exec(R"(INSERT INTO snapshots VALUES ('n1', 1, '{"v":1}'), ('n1', 2, '{"v":2}'))");
  // Version 2 is the newest, as expected, and version 1 is to come back. Its content is added as
  // version 3 and nothing is rewound, so a later redo can still name version 2.
  EXPECT_EQ(apply(R"([{"kind":"doc","key":"n1","expect":2,"write":1}])"), kApplied);
  EXPECT_EQ(count("SELECT MAX(version) FROM snapshots WHERE key = 'n1'"), 3);
  EXPECT_EQ(docs("SELECT content FROM snapshots WHERE key = 'n1' AND version = 3")[0], Json::parse(R"({"v":1})"));
  // Steps beyond the latest snapshot: somebody typed since, so undo must not overwrite.
  exec(R"(INSERT INTO deltas VALUES ('n1', 3, 'c', '["s"]'))");
  // Expect 3 does match the newest snapshot made above, so the delta alone causes this conflict.
  EXPECT_EQ(apply(R"([{"kind":"doc","key":"n1","expect":3,"write":2}])"), conflict("n1 changed"));
}

// The value's id equals the note key n1. Restoring the note's text has to carry over to the
// summary and search text held in that value, or the cell would go on showing New words.
TEST_F(Apply, RestoringACellNoteRefreshesItsSummary) {
  const std::string old_text = text_to_note_document("Old words").dump();
  const std::string new_text = text_to_note_document("New words").dump();
  // Bound as parameters because the generated note JSON could contain quotes that would break a
  // literal.
  ASSERT_TRUE(execute_statement(db_.conn, "INSERT INTO snapshots VALUES ('n1', 1, ?1), ('n1', 2, ?2)",
                                {std::string_view(old_text), std::string_view(new_text)}));
  exec(R"(INSERT INTO "values" (id, record, attribute, doc) VALUES
      ('n1', 'r1', 't', '{"_id":"n1","value":{"note":"n1","summary":"New words"}}'))");
  EXPECT_EQ(apply(R"([{"kind":"doc","key":"n1","expect":2,"write":1}])"), kApplied);
  Json v = read_doc(db_.conn, "values", "n1").value().value();
  EXPECT_EQ(v["value"]["summary"], "Old words");
  EXPECT_EQ(v["search"], "Old words");
}

TEST_F(Apply, RetireKeepsTrashEntriesAndDeletesTheRest) {
  // Only trash has a trash member and a deletedAt. It has to outlive its place in the undo
  // history, as it is still the entry of the trash.
  exec(R"(INSERT INTO operations (id, doc) VALUES
      ('plain', '{"_id":"plain","step":"s","state":"done"}'),
      ('trash', '{"_id":"trash","step":"s","state":"done","stackedAt":3,"deletedAt":7,"trash":{"kind":"chart"}}'),
      ('kept', '{"_id":"kept","step":"s","state":"done"}'))");
  // The list also holds a number, a repeated id and an unknown id. None of them may fail the call,
  // and kept, which is not listed, stays.
  auto r = mutate("operations:retire", Json::parse(R"({"operations":["plain","trash",3,"plain","missing"]})"));
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_TRUE(r->is_null());
  Json ops = docs("SELECT doc FROM operations ORDER BY id");
  ASSERT_EQ(ops.size(), 2u);
  EXPECT_EQ(ops[0]["_id"], "kept");
  EXPECT_EQ(ops[1]["_id"], "trash");
  // Without these three members the entry no longer belongs to a step or to the undo stack.
  for (const char* gone : {"step", "state", "stackedAt"}) EXPECT_FALSE(ops[1].contains(gone)) << gone;
  EXPECT_EQ(ops[1]["deletedAt"], 7);
}

// Adds a call for operations:finalize and inherits the seeded rows and read helpers.
class Finalize : public Apply {
 protected:
  StoreResult<Json> finalize(const char* op, Json fence) {
    Json args = {{"operation", op}};
    // A null fence is left out altogether, which lets a test send the call without the argument.
    if (!fence.is_null()) args["fence"] = fence;
    return mutate("operations:finalize", args);
  }
};

// The operation was trashed at 7 and lists three charts, but only c1 still carries that stamp.
// Fence 6 does not match, so the call succeeds and deletes nothing; fence 7 removes c1 and the
// operation.
TEST_F(Finalize, StaleFenceIsANoOpAndASecondCallPurgesNothing) {
  exec(R"(INSERT INTO charts (id, page, doc) VALUES
      ('c1', 'p1', '{"_id":"c1","deletedAt":7}'),
      ('c2', 'p1', '{"_id":"c2","deletedAt":8}'),
      ('c3', 'p1', '{"_id":"c3"}');
    INSERT INTO operations (id, doc) VALUES ('o', '{"_id":"o","step":"s","state":"done","label":"2 charts",
      "deletedAt":7,"trash":{"kind":"chart","charts":["c1","c2","c3"]}}'))");
  auto r = finalize("o", 6);
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_TRUE(r->is_null());
  EXPECT_EQ(count("SELECT COUNT(*) FROM charts"), 3);
  EXPECT_EQ(count("SELECT COUNT(*) FROM operations"), 1);

  ASSERT_TRUE(finalize("o", 7));
  // c2 was restored and trashed again later, c3 restored: both stay.
  EXPECT_EQ(docs("SELECT json_quote(id) FROM charts ORDER BY id"), Json::parse(R"(["c2","c3"])"));
  EXPECT_EQ(count("SELECT COUNT(*) FROM operations"), 0);
  // The operation is gone by now, so the repeated call succeeds without purging or queueing a
  // second event.
  ASSERT_TRUE(finalize("o", 7));
  Json events = docs("SELECT doc FROM events");
  ASSERT_EQ(events.size(), 1u) << "only the real purge is an event";
  EXPECT_EQ(events[0]["action"], "purge_trash");
  // The text follows the stored label, not the number of rows deleted: it says 2 charts although
  // just c1 went.
  EXPECT_EQ(events[0]["description"], "Deleted 2 charts permanently from the trash");
  EXPECT_EQ(events[0]["resource_id"], "o");

  EXPECT_EQ(finalize("o", nullptr).error().message, "missing number arg: fence");
  // A fraction is refused with the same message as a missing fence.
  EXPECT_EQ(finalize("o", 7.5).error().message, "missing number arg: fence");
}

TEST_F(Finalize, PatentPurgeTakesValuesPagesAndPairsAndKeepsTheOperation) {
  // Of the two listed patents only P1 carries stamp 7. Everything tied to P1 has to go: its value
  // v1 with the snapshot keyed v1, the pair P2+P1, and the page whose settings name it. P2 is live
  // and stays, and so does the pair P2+P3.
  exec(R"(INSERT INTO patents (pub, added_at, deletedAt) VALUES ('P1', 1, 7), ('P2', 1, NULL);
    INSERT INTO "values" (id, record, attribute, doc) VALUES
      ('v1', 'P1', 't', '{"_id":"v1","value":"x"}'),
      ('pair', 'prod', 'P2+P1', '{"_id":"pair","value":{"kind":"patent"}}'),
      ('other', 'prod', 'P2+P3', '{"_id":"other","value":{"kind":"patent"}}');
    INSERT INTO snapshots VALUES ('v1', 1, '{}');
    INSERT INTO pages (id, doc) VALUES ('rp', '{"_id":"rp","type":"record","settings":{"record":"P1"}}');
    INSERT INTO operations (id, doc) VALUES ('o', '{"_id":"o","step":"s","state":"done","stackedAt":1,
      "deletedAt":7,"trash":{"kind":"patent","records":["P1","P2"]}}'))");
  ASSERT_TRUE(finalize("o", 7));
  EXPECT_EQ(docs("SELECT json_quote(pub) FROM patents"), Json::parse(R"(["P2"])"));
  EXPECT_EQ(docs(R"(SELECT json_quote(id) FROM "values")"), Json::parse(R"(["other"])"));
  EXPECT_EQ(count("SELECT COUNT(*) FROM snapshots"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM pages WHERE id = 'rp'"), 0);
  EXPECT_EQ(count("SELECT patentExportDirty FROM databases"), 1);
  Json op = docs("SELECT doc FROM operations")[0];
  // Unlike the chart purge, this one leaves the operation in place, marked with finalizingAt and
  // taken off the undo history.
  EXPECT_TRUE(op.contains("finalizingAt"));
  for (const char* gone : {"step", "state", "stackedAt"}) EXPECT_FALSE(op.contains(gone)) << gone;
}

TEST_F(Finalize, PaperPurgeCountsTheExportAsDirty) {
  // Starting at 2 shows that the purge adds one to the counter, giving 3, and does not just set a
  // flag.
  exec(R"(INSERT INTO papers (id, added_at, deletedAt) VALUES ('a', 1, 7);
    UPDATE databases SET paperExportDirty = 2;
    INSERT INTO operations (id, doc) VALUES ('o', '{"_id":"o","deletedAt":7,"trash":{"kind":"paper","records":["a"]}}'))");
  ASSERT_TRUE(finalize("o", 7));
  EXPECT_EQ(count("SELECT COUNT(*) FROM papers"), 0);
  EXPECT_EQ(count("SELECT paperExportDirty FROM databases"), 3);
}

}  // namespace
}  // namespace zentrova::store
