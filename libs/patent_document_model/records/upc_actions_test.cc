// UPC actions with their decisions and appeals.

#include "record_error_cases.h"

namespace pdm::testing {
namespace {

// Actions hold decisions and decisions hold appeals. Each of the three levels can be empty, so an
// outer record never forces an inner one to exist.
TEST(UpcActions, EmptyFormsGiveAllDefaults) {
  for (auto form : {"{}", "[]"}) {
    auto action = read_ok<UpcAction>(form);
    EXPECT_FALSE(action.date || action.action_type || action.case_number || action.spc_country ||
                 action.spc_number);
    EXPECT_TRUE(action.decisions.empty());
    auto decision = read_ok<UpcDecision>(form);
    EXPECT_FALSE(decision.date || decision.reference || decision.decision);
    EXPECT_TRUE(decision.appeals.empty());
    auto appeal = read_ok<UpcAppeal>(form);
    EXPECT_FALSE(appeal.date || appeal.case_number || appeal.decision_date || appeal.decision_reference ||
                 appeal.decision_outcome);
  }
}

TEST(UpcActions, ErrorsNameTheWholePathDown) {
  // The list is the root, so each path begins with an index. [1][5][0][3][0][0] reads as second
  // action, decisions at position 5, first decision, appeals at position 3, first appeal, and its
  // date at position 0, where the number 1 is not a text. A repeated date is refused even with the
  // same value.
  expect_errors<std::vector<UpcAction>>({
      {R"([{},{},{"decisions":[{},{"appeals":[{"decision_date":"2024-1-5"}]}]}])", "Invalid ISO date 2024-1-5",
       "[2].decisions[1].appeals[0].decision_date"},
      {R"([{},[null,null,null,null,null,[[null,null,null,[[1]]]]]])", "invalid type: integer `1`, expected a string",
       "[1][5][0][3][0][0]"},
      {R"([{"decisions":null}])", "invalid type: null, expected a sequence", "[0].decisions"},
      {R"([{"decisions":[{"appeals":null}]}])", "invalid type: null, expected a sequence", "[0].decisions[0].appeals"},
      {R"([{"case_number":42}])", "invalid type: integer `42`, expected a string", "[0].case_number"},
      {R"([{"spc_number":1}])", "invalid type: integer `1`, expected a string", "[0].spc_number"},
      {R"([[null,null,null,null,null,[],null]])", "trailing characters", "[0]"},
      {R"([{"date":"2024-01-05","date":"2024-01-05"}])", "duplicate field `date`", "[0]"},
  });
}

TEST(UpcActions, NeighbouringKeysAreUnknown) {
  // Each key here is valid one level away: appeals belongs to a decision, case_number to an action
  // or an appeal, and reference to a decision. Keys are not passed up or down between the levels.
  expect_errors<UpcAction>({
      {R"({"appeals":[]})",
       "unknown field `appeals`, expected " +
           expected_keys({"date", "action_type", "case_number", "spc_country", "spc_number", "decisions"}),
       "appeals"},
      {R"({"decisions":[{"case_number":"1"}]})",
       "unknown field `case_number`, expected " + expected_keys({"date", "reference", "decision", "appeals"}),
       "decisions[0].case_number"},
      {R"({"decisions":[{"appeals":[{"reference":"r"}]}]})",
       "unknown field `reference`, expected " +
           expected_keys({"date", "case_number", "decision_date", "decision_reference", "decision_outcome"}),
       "decisions[0].appeals[0].reference"},
  });
}

TEST(UpcActions, ValuesKeptAsGiven) {
  // The two literals join into one JSON text. The first action is positional and the second keyed,
  // which a single list allows.
  auto actions = read_ok<std::vector<UpcAction>>(
      R"([["2024-02-01","infringement"],{"case_number":" 007 ","decisions":[{"appeals":[)"
      R"({"decision_outcome":null},{"decision_outcome":""}]}]}])");
  ASSERT_EQ(actions.size(), 2u);
  EXPECT_EQ(actions[0].action_type, "infringement");
  EXPECT_FALSE(actions[0].case_number || actions[0].spc_number);
  EXPECT_TRUE(actions[0].decisions.empty());
  // Texts are neither trimmed nor read as numbers, so the spaces and leading zeros survive.
  EXPECT_EQ(actions[1].case_number, " 007 ");
  ASSERT_EQ(actions[1].decisions.size(), 1u);
  // The reference points into actions, which has to stay alive and unchanged while it is used.
  const auto& appeals = actions[1].decisions[0].appeals;
  ASSERT_EQ(appeals.size(), 2u);
  // A null outcome leaves the field unset, yet the appeal itself still counts as an entry in the
  // list.
  EXPECT_FALSE(appeals[0].decision_outcome.has_value());
  EXPECT_EQ(appeals[1].decision_outcome, "");
}

}  // namespace
}  // namespace pdm::testing
