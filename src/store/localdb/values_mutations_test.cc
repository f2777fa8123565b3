/*
 * Checks value mutations in two fixtures that share the same database base class. ValueMutations
 * calls apply_values_mutation with a hand-made frame, so a test sees what each mutation hands to
 * the trash hooks and what outcome flags it returns. DispatchedMutations sends the same names
 * through apply_local_mutation with a registry, so the results are read back as rows in the
 * operations, events, values and deltas tables. Rows are seeded with put, which leaves no
 * operation behind, so the operation counts reflect the mutations alone.
 */
#include "store/localdb/values_mutations.h"

#include "store/localdb/mutation.h"
#include "store/localdb/notes.h"
#include "store/localdb/registry.h"
#include "store/localdb/values_testing.h"
#include "store/state/open.h"

namespace zentrova::store {
namespace {

// A frame whose trash hooks record what they were asked to file.
class ValueMutations : public testing::ValuesDbTest {
 protected:
  // One call of the filing hook, kept in full so that a test can compare the trash document, the
  // display names and the stamp separately.
  struct Filed {
    Json trash;
    std::vector<std::string> names;
    std::int64_t stamp;
  };

  // Three distinct times are used so that a deletedAt shows where it came from: 31 from the
  // displaced notes list, 1000 from the frame itself and 4242 from the stamp hook. The base SetUp
  // runs first because the frame needs conn().
  void SetUp() override {
    ValuesDbTest::SetUp();
    displaced_.stamp = 31;
    frame_.emplace(ValuesMutationFrame{conn(), "db", "org", 1000, displaced_,
                                       [this](std::string_view kind) -> StoreResult<std::int64_t> {
                                         // The kinds are recorded so that a test can check both
                                         // that a stamp was requested and that it was requested
                                         // once.
                                         stamp_kinds_.emplace_back(kind);
                                         return 4242;
                                       },
                                       [this](const Json& trash, std::vector<std::string> names,
                                              std::int64_t stamp) -> StoreResult<void> {
                                         filed_.push_back({trash, std::move(names), stamp});
                                         return {};
                                       },
                                       [this](std::span<const std::string> attributes) -> StoreResult<Json> {
                                         // The assignment replaces the earlier list, so cleaned_
                                         // holds the attributes of the latest call. The hook
                                         // answers with one fixed fragment, which must turn up
                                         // unchanged in the filed trash.
                                         cleaned_.assign(attributes.begin(), attributes.end());
                                         return Json::parse(R"([{"page":"pg","field":"columns","index":0}])");
                                       }});
  }
  // Unwraps two layers: the outer optional says whether the name is served at all, the inner
  // result whether the mutation succeeded. An unserved name fails the expectation and is turned
  // into an error, so the caller never dereferences an empty optional.
  StoreResult<ValuesMutationOutcome> apply(std::string_view name, const std::string& args) {
    auto r = apply_values_mutation(*frame_, name, Json::parse(args));
    EXPECT_TRUE(r.has_value()) << name;
    return r ? *r : std::unexpected(StoreError::io("not served"));
  }

