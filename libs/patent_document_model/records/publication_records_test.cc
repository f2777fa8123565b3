// Priority, PriorityClaim, ApplicationPublication and SpcRegistration: which
// positional elements must be present, and the count the length error names
// when a defaulted field lies before a required one.

#include "record_test_support.h"

namespace pdm::record_tests {
namespace {

// Only the publication number is required, and it comes first, so an array of one element is
// enough.
TEST(Priority, PublicationNumberAloneInBothForms) {
  for (std::string_view json : {R"({"publication_number":"EP1234567A1"})", R"(["EP1234567A1"])"}) {
    const auto p = read_ok<Priority>(json);
    EXPECT_EQ(p.publication_number, "EP1234567A1");
    EXPECT_FALSE(p.date || p.linkage_type || p.active_indicator || p.doc_id || p.original_number) << json;
  }
  // A null date reads the same as one left out.
  const auto p = read_ok<Priority>(R"({"publication_number":"X","active_indicator":"Y","date":null})");
  EXPECT_EQ(p.active_indicator, "Y");
  EXPECT_FALSE(p.date);
}

TEST(SpcRegistration, RegionMayBeCutOffButLevelMayNot) {
  // An array cannot skip a field, so null holds the place of the date to let "1" reach level.
  // Region is last and has a default, so it can simply be missing.
  const auto r = read_ok<SpcRegistration>(R"(["DE","122020000001",null,"1"])");
  EXPECT_EQ(r.country, "DE");
  EXPECT_EQ(r.number, "122020000001");
  EXPECT_FALSE(r.date);
  EXPECT_EQ(r.level, "1");
  EXPECT_FALSE(r.region);
  // The length error names the index of the first required field that is missing, not always the
  // number of elements given. Level has index 3, so arrays of two and of three elements both
  // report 3. With only "DE" the number at index 1 is missing, so 1 is reported. A sixth element
  // is one too many for the five fields.
  expect_outcomes<SpcRegistration>({
      {R"(["DE","1","2020-01-01"])", "invalid length 3, expected struct SpcRegistration with 5 elements at ."},
      // The defaulted date between number and level does not stop the count.
      {R"(["DE","1"])", "invalid length 3, expected struct SpcRegistration with 5 elements at ."},
      {R"(["DE"])", "invalid length 1, expected struct SpcRegistration with 5 elements at ."},
      {R"(["DE","1",null,"1","R","extra"])", "trailing characters at ."},
      {R"({"country":"DE"})", "missing field `number` at ."},
      {R"({"country":"DE","number":"1"})", "missing field `level` at ."},
      {R"({"country":"DE","number":"1","level":1})", "invalid type: integer `1`, expected a string at level"},
      {R"({"country":"DE","number":"1","level":"1","date":"2020-1-01"})", "Invalid ISO date 2020-1-01 at date"},
  });
}

TEST(PublicationRecords, RequiredFieldsAndTypes) {
  // Country and doc_number are required and come first, so two elements are enough although the
  // record has four. Null does not count as a value for a required string.
  expect_outcomes<ApplicationPublication>({
      {R"(["EP","1234567"])", "ok"},
      {R"(["EP"])", "invalid length 1, expected struct ApplicationPublication with 4 elements at ."},
      {R"({"doc_number":"1"})", "missing field `country` at ."},
      {R"({"country":"EP"})", "missing field `doc_number` at ."},
      {R"({"country":"EP","doc_number":null})", "invalid type: null, expected a string at doc_number"},
  });
  // The active indicator is text such as "Y", so a JSON boolean is refused and not converted.
  expect_outcomes<Priority>({
      {"[]", "invalid length 0, expected struct Priority with 6 elements at ."},
      {R"({"publication_number":"X","active_indicator":true})",
       "invalid type: boolean `true`, expected a string at active_indicator"},
      {R"({"publication_number":"X","doc_id":12})", "invalid type: integer `12`, expected a string at doc_id"},
      {R"({"publication_number":"X","date":"2020-01-01T00:00"})", "Invalid ISO date 2020-01-01T00:00 at date"},
  });
  // The number is kept as free text, so spaces, slashes and commas in it are no error. It is the
  // only required one of the four fields.
  expect_outcomes<PriorityClaim>({
      {R"(["US 61/000,001"])", "ok"},
      {"[]", "invalid length 0, expected struct PriorityClaim with 4 elements at ."},
      {R"({"number":"1","Country":"US"})",
       "unknown field `Country`, expected one of `number`, `country`, `date`, `kind` at Country"},
  });
}

}  // namespace
}  // namespace pdm::record_tests
