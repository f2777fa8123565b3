/*
 * Exercises the option helpers on in-memory values: which JSON elements become options, how ids
 * map to labels and how repeated ids merge.
 */
#include "store/localdb/multiselect.h"

#include <gtest/gtest.h>

namespace zentrova::store {
namespace {

TEST(AttributeOptions, ReadsObjectsWithStringIdsInOrder) {
  // Six elements give four options. The numeric id and the bare "c" are dropped, b and d get an
  // empty label, and the second "a" stays because reading does not remove duplicates.
  const Json attribute = Json::parse(R"({"config":{"options":[
      {"id":"a","label":"Alpha"}, {"id":"b"}, {"id":3,"label":"x"}, "c",
      {"id":"d","label":7}, {"id":"a","label":"Again"}]}})");
  const std::vector<AttributeOption> want = {
      {"a", "Alpha"}, {"b", ""}, {"d", ""}, {"a", "Again"}};
  EXPECT_EQ(attribute_options(&attribute), want);
  for (const char* text : {R"({})", R"({"config":{"options":{}}})", R"([])"}) {
    const Json doc = Json::parse(text);
    EXPECT_TRUE(attribute_options(&doc).empty()) << text;
  }
  EXPECT_TRUE(attribute_options(nullptr).empty());
}

TEST(OptionLabelsForIds, FollowsSelectionOrderAndFirstMatchingOption) {
  // The option n really has an empty label, and "a" occurs twice, so "Second" must not turn up in
  // the results.
  const std::vector<AttributeOption> options = {{"a", "Alpha"}, {"b", "Beta"}, {"n", ""}, {"a", "Second"}};
  struct Case { std::vector<std::string> ids; std::vector<std::string> labels; };
  const Case cases[] = {
      {{"b", "a"}, {"Beta", "Alpha"}},
      {{"n", "b"}, {"", "Beta"}},
      {{"a", "a"}, {"Alpha", "Alpha"}},
      {{}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(option_labels_for_ids(c.ids, options), c.labels);
}

TEST(ExtendIdSet, CollapsesRepeats) {
  std::unordered_set<std::string> set;
  const std::vector<std::string> ids = {"x", "x", "y"};
  extend_id_set(set, ids);
  EXPECT_EQ(set, (std::unordered_set<std::string>{"x", "y"}));
}

}  // namespace
}  // namespace zentrova::store