  DisplacedNotes displaced_;
  std::optional<ValuesMutationFrame> frame_;
  std::vector<std::string> stamp_kinds_;
  std::vector<Filed> filed_;
  std::vector<std::string> cleaned_;
};

// Follows one removal through all three hooks: the stamp hook gives 4242, the page cleanup
// receives the attribute id and returns a fragment, and the filing hook gets both with the name
// Due. The same 4242 must be on the row and in the filing, so the two can be matched later.
TEST_F(ValueMutations, RemovingAnAttributeTrashesItWithItsPageFragments) {
  put("attributes", R"({"_id":"a","name":"Due","type":"date"})");
  auto r = apply("attributes:remove", R"({"attribute":"a"})");
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_TRUE(r->activity_wanted);
  EXPECT_EQ(doc("attributes", "a")["deletedAt"], 4242);
  EXPECT_EQ(cleaned_, std::vector<std::string>{"a"});
  ASSERT_EQ(filed_.size(), 1u);
  // Comparing the dumped text also pins the member order of the trash document, which a comparison
  // of parsed values might let slip.
  EXPECT_EQ(filed_[0].trash.dump(),
            R"({"kind":"attribute","attributes":["a"],"fragments":[{"page":"pg","field":"columns","index":0}]})");
  EXPECT_EQ(filed_[0].names, std::vector<std::string>{"Due"});
  EXPECT_EQ(filed_[0].stamp, 4242);
  EXPECT_EQ(stamp_kinds_, std::vector<std::string>{"attribute"});

  // Trashed already, or never there: nothing happens and no activity follows.
  for (const char* args : {R"({"attribute":"a"})", R"({"attribute":"none"})"}) {
    auto again = apply("attributes:remove", args);
    ASSERT_TRUE(again);
    EXPECT_FALSE(again->activity_wanted);
  }
  // The count is still one and the stamp unchanged, so a repeated removal neither files a second
  // entry nor moves the deletion time.
  EXPECT_EQ(filed_.size(), 1u);
  EXPECT_EQ(doc("attributes", "a")["deletedAt"], 4242);
}

// The label joins the record, the claim number and the names of the targets. The attribute p1+p2
// names two products: p1 has a row and gives Alpha, while p2 has none and falls back to Untitled
// product.
TEST_F(ValueMutations, RemovingAClaimRowFilesItUnderItsLabel) {
  put("products", R"({"_id":"p1","name":"Alpha"})");
  put("values", R"({"_id":"m","record":"EP1","attribute":"p1+p2","value":{"kind":"product","claim":3}})");
  put("values", R"({"_id":"plain","record":"EP1","attribute":"t","value":"x"})");
  ASSERT_TRUE(apply("mappings:remove", R"({"id":"m"})"));
  EXPECT_EQ(doc("values", "m")["deletedAt"], 4242);
  ASSERT_EQ(filed_.size(), 1u);
  EXPECT_EQ(filed_[0].trash.dump(), R"({"kind":"mapping","values":["m"]})");
  EXPECT_EQ(filed_[0].names, std::vector<std::string>{"EP1 · Claim 3 · Alpha + Untitled product"});

  // Three ids that must be left alone: a claim row already trashed, a plain cell without a claim,
  // and an id with no row. Each answers null and is not an error, so a caller may repeat the
  // removal.
  for (const char* args : {R"({"id":"m"})", R"({"id":"plain"})", R"({"id":"none"})"})
    EXPECT_EQ(apply("mappings:remove", args).value().result, Json(nullptr)) << args;
  EXPECT_EQ(filed_.size(), 1u);
  EXPECT_FALSE(doc("values", "plain").contains("deletedAt"));
}

// Fills seven note cells, r0 to r6, then empties them in separate mutations. The ids pile up in
// displaced_ across the calls because the frame works on the fixture's own list; nothing is filed
// by the mutation itself.
TEST_F(ValueMutations, EmptiedNoteCellsCollectInTheFramesList) {
  put("attributes", R"({"_id":"n","name":"Memo","type":"note"})");
  for (int i = 0; i < 7; ++i)
    ASSERT_TRUE(apply("values:update", R"({"record":"r)" + std::to_string(i) + R"(","attribute":"n","value":"text"})"));
  for (int i = 0; i < 7; ++i)
    ASSERT_TRUE(apply("values:update", R"({"record":"r)" + std::to_string(i) + R"(","attribute":"n","value":null})"));
  EXPECT_EQ(displaced_.ids.size(), 7u);
  // The rows carry 31, the stamp of the displaced list, and not the 4242 that the stamp hook hands
  // out. The table name is quoted because VALUES is an SQL keyword.
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"values\" WHERE doc ->> '$.deletedAt' = 31"), 7);
}

// Both submissions claim version 0. The first is accepted and moves the note on, so the second is
// behind and gets back the step it lacks, ["a"], for the client to rebase onto. This is a
// successful result with a flag, not an error.
TEST_F(ValueMutations, StepsThatNeedARebaseAreReportedToTheFrame) {
  auto synced = apply("notes:submitSteps", R"({"id":"k","version":0,"steps":["a"]})");
  ASSERT_TRUE(synced);
  EXPECT_FALSE(synced->needs_rebase);
  auto behind = apply("notes:submitSteps", R"({"id":"k","version":0,"steps":["b"]})");
  ASSERT_TRUE(behind);
  EXPECT_TRUE(behind->needs_rebase);
  EXPECT_EQ(behind->result["steps"], Json::parse(R"(["a"])"));
}

