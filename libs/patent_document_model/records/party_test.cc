// Party with its nested representatives, Examiner with its required role,
// and the sibling records Opponent and Licensee that hold one Party by
// pointer.

#include "record_test_support.h"

namespace pdm::record_tests {
namespace {

// Must match the reader's text for Party letter for letter, including the order of the 22 keys. It
// also serves the Opponent test, where the fault lies inside a nested Party.
constexpr std::string_view kPartyKeys =
    "one of `name`, `standardized_name`, `suffix`, `synonyms`, `id`, `reference`, `street`, `city`, `country`, "
    "`county`, `state`, `postal_code`, `pobox`, `nationality`, `residence`, `capacity`, `assignee_type`, "
    "`deceased`, `representatives`, `designated_states`, `extension_states`, `transfer_date`";

// Name is the one required field, so a lone name must read in both forms and leave the rest at
// their defaults.
TEST(Party, NameAloneGivesAllDefaultsInBothForms) {
  for (std::string_view json : {R"({"name":"Acme"})", R"(["Acme"])"}) {
    const auto p = read_ok<Party>(json);
    EXPECT_EQ(p.name, "Acme");
    EXPECT_FALSE(p.standardized_name || p.suffix || p.id || p.country || p.postal_code || p.capacity ||
                 p.transfer_date)
        << json;
    EXPECT_FALSE(p.deceased);
    EXPECT_TRUE(p.synonyms.empty() && p.representatives.empty() && p.designated_states.empty() &&
                p.extension_states.empty());
  }
}

TEST(Party, RepresentativesNestAndErrorsKeepTheWholePath) {
  // Three levels, A holding B holding C. C is in array form, so its fourth element, ["c"], falls
  // on synonyms, the fourth key of Party.
  const auto p = read_ok<Party>(
      R"({"name":"A","representatives":[{"name":"B","representatives":[["C",null,null,["c"]]]}],"deceased":true})");
  ASSERT_EQ(p.representatives.size(), 1u);
  ASSERT_EQ(p.representatives[0].representatives.size(), 1u);
  EXPECT_EQ(p.representatives[0].representatives[0].synonyms, (std::vector<std::string>{"c"}));
  EXPECT_TRUE(p.deceased);

  // The first representative is valid, so the index 1 in the path proves that the reader counts
  // list elements and does not just report the first. Each level adds its field name and index,
  // and the unknown key closes the path.
  EXPECT_EQ(outcome<Party>(R"({"name":"A","representatives":[{"name":"B"},{"name":"C","representatives":[{"Name":"D"}]}]})"),
            "unknown field `Name`, expected " + std::string(kPartyKeys) + " at representatives[1].representatives[0].Name");
  // A key differing only in case is unknown, not a missing name.
  EXPECT_EQ(outcome<Party>(R"({"Name":"A"})"), "unknown field `Name`, expected " + std::string(kPartyKeys) + " at Name");
  // Fields with a plain default, such as deceased and synonyms, may be left out but refuse null. A
  // missing name is reported at the object that lacks it, here representatives[0], since there is
  // no value of its own to point to.
  expect_outcomes<Party>({
      {"[]", "invalid length 0, expected struct Party with 22 elements at ."},
      {R"({"name":"A","deceased":null})", "invalid type: null, expected a boolean at deceased"},
      {R"({"name":"A","synonyms":null})", "invalid type: null, expected a sequence at synonyms"},
      {R"({"name":"A","synonyms":["a",null]})", "invalid type: null, expected a string at synonyms[1]"},
      {R"({"name":"A","postal_code":12345})", "invalid type: integer `12345`, expected a string at postal_code"},
      {R"({"name":"A","transfer_date":"2019-3-05"})", "Invalid ISO date 2019-3-05 at transfer_date"},
      {R"({"name":"A","representatives":[{}]})", "missing field `name` at representatives[0]"},
  });
}

// Parties nest only as deep as the reader's nesting budget: each level takes
// one object and one list, and the document's 128th container fails.
TEST(Party, RepresentativesNestUpToTheNestingBudget) {
  // The text holds 2 * depth + 1 containers: an object and a list for each level, plus the
  // innermost object. Depth 63 gives 127 and still fits. Depth 64 gives 129, and its 64th list is
  // the 128th container, where reading stops.
  const auto nested = [](int depth) {
    std::string json;
    for (int i = 0; i < depth; ++i) json += R"({"name":"p","representatives":[)";
    json += R"({"name":"last"})";
    for (int i = 0; i < depth; ++i) json += "]}";
    return json;
  };
  auto deep = read_document<Party>(nested(63));
  ASSERT_TRUE(deep) << deep.error().message;
  // Walks down by pointer into the value held by deep, so deep must stay alive and unchanged until
  // the last check. The size check on each level comes before the index that relies on it.
  const Party* p = &*deep;
  for (int i = 0; i < 63; ++i) {
    ASSERT_EQ(p->representatives.size(), 1u);
    p = &p->representatives[0];
  }
  EXPECT_EQ(p->name, "last");
  // Only the start of the path is compared, because the full path repeats representatives[0] for
  // level after level.
  EXPECT_TRUE(outcome<Party>(nested(64)).starts_with("recursion limit exceeded at representatives[0]"));
}

// The role can be written as a plain string or as an object with the variant as its key and null
// as its value. Both give the same enumerator, as does the array form.
TEST(Examiner, RoleIsARequiredEnumeration) {
  for (std::string_view json : {R"({"name":"X","role":"search_report"})", R"({"role":{"search_report":null},"name":"X"})",
                                R"(["X","search_report"])"}) {
    const auto e = read_ok<Examiner>(json);
    EXPECT_EQ(e.role.value, ExaminerRole::search_report) << json;
    EXPECT_FALSE(e.department);
  }
  // An array that is too short reports how many elements it had, while an object names the first
  // required field it lacks: name for {}, then role once name is given. Variant names are matched
  // with their case, so Primary is refused. A null role gives a message of its own, not the usual
  // invalid type text.
  expect_outcomes<Examiner>({
      {R"(["X"])", "invalid length 1, expected struct Examiner with 3 elements at ."},
      {"[]", "invalid length 0, expected struct Examiner with 3 elements at ."},
      {"{}", "missing field `name` at ."},
      {R"({"name":"X"})", "missing field `role` at ."},
      {R"({"name":"X","role":"Primary"})",
       "unknown variant `Primary`, expected one of `primary`, `assistant`, `search_report` at role"},
      {R"({"name":"X","role":null})", "expected value at role"},
      {R"({"name":"X","role":"primary","dept":"1"})",
       "unknown field `dept`, expected one of `name`, `role`, `department` at dept"},
  });
}

// The representative is held by pointer, so an explicit null, a missing key and an array that ends
// early all come out as nullptr.
TEST(OpponentAndLicensee, RepresentativeIsOneOwnedParty) {
  const auto none = read_ok<Opponent>(R"({"name":"O","representative":null})");
  EXPECT_EQ(none.representative, nullptr);
  EXPECT_EQ(read_ok<Opponent>(R"(["O"])").representative, nullptr);

  // Position decides the field: the representative is the 13th key, so twelve elements must come
  // before it, and serial_number follows as the 14th. The agent is itself a Party in array form.
  // Adding a field to Opponent before these two would shift them and break this text.
  const auto o = read_ok<Opponent>(R"(["O",null,[],null,null,null,null,null,null,null,null,null,["Agent"],"1"])");
  // Stops the test here if the pointer is null, since the next lines dereference it.
  ASSERT_NE(o.representative, nullptr);
  EXPECT_EQ(o.representative->name, "Agent");
  EXPECT_FALSE(o.representative->deceased);
  EXPECT_EQ(o.serial_number, "1");

  const auto l = read_ok<Licensee>(R"({"name":"L","representative":{"name":"R","nationality":"DE"},"designated_states":["AT"]})");
  ASSERT_NE(l.representative, nullptr);
  EXPECT_EQ(l.representative->nationality, "DE");
  EXPECT_EQ(l.designated_states, (std::vector<std::string>{"AT"}));
}

TEST(OpponentAndLicensee, Refusals) {
  // A repeated key is refused even when both values are null, so it is the key's presence that
  // counts, not whether a value was set. An empty object is not the same as null: it starts a
  // Party, which then lacks its name.
  expect_outcomes<Opponent>({
      {"[]", "invalid length 0, expected struct Opponent with 18 elements at ."},
      {R"({"name":"O","representative":{}})", "missing field `name` at representative"},
      {R"({"name":"O","representative":null,"representative":null})", "duplicate field `representative` at ."},
      {R"({"name":"O","date":"2019-3-05"})", "Invalid ISO date 2019-3-05 at date"},
      {R"({"name":"O","inadmissible_date":"2019-03-05","deemed_not_filed_date":null})", "ok"},
  });
  // Inside the representative the expected keys are those of Party, not of Opponent, and the path
  // keeps the outer field name.
  EXPECT_EQ(outcome<Opponent>(R"({"name":"O","representative":{"name":"R","foo":1}})"),
            "unknown field `foo`, expected " + std::string(kPartyKeys) + " at representative.foo");
  expect_outcomes<Licensee>({
      {"[]", "invalid length 0, expected struct Licensee with 17 elements at ."},
      {R"({"name":"L","designated_states":null})", "invalid type: null, expected a sequence at designated_states"},
  });
  // Opponent and Licensee share their first 16 keys and differ at the end. Opponent adds two
  // dates, giving 18, and Licensee adds designated_states, giving 17. Each must refuse what
  // belongs to the other.
  EXPECT_EQ(outcome<Opponent>(R"({"name":"O","designated_states":[]})"),
            "unknown field `designated_states`, expected one of `name`, `suffix`, `synonyms`, `id`, `reference`, "
            "`street`, `city`, `country`, `county`, `state`, `postal_code`, `pobox`, `representative`, "
            "`serial_number`, `date`, `kind`, `deemed_not_filed_date`, `inadmissible_date` at designated_states");
  EXPECT_EQ(outcome<Licensee>(R"({"name":"L","inadmissible_date":"2019-03-05"})"),
            "unknown field `inadmissible_date`, expected one of `name`, `suffix`, `synonyms`, `id`, `reference`, "
            "`street`, `city`, `country`, `county`, `state`, `postal_code`, `pobox`, `representative`, "
            "`serial_number`, `date`, `kind`, `designated_states` at inadmissible_date");
  // Party knows nationality but Opponent does not. The comparison takes just the first 32
  // characters, up to "exp", because the key list is already checked in full above. A different
  // field name would need a different length.
  EXPECT_EQ(outcome<Opponent>(R"({"name":"O","nationality":"DE"})").substr(0, 32), "unknown field `nationality`, exp");
}

}  // namespace
}  // namespace pdm::record_tests
