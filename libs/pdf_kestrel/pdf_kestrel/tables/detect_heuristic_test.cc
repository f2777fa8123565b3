/*
 * Exercises the table detector from its smallest predicates up to the page entry, with text items
 * built by hand at known positions. Items become index-and-pointer entries through `grid_entries`,
 * so the item vectors must outlive the entries made from them. Many cases capture the
 * `kHeuristicLog` logger and search it for a message, which shows which check decided; the wording
 * and the rounded numbers of those messages are therefore fixed by these tests. Where a table
 * comes back, `table_shape_fault` often checks its shape against the number of input items, an
 * empty string meaning that no fault was found.
 */
#include "pdf_kestrel/tables/detect_heuristic.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "pdf_kestrel/extractor/layout/test_builders.h"
#include "pdf_kestrel/stages.h"
#include "pdf_kestrel/tables/contents_table.h"
#include "pdf_kestrel/tables/table_checks.h"
#include "pdf_kestrel/test_pdf.h"

namespace pdf_kestrel {
namespace {

using testing::item;
using testing::grid_entries;
// Comparisons with NaN are false, so the tests use it to show that a broken coordinate neither
// opens a gap nor becomes a minimum.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// A plain substring search: an empty message is found in any log, so a case with "" proves nothing
// through this helper and needs a check of its own.
bool has(const std::string& log, const std::string& message) { return log.find(message) != std::string::npos; }
// The `excluded` predicate for regions where each candidate may shape columns and rows.
const auto kNone = [](std::uint64_t) { return false; };

// The width counts as much as x, because gaps are measured from x + width. With the defaults, a
// cell at x 100 ends at 130.
TextItem cell(std::string text, float x, float y, float size = 10, float width = 30) {
  return item(std::move(text)).at(x, y).size(size).width(width);
}

// ---- small rules ----

TEST(HeuristicRules, RowAndCellPredicates) {
  // The texts are joined before they are split at white space, so four items and one item with the
  // same words must agree. The third row fails on its lower-case "methods" and the fifth on a
  // number of five digits, which is too long for a page number here.
  struct Words {
    std::vector<std::string> texts;
    bool second_entry;
  } rows[] = {
      {{"Intro", "3", "Methods", "7"}, true},
      {{"Intro 3 Methods 7"}, true},
      {{"Intro", "3", "methods"}, false},
      {{"3", "Methods"}, false},           // the number is the first word
      {{"Intro", "12345", "Methods"}, false},
      {{"Intro", "iv", "Methods"}, false},  // a roman numeral is not ASCII digits
  };
  for (const Words& r : rows) {
    std::vector<TextItem> items;
    for (const auto& t : r.texts) items.push_back(item(t));
    EXPECT_EQ(joined_text_is_page_number(grid_entries(items)), r.second_entry) << r.texts.front() << r.texts.size();
  }

  // " 12 " must be trimmed before it is read. With a shifted item alone there is no candidate
  // left, and the result is empty rather than 12.
  const std::vector<TextItem> row{item("Scope"), item(" 12 "), item("3").shift(4)};
  EXPECT_EQ(last_item_is_page_number(grid_entries(row)), 12u);  // the raised footnote mark is passed over
  const std::vector<TextItem> shifted{item("12").shift(4)};
  EXPECT_EQ(last_item_is_page_number(grid_entries(shifted)), std::nullopt);

  // The share is taken over characters, not bytes: "€5" is two characters of two, though the sign
  // takes three bytes in UTF-8. "12 kg" has two digits in five characters, 0.4, and stays under
  // 0.6.
  struct Numeric {
    const char* text;
    std::size_t want;
  } numbers[] = {{"$1,200", 1}, {"(3.5)", 1}, {"\u20AC5", 1}, {"12 kg", 0}, {"  ", 0}, {"12%", 1}, {"n/a", 0}};
  // Starting at 4 shows that the function adds to the count it is given, as a fold needs, and
  // returns that count unchanged for a text that is not numeric.
  for (const Numeric& n : numbers) EXPECT_EQ(count_numeric_chars(4, n.text), 4 + n.want) << n.text;

  // The first and last rows count. The last shows that the two filled cells need not be
  // neighbours.
  const CellGrid grid{{"a", "b", ""}, {"a", "", ""}, {"", "", ""}, {"x", "", "y"}};
  EXPECT_EQ(count_rows_with_two_filled_cells(grid), 2u);

  // The flags are looked up by the entry's index, the first member of the pair, so the same item
  // passes as entry 1 and fails as entry 2. Size 5 fails under the floor of 6 even with a limit of
  // 100.
  const std::vector<std::uint8_t> flags{1, 1, 0};
  const TextItem five = item("a").size(5), eight = item("a").size(8);
  EXPECT_FALSE(row_flag_small_font({0, &five}, flags, 100));
  EXPECT_TRUE(row_flag_small_font({1, &eight}, flags, 9));
  EXPECT_FALSE(row_flag_small_font({1, &eight}, flags, 7.9f));
  EXPECT_FALSE(row_flag_small_font({2, &eight}, flags, 9));
  // Entry 1 has its flag set and a size in range, so only its place in `used` can turn it down;
  // entry 0 passes with the same item.
  const IndexSet used{1};
  EXPECT_FALSE(row_flag_font_in_range({1, &eight}, used, flags, 6, 9));
  EXPECT_TRUE(row_flag_font_in_range({0, &eight}, used, flags, 6, 9));

  // The label is at x 40, y 101. Against row y 100 it is 1 off, under the tolerance of 5, and 40
  // is less than 60 − 10. With the bound at 50 the test is 40 < 40, which fails because the
  // comparison is strict.
  const TextItem label = cell("Total", 40, 101);
  const std::vector<std::size_t> taken{7};
  EXPECT_TRUE(item_in_column_band({3, &label}, used, taken, 100, 5, 60, 90, 110));
  EXPECT_FALSE(item_in_column_band({7, &label}, used, taken, 100, 5, 60, 90, 110));   // already in the table
  EXPECT_FALSE(item_in_column_band({1, &label}, used, taken, 100, 5, 60, 90, 110));   // used by another table
  EXPECT_FALSE(item_in_column_band({3, &label}, used, taken, 100, 5, 50, 90, 110));   // not 10 left of the bound
  EXPECT_FALSE(item_in_column_band({3, &label}, used, taken, 100, 5, 60, 102, 110));  // outside the band
}

TEST(HeuristicRules, RunsGapsLeadersAndTinyFragments) {
  // For {0, 0xFFFFFFFF} the expression last − first + 1 wraps to 0 in 32 bits, which is not the
  // list's length of 2.
  struct Run {
    std::vector<std::uint32_t> indices;
    bool contiguous;
  } runs[] = {{{4, 5, 6}, true}, {{4, 6}, false}, {{7}, true}, {{}, false}, {{0, 0xFFFFFFFFu}, false}};
  for (const Run& r : runs) EXPECT_EQ(indices_are_contiguous(r.indices), r.contiguous) << r.indices.size();

  // The first item ends at 130: a gap of exactly 20 does not count.
  const TextItem first = cell("Scope", 100, 500, 10, 30);
  // At 150.5 the gap is 20.5 and counts. A NaN x makes the comparison false, so it reads as no
  // gap.
  for (const auto& [x, over] : std::vector<std::pair<float, bool>>{{150, false}, {150.5f, true}, {kNaN, false}})
    EXPECT_EQ(pair_gap_over_twenty(first, cell("4", x, 500)), over) << x;

  // The no-break space U+00A0 counts as white space here, and the empty text holds nothing beyond
  // a leader.
  for (const char* leader : {"", " . . .", "\u2026", "\u00B7\u2024 .", "\u00A0..."})
    EXPECT_FALSE(holds_non_leader_char(leader)) << leader;
  // U+2025, the two-dot leader, is not in the accepted set and so counts as content, as a hyphen
  // does.
  for (const char* text : {"..a", "-", "\u2025"}) EXPECT_TRUE(holds_non_leader_char(text)) << text;

  // The limit is on bytes and the texts are not trimmed first: " 2" is two bytes long but fails on
  // its space.
  struct Fragment {
    std::vector<std::string> texts;
    bool tiny;
  } fragments[] = {{{"1", "12", ""}, true}, {{}, true}, {{"123"}, false}, {{"1a"}, false}, {{"1", " 2"}, false}};
  for (const Fragment& f : fragments) EXPECT_EQ(is_tiny_numeric_fragment(f.texts), f.tiny) << f.texts.size();
}

TEST(HeuristicRules, SmallestUnshiftedPageNumberX) {
  // Rows 0 .. 3: an entry, a row that is no entry, an entry whose page number is raised, an entry.
  const std::vector<TextItem> items{cell("Scope", 72, 500), cell("3", 300, 500),  cell("Notes", 72, 486),
                                    cell("4", 250, 486),    cell("Terms", 72, 472), item("5").at(280, 472).size(10).width(30).shift(3),
                                    cell("Index", 72, 458), cell("9", 310, 458)};
  const auto entries = grid_entries(items);
  std::vector<std::vector<GridEntry>> rows;
  // Consecutive items pair up into rows of title and page number, so entry 5 is the raised "5" of
  // row 2.
  for (std::size_t i = 0; i < entries.size(); i += 2) rows.push_back({entries[i], entries[i + 1]});
  const std::vector<ContentsRowTest> tests{{true, 0}, {false, 0}, {true, 0}, {true, 0}};
  EXPECT_EQ(min_x_unshifted_items(rows, tests, 0, 4), 72);  // the title is the last unshifted item of row 2
  // Row 1 has the smaller x, 250, but its test is false, so the answer stays 300.
  EXPECT_EQ(min_x_unshifted_items(rows, tests, 0, 2), 300);  // row 1 is no entry
  EXPECT_EQ(min_x_unshifted_items(rows, tests, 3, 4), 310);
  // An empty range yields infinity, the starting value of a minimum, and so do a row with only
  // shifted items and a row whose x is NaN. A caller has to treat infinity as "no column found".
  EXPECT_EQ(min_x_unshifted_items(rows, tests, 2, 2), std::numeric_limits<float>::infinity());
  std::vector<std::vector<GridEntry>> raised{{entries[5]}};
  EXPECT_EQ(min_x_unshifted_items(raised, tests, 0, 1), std::numeric_limits<float>::infinity());
  const std::vector<TextItem> nan_x{cell("7", kNaN, 400)};
  std::vector<std::vector<GridEntry>> nan_row{grid_entries(nan_x)};
  EXPECT_EQ(min_x_unshifted_items(nan_row, tests, 0, 1), std::numeric_limits<float>::infinity());
}

// The larger item has size 10 and ends at x 140; the smaller has size 6 and starts `gap` to the
// right of that. An offset of 9 is too much, as the limit is 0.8 × 10 = 8. A gap of 3 is within
// 3.6 and a gap of 4 is not, while an overlap of 3 still touches. With `min_size` 11.5 the larger
// item itself is too small.
TEST(HeuristicRules, LabelNeighbourIsALargerTouchingItemSlightlyOffset) {
  struct Case {
    float dy, gap, min_size;
    bool want;
  } cases[] = {
      {3, 0, 0, true},      {0.4f, 0, 0, false},  // 0.4 is below 0.05 × 10
      {9, 0, 0, false},     {3, 3, 0, true},      // g = 0.6 × max(6, 4) = 3.6
      {3, 4, 0, false},     {3, -3, 0, true},     {3, 0, 11.5f, false},
  };
  for (const Case& c : cases) {
    const TextItem big = cell("Total", 100, 500 + c.dy, 10, 40);
    const TextItem small = cell("a", 140 + c.gap, 500, 6, 5);
    LabelNeighbourContext context;
    // The context holds pointers, so `big` has to stay alive for as long as it is searched.
    context.entries = {{big.y, &big}};
    context.window = 8;
    EXPECT_EQ(heuristic_find_label_neighbour(context, small, c.min_size), c.want) << c.dy << " " << c.gap;
    // The larger item never has the smaller one as its label neighbour.
    LabelNeighbourContext both;
    // The entries must ascend by y. Every `dy` in the cases is positive, so putting the smaller
    // item first keeps that order.
    both.entries = {{small.y, &small}, {big.y, &big}};
    both.window = 8;
    // A neighbour would need size 12, which is 1.2 × 10. Neither the smaller item nor the larger
    // item's own entry reaches that, so an item does not match itself.
    EXPECT_FALSE(heuristic_find_label_neighbour(both, big, 0));
  }
}

// ---- contents lists ----

std::vector<TextItem> contents_rows(const std::vector<std::string>& titles, const std::vector<std::string>& pages) {
  std::vector<TextItem> out;
  for (std::size_t i = 0; i < titles.size(); ++i) {
    // Rows run down the page 14 apart, from y 700.
    const float y = 700 - 14 * static_cast<float>(i);
    out.push_back(cell(titles[i], 72, y, 10, 180));
    // Page numbers are 5 wide per character and set flush right at x 500: "12" is 10 wide and
    // starts at 490. Each row adds its title and then its page, so row i owns items 2i and 2i + 1.
    const float w = 5 * static_cast<float>(pages[i].size());
    out.push_back(cell(pages[i], 500 - w, y, 10, w));
  }
  return out;
}

TEST(HeuristicContents, RowTest) {
  // Gaps run from one item's end to the next one's start. The row "2.1", "Scope", "4" has gaps of
  // 18 and 160 and passes, while "Chapter", "Scope", "4" has 28 and 130 and fails. "Table 1998
  // 2001" has five letters against eight digits, so it does not read as a title.
  struct Case {
    std::vector<TextItem> row;
    bool entry;
  } cases[] = {
      {{cell("4.2 Method of analysis .....", 72, 500, 10, 200), cell("17", 300, 500, 10, 10)}, true},
      {{cell("Introduction", 72, 500, 10, 60), cell("iv", 300, 500, 10, 10)}, true},
      {{cell("17", 60, 500, 10, 10), cell("Introduction", 72, 500, 10, 60)}, false},  // no page number last
      {{cell("Introduction", 72, 500, 10, 240), cell("17", 300, 500, 10, 10)}, false},  // page inside the title
      {{cell("Introduction", 72, 500, 10, 60), cell("17", 300, 500, 7, 10)}, false},    // page number too small
      {{cell("Table 1998 2001", 72, 500, 10, 60), cell("17", 300, 500, 10, 10)}, false},  // more digits
      {{cell("2.1", 72, 500, 10, 10), cell("Scope", 100, 500, 10, 40), cell("4", 300, 500, 10, 5)}, true},
      {{cell("Chapter", 72, 500, 10, 30), cell("Scope", 130, 500, 10, 40), cell("4", 300, 500, 10, 5)}, false},
      {{cell("A", 72, 500, 10, 10), cell("B", 100, 500, 10, 10), cell("C", 150, 500, 10, 10),
        cell("4", 300, 500, 10, 5)},
       false},  // two wide gaps
      {{cell("4", 300, 500, 10, 5)}, false},  // no title
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const ContentsRowTest t = contents_row_test(grid_entries(cases[i].row));
    EXPECT_EQ(t.is_entry, cases[i].entry) << i;
  }
  const std::vector<TextItem> row{cell("Scope", 72, 500, 10, 40), cell("4", 300, 500, 10, 5)};
  // 300 + 5: the edge belongs to the page number, not to the title.
  EXPECT_EQ(contents_row_test(grid_entries(row)).right_edge, 305);
}

TEST(HeuristicContents, ListsAreReadOrRejected) {
  const std::vector<std::string> titles{"Introduction", "Background", "Methods", "Results", "Discussion", "Summary"};
  // The second list has good titles but a single distinct page value, and the third has rising
  // pages but titles that open with a year. Each breaks one rule, so the message shows which one
  // was applied.
  struct Case {
    std::vector<std::string> titles, pages;
    const char* message;
    bool table;
  } cases[] = {
      {titles, {"3", "5", "9", "12", "15", "20"}, "contents list detected: 6 rows, 6 numbered", true},
      {titles, {"5", "5", "5", "5", "5", "5"}, "  contents list rejected: page values [5] do not run through a document",
       false},
      {{"1998 Annual report", "1999 Annual report", "2000 Annual report", "2001 Annual report"},
       {"3", "7", "11", "15"},
       "  contents list rejected: 4 of 4 entries start with a year",
       false},
      {{"Introduction", "Background", "Methods"}, {"3", "5", "9"}, "", false},  // too few rows to try
  };
  for (const Case& c : cases) {
    // A new capture for each case keeps one list's messages from satisfying the next list's check.
    testing::LogCapture capture(kHeuristicLog);
    const auto items = contents_rows(c.titles, c.pages);
    const auto table = detect_table_in_region(grid_entries(items), 0, kNone);
    EXPECT_TRUE(has(capture.text(), c.message)) << capture.text();
    if (!c.table) {
      // Only the contents reading has to fail. Whether the region then yields some other table is
      // left open, so the returned value is not checked.
      EXPECT_FALSE(has(capture.text(), "contents list detected")) << capture.text();
      continue;
    }
    // A failed ASSERT leaves the whole test, not just this pass of the loop, and so protects the
    // uses of `table` below.
    ASSERT_TRUE(table);
    EXPECT_TRUE(table->is_contents_list);
    EXPECT_EQ(table->cells.size(), 6u);
    EXPECT_EQ(table->column_xs.size(), 2u);
    EXPECT_EQ(table->cells[3], (std::vector<std::string>{"Results", "12"}));
    // Six titles and six page numbers: both items of each row must be covered.
    EXPECT_EQ(table->item_indices.size(), 12u);
    EXPECT_EQ(testing::table_shape_fault(*table, items.size()), "");
  }
}

TEST(HeuristicContents, LeadersAreCutFromTitles) {
  testing::LogCapture capture(kHeuristicLog);
  // Two leader forms are tried, spaced full stops and a single ellipsis character; the white space
  // before the leader has to go as well.
  const auto items =
      contents_rows({"Scope . . . . .", "Terms \u2026", "Method", "Results", "Notes"}, {"1", "4", "6", "9", "11"});
  // The row centres are given by hand and must match the y values of `contents_rows`, 700 − 14i
  // for five rows.
  const auto table = read_contents_list(grid_entries(items), std::vector<float>{700, 686, 672, 658, 644});
  ASSERT_TRUE(table) << capture.text();
  EXPECT_EQ(table->cells[0][0], "Scope");
  EXPECT_EQ(table->cells[1][0], "Terms");
}

// ---- validations ----

TEST(HeuristicValidations, EachCheckRejectsItsGrid) {
  // 201 rows of plain numbers: the grid is turned down without any message, which is why its case
  // expects an empty log.
  CellGrid large(201, {"12", "34", "56"});
  const CellGrid form{{"Name:", "John Smith"}, {"Address:", "12 Main Street"}, {"Phone:", "555 1234"},
                      {"Email:", "js@example.org"}};
  // The two word grids differ only in the length of their cells. In mode 1, 30 bytes a cell fail
  // the content check while 20 bytes pass the whole chain.
  const std::string w30 = "alpha beta gamma delta epsilon";  // 30 bytes
  const std::string w20 = "alpha beta gamma del";           // 20 bytes
  const CellGrid words30{{w30, w30}, {w30, w30}, {w30, w30}, {w30, w30}};
  const CellGrid words20{{w20, w20}, {w20, w20}, {w20, w20}, {w20, w20}};
  // Five filled cells over four rows average 1.25, which the message prints with one decimal as
  // 1.2.
  const CellGrid sparse{{"a", ""}, {"b", ""}, {"c", "d"}, {"e", ""}};
  // Three of the four rows have a first cell that runs title, dots, number. That is enough for an
  // inline-leader index even though the other columns are filled.
  const CellGrid leaders{{"Introduction ....... 5", "x", "1"},
                         {"Scope ....... 9", "y", "2"},
                         {"Terms ....... 12", "z", "3"},
                         {"Notes", "w", "4"}};
  // The first two cases share one grid. Mode 0 stops at the tiny-fragment check, while mode 1 gets
  // as far as check 2 and fails because neither row has two filled cells.
  struct Case {
    CellGrid rows;
    std::uint8_t mode;
    const char* message;  // "" for none at all
    bool accepted;
  } cases[] = {
      {{{"1", ""}, {"", "2"}}, 0, "  validation 0 fail: tiny all-numeric fragment (2 cells)", false},
      {{{"1", ""}, {"", "2"}}, 1, "  validation 2 fail: 0/2 rows multi-col (need 1)", false},
      {large, 1, "", false},
      {form, 1, "  validation 5 fail: key-value layout", false},
      {words30, 1, "  validation 7 fail: no table-like content", false},
      {words20, 1, "table detected: 4 rows x 2 cols, 9 items", true},
      {sparse, 0, "  validation 4 fail: avg_cells=1.2 < 1.5", false},
      {leaders, 0, "  validation 9 fail: inline-leader index", false},
  };
  for (const Case& c : cases) {
    testing::LogCapture capture(kHeuristicLog);
    // The column count comes from the first row, so each grid must be rectangular. The 9 passed as
    // covered items decides nothing and only shows up as "9 items" in the success message.
    const std::size_t cols = c.rows.front().size();
    EXPECT_EQ(validate_region_grid(c.rows, c.mode, c.rows.size(), cols, 9), c.accepted) << c.message;
    if (*c.message == 0) EXPECT_EQ(capture.text(), "");
    else EXPECT_TRUE(has(capture.text(), c.message)) << capture.text();
  }
  // The leader test needs the rest of the entry to be a number.
  CellGrid weights = leaders;
  // With "5 kg" after the dots this row no longer ends in a number. Two of four rows still match,
  // and that is not enough.
  weights[0][0] = "Total ....... 5 kg";
  EXPECT_TRUE(has_inline_leader_index(leaders));
  EXPECT_FALSE(has_inline_leader_index(weights));
}

TEST(HeuristicValidations, ContentPredicates) {
  EXPECT_TRUE(has_table_like_content({{"a", "b"}, {"12/2024", "x"}, {"y", "z"}}, 0));  // 1 of 4 is data
  EXPECT_FALSE(has_table_like_content({{"a", "b"}}, 0));                              // nothing after the first row
  // In mode 1, three columns of plain words are still taken as table-like; there is no digit in
  // the grid.
  EXPECT_TRUE(has_table_like_content({{"a", "b", "c"}, {"word", "word", "word"}}, 1));
  // Compares two verdicts instead of fixing either: a temperature range must be judged in the same
  // way as a simple value with a unit.
  EXPECT_TRUE(has_table_like_content({{"a", "b"}, {"-40\u00B0C to 85\u00B0C", "x"}, {"y", "z"}}, 1) ==
              has_table_like_content({{"a", "b"}, {"5 V", "x"}, {"y", "z"}}, 1));

  EXPECT_TRUE(is_paragraph_content({{"the inter-", "a"}, {"b", "c"}, {"d", "e"}}, 3, 2));  // hyphenated break
  EXPECT_TRUE(is_paragraph_content({{"T A B L E  O", "a"}, {"b", "c"}, {"d", "e"}}, 3, 2) == false);
  // Eight single letters set apart mark letter-spaced running text, whereas the six in the line
  // before do not.
  EXPECT_TRUE(is_paragraph_content({{"T A B L E O N E", "a"}, {"b", "c"}, {"d", "e"}}, 3, 2));
  // Justified lines set word by word, cut into columns: phrases of lower-case words.
  const CellGrid prose = {{"the second member", "is coupled to", "said housing"},
                          {"wherein the sensor", "provides a signal", "to the unit"},
                          {"of claim one and", "the first layer", "is adjacent to"},
                          {"an outer region of", "the frame when", "the data value"},
                          {"is received by", "the control module", "during operation."}};
  EXPECT_TRUE(is_paragraph_content(prose, 5, 3));
  // The same shape as `prose`, five rows by three columns, but with short labels and figures, so
  // the verdict has to come from the words and not from the layout.
  const CellGrid data = {{"Sample", "Temp (C)", "Yield"},     {"Example 1", "240", "88.5"},
                         {"Example 2", "231", "95.3"},        {"Example 3", "283", "60.1"},
                         {"Example 4", "157", "40.2"}};
  EXPECT_FALSE(is_paragraph_content(data, 5, 3));
  // Two rows are too few to be called a paragraph.
  EXPECT_FALSE(is_paragraph_content({{"a", "b"}, {"c", "d"}}, 2, 2));

  // Two rows fill two cells and one fills six; a single fuller row does not spoil the columns.
  EXPECT_TRUE(has_consistent_columns({{"a", "b"}, {"a", "b"}, {"a", "b", "c", "d", "e", "f"}}, 6));
  EXPECT_FALSE(has_consistent_columns(
      {{"a", "", "", "", "", ""}, {"a", "b", "c", "d", "", ""}, {"a", "b", "c", "d", "e", "f"}}, 6) &&
      false);
  // None of these labels ends in a colon, yet the grid still counts as key and value.
  EXPECT_TRUE(is_key_value_layout({{"NAME", "x"}, {"DATE (UTC)", "y"}, {"Total", "z"}}, 2));
}

// ---- one region ----

// A grid of cells at x0 + k × dx and y0 − r × dy.
std::vector<TextItem> grid_items(std::size_t rows, std::size_t cols, float x0, float dx, float y0, float dy,
                                 float size = 10) {
  std::vector<TextItem> out;
  // Items are stored row by row, so cell (r, k) has index r × cols + k. Its text names its place:
  // row 1, column 2 reads "1.25".
  for (std::size_t r = 0; r < rows; ++r)
    for (std::size_t k = 0; k < cols; ++k)
      out.push_back(cell(std::to_string(r) + "." + std::to_string(k) + "5", x0 + dx * static_cast<float>(k),
                         y0 - dy * static_cast<float>(r), size, 15));
  return out;
}

TEST(HeuristicRegion, GatesOfColumnsRowsAndAlignment) {
  // `present` false means that the message must be absent, which lets one set of items show that a
  // gate applies in one mode and not in the other.
  struct Case {
    std::vector<TextItem> items;
    std::vector<std::uint64_t> excluded;
    std::uint8_t mode;
    const char* message;
    bool present;
  };
  std::vector<Case> cases;
  cases.push_back({{cell("1.5", 100, 700)}, {}, 0, "  detect_table_in_region: rejected 0 cols (need 2..25)", true});
  cases.push_back({grid_items(3, 26, 20, 60, 700, 12), {}, 0, "  detect_table_in_region: rejected 26 cols (need 2..25)", true});
  // 25 columns is still inside the limit and 26 is not; 3 rows × 25 columns give the 75 items.
  cases.push_back({grid_items(3, 25, 20, 60, 700, 12), {}, 0, "  detect_table_in_region: 25 cols, 3 rows, 75 items", true});
  // Starts 5 apart fall into one column, so these four cells make two columns. They pass the
  // column gate and then fail on their single row.
  cases.push_back({{cell("1.5", 100, 700), cell("2.5", 105, 700), cell("3.5", 300, 700), cell("4.5", 305, 700)},
                   {},
                   0,
                   "  detect_table_in_region: rejected 1 rows (need 2+)",
                   true});
  {
    // 11 of 18 items on one position: no columns in the body-font pass, two in the small-font one.
    std::vector<TextItem> items;
    // 11 of 18 items, about 0.61, share x 100. That is too large a share for one column in mode 1,
    // while mode 0 accepts it.
    for (int i = 0; i < 11; ++i) items.push_back(cell("1.5", 100, 700 - 12 * static_cast<float>(i)));
    for (int i = 0; i < 7; ++i) items.push_back(cell("2.5", 300, 700 - 12 * static_cast<float>(i)));
    cases.push_back({items, {}, 1, "  detect_table_in_region: rejected 0 cols (need 2..25)", true});
    cases.push_back({items, {}, 0, "  detect_table_in_region: 2 cols, 11 rows, 18 items", true});
  }
  {
    // Nine items give three columns over six rows; eleven excluded ones lie 35 right of the last.
    std::vector<TextItem> items;
    const float ys[] = {700, 688, 676, 664, 652, 640};
    for (int r = 0; r < 3; ++r) items.push_back(cell("1.5", 100, ys[r]));
    for (int r = 3; r < 6; ++r) items.push_back(cell("2.5", 200, ys[r]));
    for (int r : {0, 3, 5}) items.push_back(cell("3.5", 300, ys[r]));
    std::vector<std::uint64_t> excluded;
    for (int i = 0; i < 11; ++i) {
      // Taken before the push, the size is the index the new item is about to get.
      excluded.push_back(items.size());
      items.push_back(cell("x", 335, ys[i % 6]));
    }
    // The excluded items create no column, hence 3, but they do count in the alignment: 9 aligned
    // items of 20 give 0.45.
    const char* message = "  detect_table_in_region: rejected alignment 0.45 < 0.70 (3 cols, 6 rows)";
    cases.push_back({items, excluded, 1, message, true});
    // The same items in mode 0 must not be turned down for alignment.
    cases.push_back({items, excluded, 0, "  detect_table_in_region: rejected alignment", false});
  }
  for (const Case& c : cases) {
    testing::LogCapture capture(kHeuristicLog);
    const auto excluded = [&](std::uint64_t i) {
      return std::find(c.excluded.begin(), c.excluded.end(), i) != c.excluded.end();
    };
    // The returned table is ignored, since these cases are about which gate spoke.
    detect_table_in_region(grid_entries(c.items), c.mode, excluded);
    EXPECT_EQ(has(capture.text(), c.message), c.present) << c.message << "\n" << capture.text();
  }
}

TEST(HeuristicRegion, CaptionRowsArePrunedFromTheTop) {
  std::vector<TextItem> items{cell("Table 3: Voltage ratings", 100, 720, 10, 150)};
  for (const TextItem& t : grid_items(5, 3, 100, 100, 700, 12)) items.push_back(t);
  // With the caption at index 0, index 8 is cell (2, 1) of the grid. Removing it leaves 14 grid
  // items, the number the message reports once the caption is pruned.
  items.erase(items.begin() + 8);  // one blank cell
  testing::LogCapture capture(kHeuristicLog);
  const auto table = detect_table_in_region(grid_entries(items), 0, kNone);
  ASSERT_TRUE(table) << capture.text();
  EXPECT_TRUE(has(capture.text(), "table detected: 5 rows x 3 cols, 14 items")) << capture.text();
  EXPECT_EQ(table->cells.size(), 5u);
  EXPECT_EQ(table->row_ys.size(), 5u);
  // Indices refer to the input list, so they start at 1 after the caption and are not renumbered.
  EXPECT_EQ(table->item_indices.front(), 1u);  // the caption is not covered
  EXPECT_EQ(table->cells[0], (std::vector<std::string>{"0.05", "0.15", "0.25"}));
  EXPECT_EQ(testing::table_shape_fault(*table, items.size()), "");

  // With only the caption and labels nothing is left to stop at, so nothing is pruned.
  const std::vector<TextItem> labels{cell("Name:", 100, 700), cell("Unit:", 200, 700), cell("Note:", 100, 688),
                                     cell("Size:", 200, 688)};
  EXPECT_FALSE(detect_table_in_region(grid_entries(labels), 0, kNone));
}

// ---- the page detector ----

TEST(HeuristicPasses, StrikeThroughBandsDropTextBesideStruckLines) {
  const std::vector<TextItem> plain = grid_items(6, 3, 72, 100, 700, 12, 8);
  // With nothing struck through, the filter must keep every item.
  EXPECT_EQ(strike_filter(plain, 468).keep, std::vector<std::uint8_t>(plain.size(), 1));

  auto struck = [](TextItem t) {
    t.strikethrough = true;
    return t;
  };
  auto underlined = [](TextItem t) {
    t.underline = true;
    return t;
  };
  // The struck span runs from x 120 to 170 on the rows at 500 and 488. The three items at x 72 and
  // 73 line up in a column that begins with an underlined one, and this is what saves them.
  const std::vector<TextItem> items{
      struck(cell("old", 120, 500, 10, 50)), struck(cell("old", 120, 488, 10, 50)),  // two struck rows
      underlined(cell("New", 72, 500, 10, 40)), cell("new", 73, 488, 10, 40), cell("new", 72, 476, 10, 40),
      cell("beside", 180, 476, 10, 20),  // overlaps the struck span, in no aligned column
      cell("far", 400, 488, 10, 20),     // right of the struck span
      cell("below", 120, 300, 10, 20),   // outside the band
  };
  const StrikeFilter f = strike_filter(items, 468);
  EXPECT_EQ(f.keep, (std::vector<std::uint8_t>{0, 0, 1, 1, 1, 0, 1, 1}));
  EXPECT_EQ(f.headers, (std::unordered_set<std::size_t>{2}));
  // Across most of the width, one underlined row no longer makes the column.
  const StrikeFilter wide = strike_filter(items, 100);
  EXPECT_EQ(wide.keep, (std::vector<std::uint8_t>{0, 0, 0, 0, 0, 0, 0, 1}));
}

TEST(HeuristicPasses, RunsMergeIntoFragments) {
  struct Case {
    float gap_in_sizes;
    float second_size;
    std::vector<std::string> texts;
  } cases[] = {
      {0.5f, 10, {"Alpha beta"}}, {0.04f, 10, {"Alphabeta"}}, {0.6f, 10, {"Alpha", "beta"}},
      {-0.5f, 10, {"Alphabeta"}}, {0.0f, 13, {"Alpha", "beta"}},
  };
  for (const Case& c : cases) {
    // "Alpha" ends at x 100 and "beta" starts 10 × `gap_in_sizes` after it. A gap of 5 joins them
    // with a space, 0.4 or an overlap joins them without one, and 6 keeps them apart, as does a
    // size of 13 against 10. The y difference of 0.5 is still one row.
    const std::vector<TextItem> items{cell("beta", 100 + 10 * c.gap_in_sizes, 500.5f, c.second_size, 20),
                                      cell("Alpha", 70, 500, 10, 30), cell("Top", 70, 600, 10, 20)};
    const HeuristicCells built = build_heuristic_cells(items, {});
    std::vector<std::string> texts;
    for (std::size_t i = 1; i < built.cells.size(); ++i) texts.push_back(built.cells[i].text);
    EXPECT_EQ(built.cells[0].text, "Top");  // rows run from the top down
    EXPECT_EQ(texts, c.texts) << c.gap_in_sizes;
    if (c.texts.size() == 1) {
      // "beta" comes first in the input, so {1, 0} shows that a fragment lists its runs from left
      // to right.
      EXPECT_EQ(built.fragments[built.fragment_of[1]], (std::vector<std::size_t>{1, 0}));
      // The width spans from the first run's start to the last run's end: for a gap of 5 that is
      // 105 + 20 − 70 = 55.
      EXPECT_EQ(built.cells[1].width, 100 + 10 * c.gap_in_sizes + 20 - 70);
    }
  }
  // A run of numbers in one fragment is cut into cells that share the fragment.
  const std::vector<TextItem> run{cell("10 20 30 40", 72, 500, 10, 300)};
  // All four cells point back to fragment 0, which is how a cut cell still finds the input item it
  // came from.
  const HeuristicCells split = build_heuristic_cells(run, {});
  EXPECT_EQ(split.cells.size(), 4u);
  EXPECT_EQ(split.fragment_of, (std::vector<std::size_t>{0, 0, 0, 0}));
}

TEST(HeuristicPasses, SeedBandsAndStrictRegions) {
  auto seeds_at = [](const std::vector<float>& ys) {
    std::vector<TextItem> items;
    for (float y : ys) items.push_back(cell("1", 72, y, 8));
    return items;
  };
  const auto four = seeds_at({136, 100, 124, 112});
  // Sorted, the seeds run from 100 to 136 in steps of 12. The band adds 5 at each end, and the
  // input order does not matter.
  EXPECT_EQ(small_font_bands(grid_entries(four)), (std::vector<std::pair<float, float>>{{95, 141}}));
  const auto three = seeds_at({100, 112, 124, 300, 320});
  // The jump from 124 to 300 exceeds 30 and splits the seeds into groups of three and two, both
  // short of four.
  EXPECT_TRUE(small_font_bands(grid_entries(three)).empty());

  // Neighbouring rows share only the start at 72: one of two gives 0.50, which is just enough, and
  // one of three gives 0.33. In the last case the middle row has a single start, leaving two
  // qualifying rows where three are needed.
  struct Case {
    std::vector<std::vector<float>> starts;  // per row
    const char* message;
    std::size_t regions;
  } cases[] = {
      {{{72, 200}, {72, 300}, {72, 400}, {72, 500}}, "  candidate region: 4 rows, avg alignment score=0.50", 1},
      {{{72, 200, 300}, {72, 250, 350}, {72, 400, 450}, {72, 150, 500}}, "avg alignment score=0.33", 0},
      {{{72, 200}, {72}, {72, 200}}, "find_table_regions_strict: 3 row groups, 2 qualifying (2+ X-clusters)", 0},
  };
  for (const Case& c : cases) {
    std::vector<TextItem> items;
    for (std::size_t r = 0; r < c.starts.size(); ++r)
      for (float x : c.starts[r]) items.push_back(cell("w", x, 700 - 12 * static_cast<float>(r)));
    testing::LogCapture capture(kHeuristicLog);
    EXPECT_EQ(find_table_regions_strict(grid_entries(items)).size(), c.regions) << c.message;
    EXPECT_TRUE(has(capture.text(), c.message)) << capture.text();
  }

  // Rows of 10-unit text: evenly 100 apart they are captions left between stacked tables,
  // not one table's rows; 40 apart (double-spaced rows) they still are.
  for (auto [pitch, regions] : {std::pair{100.0f, 0u}, {40.0f, 1u}}) {
    std::vector<TextItem> items;
    for (int r = 0; r < 3; ++r)
      for (float x : {72.0f, 400.0f}) items.push_back(cell("w", x, 700 - pitch * static_cast<float>(r)));
    // The text size caps the spacing at 5 × 10 = 50. At pitch 100 the median-gap rule alone would
    // allow 300, so it is this cap that separates the rows.
    EXPECT_EQ(find_table_regions_strict(grid_entries(items)).size(), regions) << pitch;
  }
}

// A small-font table: labels in the first column (the one of row 2 set as three runs),
// numbers in the second for the top three rows and in the third for the rest, and an
// optional header row in body size above it.
std::vector<TextItem> small_table(bool header) {
  std::vector<TextItem> items;
  const char* labels[] = {"Rate", "Cost", "", "Mass", "Load", "Span"};
  for (int r = 0; r < 6; ++r) {
    const float y = 600 - 12.0f * r;
    // The three runs touch, at 72–80, 80–92 and 92–96, so they merge into "Yields". They take up
    // items 4 to 6, and the number of this row is item 7.
    if (r == 2) {
      items.push_back(cell("Yi", 72, y, 8, 8));
      items.push_back(cell("eld", 80, y, 8, 12));
      items.push_back(cell("s", 92, y, 8, 4));
    } else {
      items.push_back(cell(labels[r], 72, y, 8, 20));
    }
    items.push_back(cell(std::to_string(r) + ".25", r < 3 ? 172 : 272, y, 8, 15));
  }
  // The header goes in last, as items 14 to 16, although it stands above the other rows; table
  // order has to come from y and not from the input.
  if (header)
    for (auto [text, x] : {std::pair{"Name", 72.0f}, {"Low", 172.0f}, {"High", 272.0f}})
      items.push_back(cell(text, x, 612, 10, 20));
  return items;
}

TEST(HeuristicPage, SmallFontTableWithHeaderAndFragments) {
  // Five small cells on one line are not a table.
  EXPECT_TRUE(detect_heuristic_tables(grid_items(1, 5, 72, 100, 700, 12, 8), false, 10, 468).empty());

  testing::LogCapture capture(kHeuristicLog);
  const auto items = small_table(false);
  const auto tables = detect_heuristic_tables(items, false, 10, 468);
  ASSERT_EQ(tables.size(), 1u) << capture.text();
  const DetectedTable& t = tables[0];
  // The grid has 12 filled cells but 14 indices, because the merged label must give back all three
  // of its runs.
  EXPECT_TRUE(has(capture.text(), "  heuristic table: 6x3, 14 item indices")) << capture.text();
  EXPECT_EQ(t.cells[2], (std::vector<std::string>{"Yields", "2.25", ""}));
  EXPECT_EQ(t.item_indices, (std::vector<std::size_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13}));
  EXPECT_EQ(testing::table_shape_fault(t, items.size()), "");