TEST_F(ValueMutations, EveryServedNameAndNoOther) {
  // The argument object is empty, so a mutation may well fail inside. The check looks at the outer
  // optional alone, which has a value as soon as the name is recognised.
  for (const char* name : {"values:update", "attributes:insert", "attributes:update", "attributes:remove",
                           "mappings:upsert", "mappings:remove", "mappings:value", "mappings:score",
                           "mappings:submitSnapshot", "mapping_claims:split", "mapping_refs:rewrite", "notes:insert",
                           "notes:submitSteps", "notes:submitSnapshot", "snapshots:submit", "snapshots:remove",
                           "products:submitSnapshot"}) {
    EXPECT_TRUE(is_values_mutation(name)) << name;
    EXPECT_TRUE(apply_values_mutation(*frame_, name, Json::object()).has_value()) << name;
  }
  // Names are matched exactly: a capital letter, a trailing space or a neighbouring name is
  // refused. is_values_mutation and apply_values_mutation must agree on each name, since a caller
  // may ask the one before it calls the other.
  for (const char* name : {"pages:rename", "Values:update", "values:update ", "products:update"}) {
    EXPECT_FALSE(is_values_mutation(name)) << name;
    EXPECT_FALSE(apply_values_mutation(*frame_, name, Json::object()).has_value()) << name;
  }
  // The four snapshot names run one body.
  for (const char* name : {"notes:submitSnapshot", "snapshots:submit", "products:submitSnapshot",
                           "mappings:submitSnapshot"})
    EXPECT_EQ(apply(name, R"({"id":"page","content":"c"})").value().result, Json(nullptr)) << name;
  // Four submissions for the same id leave a single row at version 1, so sending the same snapshot
  // again does not duplicate it.
  EXPECT_EQ(count("SELECT COUNT(*) FROM snapshots WHERE key = 'page' AND version = 1"), 1);
}

// The same mutations through the dispatcher's frame.
class DispatchedMutations : public testing::ValuesDbTest {
 protected:
  // The registry is a second in-memory database with its own migrations. The databases row for d1
  // supplies org1, which later turns up in the images of the written cells. One text and one note
  // attribute cover the two ways a cell is stored.
  void SetUp() override {
    ValuesDbTest::SetUp();
    auto reg = open_store_db(":memory:", kRegistryMigrations);
    ASSERT_TRUE(reg);
    reg_ = std::move(*reg);
    put("databases", R"({"_id":"d1","name":"D","org":"org1"})");
    put("attributes", R"({"_id":"t","name":"Title","type":"text"})");
    put("attributes", R"({"_id":"n","name":"Memo","type":"note"})");
  }
  // Passing a step asks for an undoable operation to be recorded under it. Without one the
  // mutation still runs, which lets a test prepare data without adding operations that it would
  // then have to discount.
  StoreResult<Json> mutate(std::string_view name, const std::string& args,
                           std::optional<std::string> step = std::nullopt) {
    return apply_local_mutation(db_, reg_, MutationRequest{"d1", name, Json::parse(args), step, std::nullopt, false});
  }
  Connection reg_;
};

// The operation's after image holds the row as stored, including derived members: the value Hello
// gives the sorting text hello, and the org comes from the databases row and not from the
// arguments.
TEST_F(DispatchedMutations, RecordedCellWriteLeavesOneUndoableOperation) {
  auto r = mutate("values:update", R"({"record":"r","attribute":"t","value":"Hello"})", "s1");
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(*r, Json(nullptr));
  auto ops = query_docs(conn(), "SELECT doc FROM operations", {}).value();
  ASSERT_EQ(ops.size(), 1u);
  ASSERT_EQ(ops[0]["images"].size(), 1u);
  EXPECT_EQ(ops[0]["images"][0]["table"], "values");
  EXPECT_EQ(ops[0]["images"][0]["after"]["sorting"], "hello");
  EXPECT_EQ(ops[0]["images"][0]["after"]["org"], "org1");
}

