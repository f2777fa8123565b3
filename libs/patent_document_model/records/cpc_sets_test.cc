// CPC sets: symbols as texts and as full classification entries.

#include "record_error_cases.h"

namespace pdm::testing {
namespace {

// Reads CPC sets from JSON, where a set may list its symbols as plain texts, as full
// classification entries, or both. No field is required, so the tests begin with the empty forms,
// go on to a list that mixes the spellings, and end with refused inputs and their paths.
TEST(CpcSets, DefaultsWriterAndLists) {
  for (auto form : {"{}", "[]"}) {
    auto set = read_ok<CpcSet>(form);
    EXPECT_FALSE(set.group_number || set.writer);
    EXPECT_TRUE(set.symbols.empty() && set.entries.empty());
  }
  // The last set uses the array form, so two nulls and an empty list hold the places before its
  // entries, which are the fourth position.
  auto sets = read_ok<std::vector<CpcSet>>(
      R"([{"writer":"docdb","group_number":"12"},{"writer":{"docdb":null}},)"
      R"({"writer":null,"symbols":["A61K 9/00","A61K 9/00"]},[null,null,[],[{"symbol":"A61K 9/00"}]]])");
  ASSERT_EQ(sets.size(), 4u);
  ASSERT_TRUE(sets[0].writer && sets[1].writer);
  EXPECT_EQ(sets[0].writer->value, ClassificationWriter::docdb);
  // The plain string and the one-key object must give equal writers.
  EXPECT_EQ(sets[1].writer, sets[0].writer);
  EXPECT_EQ(sets[0].group_number, "12");
  EXPECT_FALSE(sets[2].writer.has_value());
  // The repeated symbol is kept; the list is not reduced to distinct values.
  EXPECT_EQ(sets[2].symbols, (std::vector<std::string>{"A61K 9/00", "A61K 9/00"}));
  ASSERT_EQ(sets[3].entries.size(), 1u);
  EXPECT_EQ(sets[3].entries[0].symbol, "A61K 9/00");
}

TEST(CpcSets, Errors) {
  // Optional fields accept null but the lists do not. The set has four positions, so a fifth
  // element is refused as trailing even when it is null.
  expect_errors<CpcSet>({
      {R"({"group_number":12})", "invalid type: integer `12`, expected a string", "group_number"},
      {R"({"writer":"DOCDB"})",
       "unknown variant `DOCDB`, expected " + expected_keys({"ep_full_text", "us_full_text", "docdb"}), "writer"},
      {R"({"symbols":null})", "invalid type: null, expected a sequence", "symbols"},
      {R"({"symbols":["A",1]})", "invalid type: integer `1`, expected a string", "symbols[1]"},
      {R"({"entries":[{"symbol":"A"},{}]})", "missing field `symbol`", "entries[1]"},
      {R"({"sets":[]})", "unknown field `sets`, expected " + expected_keys({"group_number", "writer", "symbols", "entries"}),
       "sets"},
      {R"([null,null,[],[],null])", "trailing characters", "."},
  });
}

}  // namespace
}  // namespace pdm::testing
