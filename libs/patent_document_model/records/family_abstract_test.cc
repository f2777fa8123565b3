// FamilyAbstract: a required publication number, then a source, a language
// code and the abstract's blocks, each a tagged value.

#include "record_test_support.h"

namespace pdm::record_tests {
namespace {

// Reads family abstracts from JSON, first with just the required publication number and then with
// blocks of content. The object and array forms must give the same result, and a null source or
// language counts as absent. Blocks are tagged values held in a variant, so the tests check which
// alternative is held before they read it. Refused inputs are compared as one string of message
// and path.
TEST(FamilyAbstract, PublicationNumberAloneInBothForms) {
  for (std::string_view json : {R"({"publication_number":"EP1A1"})", R"(["EP1A1"])",
                                R"({"publication_number":"EP1A1","source":null,"language":null})"}) {
    const auto a = read_ok<FamilyAbstract>(json);
    EXPECT_EQ(a.publication_number, "EP1A1");
    EXPECT_FALSE(a.source || a.language) << json;
    EXPECT_TRUE(a.blocks.empty()) << json;
  }
  // The array stops before the blocks, the fourth and last position.
  const auto a = read_ok<FamilyAbstract>(R"(["EP1A1","docdb","de"])");
  EXPECT_EQ(a.language->text(), "de");
  EXPECT_EQ(read_ok<FamilyAbstract>(R"({"publication_number":"X","language":"deu"})").language->text(), "deu");
}

TEST(FamilyAbstract, BlocksAreTaggedValuesInArrayOrder) {
  // The tag may come first, stand at the head of an array, or follow the other member; all three
  // must be read as pages.
  const auto a = read_ok<FamilyAbstract>(
      R"({"publication_number":"X","blocks":[{"type":"page","n":2},["page",3],{"n":4,"type":"page"}]})");
  ASSERT_EQ(a.blocks.size(), 3u);
  for (unsigned i = 0; i < 3; ++i) {
    // std::get throws when another alternative is held, so the kind is asserted first. The index
    // is streamed to show which block failed.
    ASSERT_TRUE(std::holds_alternative<Page>(a.blocks[i].value)) << i;
    // The pages are numbered 2, 3 and 4 in the input, so block i holds i + 2. This proves that the
    // array order is kept.
    EXPECT_EQ(std::get<Page>(a.blocks[i].value).n, i + 2);
  }
  // A block must be an object or an array: the bare string "page" is refused even though it is a
  // valid tag. A null or an object in place of the list is refused at "blocks" itself, while a bad
  // element adds its index.
  expect_outcomes<FamilyAbstract>({
      {R"({"publication_number":"X","blocks":null})", "invalid type: null, expected a sequence at blocks"},
      {R"({"publication_number":"X","blocks":{}})", "invalid type: map, expected a sequence at blocks"},
      {R"({"publication_number":"X","blocks":[{"type":"page","n":1},{}]})", "missing field `type` at blocks[1]"},
      {R"({"publication_number":"X","blocks":["page"]})",
       "invalid type: string \"page\", expected internally tagged enum Block at blocks[0]"},
      {R"({"publication_number":"X","language":"EN"})", "Invalid language code EN at language"},
      {R"({"publication_number":"X","language":"e"})", "Invalid language code e at language"},
      {"[]", "invalid length 0, expected struct FamilyAbstract with 4 elements at ."},
      {"{}", "missing field `publication_number` at ."},
      {R"({"publication_number":"X","lang":"en"})",
       "unknown field `lang`, expected one of `publication_number`, `source`, `language`, `blocks` at lang"},
  });
}

}  // namespace
}  // namespace pdm::record_tests
