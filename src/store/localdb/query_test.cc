/*
 * Checks the named queries, the parameter readers and the in-memory orderings, the last two
 * without a database. The query tests insert rows by SQL and compare values, exact JSON text or
 * errors. Two tests run the value and the text entry points side by side and demand equal bytes
 * and equal errors, which guards the shortcuts the text route takes. The manifest tests follow
 * versions, column keys and the chunks of removed keys.
 */
#include "store/localdb/query.h"

#include <algorithm>

#include <gtest/gtest.h>

#include "store/testing/local_db_test.h"

#include "store/localdb/columns.h"
#include "store/localdb/json.h"

namespace zentrova::store {
namespace {

class Queries : public testing::LocalDbTest {
 protected:
  // On failure it reports the error and returns a marker string, which unlike null cannot pass for
  // the answer of a lookup that found nothing.
  Json q(std::string_view name, const Json& params = Json::object()) {
    auto r = run_local_query(db_, name, params);
    EXPECT_TRUE(r) << name << ": " << r.error().display();
    return r.value_or(Json("<error>"));
  }
  // The reverse of q: expects an error and returns it whole, so that kind and message can both be
  // compared.
  StoreError fails(std::string_view name, const Json& params = Json::object()) {
    auto r = run_local_query(db_, name, params);
    EXPECT_FALSE(r) << name;
    return r ? StoreError{} : r.error();
  }
};

// Names are neither trimmed, case-folded nor matched by prefix; the message repeats the name as
// given.
TEST_F(Queries, NamesMatchExactly) {
  for (const char* name : {"Page_get", "page_get ", "", "pages"})
    EXPECT_EQ(fails(name), StoreError::io("unknown local query: " + std::string(name)));
}

// The page with the empty id is there on purpose: if a missing argument were read as "", the calls
// with bad parameters would find that page instead of failing.
TEST_F(Queries, ParametersOnlyComeFromObjects) {
  exec(R"(INSERT INTO pages (id, doc) VALUES ('', '{"_id":""}'), ('p', '{"_id":"p","deletedAt":5}'))");
  for (const Json& params : {Json(nullptr), Json::array({"page"}), Json(3)})
    EXPECT_EQ(fails("page_get", params), StoreError::io("missing string arg: page"));
  EXPECT_EQ(fails("page_get", Json{{"page", 1}}), StoreError::io("missing string arg: page"));
  EXPECT_EQ(q("page_get", Json{{"page", "p"}})["deletedAt"], 5) << "trashed pages come back";
  EXPECT_EQ(q("page_get", Json{{"page", "nope"}}), nullptr);
  EXPECT_EQ(q("page_get", Json{{"page", ""}})["_id"], "") << "the empty string is a valid id";
}

TEST(QueryParams, LimitsAndOffsets) {
  const std::pair<const char*, std::int64_t> limits[] = {
      {R"({"limit":0})", 1},   {R"({"limit":-5})", 1},  {R"({"limit":1})", 1},     {R"({"limit":2})", 2},
      {R"({"limit":100})", 100}, {R"({"limit":1000})", 100}, {R"({"limit":2.5})", 30}, {R"({"limit":"7"})", 30},
      {R"({"limit":3.0})", 30}, {R"({"limit":18446744073709551615})", 30}, {R"({})", 30},
      {R"({"limit":-9223372036854775808})", 1},
  };
  for (auto [params, want] : limits) EXPECT_EQ(limit_param(Json::parse(params), "limit", 30), want) << params;
  // The last case passes null in place of an object, which must read as having no offset.
  const std::pair<const char*, std::int64_t> offsets[] = {
      {R"({"offset":-3})", 0}, {R"({"offset":7})", 7}, {R"({"offset":7.5})", 0}, {"null", 0},
  };
  for (auto [params, want] : offsets) EXPECT_EQ(offset_param(Json::parse(params), "offset"), want) << params;
}

// 2 and 2.9 both truncate to 2 and keep their input order, as do the two documents with order 3.
// The string order "x" counts as none, so that document is placed by its update time 7, between 9
// and 5.
TEST(Orderings, ByOrderThenRecentlyUpdated) {
  Json docs = Json::parse(
      R"([{"order":2},{"updated_at":5},{"order":1},{"updated_at":9},{"order":3,"n":"a"},{"order":3,"n":"b"},
          {"order":"x","updated_at":7},{"order":2.9,"n":"c"}])");
  std::vector<Json> v(docs.begin(), docs.end());
  std::stable_sort(v.begin(), v.end(), compare_by_order);
  Json sorted = v;
  EXPECT_EQ(sorted.dump(),
            R"([{"order":1},{"order":2},{"order":2.9,"n":"c"},{"order":3,"n":"a"},{"order":3,"n":"b"},)"
            R"({"updated_at":9},{"order":"x","updated_at":7},{"updated_at":5}])");
}

// The document without a time leads, ahead of 1.5. The three created at 5 are ordered by id, where
// "a" precedes "ab" and "ab" precedes "b".
TEST(Orderings, ByCreationTimeThenId) {
  Json docs = Json::parse(R"([{"_creationTime":5,"_id":"b"},{"_id":"z"},{"_creationTime":5,"_id":"a"},
                              {"_creationTime":1.5},{"_creationTime":5,"_id":"ab"}])");
  std::vector<Json> v(docs.begin(), docs.end());
  std::stable_sort(v.begin(), v.end(), compare_by_creation_time);
  Json sorted = v;
  EXPECT_EQ(sorted.dump(),
            R"([{"_id":"z"},{"_creationTime":1.5},{"_creationTime":5,"_id":"a"},{"_creationTime":5,"_id":"ab"},)"
            R"({"_creationTime":5,"_id":"b"}])");
}

