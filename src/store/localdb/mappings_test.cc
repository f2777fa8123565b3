/*
 * Tests the claim mapping code in two tiers: plain checks of labels, row recognition and claim
 * values on parsed JSON, then database checks that run the mutations and read the stored rows
 * back. ClaimRows wraps the upsert so that a test deals with an id or an error. LegacySplit builds
 * on it with one old-style row whose summaries, snapshots and deltas the split must turn into
 * claim rows. The upsert, value and score calls get their time as a small literal such as 100, so
 * an unchanged updated_at shows that a call wrote nothing.
 */
#include "store/localdb/mappings.h"

#include <map>

#include <gtest/gtest.h>

#include "store/localdb/values_queries.h"
#include "store/localdb/values_testing.h"

namespace zentrova::store {
namespace {

// A missing id and an empty stored name both give "Untitled product", and the lookup never fails,
// so label tests need no database. The map is moved into the closure, which owns the names for as
// long as the function object lives.
ProductLabel products(std::map<std::string, std::string> names) {
  return [names = std::move(names)](const std::string& id) -> StoreResult<std::string> {
    auto it = names.find(id);
    return it == names.end() || it->second.empty() ? std::string("Untitled product") : it->second;
  };
}

TEST(ClaimLabel, NamesRecordClaimAndEveryTarget) {
  const auto names = products({{"p1", "Alpha"}, {"p2", ""}});
  struct Case { const char* doc; const char* label; };
  // The claim is printed as its JSON text: 2.0 stays "2.0", and a missing claim leaves two spaces
  // in a row. The lookup serves product rows; the paper row shows the raw "p1" although a product
  // with that id exists. Splitting at "+" keeps empty parts, so "a++b" becomes "a +  + b".
  const Case cases[] = {
      {R"({"record":"EP1","attribute":"p1+p2","value":{"kind":"product","claim":3}})",
       "EP1 · Claim 3 · Alpha + Untitled product"},
      {R"({"record":"R","attribute":"A+B","value":{"kind":"patent","claim":7}})", "R · Claim 7 · A + B"},
      {R"({"record":"R","attribute":"p1","value":{"kind":"paper","claim":2.0}})", "R · Claim 2.0 · p1"},
      {R"({"attribute":"ghost","value":{"kind":"product"}})", " · Claim  · Untitled product"},
      {R"({"record":"R","attribute":"a++b","value":{"kind":"patent","claim":1}})", "R · Claim 1 · a +  + b"},
  };
  for (const auto& c : cases) EXPECT_EQ(claim_label(Json::parse(c.doc), names), c.label) << c.doc;
}

TEST(ClaimLabel, PassesOnAFailedProductRead) {
  // The error itself is compared below, not just the failure, so the label has to hand the
  // lookup's StoreError back unchanged.
  const ProductLabel failing = [](const std::string&) -> StoreResult<std::string> {
    return std::unexpected(StoreError::sqlite("disk I/O error"));
  };
  const Json doc = Json::parse(R"({"record":"R","attribute":"p","value":{"kind":"product","claim":1}})");
  EXPECT_EQ(claim_label(doc, failing).error(), StoreError::sqlite("disk I/O error"));
}

TEST(MappingRows, KindAndNumericClaimMakeAMappingRow) {
  struct Case { const char* doc; bool mapping; };
  // The kind is matched with its case and the claim must be a JSON number. 1.5 passes here,
  // although the upsert refuses even 3.0. A claim given as text, or a value that is itself a
  // string, makes no mapping row.
  const Case cases[] = {
      {R"({"value":{"kind":"standard","claim":1}})", true},
      {R"({"value":{"kind":"paper","claim":1.5}})", true},
      {R"({"value":{"kind":"Patent","claim":1}})", false},
      {R"({"value":{"kind":"patent","claim":"1"}})", false},
      {R"({"value":{"note":"x"}})", false},
      {R"({"value":"patent"})", false},
  };
  for (const auto& c : cases) EXPECT_EQ(as_mapping_row(Json::parse(c.doc)), c.mapping) << c.doc;
}

TEST(ClaimValueMatches, ClaimMustBeTheSameIntegerAndKindTheSameText) {
  EXPECT_TRUE(claim_value_matches(3, "patent", Json::parse(R"({"claim":3,"kind":"patent","x":1})")));
  // 3.0 equals 3 as a number but is a JSON float, and the match asks for an integer. The extra
  // member x in the case above does no harm.
  EXPECT_FALSE(claim_value_matches(3, "patent", Json::parse(R"({"claim":3.0,"kind":"patent"})")));
  EXPECT_FALSE(claim_value_matches(3, "patent", Json::parse(R"({"claim":3,"kind":"paper"})")));
  EXPECT_FALSE(claim_value_matches(3, "patent", Json::parse(R"([3,"patent"])")));
}

TEST(DefaultClaimValue, KeepsOnlyIntegerDependencies) {
  // Of these four elements 1 and 2 survive. When nothing survives, as with ["x"] below, dependsOn
  // is left out instead of being written as an empty array, just as for a null pointer.
  const Json mixed = Json::parse(R"([1,"x",2,2.5])");
  EXPECT_EQ(default_claim_value("patent", 4, &mixed), Json::parse(R"({"kind":"patent","claim":4,"dependsOn":[1,2]})"));
  const Json none = Json::parse(R"(["x"])");
  EXPECT_EQ(default_claim_value("patent", 4, &none), Json::parse(R"({"kind":"patent","claim":4})"));
  EXPECT_EQ(default_claim_value("product", 1, nullptr), Json::parse(R"({"kind":"product","claim":1})"));
}

// Runs upserts in the database "db" under the org "org". The helpers use EXPECT because gtest's
// fatal ASSERT cannot be used in a function that returns a value; after a failed expectation they
// hand back an empty Json or a default StoreError, and the test goes on.
class ClaimRows : public testing::ValuesDbTest {
 protected:
  Json upsert(const std::string& args, std::int64_t now = 100) {
    auto r = mappings_upsert(conn(), "db", "org", now, Json::parse(args));
    // The streamed text is evaluated only when the expectation fails, so error() is read only when
    // there is one.
    EXPECT_TRUE(r) << args << ": " << r.error().display();
    return r ? *r : Json();
  }
  StoreError upsert_error(const std::string& args) {
    auto r = mappings_upsert(conn(), "db", "org", 100, Json::parse(args));
    EXPECT_FALSE(r) << args;
    return r ? StoreError{} : r.error();
  }
};

TEST_F(ClaimRows, UpsertCreatesOnceAndReplacesOnlyWithAValue) {
  const Json id = upsert(R"({"record":"EP1","attribute":"EP2","claim":3,"kind":"patent","dependsOn":[1,"x",2]})");
  // Same record, attribute, claim and kind but no value: the call finds the first row and leaves
  // it alone. updated_at stays 100 although this call passes 200, and dependsOn keeps [1,2].
  EXPECT_EQ(upsert(R"({"record":"EP1","attribute":"EP2","claim":3,"kind":"patent"})", 200), id);
  Json row = doc("values", id);
  EXPECT_EQ(row["value"], testing::canon(R"({"kind":"patent","claim":3,"dependsOn":[1,2]})"));
  EXPECT_EQ(row["updated_at"], 100);
  EXPECT_EQ(row["_creationTime"], 100);
  EXPECT_EQ(row["org"], "org");

  // With a value, the same row takes it: matched appears and the time moves to 300. The count
  // below shows that no second row was added.
  EXPECT_EQ(upsert(R"({"record":"EP1","attribute":"EP2","claim":3,"kind":"patent","value":{"kind":"patent","claim":3,"matched":1}})", 300),
            id);
  row = doc("values", id);
  EXPECT_EQ(row["value"]["matched"], 1);
  EXPECT_EQ(row["updated_at"], 300);
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"values\""), 1);
}

