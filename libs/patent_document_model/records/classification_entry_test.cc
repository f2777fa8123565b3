// ClassificationEntry: one required symbol, thirteen optional attributes
// that may be cut off the positional form, and two unit enumerations.

#include "record_test_support.h"

namespace pdm::record_tests {
namespace {

// Reads classification entries from JSON and checks which parts may be left out, how the two
// enumerations are spelled and how bad input is refused. An entry may be an object or an array in
// field order, and the same order appears in the key list below, which is the expected tail of the
// unknown-key error. Accepted inputs are read and inspected, while refused ones are compared as
// one string: the message, then " at " and the path, with "." for the entry itself.
constexpr std::string_view kEntryKeys =
    "one of `symbol`, `writer`, `role`, `version`, `edition`, `level`, `position`, `value`, `action_date`, "
    "`status`, `data_source`, `office`, `scheme_origination`, `link_group`";

TEST(ClassificationEntry, SymbolAloneLeavesEveryOtherFieldAbsentInBothForms) {
  for (std::string_view json : {R"({"symbol":"A61K 31/00"})", R"(["A61K 31/00"])"}) {
    const auto e = read_ok<ClassificationEntry>(json);
    EXPECT_EQ(e.symbol, "A61K 31/00") << json;
    // An optional converts to true when it holds a value, so one field that is wrongly present
    // fails the whole check. The streamed JSON tells which form was being read.
    EXPECT_FALSE(e.writer || e.role || e.version || e.edition || e.level || e.position || e.value ||
                 e.action_date || e.status || e.data_source || e.office || e.scheme_origination || e.link_group)
        << json;
  }
}

TEST(ClassificationEntry, WriterAndRoleTakeTheStringAndTheOneKeyObjectForm) {
  // An empty writer in a row means the field is expected to be absent, as with the null input.
  struct Row {
    std::string_view json;
    std::optional<ClassificationWriter::Value> writer;
  };
  for (const Row& row : {
           Row{R"({"symbol":"A","writer":"docdb"})", ClassificationWriter::docdb},
           Row{R"({"symbol":"A","writer":{"docdb":null}})", ClassificationWriter::docdb},
           Row{R"({"symbol":"A","writer":{ "ep_full_text" : null }})", ClassificationWriter::ep_full_text},
           Row{R"({"symbol":"A","writer":null})", std::nullopt},
           Row{R"(["A","us_full_text"])", ClassificationWriter::us_full_text},
       }) {
    const auto e = read_ok<ClassificationEntry>(row.json);
    // Presence is compared first and stops the test on a mismatch, so the dereference below
    // happens only when both sides hold a value.
    ASSERT_EQ(e.writer.has_value(), row.writer.has_value()) << row.json;
    if (row.writer) {
      EXPECT_EQ(e.writer->value, *row.writer) << row.json;
    }
  }
  // The array stops after six of the fourteen positions: symbol, writer, role, version, edition
  // and level. The nulls hold the places of the writer and the edition, and without them the later
  // values would shift to the wrong fields.
  const auto e = read_ok<ClassificationEntry>(R"(["A",null,{"linked_indexing":null},"2016-01-01",null,"5"])");
  ASSERT_TRUE(e.role);
  EXPECT_EQ(e.role->value, ClassificationRole::linked_indexing);
  EXPECT_EQ(e.version->text(), "2016-01-01");
  // Comparing an optional with a plain value is false when the optional is empty, so this also
  // proves that the level is present.
  EXPECT_EQ(e.level, "5");
}

TEST(ClassificationEntry, RefusesWithTheFailingField) {
  // The two dates fail for different reasons: 2016-1-01 lacks a digit in the month, while
  // 2016-02-30 has the right shape but names a day that does not exist. Enumeration names match by
  // case, and in the object form the value beside the name must be null, which is why {"main":1}
  // fails at role.main.
  expect_outcomes<ClassificationEntry>({
      {"[]", "invalid length 0, expected struct ClassificationEntry with 14 elements at ."},
      {"{}", "missing field `symbol` at ."},
      {R"({"symbol":null})", "invalid type: null, expected a string at symbol"},
      {R"({"symbol":"A","level":5})", "invalid type: integer `5`, expected a string at level"},
      {R"({"symbol":"A","status":true})", "invalid type: boolean `true`, expected a string at status"},
      {R"({"symbol":"A","version":"2016-1-01"})", "Invalid ISO date 2016-1-01 at version"},
      {R"({"symbol":"A","action_date":"2016-02-30"})", "Invalid ISO date 2016-02-30 at action_date"},
      {R"({"symbol":"A","writer":"DOCDB"})",
       "unknown variant `DOCDB`, expected one of `ep_full_text`, `us_full_text`, `docdb` at writer"},
      {R"({"symbol":"A","role":{"main":1}})", "invalid type: integer `1`, expected unit at role.main"},
      {R"({"symbol":"A","role":5})", "expected value at role"},
      {R"({"symbol":"A","symbol":"A"})", "duplicate field `symbol` at ."},
      {R"("A61K")", "invalid type: string \"A61K\", expected struct ClassificationEntry at ."},
  });
  // Keys match case-sensitively and the error lists all fourteen keys.
  EXPECT_EQ(outcome<ClassificationEntry>(R"({"symbol":"A","Symbol":"B"})"),
            "unknown field `Symbol`, expected " + std::string(kEntryKeys) + " at Symbol");
}

}  // namespace
}  // namespace pdm::record_tests