// Each family answers in its own shape: an insert gives the new id as a string, a snapshot
// submission an object, and an unknown name an error that repeats the name.
TEST_F(DispatchedMutations, AnswersAndEventsOfTheFamilies) {
  auto id = mutate("attributes:insert", R"({"name":"Due","type":"date"})");
  ASSERT_TRUE(id) << id.error().display();
  EXPECT_TRUE(id->is_string());
  // No object was given for the attribute, and the event text then speaks of patents.
  EXPECT_EQ(rows("SELECT doc ->> '$.description' FROM events"), std::vector<std::string>{"Field Due added to patents"});

  auto claim = mutate("mappings:upsert", R"({"record":"EP1","attribute":"EP2","claim":1,"kind":"patent"})");
  ASSERT_TRUE(claim);
  // A fresh claim row has equal creation and update times, so both come from a single reading of
  // the clock.
  EXPECT_EQ(doc("values", claim->get<std::string>())["_creationTime"], doc("values", claim->get<std::string>())["updated_at"]);

  auto key = mutate("notes:insert", R"({"record":"r","attribute":"n"})");
  ASSERT_TRUE(key);
  Json submit{{"id", *key}, {"version", 2}, {"content", std::string(kEmptyNoteDocument)}};
  // The key belongs to a value row, so the answer reports that values are touched. The direct
  // test, whose id has no such row, gets null from the same mutation.
  EXPECT_EQ(mutate("notes:submitSnapshot", submit.dump()).value(), Json::parse(R"({"values":true})"));
  EXPECT_EQ(mutate("unknown:name", "{}").error(), StoreError::io("unsupported local mutation: unknown:name"));
}

// Steps are kept in deltas and are not undoable operations, so even the accepted first call
// records none although it has a step id. The refused call adds nothing at all, which leaves one
// delta. Its answer pairs each missing step with the client that sent it: a with c.
TEST_F(DispatchedMutations, RebaseAnswerRecordsNothing) {
  ASSERT_TRUE(mutate("notes:submitSteps", R"({"id":"k","steps":["a"],"clientId":"c"})", "s1"));
  auto behind = mutate("notes:submitSteps", R"({"id":"k","version":0,"steps":["b"]})", "s1");
  ASSERT_TRUE(behind);
  EXPECT_EQ(behind->dump(), R"({"status":"needs-rebase","steps":["a"],"clientIds":["c"]})");
  EXPECT_EQ(count("SELECT COUNT(*) FROM operations"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM events"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM deltas"), 1);
}

// Emptying a note cell looks like a plain value write to the caller but ends as a trash operation.
// The operation must carry the caller's step s1, since that ties it to the action being undone.
TEST_F(DispatchedMutations, ClearingANoteCellFilesItInTheTrash) {
  ASSERT_TRUE(mutate("values:update", R"({"record":"r","attribute":"n","value":"text"})"));
  ASSERT_TRUE(mutate("values:update", R"({"record":"r","attribute":"n","value":null})", "s1"));
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"values\" WHERE doc ->> '$.deletedAt' IS NULL"), 0);
  auto ops = query_docs(conn(), "SELECT doc FROM operations WHERE doc ->> '$.trash.kind' = 'note'", {}).value();
  ASSERT_EQ(ops.size(), 1u);
  EXPECT_EQ(ops[0]["step"], "s1");
  // The two selected columns come back joined by a bar. The description is built from the
  // attribute name Memo and the record r, which has no row of its own to give it a title.
  EXPECT_EQ(rows("SELECT doc ->> '$.action', doc ->> '$.description' FROM events WHERE doc ->> '$.action' = "
                 "'delete_note'"),
            std::vector<std::string>{"delete_note|Note Memo · r deleted"});
}