TEST_F(ClaimRows, UpsertRefusesBadClaimKindAndValue) {
  struct Case { const char* args; const char* message; };
  // A float claim is reported like an absent one, so the argument has to be an integer. A value
  // that is present must repeat the kind and integer claim of the arguments, and an explicit null
  // counts as a present value, not as a missing one.
  const Case cases[] = {
      {R"({"record":"r","attribute":"a","claim":3.0,"kind":"patent"})", "missing number arg: claim"},
      {R"({"record":"r","attribute":"a","kind":"patent"})", "missing number arg: claim"},
      {R"({"record":"r","attribute":"a","claim":3,"kind":"Patent"})", "unknown mapping target kind: Patent"},
      {R"({"record":"r","attribute":"a","claim":3,"kind":"patent","value":{"kind":"patent","claim":4}})",
       "value must be the patent mapping value of claim 3."},
      {R"({"record":"r","attribute":"a","claim":3,"kind":"patent","value":{"kind":"patent","claim":3.0}})",
       "value must be the patent mapping value of claim 3."},
      {R"({"record":"r","attribute":"a","claim":3,"kind":"patent","value":null})",
       "value must be the patent mapping value of claim 3."},
      {R"({"attribute":"a","claim":3,"kind":"patent"})", "missing string arg: record"},
  };
  for (const auto& c : cases) EXPECT_EQ(upsert_error(c.args), StoreError::io(c.message)) << c.args;
  // A refused call must leave nothing behind; a row written before a failed check would show up
  // here.
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"values\""), 0);
}