// Positions truncate toward zero, so -2.7 gives -2 and not -3. 1e300 saturates at the signed
// maximum, and a number inside a string is not read as one.
TEST(Orderings, FieldRankAndIndexPosition) {
  const std::pair<const char*, int> ranks[] = {
      {R"({"field":"sorting"})", 0}, {R"({"field":"mobileSorting"})", 0}, {R"({"field":"filters"})", 1},
      {R"({"field":"mobileFilters"})", 1}, {R"({"field":"columns"})", 2}, {R"({"field":"other"})", 3}, {"{}", 3},
  };
  for (auto [e, r] : ranks) EXPECT_EQ(settings_field_rank(Json::parse(e)), r) << e;
  const std::pair<const char*, std::int64_t> positions[] = {
      {R"({"index":4})", 4}, {R"({"index":-2.7})", -2}, {R"({"index":1e300})", 9223372036854775807},
      {R"({"index":"3"})", 0}, {"{}", 0},
  };
  for (auto [d, p] : positions) EXPECT_EQ(index_position(Json::parse(d)), p) << d;
}

// Pages with an order come first, c (1024) before a (2048); d (9) and b (5) follow by latest
// update.
TEST_F(Queries, PagesChartsAndProducts) {
  exec(R"(INSERT INTO pages (id, doc) VALUES
            ('a', '{"_id":"a","order":2048}'), ('b', '{"_id":"b","updated_at":5}'),
            ('c', '{"_id":"c","order":1024}'), ('d', '{"_id":"d","updated_at":9}');
          INSERT INTO charts (id, page, doc) VALUES ('x', 'a', '{"_id":"x"}'), ('y', 'c', '{"_id":"y"}');
          INSERT INTO products (id, doc) VALUES ('p1', '{"name":"abc"}'), ('p2', '{"name":"ABCD"}'),
            ('p3', '{"name":"abc","deletedAt":1}'), ('p4', '{}'), ('p5', '{"name":"xyz"}');
          INSERT INTO databases (id, doc) VALUES ('d1', '{"_id":"d1"}');)");
  std::vector<std::string> order;
  for (const auto& p : q("pages_by_db")) order.push_back(p["_id"]);
  EXPECT_EQ(order, (std::vector<std::string>{"c", "a", "d", "b"}));
  EXPECT_EQ(q("charts_by_page", Json{{"page", "c"}}).dump(), R"([{"_id":"y"}])");
  EXPECT_EQ(q("charts_all").size(), 2u);
  EXPECT_EQ(q("database_get")["_id"], "d1");
  // Of the five products p3 is deleted and p4 has no name, so a search never returns them. "a_c"
  // then matches "abc" and the start of "ABCD"; the empty search adds "xyz". The plain list and
  // the lookup by id still show deleted products.
  EXPECT_EQ(q("products_search", Json{{"query", "a_c"}}).size(), 2u) << "_ is a wildcard; case is ignored";
  EXPECT_EQ(q("products_search").size(), 3u) << "every live named product";
  EXPECT_EQ(q("products_by_db").size(), 5u);
  EXPECT_EQ(q("product_get", Json{{"product", "p3"}})["deletedAt"], 1);
  exec("DELETE FROM databases");
  EXPECT_EQ(q("database_get"), nullptr);
}

