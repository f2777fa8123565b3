/*
 * Checks the cell text functions against tables of small cases, from the markup readers to the
 * joining of placed items. Items come from a chained builder that sets position, size, width and
 * baseline shift, with y growing upwards, so a smaller y is a lower line. The joining cases fix
 * the exact blanks, tags and slashes expected. The CJK cases also run through the grid assignment,
 * so that the three ways of filling a cell cannot drift apart. Each loop prints the case's name or
 * text when an expectation fails.
 */
#include "pdf_kestrel/tables/cell_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pdf_kestrel/extractor/layout/test_builders.h"
#include "pdf_kestrel/tables/detected_table.h"

namespace pdf_kestrel {
namespace {

using testing::item;

TEST(ScriptMarkup, SegmentsReadBackWhatTheCellBuildersWrite) {
  using S = ScriptSegment;
  // `stripped` is the inner texts run together, so it also shows which tags count as markup: an
  // unmatched "</sup>" stays in the text as plain characters.
  struct Case {
    const char* text;
    std::vector<S> segments;
    const char* stripped;
  } cases[] = {
      {"x<sup>2</sup>", {{false, "x"}, {true, "2"}}, "x2"},
      {"a<sup>b", {{false, "a"}, {false, "b"}}, "ab"},
      {"H<sub>2</sub>O", {{false, "H"}, {true, "2"}, {false, "O"}}, "H2O"},
      // The first tag found decides which closing tag is looked for.
      {"p<sub>i</sup>", {{false, "p"}, {false, "i</sup>"}}, "pi</sup>"},
      {"<sup></sup>n", {{true, ""}, {false, "n"}}, "n"},
      {"\xC3<sup>\xE2\x82</sup>\xFF", {{false, "\xC3"}, {true, "\xE2\x82"}, {false, "\xFF"}}, "\xC3\xE2\x82\xFF"},
      {"plain", {{false, "plain"}}, "plain"},
      {"", {}, ""},
  };
  for (const Case& c : cases) {
    // Segments compare by content through the defaulted operator==, so views into different
    // buffers are equal when their bytes are.
    EXPECT_EQ(split_script_segments(c.text), c.segments) << c.text;
    EXPECT_EQ(strip_script_tags(c.text), c.stripped) << c.text;
  }
  EXPECT_TRUE(has_script_tags("a<sub>b"));
  EXPECT_TRUE(has_script_tags("<sup>"));
  // Only an opening tag counts: a closing tag alone or a cut-off "<su>" is plain text.
  EXPECT_FALSE(has_script_tags("a</sup> <su>"));
}

// The false cases each break one rule: nothing but blanks, a letter, a letter after a digit, a
// decimal point, and a byte that is not valid UTF-8.
TEST(ScriptMarkup, FootnoteMarkersAreReferencesNotValues) {
  struct Case {
    const char* text;
    bool marker;
  } cases[] = {
      {"1", true},      {" (2) ", true},   {"*", true},        {"\u2020", true}, {"\u2021,\u00A7", true},
      {"[3]", true},    {"\u00B9", true},  {"\u00B6 4", true}, {"", false},      {"  ", false},
      {"a", false},     {"1a", false},     {"12.5", false},    {"\xFF", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_footnote_marker(c.text), c.marker) << c.text;
}

// The touching pieces show the gaps that still join: "647" ends at 182.04 + 15.84 = 197.88, where
// the comma starts, and the comma ends at 200.46, 0.18 before "152". Setting "6" 12 units lower
// takes it off the line and the blank returns.
TEST(CellText, JoinedItemsReadAsOneCell) {
  struct Case {
    const char* name;
    std::vector<TextItem> items;
    const char* want;
  } cases[] = {
      {"words apart", {item("Total").at(0, 700).width(25), item("12").at(40, 700).width(10)}, "Total 12"},
      // A bold row drawn glyph group by glyph group: its pieces touch and read as one number.
      {"a number in touching pieces",
       {item("647").at(182.04f, 700).size(9.3f).width(15.84f), item(",").at(197.88f, 700).size(9.3f).width(2.58f),
        item("152").at(200.64f, 700).size(9.3f).width(15.84f)},
       "647,152"},
      {"a decimal in touching pieces", {item("101.").at(0, 700).size(9.3f).width(18.5f), item("6").at(18.6f, 700).size(9.3f).width(5.28f)},
       "101.6"},
      {"two numbers apart", {item("3,462").at(0, 700).width(25), item("4,704").at(31, 700).width(25)}, "3,462 4,704"},
      {"touching pieces on two lines", {item("101.").at(0, 700).width(18.5f), item("6").at(18.6f, 688).width(5.28f)},
       "101. 6"},
      {"after an opening bracket", {item("(").at(0, 700).width(3), item("a").at(10, 700).width(5)}, "(a"},
      {"at a dash", {item("co-").at(0, 700).width(15), item("operate").at(30, 700).width(35)}, "co-operate"},
      {"before a closing bracket", {item("x").at(0, 700).width(5), item(")").at(10, 700).width(3)}, "x)"},
      {"across a jump in size", {item("A").at(0, 700).size(20).width(10), item("b").at(20, 690).width(5)}, "Ab"},
      {"blank items leave no trace",
       {item("a").at(0, 700).width(5), item("  ").at(6, 700), item("b").at(30, 700).width(5)}, "a b"},
      {"trimmed", {item("  left ").at(0, 700).width(20)}, "left"},
      {"a raised item touching its base", {item("x").at(0, 700).width(5), item("2").at(5, 704).size(6).width(3).shift(4)},
       "x<sup>2</sup>"},
      {"a lowered item apart", {item("H").at(0, 700).width(5), item("i").at(20, 697).size(6).width(3).shift(-3)},
       "H <sub>i</sub>"},
      {"a stacked fraction",
       {item("1").at(0, 704).size(6).width(3).shift(3), item("2").at(0, 697).size(6).width(3).shift(-3)},
       "<sup>1</sup>/<sub>2</sub>"},
  };
  for (const Case& c : cases) {
    std::vector<const TextItem*> refs;
    // The loop variable must be a reference: the addresses kept in `refs` have to point into
    // `c.items`, not at a copy that dies with each pass.
    for (const TextItem& t : c.items) refs.push_back(&t);
    EXPECT_EQ(join_items_into_cell(refs), c.want) << c.name;
  }
}

// One cell is filled step by step, so each expectation depends on the calls before it and their
// order matters.
TEST(CellText, AppendingKeepsThePreviousItemAcrossBlankTexts) {
  const TextItem a = item("a").at(0, 700).width(5), b = item("b").at(30, 700).width(5);
  const TextItem raised = item("2").at(35, 704).size(6).width(3).shift(4);
  std::string cell = "x";
  const TextItem* previous = nullptr;
  append_item_to_cell(cell, previous, a, "a");  // without a previous item a filled cell takes a blank
  EXPECT_EQ(cell, "x a");
  append_item_to_cell(cell, previous, b, "   ");
  EXPECT_EQ(cell, "x a");
  // Compares addresses: the blank text must leave `previous` on `a`, from which the gap to the
  // next item is measured.
  EXPECT_EQ(previous, &a);
  append_item_to_cell(cell, previous, b, " b");  // appended as given: its own blank stays
  EXPECT_EQ(cell, "x a  b");
  // "b" ends at 30 + 5 = 35, just where the raised item starts, so it joins without a blank.
  append_item_to_cell(cell, previous, raised, "2");
  EXPECT_EQ(cell, "x a  b<sup>2</sup>");
  EXPECT_EQ(previous, &raised);

  EXPECT_EQ(cell_text_from_item(raised, "2"), "<sup>2</sup>");
  // The sign of the shift picks the tag: 4 gives a superscript above, -1 a subscript here. An item
  // without a shift, as in the next line, gets no tag and keeps its blanks.
  EXPECT_EQ(cell_text_from_item(item("i").shift(-1), "i"), "<sub>i</sub>");
  EXPECT_EQ(cell_text_from_item(a, " a "), " a ");
}

TEST(CellText, CjkTextWrappedInItsCellJoinsWithoutABlank) {
  // Lines of 9-unit CJK text set from one left edge, 15 apart; each case's three joins
  // (the grid's, the join of items and appending) must agree.
  const std::string wide = "归属于上市公司股东的扣除非经常性损";  // 17 characters
  // Each refusal fails one limit of the wrap test. The centred line is 10.5 to the right where
  // 3.15 is allowed; two characters are 21 wide where 37.8 is needed; a width of 36 falls short of
  // 81 - 4.5 = 76.5; a drop of 0 is no new line, and a drop of 34 exceeds 22.5. The full line
  // drops 15 and is 17 × 9 = 153 wide, so it passes.
  struct Case {
    const char* name;
    TextItem first, second;
    const char* want;
  } cases[] = {
      {"a full line wraps", item(wide).at(58, 564).size(9).width(153), item("益的净利润（元）").at(58, 549).size(9).width(72),
       "归属于上市公司股东的扣除非经常性损益的净利润（元）"},
      {"CJK before a Latin letter", item("发行新").at(58, 564).size(9).width(40), item("H 股聘任").at(58, 549).size(9).width(30),
       "发行新H 股聘任"},
      {"a centred second line keeps its blank", item("公路技术").at(91, 694).size(10.5f).width(42),
       item("等级").at(101.5f, 678).size(10.5f).width(21), "公路技术 等级"},
      {"a line of two characters keeps its blank", item("公路").at(97, 524).size(10.5f).width(21),
       item("技术").at(97, 509).size(10.5f).width(21), "公路 技术"},
      {"a line narrower than the next keeps its blank", item("公司股东").at(58, 564).size(9).width(36),
       item("的扣除非经常性损益").at(58, 549).size(9).width(81), "公司股东 的扣除非经常性损益"},
      {"Latin text keeps its blank", item("Compléteme").at(58, 564).size(9).width(50),
       item("nt en accord").at(58, 549).size(9).width(48), "Compléteme nt en accord"},
      {"one line is no wrap", item("营业收入").at(58, 564).size(9).width(36), item("（元）").at(96, 564).size(9).width(27),
       "营业收入 （元）"},
      {"a line too far below is none", item(wide).at(58, 564).size(9).width(153), item("益的").at(58, 530).size(9).width(18),
       "归属于上市公司股东的扣除非经常性损 益的"},
  };
  for (const Case& c : cases) {
    const std::vector<const TextItem*> refs{&c.first, &c.second};
    EXPECT_EQ(join_items_into_cell(refs), c.want) << c.name;
    // The cell and `previous` start afresh in each case, so nothing carries over from the one
    // before.
    std::string cell;
    const TextItem* previous = nullptr;
    append_item_to_cell(cell, previous, c.first, c.first.text);
    append_item_to_cell(cell, previous, c.second, c.second.text);
    EXPECT_EQ(cell, c.want) << c.name;
    const std::vector<TextItem> items{c.first, c.second};
    // The x values 0 and 300 and the y values 720 and 500 enclose the items of each case, which
    // start between x 58 and 101.5 and lie between y 694 and 509, so both lines land in one cell.
    const GridCells grid = assign_items_to_grid(items, std::vector<float>{0, 300}, std::vector<float>{720, 500}, 1);
    // ASSERT rather than EXPECT, because the next line indexes the first row and must not run
    // without it.
    ASSERT_EQ(grid.cells.size(), 1u) << c.name;
    EXPECT_EQ(grid.cells[0][0], c.want) << c.name;
  }
}

}  // namespace
}  // namespace pdf_kestrel
