// Tagged content: the tag anywhere in the object, the positional form, the
// buffered build of the alternative's record and where its errors point.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "patent_document_model/document.h"
#include "patent_document_model/records.h"
#include "patent_document_model/sample_records.h"
#include "test_support.h"

namespace {

using pdm::Block;
using pdm::Node;
using pdm::sample::Holder;

using Nodes = std::vector<Node>;

using pdm::testing_support::Case;
using pdm::testing_support::error_of;

// Messages quote the tags in this order, and position counts too: within a buffer an integer tag
// picks by index, text being 0, table 12 and pre 13, so the 14 words match the bound in the
// message for tag 14.
const char* const kNodeTags =
    "one of `text`, `break`, `page`, `figref`, `claimref`, `patcit`, `nplcit`, `image`, `formula`, `chemistry`, "
    "`list`, `definitionList`, `table`, `pre`";

// The first three nodes spell one value three ways: tag first, tag last, and an array with the tag
// as its first element and the fields after it. They must come out alike, with fields absent from
// the input left empty or unset. In the fourth the marks arrive before the tag, so they have to be
// held until the record is known.
TEST(Tagged, TagMayStandAnywhere) {
  auto nodes = pdm::read_document<Nodes>(
      R"([{"type":"text","text":"a"},{"text":"a","type":"text"},["text","a"],{"marks":["bold","superscript"],"type":"text","text":"b"}])");
  ASSERT_TRUE(nodes) << nodes.error().display();
  ASSERT_EQ(nodes->size(), 4u);
  for (int i = 0; i < 3; ++i) {
    const auto& n = (*nodes)[static_cast<std::size_t>(i)];
    ASSERT_EQ(n.tag(), Node::text);
    const auto& t = std::get<Node::text>(n.value);
    EXPECT_EQ(t.text, "a");
    EXPECT_TRUE(t.marks.empty());
    EXPECT_FALSE(t.underline_style || t.overline_style || t.script_level || t.change);
  }
  const auto& marks = std::get<Node::text>((*nodes)[3].value).marks;
  ASSERT_EQ(marks.size(), 2u);
  EXPECT_EQ(marks[0].value, pdm::TextMark::bold);
  EXPECT_EQ(marks[1].value, pdm::TextMark::superscript);
}

// std::get is given a tag, which selects the variant member by index. That keeps figref and
// claimref distinct even when both hold the same type, where a lookup by type would not compile.
// Their ids and text are equal here, so the tag alone tells the two nodes apart.
TEST(Tagged, AlternativesWithTheSameRecordStayApart) {
  auto nodes = pdm::read_document<Nodes>(
      R"([{"type":"figref","ids":["f1"],"content":[{"type":"text","text":"Fig. 1"}]},)"
      R"({"type":"claimref","ids":["f1"],"content":[["text","Fig. 1"]]},{"type":"break"},["page",3]])");
  ASSERT_TRUE(nodes) << nodes.error().display();
  EXPECT_EQ((*nodes)[0].tag(), Node::figref);
  EXPECT_EQ((*nodes)[1].tag(), Node::claimref);
  const auto& a = std::get<Node::figref>((*nodes)[0].value);
  const auto& b = std::get<Node::claimref>((*nodes)[1].value);
  EXPECT_EQ(a.ids, b.ids);
  EXPECT_EQ(std::get<Node::text>(b.content[0].value).text, "Fig. 1");
  EXPECT_EQ((*nodes)[2].tag(), Node::break_);
  EXPECT_EQ(std::get<Node::page>((*nodes)[3].value).n, 3u);
}

TEST(Tagged, EscapedKeysAndStringsKeepTheirTextInTheBuffer) {
  // Unescaped strings are copies in the buffer; each one must survive the
  // strings read after it, and the buffer reused by the next node starts empty.
  auto nodes = pdm::read_document<Nodes>(
      R"([{"type":"text","te\u0078t":"a\"b\u00e9","marks":["bo\u006cd"]},)"
      R"({"typ\u0065":"formula","math":{"name":"m\\n","attrs":{"k\u0031":"v\"1","k2":"v2"},"text":"t\/"}},)"
      R"(["text","second \"x\""],{"text":"plain","type":"text"}])");
  ASSERT_TRUE(nodes) << nodes.error().display();
  ASSERT_EQ(nodes->size(), 4u);
  const auto& first = std::get<Node::text>((*nodes)[0].value);
  EXPECT_EQ(first.text, "a\"b\xC3\xA9");
  ASSERT_EQ(first.marks.size(), 1u);
  EXPECT_EQ(first.marks[0].value, pdm::TextMark::bold);
  const auto& math = std::get<Node::formula>((*nodes)[1].value).math;
  ASSERT_TRUE(math);
  // The JSON value is m, an escaped backslash and n, so the name has three characters and no
  // newline; \/ in the text becomes a plain slash.
  EXPECT_EQ(math->name, "m\\n");
  EXPECT_EQ(math->text, "t/");
  const std::map<std::string, std::string> attrs{{"k1", "v\"1"}, {"k2", "v2"}};
  EXPECT_EQ(math->attrs, attrs);
  EXPECT_EQ(std::get<Node::text>((*nodes)[2].value).text, "second \"x\"");
  EXPECT_EQ(std::get<Node::text>((*nodes)[3].value).text, "plain");
  // An escaped key in a buffer still names its field in errors.
  EXPECT_EQ(error_of<Nodes>(R"([{"type":"text","text":"a","m\u0061rks":"bold"}])"),
            "invalid type: string \"bold\", expected a sequence at line 1 column 48 at [0]");
}

