// Plain text of content nodes, claims and abstracts, read from small JSON
// fixtures so each case shows the tree it renders.

#include "patent_document_model/plain_text.h"

#include <gtest/gtest.h>

#include "patent_document_model/document.h"

namespace pdm {
namespace {

// Small JSON fixtures are read into nodes, claims or blocks, and the text rendered from them is
// compared exactly, line breaks and tabs included. If a fixture cannot be read, the failure is
// recorded and an empty value is returned, so the test carries on. The cases build on one another:
// single nodes first, then the white space rules, then claims and blocks, which trim and join the
// text of their nodes. Claim records go one step further and fold each claim's text into a single
// line.
template <class T>
T read(std::string_view json) {
  auto value = read_document<T>(json);
  if (!value) {
    ADD_FAILURE() << json << ": " << value.error().message;
    return T{};
  }
  return std::move(*value);
}

std::string text_of(std::string_view nodes_json) { return nodes_text(read<std::vector<Node>>(nodes_json)); }

TEST(NodesText, NodeByNode) {
  struct Row {
    std::string_view nodes;
    std::string_view text;
  };
  // Lists, definition lists and tables start and end with a line break, so an empty list between x
  // and y leaves "x\n\ny". Items and rows without text are dropped, but an empty cell in a row
  // with text keeps its tab: "1\t\t3". A formula takes the text of its math tree, parent before
  // children ("abcd"), and falls back to its content when the tree has none. In pre, the
  // indentation stays while the two closing breaks come out as one.
  for (const Row& row : {
           Row{R"([["text","A dev"],["text","ice"]])", "A device"},
           Row{R"([{"type":"text","text":"gone","change":"deleted"},{"type":"text","text":"new","change":"inserted"}])", "new"},
           Row{R"([["text","x"],{"type":"break"},["text","y"]])", "x\ny"},
           Row{R"([["text","see "],{"type":"figref","content":[["text","FIG. 1"]]},["text","."]])", "see FIG. 1."},
           Row{R"([{"type":"patcit","content":[["text","EP1"]]},{"type":"nplcit","content":[["text","N"]]},)"
               R"({"type":"claimref","content":[["text","c1"]]}])", "EP1Nc1"},
           Row{R"([{"type":"page","n":2},{"type":"image","file":"i.png"},{"type":"chemistry"}])", ""},
           Row{R"([{"type":"formula","math":{"name":"m","children":[{"name":"mi"}]},"content":[["text","E=mc2"]]}])", "E=mc2"},
           Row{R"([{"type":"formula","math":{"name":"m","text":"a","children":[{"name":"mi","text":"b",)"
               R"("children":[{"name":"mn","text":"c"}]},{"name":"mo","text":"d"}]},"content":[["text","ignored"]]}])", "abcd"},
           Row{R"([{"type":"formula","change":"deleted","content":[["text","x"]]}])", ""},
           Row{R"([{"type":"list","items":[{"content":[["text"," a "]]},{"content":[["text","   "]]},{"num":"3","content":[["text","b"]]}]}])", "\na\nb\n"},
           Row{R"([["text","x"],{"type":"list","items":[]},["text","y"]])", "x\n\ny"},
           Row{R"([{"type":"definitionList","items":[{"term":[],"content":[["text","d"]]},{"term":[["text","t"]],"content":[["text"," d "]]},)"
               R"({"term":[["text"," "]],"content":[]}]}])", "\nd\nt\td\n"},
           Row{R"([{"type":"table","groups":[{"body":[[{"content":[["text","1"]]},{"content":[]},{"content":[["text","3"]]}],)"
               R"([{"content":[]},{"content":[["text"," "]]}],[]]}]}])", "\n1\t\t3\n"},
           Row{R"([{"type":"table","title":[["text","T"]],"groups":[{"head":[[{"content":[["text","h"]]}]],)"
               R"("body":[[{"content":[["text","b"]]}]]},{"head":[[{"content":[["text","h2"]]}]]}]}])", "\nT\nh\nb\nh2\n"},
           Row{R"([{"type":"pre","content":[{"type":"break"},["text","  x"],{"type":"break"},{"type":"break"}]}])", "\n  x\n"},
       }) {
    EXPECT_EQ(text_of(row.nodes), row.text) << row.nodes;
  }
}

TEST(Whitespace, TrimAndCollapseUseTheUnicodeSet) {
  // U+0085, U+00A0, U+1680, U+2000, U+200A, U+2028, U+2029, U+202F, U+205F, U+3000.
  const std::string all = "\t\n\v\f\r \xc2\x85\xc2\xa0\xe1\x9a\x80\xe2\x80\x80\xe2\x80\x8a\xe2\x80\xa8\xe2\x80\xa9"
                          "\xe2\x80\xaf\xe2\x81\x9f\xe3\x80\x80";
  // Only the ends are trimmed; the blank between a and b stays.
  EXPECT_EQ(trim_whitespace(all + "a b" + all), "a b");
  // Any run of white space inside, such as the two line breaks before c, becomes one blank, and
  // runs at the ends vanish.
  EXPECT_EQ(collapse_whitespace(all + "a" + all + "b\n\nc" + all), "a b c");
  EXPECT_EQ(collapse_whitespace(all), "");
  // Not white space: zero-width space U+200B, U+200C and a lone lead byte.
  EXPECT_EQ(trim_whitespace("\xe2\x80\x8b" "a" "\xe2\x80\x8c"), "\xe2\x80\x8b" "a" "\xe2\x80\x8c");
  // The literal is split because b is also a hex digit and would otherwise be taken into the
  // escape.
  EXPECT_EQ(collapse_whitespace("a\xc2" "b"), "a\xc2" "b");
  EXPECT_EQ(collapse_whitespace("é\xc2\xa0ü"), "é ü");
}

TEST(ClaimText, ItemsAreTrimmedAndJoinedAndRecordsSkipEmptyClaims) {
  const auto claim = read<Claim>(
      R"({"number":7,"content":[{"type":"claimText","content":[["text"," A device "]]},{"type":"page","n":3},)"
      R"({"type":"claimText","content":[["text","  "]]},{"type":"claimText","content":[["text","comprising"],{"type":"break"},["text","a part"]]}]})");
  // The page item and the blank claimText add no empty line. The break inside the last item
  // remains a line break here, but turns into a blank in the record below.
  EXPECT_EQ(claim_text(claim), "A device\ncomprising\na part");
  const auto record = claim_record(claim);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->dump(), R"({"number":7,"text":"A device comprising a part"})");

