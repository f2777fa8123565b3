// LegalEvent and LegalEventParty: four required fields around an optional
// event identifier, integer widths of u32 and i64, lists that refuse null.

#include "record_test_support.h"

#include <vector>

namespace pdm::record_tests {
namespace {

// Reads legal events and their parties from JSON and pins required fields, integer ranges, list
// handling and error paths. Most cases start from the smallest valid object below and add one
// member to it, so a failure can be traced to that member. An event keeps a few fields directly
// and reaches the rest through a separate block, which stays unallocated until one of those fields
// has a value. The later tests check that block's copies and the paths through lists of nested
// records.
constexpr std::string_view kMinimal = R"({"sequence_number":1,"providing_office":"EP","date":"2020-01-31","code":"ABC"})";

// The unknown-key error lists the keys in this order, so the text has to change together with the
// record's fields.
constexpr std::string_view kLegalEventKeys =
    "one of `sequence_number`, `event_id`, `providing_office`, `date`, `code`, `class`, `class_description`, "
    "`st27_code`, `date_effective`, `description_english`, `description_original`, `text`, `gazette_num`, "
    "`gazette_date`, `reference_country`, `reference_number`, `reference_kind`, `reference_name`, "
    "`reference_date`, `publication_kind`, `publication_date`, `reference_text`, `withdrawal_date`, "
    "`filing_date`, `lapse_country`, `lapse_date`, `reinstatement_country`, `reinstatement_date`, "
    "`fee_payment_country`, `fee_payment_date`, `fee_payment_year`, `designated_states`, `extension_states`, "
    "`paid_states`, `spc_number`, `spc_filing_date`, `expiry_date`, `extension_date`, `spc_product`, "
    "`spc_registrations`, `spc_text`, `classification_scheme`, `classification_office`, "
    "`classification_edition`, `classification_date`, `classification_symbol`, `parties`, `conveyance`, "
    "`lent_from`";

// The event with one more member added to the minimal object.
std::string with(std::string_view member) {
  std::string json(kMinimal);
  // Inserts just before the closing brace: adding "event_id":5 makes the object end in
  // "code":"ABC","event_id":5}. The caller passes a whole member, with its key and value, and no
  // comma.
  json.insert(json.size() - 1, std::string(",") + std::string(member));
  return json;
}

TEST(LegalEvent, FourRequiredKeysGiveAnEventWithEverythingElseAbsentOrEmpty) {
  for (std::string_view json : {kMinimal, std::string_view(R"([1,null,"EP","2020-01-31","ABC"])")}) {
    const auto e = read_ok<LegalEvent>(json);
    EXPECT_EQ(e.sequence_number, 1u);
    EXPECT_EQ(e.providing_office, "EP");
    EXPECT_EQ(e.date.text(), "2020-01-31");
    EXPECT_EQ(e.code, "ABC");
    // The block's fields can be read even though it is not allocated, and they then appear absent
    // or empty.
    EXPECT_FALSE(e.rare.allocated() || e.class_ || e.rare->event_id || e.rare->st27_code || e.rare->gazette_date ||
                 e.rare->fee_payment_year || e.rare->lent_from)
        << json;
    EXPECT_TRUE(e.rare->designated_states.empty() && e.rare->extension_states.empty() &&
                e.rare->paid_states.empty() && e.rare->spc_registrations.empty() && e.rare->parties.empty())
        << json;
  }
}

// The count in the error is the position of the first required field that is missing, not the
// number of elements given. For [1] the optional event identifier at position 1 is passed over as
// absent, and the office at position 2 is the first one missed, so the count is 2, the same as for
// [1,null].
TEST(LegalEvent, ShortPositionalFormsNameTheFirstMissingRequiredPosition) {
  constexpr std::string_view kExpect = ", expected struct LegalEvent with 49 elements at .";
  struct Row {
    std::string_view json;
    int count;
  };
  for (const Row& row : {Row{"[]", 0}, Row{"[1]", 2}, Row{"[1,null]", 2}, Row{R"([1,7,"EP"])", 3},
                         Row{R"([1,null,"EP","2020-01-31"])", 4}}) {
    EXPECT_EQ(outcome<LegalEvent>(row.json), "invalid length " + std::to_string(row.count) + std::string(kExpect))
        << row.json;
  }
  // From the sixth element on the array may end anywhere.
  const auto e = read_ok<LegalEvent>(R"([1,-2,"EP","2020-01-31","ABC","A1",null,"A10"])");
  // The values sit at positions 1, 5 and 7; the null at position 6 is the class description.
  EXPECT_EQ(e.rare->event_id, -2);
  EXPECT_EQ(e.class_, "A1");
  EXPECT_EQ(e.rare->st27_code, "A10");
}

TEST(LegalEvent, IntegerFieldsKeepTheirWidth) {
  struct Row {
    std::string member;
    std::string want;
  };
  // Each limit is tried on both sides. The u32 fields accept 4294967295 and refuse 4294967296, and
  // the i64 identifier runs from -2^63 to 2^63 - 1. Integers must also be written as such: 7.0 and
  // 1e2 are refused, the latter being reported as 100.0.
  const std::vector<Row> rows = {
      {R"("sequence_number":4294967295)", "ok"},
      {R"("sequence_number":0)", "ok"},
      {R"("sequence_number":7.0)", "invalid type: floating point `7.0`, expected u32 at sequence_number"},
      {R"("sequence_number":1e2)", "invalid type: floating point `100.0`, expected u32 at sequence_number"},
      {R"("sequence_number":-1)", "invalid value: integer `-1`, expected u32 at sequence_number"},
      {R"("sequence_number":4294967296)", "invalid value: integer `4294967296`, expected u32 at sequence_number"},
      {R"("sequence_number":"1")", "invalid type: string \"1\", expected u32 at sequence_number"},
      {R"("fee_payment_year":4294967296)", "invalid value: integer `4294967296`, expected u32 at fee_payment_year"},
      {R"("fee_payment_year":null)", "ok"},
      {R"("event_id":-9223372036854775808)", "ok"},
      {R"("event_id":9223372036854775807)", "ok"},
      {R"("event_id":9223372036854775808)",
       "invalid value: integer `9223372036854775808`, expected i64 at event_id"},
      {R"("event_id":3.5)", "invalid type: floating point `3.5`, expected i64 at event_id"},
  };
  for (const Row& row : rows) {
    // The minimal event's own sequence number is replaced, not repeated.
    std::string json = with(row.member);
    // Cuts the 20 characters of "sequence_number":1, that follow the opening brace. Without this
    // the object would hold the key twice and fail as a duplicate before the row's own outcome
    // could be seen.
    if (row.member.starts_with(R"("sequence_number")")) json.replace(1, std::string_view(R"("sequence_number":1,)").size(), "");
    EXPECT_EQ(outcome<LegalEvent>(json), row.want) << json;
  }
  const auto e = read_ok<LegalEvent>(with(R"("event_id":-9223372036854775808,"fee_payment_year":2024)"));
  EXPECT_EQ(e.rare->event_id, INT64_MIN);
  EXPECT_EQ(e.rare->fee_payment_year, 2024u);
}

TEST(LegalEvent, MissingRepeatedUnknownAndNullMembers) {
  // Values are checked as they are read and missing fields only at the end. So
  // {"sequence_number":null} fails on the null, although three other required fields are missing
  // as well. With both the sequence number and the code missing, the first in field order is
  // named.
  expect_outcomes<LegalEvent>({
      {R"({"sequence_number":1,"providing_office":"EP","date":"2020-01-31"})", "missing field `code` at ."},
      {R"({"providing_office":"EP","date":"2020-01-31"})", "missing field `sequence_number` at ."},
      {R"({"sequence_number":1,"code":"A","date":"2020-01-31"})", "missing field `providing_office` at ."},
      {R"({"sequence_number":1,"providing_office":"EP","date":null,"code":"A"})",
       "invalid type: null, expected a string at date"},
      {R"({"sequence_number":null})", "invalid type: null, expected u32 at sequence_number"},
      {R"({"sequence_number":1,"providing_office":"EP","date":"2020-01-32","code":"A"})",
       "Invalid ISO date 2020-01-32 at date"},
  });
  // A repeated key is refused even when its first value was null, so seeing a key counts and not
  // whether it had a value. Optional fields accept null, but the lists refuse it.
  for (const auto& [member, want] : std::vector<std::pair<std::string, std::string>>{
           {R"("gazette_date":null)", "ok"},
           {R"("designated_states":null)", "invalid type: null, expected a sequence at designated_states"},
           {R"("parties":null)", "invalid type: null, expected a sequence at parties"},
           {R"("paid_states":["DE",3])", "invalid type: integer `3`, expected a string at paid_states[1]"},
           {R"("class":null,"class":"A")", "duplicate field `class` at ."},
           {R"("status":"x")", "unknown field `status`, expected " + std::string(kLegalEventKeys) + " at status"},
           {R"("Code":"x")", "unknown field `Code`, expected " + std::string(kLegalEventKeys) + " at Code"},
       }) {
    EXPECT_EQ(outcome<LegalEvent>(with(member)), want) << member;
  }
  const auto e = read_ok<LegalEvent>(with(R"("designated_states":["DE","FR","DE"],"extension_states":[])"));
  // Order and the repeated "DE" are kept, as the list is not treated as a set.
  EXPECT_EQ(e.rare->designated_states, (std::vector<std::string>{"DE", "FR", "DE"}));

  // The rarely given members live in a block of their own: a copy owns its block.
  LegalEvent copy = e;
  // Clearing the list through the copy must leave the original's three states untouched; a shared
  // block would make the next check fail.
  copy.rare.mut().designated_states.clear();
  EXPECT_EQ(e.rare->designated_states.size(), 3u);
  // Nulls given explicitly do not allocate the block, so such an event is the same in this respect
  // as one without those keys.
  EXPECT_FALSE(read_ok<LegalEvent>(with(R"("gazette_date":null,"lent_from":null)")).rare.allocated());
}

TEST(LegalEvent, NestedRecordsReportTheirFullPath) {
  // The registration is in array form with its level at position 3 and the fifth position left
  // off. The second party is cut after its type, which leaves its names empty.
  const auto e = read_ok<LegalEvent>(with(
      R"("spc_registrations":[["DE","1",null,"1"]],"parties":[{"party_type":"applicant","names":["A","B"]},["agent"]])"));
  ASSERT_EQ(e.rare->spc_registrations.size(), 1u);
  EXPECT_EQ(e.rare->spc_registrations[0].level, "1");
  ASSERT_EQ(e.rare->parties.size(), 2u);
  EXPECT_EQ(e.rare->parties[0].names, (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(e.rare->parties[1].party_type, "agent");
  EXPECT_TRUE(e.rare->parties[1].names.empty());

  // A list of events, as the document holds them.
  const std::string list = "[" + std::string(kMinimal) + "," + std::string(kMinimal) + "," +
                           with(R"("spc_registrations":[{"country":"DE","number":"1","level":"1"},["DE","2","2020-01-01"]])") +
                           "]";
  // The first two events and the first registration are valid, so the path must count past them to
  // [2].spc_registrations[1]. That registration ends after three elements, just before its
  // required level.
  EXPECT_EQ(outcome<std::vector<LegalEvent>>(list),
            "invalid length 3, expected struct SpcRegistration with 5 elements at [2].spc_registrations[1]");
  // The bad date is reported although the second event also lacks its office and code.
  EXPECT_EQ(outcome<std::vector<LegalEvent>>("[" + std::string(kMinimal) + R"(,{"sequence_number":2,"date":"2020-1-31"}])"),
            "Invalid ISO date 2020-1-31 at [1].date");
  // This variant of the outcome keeps the line and column. Column 23 is the last character of 1.0,
  // counted from 1 at the opening bracket.
  EXPECT_EQ(full_outcome<std::vector<LegalEvent>>(R"([{"sequence_number":1.0}])"),
            "invalid type: floating point `1.0`, expected u32 at line 1 column 23 at [0].sequence_number");
}

// Names may be left out in either form and then give an empty list, but an explicit null is
// refused. The array form needs at least the party type, so an empty array reports length 0.
TEST(LegalEventParty, PartyTypeIsRequiredNamesDefaultToEmpty) {
  expect_outcomes<LegalEventParty>({
      {R"({"party_type":"opponent"})", "ok"},
      {R"(["opponent"])", "ok"},
      {R"({"names":["A"]})", "missing field `party_type` at ."},
      {"[]", "invalid length 0, expected struct LegalEventParty with 2 elements at ."},
      {R"({"party_type":"x","names":null})", "invalid type: null, expected a sequence at names"},
      {R"({"party_type":"x","name":[]})", "unknown field `name`, expected `party_type` or `names` at name"},
  });
}

}  // namespace
}  // namespace pdm::record_tests