// The column tells which stage failed. A bad tag is reported where it was read: [{"type":12}]
// gives column 11, the last digit, and the path [0].type. A fault found while the record is built
// from the buffer gives the byte after the whole node and the path [0]: in [{"type":"text"}] the
// brace is column 16 and the error says 17.
TEST(Tagged, NodeErrors) {
  const std::string unknown = std::string("unknown variant `Text`, expected ") + kNodeTags;
  // A null error marks a row whose message is checked by its parts: the opening words, the tag
  // list and the path. Text differs from a real tag only in case; claimText is a tag of
  // ClaimContent, not of Node.
  const Case cases[] = {
      {R"([{"type":"Text","text":"a"}])", nullptr},
      {R"([{"type":"break","id":"x"}])", "unknown field `id`, there are no fields at line 1 column 27 at [0]"},
      {R"([["break",1]])", "invalid length 1, expected 0 elements in sequence at line 1 column 13 at [0]"},
      {R"([["page",3,4]])", "invalid length 2, expected 1 element in sequence at line 1 column 14 at [0]"},
      {R"([["page"]])", "invalid length 0, expected struct Page with 1 element at line 1 column 10 at [0]"},
      // A missing tag is placed just past the node's own closing byte.
      {R"([{}])", "missing field `type` at line 1 column 3 at [0]"},
      {R"([{ } ])", "missing field `type` at line 1 column 4 at [0]"},
      {R"([{"text":"a"},{"text":"b"}])", "missing field `type` at line 1 column 13 at [0]"},
      {R"([[]])", "missing field `type` at line 1 column 3 at [0]"},
      {R"(["x"])", "invalid type: string \"x\", expected internally tagged enum Node at line 1 column 4 at [0]"},
      {R"([null])", "invalid type: null, expected internally tagged enum Node at line 1 column 5 at [0]"},
      {R"([{"type":"text","type":"text"}])", "duplicate field `type` at line 1 column 22 at [0]"},
      {R"([{"type":12}])", "invalid type: integer `12`, expected variant identifier at line 1 column 11 at [0].type"},
      {R"([[12]])", "invalid type: integer `12`, expected variant identifier at line 1 column 4 at [0][0]"},
      {R"([{"type":"claimText","content":[]}])", nullptr},
      {R"([{"type":"text"}])", "missing field `text` at line 1 column 17 at [0]"},
      {R"([{"type":"text","text":null}])", "invalid type: null, expected a string at line 1 column 29 at [0]"},
      {R"([{"type":"text","text":"a","colour":1}])",
       "unknown field `colour`, expected one of `text`, `marks`, `underline_style`, `overline_style`, `script_level`, "
       "`change` at line 1 column 39 at [0]"},
      {R"([{"type":"text","text":"a","marks":["strike"]}])",
       "unknown variant `strike`, expected one of `bold`, `italic`, `underline`, `overline`, `smallcaps`, "
       "`superscript`, `subscript` at line 1 column 47 at [0]"},
      {R"([{"type":"page","n":12.0}])", "invalid type: floating point `12.0`, expected u32 at line 1 column 26 at [0]"},
      {R"([{"type":"page","n":-1}])", "invalid value: integer `-1`, expected u32 at line 1 column 24 at [0]"},
      {R"([{"type":"page","n":"12"}])", "invalid type: string \"12\", expected u32 at line 1 column 26 at [0]"},
      {R"([{"type":"image"}])", "missing field `file` at line 1 column 18 at [0]"},
      {R"([{"type":"formula","display":"inline"}])", "unknown variant `inline`, expected `block` at line 1 column 39 at [0]"},
      {R"([{"type":"list","id":"l"}])", "missing field `items` at line 1 column 26 at [0]"},
      {R"([{"type":"pre","content":[{"type":14}]}])",
       "invalid value: integer `14`, expected variant index 0 <= i < 14 at line 1 column 40 at [0]"},
      {R"([{"type":"pre","content":[{"type":-1}]}])",
       "invalid type: integer `-1`, expected variant identifier at line 1 column 40 at [0]"},
      // Malformed text inside a member is found while buffering, with the full path.
      {R"([{"type":"pre","content":[{"type":"text","text":"a" "b"}]}])",
       "expected `,` or `}` at line 1 column 53 at [0].content[0].?"},
  };
  for (const auto& c : cases) {
    const std::string got = error_of<Nodes>(c.text);
    if (c.error == nullptr) {
      // With a start of 0, rfind can match only at index 0, so this is a prefix test.
      EXPECT_EQ(got.rfind("unknown variant `", 0), 0u) << c.text << ": " << got;
      EXPECT_NE(got.find(kNodeTags), std::string::npos) << got;
      EXPECT_NE(got.find("at [0].type"), std::string::npos) << got;
    } else {
      EXPECT_EQ(got, c.error) << c.text;
    }
  }
  EXPECT_EQ(error_of<Nodes>(R"([{"type":"Text","text":"a"}])"), unknown + " at line 1 column 15 at [0].type");
}