  // Three ways to have no text: no claimText item, one holding only white space, and no content at
  // all. Each gives no record.
  for (std::string_view empty : {R"({"number":1,"content":[{"type":"page","n":1}]})",
                                 R"({"number":1,"content":[{"type":"claimText","content":[["text"," \n "]]}]})",
                                 R"({"number":1})"}) {
    EXPECT_FALSE(claim_record(read<Claim>(empty))) << empty;
  }
}

TEST(ClaimRecords, ClaimsThenAmendedClaimsWithoutRenumbering) {
  // Claim items are written by position here. The blank claim 1 is dropped, while both claims
  // numbered 2 stay, in the order given.
  const auto claims = read<std::vector<Claim>>(
      R"([{"number":2,"content":[["claimText",null,[["text","b"]]]]},{"number":1,"content":[["claimText",null,[["text"," "]]]]},)"
      R"({"number":2,"content":[["claimText",null,[["text","again"]]]]}])");
  const auto amended = read<std::vector<Claim>>(R"([{"number":1,"content":[["claimText",null,[["text","amended"]]]]}])");
  // Amended claims follow with their own numbers, so a number need not be unique in the result.
  EXPECT_EQ(claim_records(claims, amended).dump(),
            R"([{"number":2,"text":"b"},{"number":2,"text":"again"},{"number":1,"text":"amended"}])");
  EXPECT_EQ(claim_records({}, {}).dump(), "[]");
}

TEST(BlocksText, ParagraphsJoinedByABlankLine) {
  const auto blocks = read<std::vector<Block>>(
      R"([{"type":"heading","content":[["text","H"]]},{"type":"page","n":1},{"type":"paragraph","content":[["text"," one"],)"
      R"({"type":"break"},["text","two "]]},{"type":"paragraph","content":[]},{"type":"section","name":"s","end":"lead"},)"
      R"({"type":"paragraph","content":[["text","three"]]}])");
  // Page and section blocks and the empty paragraph add neither text nor a further blank line. The
  // heading counts like a paragraph, and " one" and "two " lose their outer blanks while the break
  // between them stays.
  EXPECT_EQ(blocks_text(blocks), "H\n\none\ntwo\n\nthree");
  EXPECT_EQ(collapse_whitespace(blocks_text(blocks)), "H one two three");
  const auto no_text =
      read<std::vector<Block>>(R"([{"type":"page","n":1},{"type":"section","name":"s","end":"tail"}])");
  EXPECT_EQ(blocks_text(no_text), "");
}

}  // namespace
}  // namespace pdm
