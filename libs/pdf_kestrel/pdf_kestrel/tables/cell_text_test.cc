#include "pdf_kestrel/tables/cell_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pdf_kestrel/extractor/layout/test_builders.h"

namespace pdf_kestrel {
namespace {

using testing::item;

TEST(ScriptMarkup, SegmentsReadBackWhatTheCellBuildersWrite) {
  using S = ScriptSegment;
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
    EXPECT_EQ(split_script_segments(c.text), c.segments) << c.text;
    EXPECT_EQ(strip_script_tags(c.text), c.stripped) << c.text;
  }
  EXPECT_TRUE(has_script_tags("a<sub>b"));
  EXPECT_TRUE(has_script_tags("<sup>"));
  EXPECT_FALSE(has_script_tags("a</sup> <su>"));
}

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

TEST(CellText, JoinedItemsReadAsOneCell) {
  struct Case {
    const char* name;
    std::vector<TextItem> items;
    const char* want;
  } cases[] = {
      {"words apart", {item("Total").at(0, 700).width(25), item("12").at(40, 700).width(10)}, "Total 12"},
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
    for (const TextItem& t : c.items) refs.push_back(&t);
    EXPECT_EQ(join_items_into_cell(refs), c.want) << c.name;
  }
}

TEST(CellText, AppendingKeepsThePreviousItemAcrossBlankTexts) {
  const TextItem a = item("a").at(0, 700).width(5), b = item("b").at(30, 700).width(5);
  const TextItem raised = item("2").at(35, 704).size(6).width(3).shift(4);
  std::string cell = "x";
  const TextItem* previous = nullptr;
  append_item_to_cell(cell, previous, a, "a");  // without a previous item a filled cell takes a blank
  EXPECT_EQ(cell, "x a");
  append_item_to_cell(cell, previous, b, "   ");
  EXPECT_EQ(cell, "x a");
  EXPECT_EQ(previous, &a);
  append_item_to_cell(cell, previous, b, " b");  // appended as given: its own blank stays
  EXPECT_EQ(cell, "x a  b");
  append_item_to_cell(cell, previous, raised, "2");
  EXPECT_EQ(cell, "x a  b<sup>2</sup>");
  EXPECT_EQ(previous, &raised);

  EXPECT_EQ(cell_text_from_item(raised, "2"), "<sup>2</sup>");
  EXPECT_EQ(cell_text_from_item(item("i").shift(-1), "i"), "<sub>i</sub>");
  EXPECT_EQ(cell_text_from_item(a, " a "), " a ");

  const std::vector<std::vector<const TextItem*>> groups{{&a, &b}, {}, {&raised}};
  EXPECT_EQ(collect_group_cell_texts(groups), (std::vector<std::string>{"a b", "", "<sup>2</sup>"}));
}

}  // namespace
}  // namespace pdf_kestrel