TEST_F(DispatchedMutations, SevenDisplacedNotesAreOneTrashOperationAndOneEvent) {
  std::vector<std::string> ids;
  for (int i = 0; i < 7; ++i) {
    const std::string record = "r" + std::to_string(i);
    ASSERT_TRUE(mutate("values:update", R"({"record":")" + record + R"(","attribute":"n","value":"text"})"));
    // The ids are read while the cells are still live, in write order, because the trash must
    // later list them in that same order.
    ids.push_back(rows("SELECT id FROM \"values\" WHERE record = '" + record + "'").front());
  }
  // One mutation that empties seven note cells, as a product update does.
  MutationContext ctx{.db = db_, .registry = reg_, .database_id = "d1", .org = "org1", .time = 5000,
                      .recording = true, .step = "s1", .agent = std::nullopt, .result = nullptr,
                      .activity_wanted = true, .queued_activities = {}, .after_commit = {}};
  DisplacedNotes displaced;
  displaced.stamp = 5000;
  for (int i = 0; i < 7; ++i) {
    const Json args{{"record", "r" + std::to_string(i)}, {"attribute", "n"}, {"value", nullptr}};
    ASSERT_TRUE(values_update(conn(), "d1", "org1", args, displaced));
  }
  // Has to run after the last cell write, since it files whatever the list holds at that moment.
  // Seven ids give one operation labelled with the count, where a single note would be named.
  ASSERT_TRUE(values_family::trash_displaced_notes(ctx, displaced));
  auto ops = query_docs(conn(), "SELECT doc FROM operations", {}).value();
  ASSERT_EQ(ops.size(), 1u);
  EXPECT_EQ(ops[0]["trash"]["kind"], "note");
  EXPECT_EQ(ops[0]["trash"]["values"], Json(ids));
  EXPECT_EQ(ops[0]["label"], "Delete 7 notes");
  // The activity is still queued in the context here, as this test does not go through the
  // dispatcher, so it is read from ctx and not from the events table. One resource id has to stand
  // for the whole group, and it is the first note.
  ASSERT_EQ(ctx.queued_activities.size(), 1u);
  EXPECT_EQ(ctx.queued_activities[0].action, "delete_note");
  EXPECT_EQ(ctx.queued_activities[0].description, "7 notes deleted");
  EXPECT_EQ(ctx.queued_activities[0].resource_id, ids.front());
}

// The page refers to t twice, as its second column and as its sorting attribute. Both references
// go and column x stays, which leaves no sorting member. The trash then holds two fragments, one
// for each place that was cut, so that a restore has what it needs.
TEST_F(DispatchedMutations, RemovingAnAttributeTakesItOutOfTablePages) {
  put("pages", R"({"_id":"pg","type":"table","_creationTime":1,"settings":{
      "columns":[{"id":"x"},{"id":"t"}],"sorting":{"attribute":"t"}}})");
  ASSERT_TRUE(mutate("attributes:remove", R"({"attribute":"t"})", "s3"));
  EXPECT_TRUE(doc("attributes", "t").contains("deletedAt"));
  EXPECT_EQ(doc("pages", "pg")["settings"], testing::canon(R"({"columns":[{"id":"x"}]})"));
  auto ops = query_docs(conn(), "SELECT doc FROM operations WHERE doc ->> '$.trash.kind' = 'attribute'", {}).value();
  ASSERT_EQ(ops.size(), 1u);
  EXPECT_EQ(ops[0]["trash"]["attributes"], Json::array({"t"}));
  EXPECT_EQ(ops[0]["trash"]["fragments"].size(), 2u);
  EXPECT_EQ(rows("SELECT doc ->> '$.description' FROM events WHERE doc ->> '$.action' = 'delete_field'"),
            std::vector<std::string>{"Field deleted"});
  // A second removal finds it trashed: nothing is filed and no event follows.
  ASSERT_TRUE(mutate("attributes:remove", R"({"attribute":"t"})", "s4"));
  EXPECT_EQ(count("SELECT COUNT(*) FROM events WHERE doc ->> '$.action' = 'delete_field'"), 1);
}

// The row is created without a step and removed with one. The trash names the row by the id that
// the upsert returned, and the row itself stays in the table with a deletedAt mark, so it can
// still be found by that id.
TEST_F(DispatchedMutations, RemovingAClaimRowFilesMappingTrash) {
  auto id = mutate("mappings:upsert", R"({"record":"EP1","attribute":"EP2","claim":3,"kind":"patent"})");
  ASSERT_TRUE(id);
  ASSERT_TRUE(mutate("mappings:remove", Json{{"id", *id}}.dump(), "s2"));
  auto ops = query_docs(conn(), "SELECT doc FROM operations WHERE doc ->> '$.trash.kind' = 'mapping'", {}).value();
  ASSERT_EQ(ops.size(), 1u);
  EXPECT_EQ(ops[0]["trash"]["values"], Json::array({*id}));
  EXPECT_TRUE(doc("values", id->get<std::string>()).contains("deletedAt"));
}

}  // namespace
}  // namespace zentrova::store
