/*
 * Runs whole mutations by name against a test database and then reads the tables to see what was
 * left behind: the changed document, the operation log, the activity events, and the journal and
 * tracking tables. The fixture's mutate takes the name, the arguments and optionally a step, an
 * agent and the silent flag, so each test varies one of these and compares row counts. Two plain
 * tests at the end need no database, because they check functions that work from the mutation's
 * name, arguments and result alone.
 */
#include "store/localdb/mutation.h"

#include <gtest/gtest.h>

#include "store/localdb/json.h"
#include "store/localdb/registry.h"
#include "store/localdb/rows.h"
#include "store/state/open.h"
#include "store/testing/local_db_test.h"

namespace zentrova::store {
namespace {

class Mutations : public testing::RecordedMutationTest {
 protected:
  // Arguments for renaming page p1, which the fixture starts off with the name "Page"; the before
  // image and the failure test rely on that name.
  static Json rename(const char* name) { return Json{{"name", name}, {"page", "p1"}}; }
};

TEST_F(Mutations, RecordedRenameLeavesOneOperationAndOneEvent) {
  auto r = mutate("pages:rename", rename("New"), std::string("s1"), std::string("agent-7"));
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_TRUE(r->is_null());
  auto page = read_doc(db_.conn, "pages", "p1").value().value();
  EXPECT_EQ(page["name"], "New");
  // Only a lower bound is checked, since the test does not fix the mutation's time.
  EXPECT_GT(page["updated_at"].get<std::int64_t>(), 1);

  auto ops = docs("SELECT doc FROM operations");
  ASSERT_EQ(ops.size(), 1u);
  EXPECT_EQ(ops[0]["step"], "s1");
  EXPECT_EQ(ops[0]["agent"], "agent-7");
  // One document was touched, so the operation holds one image with its state on both sides of the
  // change.
  ASSERT_EQ(ops[0]["images"].size(), 1u);
  EXPECT_EQ(ops[0]["images"][0]["before"]["name"], "Page");
  EXPECT_EQ(ops[0]["images"][0]["after"]["name"], "New");

  auto events = docs("SELECT doc FROM events");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["action"], "rename_page");
  EXPECT_EQ(events[0]["description"], "Page renamed to New");
  EXPECT_EQ(events[0]["resource_id"], "p1");
  EXPECT_EQ(events[0]["org"], "org1");
  EXPECT_EQ(events[0]["scope_id"], "d1");
  // Recording leaves nothing behind once the mutation is done: the journal is empty and the
  // tracking flag is back at 0.
  EXPECT_EQ(count("SELECT COUNT(*) FROM journal"), 0);
  EXPECT_EQ(count("SELECT enabled FROM tracking"), 0);
}

TEST_F(Mutations, StepDecidesRecordingAndSilentOnlyDropsTheEvent) {
  ASSERT_TRUE(mutate("pages:rename", rename("A")));
  EXPECT_EQ(count("SELECT COUNT(*) FROM operations"), 0) << "no step, no operation";
  EXPECT_EQ(count("SELECT COUNT(*) FROM events"), 1);

  ASSERT_TRUE(mutate("pages:rename", rename("B"), std::string("s"), std::nullopt, true));
  EXPECT_EQ(count("SELECT COUNT(*) FROM operations"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM events"), 1) << "silent writes no event";
  // Without an agent the key is left out of the operation, not stored as null.
  EXPECT_FALSE(docs("SELECT doc FROM operations")[0].contains("agent"));
}

// The seeded stack time is 2100-01-01 in milliseconds, far ahead of the clock, so the times that
// follow are predictable: newest plus one, then plus two. Step "s" is already used by an undone
// operation whose changedAt is 500, so the new operation is filed under "s~500" and does not join
// the undone stack.
TEST_F(Mutations, LaterOperationsStackHigherAndAvoidUndoneStacks) {
  ASSERT_TRUE(db_.conn.exec(R"(INSERT INTO operations (id, doc) VALUES
      ('u', '{"step":"s","state":"undone","changedAt":500,"stackedAt":4102444800000}'))"));
  ASSERT_TRUE(mutate("pages:rename", rename("A"), std::string("s")));
  ASSERT_TRUE(mutate("pages:rename", rename("B"), std::string("s")));
  // The ->> operator yields an SQL integer here, so the sort is numeric.
  auto ops = docs("SELECT doc FROM operations WHERE id <> 'u' ORDER BY doc ->> '$.stackedAt'");
  ASSERT_EQ(ops.size(), 2u);
  EXPECT_EQ(ops[0]["step"], "s~500");
  EXPECT_EQ(ops[0]["stackedAt"], 4102444800001) << "above the newest stack time";
  EXPECT_EQ(ops[1]["stackedAt"], 4102444800002);
  auto events = docs("SELECT doc FROM events ORDER BY created_at");
  ASSERT_EQ(events.size(), 2u);
  // The event clock is the process's and only moves forward, so another test of this program may already have
  // taken it past the mutation's time; what holds is that no event is older than its mutation.
  EXPECT_GE(events[0]["created_at"].get<std::string>(), "2100-01-01T00:00:00.001Z") << "events carry the mutation's time";
  // Both times are UTC text of the same layout, so comparing the strings compares the times.
  EXPECT_GT(events[1]["created_at"].get<std::string>(), events[0]["created_at"].get<std::string>());
}

TEST_F(Mutations, OperationLogMutationsAreNeverRecorded) {
  // Undo and redo write through operations:apply; recording them would put
  // the undo itself on the stack.
  auto r = mutate("operations:apply", Json::object(), std::string("s"));
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(*r, Json({{"status", "applied"}}));
  EXPECT_EQ(count("SELECT COUNT(*) FROM operations"), 0);
}

// Each case runs with a step, so recording is requested when the failure happens. The array case
// shows that name is asked for before page, and that arguments which are not an object count as
// missing ones.
TEST_F(Mutations, FailuresChangeNothing) {
  struct Case {
    const char* name;
    Json args;
    std::string message;
  };
  const Case cases[] = {
      {"pages:Rename", rename("X"), "unsupported local mutation: pages:Rename"},
      {"pages:explode", rename("X"), "unsupported local mutation: pages:explode"},
      {"pages:rename", Json{{"page", "p1"}}, "missing string arg: name"},
      {"pages:rename", Json{{"name", "X"}}, "missing string arg: page"},
      {"pages:rename", Json{{"name", "X"}, {"page", "gone"}}, "doc not found: pages/gone"},
      {"pages:rename", Json::array({"name", "X"}), "missing string arg: name"},
  };
  for (const auto& c : cases) {
    auto r = mutate(c.name, c.args, std::string("s"));
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error(), StoreError::io(c.message)) << c.name;
  }
  EXPECT_EQ(read_doc(db_.conn, "pages", "p1").value().value()["name"], "Page");
  EXPECT_EQ(count("SELECT COUNT(*) FROM operations"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM events"), 0);
  // The failed mutations must not leave tracking switched on, or later writes on this connection
  // would start from the wrong state.
  EXPECT_EQ(count("SELECT enabled FROM tracking"), 0);
  EXPECT_TRUE(mutate("pages:rename", rename("Fine"))) << "the connection is usable afterwards";
}

// The rename works without "extra" in the other tests, so this shows that the depth limit covers
// the whole argument value and not just the fields a mutation reads.
TEST_F(Mutations, TooDeepArgumentsAreRefused) {
  Json deep = "x";
  for (int i = 0; i < 200; ++i) deep = Json::array({deep});
  Json args = rename("X");
  args["extra"] = deep;
  EXPECT_EQ(mutate("pages:rename", args).error(), StoreError::io("recursion limit exceeded"));
}

TEST_F(Mutations, DatabaseRenameWritesTheRegistryAfterTheCommit) {
  ASSERT_TRUE(mutate("databases:rename", Json{{"name", "Fresh"}}));
  EXPECT_EQ(read_doc(db_.conn, "databases", "d1").value().value()["name"], "Fresh");
  auto entries = list_databases(reg_).value();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].name, "Fresh");
  EXPECT_GT(entries[0].updated_at, 1);
  EXPECT_EQ(docs("SELECT doc FROM events")[0]["description"], "Database renamed to Fresh");

  // A registry that cannot take the write: the committed rename still stands
  // and is answered as a success.
  auto broken = Connection::open(":memory:");
  ASSERT_TRUE(broken);
  // MutationRequest holds its arguments by reference. The temporary Json lives until the end of
  // this full expression, which covers the call.
  auto r = apply_local_mutation(db_, *broken, MutationRequest{"d1", "databases:rename", Json{{"name", "Later"}}, {}, {}, false});
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(read_doc(db_.conn, "databases", "d1").value().value()["name"], "Later");
}

TEST_F(Mutations, ADatabaseWithoutOrgGivesEventsAnEmptyOrg) {
  // An org that is not a string, here the number 5, is read as an empty one and does not fail the
  // mutation.
  ASSERT_TRUE(db_.conn.exec(R"(UPDATE databases SET doc = '{"_id":"d1","org":5}')"));
  ASSERT_TRUE(mutate("pages:rename", rename("X")));
  EXPECT_EQ(docs("SELECT doc FROM events")[0]["org"], "");
}

TEST(OwnActivity, DescriptionsAndResources) {
  struct Case {
    const char* name;
    Json args;
    Json result;
    const char* action;
    const char* description;
    const char* resource;
  };
  // Inserts take the resource from the result, updates and removals from the arguments, and a null
  // or non-string id becomes "". Missing names differ by family: a page leaves a gap of two
  // spaces, a field update says "field", and an empty product name becomes "Untitled". An
  // attribute without "object" counts as one of patents.
  const Case cases[] = {
      {"pages:insert", Json{{"name", "Notes"}}, "l0cp", "create_page", "Page Notes created", "l0cp"},
      {"pages:insert", Json::object(), nullptr, "create_page", "Page  created", ""},
      {"attributes:insert", Json{{"name", "Risk"}}, "a1", "add_field", "Field Risk added to patents", "a1"},
      {"attributes:insert", Json{{"name", "Risk"}, {"object", "product"}}, "a1", "add_field",
       "Field Risk added to products", "a1"},
      {"attributes:update", Json{{"attribute", "a1"}}, nullptr, "update_field", "Field field updated", "a1"},
      {"products:insert", Json{{"name", ""}}, "x", "create_product", "Product Untitled created", "x"},
      {"products:remove", Json{{"product", "x"}}, nullptr, "delete_product", "1 product(s) deleted", "x"},
      {"charts:remove", Json{{"chart", 5}}, nullptr, "delete_chart", "Chart removed from dashboard", ""},
  };
  for (const auto& c : cases) {
    auto a = own_activity(c.name, c.args, c.result);
    ASSERT_TRUE(a) << c.name;
    EXPECT_EQ(a->action, c.action);
    EXPECT_EQ(a->description, c.description) << c.name;
    EXPECT_EQ(a->resource_id, c.resource) << c.name;
  }
  for (const char* none : {"pages:move", "pages:customize", "charts:move", "charts:resize", "databases:customize"})
    EXPECT_FALSE(own_activity(none, Json::object(), nullptr)) << none;
}

TEST(MutationChangesRegistry, ExactlyTheNineNames) {
  // Counts the passes of the loop, so taking a name out of the list below fails the test.
  int flagged = 0;
  for (const char* n : {"records:insert", "products:insert", "products:remove", "products:removeMany",
                        "records:removeMany", "databases:rename", "databases:customize", "operations:apply",
                        "operations:finalize"}) {
    EXPECT_TRUE(mutation_changes_registry(n)) << n;
    ++flagged;
  }
  EXPECT_EQ(flagged, 9);
  // "Records:insert" differs from a flagged name only in its capital letter, which pins the exact
  // comparison.
  for (const char* n : {"pages:rename", "records:cache", "operations:retire", "Records:insert"})
    EXPECT_FALSE(mutation_changes_registry(n)) << n;
}

}  // namespace
}  // namespace zentrova::store
