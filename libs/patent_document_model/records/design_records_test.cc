// Design, plant, sequence-listing and deposit records.

#include "record_error_cases.h"

namespace pdm::testing {
namespace {

// Reads the small design, plant, sequence-listing and deposit records from JSON. One of them has a
// required field, and its tests fix how a missing value is reported in the object and array forms.
// The others default completely and share one loop over the empty forms. The remaining cases check
// text and date values, unknown and repeated keys, and the paths, which use key names for objects
// and indexes for arrays.
TEST(DesignRecords, LocarnoNeedsItsClassification) {
  expect_errors<Locarno>({
      {R"({"edition":"14"})", "missing field `classification`", "."},
      // The count names the position of `classification` even for an empty
      // array: `edition` is settled first.
      {R"(["14"])", "invalid length 1, expected struct Locarno with 2 elements", "."},
      {R"([])", "invalid length 1, expected struct Locarno with 2 elements", "."},
      {R"({"classification":null})", "invalid type: null, expected a string", "classification"},
      {R"({"classification":12})", "invalid type: integer `12`, expected a string", "classification"},
      {R"(5)", "invalid type: integer `5`, expected struct Locarno", "."},
      {R"(["14","01-02","x"])", "trailing characters", "."},
      {R"({"classification":"a","date":"b"})", "unknown field `date`, expected `edition` or `classification`",
       "date"},
  });
  // The edition may be absent in the object form, but in the array form it takes the first place,
  // so the classification has to be the second element.
  auto only_class = read_ok<Locarno>(R"({"classification":"01-02"})");
  EXPECT_FALSE(only_class.edition.has_value());
  EXPECT_EQ(only_class.classification, "01-02");
  auto positional = read_ok<Locarno>(R"(["14","01-02"])");
  EXPECT_EQ(positional.edition, "14");
  EXPECT_EQ(positional.classification, "01-02");
}

TEST(DesignRecords, AllDefaultedRecordsReadFromEmptyForms) {
  for (auto form : {"{}", "[]"}) {
    // Adds the form to any failure message in this pass, since the same checks run for both.
    SCOPED_TRACE(form);
    auto botanic = read_ok<Botanic>(form);
    EXPECT_FALSE(botanic.latin_name || botanic.variety);
    auto hague = read_ok<HagueRegistration>(form);
    EXPECT_FALSE(hague.number || hague.registration_date || hague.filing_date || hague.publication_date);
    auto listing = read_ok<SequenceListing>(form);
    EXPECT_FALSE(listing.file || listing.format || listing.carriers);
    auto deposit = read_ok<MicroorganismDeposit>(form);
    EXPECT_FALSE(deposit.institution || deposit.file_number || deposit.date);
  }
}

TEST(DesignRecords, TextsDatesAndKeys) {
  // The path follows the input's form: the bad date in the array is reported at [1], while the bad
  // number in the object is reported under its key. The fifth null is one more than the record's
  // four positions.
  expect_errors<HagueRegistration>({
      {R"({"number":123})", "invalid type: integer `123`, expected a string", "number"},
      {R"(["1","2019-7-15"])", "Invalid ISO date 2019-7-15", "[1]"},
      {R"([null,null,null,null,null])", "trailing characters", "."},
  });
  // A date with a time part is refused, so only the plain calendar form is taken. In the second
  // row the empty object at index 0 is valid, which is why the error names [1].
  expect_errors<std::vector<MicroorganismDeposit>>({
      {R"([{"date":"2019-07-15T10:00:00"}])", "Invalid ISO date 2019-07-15T10:00:00", "[0].date"},
      {R"([{},{"date":"2019-7-15"}])", "Invalid ISO date 2019-7-15", "[1].date"},
      {R"(null)", "invalid type: null, expected a sequence", "."},
      {R"(["DSM"])", "invalid type: string \"DSM\", expected struct MicroorganismDeposit", "[0]"},
      {R"([{"file_number":7}])", "invalid type: integer `7`, expected a string", "[0].file_number"},
  });
  expect_errors<SequenceListing>({
      {R"({"carriers":["CD"]})", "invalid type: sequence, expected a string", "carriers"},
      {R"({"files":"a"})", "unknown field `files`, expected " + expected_keys({"file", "format", "carriers"}),
       "files"},
  });
  // A repeated key is reported at the record, but an unknown key at the key itself.
  expect_errors<Botanic>({
      {R"({"name":"Rosa"})", "unknown field `name`, expected `latin_name` or `variety`", "name"},
      {R"({"variety":"a","variety":"a"})", "duplicate field `variety`", "."},
      {R"(true)", "invalid type: boolean `true`, expected struct Botanic", "."},
  });

  // Cutting the array after the number leaves the three dates absent.
  auto hague = read_ok<HagueRegistration>(R"(["123"])");
  EXPECT_EQ(hague.number, "123");
  EXPECT_FALSE(hague.filing_date.has_value());
  // The first deposit gives its date as null and the second leaves out everything but the date. 29
  // February is accepted because 2020 is a leap year.
  auto deposits =
      read_ok<std::vector<MicroorganismDeposit>>(R"([["DSMZ","DSM 123",null],{"date":"2020-02-29"}])");
  ASSERT_EQ(deposits.size(), 2u);
  EXPECT_EQ(deposits[0].institution, "DSMZ");
  EXPECT_EQ(deposits[0].file_number, "DSM 123");
  EXPECT_FALSE(deposits[0].date.has_value());
  ASSERT_TRUE(deposits[1].date.has_value());
  EXPECT_EQ(deposits[1].date->text(), "2020-02-29");
}

}  // namespace
}  // namespace pdm::testing