TEST_F(ClaimRows, ValueAndScoreKeepKindAndClaim) {
  const std::string id = upsert(R"({"record":"r","attribute":"a","claim":2,"kind":"paper"})");
  const Json good = Json::parse(R"({"value":{"kind":"paper","claim":2,"matched":2,"total":5}})");
  Json args = good;
  args["id"] = id;
  ASSERT_TRUE(mappings_value(conn(), 400, args));
  EXPECT_EQ(doc("values", id)["updated_at"], 400);

  // Moving the value from claim 2 to claim 9 would make the row stand for another claim. The
  // message names the stored kind and claim, paper and 2, and leaving the value out altogether
  // gives the same answer.
  args["value"]["claim"] = 9;
  EXPECT_EQ(mappings_value(conn(), 400, args).error(), StoreError::io("value must be the paper mapping value of claim 2."));
  args.erase("value");
  EXPECT_EQ(mappings_value(conn(), 400, args).error(), StoreError::io("value must be the paper mapping value of claim 2."));

  EXPECT_EQ(mappings_score(conn(), 500, Json{{"id", id}, {"score", 0.75}}).value(), Json(nullptr));
  EXPECT_EQ(doc("values", id)["value"]["score"], 0.75);
  EXPECT_EQ(mappings_score(conn(), 500, Json{{"id", id}, {"score", "1"}}).error(),
            StoreError::io("missing number arg: score"));

  // This row holds just the default value, without the matched and total of the row above. Scoring
  // it succeeds but stores nothing: no score appears and updated_at stays 100, not 600.
  const std::string bare = upsert(R"({"record":"r","attribute":"a","claim":3,"kind":"paper"})");
  ASSERT_TRUE(mappings_score(conn(), 600, Json{{"id", bare}, {"score", 1}}));
  EXPECT_FALSE(doc("values", bare)["value"].contains("score"));
  EXPECT_EQ(doc("values", bare)["updated_at"], 100);

  // The row "plain" exists, but its value is text and not a mapping value, so it gets the same
  // answer as an id that has no row.
  put("values", R"({"_id":"plain","record":"r","attribute":"t","value":"x"})");
  for (const char* missing : {"plain", "nothing"})
    EXPECT_EQ(mappings_score(conn(), 1, Json{{"id", missing}, {"score", 1}}).error(),
              StoreError::io(std::string("mapping row not found: ") + missing));
}

TEST_F(ClaimRows, LabelNamesProductsFromTheirRows) {
  put("products", R"({"_id":"p1","name":"Alpha"})");
  put("products", R"({"_id":"p2","name":""})");
  const Json row = Json::parse(R"({"record":"EP1","attribute":"p1+p2","value":{"kind":"product","claim":3}})");
  // This overload takes the connection, so the names come from the products rows put above. The
  // empty name of p2 leads to the same fallback text as in the plain tests.
  EXPECT_EQ(claim_label(conn(), row).value(), "EP1 · Claim 3 · Alpha + Untitled product");
}

