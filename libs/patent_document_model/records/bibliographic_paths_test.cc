// The records read under the keys a document holds them by: error paths
// name every step from the top, and the holder's own presences apply
// (null for a single record or enumeration is none, a list refuses null).

#include "patent_document_model/bibliographic_paths_test.h"
#include "record_test_support.h"

namespace pdm::record_tests {
namespace {

using pdm::bibliographic_paths_test::BibliographicPaths;

// A legal event with its four members in valid form. The deep-error test puts three copies in
// front of a broken one, so the reader has to get past them first.
constexpr std::string_view kEvent = R"({"sequence_number":1,"providing_office":"EP","date":"2020-01-31","code":"A"})";

TEST(BibliographicPaths, DeepErrorsNameTheWholePath) {
  // The broken event is the fourth, so its zero-based index is 3 although its sequence_number is
  // 4. Its date has a one-digit month, a spelling that kEvent does not contain.
  const std::string events = "{\"sources\":{},\"legal_events\":[" + std::string(kEvent) + "," + std::string(kEvent) +
                             "," + std::string(kEvent) +
                             R"(,{"sequence_number":4,"providing_office":"EP","date":"2020-1-31","code":"A"}]})";
  // The column is computed from the text, so it follows changes to kEvent. find gives the
  // zero-based offset of the bad date, and adding 10 (nine date characters and the closing quote)
  // gives the one-based column of that quote.
  EXPECT_EQ(full_outcome<BibliographicPaths>(events),
            "Invalid ISO date 2020-1-31 at line 1 column " +
                std::to_string(events.find("2020-1-31") + std::string_view("2020-1-31\"").size()) +
                " at legal_events[3].date");
  // Several rows put valid elements before the broken one, which tests the index: two short
  // citation arrays, for instance, move the error to citations[2]. A missing field or a wrong
  // array length is reported at the record itself, a wrong value at its key, and a field missing
  // from the top record at a lone dot.
  expect_outcomes<BibliographicPaths>({
      {R"({"sources":{},"family":[["A","B","C"],{"publication_number":"A","country":"B"}]})",
       "missing field `kind` at family[1]"},
      {R"({"sources":{},"applicants":[{"name":"A","representatives":[{"name":"B"},{"name":null}]}]})",
       "invalid type: null, expected a string at applicants[0].representatives[1].name"},
      {R"({"sources":{},"opponents":[{"name":"O","representative":{"name":"R","city":5}}]})",
       "invalid type: integer `5`, expected a string at opponents[0].representative.city"},
      {R"({"sources":{},"search_reports":[{"citations":[["1","X"],["2","Y"],{"id":"3","category":"A","corresponding":[{"patent_doc":["EP","1"]}]}]}]})",
       "invalid length 2, expected struct DocumentRef with 7 elements at search_reports[0].citations[2].corresponding[0].patent_doc"},
      {R"({"sources":{},"legal_events":[{"sequence_number":1,"providing_office":"EP","date":"2020-01-31","code":"A","spc_registrations":[["DE","1","2020-01-01"]]}]})",
       "invalid length 3, expected struct SpcRegistration with 5 elements at legal_events[0].spc_registrations[0]"},
      {R"({"sources":{},"designated_states":[{"country":"DE","status":null}]})",
       "expected value at designated_states[0].status"},
      {R"({"sources":{},"upc":{"opt_out":{"filed":null}}})", "invalid type: null, expected a boolean at upc.opt_out.filed"},
      {R"({"sources":{},"figures":[{"id":"f","file":"f.png","page":-1}]})",
       "invalid value: integer `-1`, expected u32 at figures[0].page"},
      {R"({"sources":{},"family_abstract":{"publication_number":"X","blocks":[{"type":"chapter"}]}})",
       "unknown variant `chapter`, expected one of `heading`, `paragraph`, `page`, `section` at family_abstract.blocks[0].type"},
      {R"({"sources":{"docdb":{"last_updated":"2024-01-01","path":3}}})", "invalid type: integer `3`, expected a string at sources.docdb.path"},
      {R"({"legal_events":null,"sources":{}})", "invalid type: null, expected a sequence at legal_events"},
      {R"({"sources":null})", "invalid type: null, expected struct Sources at sources"},
      {R"({"legal_events":[]})", "missing field `sources` at ."},
  });
}

TEST(BibliographicPaths, StatusAndUnitaryEffectWords) {
  // A status word must match exactly, case included: the small c in `In-force - challenged` is
  // enough to refuse it. In object form the word is a key whose value must be null, so the
  // `Lapsed` row fails one step deeper, at status.Lapsed. A number is neither form and gets the
  // short message.
  expect_outcomes<BibliographicPaths>({
      {R"({"sources":{},"status":"Revoked","unitary_effect":"registered"})", "ok"},
      {R"({"sources":{},"status":null,"unitary_effect":null})", "ok"},
      {R"({"sources":{},"status":"In-force - challenged"})",
       "unknown variant `In-force - challenged`, expected one of `In-force`, `In-force - Challenged`, `Filed`, "
       "`Examination`, `Intention to grant`, `Intention to reject`, `Withdrawn`, `Abandoned`, `Rejected`, `Expired`, "
       "`Lapsed`, `Revoked`, `In-force - Limited` at status"},
      {R"({"sources":{},"status":{"Lapsed":true}})", "invalid type: boolean `true`, expected unit at status.Lapsed"},
      {R"({"sources":{},"status":3})", "expected value at status"},
      {R"({"sources":{},"unitary_effect":"Requested"})",
       "unknown variant `Requested`, expected `requested` or `registered` at unitary_effect"},
  });
  const auto held = read_ok<BibliographicPaths>(R"({"sources":{},"status":{"Lapsed":null},"unitary_effect":{"requested":null}})");
  EXPECT_EQ(held.status->value, PatentStatus::lapsed);
  EXPECT_EQ(held.unitary_effect->value, UnitaryEffect::requested);
}

// One party text reads the same as a list element, as the single
// correspondence and as an opponent's representative.
TEST(BibliographicPaths, OnePartyReaderServesEveryHolder) {
  // The representative is a one-element array inside an object, so this party mixes both forms.
  // The name comes first in the array, and the elements after it may be left off.
  constexpr std::string_view kParty = R"({"name":"Acme","city":"Basel","representatives":[["Agent"]],"deceased":false})";
  const std::string json = "{\"sources\":{},\"applicants\":[" + std::string(kParty) +
                           "],\"correspondence\":" + std::string(kParty) + ",\"opponents\":[{\"name\":\"O\",\"representative\":" +
                           std::string(kParty) + "}]}";
  const auto held = read_ok<BibliographicPaths>(json);
  // These checks end the test on failure, which keeps the indexing and dereferencing below away
  // from an empty list or an absent party.
  ASSERT_EQ(held.applicants.size(), 1u);
  ASSERT_TRUE(held.correspondence);
  ASSERT_EQ(held.opponents.size(), 1u);
  ASSERT_NE(held.opponents[0].representative, nullptr);
  // The plain pointers taken here own nothing and point into held, which must outlive the loop.
  const Party* holders[] = {&held.applicants[0], &*held.correspondence, held.opponents[0].representative.get()};
  for (const Party* p : holders) {
    EXPECT_EQ(p->name, "Acme");
    EXPECT_EQ(p->city, "Basel");
    ASSERT_EQ(p->representatives.size(), 1u);
    EXPECT_EQ(p->representatives[0].name, "Agent");
  }
  // An empty array is enough for sources, and a null correspondence reads as none instead of
  // failing.
  EXPECT_FALSE(read_ok<BibliographicPaths>(R"({"sources":[],"correspondence":null,"upc":null})").correspondence);
}

}  // namespace
}  // namespace pdm::record_tests