// The answer goes to the window as text; whichever way a stored text takes
// (copied as it stands or read and written again), the bytes must be those
// of the answer's value written out.
TEST_F(Queries, AnswerTextIsTheValueWrittenOut) {
  // The samples mix texts that are already compact with ones that must be rewritten: needless
  // escapes, blanks, a repeated key, and numbers in unusual spellings or just outside the 64-bit
  // ranges, such as 18446744073709551616. The order values also steer pages_by_db through
  // integers, a fraction and a missing order.
  const std::string docs[] = {
      R"({"_id":"plain","order":1,"settings":{"columns":[{"id":"a1"}],"deep":{"x":[1,[2,{"y":null}]],"e":{}}}})",
      R"({"_id":"escapes","order":2,"name":"caf\u00e9 \ud83d\ude00 \/ \u000a \"q\" \\","tab":"\t\u0001"})",
      R"({"_id":"utf8","order":3,"name":"café 😀 日本","ctl":"\u001f"})",
      R"({"_id":"numbers","order":4.5,"n":[1.0,1e2,-0,0.10,18446744073709551616,-9223372036854775809,1E-7,5e-324]})",
      R"({ "_id" : "spaced", "order" : 5 })",
      R"({"_id":"twice","order":6,"k":1,"k":{"a":2}})",
      R"({"_id":"edges","order":18446744073709551615,"m":-9223372036854775808,"f":[0.1,-0.0,1e+300]})",
      R"({"_id":"unordered"})",
  };
  // The id is taken from the document itself, so lookups by "escapes" or "numbers" find their row.
  // Each chart uses its id as its page too, so charts_by_page returns exactly one.
  for (const auto& doc : docs) {
    std::string id = Json::parse(doc)["_id"];
    ASSERT_TRUE(execute_cached(db_.conn, "INSERT INTO pages (id, doc) VALUES (?1, ?2)", {id, doc}));
    ASSERT_TRUE(execute_cached(db_.conn, "INSERT INTO products (id, doc) VALUES (?1, ?2)", {id, doc}));
    ASSERT_TRUE(execute_cached(db_.conn, "INSERT INTO charts (id, page, doc) VALUES (?1, ?1, ?2)", {id, doc}));
  }
  exec(R"(INSERT INTO databases (id, doc) VALUES ('d', '{"_id":"d","name":"caf\u00e9"}'))");
  // Record keys are any text: quotes, backslashes, controls, UTF-8 and bytes that are not.
  const std::string keys[] = {"EP1", "E\"P", "back\\slash", "tab\there", "\x01", "\x7f", "Ω ✓", "bad \xff\xfe", ""};
  // The loop index becomes seq, the column the key lists are sorted by, so the awkward keys come
  // out in the order of the array. The papers are marked pending to appear in records_pending.
  for (std::size_t i = 0; i < std::size(keys); ++i) {
    ASSERT_TRUE(execute_cached(db_.conn, "INSERT INTO patents (seq, pub, added_at) VALUES (?1, ?2, 1)",
                               {static_cast<std::int64_t>(i), keys[i]}));
    ASSERT_TRUE(execute_cached(db_.conn, "INSERT INTO papers (seq, id, added_at, corpus) VALUES (?1, ?2, 1, 'pending')",
                               {static_cast<std::int64_t>(i), keys[i]}));
  }
  // The first five are written directly from the rows, the last three go through the value.
  // charts_all is also given null in place of an object.
  const std::pair<const char*, Json> queries[] = {
      {"records_list", Json{{"object", "patent"}}}, {"records_pending", Json{{"object", "paper"}}},
      {"pages_by_db", Json::object()}, {"products_by_db", Json::object()}, {"charts_all", nullptr},
      {"page_get", Json{{"page", "escapes"}}}, {"database_get", Json::object()},
      {"charts_by_page", Json{{"page", "numbers"}}},
  };
  for (const auto& [name, params] : queries) {
    auto text = run_local_query_text(db_, name, params);
    ASSERT_TRUE(text) << name << ": " << text.error().display();
    std::string written;
    append_compact_json(written, q(name, params));
    EXPECT_EQ(*text, written) << name;
  }
  // Comparing two routes would also succeed if both returned nothing, so this checks that the text
  // is valid JSON and holds each stored page.
  EXPECT_EQ(Json::parse(*run_local_query_text(db_, "pages_by_db", {})).size(), std::size(docs));
}