TEST_F(ClaimRows, RefsRewriteUpdatesOnlyExistingVersionsAndChecksSteps) {
  // This row has to exist for the mapping_target_kinds marker that is checked in its metadata
  // below.
  put("databases", R"({"_id":"db","metadata":{}})");
  exec("INSERT INTO snapshots VALUES ('k', 1, 'old'), ('k', 2, 'keep')");
  exec("INSERT INTO deltas VALUES ('k', 2, '1', '[\"old\"]')");
  // Each good entry is followed by one that must have no effect. Version 1.0 is a float, so "no"
  // does not replace "new"; the key "none" has no row and must not gain one; steps given as a
  // string leave the array written just before.
  const Json args = Json::parse(R"({
      "snapshots":[{"key":"k","version":1,"content":"new"},{"key":"k","version":1.0,"content":"no"},
                   {"key":"none","version":1,"content":"x"}],
      "deltas":[{"key":"k","version":2,"steps":["s1","s2"]},{"key":"k","version":2,"steps":"skipped"}]})");
  ASSERT_TRUE(mapping_refs_rewrite(conn(), args));
  EXPECT_EQ(rows("SELECT key, version, content FROM snapshots ORDER BY version"),
            (std::vector<std::string>{"k|1|new", "k|2|keep"}));
  EXPECT_EQ(rows("SELECT steps FROM deltas"), std::vector<std::string>{R"(["s1","s2"])"});
  EXPECT_EQ(doc("databases", "db")["metadata"]["mapping_target_kinds"], true);

  // Steps that are no array were skipped above, but an array holding something other than strings
  // fails the call. So does a snapshot without a key.
  auto bad = mapping_refs_rewrite(conn(), Json::parse(R"({"deltas":[{"key":"k","version":2,"steps":[1]}]})"));
  EXPECT_EQ(bad.error(), StoreError::io("steps must be an array of strings"));
  auto no_key = mapping_refs_rewrite(conn(), Json::parse(R"({"snapshots":[{"version":1,"content":"x"}]})"));
  EXPECT_EQ(no_key.error(), StoreError::io("missing string arg: key"));
}

// A legacy row L (record R, target A) with summaries for claims 1, 2, 2 and a
// dropped 3; claim 1's note under "A:R:1", claim 3's under both old keys.
class LegacySplit : public ClaimRows {
 protected:
  void SetUp() override {
    ClaimRows::SetUp();
    put("databases", R"({"_id":"db","metadata":{}})");
    // The kind comes from the target, since the value itself has none. The last summary, "x", is
    // not an object and so carries no claim.
    put("values", R"({"_id":"L","record":"R","attribute":"A","_creationTime":5,"updated_at":6,"search":"s",
        "sorting":"s","target":{"kind":"patent"},
        "value":{"summaries":[{"claim":1,"m":1},{"claim":2},{"claim":2,"again":true},{"claim":3,"dropped":true},"x"]}})");
    exec("INSERT INTO snapshots VALUES ('A:R:1', 1, 'note of 1'), ('A:R:3', 1, 'x'), ('L:3', 1, 'y')");
    exec("INSERT INTO deltas VALUES ('L:3', 1, 'null', '[]')");
  }
  Json split(const Json& args = Json::object()) {
    auto r = mapping_claims_split(conn(), args);
    EXPECT_TRUE(r) << r.error().display();
    return r ? *r : Json();
  }
};

