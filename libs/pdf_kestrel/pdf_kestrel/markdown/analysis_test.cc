/*
 * Checks the size, heading, wording and paragraph measures on lines built by hand. The small
 * builders set only text, size, position, weight and page; most tests use a base of 9 or 10, which
 * puts the 1.2 gate near 10.8 or 12. Many cases lie just on either side of a threshold, so a
 * changed constant or comparison should show up here. Two tests also capture the debug log and
 * compare its wording, which ties them to the message formats.
 */
#include "pdf_kestrel/markdown/analysis.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "pdf_kestrel/extractor/layout/test_builders.h"
#include "pdf_kestrel/test_pdf.h"

namespace pdf_kestrel {
namespace {

using testing::item;

TextLine line_at(std::string text, float size, float y = 700, bool bold = false, std::uint32_t page = 1) {
  TextLine line;
  line.items.push_back(item(std::move(text)).at(72, y).size(size).bold(bold).page(page));
  // Position and page are set on the line as well as on the item, because paragraph_threshold
  // reads them from the line.
  line.y = y;
  line.page = page;
  return line;
}

std::vector<TextLine> repeated(std::size_t n, const std::string& text, float size) {
  std::vector<TextLine> lines;
  // Each line lies 14 lower than the one before, as on a page read downward.
  for (std::size_t i = 0; i < n; ++i) lines.push_back(line_at(text, size, 700 - 14 * static_cast<float>(i)));
  return lines;
}

void append(std::vector<TextLine>& to, std::vector<TextLine> more) { to.insert(to.end(), more.begin(), more.end()); }

TEST(MarkdownAnalysis, HistogramsGiveTiesToTheSmallerSize) {
  std::vector<TextItem> items;
  for (int i = 0; i < 60; ++i) items.push_back(item("a").size(10));
  for (int i = 0; i < 60; ++i) items.push_back(item("b").size(11.09f));
  // The most numerous size by far, so it would win if sizes below 9 were counted; the total of 120
  // shows that it is left out.
  for (int i = 0; i < 90; ++i) items.push_back(item("tiny").size(8.99f));
  const SizeHistogram h = item_size_histogram(items);
  EXPECT_EQ(h.body_size, 10.0f);
  EXPECT_EQ(h.counted, 120u);
  EXPECT_EQ(h.counts.at(110), 60u);  // truncated, not rounded
  EXPECT_EQ(item_size_histogram({}).body_size, 12.0f);
  EXPECT_EQ(item_size_histogram(std::vector<TextItem>{item("n").size(std::numeric_limits<float>::quiet_NaN())}).counted,
            0u);

  std::vector<TextLine> lines = repeated(3, "body", 10);
  append(lines, repeated(1, "head", 14));
  // Has no items, so the count stays at 3 + 1.
  lines.push_back(TextLine{});
  const SizeHistogram by_line = line_size_histogram(lines);
  EXPECT_EQ(by_line.counted, 4u);
  EXPECT_EQ(by_line.body_size, 10.0f);
  // One of four lines has size 14, hence 1 - 1/4.
  EXPECT_FLOAT_EQ(size_rarity(by_line, 14), 0.75f);
  // 10.05 truncates to the key of 10, which three of the four lines share.
  EXPECT_FLOAT_EQ(size_rarity(by_line, 10.05f), 0.25f);
  EXPECT_EQ(size_rarity(SizeHistogram{}, 10), 0.0f);
}

TEST(MarkdownAnalysis, BaseSizeMovesOnlyForRunningText) {
  // Seven words, so the word count alone makes it running text.
  const std::string prose = "the measured values agree with the model";
  {
    // All seven lines pass the gate at twice the base, so only the minimum of eight lines holds
    // the base back.
    EXPECT_EQ(correct_base_size(repeated(7, prose, 18), 9), 9.0f);  // too few lines to judge
  }
  {
    std::vector<TextLine> lines = repeated(10, prose, 12);
    append(lines, repeated(10, "body text line", 9));
    testing::LogCapture log(kMarkdownAnalysisLog);
    EXPECT_EQ(correct_base_size(lines, 9), 12.0f);
    EXPECT_NE(log.text().find("debug correct_base_size: 10/20 text lines clear the heading gate \u2014 base 9 -> 12"),
              std::string::npos)
        << log.text();
  }
  {
    // As many lines pass the gate as in the block above, but three capitalised words in 21
    // characters do not read as running text.
    std::vector<TextLine> lines = repeated(10, "Annual Report Summary", 12);
    append(lines, repeated(10, "body text line", 9));
    EXPECT_EQ(correct_base_size(lines, 9), 9.0f);
  }
  {
    // Gated sizes tie: the smaller one; lines of two letters or fewer are not counted.
    std::vector<TextLine> lines = repeated(5, prose, 14);
    append(lines, repeated(5, prose, 12));
    append(lines, repeated(4, "body text line", 9));
    // Ten of 14 lines pass, five at each size, and the tie goes to 12.
    EXPECT_EQ(correct_base_size(lines, 9), 12.0f);
    append(lines, repeated(40, "ab", 9));
    EXPECT_EQ(correct_base_size(lines, 9), 12.0f);
    // The count grows to 34, and 3 * 10 is below it.
    append(lines, repeated(20, "body text line", 9));  // now fewer than a third pass the gate
    EXPECT_EQ(correct_base_size(lines, 9), 9.0f);
  }
}

TEST(MarkdownAnalysis, TextAllInOneStyleIsBody) {
  const std::string prose = "the measured values agree with the model";
  // One word without blanks, so the word count cannot decide; it has more than the fifteen CJK
  // characters needed.
  const std::string cjk = "公司董事会监事会及董事监事高级管理人员保证季度报告内容的真实";
  auto bold_lines = [](std::size_t n, const std::string& text, float size) {
    std::vector<TextLine> lines;
    for (std::size_t i = 0; i < n; ++i) lines.push_back(line_at(text, size, 680 - 30 * static_cast<float>(i), true));
    return lines;
  };
  auto with_title = [](std::vector<TextLine> lines, float size) {
    lines.insert(lines.begin(), line_at("Important notes", size, 730, true));
    return lines;
  };
  // With a base of 9, six lines of 14 and one larger title leave one line outside the main style,
  // which is allowed; a second title makes two and fails. A title of 12 is smaller than the text
  // and fails as well, and 10 / 9 stays below the gate.
  struct Case {
    const char* name;
    std::vector<TextLine> lines;
    float want;
  } cases[] = {
      {"six bold CJK lines under a larger title", with_title(bold_lines(6, cjk, 14), 16), 14},
      {"four prose lines", repeated(4, prose, 14), 14},
      {"three lines are too few", repeated(3, prose, 14), 9},
      {"short lines are headings", repeated(6, "Results", 14), 9},
      {"a title smaller than the text", with_title(bold_lines(6, cjk, 14), 12), 9},
      {"two lines of another style", with_title(with_title(bold_lines(6, cjk, 14), 16), 16), 9},
      {"text no larger than the gate", repeated(6, prose, 10), 9},
  };
  for (const Case& c : cases) EXPECT_EQ(uniform_text_size(c.lines, 9), c.want) << c.name;

  // Bold and regular lines of one size are two styles.
  std::vector<TextLine> mixed = repeated(4, prose, 14);
  append(mixed, bold_lines(2, prose, 14));
  // Four regular lines are the largest style, but the two bold ones exceed the single line allowed
  // outside it.
  EXPECT_EQ(uniform_text_size(mixed, 9), 9.0f);
  EXPECT_EQ(uniform_text_size({}, 9), 9.0f);
}

TEST(MarkdownAnalysis, HeadingSizesAndLevels) {
  std::vector<TextLine> lines{line_at("Title", 18), line_at("Sub", 17.7f), line_at("Part", 14), line_at("Side", 12),
                              line_at("12", 20), line_at("body", 10), line_at("Small", 11.9f)};
  // 17.7 is dropped as too close to 18, and the "12" at size 20 has no letter. 12 lies exactly on
  // the gate and passes, while 11.9 does not.
  EXPECT_EQ(collect_heading_sizes(lines, 10), (std::vector<float>{18, 14, 12}));
  EXPECT_EQ(collect_heading_sizes(repeated(6, "Big", 30), 10), (std::vector<float>{30}));
  std::vector<TextLine> many{line_at("A", 30), line_at("B", 25), line_at("C", 20), line_at("D", 16), line_at("E", 13)};
  // All five sizes are far enough apart, so only the limit of four removes 13.
  EXPECT_EQ(collect_heading_sizes(many, 10), (std::vector<float>{30, 25, 20, 16}));
  // Without large lines, bold lines a little over the base.
  std::vector<TextLine> bold{line_at("Bold lead", 10.6f, 700, true), line_at("Plain", 11), line_at("body", 10)};
  // "Plain" is larger at 11 but not bold, and neither reaches the gate of the first pass.
  EXPECT_EQ(collect_heading_sizes(bold, 10), (std::vector<float>{10.6f}));

  const std::vector<float> none;
  // 11 is below 1.2 × 10, so only a bold line can reach level 3 through it.
  const std::vector<float> table{18, 14, 11};
  // With the filled table, 14.2 is within half a point of 14 and gives 2. 16 matches nothing but
  // is at least 1.5 times the base, so it ranks after the three sizes as 4; 13 is too small for
  // that and gets no level.
  struct Case {
    const std::vector<float>* sizes;
    bool bold;
    float size;
    std::optional<int> level;
  } cases[] = {
      {&none, false, 13, 3},  {&none, false, 21, 1},   {&none, false, 15, 2},  {&none, false, 12.2f, 4},
      {&none, false, 11.9f, {}}, {&none, true, 11, {}}, {&table, true, 11, 3}, {&table, false, 11, {}},
      {&table, true, 11.6f, {}}, {&table, false, 14.2f, 2}, {&table, false, 16, 4}, {&table, false, 13, {}},
      {&none, false, std::numeric_limits<float>::quiet_NaN(), {}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(heading_level_for_size(*c.sizes, c.bold, c.size, 10), c.level) << c.size << " bold " << c.bold;

  TextLine mixed;
  mixed.items = {item("Bold").bold(), item("ital").bold(), item("rest  ")};
  // Eight of twelve characters are bold, as the trailing blanks of "rest  " are not counted.
  EXPECT_TRUE(is_mostly_bold(mixed));
  mixed.items.push_back(item("xxxxx"));
  // Now eight of seventeen, and 2 * 8 is below 17.
  EXPECT_FALSE(is_mostly_bold(mixed));
  EXPECT_FALSE(is_mostly_bold(TextLine{}));
  // Bold items alone make a bold line once one holds a character; no bold item never does.
  struct BoldCase {
    std::vector<TextItem> items;
    bool bold;
  };
  // The last case mixes both weights, but its bold item is blank and adds no character: 0 of 1 is
  // bold.
  const std::vector<BoldCase> bold_cases = {
      {{item("  ").bold(), item("").bold()}, false},
      {{item("  ").bold(), item("x").bold()}, true},
      {{item("Title").bold()}, true},
      {{item("plain"), item("words")}, false},
      {{item("  ").bold(), item("x")}, false},
  };
  for (const BoldCase& c : bold_cases) {
    TextLine line;
    line.items = c.items;
    EXPECT_EQ(is_mostly_bold(line), c.bold) << line.items.size() << " " << line.items.back().text;
  }
}

TEST(MarkdownAnalysis, LinesThatMustNotBeHeadings) {
  // The cases end at different steps. "a = b + c (3)" is caught by its "=", "Fit as follows: (12)"
  // by the colon before the number, and "Model (2) is given by:" by a number inside a line that
  // ends in a colon. The full stop of "where x denotes." returns before the verb is looked at.
  struct Case {
    const char* text;
    bool want;
  } cases[] = {
      {"where x denotes", true},
      {"Results and Discussion", false},
      {"a = b + c (3)", true},
      {"where x denotes.", false},
      {"introduction", true},
      {"Introduction", false},
      {"see equation 2 (3)", true},       // a number not above the equation number
      {"Value in range 4 (3)", false},
      {"Fit as follows: (12)", true},
      {"Thus we have, (4)", true},
      {"Model (2) is given by:", true},
      {"The values of the model", false},  // no defining verb
      {"the model satisfies", true},
      {"the model satisfies 2.1", false},  // a section number ends it
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_non_heading_line(c.text), c.want) << c.text;
  EXPECT_EQ(equation_number("(12)"), 12u);
  // Six characters are over the length limit.
  EXPECT_EQ(equation_number("(1234)"), std::nullopt);
  // The length fits, but the sign is not a digit.
  EXPECT_EQ(equation_number("(+1)"), std::nullopt);
}

TEST(MarkdownAnalysis, LeadersAndContents) {
  // The three expectations are independent. Five digits are too many for a page number though the
  // dots still make leaders; "... 7" is a contents entry, yet one run of three is not enough for
  // leaders. In ". . . . 4" the page test sees a single dot before the number, while the leader
  // test sees four spaced ones.
  struct Case {
    const char* text;
    bool leader_page;
    bool leaders;
    bool leader_line;
  } cases[] = {
      {"Introduction .......... 12", true, true, false},
      {"Introduction .......... 12345", false, true, false},
      {"Introduction ... 7  ", true, false, false},
      {"Introduction .. 7", false, false, false},
      {"Scope . . . . 4", false, true, false},
      {"Scope . .  . . 4", false, false, false},
      {"a ... b ... c", false, true, false},
      {". . .", false, false, true},
      {". . . .", false, true, true},
      {" .", false, false, false},
      // Four dots in a row anywhere make leaders, after a spaced run or a short run too.
      {"a . b . c .... d", false, true, false},
      {"x... y .....", false, true, false},
      {"end....", false, true, false},
      {"a ... b .. c", false, false, false},
      {"", false, false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ends_with_leader_page_number(c.text), c.leader_page) << c.text;
    EXPECT_EQ(has_dot_leaders(c.text), c.leaders) << c.text;
    EXPECT_EQ(is_dot_leader_line(c.text), c.leader_line) << c.text;
  }
  // These need the outer trim, the lowering of case, and the second trim once the colon is gone.
  for (const char* yes : {"Contents", " TABLE OF CONTENTS: ", "contents :"}) EXPECT_TRUE(is_contents_heading(yes)) << yes;
  for (const char* no : {"Contents of the box", "Table of content", ""}) EXPECT_FALSE(is_contents_heading(no)) << no;
}

TEST(MarkdownAnalysis, ParagraphThresholdFromTheMedianGap) {
  {
    std::vector<TextLine> lines;
    for (int i = 0; i < 4; ++i) lines.push_back(line_at("line", 10, 700 - 14.0f * static_cast<float>(i)));
    // Adds the fourth gap, of 40, which is within 10 × base and therefore sampled.
    lines.push_back(line_at("far", 10, lines.back().y - 40));
    EXPECT_FLOAT_EQ(paragraph_threshold(lines, 10), 18.0f);  // four gaps are too few
  }
  {
    std::vector<TextLine> lines;
    for (int i = 0; i < 6; ++i) lines.push_back(line_at("line", 10, 700 - 13.0f * static_cast<float>(i)));
    // The page change keeps this line's upward jump out, leaving five gaps, the fewest from which
    // a median is taken.
    lines.push_back(line_at("next page", 10, 700, false, 2));
    testing::LogCapture log(kMarkdownAnalysisLog);
    // 1.3 × 13 is above the floor of 1.5 × 10. The ratio 1.3 puts all five gaps into the band from
    // 1.2 to 1.5.
    EXPECT_FLOAT_EQ(paragraph_threshold(lines, 10), 16.9f);
    EXPECT_NE(log.text().find("debug paragraph_threshold: base_size=10.0 median_gap=13.0 threshold=16.9 (5 gaps "
                              "sampled)\ndebug   gap_ratio 1.2-1.5: 5\n"),
              std::string::npos)
        << log.text();
  }
  {
    // Wide gaps and gaps upward are not sampled; a small median leaves 1.5 × base.
    std::vector<TextLine> lines;
    for (int i = 0; i < 6; ++i) lines.push_back(line_at("line", 10, 700 - 5.0f * static_cast<float>(i)));
    // Lies 575 below the last line, far over the limit of 100; the next line lies 100 higher, a
    // negative gap. Five gaps of 5 remain, and 1.3 × 5 is under the floor of 15.
    lines.push_back(line_at("far", 10, 100));
    lines.push_back(line_at("up", 10, 200));
    EXPECT_FLOAT_EQ(paragraph_threshold(lines, 10), 15.0f);
  }
}

}  // namespace
}  // namespace pdf_kestrel