// Integer tags are accepted inside the content of pre, which is built from the buffer, although
// {"type":12} directly in the list is refused. Here 0 gives a text node and 12 a table. In a word
// written as an object, null and {} both serve as the empty value.
TEST(Tagged, BufferedWordsAndIntegerTags) {
  // Inside a buffer a word may also be a one-member object, and a node's tag its position.
  auto nodes = pdm::read_document<Nodes>(
      R"([{"type":"pre","content":[{"type":0,"text":"x","marks":[{"bold":null},{"italic":{}}],"change":"deleted"},)"
      R"({"type":12,"groups":[{"body":[[{"content":[{"type":"text","text":"a"}],"align":"char"}],[]]}]}]}])");
  ASSERT_TRUE(nodes) << nodes.error().display();
  const auto& pre = std::get<Node::pre>((*nodes)[0].value);
  const auto& text = std::get<Node::text>(pre.content[0].value);
  EXPECT_EQ(text.marks[0].value, pdm::TextMark::bold);
  EXPECT_EQ(text.marks[1].value, pdm::TextMark::italic);
  EXPECT_EQ(text.change->value, pdm::ChangeKind::deleted);
  const auto& table = std::get<Node::table>(pre.content[1].value);
  // The body is a list of rows and a row a list of cells, so the trailing [] is a second row
  // without cells, kept and not dropped.
  ASSERT_EQ(table.groups[0].body.size(), 2u);
  EXPECT_TRUE(table.groups[0].body[1].empty());
  EXPECT_EQ(table.groups[0].body[0][0].align->value, pdm::CellAlign::char_);
  EXPECT_FALSE(table.page_wide);

  // {} has no key to name the word, {"bold":1} names one but gives it a value that is not empty,
  // and a bare 1 is refused although an integer can be the tag of a buffered node.
  const Case cases[] = {
      {R"([{"type":"text","text":"a","marks":[{}]}])",
       "invalid value: map, expected map with a single key at line 1 column 41 at [0]"},
      {R"([{"type":"text","text":"a","marks":[{"bold":1}]}])",
       "invalid type: integer `1`, expected unit at line 1 column 49 at [0]"},
      {R"([{"type":"text","text":"a","marks":[1]}])",
       "invalid type: integer `1`, expected string or map at line 1 column 40 at [0]"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of<Nodes>(c.text), c.error);
}

TEST(Tagged, TablesAndTheirCells) {
  // A table has no required field, so the tag alone makes a valid one.
  auto empty = pdm::read_document<Nodes>(R"([{"type":"table"}])");
  ASSERT_TRUE(empty);
  const auto& t = std::get<Node::table>((*empty)[0].value);
  EXPECT_TRUE(t.title.empty() && t.groups.empty() && !t.image && !t.page_wide);
  // left and top are refused and not read as defaults, null does not count as an empty row, and
  // 2.0 does not count as the integer 2. A type key in a cell is an unknown field, because a cell
  // is a plain record and not a tagged value.
  const Case cases[] = {
      {R"([{"type":"table","groups":[{"body":[[{"align":"left"}]]}]}])",
       "unknown variant `left`, expected one of `center`, `right`, `justify`, `char` at line 1 column 59 at [0]"},
      {R"([{"type":"table","groups":[{"body":[[{"valign":"top"}]]}]}])",
       "unknown variant `top`, expected `middle` or `bottom` at line 1 column 59 at [0]"},
      {R"([{"type":"table","groups":[{"body":[[{"colspan":2.0}]]}]}])",
       "invalid type: floating point `2.0`, expected u32 at line 1 column 58 at [0]"},
      {R"([{"type":"table","groups":[{"body":[null]}]}])", "invalid type: null, expected a sequence at line 1 column 45 at [0]"},
      {R"([{"type":"table","groups":[{"body":["x"]}]}])",
       "invalid type: string \"x\", expected a sequence at line 1 column 44 at [0]"},
      {R"([{"type":"table","groups":[{"body":[[1]]}]}])", "invalid type: integer `1`, expected struct Cell at line 1 column 44 at [0]"},
      {R"([{"type":"table","groups":[{"cols":[]}]}])",
       "unknown field `cols`, expected one of `widths`, `chars`, `head`, `body` at line 1 column 41 at [0]"},
      {R"([{"type":"table","groups":[{"body":[[{"type":"text"}]]}]}])",
       "unknown field `type`, expected one of `id`, `char`, `colspan`, `rowspan`, `align`, `valign`, `content` at line 1 column 58 at [0]"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of<Nodes>(c.text), c.error);
  // A cell may hold a whole table again, and its colspan of 0 is read without complaint: u32 sets
  // a type here, not a lower bound of 1.
  auto nested = pdm::read_document<Nodes>(
      R"([{"type":"table","groups":[{"body":[[{"content":[{"type":"table","groups":[{"head":[[{"colspan":0}]]}]}]}]]}]}])");
  ASSERT_TRUE(nested) << nested.error().display();
}

// The second paragraph is a tagged value, so it is buffered whole, and the table, row and cell
// inside are built from that buffer. The path therefore ends at blocks[1]; below that point only
// the field names in the message hint at the cell.
TEST(Tagged, ErrorsDeepInsideAreReportedAtTheOutermostTaggedValue) {
  const char* deep =
      R"({"blocks":[{"type":"paragraph"},{"type":"paragraph","content":[{"type":"table","groups":[{"body":[[{"colour":1}]]}]}]}]})";
  auto r = pdm::read_document<Holder>(deep);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().path.display(), "blocks[1]");
  EXPECT_EQ(r.error().reader_error.message,
            "unknown field `colour`, expected one of `id`, `char`, `colspan`, `rowspan`, `align`, `valign`, `content`");
  EXPECT_EQ(error_of<Holder>(R"({"blocks":[{"type":"section","name":"x","end":"middle"}]})"),
            "unknown variant `middle`, expected `lead` or `tail` at line 1 column 56 at blocks[0]");
  EXPECT_EQ(error_of<Holder>(R"({"blocks":[{"type":"section","name":"x"}]})"),
            "missing field `end` at line 1 column 41 at blocks[0]");
  // text is a tag of Node, not of Block. The word is refused as it is read, so the path goes down
  // to type and column 25 is its closing quote.
  EXPECT_EQ(error_of<Holder>(R"({"blocks":[{"type":"text","text":"a"}]})"),
            "unknown variant `text`, expected one of `heading`, `paragraph`, `page`, `section` at line 1 column 25 at blocks[0].type");
  // The paragraph's tag follows its content, so the formula is buffered before the reader knows
  // which block it belongs to.
  auto ok = pdm::read_document<Holder>(
      R"({"title":[{"type":"image","file":"a.tif","width":300.0,"height":300.5}],)"
      R"("blocks":[{"content":[{"type":"formula","display":"block","math":{"name":"mi","attrs":{"b":"2","a":"1"}}}],"type":"paragraph"},{"type":"page","n":2}]})");
  ASSERT_TRUE(ok) << ok.error().display();
  const auto& image = std::get<Node::image>(ok->title[0].value);
  // 300.0 must compare equal to a number made from the unsigned 300, while 300.5 keeps the
  // floating kind.
  EXPECT_EQ(*image.width, pdm::LenientNumber::from_unsigned(300));
  EXPECT_EQ(image.height->kind, pdm::LenientNumber::Kind::floating);
  const auto& para = std::get<Block::paragraph>(ok->blocks[0].value);
  const auto& formula = std::get<Node::formula>(para.content[0].value);
  EXPECT_EQ(formula.display->value, pdm::FormulaDisplay::block);
  // attrs iterates by key, so a comes first though b was read first.
  EXPECT_EQ(formula.math->attrs.begin()->first, "a");
  EXPECT_EQ(std::get<Block::page>(ok->blocks[1].value).n, 2u);
}

// Both enumerations follow the reading rules of Node: the tag may come last, a positional page
// takes its number from the element after the tag, and an unknown word is answered with just the
// tags of the enumeration being read.
TEST(Tagged, ClaimContentAndCitationsHaveTheirOwnTags) {
  // A tag belongs to its own enumeration only.
  auto claim = pdm::read_document<std::vector<pdm::ClaimContent>>(
      R"([{"content":[{"type":"text","text":"1. A lamp"}],"type":"claimText"},["page",4]])");
  ASSERT_TRUE(claim) << claim.error().display();
  EXPECT_EQ((*claim)[0].tag(), pdm::ClaimContent::claimText);
  EXPECT_EQ(std::get<pdm::ClaimContent::page>((*claim)[1].value).n, 4u);
  EXPECT_EQ(error_of<std::vector<pdm::ClaimContent>>(R"([{"type":"text","text":"a"}])"),
            "unknown variant `text`, expected `claimText` or `page` at line 1 column 15 at [0].type");
  EXPECT_EQ(error_of<std::vector<pdm::ClaimContent>>(R"(["x"])"),
            "invalid type: string \"x\", expected internally tagged enum ClaimContent at line 1 column 4 at [0]");

  auto cites = pdm::read_document<std::vector<pdm::Citation>>(
      R"([{"type":"npl","text":"A paper","content":[["text","A paper"]]},{"publication_number":"EP1","type":"patent"}])");
  ASSERT_TRUE(cites) << cites.error().display();
  EXPECT_EQ((*cites)[0].tag(), pdm::Citation::npl);
  EXPECT_EQ(std::get<pdm::Citation::patent>((*cites)[1].value).publication_number, "EP1");
  EXPECT_EQ(error_of<std::vector<pdm::Citation>>(R"([{"type":"book"}])"),
            "unknown variant `book`, expected `patent` or `npl` at line 1 column 15 at [0].type");
  // publication_number is a field of patent, yet without a tag the citation is refused and its
  // kind is not guessed.
  EXPECT_EQ(error_of<std::vector<pdm::Citation>>(R"([{"publication_number":"EP1"}])"),
            "missing field `type` at line 1 column 29 at [0]");
  // A record nested in a citation reads from the buffer: surplus elements are a length error
  // there, and the path stays at the citation.
  EXPECT_EQ(error_of<std::vector<pdm::Citation>>(
                R"([{"type":"patent","corresponding":[{"patent_doc":["EP","1","A1",null,null,null,null,"x"]}]}])"),
            "invalid length 8, expected 7 elements in sequence at line 1 column 92 at [0]");
}

// The outer list is one container and each level adds two, so 63 levels nest 1 + 2*63 = 127 deep
// and 64 levels 129. The first passes and the second is refused, which puts the limit between
// them. If buffering did not spend this budget, depth inside a tagged node would go uncounted.
TEST(Tagged, BufferedContainersCountAgainstTheNestingBudget) {
  // Each level of node nesting costs the node object and its content list.
  auto nested = [](int levels) {
    // nested(2) gives [{"type":"pre","content":[{"type":"pre","content":[]}]}], with an empty list
    // innermost.
    std::string t = "[";
    for (int i = 0; i < levels; ++i) t += R"({"type":"pre","content":[)";
    for (int i = 0; i < levels; ++i) t += "]}";
    return t + "]";
  };
  EXPECT_EQ(error_of<Nodes>(nested(63)), "ok");
  auto r = pdm::read_document<Nodes>(nested(64));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().reader_error.message, "recursion limit exceeded");
}

}  // namespace
