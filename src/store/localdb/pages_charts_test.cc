/*
 * Runs the page and chart mutations by name through apply_local_mutation, then reads the stored
 * JSON documents back to check what was written. The fixture seeds one dashboard, dash, with the
 * charts c1 (order 1024) and c2 (order 2048). Steps inside a test share one database and build on
 * each other, so reordering them changes what is tested. The chart colour rules are the exception:
 * they are checked by calling chart_colored_attributes directly, without a database.
 */
#include "store/localdb/pages_charts.h"

#include <gtest/gtest.h>

#include "store/localdb/json.h"
#include "store/localdb/rows.h"
#include "store/testing/registered_db_test.h"

namespace zentrova::store {
namespace {

class PagesCharts : public testing::RegisteredDbTest {
 protected:
  // The database document starts without a settings member, which lets a later test show that a
  // chart without a config adds none.
  PagesCharts() : RegisteredDbTest(R"({"org":"o"})") {}
  void SetUp() override {
    RegisteredDbTest::SetUp();
    exec(R"(INSERT INTO pages (id, doc) VALUES ('dash', '{"_id":"dash","type":"dashboard","group":"G","order":1}');
            INSERT INTO charts (id, page, doc) VALUES
              ('c1', 'dash', '{"_id":"c1","page":"dash","config":{"title":"Sales"},"order":1024}'),
              ('c2', 'dash', '{"_id":"c2","page":"dash","config":{},"order":2048}'))");
  }
  // The result is handed back unopened, so tests can compare errors as well as values. Without a
  // step argument the request carries none.
  StoreResult<Json> mutate(std::string_view name, const Json& args, std::optional<std::string> step = std::nullopt) {
    return apply_local_mutation(db_, reg_, MutationRequest{"d1", name, args, std::move(step), std::nullopt, false});
  }
  // The outer value() throws on a store error and the inner one on a missing row, so a document
  // that is not there fails the test instead of reading as null.
  Json doc(const char* table, const char* id) { return read_doc(db_.conn, table, id).value().value(); }
  std::int64_t count(const std::string& sql) { return query_int(db_.conn, sql, {}).value().value_or(0); }
};

// The cases run in sequence on the same page, each starting from the group the one before left
// behind. "X" and "Y" are there to put a group back, so that the 5 and the null after them have
// something to remove.
TEST_F(PagesCharts, MoveTrimsTheGroupOrRemovesIt) {
  struct Case {
    Json args;
    Json group;  // null: no group member afterwards
  };
  const Case cases[] = {
      {{{"group", "  Team\u00a0"}}, "Team"},
      {Json::object(), "Team"},  // no key: unchanged
      {{{"group", " \u3000 "}}, nullptr},
      {{{"group", "X"}}, "X"},
      {{{"group", 5}}, nullptr},
      {{{"group", "Y"}}, "Y"},
      {{{"group", nullptr}}, nullptr},
  };
  for (const auto& c : cases) {
    Json args = c.args;
    // Added here so that the table above lists only the member under test.
    args["page"] = "dash";
    ASSERT_TRUE(mutate("pages:move", args)) << args;
    Json d = doc("pages", "dash");
    if (c.group.is_null()) EXPECT_FALSE(d.contains("group")) << args;
    else EXPECT_EQ(d["group"], c.group) << args;
  }
  ASSERT_TRUE(mutate("pages:move", Json{{"page", "dash"}, {"order", 7}}));
  // An explicit null order counts as no order and the 7 stays, whereas a null group removes the
  // group.
  ASSERT_TRUE(mutate("pages:move", Json{{"page", "dash"}, {"order", nullptr}}));
  EXPECT_EQ(doc("pages", "dash")["order"], 7);
  EXPECT_EQ(mutate("pages:move", Json{{"page", "gone"}}).error(), StoreError::io("doc not found: pages/gone"));
}

TEST_F(PagesCharts, UpdateDropsTrashedAttributesFromTablePagesOnly) {
  exec(R"(INSERT INTO pages (id, doc) VALUES ('t', '{"_id":"t","type":"table"}'), ('n', '{"_id":"n","type":"note"}');
          INSERT INTO attributes (id, doc) VALUES ('a1', '{"deletedAt":3}'), ('a2', '{}'))");
  // a1 is trashed and a2 is live, so each setting that names a1 is a candidate for dropping.
  const Json settings = {{"filters", {{{"columnId", "a1"}}, {{"columnId", "a2"}}}}, {"sorting", {{"attribute", "a1"}}}};
  ASSERT_TRUE(mutate("pages:update", Json{{"page", "t"}, {"settings", settings}}));
  // Comparing the whole text shows that sorting is gone entirely, not left as null or as an empty
  // object, and that the filter on a2 survives.
  EXPECT_EQ(doc("pages", "t")["settings"].dump(), R"({"filters":[{"columnId":"a2"}]})");
  ASSERT_TRUE(mutate("pages:update", Json{{"page", "n"}, {"settings", settings}}));
  // The same settings on a note page are stored untouched, including the references to the trashed
  // a1.
  EXPECT_EQ(doc("pages", "n")["settings"], settings);
  // A missing settings key keeps the stored settings, while the explicit null further down
  // replaces them.
  ASSERT_TRUE(mutate("pages:update", Json{{"page", "n"}}));
  EXPECT_EQ(doc("pages", "n")["settings"], settings);
  ASSERT_TRUE(mutate("pages:update", Json{{"page", "n"}, {"settings", nullptr}}));
  EXPECT_TRUE(doc("pages", "n")["settings"].is_null());
  EXPECT_EQ(mutate("pages:update", Json{{"page", "gone"}, {"settings", settings}}).error(),
            StoreError::io("doc not found: pages/gone"));
}

// Only the JSON boolean true deletes for good. The string "true" and the number 1 still go to the
// trash.
TEST_F(PagesCharts, RemoveTrashesUnlessPermanentIsTrue) {
  exec(R"(INSERT INTO pages (id, doc) VALUES ('n', '{"_id":"n","type":"note","name":"Memo"}');
          INSERT INTO snapshots (key, version, content) VALUES ('n', 1, '{}'))");
  auto events = [&] { return count("SELECT COUNT(*) FROM events WHERE doc ->> '$.action' = 'delete_page'"); };
  for (const Json& permanent : {Json("true"), Json(1)}) {
    // Takes the page out of the trash again so the second pass has something to do; on the first
    // pass there is no deletedAt and nothing changes.
    exec("UPDATE pages SET doc = json_remove(doc, '$.deletedAt') WHERE id = 'n'");
    ASSERT_TRUE(mutate("pages:remove", Json{{"page", "n"}, {"permanent", permanent}}));
    EXPECT_TRUE(doc("pages", "n").contains("deletedAt")) << permanent;
  }
  Json op = query_docs(db_.conn, "SELECT doc FROM operations ORDER BY rowid DESC LIMIT 1", {}).value()[0];
  // Braces around a single string build a one-element array, so this compares with ["n"], not with
  // the string "n".
  EXPECT_EQ(op["trash"]["pages"], Json{"n"});
  EXPECT_EQ(op["trash"]["names"], Json{"Memo"});
  EXPECT_EQ(events(), 2);
  ASSERT_TRUE(mutate("pages:remove", Json{{"page", "n"}}));  // already trashed: nothing, no event
  EXPECT_EQ(events(), 2);

  // dash is live and n is already trashed, so permanent removal is tried from both states.
  ASSERT_TRUE(mutate("pages:remove", Json{{"page", "dash"}, {"permanent", true}}));
  ASSERT_TRUE(mutate("pages:remove", Json{{"page", "n"}, {"permanent", true}}));
  // A sum of 0 means all three tables are empty: the two charts of dash and the snapshot of n went
  // with their pages.
  EXPECT_EQ(count("SELECT COUNT(*) FROM pages") + count("SELECT COUNT(*) FROM charts") +
                count("SELECT COUNT(*) FROM snapshots"),
            0);
  // Two trashings plus two permanent removals make 4; the repeated removal of the trashed page
  // added none.
  EXPECT_EQ(events(), 4);
}

TEST(ChartColours, DimensionsByChartType) {
  const Json a1 = {{"kind", "list"}, {"attribute", "a1"}};
  const Json a2 = {{"kind", "list"}, {"attribute", "a2"}};
  // A dimension of kind number yields no attribute to colour, as the funnel case shows.
  const Json number = {{"kind", "number"}, {"attribute", "n"}};
  using V = std::vector<std::string>;
  struct Case {
    Json config;
    V ids;
  };
  // Expected ids are ordered and free of duplicates. In the sunburst case x gives a1 and the
  // stages give a2 and a1, so the answer is a1, a2. On a bar, subdivideBy takes the place of x.
  // The last config is a string instead of an object and gives an empty list.
  const Case cases[] = {
      {{{"type", "bar"}, {"x", a1}}, V{"a1"}},
      {{{"type", "bar"}, {"x", a1}, {"subdivideBy", a2}}, V{"a2"}},
      {{{"type", "pie"}, {"slice", a1}}, V{"a1"}},
      {{{"type", "line"}, {"x", a1}}, V{}},
      {{{"type", "funnel"}, {"x", number}}, V{}},
      {{{"type", "sunburst"}, {"x", a1}, {"stages", {a2, a1}}}, V{"a1", "a2"}},
      {{{"type", "sankey"}, {"x", a1}, {"columnSources", {"patents"}}}, V{"a1"}},
      {{{"type", "sankey"}, {"x", a1}, {"source", "papers"}, {"columnSources", {"patents"}}}, V{}},
      {{{"type", "table"}, {"x", a1}}, V{}},
      {"bar", V{}},
  };
  for (const auto& c : cases) EXPECT_EQ(chart_colored_attributes(c.config), c.ids) << c.config;
}

TEST_F(PagesCharts, ChartWritesOrderAndColourTheirAttributes) {
  // c2 becomes the chart with the highest order but is trashed, to show that trashed charts still
  // count when the next order is chosen.
  exec(R"(UPDATE charts SET doc = json_set(doc, '$.deletedAt', 3, '$.order', 3072) WHERE id = 'c2')");
  auto id = mutate("charts:insert", Json{{"page", "dash"}});
  ASSERT_TRUE(id) << id.error().display();
  Json chart = doc("charts", id->get<std::string>().c_str());
  // 3072 from the trashed c2 plus a step of 1024.
  EXPECT_EQ(chart["order"], 4096);
  EXPECT_EQ(chart["config"], Json::object());
  EXPECT_TRUE(chart["width"].is_null());
  // An empty config names no attribute, so the insert leaves the database document without
  // settings.
  EXPECT_FALSE(doc("databases", "d1").contains("settings"));

  const Json pie = {{"type", "pie"}, {"slice", {{"kind", "list"}, {"attribute", "a1"}}}};
  ASSERT_TRUE(mutate("charts:update", Json{{"chart", "c1"}, {"config", pie}}));
  ASSERT_TRUE(mutate("charts:insert", Json{{"page", "dash"}, {"config", pie}}));
  EXPECT_TRUE(json_equal(doc("charts", "c1")["config"], pie));
  // The update and the insert both colour a1, yet it is listed once.
  EXPECT_EQ(doc("databases", "d1")["settings"]["colored"], Json{"a1"});
  // The error kind is Sqlite, so the refusal comes from the database and not from a lookup that
  // reports a missing document.
  EXPECT_EQ(mutate("charts:insert", Json{{"page", "nopage"}}).error().kind, StoreError::Kind::Sqlite);
}

TEST_F(PagesCharts, InsertOrdersAfterAllPagesAndNumbersThoseWithoutOrder) {
  // Clearing the pages removes the fixture's dash, so the orders below follow from these three
  // rows alone.
  exec(R"(DELETE FROM pages; INSERT INTO pages (id, doc) VALUES ('p1', '{"_id":"p1","order":1024}'),
          ('p2', '{"_id":"p2"}'), ('p3', '{"_id":"p3","order":5000}'))");
  auto id = mutate("pages:insert", Json{{"type", "table"}, {"name", "Papers"}, {"object", "paper"}});
  ASSERT_TRUE(id) << id.error().display();
  // The highest order is 5000, so p2, which had none, gets 5000 + 1024 = 6024, and the new page
  // follows at 6024 + 1024 = 7048.
  EXPECT_EQ(doc("pages", "p2")["order"], 6024);
  Json page = doc("pages", id->get<std::string>().c_str());
  EXPECT_EQ(page["order"], 7048);
  EXPECT_EQ(page["settings"]["object"], "paper");
  EXPECT_EQ(page["settings"]["columns"].dump(), R"([{"id":"title"},{"id":"authors"},{"id":"publication_date"}])");
  EXPECT_EQ(page["settings"]["mobileColumns"], page["settings"]["columns"]);

  const Json pie = {{"type", "pie"}, {"slice", {{"kind", "list"}, {"attribute", "a1"}}}};
  // A dashboard inserted with a chart config gets that chart in the same mutation, at order 1024,
  // and its attribute is coloured as with charts:insert.
  auto dash = mutate("pages:insert", Json{{"type", "dashboard"}, {"name", "D"}, {"chart", pie}});
  ASSERT_TRUE(dash);
  EXPECT_EQ(count("SELECT COUNT(*) FROM charts WHERE doc ->> '$.order' = 1024 AND page = '" +
                  dash->get<std::string>() + "'"),
            1);
  EXPECT_EQ(doc("databases", "d1")["settings"]["colored"], Json{"a1"});

  auto note = mutate("pages:insert", Json{{"type", "note"}, {"name", "N"}, {"settings", nullptr}});
  ASSERT_TRUE(note);
  EXPECT_TRUE(doc("pages", note->get<std::string>().c_str())["settings"].is_null());
  // The empty note's text as the front end writes it, key order and all.
  EXPECT_EQ(count("SELECT COUNT(*) FROM snapshots WHERE version = 1 AND key = '" + note->get<std::string>() +
                  "' AND content = '{\"type\":\"doc\",\"content\":[{\"type\":\"paragraph\"}]}'"),
            1);

  // Taken just before the refused insert, so the comparison at the end shows that no page was left
  // behind.
  const std::int64_t pages = count("SELECT COUNT(*) FROM pages");
  EXPECT_EQ(mutate("pages:insert", Json{{"type", "app"}, {"name", "A"}}).error(),
            StoreError::io("Apps run in the Zentrova cloud, so a conversation stored on this device can't create, "
                           "read or change one."));
  EXPECT_EQ(count("SELECT COUNT(*) FROM pages"), pages);
}

TEST_F(PagesCharts, NullOrMissingValuesLeaveMembersButStampTheDocument) {
  ASSERT_TRUE(mutate("pages:customize", Json{{"page", "dash"}, {"icon", "star"}}));
  ASSERT_TRUE(mutate("pages:customize", Json{{"page", "dash"}, {"icon", nullptr}}));
  Json page = doc("pages", "dash");
  EXPECT_EQ(page["icon"], "star");
  EXPECT_TRUE(page["updated_at"].is_number_integer());

  ASSERT_TRUE(mutate("charts:resize", Json{{"chart", "c1"}, {"width", 2}, {"height", 3}}));
  // Members are judged one by one: the null width keeps 2 while the height changes from 3 to 4.
  ASSERT_TRUE(mutate("charts:resize", Json{{"chart", "c1"}, {"width", nullptr}, {"height", 4}}));
  ASSERT_TRUE(mutate("charts:move", Json{{"chart", "c1"}, {"order", 9}}));
  ASSERT_TRUE(mutate("charts:move", Json{{"chart", "c1"}}));
  Json chart = doc("charts", "c1");
  EXPECT_EQ(chart["width"], 2);
  EXPECT_EQ(chart["height"], 4);
  EXPECT_EQ(chart["order"], 9);
  // Only the values may be missing; the id of the chart is required.
  EXPECT_EQ(mutate("charts:move", Json{{"order", 1}}).error(), StoreError::io("missing string arg: chart"));
}

TEST_F(PagesCharts, RemoveKeepsTheLastChartOfADashboard) {
  auto r = mutate("charts:remove", Json{{"chart", "c1"}}, "s1");
  ASSERT_TRUE(r) << r.error().display();
  // Success is answered with JSON null, the same as the later calls that find nothing to do.
  EXPECT_EQ(*r, nullptr);
  EXPECT_TRUE(doc("charts", "c1").contains("deletedAt"));
  Json op = query_docs(db_.conn, "SELECT doc FROM operations WHERE doc ->> '$.trash' IS NOT NULL", {}).value()[0];
  EXPECT_EQ(op["trash"]["kind"], "chart");
  EXPECT_EQ(op["trash"]["page"], "dash");
  EXPECT_EQ(op["trash"]["charts"], Json{"c1"});
  EXPECT_EQ(op["trash"]["names"], Json{"Sales"});
  EXPECT_EQ(count("SELECT COUNT(*) FROM events WHERE doc ->> '$.action' = 'delete_chart'"), 1);

  // c1 is in the trash and no longer counts towards the minimum, which makes c2 the last chart.
  EXPECT_EQ(mutate("charts:remove", Json{{"chart", "c2"}}).error(),
            StoreError::io("A dashboard must have at least one chart."));
  EXPECT_FALSE(doc("charts", "c2").contains("deletedAt"));

  // Already trashed or missing: nothing happens, no event.
  for (const char* id : {"c1", "nobody"}) EXPECT_EQ(mutate("charts:remove", Json{{"chart", id}}).value(), nullptr);
  EXPECT_EQ(count("SELECT COUNT(*) FROM events WHERE doc ->> '$.action' = 'delete_chart'"), 1);

  // Trashes the page while c2 itself stays live. The error then changes from the last-chart rule
  // to a missing chart, so the state of the page is looked at first.
  exec(R"(UPDATE pages SET doc = json_set(doc, '$.deletedAt', 5))");
  EXPECT_EQ(mutate("charts:remove", Json{{"chart", "c2"}}).error(), StoreError::io("Chart c2 does not exist."));
}

}  // namespace
}  // namespace zentrova::store