// In turn: a cut-off object, a byte that is not UTF-8, nesting 200 deep, a number too large for a
// double, text after the end, and an empty text. The text route must reject each with the same
// error as the value route, even where it could have copied the bytes.
TEST_F(Queries, AnswerTextFailsAsTheValueDoes) {
  const std::string broken[] = {
      R"({"a":)", "{\"a\":\"\xff\"}", std::string(200, '[') + std::string(200, ']'), "[1e400]", R"({"a":1} x)",
      "",
  };
  for (const auto& doc : broken) {
    exec("DELETE FROM products");
    // A good document is inserted along with the bad one, so output may already have been gathered
    // when the error occurs; the whole answer must still fail.
    ASSERT_TRUE(execute_cached(db_.conn, "INSERT INTO products (id, doc) VALUES ('ok', '{\"a\":1}'), ('bad', ?1)",
                               {doc}));
    auto value = run_local_query(db_, "products_by_db", Json::object());
    auto text = run_local_query_text(db_, "products_by_db", Json::object());
    ASSERT_FALSE(value) << doc;
    ASSERT_FALSE(text) << doc;
    EXPECT_EQ(text.error(), value.error()) << doc;
  }
  // A stored page the SQL itself cannot read fails there, the same for both.
  exec(R"(INSERT INTO pages (id, doc) VALUES ('p', '{"order":'))");
  auto value = run_local_query(db_, "pages_by_db", Json::object());
  ASSERT_FALSE(value);
  EXPECT_EQ(run_local_query_text(db_, "pages_by_db", Json::object()).error(), value.error());
  // An unknown name reaches its error through the value route, whereas the wrong record kind below
  // is caught in the text function's own branch.
  EXPECT_EQ(run_local_query_text(db_, "nope", Json::object()).error(), fails("nope"));
  EXPECT_EQ(run_local_query_text(db_, "records_pending", Json{{"object", "patent"}}).error(),
            fails("records_pending", Json{{"object", "patent"}}));
}

// EP2 is inserted before EP1, so the result shows sorting by seq, and the deleted EP3 is left out.
// W2 is not pending and stays out of that list. Kinds are case-sensitive, and patents have no
// pending list at all.
TEST_F(Queries, RecordKeys) {
  exec(R"(INSERT INTO patents (seq, pub, added_at, deletedAt) VALUES (2, 'EP2', 1, NULL), (1, 'EP1', 1, NULL), (3, 'EP3', 1, 9);
          INSERT INTO papers (seq, id, added_at, corpus) VALUES (1, 'W1', 1, 'pending'), (2, 'W2', 1, 'cached');)");
  EXPECT_EQ(q("records_list", Json{{"object", "patent"}}).dump(), R"(["EP1","EP2"])");
  EXPECT_EQ(q("records_pending", Json{{"object", "paper"}}).dump(), R"(["W1"])");
  EXPECT_EQ(fails("records_list"), StoreError::io("unknown record kind: none"));
  EXPECT_EQ(fails("records_list", Json{{"object", "Patent"}}), StoreError::io("unknown record kind: Patent"));
  EXPECT_EQ(fails("records_pending", Json{{"object", "patent"}}), StoreError::io("unknown record kind: patent"));
}

