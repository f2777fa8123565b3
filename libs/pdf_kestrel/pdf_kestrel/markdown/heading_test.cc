/*
 * Checks the document-wide heading analysis and the rule for single lines on small hand-built
 * documents. The analysis tests start from a layout that just qualifies and then break one
 * condition at a time; the rule tests go through RuleFixture, whose members stand in for the
 * results of earlier stages. Log messages are compared as well, since they tell which route
 * promoted or suppressed a heading. The last test runs the whole assembly to Markdown.
 */
#include "pdf_kestrel/markdown/heading.h"

#include <gtest/gtest.h>

#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "pdf_kestrel/extractor/layout/test_builders.h"
#include "pdf_kestrel/test_pdf.h"
#include "pdf_kestrel/text/white_space.h"

namespace pdf_kestrel {
namespace {

using testing::item;
using testing::line_of;
using testing::LogCapture;

// Votes for Times and bucket 3 as the body style. The closing full stop keeps the line from being
// a heading candidate.
TextLine body(float y, std::uint32_t page = 1) {
  TextItem t = item("This is ordinary body text of the document.").at(72, y).page(page).width(300);
  t.font = "Times";
  return line_of({t});
}
// Bold in a font other than the body's, so lines made here can take the numbering route at body
// size and are not blocked from the sidebar route.
TextLine styled(const std::string& text, float y, std::uint32_t page = 1, float x = 72, float size = 10) {
  TextItem t = item(text).at(x, y).page(page).size(size).bold().width(100);
  t.font = "Arial-Bold";
  return line_of({t});
}
// The mcid ties the line to its entry in StructMarks, which the tests fill for page 1.
TextLine marked(const std::string& text, float y, std::int64_t mcid, float size = 10) {
  TextItem t = item(text).at(72, y).size(size);
  t.mcid = mcid;
  return line_of({t});
}

// Base size 10 and no table of heading sizes, so the default level is 2.
HeadingAnalysis analyse(const std::vector<TextLine>& lines, const StructMarks* marks = nullptr) {
  return analyse_headings({lines, 10, {}, nullptr, marks, nullptr});
}

TEST(HeadingAnalysis, NumberingAndBuckets) {
  struct Case {
    const char* word;
    // An empty kind means that the word must give no numbering.
    std::optional<NumberingKind> kind;
    std::vector<std::uint32_t> values;
  } cases[] = {
      {"2.", NumberingKind::Decimal, {2}},       {"2.1.", NumberingKind::Decimal, {2, 1}},
      {"3)", NumberingKind::Decimal, {3}},       {"1.2.3:", NumberingKind::Decimal, {1, 2, 3}},
      {"IV:", NumberingKind::Roman, {4}},        {"2", {}, {}},
      {"2.1", {}, {}},                           {"(a)", {}, {}},
      {"2..1.", {}, {}},                         {"4294967296.", {}, {}},
      {".", {}, {}},
  };
  for (const Case& c : cases) {
    const auto n = heading_numbering(c.word);
    ASSERT_EQ(n.has_value(), c.kind.has_value()) << c.word;
    if (n) {
      EXPECT_EQ(n->kind, *c.kind) << c.word;
      EXPECT_EQ(n->values, c.values) << c.word;
    }
  }
  // 12 / 24 is exactly 0.5 and rounds away from zero in both directions, while 11.9 / 24 is about
  // 0.496 and falls to 0.
  EXPECT_EQ(x_bucket(72), 3);
  EXPECT_EQ(x_bucket(12), 1);
  EXPECT_EQ(x_bucket(-12), -1);
  EXPECT_EQ(x_bucket(11.9f), 0);
  EXPECT_EQ(x_bucket(std::numeric_limits<float>::quiet_NaN()), 0);
  EXPECT_EQ(x_bucket(1e30f), std::numeric_limits<std::int32_t>::max());
  EXPECT_EQ(debug_form({"Arial", 3, true}), "VisualStyle { font: \"Arial\", x_bucket: 3, bold: true }");
}

TEST(HeadingAnalysis, NumberedSequencesNeedPartnersOnOtherLines) {
  // Ten body lines in Times; two bold Arial candidates numbered 2. and 2.1.
  auto document = [](const std::string& a, const std::string& b, bool same_page) {
    // The first candidate gets index 10. The second gets index 11 on page 2, or index 12 on the
    // same page behind one body line, a distance of 2 where 3 is needed.
    std::vector<TextLine> lines;
    for (int k = 0; k < 10; ++k) lines.push_back(body(700 - 12.0f * static_cast<float>(k)));
    lines.push_back(styled(a, 500));
    if (same_page) lines.push_back(body(488));
    lines.push_back(styled(b, same_page ? 476 : 700, same_page ? 1 : 2));
    return lines;
  };
  LogCapture log(kMarkdownHeadingLog);
  const HeadingAnalysis apart = analyse(document("2. Scope", "2.1. Terms Used", false));
  EXPECT_EQ(apart.body_font, "Times");
  EXPECT_EQ(apart.body_x_bucket, 3);
  // The level is the number of values: {2} gives 1 and {2, 1} gives 2.
  EXPECT_EQ(apart.promoted, (std::unordered_map<std::size_t, int>{{10, 1}, {11, 2}}));
  EXPECT_NE(log.text().find("heading sequence: 12 lines, 2 candidates, 0 excluded"), std::string::npos) << log.text();
  EXPECT_NE(log.text().find("heading sequence promotes line 11 via numbering hierarchy 2.1. Terms Used"),
            std::string::npos);

  EXPECT_TRUE(analyse(document("2. Scope", "2.1. Terms Used", true)).promoted.empty());
  // Without a closing dot the first words are no numberings, and at the body's own indent the pair
  // is no sidebar either.
  EXPECT_TRUE(analyse(document("2 Scope", "2.1 Terms Used", false)).promoted.empty());
  // A dotted number later in the line makes it a sentence.
  EXPECT_TRUE(analyse(document("2. Scope", "2.1. See 3.4 Here", false)).promoted.empty());
  // Same length, or not a prefix: no hierarchy.
  EXPECT_TRUE(analyse(document("2. Scope", "3. Terms Used", false)).promoted.empty());
  EXPECT_TRUE(analyse(document("2.1. Scope", "3.1.1. Terms Used", false)).promoted.empty());
}

TEST(HeadingAnalysis, SidebarStyleGroups) {
  // Bold, smaller than body, indented 13 buckets, one page, each at least 4 lines apart.
  std::vector<TextLine> lines;
  // With the three inserted lines this makes 23 lines, so the group limit is 4 and 3 candidates
  // stay below 20 percent.
  for (int k = 0; k < 20; ++k) lines.push_back(body(700 - 12.0f * static_cast<float>(k)));
  const std::vector<std::size_t> at{2, 7, 12};
  const char* texts[] = {"Key Points", "Further Reading", "Related Cases"};
  // Inserting in rising order leaves the headings at 2, 7 and 12 in the finished list. Their
  // heights 695, 635 and 575 are 5 away from the nearest body line, outside the tolerance of 2.
  for (std::size_t k = 0; k < at.size(); ++k)
    lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(at[k]),
                 styled(texts[k], 695 - 60.0f * static_cast<float>(k), 1, 400, 9));
  LogCapture log(kMarkdownHeadingLog);
  const HeadingAnalysis sidebar = analyse(lines);
  EXPECT_EQ(sidebar.promoted, (std::unordered_map<std::size_t, int>{{2, 2}, {7, 2}, {12, 2}}));
  EXPECT_NE(log.text().find("heading sequence promotes line 7 via sidebar style Further Reading"), std::string::npos);