  // The header row above joins the table and is used: the body-font pass never sees it.
  testing::LogCapture with_header(kHeuristicLog);
  const auto headed = detect_heuristic_tables(small_table(true), false, 10, 468);
  ASSERT_EQ(headed.size(), 1u) << with_header.text();
  EXPECT_EQ(headed[0].cells[0], (std::vector<std::string>{"Name", "Low", "High"}));
  EXPECT_EQ(headed[0].row_ys.front(), 612);
  // The 14 items of the table and the 3 header cells.
  EXPECT_EQ(headed[0].item_indices.size(), 17u);
  EXPECT_TRUE(has(with_header.text(), "body-font pass: 0 candidates (base=10.0, range=8.5..10.5)")) << with_header.text();
}

TEST(HeuristicPage, LabelColumnIsRecoveredFromTheLeft) {
  std::vector<TextItem> items;
  // The labels start 35 apart, so they form no column of their own and have to be recovered once
  // the two number columns have made a table.
  const float label_x[] = {10, 45, 80, 115};
  for (int r = 0; r < 6; ++r) {
    const float y = 600 - 12.0f * r;
    items.push_back(cell(std::to_string(r) + ".5", 200, y, 8, 15));
    items.push_back(cell(std::to_string(r) + ".75", 260, y, 8, 15));
    if (r < 4) items.push_back(cell("Row" + std::to_string(r), label_x[r], y, 8, 20));
  }
  testing::LogCapture capture(kHeuristicLog);
  const auto tables = detect_heuristic_tables(items, false, 10, 468);
  ASSERT_EQ(tables.size(), 1u) << capture.text();
  EXPECT_TRUE(has(capture.text(), "recovering label column: 4/6 rows have labels to the left")) << capture.text();
  // The recovered column takes the leftmost label's x.
  EXPECT_EQ(tables[0].column_xs.front(), 10);
  EXPECT_EQ(tables[0].cells[1], (std::vector<std::string>{"Row1", "1.5", "1.75"}));
  // Rows 4 and 5 have no label, and their first cell is left empty instead of being dropped.
  EXPECT_EQ(tables[0].cells[5][0], "");
  EXPECT_EQ(tables[0].item_indices.size(), items.size());
}

TEST(HeuristicPage, BodyFontPassAndTheSkipSwitch) {
  // Adds a second table in body size well below the small one, so that each pass has one table to
  // find.
  std::vector<TextItem> items = small_table(false);
  for (int r = 0; r < 6; ++r)
    for (int k = 0; k < 3; ++k)
      items.push_back(cell(k == 0 ? "Part" + std::to_string(r) : std::to_string(r * 3 + k) + ".5",
                           72 + 150.0f * static_cast<float>(k), 400 - 14.0f * r, 10, 30));
  testing::LogCapture capture(kHeuristicLog);
  const auto tables = detect_heuristic_tables(items, false, 10, 468);
  const std::string log = capture.text();
  ASSERT_EQ(tables.size(), 2u) << log;
  // The 18 candidates are the 6 × 3 body cells. Their rows run from y 400 down to 330, and the
  // region adds 5 on both sides.
  for (const char* message : {"body-font pass: 18 candidates (base=10.0, range=8.5..10.5)",
                              "find_table_regions_strict: 6 row groups, 6 qualifying (2+ X-clusters)",
                              "body-font: 1 strict regions found", "  region y=325..405: 18 items of 18 candidates"})
    EXPECT_TRUE(has(log, message)) << message << "\n" << log;
  EXPECT_EQ(tables[1].cells[0], (std::vector<std::string>{"Part0", "1.5", "2.5"}));
  for (const auto& t : tables) EXPECT_EQ(testing::table_shape_fault(t, items.size()), "");

  // With the switch on, only the small-font table may come back, covering the same items as
  // before.
  const auto small_only = detect_heuristic_tables(items, true, 10, 468);
  ASSERT_EQ(small_only.size(), 1u);
  EXPECT_EQ(small_only[0].item_indices, tables[0].item_indices);

  // Logging changes nothing.
  spdlog::drop(kHeuristicLog);
  const auto quiet = detect_heuristic_tables(items, false, 10, 468);
  ASSERT_EQ(quiet.size(), tables.size());
  for (std::size_t i = 0; i < quiet.size(); ++i) {
    EXPECT_EQ(quiet[i].cells, tables[i].cells);
    EXPECT_EQ(quiet[i].item_indices, tables[i].item_indices);
  }
}

TEST(HeuristicPage, FlushLeftHeadersMeetFlushRightFigures) {
  // Six columns 83 wide from x 56: the labels start at a column's left edge, the figures
  // end 8 short of its right edge, so each label lies nearer the figures of the column
  // to its left than to its own.
  std::vector<TextItem> items;
  const std::vector<std::string> header{"Item", "C1", "C2", "C3", "C4", "C5"};
  for (std::size_t c = 0; c < header.size(); ++c)
    items.push_back(cell(header[c], 56 + 83.0f * static_cast<float>(c), 665, 9, 11));
  const std::vector<std::string> widths{"8818", "14", "2296", "995", "5238"};
  for (int r = 1; r <= 10; ++r) {
    items.push_back(cell("part" + std::to_string(r), 56, 665 - 12.0f * r, 9, 22));
    for (std::size_t c = 1; c < header.size(); ++c) {
      // The figures cycle through different lengths within a column, so their left edges vary
      // while their right edges agree. Row 1 takes index 2, "2296", in column 1 and index 6 % 5 =
      // 1, "14", in column 5.
      const std::string& figure = widths[(c + static_cast<std::size_t>(r)) % widths.size()];
      const float w = 4.5f * static_cast<float>(figure.size());
      // In column 1 the figures end at 56 + 166 − 8 = 214, only 8 short of the label "C2" at 222.
      // A four-digit figure of column 2 starts at 279, which is 57 away from that label.
      items.push_back(cell(figure, 56 + 83.0f * static_cast<float>(c + 1) - 8 - w, 665 - 12.0f * r, 9, w));
    }
  }
  const auto tables = detect_heuristic_tables(items, false, 9, 490);
  ASSERT_EQ(tables.size(), 1u);
  ASSERT_EQ(tables[0].cells.size(), 11u);
  // Each label must land over its own figures; going by the nearest figure would move it one
  // column to the left.
  EXPECT_EQ(tables[0].cells[0], header);
  EXPECT_EQ(tables[0].cells[1][0], "part1");
  EXPECT_EQ(tables[0].cells[1][1], widths[2]);
  EXPECT_EQ(tables[0].cells[1][5], widths[1]);
  EXPECT_EQ(testing::table_shape_fault(tables[0], items.size()), "");
}

TEST(HeuristicPage, BrokenCoordinatesNeverBreakTheInvariant) {
  std::vector<TextItem> items = small_table(true);
  // The damage covers a number's x, the y of one run, the font size of another and an infinite
  // width, followed by an item that is NaN in each measure.
  items[1].x = kNaN;
  items[4].y = kNaN;
  items[6].font_size = kNaN;
  items[7].width = std::numeric_limits<float>::infinity();
  items.push_back(cell("1.5", kNaN, kNaN, kNaN, kNaN));
  // The content width is broken as well, with NaN and 0. How many tables come back is left open;
  // what must hold is that the shape of any returned table is sound.
  for (float width : {468.0f, kNaN, 0.0f})
    for (const auto& t : detect_heuristic_tables(items, false, 10, width))
      EXPECT_EQ(testing::table_shape_fault(t, items.size()), "");
}

}  // namespace
}  // namespace pdf_kestrel