TEST_F(LegacySplit, OneClaimRowPerClaimFirstKeepingTheLegacyId) {
  // Ready-made values can be passed per legacy id. The one for claim 2 agrees with the row's kind
  // and is used, which gives matched 4. The one for claim 1 says paper while the row's target is
  // patent, so claim 1 stays patent.
  const Json args = Json::parse(R"({"values":{"L":[{"kind":"patent","claim":2,"matched":4},{"kind":"paper","claim":1}]}})");
  // Counts legacy rows, not the claim rows made from them: one row went in and two came out.
  EXPECT_EQ(split(args), 1);
  auto claims = rows("SELECT id = 'L', doc ->> '$.value.claim', doc ->> '$.value.kind', doc ->> '$.value.matched' "
                     "FROM \"values\" ORDER BY doc ->> '$.value.claim'");
  // The first column is the truth value of id = 'L'. Claim 1 comes first in the summaries and
  // keeps the id; claim 2 gets a new one. The repeated claim 2 and the dropped claim 3 add no row.
  EXPECT_EQ(claims, (std::vector<std::string>{"1|1|patent|NULL", "0|2|patent|4"}));
  Json first = doc("values", "L");
  for (const char* gone : {"target", "search", "sorting", "claim"}) EXPECT_FALSE(first.contains(gone)) << gone;
  EXPECT_EQ(first["_creationTime"], 5);
  // Claim 1's note moves from "A:R:1" to the id of its row, L. Both snapshots of the dropped claim
  // 3 go, and so does its delta.
  EXPECT_EQ(rows("SELECT key, content FROM snapshots"), std::vector<std::string>{"L|note of 1"});
  EXPECT_EQ(count("SELECT COUNT(*) FROM deltas"), 0);
  EXPECT_EQ(doc("databases", "db")["metadata"]["mapping_claim_values"], true);
  EXPECT_EQ(split(), 0);  // nothing legacy is left
}

TEST_F(LegacySplit, ClaimsThatAlreadyHaveRowsAreNotConvertedAgain) {
  // Claim 2 has its own row before the split starts. The legacy row still counts as converted but
  // adds claim 1 alone, so two rows remain in total.
  upsert(R"({"record":"R","attribute":"A","claim":2,"kind":"patent"})");
  EXPECT_EQ(split(), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"values\" WHERE doc ->> '$.value.claim' = 2"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"values\""), 2);
}

TEST_F(LegacySplit, RowsWithoutClaimsOrKindsAndTheirPreview) {
  // Adds three shapes beside L: "empty" has a kind but no summaries, "prodrow" has no target but
  // its attribute is the id of a stored product, and "unknown" has a claim but nothing that tells
  // its kind.
  put("products", R"({"_id":"prod"})");
  put("values", R"({"_id":"empty","record":"R2","attribute":"B","target":{"kind":"paper"},"value":{}})");
  put("values", R"({"_id":"prodrow","record":"R3","attribute":"prod","value":{"summaries":[{"claim":4}]}})");
  put("values", R"({"_id":"unknown","record":"R4","attribute":"C","value":{"summaries":[{"claim":1}]}})");
  // With two versions under one key, the preview must show the latest, v2, while the split must
  // carry both over to the row's new key.
  exec("INSERT INTO snapshots VALUES ('prodrow:4', 1, 'v1'), ('prodrow:4', 2, 'v2')");

  auto preview = run_values_query(conn(), "mapping_claims_legacy", Json::object());
  ASSERT_TRUE(preview && *preview);
  std::map<std::string, Json> by_id;
  for (const auto& e : **preview) by_id[e["id"]] = e;
  // The three are L, prodrow and empty; unknown is left out. The size is checked first because the
  // index operator used below would add an entry for a missing id.
  EXPECT_EQ(by_id.size(), 3u);
  EXPECT_EQ(by_id["prodrow"].dump(), R"({"id":"prodrow","kind":"product","claims":[{"claim":4,"summary":{"claim":4},"content":"v2"}]})");
  // Claim 2 is listed once and the dropped claim 3 not at all. Claim 2 has no snapshot, so its
  // content is null.
  EXPECT_EQ(by_id["L"]["claims"].size(), 2u);
  EXPECT_EQ(by_id["L"]["claims"][0]["content"], "note of 1");
  EXPECT_EQ(by_id["L"]["claims"][1]["content"], nullptr);
  EXPECT_EQ(by_id["empty"]["claims"], Json::array());

  // The count covers L, prodrow and empty. The last has no claim to turn into and is deleted, yet
  // it counts; unknown keeps its summaries and does not.
  EXPECT_EQ(split(), 3);
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"values\" WHERE id = 'empty'"), 0);
  EXPECT_EQ(doc("values", "unknown")["value"]["summaries"].size(), 1u);
  EXPECT_EQ(doc("values", "prodrow")["value"], testing::canon(R"({"kind":"product","claim":4})"));
  EXPECT_EQ(count("SELECT COUNT(*) FROM snapshots WHERE key = 'prodrow'"), 2);
}

}  // namespace
}  // namespace zentrova::store
