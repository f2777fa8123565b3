// Term of grant and its lapses.

#include "record_error_cases.h"

namespace pdm::testing {
namespace {

// No field is required. The three flags are plain booleans that default to false, while dates,
// texts and the extension are optional and start unset.
TEST(TermOfGrant, DefaultsAndPositionalForm) {
  for (auto form : {"{}", "[]"}) {
    auto t = read_ok<TermOfGrant>(form);
    EXPECT_FALSE(t.disclaimer_date || t.length || t.extension || t.term_extension_expiry_date ||
                 t.term_extension_application_date);
    EXPECT_FALSE(t.terminal_disclaimer || t.continued_prosecution || t.prior_disclosure_affidavit);
    EXPECT_TRUE(t.lapses.empty() && t.validation_lapses.empty());
  }
  // Disclaimer date, terminal disclaimer and length are the first three positions. Everything
  // after the cut keeps its default.
  auto t = read_ok<TermOfGrant>(R"(["2030-01-01",true,"20 years"])");
  ASSERT_TRUE(t.disclaimer_date.has_value());
  EXPECT_EQ(t.disclaimer_date->text(), "2030-01-01");
  EXPECT_TRUE(t.terminal_disclaimer);
  EXPECT_EQ(t.length, "20 years");
  EXPECT_FALSE(t.extension.has_value());
  EXPECT_FALSE(t.continued_prosecution);
}

// The extension must keep null apart from 0, as a given zero is a value of its own.
TEST(TermOfGrant, ExtensionIsAStrictU32DistinctFromNone) {
  // The argument is pasted in as raw JSON, not as a quoted text: "null" gives {"extension":null},
  // and "0" gives the number 0.
  auto extension = [](std::string_view v) {
    return read_ok<TermOfGrant>(R"({"extension":)" + std::string(v) + "}").extension;
  };
  EXPECT_EQ(extension("null"), std::nullopt);
  EXPECT_EQ(extension("0"), std::optional<std::uint32_t>{0});
  // This is the largest 32-bit unsigned value, 2^32 - 1. The first refusal below is exactly one
  // higher.
  EXPECT_EQ(extension("4294967295"), std::optional<std::uint32_t>{4294967295u});
  // An integer outside the range is an invalid value, while anything that is not an integer is an
  // invalid type. Hence 12.0 is refused although it is whole, and "12" is not converted.
  expect_errors<TermOfGrant>({
      {R"({"extension":4294967296})", "invalid value: integer `4294967296`, expected u32", "extension"},
      {R"({"extension":-1})", "invalid value: integer `-1`, expected u32", "extension"},
      {R"({"extension":12.0})", "invalid type: floating point `12.0`, expected u32", "extension"},
      {R"({"extension":"12"})", "invalid type: string \"12\", expected u32", "extension"},
  });
}

TEST(TermOfGrant, FlagsListsAndTexts) {
  // In the positional form the path holds an index instead of a key, so the second null is
  // reported at [1]; the first is a valid empty date. A repeated key is reported at the record
  // that holds it, even if both values are equal.
  expect_errors<TermOfGrant>({
      {R"({"terminal_disclaimer":null})", "invalid type: null, expected a boolean", "terminal_disclaimer"},
      {R"([null,null])", "invalid type: null, expected a boolean", "[1]"},
      {R"({"continued_prosecution":"yes"})", "invalid type: string \"yes\", expected a boolean",
       "continued_prosecution"},
      {R"({"prior_disclosure_affidavit":0})", "invalid type: integer `0`, expected a boolean",
       "prior_disclosure_affidavit"},
      {R"({"lapses":null})", "invalid type: null, expected a sequence", "lapses"},
      {R"({"length":20})", "invalid type: integer `20`, expected a string", "length"},
      {R"({"extension":1,"extension":1})", "duplicate field `extension`", "."},
      {R"({"disclaimer_date":"2030-1-01"})", "Invalid ISO date 2030-1-01", "disclaimer_date"},
  });
}

TEST(Lapses, CountryRequiredDateOptional) {
  // A lapse has two fields, so a third element is left over even when it is null. In
  // validation_lapses the entry ["MA"] is valid, which puts the bad date at index 1.
  expect_errors<TermOfGrant>({
      {R"({"lapses":[{"date":"2020-01-01"}]})", "missing field `country`", "lapses[0]"},
      {R"({"lapses":[[]]})", "invalid length 0, expected struct Lapse with 2 elements", "lapses[0]"},
      {R"({"lapses":[{"country":null}]})", "invalid type: null, expected a string", "lapses[0].country"},
      {R"({"validation_lapses":[["MA"],{"country":"MD","date":"2020-1-01"}]})", "Invalid ISO date 2020-1-01",
       "validation_lapses[1].date"},
      {R"({"lapses":[{"country":"DE","state":"x"}]})", "unknown field `state`, expected `country` or `date`",
       "lapses[0].state"},
      {R"({"lapses":[["DE",null,null]]})", "trailing characters", "lapses[0]"},
  });
  // A country alone is enough in both forms, and only the third lapse carries a date.
  auto t = read_ok<TermOfGrant>(R"({"lapses":[{"country":"DE"},["DE"],["FR","2021-03-04"]]})");
  ASSERT_EQ(t.lapses.size(), 3u);
  EXPECT_EQ(t.lapses[0].country, "DE");
  EXPECT_EQ(t.lapses[1].country, "DE");
  EXPECT_FALSE(t.lapses[0].date || t.lapses[1].date);
  EXPECT_EQ(t.lapses[2].country, "FR");
  ASSERT_TRUE(t.lapses[2].date.has_value());
  EXPECT_EQ(t.lapses[2].date->text(), "2021-03-04");
}

}  // namespace
}  // namespace pdm::testing
