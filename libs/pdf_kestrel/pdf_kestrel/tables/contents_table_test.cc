/*
 * Pins down how page numbers are read, when a grid counts as a contents list, and the small text
 * rules that decision rests on. The tests run from single tokens to whole grids and then to the
 * shared helpers, so a failure in the token test can also explain failures further down. Expected
 * values sit beside their inputs in local case arrays, and the loops print the name, text or index
 * of a failing case. The tests share no state and can run in any order.
 */
#include "pdf_kestrel/tables/contents_table.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "pdf_kestrel/extractor/layout/test_builders.h"
#include "pdf_kestrel/tables/table_checks.h"
#include "pdf_kestrel/text/reading_order.h"

namespace pdf_kestrel {
namespace {

using testing::item;

using Rows = std::vector<std::vector<std::string>>;

// Builds two-column rows by pairing titles and pages by position. `pages` must be at least as long
// as `titles`, since it is indexed without a length check.
Rows titled(const std::vector<std::string>& titles, const std::vector<std::string>& pages) {
  Rows rows;
  for (std::size_t i = 0; i < titles.size(); ++i) rows.push_back({titles[i], pages[i]});
  return rows;
}

// The two columns differ where digits are involved: "0042" is no roman numeral but is page 42,
// with leading zeros accepted. "cccclxxxv" fails on its nine letters, one over the limit, while
// "xxxviiii" has eight and fails because it is not canonical.
TEST(TableNumbers, RomanNumeralsAndPageTokens) {
  struct Case {
    const char* text;
    std::optional<std::uint32_t> roman, page;
  } cases[] = {
      {"iv", 4, 4},          {"IV", 4, 4},        {" xii ", 12, 12},         {"cccc", 400, 400},
      {"xxxviii", 38, 38},   {"xc", 90, 90},      {"XlIx", 49, 49},          {"iiii", {}, {}},
      {"ic", {}, {}},        {"vx", {}, {}},      {"mm", {}, {}},            {"xxxviiii", {}, {}},
      {"cccclxxxv", {}, {}}, {"", {}, {}},        {"0042", {}, 42},          {"7", {}, 7},
      {"12345", {}, {}},     {"+3", {}, {}},      {"ix", 9, 9},              {"\xC3\xAF", {}, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_roman_numeral(c.text), c.roman) << c.text;
    EXPECT_EQ(is_page_number_token(c.text), c.page) << c.text;
  }
}

TEST(ContentsTable, TellsContentsListsFromOtherTables) {
  // Both title lists are used with pages 1 to 5 and give opposite answers: consecutive numbers
  // beside single words read as a numbered list, beside longer titles as pages. Single words still
  // pass with 3, 3, 5, 7, 9, so a repeated page does not count against a list.
  const std::vector<std::string> two_words{"Scope of work", "Normative references", "Terms used", "General rules",
                                           "Test methods"};
  const std::vector<std::string> one_word{"Apples", "Pears", "Plums", "Grapes", "Figs"};
  struct Case {
    const char* name;
    Rows rows;
    bool want;
  } cases[] = {
      {"no rows", {}, false},
      {"one plain row", {{"Name", "Value"}}, false},
      {"titles with rising pages", titled(two_words, {"3", "7", "12", "15", "20"}), true},
      {"a numbered list of single words", titled(one_word, {"1", "2", "3", "4", "5"}), false},
      {"consecutive pages, two-word titles", titled(two_words, {"1", "2", "3", "4", "5"}), true},
      {"a repeated page", titled(one_word, {"3", "3", "5", "7", "9"}), true},
      {"falling pages", titled(two_words, {"20", "15", "12", "7", "3"}), false},
      {"too few lettered titles", titled({"1", "2", "3", "Four", "Five"}, {"3", "7", "12", "15", "20"}), false},
      {"numbered, rising", titled({"1. Introduction", "2. Methods", "3. Results"}, {"3", "5", "9"}), true},
      {"numbered, not rising", titled({"1. Introduction", "2. Methods", "3. Results"}, {"5", "3", "9"}), false},
      {"dotted numbers", titled({"1.1 Introduction", "1.2 Methods", "2.1 Results"}, {"3", "5", "9"}), true},
      {"neither numbered nor led", titled({"An introduction", "The methods", "Our results"}, {"3", "5", "9"}), false},
      {"led, not numbered", {{"An introduction", "..", "3"}, {"The methods", "", "5"}, {"Our results", "", "9"}}, true},
      {"a title with its leader", {{"Introduction .....", "3"}}, true},
      {"a leader with a title before it", {{"Introduction", ".......", "3"}}, true},
      {"a leader with no title", {{"", ".......", "3"}}, false},
      {"page lists", {{"Index", ".....", "12, 15, 120"}}, true},
      {"inline leaders",
       {{"Scope ...... 3"}, {"Terms ...... 5"}, {"Symbols ...... 8"}, {"Annex ...... 12"}}, true},
      {"section numbers with pages",
       {{"2.1", "Scope", "", "4"}, {"2.2", "Terms", "", "5"}, {"2.3.1.", "Rules", "", "7 8"}, {"3", "Annex", "", "9"}},
       true},
      // Numbered codes, descriptions and amounts: the closing figures fall as often as they rise.
      {"codes with amounts",
       {{"1.3", "Data one processor", "893"}, {"2.6", "As substantially housing", "692"},
        {"3.7", "Upon first each", "258"}, {"4.8", "Said as lower", "865"}, {"5.5", "The one region", "726"}},
       false},
      {"numbered sections, one page out of order",
       {{"1.1", "Scope of work", "3"}, {"1.2", "Terms used", "5"}, {"2.1", "General rules", "4"},
        {"2.2", "Test methods", "9"}, {"3.1", "Annex", "12"}},
       true},
      {"section numbers without pages",
       {{"2.1", "Scope", "", "n/a"}, {"2.2", "Terms", "", "n/a"}, {"2.3", "Rules", "", "7"}, {"3", "Annex", "", "9"}},
       false},
  };
  // For rows with section numbers, a little disorder is tolerated. Pages 3, 5, 4, 9, 12 fall once
  // among five entries and pass; amounts 893, 692, 258, 865, 726 fall three times and are refused.
  for (const Case& c : cases) {
    EXPECT_EQ(is_contents_table(c.rows), c.want) << c.name;
    // The flag on a table built from the same rows has to agree with the free function.
    EXPECT_EQ(DetectedTable({}, {}, c.rows, {}).is_contents_list, c.want) << c.name;
  }
}

TEST(ContentsTable, InlineLeadersNeedABlankCharacterOnBothSides) {
  // Puts the entry beside three cells without a leader. One match in four cells is exactly the
  // quarter required, so the answer depends on the tested entry alone.
  auto index = [](const std::string& entry) { return Rows{{entry}, {"Terms"}, {"Symbols"}, {"Annex"}}; };
  struct Case {
    const char* entry;
    bool want;
  } cases[] = {
      {"Scope ...... 12", true},
      {"Scope\u3000... 12", true},  // the character before the dots is decoded, not its last byte
      {"\u00E9... 12", false},
      {"Scope\xC2... 12", false},  // an invalid byte is one U+FFFD, no blank
      {"Scope...... 12", false},
      {"Scope ......12", false},
      {"... 12", true},
      {"12 ... 5", false},  // the text before holds no letter
      {"Scope ... $1,200.50", true},
      {"Scope ... twelve", false},
  };
  for (const Case& c : cases) EXPECT_EQ(has_inline_leader_index(index(c.entry)), c.want) << c.entry;
  EXPECT_FALSE(has_inline_leader_index(Rows{{"A ... 1"}, {"B ... 2"}, {"C ... 3"}})) << "three cells are too few";
}

TEST(ContentsTable, SharedRulesOfTheContentsTest) {
  EXPECT_EQ(trim_text_optional_dots(" .. 12 \u2026", true), "12");
  EXPECT_EQ(trim_text_optional_dots("\t.12.\n", false), ".12.");
  // With `dots` the trimmed set holds a space but no tab, so the tab stays; the White_Space trim
  // in the case above does remove it.
  EXPECT_EQ(trim_text_optional_dots("\t12", true), "\t12");
  EXPECT_EQ(trim_text_optional_dots(". . 12 \u2026", true), "12");

  // A page value is read from the last cell; a missing cell reads as empty.
  const std::vector<std::string> row{"Scope . . .", "\u2026 12 .", "xiv"};
  // The middle cell reads as 12 only once its dots are trimmed. Index 3 lies past the end of the
  // row and gives no value instead of failing.
  struct PageCell {
    std::size_t index;
    bool dots;
    std::optional<std::uint32_t> want;
  } page_cells[] = {{1, true, 12}, {1, false, std::nullopt}, {2, false, 14}, {3, true, std::nullopt},
                    {0, true, std::nullopt}};
  for (const PageCell& c : page_cells) EXPECT_EQ(cell_is_page_number(c.index, row, c.dots), c.want) << c.index;

  // The pairs 3-3, 3-5 and 4-9 count and 5-4 does not, which makes three. A single value has no
  // neighbour, hence zero.
  EXPECT_EQ(count_non_decreasing_pairs(std::vector<std::uint32_t>{3, 3, 5, 4, 9}), 3u);
  EXPECT_EQ(count_non_decreasing_pairs(std::vector<std::uint32_t>{7}), 0u);

  // "Scope of work 2" adds three words because "2" has no letter, and the accented word adds one,
  // proving that letters outside ASCII count. The "12" row and the row without cells add to
  // neither total.
  const FirstCellWordStats stats = first_cell_word_stats(Rows{{"Scope of work 2", "x"}, {"12", "y"}, {}, {"\u00C9t\u00E9"}});
  EXPECT_EQ(stats.rows, 2u);
  EXPECT_EQ(stats.words, 4u);

  // "1234.5" fails on a group of four digits and "1..2" on an empty group, while "3.10:" passes
  // because its colon is dropped before the split.
  struct Case {
    const char* text;
    bool dotted;
  } cases[] = {{"see 1.2", true}, {"2.1 Scope", true}, {"3.10:", true}, {"12.345.6", true}, {"1999", false},
               {"2024", false},
               {"1234.5", false}, {"1..2", false}, {"a.b", false},     {"", false}};
  for (const Case& c : cases) EXPECT_EQ(has_dotted_number_token(c.text), c.dotted) << c.text;

  for (const char* yes : {"12", " -3.5 ", "+1,000"}) EXPECT_TRUE(is_plain_number_text(yes)) << yes;
  for (const char* no : {"", "-", "12a", "1 2"}) EXPECT_FALSE(is_plain_number_text(no)) << no;

  // Four Hebrew letters against four Latin ones are a tie, and a tie is not mostly right to left.
  const TextItem hebrew = item("\u05E9\u05DC\u05D5\u05DD"), latin = item("abcd"), cjk = item("\u4E2D\u6587\u5B57");
  auto rtl = [](std::vector<const TextItem*> refs) { return items_mostly_rtl(refs); };
  EXPECT_TRUE(rtl({&hebrew, &cjk}));
  EXPECT_FALSE(rtl({&hebrew, &latin}));
  EXPECT_FALSE(rtl({&cjk}));
}
}  // namespace
}  // namespace pdf_kestrel
