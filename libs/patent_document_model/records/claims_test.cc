// Claims with their tagged content, claim sets and translations.

#include "record_error_cases.h"

namespace pdm::testing {
namespace {

// Reads claims, claim sets and translation tables from JSON and pins both the values produced and
// the exact error texts. Each error row holds the input, the expected message and the path to the
// failing value, where "." is the top-level value itself. Accepted inputs are read first and then
// inspected field by field. Records come in two forms, an object with keys or an array in field
// order, and the tests mix both. The cases build upwards: plain claims, their tagged content, sets
// of claims, then maps keyed by language.
TEST(Claims, NumberIsARequiredStrictU32) {
  expect_errors<std::vector<Claim>>({
      {R"([{}])", "missing field `number`", "[0]"},
      {R"([{"id":"c1"}])", "missing field `number`", "[0]"},
      {R"([{"number":1,"text":"x"}])", "unknown field `text`, expected one of `number`, `id`, `content`", "[0].text"},
      {R"([{"number":1.5}])", "invalid type: floating point `1.5`, expected u32", "[0].number"},
      {R"([{"number":-1}])", "invalid value: integer `-1`, expected u32", "[0].number"},
      {R"([{"number":4294967296}])", "invalid value: integer `4294967296`, expected u32", "[0].number"},
      {R"([{"number":"1"}])", "invalid type: string \"1\", expected u32", "[0].number"},
      {R"([{"number":null}])", "invalid type: null, expected u32", "[0].number"},
      {R"([{"number":2,"number":2}])", "duplicate field `number`", "[0]"},
      {R"([{"number":1,"content":null}])", "invalid type: null, expected a sequence", "[0].content"},
      {R"([[]])", "invalid length 0, expected struct Claim with 3 elements", "[0]"},
      {R"([[1,null,[],4]])", "trailing characters", "[0]"},
      {R"([{"number":1},"2"])", "invalid type: string \"2\", expected struct Claim", "[1]"},
  });
  // Three spellings of a claim: an object with just its number, the one-element array [7], and an
  // object with a null id and an empty list. A null is accepted for the id, while the table above
  // shows it refused for the number and the content. 4294967295 is 2^32 - 1, the largest u32; the
  // table refuses the next integer.
  auto claims = read_ok<std::vector<Claim>>(R"([{"number":1},[7],{"number":4294967295,"id":null,"content":[]}])");
  ASSERT_EQ(claims.size(), 3u);
  EXPECT_EQ(claims[0].number, 1u);
  EXPECT_FALSE(claims[0].id.has_value());
  EXPECT_TRUE(claims[0].content.empty());
  EXPECT_EQ(claims[1].number, 7u);
  EXPECT_EQ(claims[2].number, 4294967295u);
}

// Content elements are told apart by their "type" key, so the tag has to be settled before the
// other members mean anything. That shows in the paths: a depth of 256 in the second element is
// reported at content[1], not content[1].depth, while an unknown tag is reported at
// content[0].type.
TEST(Claims, ContentTagsAndTheirPaths) {
  // An error inside a tagged element stops at the element; a bad tag names "type".
  expect_errors<Claim>({
      {R"({"number":1,"content":[{"depth":1}]})", "missing field `type`", "content[0]"},
      {R"({"number":1,"content":[[]]})", "missing field `type`", "content[0]"},
      {R"({"number":1,"content":[{"type":"claimtext"}]})",
       "unknown variant `claimtext`, expected `claimText` or `page`", "content[0].type"},
      {R"({"number":1,"content":[{"type":0}]})", "invalid type: integer `0`, expected variant identifier",
       "content[0].type"},
      {R"({"number":1,"content":["claimText"]})",
       "invalid type: string \"claimText\", expected internally tagged enum ClaimContent", "content[0]"},
      {R"({"number":1,"content":[{"type":"claimText"},{"type":"claimText","depth":256}]})",
       "invalid value: integer `256`, expected u8", "content[1]"},
      {R"({"number":1,"content":[{"type":"claimText","Depth":2}]})",
       "unknown field `Depth`, expected `depth` or `content`", "content[0]"},
      {R"({"number":1,"content":[{"type":"claimText","content":null}]})", "invalid type: null, expected a sequence",
       "content[0]"},
      {R"({"number":1,"content":[{"type":"claimText","content":[{"type":"text"}]}]})", "missing field `text`",
       "content[0]"},
  });
  // The four elements cover a bare tag, a tag that follows another member, a null depth beside
  // nested content, and the array form, where the tag comes first: ["page",3] is a page with n
  // equal to 3. The second element shows that the tag need not be the first key.
  auto claim = read_ok<Claim>(R"({"number":1,"content":[{"type":"claimText"},{"depth":255,"type":"claimText"},)"
                              R"({"type":"claimText","depth":null,"content":[{"type":"text","text":"A"}]},["page",3]]})");
  ASSERT_EQ(claim.content.size(), 4u);
  // get_if returns null when the variant holds another alternative, so the assertion has to come
  // before the pointer is used.
  const auto* first = std::get_if<ClaimText>(&claim.content[0].value);
  ASSERT_NE(first, nullptr);
  EXPECT_FALSE(first->depth.has_value());
  EXPECT_TRUE(first->content.empty());
  const auto* second = std::get_if<ClaimText>(&claim.content[1].value);
  ASSERT_NE(second, nullptr);
  // 255 is the largest u8 and must be kept; 256 is refused in the table above.
  EXPECT_EQ(second->depth, std::optional<std::uint8_t>{255});
  const auto* third = std::get_if<ClaimText>(&claim.content[2].value);
  ASSERT_NE(third, nullptr);
  EXPECT_EQ(third->content.size(), 1u);
  const auto* page = std::get_if<Page>(&claim.content[3].value);
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(page->n, 3u);
}

// The claims are the fifth and last position of a claim set, so the array form cannot be
// shortened: four elements give "invalid length 4". A failure in a nested claim keeps its index
// and key, as in claims[1].number.
TEST(ClaimSets, ClaimsRequiredLanguageChecked) {
  expect_errors<ClaimSet>({
      {R"({"language":"de"})", "missing field `claims`", "."},
      {R"([null,"de",null,null])", "invalid length 4, expected struct ClaimSet with 5 elements", "."},
      {R"({"claims":null})", "invalid type: null, expected a sequence", "claims"},
      {R"({"claims":[{"number":1},{"number":"2"}]})", "invalid type: string \"2\", expected u32",
       "claims[1].number"},
      {R"({"claims":[],"id":5})", "invalid type: integer `5`, expected a string", "id"},
  });
  // Upper case, one letter, four letters and a region suffix are each refused as a language code.
  for (auto bad : {"DE", "d", "deut", "de-AT"}) {
    // The JSON is joined around the bad code, so "d" gives {"claims":[],"language":"d"}. The
    // claims list is present and valid, which leaves the language as the only fault.
    expect_errors<ClaimSet>({{std::string(R"({"claims":[],"language":")") + bad + "\"}",
                              std::string("Invalid language code ") + bad, "language"}});
  }
  // Covers an absent language, a three-letter code and the full five-element array. In the second
  // set [[3]] is a list with one claim, itself in array form, whose number is 3.
  auto sets = read_ok<std::vector<ClaimSet>>(
      R"([{"claims":[]},{"language":"deu","claims":[[3]]},[null,"de",null,null,[]]])");
  ASSERT_EQ(sets.size(), 3u);
  EXPECT_FALSE(sets[0].language.has_value());
  ASSERT_TRUE(sets[1].language.has_value());
  EXPECT_EQ(sets[1].language->text(), "deu");
  ASSERT_EQ(sets[1].claims.size(), 1u);
  EXPECT_EQ(sets[1].claims[0].number, 3u);
}

// The members of Translations are maps, and a path step into a map is its key: claims.fr[1] is the
// second claim under "fr". A null is refused for the title map and for the record itself, so a
// missing translation is expressed by leaving the key out.
TEST(Translations, MapsOfTextsBlocksAndClaims) {
  expect_errors<Translations>({
      {R"(null)", "invalid type: null, expected struct Translations", "."},
      {R"({"title":null})", "invalid type: null, expected a map", "title"},
      {R"({"title":["a"]})", "invalid type: sequence, expected a map", "title"},
      {R"({"title":{"de":1}})", "invalid type: integer `1`, expected a string", "title.de"},
      {R"({"titles":{}})",
       "unknown field `titles`, expected " +
           expected_keys({"title", "abstract", "description", "claims", "claims_heading", "amended_claims",
                          "amended_claims_heading", "amended_claims_basis"}),
       "titles"},
      {R"({"claims":{"fr":[{"number":1},{}]}})", "missing field `number`", "claims.fr[1]"},
      {R"({"abstract":{"de":[{"type":"chapter"}]}})",
       "unknown variant `chapter`, expected one of `heading`, `paragraph`, `page`, `section`", "abstract.de[0].type"},
      {R"({"title":{},"title":{}})", "duplicate field `title`", "."},
  });
  // A key repeated inside a map is accepted, unlike a repeated field of the record, which the
  // table above reports as a duplicate. The key "xx-any key" shows that map keys are not checked
  // as language codes.
  auto t = read_ok<Translations>(R"({"title":{"fr":"Titre","de":"Erster","de":"Zweiter"},)"
                                 R"("claims":{"de":[[1]]},"amended_claims_basis":{"xx-any key":"b"},)"
                                 R"("description":{"en":[{"type":"page","n":2}]}})");
  // Three members were given, but "de" occurs twice, so two entries remain.
  ASSERT_EQ(t.title.size(), 2u);
  EXPECT_EQ(t.title.at("de"), "Zweiter");   // the last of a repeated key
  EXPECT_EQ(t.title.begin()->first, "de");  // ascending key order
  EXPECT_EQ(t.claims.at("de").at(0).number, 1u);
  EXPECT_EQ(t.amended_claims_basis.count("xx-any key"), 1u);
  EXPECT_EQ(t.description.at("en").size(), 1u);
  EXPECT_TRUE(t.abstract.empty() && t.amended_claims.empty() && t.claims_heading.empty());

  // Both empty forms must leave all eight maps empty, so no member of this record is required.
  for (auto form : {"{}", "[]"}) {
    auto empty = read_ok<Translations>(form);
    EXPECT_TRUE(empty.title.empty() && empty.abstract.empty() && empty.description.empty() && empty.claims.empty() &&
                empty.claims_heading.empty() && empty.amended_claims.empty() && empty.amended_claims_heading.empty() &&
                empty.amended_claims_basis.empty());
  }
}

}  // namespace
}  // namespace pdm::testing
