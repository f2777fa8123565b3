/*
 * Runs the named value queries against one small set of rows and checks which rows come back, in
 * what order and with which argument errors. The fixture seeds attributes, plain cells and claim
 * rows in the same database, with some trashed, so that each query has rows it must leave out.
 * Most tests call run_values_query directly through run and fails; one goes through the query
 * dispatcher to show that the names are reachable from there.
 */
#include "store/localdb/values_queries.h"

#include "store/localdb/query.h"
#include "store/localdb/values_testing.h"

namespace zentrova::store {
namespace {

class ValueQueries : public testing::ValuesDbTest {
 protected:
  // v2 is a trashed plain cell and m4 is a trashed twin of m3 with the same target and claim, so a
  // query that forgets deletedAt shows itself by an extra id. Claims 9 and 10 on t1 reveal whether
  // sorting is by number or by text.
  void SetUp() override {
    ValuesDbTest::SetUp();
    put("attributes", R"({"_id":"any","name":"Any"})");
    put("attributes", R"({"_id":"pat","name":"P","object":"patent"})");
    put("attributes", R"({"_id":"prod","name":"Q","object":"product"})");
    put("values", R"({"_id":"v1","record":"r","attribute":"a","value":"x"})");
    put("values", R"({"_id":"v2","record":"r","attribute":"b","value":"y","deletedAt":3})");
    put("values", R"({"_id":"v3","record":"s","attribute":"a","value":"z"})");
    put("values", R"({"_id":"m1","record":"r","attribute":"t2","value":{"kind":"patent","claim":2}})");
    put("values", R"({"_id":"m2","record":"r","attribute":"t1","value":{"kind":"patent","claim":10}})");
    put("values", R"({"_id":"m3","record":"r","attribute":"t1","value":{"kind":"patent","claim":9}})");
    put("values", R"({"_id":"m4","record":"r","attribute":"t1","value":{"kind":"patent","claim":9},"deletedAt":1})");
  }
  // Expects a served name and a successful result. A null Json stands in after a failed
  // expectation, which lets the test go on without reading an empty optional.
  Json run(const std::string& name, const std::string& params = "{}") {
    auto r = run_values_query(conn(), name, Json::parse(params));
    EXPECT_TRUE(r.has_value()) << name;
    if (!r) return Json();
    EXPECT_TRUE(*r) << name << ": " << r->error().display();
    return *r ? **r : Json();
  }
  // The reverse of run: the name must be served and the result inside must be an error. An
  // unserved name also fails here, so a misspelt query cannot pass as an argument error.
  StoreError fails(const std::string& name, const std::string& params) {
    auto r = run_values_query(conn(), name, Json::parse(params));
    EXPECT_TRUE(r && !*r) << name << " " << params;
    return r && !*r ? r->error() : StoreError{};
  }
  static std::vector<std::string> ids(const Json& docs) {
    std::vector<std::string> out;
    for (const auto& d : docs) out.push_back(d["_id"]);
    return out;
  }
  // For statements without an order.
  static std::vector<std::string> sorted_ids(const Json& docs) {
    auto out = ids(docs);
    std::sort(out.begin(), out.end());
    return out;
  }
};

using Ids = std::vector<std::string>;

// For record r the plain list has v1 and the trashed v2, but none of the claim rows. Asking for
// the cell at attribute b gives null, since v2 is the only match and is trashed. The total of
// seven is three plain cells and four claim rows.
TEST_F(ValueQueries, PlainValuesIncludeTrashedRowsExceptTheLiveCellRead) {
  EXPECT_EQ(ids(run("values_by_record", R"({"record":"r"})")), (Ids{"v1", "v2"}));
  EXPECT_EQ(ids(run("values_by_attribute", R"({"attribute":"a"})")), (Ids{"v1", "v3"}));
  EXPECT_EQ(run("value_by_record_attr", R"({"record":"r","attribute":"b"})"), Json(nullptr));
  EXPECT_EQ(run("value_by_record_attr", R"({"record":"r","attribute":"a"})")["_id"], "v1");
  EXPECT_EQ(run("value_get", R"({"value":"m4"})")["deletedAt"], 1);
  EXPECT_EQ(run("value_get", R"({"value":"none"})"), Json(nullptr));
  EXPECT_EQ(run("values_all").size(), 7u);
}

// The number 5 in the list is skipped and does not fail the query. A missing list is treated like
// an empty one.
TEST_F(ValueQueries, ValuesForListedAttributesSkipNonStrings) {
  EXPECT_EQ(ids(run("values_by_record_attrs", R"({"record":"r","attributes":["a",5,"b"]})")), (Ids{"v1", "v2"}));
  EXPECT_EQ(run("values_by_record_attrs", R"({"record":"r"})"), Json::array());
  EXPECT_EQ(run("values_by_record_attrs", R"({"record":"r","attributes":[]})"), Json::array());
}

// The attribute stored without an object appears in all three answers by kind. Passing 7 as the
// object behaves as if none were given.
TEST_F(ValueQueries, AttributesForOneKindIncludeThoseForEveryKind) {
  EXPECT_EQ(sorted_ids(run("attributes_by_db_object", R"({"object":"patent"})")), (Ids{"any", "pat"}));
  EXPECT_EQ(ids(run("attributes_by_db_object")), (Ids{"any"}));
  EXPECT_EQ(ids(run("attributes_by_db_object", R"({"object":7})")), (Ids{"any"}));
  EXPECT_EQ(run("attributes_by_db").size(), 3u);
}

// Sorted by target and then by claim, record r gives t1 with 9, 9 and 10, then t2 with 2, so m1
// comes last in spite of its low claim number. mappings_all instead keeps insertion order and
// drops the trashed m4.
TEST_F(ValueQueries, MappingsOrderedByTargetThenClaimNumber) {
  EXPECT_EQ(ids(run("mappings_by_record", R"({"record":"r"})")), (Ids{"m3", "m4", "m2", "m1"}));
  EXPECT_EQ(ids(run("mappings_by_attribute", R"({"attribute":"t1"})")), (Ids{"m3", "m4", "m2"}));
  EXPECT_EQ(ids(run("mapping_claims", R"({"record":"r","attribute":"t1"})")), (Ids{"m3", "m4", "m2"}));
  EXPECT_EQ(ids(run("mappings_all")), (Ids{"m1", "m2", "m3"}));
}

// The bad inputs leave out record and attribute too, yet the error is about the claim, which shows
// that it is checked first. The largest value, 18446744073709551615, is beyond a signed 64-bit
// integer. Parameters that are an array count as having no arguments.
TEST_F(ValueQueries, OneClaimNeedsAnIntegerClaimFirst) {
  EXPECT_EQ(run("mapping_claim", R"({"claim":9,"record":"r","attribute":"t1"})")["_id"], "m3");
  EXPECT_EQ(run("mapping_claim", R"({"claim":-1,"record":"r","attribute":"t1"})"), Json(nullptr));
  for (const char* bad : {R"({"claim":9.0})", R"({"claim":"9"})", R"({"claim":18446744073709551615})", "{}"})
    EXPECT_EQ(fails("mapping_claim", bad), StoreError::io("missing number arg: claim")) << bad;
  EXPECT_EQ(fails("mapping_claim", R"({"claim":9,"attribute":"t1"})"), StoreError::io("missing string arg: record"));
  EXPECT_EQ(fails("values_by_record", "[]"), StoreError::io("missing string arg: record"));
}

// The snapshot without the word is left out, and the dumped text shows the difference between the
// two lists: content remains an escaped string while steps are real JSON.
TEST_F(ValueQueries, MappingRefDocsUntilTheRewriteFlagIsSet) {
  put("databases", R"({"_id":"db","metadata":{}})");
  exec(R"(INSERT INTO snapshots VALUES ('k', 3, '{"mappingRef":1}'), ('j', 1, 'plain'))");
  exec(R"(INSERT INTO deltas VALUES ('k', 3, 'null', '["mappingRef step"]'))");
  EXPECT_EQ(run("mapping_ref_docs").dump(),
            R"({"snapshots":[{"key":"k","version":3,"content":"{\"mappingRef\":1}"}],)"
            R"("deltas":[{"key":"k","version":3,"steps":["mappingRef step"]}]})");
  // This row contains the searched word but is not valid JSON, so it passes the text filter and
  // then fails the parse.
  exec(R"(INSERT INTO deltas VALUES ('bad', 1, 'null', 'mappingRef ['))");
  EXPECT_EQ(fails("mapping_ref_docs", "{}").kind, StoreError::Kind::Io);
  // The json() call is needed to store a true boolean; a bare 'true' would be stored as a string
  // and not equal 1. The broken delta is still in the table, so the null that follows shows that
  // the flag is checked before any delta is read.
  exec("UPDATE databases SET doc = json_set(doc, '$.metadata.mapping_target_kinds', json('true'))");
  EXPECT_EQ(run("mapping_ref_docs"), Json(nullptr));
}

// The argument errors must come through the dispatcher unchanged. The claim 2.0 is refused even
// though its value is whole.
TEST_F(ValueQueries, AnsweredThroughTheQueryDispatcher) {
  EXPECT_EQ(run_local_query(db_, "value_by_record_attr", Json::parse(R"({"record":"r","attribute":"a"})")).value()["_id"],
            "v1");
  EXPECT_EQ(run_local_query(db_, "mapping_claim", Json::parse(R"({"claim":2.0})")).error(),
            StoreError::io("missing number arg: claim"));
}

// An unknown name gives an empty optional and not an error, which leaves a caller free to try
// other query families. Matching is exact in case and spacing.
TEST_F(ValueQueries, OtherNamesAreNotAnswered) {
  for (const char* name : {"Values_all", "values_all ", "page_get"})
    EXPECT_FALSE(run_values_query(conn(), name, Json::object()).has_value()) << name;
}

}  // namespace
}  // namespace zentrova::store