// The 23 entries are the index followed by 22 columns, so position 22 is the last column. Both
// kinds have that count but differ in prefix, version and column names.
TEST_F(Queries, ManifestEntriesAndRemovedChunks) {
  exec(R"(INSERT INTO databases (id, doc) VALUES ('d', '{"metadata":{"export_versions":{"patent":7,"paper":2}}}'))");
  Json m = q("manifest", Json{{"object", "patent"}});
  EXPECT_EQ(m.begin().key(), "exportVersion");
  EXPECT_EQ(m["exportVersion"], 7);
  ASSERT_EQ(m["entries"].size(), 23u);
  EXPECT_EQ(m["entries"][0].dump(), R"({"attribute":"index","key":"local/d/7/index","url":null})");
  EXPECT_EQ(m["entries"][1]["key"], "local/d/7/publication_number");
  EXPECT_EQ(m["entries"][22]["key"], "local/d/7/figures");
  // An unknown kind, one of the wrong type and a missing one all give the patent manifest, unlike
  // the record lists, which refuse them.
  for (const Json& other : {Json{{"object", "thing"}}, Json{{"object", 5}}, Json::object()})
    EXPECT_EQ(q("manifest", other), m) << other.dump();

  Json paper = q("manifest", Json{{"object", "paper"}});
  ASSERT_EQ(paper["entries"].size(), 23u);
  EXPECT_EQ(paper["entries"][0]["key"], "local/d_paper/2/index");
  EXPECT_EQ(paper["entries"][1]["key"], "local/d_paper/2/title");

  // The database document has no version for standards, so the version falls back to 0 and no
  // entries are built.
  Json standard = q("manifest", Json{{"object", "standard"}});
  EXPECT_EQ(standard["exportVersion"], 0);
  EXPECT_EQ(standard["entries"].dump(), "[]");
}

// Expected order: the operation deleted at 10 (US1), then the one at 20 split into 8,000 keys and
// 1, then the leftover rows. EP5 and US1 are flagged deleted but already listed by an operation,
// LIVE is not deleted, and the paper operation belongs to another kind, so ZZ1 alone is left over.
TEST_F(Queries, ManifestSplitsRemovedKeysAndListsEachOnce) {
  exec(R"(INSERT INTO databases (id, doc) VALUES ('d', '{}'))");
  // One trash operation of 8,001 patents, a second of one, and rows trashed
  // without an operation of their own.
  Json keys = Json::array();
  for (int i = 0; i < 8001; ++i) keys.push_back("EP" + std::to_string(i));
  Json big = {{"trash", {{"kind", "patent"}, {"records", keys}}}, {"deletedAt", 20}};
  Json small = {{"trash", {{"kind", "patent"}, {"records", {"US1"}}}}, {"deletedAt", 10}};
  Json other = {{"trash", {{"kind", "paper"}, {"records", {"W1"}}}}, {"deletedAt", 5}};
  // The views point into temporary strings made by dump(). These live until the end of the full
  // expression, so the call must finish using them there.
  ASSERT_TRUE(execute_statement(db_.conn, "INSERT INTO operations (id, doc) VALUES ('big', ?1), ('small', ?2), ('other', ?3)",
                                {std::string_view(big.dump()), std::string_view(small.dump()),
                                 std::string_view(other.dump())}));
  exec("INSERT INTO patents (seq, pub, added_at, deletedAt) VALUES (1, 'EP5', 1, 20), (2, 'ZZ1', 1, 3), (3, 'US1', 1, 10), (4, 'LIVE', 1, NULL)");
  Json m = q("manifest");
  EXPECT_EQ(m["exportVersion"], 0);
  EXPECT_EQ(m["entries"].dump(), "[]");
  const Json& removed = m["removed"];
  ASSERT_EQ(removed.size(), 4u);
  EXPECT_EQ(removed[0].dump(), R"(["US1"])") << "oldest trash first";
  EXPECT_EQ(removed[1].size(), 8000u);
  EXPECT_EQ(removed[2].dump(), R"(["EP8000"])");
  EXPECT_EQ(removed[3].dump(), R"(["ZZ1"])") << "only keys no operation lists";

  // One operation with malformed records makes the whole manifest fail; it is not skipped, which
  // would drop its keys unnoticed.
  exec(R"(INSERT INTO operations (id, doc) VALUES ('bad', '{"trash":{"kind":"patent","records":"EP1"},"deletedAt":1}'))");
  EXPECT_EQ(fails("manifest").kind, StoreError::Kind::Io);
}

// The key joins its parts with slashes under "local". Document kinds are matched by exact case,
// and an unknown one gives no value.
TEST(LocalColumnKey, JoinsIdVersionAndAttribute) {
  EXPECT_EQ(local_column_key("l0cx", 12, "title"), "local/l0cx/12/title");
  EXPECT_EQ(parse_document_kind("paper"), DocumentKind::Paper);
  EXPECT_EQ(parse_document_kind("Paper"), std::nullopt);
}

}  // namespace
}  // namespace zentrova::store
