// PCT data, related documents, previously filed applications and public
// notifications.

#include "record_error_cases.h"

namespace pdm::testing {
namespace {

TEST(RelatedApplications, PctFromEmptyFormsAndWrongKinds) {
  // Neither record has a required field, so both empty forms read, and the lists come out empty
  // instead of unset.
  for (auto form : {"{}", "[]"}) {
    auto pct = read_ok<Pct>(form);
    EXPECT_FALSE(pct.filing_number || pct.filing_date || pct.filing_language || pct.prior_art_effect_date);
    EXPECT_TRUE(pct.designated_states.empty() && pct.elected_states.empty());
    auto earlier = read_ok<PreviouslyFiledApplication>(form);
    EXPECT_FALSE(earlier.number || earlier.date || earlier.country || earlier.kind);
  }
  // The last array has 13 elements for 12 fields. Its 11th and 12th are [] because list fields
  // refuse null, and a null there would fail before the surplus element is reached. A wrong
  // element inside a list is reported with its index, as in elected_states[1].
  expect_errors<Pct>({
      {R"({"designated_states":null})", "invalid type: null, expected a sequence", "designated_states"},
      {R"({"elected_states":["DE",1]})", "invalid type: integer `1`, expected a string", "elected_states[1]"},
      {R"({"filing_date":{}})", "invalid type: map, expected a string", "filing_date"},
      {R"({"filing_number":"a","filing_number":"a"})", "duplicate field `filing_number`", "."},
      {R"([null,null,null,null,null,null,null,null,null,null,[],[],null])", "trailing characters", "."},
  });
  // The second "DE" is kept, so the list preserves both order and duplicates. Code that needs
  // distinct states must remove the repeats itself.
  auto pct = read_ok<Pct>(R"({"filing_date":null,"designated_states":["DE","FR","DE"]})");
  EXPECT_FALSE(pct.filing_date.has_value());
  EXPECT_EQ(pct.designated_states, (std::vector<std::string>{"DE", "FR", "DE"}));
}

TEST(RelatedApplications, DatesAndLanguageCodes) {
  // These dates need a full year, month and day, with two digits for month and day, and the day
  // must exist. Language codes fail for upper case (EN), for a fourth letter (engl) and for a
  // digit (e1).
  expect_errors<Pct>({
      {R"({"filing_date":"2019-7-15"})", "Invalid ISO date 2019-7-15", "filing_date"},
      {R"({"filing_date":"2019-02-30"})", "Invalid ISO date 2019-02-30", "filing_date"},
      {R"({"national_phase_date":"2019-07-15 10:00"})", "Invalid ISO date 2019-07-15 10:00", "national_phase_date"},
      {R"({"filing_language":"EN"})", "Invalid language code EN", "filing_language"},
      {R"({"publication_language":"engl"})", "Invalid language code engl", "publication_language"},
      {R"({"filing_language":"e1"})", "Invalid language code e1", "filing_language"},
  });
  // The required relationship is supplied so that the date is the only fault in the text.
  expect_errors<RelatedDocument>({
      {R"({"relationship":"divisional","pct_filing_date":"2019-13-01"})", "Invalid ISO date 2019-13-01",
       "pct_filing_date"},
  });
  // In array form the path shows the position, [1], because the text contains no field name.
  expect_errors<PreviouslyFiledApplication>({
      {R"(["1","2019/07/15"])", "Invalid ISO date 2019/07/15", "[1]"},
  });
  auto pct = read_ok<Pct>(R"({"filing_language":"de","publication_language":"eng","filing_date":"2019-07-15"})");
  // Checks all three optionals before the lines below dereference them.
  ASSERT_TRUE(pct.filing_language && pct.publication_language && pct.filing_date);
  EXPECT_EQ(pct.publication_language->text(), "eng");
  EXPECT_EQ(pct.filing_date->text(), "2019-07-15");
}

TEST(RelatedApplications, RelationshipIsRequiredAndFromItsWordList) {
  // The words as they appear in JSON, in the order the error message lists them. They are spelled
  // with hyphens, while the C++ enumerators use underscores, so continuation_in_part is valid in
  // code but refused in a document.
  const std::string words = expected_keys(
      {"addition", "divisional", "continuation", "continuation-in-part", "continuing-reissue", "reissue",
       "reexamination", "previously-published", "previously-published-by-other", "substitute", "utility-model",
       "ep-related", "ep-relation-appno", "ep-relation-pubno", "provisional"});
  // The same omission gives two messages: an empty object names the missing field, and an empty
  // array reports its length. With arrays nested in a list the path is made of indexes alone, so
  // [0][1] is the second element of the first document.
  expect_errors<std::vector<RelatedDocument>>({
      {R"([{}])", "missing field `relationship`", "[0]"},
      {R"([{"relationship":"addition"},{"status":"x"}])", "missing field `relationship`", "[1]"},
      {R"([[]])", "invalid length 0, expected struct RelatedDocument with 10 elements", "[0]"},
      {R"([{"relationship":"CONTINUATION"}])", "unknown variant `CONTINUATION`, expected " + words,
       "[0].relationship"},
      {R"([{"relationship":"continuation_in_part"}])", "unknown variant `continuation_in_part`, expected " + words,
       "[0].relationship"},
      {R"([["reissue",5]])", "invalid type: integer `5`, expected a string", "[0][1]"},
      {R"(null)", "invalid type: null, expected a sequence", "."},
  });
  // The relationship is given as a string, as an object with a null value, and by position in an
  // array. All three must be accepted in one list.
  auto docs = read_ok<std::vector<RelatedDocument>>(
      R"([{"relationship":"continuation-in-part"},{"relationship":{"continuation-in-part":null}},["provisional"]])");
  ASSERT_EQ(docs.size(), 3u);
  EXPECT_EQ(docs[0].relationship.value, RelatedDocumentKind::continuation_in_part);
  // Compares the whole relationship and not just its value, so the string and the object form must
  // yield equal results.
  EXPECT_EQ(docs[1].relationship, docs[0].relationship);
  EXPECT_EQ(docs[2].relationship.value, RelatedDocumentKind::provisional);
  EXPECT_FALSE(docs[2].application_number || docs[2].date || docs[2].international_filing_date);
}

// The key here is number. The longer application_number, a field of RelatedDocument, is unknown to
// this record and must not be taken as another name for it.
TEST(RelatedApplications, PreviouslyFiledApplicationKeys) {
  expect_errors<PreviouslyFiledApplication>({
      {R"({"application_number":"1"})",
       "unknown field `application_number`, expected " + expected_keys({"number", "date", "country", "kind"}),
       "application_number"},
      {R"({"number":17})", "invalid type: integer `17`, expected a string", "number"},
  });
}

// The party is optional, so null and a missing key both leave it unset. Once given, it is read as
// a full Party.
TEST(RelatedApplications, PublicNotificationHoldsOneParty) {
  for (auto form : {"{}", "[]"}) {
    auto n = read_ok<PublicNotification>(form);
    EXPECT_FALSE(n.inspection_place || n.party || n.text);
  }
  auto n = read_ok<PublicNotification>(R"({"party":{"name":"ACME"},"text":"t"})");
  ASSERT_TRUE(n.party.has_value());
  EXPECT_EQ(n.party->name, "ACME");
  EXPECT_FALSE(read_ok<PublicNotification>(R"({"party":null})").party.has_value());
  // A bare string is not accepted as short for a party with that name: the value must be a Party
  // in object or array form. Faults inside the party carry its field name first, as in party.name.
  expect_errors<PublicNotification>({
      {R"({"parties":[]})", "unknown field `parties`, expected " + expected_keys({"inspection_place", "party", "text"}),
       "parties"},
      {R"({"party":"ACME"})", "invalid type: string \"ACME\", expected struct Party", "party"},
      {R"({"party":{"name":1}})", "invalid type: integer `1`, expected a string", "party.name"},
      {R"({"inspection_place":7})", "invalid type: integer `7`, expected a string", "inspection_place"},
  });
}

}  // namespace
}  // namespace pdm::testing
