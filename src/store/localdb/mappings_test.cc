#include "store/localdb/mappings.h"

#include <map>

#include <gtest/gtest.h>

namespace zentrova::store {
namespace {

ProductLabel products(std::map<std::string, std::string> names) {
  return [names = std::move(names)](const std::string& id) -> StoreResult<std::string> {
    auto it = names.find(id);
    return it == names.end() || it->second.empty() ? std::string("Untitled product") : it->second;
  };
}

TEST(ClaimLabel, NamesRecordClaimAndEveryTarget) {
  const auto names = products({{"p1", "Alpha"}, {"p2", ""}});
  struct Case { const char* doc; const char* label; };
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
  const ProductLabel failing = [](const std::string&) -> StoreResult<std::string> {
    return std::unexpected(StoreError::sqlite("disk I/O error"));
  };
  const Json doc = Json::parse(R"({"record":"R","attribute":"p","value":{"kind":"product","claim":1}})");
  EXPECT_EQ(claim_label(doc, failing).error(), StoreError::sqlite("disk I/O error"));
}

TEST(MappingRows, KindAndNumericClaimMakeAMappingRow) {
  struct Case { const char* doc; bool mapping; };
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
  EXPECT_FALSE(claim_value_matches(3, "patent", Json::parse(R"({"claim":3.0,"kind":"patent"})")));
  EXPECT_FALSE(claim_value_matches(3, "patent", Json::parse(R"({"claim":3,"kind":"paper"})")));
  EXPECT_FALSE(claim_value_matches(3, "patent", Json::parse(R"([3,"patent"])")));
}

TEST(DefaultClaimValue, KeepsOnlyIntegerDependencies) {
  const Json mixed = Json::parse(R"([1,"x",2,2.5])");
  EXPECT_EQ(default_claim_value("patent", 4, &mixed), Json::parse(R"({"kind":"patent","claim":4,"dependsOn":[1,2]})"));
  const Json none = Json::parse(R"(["x"])");
  EXPECT_EQ(default_claim_value("patent", 4, &none), Json::parse(R"({"kind":"patent","claim":4})"));
  EXPECT_EQ(default_claim_value("product", 1, nullptr), Json::parse(R"({"kind":"product","claim":1})"));
}

}  // namespace
}  // namespace zentrova::store
