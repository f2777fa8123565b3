// Unitary patent protection and its small records: fees, communications,
// commitments, legal means and re-establishment.

#include "record_error_cases.h"

namespace pdm::testing {
namespace {

// None of these five records has a required field, so an empty object and an empty array must both
// give a record with nothing set.
TEST(UnitaryPatentParts, EmptyFormsGiveAllDefaults) {
  for (auto form : {"{}", "[]"}) {
    // The trace adds the current form to every failure in this pass, since the checks themselves
    // don't print it.
    SCOPED_TRACE(form);
    auto fees = read_ok<RenewalFees>(form);
    EXPECT_FALSE(fees.ordinal_year || fees.payment_date || fees.penalty_start_date || fees.penalty_date);
    auto again = read_ok<UppReestablishment>(form);
    EXPECT_FALSE(again.request_date || again.request_kind || again.decision || again.revocation_date);
    auto means = read_ok<LegalMeansEntry>(form);
    EXPECT_FALSE(means.date || means.number);
    EXPECT_TRUE(means.countries.empty());
    auto note = read_ok<AuthorityCommunication>(form);
    EXPECT_FALSE(note.sequence || note.name || note.organization);
    auto commitment = read_ok<LicensingCommitment>(form);
    EXPECT_FALSE(commitment.sequence || commitment.country);
  }
}

// Numbers that look like counts are kept as text in these records: "3" is accepted and the integer
// 3 is refused, never converted.
TEST(UnitaryPatentParts, SequencesAndYearsAreTexts) {
  // The day is checked against the calendar and not just for its shape: 2024 is a leap year, but
  // February still ends at 29. The four fields leave a fifth null over.
  expect_errors<RenewalFees>({
      {R"({"ordinal_year":3})", "invalid type: integer `3`, expected a string", "ordinal_year"},
      // An array is the record's positional form, so its first element is the year.
      {R"([{}])", "invalid type: map, expected a string", "[0]"},
      {R"({"penalty_date":"2024-02-30"})", "Invalid ISO date 2024-02-30", "penalty_date"},
      {R"([null,null,null,null,null])", "trailing characters", "."},
  });
  // The key is spelled with a z, and the variant with an s is unknown. The expected keys are
  // listed in field order, because the message is compared as text.
  expect_errors<AuthorityCommunication>({
      {R"({"sequence":1})", "invalid type: integer `1`, expected a string", "sequence"},
      {R"({"organisation":"x"})",
       "unknown field `organisation`, expected " + expected_keys({"sequence", "date", "name", "organization"}),
       "organisation"},
  });
  expect_errors<LicensingCommitment>({
      {R"({"sequence":2})", "invalid type: integer `2`, expected a string", "sequence"},
  });
  // A list has no null form: leave the key out or give [] for no countries.
  expect_errors<LegalMeansEntry>({
      {R"({"countries":null})", "invalid type: null, expected a sequence", "countries"},
      {R"({"number":5})", "invalid type: integer `5`, expected a string", "number"},
  });
  expect_errors<UppReestablishment>({
      {R"({"request_date":"2023-6-1"})", "Invalid ISO date 2023-6-1", "request_date"},
  });

  // The two elements fill the year and the payment date, and both penalty dates stay unset.
  auto fees = read_ok<RenewalFees>(R"(["3","2024-05-01"])");
  EXPECT_EQ(fees.ordinal_year, "3");
  ASSERT_TRUE(fees.payment_date.has_value());
  EXPECT_EQ(fees.payment_date->text(), "2024-05-01");
  EXPECT_FALSE(fees.penalty_start_date || fees.penalty_date);
  auto means = read_ok<LegalMeansEntry>(R"(["2024-01-02","7",["DE","FR","DE"]])");
  EXPECT_EQ(means.number, "7");
  // Countries keep their given order and their repeats, so a caller that needs a set has to remove
  // duplicates itself.
  EXPECT_EQ(means.countries, (std::vector<std::string>{"DE", "FR", "DE"}));
}

// The holder itself requires nothing either: its single values, including the nested records,
// start unset and its lists start empty.
TEST(UnitaryPatent, EmptyFormsGiveAllDefaults) {
  for (auto form : {"{}", "[]"}) {
    SCOPED_TRACE(form);
    auto u = read_ok<UnitaryPatentProtection>(form);
    EXPECT_FALSE(u.request_date || u.decision_date || u.decision || u.effect_date || u.lapse_effect_kind ||
                 u.interruption_kind || u.place_of_business_country || u.renewal_fees || u.public_notification ||
                 u.reestablishment);
    EXPECT_TRUE(u.member_states.empty() && u.upc_actions.empty() && u.inventors.empty() && u.proprietors.empty() &&
                u.agents.empty() && u.limitation_procedures.empty() && u.legal_means.empty() &&
                u.authority_communications.empty() && u.licensing_commitments.empty() &&
                u.revocation_procedures.empty() && u.licensees.empty());
  }
}

TEST(UnitaryPatent, PositionalFormAndSingleRecords) {
  // The array ends after the decision, so the next position, withdrawal_date, is the first to be
  // left at its default.
  auto u = read_ok<UnitaryPatentProtection>(R"(["2023-06-01","2023-07-01","granted"])");
  // Both dates are confirmed before use, as reading the text of an unset optional is undefined.
  ASSERT_TRUE(u.request_date && u.decision_date);
  EXPECT_EQ(u.decision_date->text(), "2023-07-01");
  EXPECT_EQ(u.decision, "granted");
  EXPECT_FALSE(u.withdrawal_date.has_value());

  // renewal_fees and reestablishment hold one record each: an array is its
  // positional form, not a list.
  auto held = read_ok<UnitaryPatentProtection>(
      R"({"renewal_fees":["3","2024-05-01"],"reestablishment":[],"decision":null,)"
      R"("member_states":["DE","FR","DE"],"public_notification":{"text":"x"}})");
  ASSERT_TRUE(held.renewal_fees.has_value());
  EXPECT_EQ(held.renewal_fees->ordinal_year, "3");
  // The empty array yields a record that is present but has nothing set, while the null given for
  // decision leaves that field unset.
  ASSERT_TRUE(held.reestablishment.has_value());
  EXPECT_FALSE(held.decision.has_value());
  EXPECT_EQ(held.member_states, (std::vector<std::string>{"DE", "FR", "DE"}));
  ASSERT_TRUE(held.public_notification.has_value());
  EXPECT_EQ(held.public_notification->text, "x");
  // Null is how a single nested record is given as absent, in contrast to the empty array above.
  EXPECT_FALSE(read_ok<UnitaryPatentProtection>(R"({"renewal_fees":null})").renewal_fees.has_value());
}

TEST(UnitaryPatent, ErrorsNameTheirPathThroughNestedRecords) {
  // List entries count from 0, so the two empty actions before the faulty one make it
  // upc_actions[2]. In renewal_fees[0] the index is a field position instead, because that array
  // is one record. The party must be a record, so a bare name is refused, and inventors given
  // twice fails even though both lists are empty.
  expect_errors<UnitaryPatentProtection>({
      {R"({"upc_actions":[{},{},{"decisions":[{},{"appeals":[{"decision_date":"2024-1-5"}]}]}]})",
       "Invalid ISO date 2024-1-5", "upc_actions[2].decisions[1].appeals[0].decision_date"},
      {R"({"renewal_fees":[{}]})", "invalid type: map, expected a string", "renewal_fees[0]"},
      {R"({"renewal_fees":{"ordinal_year":3}})", "invalid type: integer `3`, expected a string",
       "renewal_fees.ordinal_year"},
      {R"({"authority_communications":[{},{"sequence":1}]})", "invalid type: integer `1`, expected a string",
       "authority_communications[1].sequence"},
      {R"({"limitation_procedures":[{"allowed":{"payment_date":"x"}}]})", "Invalid ISO date x",
       "limitation_procedures[0].allowed.payment_date"},
      {R"({"revocation_procedures":[{"language":"FR"}]})", "Invalid language code FR",
       "revocation_procedures[0].language"},
      {R"({"inventors":[{"name":5}]})", "invalid type: integer `5`, expected a string", "inventors[0].name"},
      {R"({"licensees":[{"name":5}]})", "invalid type: integer `5`, expected a string", "licensees[0].name"},
      {R"({"public_notification":{"party":"ACME"}})", "invalid type: string \"ACME\", expected struct Party",
       "public_notification.party"},
      {R"({"request_date":"2023-6-1"})", "Invalid ISO date 2023-6-1", "request_date"},
      {R"({"effect_date":"2023-02-30"})", "Invalid ISO date 2023-02-30", "effect_date"},
      {R"({"inventors":[],"inventors":[]})", "duplicate field `inventors`", "."},
  });
  // Thirty valid elements (lists where the field is a list), then one more.
  std::string thirty_one = "[";
  // The indices 0 to 29 cover the thirty fields, and index 30 adds the surplus null.
  for (int i = 0; i < 31; ++i) {
    // These are the positions of the eleven lists, from member_states at 6 to licensees at 29.
    // They depend on the field order: if a field is inserted or moved, a null can land on a list
    // and give a type error before the surplus element is reached.
    const bool list = i == 6 || i == 7 || (i >= 12 && i <= 15) || (i >= 22 && i <= 24) || i == 27 || i == 29;
    thirty_one.append(i ? "," : "").append(list ? "[]" : "null");
  }
  thirty_one += "]";
  // The surplus element belongs to the outer record, so the path is the root and not an index.
  expect_errors<UnitaryPatentProtection>({{thirty_one, "trailing characters", "."}});
  // Every list refuses null; every single value takes it.
  for (auto list : {"member_states", "upc_actions", "inventors", "proprietors", "agents", "limitation_procedures",
                    "legal_means", "authority_communications", "licensing_commitments", "revocation_procedures",
                    "licensees"}) {
    // The key is also the expected path, so one loop covers every list and a failure names the
    // list concerned.
    expect_errors<UnitaryPatentProtection>(
        {{std::string("{\"") + list + "\":null}", "invalid type: null, expected a sequence", list}});
  }
  // Even an empty object is no substitute for an empty list.
  expect_errors<UnitaryPatentProtection>({{R"({"member_states":{}})", "invalid type: map, expected a sequence",
                                           "member_states"}});
}

TEST(UnitaryPatent, OnlyItsOwnKeys) {
  // The names stand in positional order, the same order the index test above relies on. A change
  // to the fields therefore has to be made in both places.
  const std::string keys = expected_keys(
      {"request_date", "decision_date", "decision", "withdrawal_date", "registration_date", "effect_date",
       "member_states", "upc_actions", "lapse_dispatch_date", "lapse_dispatch_kind", "lapse_effect_date",
       "lapse_effect_kind", "inventors", "proprietors", "agents", "limitation_procedures", "intention_to_license_date",
       "intention_to_license_withdrawal_date", "interruption_date", "interruption_kind", "resumption_date",
       "place_of_business_country", "legal_means", "authority_communications", "licensing_commitments",
       "renewal_fees", "public_notification", "revocation_procedures", "reestablishment", "licensees"});
  // Near misses are not matched: the singular upc_action is as unknown as examiners, which is no
  // field of this record at all.
  expect_errors<UnitaryPatentProtection>({
      {R"({"examiners":[]})", "unknown field `examiners`, expected " + keys, "examiners"},
      {R"({"upc_action":[]})", "unknown field `upc_action`, expected " + keys, "upc_action"},
  });
}

}  // namespace
}  // namespace pdm::testing
