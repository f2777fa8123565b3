// Correction records and language texts.

#include "record_error_cases.h"

namespace pdm::testing {
namespace {

// Reads correction records and language-tagged texts from JSON and pins their defaults, value
// kinds and error texts. The two correction records have no required field, so an empty object or
// array gives a usable value, whereas a language text needs both its parts. Correction records
// hold lists of such texts, so the language check also shows up inside them with a longer path.
// Error rows give the input, the message and the path, with "." for the whole value.
TEST(Corrections, EmptyFormsGiveAllDefaults) {
  for (auto form : {"{}", "[]"}) {
    auto info = read_ok<CorrectionInfo>(form);
    EXPECT_FALSE(info.correction_code || info.cancellation_date || info.inid_codes);
    EXPECT_TRUE(info.standard_notes.empty() && info.affected_parts.empty());
    auto relation = read_ok<CorrectionRelationship>(form);
    EXPECT_FALSE(relation.corrected_document || relation.corrected_date || relation.corrected_country ||
                 relation.corrected_kind || relation.correction_type || relation.description);
  }
}

TEST(Corrections, FieldKindsAndKeys) {
  // The codes are one text and not a list, so an array is refused there. A missing member is
  // reported at the element that lacks it, standard_notes[1], but a bad value is reported at its
  // own key, affected_parts[0].lang.
  expect_errors<CorrectionInfo>({
      {R"({"inid_codes":["15","48"]})", "invalid type: sequence, expected a string", "inid_codes"},
      {R"({"cancellation_date":"2020-1-01"})", "Invalid ISO date 2020-1-01", "cancellation_date"},
      {R"({"standard_notes":[{"lang":"en","text":"a"},{"lang":"en"}]})", "missing field `text`",
       "standard_notes[1]"},
      {R"({"affected_parts":[{"lang":"EN","text":"a"}]})", "Invalid language code EN", "affected_parts[0].lang"},
      {R"({"affected_parts":null})", "invalid type: null, expected a sequence", "affected_parts"},
  });
  expect_errors<CorrectionRelationship>({
      {R"({"corrected_date":"2020-02-30"})", "Invalid ISO date 2020-02-30", "corrected_date"},
      {R"({"corrected_document":5})", "invalid type: integer `5`, expected a string", "corrected_document"},
      {R"({"corrected_document":"EP1","type":"x"})",
       "unknown field `type`, expected " +
           expected_keys({"corrected_document", "corrected_date", "corrected_country", "corrected_kind",
                          "correction_type", "description"}),
       "type"},
  });
  // Four of the five positions are given, so the affected parts fall back to an empty list. The
  // text "15, 48" must come back unsplit, and [["de","Text"]] is a list holding one language text
  // in array form.
  auto info = read_ok<CorrectionInfo>(R"([null,"2021-05-06","15, 48",[["de","Text"]]])");
  ASSERT_TRUE(info.cancellation_date.has_value());
  EXPECT_EQ(info.inid_codes, "15, 48");
  ASSERT_EQ(info.standard_notes.size(), 1u);
  EXPECT_EQ(info.standard_notes[0].lang.text(), "de");
  EXPECT_TRUE(info.affected_parts.empty());
}

// When both fields are absent, the language is the one named. An array shorter than two elements
// reports how many it had. The language must be two or three lower-case letters: "e", "engl", "EN"
// and "e1" each break that rule in one way.
TEST(LangTexts, BothFieldsRequired) {
  expect_errors<LangText>({
      {R"({})", "missing field `lang`", "."},
      {R"({"text":"x"})", "missing field `lang`", "."},
      {R"({"lang":"en"})", "missing field `text`", "."},
      {R"([])", "invalid length 0, expected struct LangText with 2 elements", "."},
      {R"(["en"])", "invalid length 1, expected struct LangText with 2 elements", "."},
      {R"({"lang":"en","text":null})", "invalid type: null, expected a string", "text"},
      {R"({"lang":null,"text":"a"})", "invalid type: null, expected a string", "lang"},
      {R"({"lang":"en","text":5})", "invalid type: integer `5`, expected a string", "text"},
      {R"({"lang":"en","text":"a","note":"b"})", "unknown field `note`, expected `lang` or `text`", "note"},
      {R"({"text":"a","lang":"EN"})", "Invalid language code EN", "lang"},
      {R"({"text":"a","lang":"e"})", "Invalid language code e", "lang"},
      {R"({"text":"a","lang":"engl"})", "Invalid language code engl", "lang"},
      {R"({"text":"a","lang":"e1"})", "Invalid language code e1", "lang"},
  });
  // Required means present, not filled: an empty text is accepted. The two elements also show that
  // object and array forms may be mixed within one list.
  auto texts = read_ok<std::vector<LangText>>(R"([{"lang":"deu","text":""},["en","x"]])");
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_EQ(texts[0].lang.text(), "deu");
  EXPECT_EQ(texts[0].text, "");
  EXPECT_EQ(texts[1].text, "x");
}

}  // namespace
}  // namespace pdm::testing
