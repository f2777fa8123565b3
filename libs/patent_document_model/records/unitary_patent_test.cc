// The small records of unitary patent protection: fees, communications,
// commitments, legal means and re-establishment.

#include "records_issue14_test_util.h"

namespace pdm::testing {
namespace {

TEST(UnitaryPatentParts, EmptyFormsGiveAllDefaults) {
  for (auto form : {"{}", "[]"}) {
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

TEST(UnitaryPatentParts, SequencesAndYearsAreTexts) {
  expect_errors<RenewalFees>({
      {R"({"ordinal_year":3})", "invalid type: integer `3`, expected a string", "ordinal_year"},
      // An array is the record's positional form, so its first element is the year.
      {R"([{}])", "invalid type: map, expected a string", "[0]"},
      {R"({"penalty_date":"2024-02-30"})", "Invalid ISO date 2024-02-30", "penalty_date"},
      {R"([null,null,null,null,null])", "trailing characters", "."},
  });
  expect_errors<AuthorityCommunication>({
      {R"({"sequence":1})", "invalid type: integer `1`, expected a string", "sequence"},
      {R"({"organisation":"x"})",
       "unknown field `organisation`, expected " + expected_keys({"sequence", "date", "name", "organization"}),
       "organisation"},
  });
  expect_errors<LicensingCommitment>({
      {R"({"sequence":2})", "invalid type: integer `2`, expected a string", "sequence"},
  });
  expect_errors<LegalMeansEntry>({
      {R"({"countries":null})", "invalid type: null, expected a sequence", "countries"},
      {R"({"number":5})", "invalid type: integer `5`, expected a string", "number"},
  });
  expect_errors<UppReestablishment>({
      {R"({"request_date":"2023-6-1"})", "Invalid ISO date 2023-6-1", "request_date"},
  });

  auto fees = read_ok<RenewalFees>(R"(["3","2024-05-01"])");
  EXPECT_EQ(fees.ordinal_year, "3");
  ASSERT_TRUE(fees.payment_date.has_value());
  EXPECT_EQ(fees.payment_date->text(), "2024-05-01");
  EXPECT_FALSE(fees.penalty_start_date || fees.penalty_date);
  auto means = read_ok<LegalMeansEntry>(R"(["2024-01-02","7",["DE","FR","DE"]])");
  EXPECT_EQ(means.number, "7");
  EXPECT_EQ(means.countries, (std::vector<std::string>{"DE", "FR", "DE"}));
}

}  // namespace
}  // namespace pdm::testing
