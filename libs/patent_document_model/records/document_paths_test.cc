// Errors deep inside these records, read under the keys a document holds
// them by, name every step from the top.

#include "patent_document_model/document_paths_test.h"
#include "record_error_cases.h"

namespace pdm::testing {
namespace {

using pdm::paths_test::DocumentPaths;

// Reads larger inputs through one holder type and checks that an error far down reports its full
// path from the top. Several rows put valid elements before the bad one, so the expected index is
// not zero and a reader that lost count would fail.
TEST(DocumentPaths, DeepErrorsNameTheWholePath) {
  // A tagged value cuts the path short: the bad page number is reported at claims[1].content[0],
  // without ".n", while a wrong tag still names "type". Where no tag is involved the path runs to
  // the last key, as in translations.claims.de[0].number. The properties array has 10 of its 12
  // elements, so the error names the array and not a position in it.
  expect_errors<DocumentPaths>({
      {R"({"upp":{"upc_actions":[{},{},{"decisions":[{},{"appeals":[{"decision_date":"2024-1-5"}]}]}]}})",
       "Invalid ISO date 2024-1-5", "upp.upc_actions[2].decisions[1].appeals[0].decision_date"},
      {R"({"upp":{"limitation_procedures":[{"filings":[{},{"date":"x"}]}]}})", "Invalid ISO date x",
       "upp.limitation_procedures[0].filings[1].date"},
      {R"({"citations":[{"type":"npl","text":"a"},{"type":"Patent"}]})",
       "unknown variant `Patent`, expected `patent` or `npl`", "citations[1].type"},
      // Below the tag the citation is read from its buffer: the path stops there.
      {R"({"citations":[{"type":"patent","corresponding":[{"patent_doc":{"country":"EP"}}]}]})",
       "missing field `doc_number`", "citations[0]"},
      {R"({"claims":[{"number":1},{"number":2,"content":[{"type":"page","n":-1}]}]})",
       "invalid value: integer `-1`, expected u32", "claims[1].content[0]"},
      {R"({"translations":{"claims":{"de":[{"number":"1"}]}}})", "invalid type: string \"1\", expected u32",
       "translations.claims.de[0].number"},
      {R"({"translations":null})", "invalid type: null, expected struct Translations", "translations"},
      {R"({"molecules":{"has_markush":true,"molecules":[{"smiles":"C","role":"salt","source":"example",)"
       R"("claim_numbers":[],"properties":[1,"C",0,0,0,0,0,0,0,1]}]}})",
       "invalid length 10, expected struct MolecularProperties with 12 elements", "molecules.molecules[0].properties"},
      {R"({"term_of_grant":{"validation_lapses":[["MA"],{"date":null}]}})", "missing field `country`",
       "term_of_grant.validation_lapses[1]"},
  });
  // A null is accepted for these two members and means absent, although the table above refuses it
  // for the translations. The members left out altogether are empty or absent too.
  auto held = read_ok<DocumentPaths>(R"({"upp":null,"molecules":null,"citations":[]})");
  EXPECT_FALSE(held.upp || held.molecules || held.term_of_grant);
  EXPECT_TRUE(held.citations.empty() && held.claims.empty() && held.translations.title.empty());
}

}  // namespace
}  // namespace pdm::testing