  struct Variant {
    const char* name;
    std::function<void(std::vector<TextLine>&)> change;
  } variants[] = {
      {"body size", [](auto& l) { for (std::size_t k : {2, 7, 12}) l[k].items[0].font_size = 10; }},
      {"near the body bucket", [](auto& l) { for (std::size_t k : {2, 7, 12}) l[k].items[0].x = 150; }},
      {"two pages", [](auto& l) { l[12].page = l[12].items[0].page = 2; }},
      {"three lines apart", [](auto& l) { std::swap(l[12], l[10]); }},
      {"ends in a connector", [](auto& l) { l[7].items[0].text = "Reading of"; }},
      {"beside a body line", [](auto& l) { l[7].y = l[7].items[0].y = l[8].y; }},
  };
  for (const Variant& v : variants) {
    // A fresh copy keeps one variant's change out of the next.
    std::vector<TextLine> changed = lines;
    v.change(changed);
    EXPECT_TRUE(analyse(changed).promoted.empty()) << v.name;
  }
}

TEST(HeadingAnalysis, ExclusionsAndOverusedStructureLevels) {
  StructMarks marks;
  for (std::int64_t id = 0; id < 20; ++id) marks[1][id] = StructRole::from_name(id < 5 ? "H2" : id < 7 ? "LI" : "P");
  std::vector<TextLine> lines;
  for (std::int64_t id = 0; id < 20; ++id) lines.push_back(marked("Tagged Line", 700 - 12.0f * static_cast<float>(id), id));
  {
    // Suppression is logged under the converter's name, not the heading logger's.
    LogCapture log(kMarkdownConvertLog);
    const HeadingAnalysis a = analyse(lines, &marks);
    EXPECT_EQ(a.suppressed_levels, (std::set<std::uint64_t>{2}));
    EXPECT_EQ(a.excluded, (LineSet{5, 6}));
    EXPECT_NE(log.text().find("struct heading H2 overused: 5/20 lines (25%), suppressing"), std::string::npos)
        << log.text();
  }
  // With 19 lines left the share of H2 is even higher, but fewer than 20 lines with a role are not
  // judged.
  lines.pop_back();
  EXPECT_TRUE(analyse(lines, &marks).suppressed_levels.empty());
}

// Holds what the line rule reads. context() points at the members, so a test changes a member
// between calls and the next call to level() sees it.
struct RuleFixture {
  MarkdownOptions options;
  SizeHistogram histogram;
  HeadingAnalysis analysis;
  LineSet isolated, long_runs, quotations;
  StructMarks marks;
  HeadingRuleContext context() {
    return {&options, &marks, 10, 14, {}, &histogram, &isolated, &long_runs, &quotations, &analysis};
  }
  std::optional<int> level(const TextLine& line, const HeadingLineState& state = {}, std::size_t index = 0) {
    const std::string plain(trim_white_space(line.render_text()));
    const StructRole* role = structure_role_of_line(line, marks);
    return line_heading_level(index, line, role, plain, state, context());
  }
};

TEST(HeadingRule, SourcesInOrderAndTheirVetoes) {
  RuleFixture f;
  f.marks[1] = {{1, StructRole::from_name("H2")}, {2, StructRole::from_name("LI")}, {3, StructRole::from_name("P")}};
  const TextLine big = line_of({item("Large Words Here").at(72, 700).size(20)});
  // Twice the base size is level 1 even without a table of sizes.
  EXPECT_EQ(f.level(big), 1);
  EXPECT_EQ(f.level(marked("Body Sized", 700, 1)), 2);
  f.analysis.suppressed_levels = {2};
  EXPECT_EQ(f.level(marked("Body Sized", 700, 1)), std::nullopt);
  EXPECT_EQ(f.level(marked("Large Words Here", 700, 1, 20)), 1);  // suppressed: found by its size
  // The list item role refuses the line although its size would make it a heading.
  EXPECT_EQ(f.level(marked("Large Words Here", 700, 2, 20)), std::nullopt);
  // A promotion does not lift the role veto, but it does reach the paragraph line, which no
  // earlier rule places.
  f.analysis.promoted = {{0, 3}};
  EXPECT_EQ(f.level(marked("Listed Line", 700, 2)), std::nullopt);
  EXPECT_EQ(f.level(marked("Plain Line", 700, 3)), 3);

  // Vetoes on a line that its size would make a heading.
  struct Case {
    const char* name;
    std::string text;
    HeadingLineState state;
  } vetoes[] = {
      {"16 words", "One two three four five six seven eight nine ten eleven twelve thirteen fourteen fifteen sixteen", {}},
      {"3 bytes", "Abc", {}},
      {"bullet", "\u2022 Large Words", {}},
      {"contents entry", "Introduction ........ 4", {}},
      {"code", "Large Words Here", {.code_line = true}},
      {"list continuation", "Large Words Here", {.in_list = true, .list_x = 70, .gap = 12}},
      {"contents page", "Large Words Here", {.contents_page = 1}},
  };
  for (const Case& c : vetoes)
    EXPECT_EQ(f.level(line_of({item(c.text).at(72, 700).size(20)}), c.state), std::nullopt) << c.name;
  // A contents page other than the line's own vetoes nothing.
  EXPECT_EQ(f.level(line_of({item(std::string(15, 'W')).at(72, 700).size(20)}), {.contents_page = 2}), 1);
  f.quotations = {0};
  EXPECT_EQ(f.level(big), std::nullopt);
  // The quotation is cleared before the next check, so the option alone must refuse the line.
  f.options.detect_headings = 0;
  f.quotations.clear();
  EXPECT_EQ(f.level(big), std::nullopt);
  f.analysis.suppressed_levels.clear();
  EXPECT_EQ(f.level(marked("Body Sized", 701, 1)), 2);  // the structure rule needs no detection
}

TEST(HeadingRule, ScoreHeadingsOfRareSizesAndBoldLines) {
  RuleFixture f;
  // Ends with 99 both in the 110 entry and in the total; the keys are tenths of a point.
  for (int k = 0; k < 99; ++k) f.histogram.counts[110] = ++f.histogram.counted;  // one size, 11 pt, everywhere
  f.histogram.counts[100] = 1;
  ++f.histogram.counted;  // 10 pt on 1 line in 100: score 0.99
  const TextLine two = line_of({item("Rare Size").at(72, 700)});
  const TextLine one = line_of({item("Rarest").at(72, 700)});
  // 0.5 × 0.99 + 0.2 = 0.695, with two words and a score above 0.97.
  EXPECT_EQ(f.level(two), 2);
  EXPECT_EQ(f.level(one), std::nullopt);  // one word is not enough without bold
  EXPECT_EQ(f.level(two, {.paragraph_open = true}), std::nullopt);
  // A line in a long run is never scored, however rare its size.
  f.long_runs = {0};
  EXPECT_EQ(f.level(two), std::nullopt);
  f.long_runs.clear();

  const TextLine bold_common = line_of({item("Common Bold").at(72, 700).size(11).bold()});
  EXPECT_EQ(f.level(bold_common), 2);  // 0.5 × 0.01 + 0.3 + 0.2
  // An open paragraph takes away the 0.2 and leaves 0.305, but the next line's multi-level number
  // needs no score.
  EXPECT_EQ(f.level(bold_common, {.paragraph_open = true}), std::nullopt);
  EXPECT_EQ(f.level(line_of({item("2.1 Numbered Bold").at(72, 700).size(11).bold()}), {.paragraph_open = true}), 2);
  const TextLine plain_common = line_of({item("Common Words").at(72, 700).size(11)});
  // A score of 0.01 is far below the 0.97 that a line neither bold nor isolated needs.
  EXPECT_EQ(f.level(plain_common), std::nullopt);
  f.isolated = {0};
  EXPECT_EQ(f.level(plain_common), 2);  // alone: 0.005 + 0.2 + 0.3
}

}  // namespace
}  // namespace pdf_kestrel

namespace pdf_kestrel {
namespace {

// The contents title itself becomes a heading; only what follows it on page 1 is held back, and
// page 2 is free again.
TEST(HeadingRule, NoDetectedHeadingsAfterContentsOnItsPage) {
  MarkdownOptions options;
  options.base_font_size = 10;
  // Twice the base size, so size alone would make each of these lines a heading of level 1.
  auto big = [](const char* text, float y, std::uint32_t page) {
    return testing::line_of({testing::item(text).at(72, y).size(20).page(page)});
  };
  const std::string out = assemble_markdown(
      {big("Contents:", 700, 1), big("Large Chapter", 650, 1), big("Large Chapter", 700, 2)}, options, {});
  EXPECT_EQ(out, "# Contents:\n\nLarge Chapter\n\n\n\n# Large Chapter\n\n") << out;
}

}  // namespace
}  // namespace pdf_kestrel
