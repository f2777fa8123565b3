// FamilyMember: three required texts, then a status and two three-state
// flags that may be cut off the positional form.

#include "record_test_support.h"

namespace pdm::record_tests {
namespace {

// Reads family members from JSON, where three leading texts are required and the remaining four
// fields may be absent. The tests cover the object form and arrays cut at different lengths, then
// the flags, which distinguish false from not given, and last the refused inputs with their
// messages and paths.
TEST(FamilyMember, OptionalFieldsMayBeLeftOffTheEndOfTheArray) {
  for (std::string_view json : {R"({"publication_number":"EP1A1","country":"EP","kind":"A1"})",
                                R"(["EP1A1","EP","A1"])", R"(["EP1A1","EP","A1",null])"}) {
    const auto m = read_ok<FamilyMember>(json);
    EXPECT_EQ(m.publication_number, "EP1A1");
    EXPECT_EQ(m.kind, "A1");
    EXPECT_FALSE(m.status || m.is_representative || m.is_family_representative || m.application_number) << json;
  }
  // The status uses the object form of an enumeration, whose key is the spelling in the data,
  // "Lapsed" with a capital. The array ends after the first flag, so the second one must be
  // absent.
  const auto m = read_ok<FamilyMember>(R"(["EP1A1","EP","A1",{"Lapsed":null},false])");
  ASSERT_TRUE(m.status);
  EXPECT_EQ(m.status->value, PatentStatus::lapsed);
  // Comparing with false is not the same as testing the optional: an empty optional is not equal
  // to false, so this passes only if the flag was given. The next check tests presence instead,
  // and would fail if that flag held false.
  EXPECT_EQ(m.is_representative, false);
  EXPECT_FALSE(m.is_family_representative);
}

TEST(FamilyMember, FlagsTellFalseFromAbsent) {
  // One flag is false and the other null. Code that uses these flags must look at presence and
  // value separately, since both inputs could otherwise be taken for "no".
  const auto f = read_ok<FamilyMember>(
      R"({"publication_number":"A","country":"B","kind":"C","is_representative":false,"is_family_representative":null})");
  EXPECT_EQ(f.is_representative, std::optional<bool>(false));
  EXPECT_EQ(f.is_family_representative, std::nullopt);
}

TEST(FamilyMember, Refusals) {
  // The kind is the third position, so two elements are too few and the count is 2. With both
  // country and kind missing, the error names the country, the earlier of the two. Status names
  // are matched by case, so "in-force" is not taken for "In-force".
  expect_outcomes<FamilyMember>({
      {R"(["A","B"])", "invalid length 2, expected struct FamilyMember with 7 elements at ."},
      {"[]", "invalid length 0, expected struct FamilyMember with 7 elements at ."},
      {R"({"publication_number":"A","country":"B"})", "missing field `kind` at ."},
      {R"({"publication_number":"A"})", "missing field `country` at ."},
      {R"({"publication_number":"A","country":"B","kind":"C","status":"in-force"})",
       "unknown variant `in-force`, expected one of `In-force`, `In-force - Challenged`, `Filed`, `Examination`, "
       "`Intention to grant`, `Intention to reject`, `Withdrawn`, `Abandoned`, `Rejected`, `Expired`, `Lapsed`, "
       "`Revoked`, `In-force - Limited` at status"},
      {R"({"publication_number":"A","country":"B","kind":"C","is_representative":"yes"})",
       "invalid type: string \"yes\", expected a boolean at is_representative"},
      {R"({"publication_number":"A","country":"B","kind":"C","family_id":"1"})",
       "unknown field `family_id`, expected one of `publication_number`, `country`, `kind`, `status`, "
       "`is_representative`, `is_family_representative`, `application_number` at family_id"},
  });
}

}  // namespace
}  // namespace pdm::record_tests
