// Limitation, revocation and review procedures.

#include "record_error_cases.h"

namespace pdm::testing {
namespace {

// None of these five records has a required field, so both empty forms must read without error. A
// new required field in one of them would fail here first.
TEST(Procedures, EmptyFormsGiveAllDefaults) {
  for (auto form : {"{}", "[]"}) {
    // Adds the form to failure messages, since the same checks run for both.
    SCOPED_TRACE(form);
    auto p = read_ok<LimitationProcedure>(form);
    EXPECT_FALSE(p.sequence || p.rejection || p.allowed);
    EXPECT_TRUE(p.filings.empty());
    auto d = read_ok<LimitationDecision>(form);
    EXPECT_FALSE(d.kind || d.date || d.bulletin_number || d.sequence);
    auto f = read_ok<LimitationFiling>(form);
    EXPECT_FALSE(f.date || f.kind || f.decision || f.payment_date);
    auto r = read_ok<RevocationProcedure>(form);
    EXPECT_FALSE(r.date || r.kind || r.decision || r.payment_date || r.language || r.dispatch_date ||
                 r.legal_effect_date);
    auto pr = read_ok<PetitionForReview>(form);
    EXPECT_FALSE(pr.review_number || pr.appeal_number || pr.petitioner_code || pr.date || pr.decision_date ||
                 pr.decision_kind);
  }
}

TEST(Procedures, NestedRecordsOfALimitation) {
  // Covers three ways to fill the record. The last entry is in array form, where the first
  // position is sequence and the second is filings, and the filing inside it is an object again.
  auto p = read_ok<std::vector<LimitationProcedure>>(
      R"([{"rejection":null,"allowed":{}},{"rejection":{},"filings":[[]]},["3",[{"kind":"request"}]]])");
  ASSERT_EQ(p.size(), 3u);
  // Absent differs from given empty.
  EXPECT_FALSE(p[0].rejection.has_value());
  // An empty object still creates the nested record, with its own fields unset, whereas null
  // leaves the optional without a value.
  ASSERT_TRUE(p[0].allowed.has_value());
  EXPECT_FALSE(p[0].allowed->dispatch_date || p[0].allowed->translation_date || p[0].allowed->payment_date);
  ASSERT_TRUE(p[1].rejection.has_value());
  EXPECT_FALSE(p[1].rejection->kind || p[1].rejection->dispatch_date || p[1].rejection->legal_effect_date);
  // The text [[]] is a list with one filing read from an empty array, not an empty list.
  ASSERT_EQ(p[1].filings.size(), 1u);
  EXPECT_FALSE(p[1].filings[0].date || p[1].filings[0].decision);
  EXPECT_EQ(p[2].sequence, "3");
  ASSERT_EQ(p[2].filings.size(), 1u);
  EXPECT_EQ(p[2].filings[0].kind, "request");
  EXPECT_FALSE(p[2].rejection || p[2].allowed);
}

TEST(Procedures, ErrorsAndTheirPaths) {
  // The text is a list, so paths begin with an index and not with a field name. The last case
  // gives five elements to a record of four fields, and the surplus is reported at the record's
  // own array, [0], not at the extra element. The date 2021-04-31 has the right shape but fails
  // because April has 30 days.
  expect_errors<std::vector<LimitationProcedure>>({
      {R"([{"sequence":1}])", "invalid type: integer `1`, expected a string", "[0].sequence"},
      {R"([{"filings":null}])", "invalid type: null, expected a sequence", "[0].filings"},
      {R"([{"rejection":"rejected"}])", "invalid type: string \"rejected\", expected struct LimitationRejection",
       "[0].rejection"},
      {R"([{"filings":[{},{"payment_date":"2021-2-01"}]}])", "Invalid ISO date 2021-2-01",
       "[0].filings[1].payment_date"},
      {R"([{"allowed":{"translation_date":"2021-04-31"}}])", "Invalid ISO date 2021-04-31",
       "[0].allowed.translation_date"},
      {R"([{"rejection":{"decision":"x"}}])",
       "unknown field `decision`, expected " + expected_keys({"kind", "dispatch_date", "legal_effect_date"}),
       "[0].rejection.decision"},
      {R"([[null,[],null,null,null]])", "trailing characters", "[0]"},
  });
  // Numbers are not turned into text, even where the field holds something that looks like a
  // number.
  expect_errors<LimitationDecision>({
      {R"({"bulletin_number":2024})", "invalid type: integer `2024`, expected a string", "bulletin_number"},
      {R"({"sequence":1})", "invalid type: integer `1`, expected a string", "sequence"},
  });
  // Language codes must be lower case, and a date must end after the day: a time part makes the
  // whole text invalid.
  expect_errors<RevocationProcedure>({
      {R"({"language":"DE"})", "Invalid language code DE", "language"},
      {R"({"date":"2021-03-04T00:00:00Z"})", "Invalid ISO date 2021-03-04T00:00:00Z", "date"},
      {R"({"kind":5})", "invalid type: integer `5`, expected a string", "kind"},
  });
  // The array has seven elements for six fields. All are null, which each of the six accepts, so
  // the surplus one is the only fault.
  expect_errors<PetitionForReview>({
      {R"({"kind":"R"})",
       "unknown field `kind`, expected " + expected_keys({"review_number", "appeal_number", "petitioner_code", "date",
                                                          "decision_date", "decision_kind"}),
       "kind"},
      {R"([null,null,null,null,null,null,null])", "trailing characters", "."},
  });
  // Codes of two and of three letters are both accepted and come back as written, with no
  // conversion from one to the other.
  for (auto code : {"fr", "deu"}) {
    auto r = read_ok<RevocationProcedure>(std::string(R"({"language":")") + code + "\"}");
    ASSERT_TRUE(r.language.has_value());
    EXPECT_EQ(r.language->text(), code);
  }
  EXPECT_FALSE(read_ok<RevocationProcedure>(R"({"language":null})").language.has_value());
}

}  // namespace
}  // namespace pdm::testing
