/*
 * Checks the removal of running headers and footers, the tests that turn down table hypotheses,
 * and the band step that records tables, mostly on synthetic lines and items with hand-picked
 * positions. Small builders make a page, a document or a cell grid, and case tables put inputs on
 * both sides of a limit. The y axis grows upwards, so a header has a larger y than the body and a
 * footer a smaller one. The band tests replace the detector and both rejection tests with stubs,
 * which leaves the step's own gating and bookkeeping to be checked. The last test converts whole
 * PDFs found on the machine and counts the running lines left.
 */
#include "pdf_kestrel/markdown/furniture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "missing.h"
#include "pdf_kestrel/extractor/layout/test_builders.h"
#include "pdf_kestrel/lib.h"
#include "pdf_kestrel/markdown/markdown_driver.h"
#include "pdf_kestrel/test_pdf.h"

namespace pdf_kestrel {
namespace {

using testing::item;
using testing::line_of;

// ---- lead lines ----

TextLine text_line(std::string text, float y, float size = 10, std::uint32_t page = 1, float x = 72) {
  // Half the font size per byte, so a UTF-8 character of several bytes counts more than once. The
  // length has to be read here, before the next statement moves the text away.
  const float width = static_cast<float>(text.size()) * size * 0.5f;
  return line_of({item(std::move(text)).at(x, y).size(size).width(width).page(page)});
}

// Eight body lines of 10 pt, 12 apart from y = 700 down (the usual step, so the gap
// limit is 21.6), with the given lines before them.
std::vector<TextLine> page_with(std::vector<TextLine> extra, std::size_t body = 8, std::uint32_t page = 1) {
  // The extra lines come first and so get the lowest indices. With the default eight body lines,
  // one extra line makes nine, the smallest page that is examined at all.
  std::vector<TextLine> lines = std::move(extra);
  for (std::size_t k = 0; k < body; ++k)
    lines.push_back(text_line("body text line " + std::to_string(k), 700 - 12 * static_cast<float>(k), 10, page));
  return lines;
}

// Treats all the given lines as one page by passing every index as a page line, and returns the
// texts in the order in which the indices come back.
std::vector<std::string> removed_texts(const std::vector<TextLine>& lines) {
  std::vector<std::size_t> all(lines.size());
  for (std::size_t i = 0; i < all.size(); ++i) all[i] = i;
  std::vector<std::string> out;
  for (std::size_t i : page_furniture_lines(lines, all)) out.push_back(lines[i].render_text());
  return out;
}

// The candidate stands at 740, 40 above the first body line and well over the gap limit of 21.6,
// so the outcome depends on its text and size alone.
TEST(LeadFurniture, SingleHeaderLine) {
  struct Case {
    std::string text;
    float size;
    bool removed;
  };
  // With a body size of 10 the switch for ordinary text lies between 9.7 and 9.9: "smaller" needs
  // a small margin, not just any difference. The last rows show two length limits: text with
  // letters may have 90 characters but not 91, while 21 characters without a letter are already
  // too long for a page number.
  const std::vector<Case> cases = {
      {"Journal of Things, Vol. 3", 8, true},
      {"Journal of Things, Vol. 3", 10, false},
      {"Journal of Things, Vol. 3", 9.9f, false},
      {"Journal of Things, Vol. 3", 9.7f, true},
      // A lone number goes up to 1.2 x the body size.
      {"12", 10, true},
      {"12", 12, true},
      {"12", 12.5f, false},
      // Headings, notes and list items stay in small type.
      {"3 Results", 8, false},
      {"\u00A7 4 Scope", 8, false},
      {"(a) Scope", 8, false},
      {"a Note", 8, false},
      {"- Item", 8, false},
      {"# Title", 8, false},
      {"\u2020 Deceased", 8, false},
      // No letter: removed like a page number.
      {"\u00A7 4", 8, true},
      {"2024-05-01", 8, true},
      {std::string(90, 'x'), 8, true},
      {std::string(91, 'x'), 8, false},
      {"123456789012345678901", 8, false},  // 21 characters without a letter
  };
  for (const Case& c : cases) {
    const auto removed = removed_texts(page_with({text_line(c.text, 740, c.size)}));
    EXPECT_EQ(removed.size(), c.removed ? 1u : 0u) << c.text << " at " << c.size;
  }
}

// Covers what surrounds a candidate line rather than its wording: the number of lines on the page,
// the size of the lead group, the gap below it and the horizontal parts of the line.
TEST(LeadFurniture, GroupsGapsAndSegments) {
  // Eight lines: never touched, however header-like the first.
  EXPECT_TRUE(removed_texts(page_with({text_line("Journal of Things", 740, 8)}, 7)).empty());
  // Two close lines above a wide gap go as a pair; three never go.
  EXPECT_EQ(removed_texts(page_with({text_line("Journal of Things", 752, 8), text_line("Volume 3", 740, 8)})),
            (std::vector<std::string>{"Journal of Things", "Volume 3"}));
  // The steps between the three lines are 12, and the gap of 40 comes only after the third. No
  // wide gap follows the first or the second line, so there is no lead group of one or two.
  EXPECT_TRUE(removed_texts(page_with({text_line("Journal", 764, 8), text_line("of Things", 752, 8),
                                       text_line("Volume 3", 740, 8)}))
                  .empty());
  // A first line only 20 above the body is no header.
  EXPECT_TRUE(removed_texts(page_with({text_line("Journal of Things", 720, 8)})).empty());
  // Three parts far apart are three segments; two are fine.
  auto parts = [](std::vector<float> xs) {
    std::vector<TextItem> items;
    for (float x : xs) items.push_back(item("Part").at(x, 740).size(8).width(20));
    return line_of(std::move(items));
  };
  // The parts are 20 wide, which leaves gaps of 208 and 180 between them. In the third case below
  // the gaps are only 8 and 10, so three items alone do not make three segments.
  EXPECT_TRUE(removed_texts(page_with({parts({72, 300, 500})})).empty());
  EXPECT_EQ(removed_texts(page_with({parts({72, 500})})).size(), 1u);
  EXPECT_EQ(removed_texts(page_with({parts({72, 100, 130})})).size(), 1u);
  // The footer goes through the bottom-to-top call, the header with it.
  std::vector<TextLine> both = page_with({text_line("Journal of Things", 740, 8)});
  // The last of the eight body lines is at 700 - 7 x 12 = 616, so this footer has the same gap of
  // 40 as the header at the top.
  both.push_back(text_line("Page 7 of 20", 576, 8));
  EXPECT_EQ(removed_texts(both), (std::vector<std::string>{"Journal of Things", "Page 7 of 20"}));
}

// Calls the inner function directly, where the caller supplies the gap limit, the body size and
// the reading direction that are otherwise measured from the page.
TEST(LeadFurniture, SplitTakesTheGivenOrderAndLimits) {
  const std::vector<TextLine> lines = {text_line("Header text", 740, 8), text_line("body", 700), text_line("more", 688)};
  const std::vector<std::size_t> top_first = {0, 1, 2};
  EXPECT_EQ(split_lead_furniture_lines(lines, 21.6f, 10, top_first), (std::vector<std::size_t>{0}));
  // The gap from 740 to 700 is 40, just under this limit of 40.5, so nothing is set off.
  EXPECT_TRUE(split_lead_furniture_lines(lines, 40.5f, 10, top_first).empty());
  // With a body size of 8 the header is as large as the body, and equal size is not enough.
  EXPECT_TRUE(split_lead_furniture_lines(lines, 21.6f, 8, top_first).empty());
  // Read from the bottom, the lines at 688 and 700 form a pair set off by the gap of 40, but at
  // size 10 they are not smaller than the body, so they stay.
  const std::vector<std::size_t> bottom_first = {2, 1, 0};
  EXPECT_TRUE(split_lead_furniture_lines(lines, 21.6f, 10, bottom_first).empty());
  // A single line has no next line to measure a gap against; it and the empty order both give an
  // empty result.
  EXPECT_TRUE(split_lead_furniture_lines(lines, 21.6f, 10, std::vector<std::size_t>{0}).empty());
  EXPECT_TRUE(split_lead_furniture_lines(lines, 21.6f, 10, std::vector<std::size_t>{}).empty());
}

// ---- repeated lines ----

MarkdownOptions removing() {
  // The option has to be set explicitly: default options leave every line in place, which the
  // footer test checks as well.
  MarkdownOptions o;
  o.remove_repeated_lines = 1;
  return o;
}

// Pages of 15 distinct body lines from y = 700 down, each with its own text, and the
// extra line for the page (if any) from `extra`.
std::vector<TextLine> document(std::uint32_t pages, const std::function<std::vector<TextLine>(std::uint32_t)>& extra) {
  // Page and line numbers stand inside the sentence, not at its ends. Numbers at the ends are
  // ignored when texts are compared, so placing them there would turn body lines of different
  // pages into repeats.
  std::vector<TextLine> lines;
  for (std::uint32_t p = 1; p <= pages; ++p) {
    for (std::size_t k = 0; k < 15; ++k)
      lines.push_back(text_line("Body " + std::to_string(p) + " line " + std::to_string(k) + " of the story",
                                700 - 12 * static_cast<float>(k), 10, p));
    // Extras follow the body of their own page, which keeps the list sorted by page as the removal
    // requires. On page 1 the first extra therefore has index 15.
    for (TextLine& line : extra(p)) lines.push_back(std::move(line));
  }
  return lines;
}

// Gives one entry for each matching line, so a page with two copies appears twice and the size of
// the result is the number of copies left.
std::vector<std::uint32_t> pages_with(const std::vector<TextLine>& lines, const std::string& text) {
  std::vector<std::uint32_t> out;
  for (const TextLine& line : lines)
    if (line.render_text() == text) out.push_back(line.page);
  return out;
}

// Ten pages carry the footer and the first copy stays, so nine lines go.
TEST(RepeatedLines, FooterStaysOnItsFirstPage) {
  const std::string footer = "Confidential report draft";
  const auto lines = document(10, [&](std::uint32_t p) { return std::vector{text_line(footer, 30, 8, p)}; });
  const auto kept = remove_repeated_lines(lines, 10, removing());
  EXPECT_EQ(pages_with(kept, footer), (std::vector<std::uint32_t>{1}));
  EXPECT_EQ(kept.size(), lines.size() - 9);
  // The order of the rest is kept.
  EXPECT_EQ(kept[15].render_text(), footer);
  EXPECT_EQ(kept[16].render_text(), "Body 2 line 0 of the story");

  MarkdownOptions off;
  EXPECT_EQ(remove_repeated_lines(lines, 10, off).size(), lines.size());

  // Page numbers on either side of the text do not change its key.
  const auto numbered = document(10, [&](std::uint32_t p) {
    // Page 3 reads "3 Confidential report draft 3". The ten texts all differ, so nine of them can
    // go only if the numbers at both ends are dropped before the comparison.
    return std::vector{text_line(std::to_string(p) + " " + footer + " " + std::to_string(p), 30, 8, p)};
  });
  EXPECT_EQ(remove_repeated_lines(numbered, 10, removing()).size(), numbered.size() - 9);
}

// Each case adds its extra lines to a document and counts the copies of one text afterwards: a
// count of 1 means the line was taken for furniture, a count equal to the pages that carry it
// means it was kept.
TEST(RepeatedLines, WhatStays) {
  struct Case {
    const char* name;
    std::uint32_t pages;
    std::function<std::vector<TextLine>(std::uint32_t)> extra;
    std::string text;
    std::size_t copies;  // of `text` after removal
  };
  const std::string footer = "Confidential report draft";
  // The pair of 20-page cases brackets the share of pages needed: 5 of 20, a quarter, is too few,
  // while 6 of 20 is enough. Repetition alone does not decide either, since the lone number and
  // the rule of underscores are identical on all ten pages and still stay.
  const std::vector<Case> cases = {
      // A tenth of the page height up and down: the height is not stable.
      {"unstable", 10, [&](std::uint32_t p) { return std::vector{text_line(footer, p % 2 ? 30 : 100, 8, p)}; },
       footer, 10},
      {"heading", 10, [&](std::uint32_t p) { return std::vector{text_line("1. Scope of the report", 760, 10, p)}; },
       "1. Scope of the report", 10},
      // Beside a heading at the same height the position is protected.
      {"protected", 10,
       [&](std::uint32_t p) {
         // The two lines differ by 0.04 in height and still count as the same position, so the
         // heading shields the footer text that would go if it stood there alone.
         return std::vector{text_line("1. Scope", 760, 10, p), text_line(footer, 760.04f, 8, p, 400)};
       },
       footer, 10},
      {"page number", 10, [&](std::uint32_t p) { return std::vector{text_line(std::to_string(7), 30, 8, p)}; }, "7",
       10},
      {"short", 10, [&](std::uint32_t p) { return std::vector{text_line("Draft text", 30, 8, p)}; }, "Draft text", 1},
      {"rule", 10, [&](std::uint32_t p) { return std::vector{text_line(std::string(20, '_'), 30, 8, p)}; },
       std::string(20, '_'), 10},
      {"5 of 20", 20,
       [&](std::uint32_t p) { return p <= 5 ? std::vector{text_line(footer, 30, 8, p)} : std::vector<TextLine>{}; },
       footer, 5},
      {"6 of 20", 20,
       [&](std::uint32_t p) { return p <= 6 ? std::vector{text_line(footer, 30, 8, p)} : std::vector<TextLine>{}; },
       footer, 1},
      // Two lines at one height are one group: removed together.
      {"group", 10,
       [&](std::uint32_t p) {
         return std::vector{text_line("Report", 30, 8, p), text_line("draft 2024", 30, 8, p, 400)};
       },
       "Report", 1},
  };
  for (const Case& c : cases) {
    const auto lines = document(c.pages, c.extra);
    EXPECT_EQ(pages_with(remove_repeated_lines(lines, c.pages, removing()), c.text).size(), c.copies) << c.name;
  }
}

// Two pages are below the three needed for the repetition rule, so each page is judged by its own
// lead lines.
TEST(RepeatedLines, ShortDocumentsUseTheLeadLines) {
  std::vector<TextLine> lines = page_with({text_line("Journal of Things", 740, 8, 1)}, 8, 1);
  // Page 2 gets seven body lines and the header, eight in all and one short of the minimum. Its
  // header stays while that of page 1, a page of nine lines, goes; hence the expected page 2
  // below.
  for (TextLine& line : page_with({text_line("Journal of Things", 740, 8, 2)}, 7, 2)) lines.push_back(line);
  // The capture has to exist before the call whose messages it is to collect.
  testing::LogCapture log(kMarkdownLog);
  const auto kept = remove_repeated_lines(lines, 2, removing());
  EXPECT_EQ(pages_with(kept, "Journal of Things"), (std::vector<std::uint32_t>{2}));
  EXPECT_NE(log.text().find("page 1: removed lead furniture line \"Journal of Things\""), std::string::npos)
      << log.text();
}

// Two pages take the lead-line path and ten the repetition path, so both meet the broken values.
TEST(RepeatedLines, BrokenGeometryPassesThrough) {
  // Not-a-number heights and sizes neither trip the rules nor lose lines they do not name.
  for (std::uint32_t pages : {2u, 10u}) {
    std::vector<TextLine> lines = document(pages, [](std::uint32_t p) {
      // The first text repeats on every page and would be a candidate if it had a stable height;
      // NaN never compares equal to anything, itself included.
      return std::vector{text_line("Lost position text", NAN, NAN, p), text_line("", INFINITY, 10, p)};
    });
    const auto kept = remove_repeated_lines(lines, pages, removing());
    EXPECT_EQ(pages_with(kept, "Lost position text").size(), pages) << pages;
    EXPECT_EQ(kept.size(), lines.size()) << pages;
  }
}

// ---- table hypotheses ----

DetectedTable table(CellGrid cells, std::size_t columns, std::size_t rows) {
  // The boundaries depend only on the two counts, not on the shape of the cells. A test can
  // therefore state a column or row count that its grid does not have.
  std::vector<float> xs(columns), ys(rows);
  for (std::size_t c = 0; c < columns; ++c) xs[c] = 72 + 100 * static_cast<float>(c);
  for (std::size_t r = 0; r < rows; ++r) ys[r] = 700 - 12 * static_cast<float>(r);
  return DetectedTable(std::move(xs), std::move(ys), std::move(cells), {});
}

// Six rows of two sentences that run on in lower case, the last right cell empty.
CellGrid prose_cells() {
  // Gives 12 cells of which 11 are filled. The one gap matters: the parallel-prose cases show that
  // filling it changes the verdict.
  CellGrid cells;
  for (int r = 0; r < 6; ++r)
    cells.push_back({"the quick brown fox jumps over lazy dogs", r < 5 ? "and then the slow cat naps in warm sun" : ""});
  return cells;
}

// The positive cases have ten and five filled cells, five being the minimum, and include empty
// cells, which do not count against a form. Each negative case breaks a condition, such as a cell
// without a label, a label of 32 characters, only four fields or a single column.
TEST(TableHypotheses, FormsOfLabelledFields) {
  struct Case {
    const char* name;
    CellGrid cells;
    bool form;
  } cases[] = {
      {"a patient record's fields",
       {{"", "性别: 男", "年龄: 50岁", "送检科室:"},
        {"住院/门诊号:", "采样时间: 2021-06-04 09:00", "送检时间: 2021-06-04 19:38", "实验编号:"},
        {"临床诊断:", "", "样本类型: EDTA抗凝血", "样本状态: 正常"}},
       true},
      {"full-width colons", {{"姓名：王", "性别：男"}, {"年龄：50", "科室：内科"}, {"编号：7", ""}}, true},
      {"labels in one column, values in the next",
       {{"District Representatives:", "Board President"}, {"", "Vice-President"}, {"Unrepresented Employee:", "Superintendent"}},
       false},
      {"a header row without colons", {{"Field", "Value"}, {"Ward: 3", "Bed: 4"}, {"Age: 50", "Sex: M"}}, false},
      {"times are no labels", {{"09:00", "10:00"}, {"11:00", "12:00"}, {"13:00", "14:00"}}, false},
      {"a label too long", {{"The measured value of the sample: 3", "a: 1"}, {"b: 2", "c: 3"}, {"d: 4", "e: 5"}}, false},
      {"too few fields", {{"Ward: 3", "Bed: 4"}, {"Age: 50", "Sex: M"}}, false},
      {"one column", {{"Ward: 3"}, {"Bed: 4"}, {"Age: 50"}, {"Sex: M"}, {"Unit: 7"}}, false},
  };
  // Every grid gets the same 4 column and 3 row boundaries, whatever its real shape, so the
  // verdict has to come from the cells. The one-column case would otherwise pass for four columns.
  for (const Case& c : cases) EXPECT_EQ(is_labelled_field_form(table(c.cells, 4, 3)), c.form) << c.name;
}

// These cells are rejected as prose in a table of 2 columns and 6 rows, so each false here comes
// from a condition checked beforehand: the contents flag, 1 or 7 columns, or 2 row boundaries. The
// empty log shows that no measures were taken.
TEST(TableHypotheses, NotExamined) {
  DetectedTable contents = table(prose_cells(), 2, 6);
  contents.is_contents_list = true;
  testing::LogCapture log(kMarkdownLog);
  EXPECT_FALSE(is_parallel_prose_table(contents));
  EXPECT_FALSE(is_parallel_prose_table(table(prose_cells(), 1, 6)));
  EXPECT_FALSE(is_parallel_prose_table(table(prose_cells(), 7, 6)));
  EXPECT_FALSE(is_parallel_prose_table(table(prose_cells(), 2, 2)));
  EXPECT_EQ(log.text(), "");
}

TEST(TableHypotheses, ParallelProse) {
  // Builds two-column rows that share one second cell, so the cases differ only in how the first
  // column is numbered.
  auto numbered = [](std::vector<std::string> firsts, std::string second) {
    CellGrid cells;
    for (std::string& first : firsts) cells.push_back({std::move(first), second});
    return cells;
  };
  struct Case {
    const char* name;
    CellGrid cells;
    std::size_t columns;
    bool reject;
  };
  // Several cases come in pairs that differ in one trait: a gap in the grid, words that run on
  // against words closed by full stops, and numbers in or out of order. The last case shows that a
  // section heading in a cell does not by itself condemn a small table.
  const std::vector<Case> cases = {
      {"prose", prose_cells(), 2, true},
      {"prose, every cell full", [] {
         CellGrid c = prose_cells();
         // Fills the only empty cell, so all 12 have text and the same prose is no longer
         // rejected.
         c[5][1] = "and then the slow cat naps in warm sun";
         return c;
       }(), 2, false},
      // Single words running on down three of four columns: a word list, not a table.
      {"running words",
       {{"alpha", "beta", "gamma", ""}, {"delta", "epsilon", "zeta", ""}, {"eta", "theta", "iota", ""},
        {"kappa", "lambda", "mu", ""}},
       4, true},
      {"running words, finished", {{"Alpha.", "Beta.", "Gamma.", ""}, {"delta", "epsilon", "zeta", ""},
                                   {"Eta.", "Theta.", "Iota.", ""}, {"kappa", "lambda", "mu", ""}},
       4, false},
      {"bare numbers", numbered({"1.", "2.", "3.", "4."}, "Text of the item"), 2, true},
      {"numbered paragraphs", numbered({"1. Apply the rule", "2. Check the part", "3. Mark the box", "4. File the form"}, "x"),
       2, true},
      {"numbered out of order",
       numbered({"1. Apply the rule", "3. Check the part", "2. Mark the box", "4. File the form"}, "x"), 2, false},
      {"data", {{"Name", "Qty", "Price"}, {"Bolt", "12", "0.40"}, {"Nut", "30", "0.10"}, {"Washer", "100", "0.02"}}, 3,
       false},
      {"section heading", {{"3.2 Results Of The Trial", "x"}, {"Some text", "y"}, {"Short", "z"}}, 2, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(is_parallel_prose_table(table(c.cells, c.columns, c.cells.size())), c.reject) << c.name;

  testing::LogCapture log(kMarkdownLog);
  // Run for its log line only. The numbers follow from the grid: 6 x 2 cells less the empty one
  // give 11, five of six rows have prose on both sides, and 9 is the number of cells with a filled
  // cell above them, 5 in the left column and 4 in the right.
  is_parallel_prose_table(table(prose_cells(), 2, 6));
  EXPECT_NE(log.text().find("chart table hypothesis: 6x2, non_empty=11, long_prose=11, parallel_rows=5/6, "
                            "section_heading=false, continuation_fragments=9, continuation_columns=2, reject=true"),
            std::string::npos)
      << log.text();
}

// Only the first word needs its capital, as "Results of the trial" passes, but there must be three
// words. A dot after the last number is accepted, an empty number between two dots is not, and the
// accented capital shows that upper case is not limited to ASCII.
TEST(TableHypotheses, SectionHeadingsAndOrder) {
  struct Case {
    const char* text;
    bool heading;
  };
  for (const Case& c : {Case{"3 Results Of Trial", true}, {"3.2 Results of the trial", true},
                        {"10.4.1.2. Scope and Purpose", true}, {"3..2 Results Of Trial", false},
                        {"1234 Results Of Trial", false}, {"A.1 Results Of Trial", false},
                        {"1.2.3.4.5 Results Of Trial", false}, {"3 results of trial", false},
                        {"3 Results Of", false}, {"3 \u00C9tude des r\u00E9sultats", true}})
    EXPECT_EQ(is_numbered_section_heading(c.text), c.heading) << c.text;

  // Equal neighbours are allowed, and a list of no or one value counts as ordered.
  for (auto [values, ok] : {std::pair{std::vector<std::uint32_t>{3, 3, 5}, true}, {{3, 5, 4}, false}, {{}, true}, {{9}, true}})
    EXPECT_EQ(is_non_decreasing(values), ok);
}

TEST(TableHypotheses, RunningHeader) {
  std::vector<TextItem> items;
  for (int i = 0; i < 5; ++i) items.push_back(item("Head " + std::to_string(i)).at(72 + 50 * float(i), 760));
  items.push_back(item("  ").at(10, 10));
  // Four of the five headings get a key, which is exactly 80 % and still enough. Erasing one key
  // leaves 60 %.
  RepeatedEdgeKeys keys;
  for (int i = 0; i < 4; ++i) keys.insert(item_position_key(items[i]));
  DetectedTable t = table({{"a"}}, 2, 3);
  t.item_indices = {0, 1, 2, 3, 4, 5, 99};
  EXPECT_TRUE(is_running_header_table(items, t, keys));  // 4 of 5; the empty item and index 99 do not count
  keys.erase(item_position_key(items[3]));
  EXPECT_FALSE(is_running_header_table(items, t, keys));  // 3 of 5
  EXPECT_FALSE(is_running_header_table(items, t, {}));
  // Only the item with blank text is covered, so nothing is left to take a share of and the answer
  // is false.
  t.item_indices = {5};
  EXPECT_FALSE(is_running_header_table(items, t, keys));

  // Doubled, the coordinates are 20.5 and -20.5, which round away from zero to 21 and -21; the
  // blanks around the text are trimmed.
  const TextItem odd = item(" Head ").at(10.25f, -10.25f);
  EXPECT_EQ(item_position_key(odd), (ItemPositionKey{"Head", 21, -21}));
  // NaN becomes 0, and twice 3e9 is beyond 32 bits, so it stops at the largest value instead of
  // wrapping.
  TextItem far = item("x").at(NAN, 3e9f);
  EXPECT_EQ(item_position_key(far), (ItemPositionKey{"x", 0, 2147483647}));
}

// The text runs from y 100 to 700, so a fifth is 120 and the edges are y up to 220 and from 580.
// "Body" at 400 lies between them, and "Twice" is at the edge on two pages only. If the blank item
// at 900 counted, the top edge would start at 740 and "Top" would drop out.
TEST(TableHypotheses, RepeatedEdgeKeys) {
  std::vector<TextItem> items;
  for (std::uint32_t p = 1; p <= 3; ++p) {
    items.push_back(item("Body").at(72, 400).page(p));
    items.push_back(item("Top").at(72, 700).page(p));
    items.push_back(item("Bottom").at(72, 100).page(p));
    if (p < 3) items.push_back(item("Twice").at(300, 100).page(p));
    items.push_back(item(" ").at(72, 900).page(p));  // outside the text extent once trimmed
  }
  items.push_back(item("Alone").at(72, 500).page(4));  // a page without extent
  // The expected keys hold doubled coordinates: x 72 gives 144, and y 100 and 700 give 200 and
  // 1400.
  const RepeatedEdgeKeys keys = collect_repeated_edge_keys(items);
  EXPECT_EQ(keys, (RepeatedEdgeKeys{{"Bottom", 144, 200}, {"Top", 144, 1400}}));
}

// ---- the band step ----

struct BandRun {
  // The members below refer to one another: `state` holds references to the page set and the
  // blocks, and `context` points at the keys, the consumed set and `state`. A copied or moved
  // object would still point into the old one, so tests build it in place and keep it there.
  std::set<std::uint32_t> pages;
  PageBlocks blocks;
  TablesState state{pages, blocks};
  std::unordered_set<std::size_t> consumed;
  // Page item k has text-list index 100 + k, so the three index levels (band, page, text list)
  // cannot be confused in an expected result.
  std::vector<std::size_t> page_text_indices = {100, 101, 102, 103, 104, 105, 106, 107};
  RepeatedEdgeKeys keys;
  int detector_calls = 0;
  BandHeuristicContext context;

  BandRun(std::vector<DetectedTable> tables, bool prose, bool header) {
    context.page = 3;
    context.edge_keys = &keys;
    context.page_text_indices = page_text_indices;
    context.consumed = &consumed;
    context.tables = &state;
    // The tables are captured by value because the constructor's parameter is gone when the step
    // calls the detector. `this` is captured for the call counter.
    context.detect = [this, tables](const std::vector<TextItem>&, bool hint, float, float) {
      ++detector_calls;
      EXPECT_FALSE(hint);
      return tables;
    };
    context.prose = [prose](const std::vector<TextItem>&, const DetectedTable&) { return prose; };
    context.running_header = [header](const std::vector<TextItem>&, const DetectedTable&, const RepeatedEdgeKeys&) {
      return header;
    };
  }
};

// The stubs ignore the items, so only their number matters: it decides whether the detector runs
// and which band indices are valid.
std::vector<TextItem> band_of(std::size_t n) {
  std::vector<TextItem> out;
  for (std::size_t i = 0; i < n; ++i) out.push_back(item("c" + std::to_string(i)).at(72, 700 - 12 * float(i)));
  return out;
}

// Covers band items 0, 2, 5 and 9; in a band of six the last is out of range. The row boundaries
// are left to the caller because the block's y is taken from them.
DetectedTable two_by_two(std::vector<float> rows) {
  return DetectedTable({40, 140}, std::move(rows), {{"A", "B"}, {"1", "2"}}, {0, 2, 5, 9});
}

// Follows an index through both mappings: band item 0 is page item 7, which is text 107, and band
// item 2 is page item 5, which is text 105.
TEST(BandTables, DetectorGateRejectionsAndRecording) {
  const std::vector<std::size_t> band_indices = {7, 6, 5, 4, 3, 20};
  {
    // The stub has a table ready, so the result 0 together with the call count of 0 shows that
    // five items stop the step before detection.
    BandRun run({two_by_two({700, 688})}, false, false);
    EXPECT_EQ(render_heuristic_tables(run.context, band_of(5), band_indices), 0u);
    EXPECT_EQ(run.detector_calls, 0);
  }
  {
    // Band item 0 is page item 7, item 2 page item 5; band item 5 maps outside the page
    // and 9 outside the band: both skipped.
    BandRun run({two_by_two({})}, false, false);
    // The table has no row boundaries, so its block gets y 0 while x still comes from the first
    // column boundary, 40.
    EXPECT_EQ(render_heuristic_tables(run.context, band_of(6), band_indices), 1u);
    EXPECT_EQ(run.consumed, (std::unordered_set<std::size_t>{107, 105}));
    EXPECT_EQ(run.pages, (std::set<std::uint32_t>{3}));
    ASSERT_EQ(run.blocks[3].size(), 1u);
    EXPECT_EQ(run.blocks[3][0].y, 0);
    EXPECT_EQ(run.blocks[3][0].x, 40);
    EXPECT_NE(run.blocks[3][0].markdown.find("|A|B|"), std::string::npos) << run.blocks[3][0].markdown;
  }
  struct Case {
    bool split, prose, header, recorded;
    const char* log;
  };
  // A split page lifts the prose test only: with both verdicts true the table is still turned down
  // as a running header.
  for (const Case& c : {Case{false, true, false, false, "page 3: rejected 2x2 parallel-prose table hypothesis"},
                        {true, true, false, true, ""},
                        {true, true, true, false, "page 3: rejected 2x2 running header/footer table hypothesis"},
                        {false, false, true, false, "page 3: rejected 2x2 running header/footer table hypothesis"}}) {
    BandRun run({two_by_two({700, 688})}, c.prose, c.header);
    run.context.skip_prose_test = c.split;
    testing::LogCapture log(kMarkdownLog);
    EXPECT_EQ(render_heuristic_tables(run.context, band_of(6), band_indices), c.recorded ? 1u : 0u);
    EXPECT_EQ(run.blocks.contains(3), c.recorded);
    // A rejected table must leave its items unconsumed, or their text would appear neither in a
    // table nor in the layout.
    EXPECT_EQ(run.consumed.empty(), !c.recorded);
    if (*c.log) {
      EXPECT_NE(log.text().find(c.log), std::string::npos) << log.text();
    }
    if (c.recorded) {
      EXPECT_EQ(run.blocks[3][0].y, 700);
    }
  }
}

// The first table has no columns and the second no rows, so each lacks one coordinate. Both blocks
// go to page 2 in the order of the calls, and the split belongs only to the block it was given
// with.
TEST(BandTables, RecordKeepsTheChartSplit) {
  std::set<std::uint32_t> pages;
  PageBlocks blocks;
  TablesState state{pages, blocks};
  const ChartSplit split{Box{10, 20, 300, 400}, 150};
  record_table_block(state, 2, DetectedTable({}, {500}, {}, {}), split, "| a |");
  record_table_block(state, 2, two_by_two({}), std::nullopt, "| b |");
  ASSERT_EQ(blocks[2].size(), 2u);
  EXPECT_EQ(blocks[2][0].x, 0);
  EXPECT_EQ(blocks[2][0].y, 500);
  ASSERT_TRUE(blocks[2][0].chart_split);
  EXPECT_EQ(blocks[2][0].chart_split->gutter_x, 150);
  EXPECT_FALSE(blocks[2][1].chart_split);
  EXPECT_EQ(blocks[2][1].markdown, "| b |");
}

// "right" stands higher than "left" and comes first in the input, yet follows it in the result:
// the side of the cut goes before height. "edge" starts exactly at the cut and belongs to the
// right side.
TEST(BandTables, SplitPageLayoutLeftFirst) {
  std::vector<TextItem> items = {item("right").at(350, 700).width(30), item("left").at(72, 690).width(30),
                                 item("edge").at(300, 680).width(30)};
  const std::vector<TextLine> lines = layout_split_page(items, 300, {}, {}, {});
  std::vector<std::string> texts;
  for (const TextLine& line : lines) texts.push_back(line.render_text());
  EXPECT_EQ(texts, (std::vector<std::string>{"left", "right", "edge"}));
  EXPECT_TRUE(layout_split_page({}, 300, {}, {}, {}).empty());
}

}  // namespace
}  // namespace pdf_kestrel

namespace pdf_kestrel {
namespace {

// A long document as the spans entry converts it, with repeated lines removed.
std::optional<std::string> spans_markdown(const std::filesystem::path& path) {
  // The byte view does not own its data, so this string has to stay alive while the document is
  // extracted.
  const std::string bytes = testing::read_file(path.string());
  auto extraction = extract_document_pages(ByteView(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
  if (!extraction) return std::nullopt;
  MarkdownOptions options;
  options.remove_repeated_lines = 1;
  return markdown_from_items(std::move(extraction->items), options, {});
}

// Lines of the markdown that read `line`, as text or as a heading of any level
// (the running line kept once may well be taken for a heading).
std::size_t count_lines(const std::string& markdown, const std::string& line) {
  // Splits at newlines by hand. For the last line without a newline `find` gives npos, which the
  // minimum turns into the text size; `at` then moves past the end and the loop stops.
  std::size_t n = 0;
  for (std::size_t at = 0; at < markdown.size();) {
    const std::size_t end = std::min(markdown.find('\n', at), markdown.size());
    std::string_view text(markdown.data() + at, end - at);
    const std::size_t hashes = text.find_first_not_of('#');
    // Strips hashes only when they open the line and a space follows: "## Title" has 2 hashes and
    // loses 3 characters, while "#Title" and a line of hashes alone stay as they are.
    if (hashes != 0 && hashes != std::string_view::npos && text[hashes] == ' ') text.remove_prefix(hashes + 1);
    n += text == line;
    at = end + 1;
  }
  return n;
}

// Runs extraction, conversion and line removal together on long PDFs, where the wanted result is
// one copy of the running line.
TEST(RealDocuments, RunningLinesLeaveLongDocuments) {
  const char* shared = std::getenv("ZENTROVA_SHARED_DATA");
  // This check has to come before the case table, which builds a path from the pointer; a path
  // made from a null pointer is undefined behaviour.
  if (!shared) ZENTROVA_MISSING() << "ZENTROVA_SHARED_DATA is not set";
  struct Case {
    std::filesystem::path file;
    std::string line;
    const char* from;
  };
  const Case cases[] = {
      {"/usr/share/R/doc/manual/R-FAQ.pdf", "Chapter 7: R Miscellanea", "r-doc-pdf"},
      {std::filesystem::path(shared) / "pdfs/pdfplumber-tests/chelsea_pdta.pdf", "Rapport final_2021", "the shared PDFs"},
  };
  // Collects the documents that are not there instead of stopping at the first, so those present
  // are still checked before the rest are reported at the end.
  std::string absent;
  for (const Case& c : cases) {
    if (!std::filesystem::exists(c.file)) {
      absent += " " + c.file.string() + " (" + c.from + ")";
      continue;
    }
    const std::optional<std::string> markdown = spans_markdown(c.file);
    ASSERT_TRUE(markdown) << c.file;
    // Exactly one is expected: 0 would mean that the first copy was lost too, and more than 1 that
    // repeats were left in.
    EXPECT_EQ(count_lines(*markdown, c.line), 1u) << c.file;
  }
  if (!absent.empty()) ZENTROVA_MISSING() << "not present:" << absent;
}

}  // namespace
}  // namespace pdf_kestrel
