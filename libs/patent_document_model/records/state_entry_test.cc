// StateEntry with its required status enumeration, and the unitary patent
// court records Upc and UpcOptOut, which have no required field.

#include "record_test_support.h"

namespace pdm::record_tests {
namespace {

// The status can be a plain word or an object with that word as its single key and null as its
// value. Both forms must yield the same enumerator.
TEST(StateEntry, StatusInEitherFormAndDatesCutOff) {
  for (std::string_view json : {R"({"country":"DE","status":"In-force"})", R"(["DE","In-force"])",
                                R"({"status":{"In-force":null},"country":"DE","end_date":null})"}) {
    const auto s = read_ok<StateEntry>(json);
    EXPECT_EQ(s.country, "DE");
    EXPECT_EQ(s.status.value, StateStatus::in_force) << json;
    EXPECT_FALSE(s.date || s.withdrawal_date || s.end_date) << json;
  }
  // The status word contains a space and is matched as written. The third position is the date.
  EXPECT_EQ(read_ok<StateEntry>(R"(["FR","Unitary effect","2023-06-01"])").status.value, StateStatus::unitary_effect);
}

TEST(StateEntry, Refusals) {
  // The tail shared by both variant messages already ends in the path, so the callers add only the
  // rejected word.
  constexpr std::string_view kWords =
      "expected one of `Designated`, `In-force`, `Unitary effect`, `Not validated`, `Lapsed`, `Expired`, "
      "`Revoked`, `Abandoned` at status";
  // Matching is case-sensitive: a capital E here, or a small u in the next check, is enough to
  // make the word unknown.
  EXPECT_EQ(outcome<StateEntry>(R"({"country":"DE","status":"Unitary Effect"})"),
            "unknown variant `Unitary Effect`, " + std::string(kWords));
  EXPECT_EQ(outcome<StateEntry>(R"({"country":"DE","status":"unitary effect"})"),
            "unknown variant `unitary effect`, " + std::string(kWords));
  // Null, a number, an empty object and an object with two keys all give the general "expected
  // value" at status. With exactly one key the reader goes on to the value, so a wrong value there
  // is reported one level deeper, at status.In-force.
  expect_outcomes<StateEntry>({
      {R"({"country":"DE"})", "missing field `status` at ."},
      {R"({"status":"Lapsed"})", "missing field `country` at ."},
      {R"(["DE"])", "invalid length 1, expected struct StateEntry with 5 elements at ."},
      {R"({"country":"DE","status":null})", "expected value at status"},
      {R"({"country":"DE","status":3})", "expected value at status"},
      {R"({"country":"DE","status":{"In-force":true}})", "invalid type: boolean `true`, expected unit at status.In-force"},
      {R"({"country":"DE","status":{"In-force":null,"Lapsed":null}})", "expected value at status"},
      {R"({"country":"DE","status":{}})", "expected value at status"},
      {R"({"country":null,"status":"Lapsed"})", "invalid type: null, expected a string at country"},
      {R"({"country":"DE","status":"Lapsed","date":"2023-6-01"})", "Invalid ISO date 2023-6-01 at date"},
  });
}

// Four spellings of nothing, including an array whose only element is null, must all leave opt_out
// unset.
TEST(Upc, EmptyFormsGiveNoOptOut) {
  for (std::string_view json : {"{}", "[]", R"({"opt_out":null})", "[null]"}) {
    EXPECT_EQ(read_ok<Upc>(json).opt_out, std::nullopt) << json;
  }
  const auto u = read_ok<Upc>(R"({"opt_out":{"registration_date":"2023-06-01"}})");
  ASSERT_TRUE(u.opt_out);
  // A registration date does not imply a filing: both flags stay false unless they are given.
  EXPECT_FALSE(u.opt_out->filed);
  EXPECT_FALSE(u.opt_out->withdrawn);
  EXPECT_EQ(u.opt_out->registration_date->text(), "2023-06-01");
  // The outer array is the Upc record and the inner one its opt-out, whose first position is
  // filed.
  EXPECT_TRUE(read_ok<Upc>(R"([[true]])").opt_out->filed);
  // The opt-out may be cut off before its first element.
  const auto empty = read_ok<Upc>(R"({"opt_out":[]})");
  // Unlike null, an empty array creates the opt-out, with every field at its default. Code that
  // tests only for presence will therefore see one.
  ASSERT_TRUE(empty.opt_out);
  EXPECT_FALSE(empty.opt_out->filed || empty.opt_out->withdrawn || empty.opt_out->registration_date ||
               empty.opt_out->withdrawal_case_number);
  // With a single known key, the message names it without "one of". Six elements fill the opt-out,
  // so the seventh, "x", is left over.
  expect_outcomes<Upc>({
      {R"({"optOut":null})", "unknown field `optOut`, expected `opt_out` at optOut"},
      {R"({"opt_out":{"filed":null}})", "invalid type: null, expected a boolean at opt_out.filed"},
      {R"({"opt_out":{"withdrawn":"true"}})", "invalid type: string \"true\", expected a boolean at opt_out.withdrawn"},
      {R"({"opt_out":[false,false,null,"C1","2024-01-01","C2","x"]})", "trailing characters at opt_out"},
  });
}

}  // namespace
}  // namespace pdm::record_tests
