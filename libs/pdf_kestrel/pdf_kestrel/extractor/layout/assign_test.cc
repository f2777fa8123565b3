/*
 * Checks column assignment on small synthetic pages built from named items, so that the order of
 * the output can be read from the rendered text. The assign helper runs each page with logging off
 * and again with the log captured, and compares the two. Tests then look at the lines for the
 * final order and at the log for decisions the lines don't show, such as the number of pre-masked
 * items or the chosen layout. The last test calls columns_look_like_newspaper directly with
 * ready-made lines.
 */
#include "pdf_kestrel/extractor/layout/assign.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "pdf_kestrel/extractor/layout/lines.h"
#include "pdf_kestrel/extractor/layout/test_builders.h"
#include "pdf_kestrel/log.h"
#include "pdf_kestrel/test_pdf.h"

namespace pdf_kestrel {
namespace {

using testing::item;
using Items = std::vector<TextItem>;
using Columns = std::vector<ColumnBounds>;

// Joins item lists in the order written, so a page can be put together from columns, headings and
// notes.
Items operator+(Items a, const Items& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The result of one run: the lines in reading order and the log text that explains how they were
// reached.
struct Assigned {
  std::vector<TextLine> lines;
  std::string log;
};
// At trace and with the log off: the lines must not differ.
Assigned assign(const Items& items, const Columns& columns, bool by_region = false) {
  std::vector<TextLine> quiet;
  {
    auto log = logger(kLayoutLog);
    const auto level = log->level();
    log->set_level(spdlog::level::off);
    quiet = assign_column_items(items, columns, 1, by_region, 0.1f, false);
    // The old level is put back before the capture below starts, so the silent run leaves no trace
    // in the logger's settings.
    log->set_level(level);
  }
  testing::LogCapture capture(kLayoutLog);
  Assigned run{assign_column_items(items, columns, 1, by_region, 0.1f, false), {}};
  // Read only after the call has returned, since the capture gathers what is logged while it runs.
  run.log = capture.text();
  EXPECT_EQ(run.lines.size(), quiet.size());
  // Bounded by the shorter list, so a difference in length is reported by the check above instead
  // of reading past an end.
  for (std::size_t i = 0; i < std::min(run.lines.size(), quiet.size()); ++i)
    EXPECT_EQ(run.lines[i].render_text(), quiet[i].render_text());
  std::size_t placed = 0;
  for (const TextLine& l : run.lines) placed += l.items.size();
  // Compares totals: an item lost or put in twice on the way through buckets, bodies and tails
  // changes the sum.
  EXPECT_EQ(placed, items.size()) << "every item once";
  return run;
}
// Looks for a piece of the log text, so a test can name just the part of a message it cares about.
bool logged(const Assigned& run, const std::string& line) { return run.log.find(line) != std::string::npos; }
std::vector<std::string> texts(const std::vector<TextLine>& lines) {
  std::vector<std::string> out;
  for (const TextLine& l : lines) out.push_back(l.render_text());
  return out;
}

// `lines` lines of one item named `name`<n> in [x, x + width], from `top` down at `pitch`.
Items column(const std::string& name, float x, float width, std::size_t lines, float top, float pitch = 12) {
  Items out;
  for (std::size_t l = 0; l < lines; ++l)
    out.push_back(item(name + std::to_string(l)).at(x, top - static_cast<float>(l) * pitch).width(width));
  return out;
}

// Two columns, each 228 wide, meeting at 300. A row must therefore be wider than 296.4 to be
// tested as spanning by its width.
const Columns kTwo{{72, 300}, {300, 528}};

TEST(AssignColumnItems, SpanningRowsAcrossTheGutter) {
  // The left lines end at 296 and the right ones start at 304. That gap of 8 at the gutter keeps
  // these rows in their columns although they are 456 wide together.
  const Items body = column("L", 72, 224, 20, 700) + column("R", 304, 224, 20, 700);
  // Four words from 72 to 524 with 4 between them: no gap of 5 at the gutter.
  const Items heading = {item("A").at(72, 730).width(110), item("wide").at(186, 730).width(110),
                         item("heading").at(300, 730).width(110), item("here").at(414, 730).width(110)};
  Assigned run = assign(heading + body, kTwo);
  EXPECT_TRUE(logged(run, "debug page 1: pre-masked 4 spanning-line items")) << run.log;
  EXPECT_TRUE(logged(run, "debug page 1: 2 columns, 4 spanning items")) << run.log;
  EXPECT_TRUE(logged(run, "debug   col 0: x=[72..300] 20 items")) << run.log;
  EXPECT_TRUE(logged(run, "debug page 1: layout=newspaper")) << run.log;
  // One heading and twenty lines from each column.
  ASSERT_EQ(run.lines.size(), 41u);
  EXPECT_EQ(run.lines[0].render_text(), "A wide heading here");
  EXPECT_EQ(run.lines[1].render_text(), "L0");
  EXPECT_EQ(run.lines[21].render_text(), "R0");

  // The same words with a gap of 5 at the gutter are two column lines.
  Items split = heading;
  // The second word ends at 296, so the gap is now exactly 5, the least that counts, and the
  // boundary at 300 lies by it.
  split[2].x = 301;
  split[3].x = 415;
  run = assign(split + body, kTwo);
  EXPECT_FALSE(logged(run, "pre-masked")) << run.log;
  EXPECT_EQ(run.lines[0].render_text(), "A wide");
  // The left column now has 21 lines, since the heading's first half, 30 above the body, is within
  // the limit of 36 and stays part of it. The right column thus starts at index 21.
  EXPECT_EQ(run.lines[21].render_text(), "heading here");

  // A head centred across the gutter takes the date beside it out of the right column.
  const Items head = {item("US 10,987,654 B1").at(260, 730).width(80), item("Mar. 15, 2021").at(470, 730).width(50)};
  // The row runs only from 260 to 520, which is less than 296.4, so it is the item crossing the
  // gutter from 260 to 340 that flags it and not the row's width.
  run = assign(head + body, kTwo);
  ASSERT_EQ(run.lines.size(), 41u);
  EXPECT_EQ(run.lines[0].render_text(), "US 10,987,654 B1 Mar. 15, 2021");
  EXPECT_EQ(run.lines[1].render_text(), "L0");
  EXPECT_EQ(run.lines[21].render_text(), "R0");

  // Two items are never row-tested: each goes by its overlap.
  const Items pair = {item("left").at(72, 700).width(228), item("right").at(300, 700).width(228)};
  run = assign(pair, kTwo);
  EXPECT_FALSE(logged(run, "pre-masked")) << run.log;
  EXPECT_TRUE(logged(run, "debug page 1: 2 columns, 0 spanning items")) << run.log;
  // A third item switches row testing on. The pair touches at 300 without a gap and is 456 wide,
  // so both are flagged; the third is alone in its row and is not.
  run = assign(pair + Items{item("third").at(72, 600).width(20)}, kTwo);
  EXPECT_TRUE(logged(run, "debug page 1: pre-masked 2 spanning-line items")) << run.log;

  // A row's x order compares NaN as a tie: an item at -NaN x stays between the two, so the
  // row reaches from 72 to 528 and is spanning.
  const float nan = -std::numeric_limits<float>::quiet_NaN();
  // Without the middle item the gap of 8 at the gutter would keep the two apart. Next to a
  // coordinate that is not a number no gap can be measured, so none is found. If that item were
  // sorted to either end, the row's extent would not be a number and the row would not be flagged.
  run = assign({item("left").at(72, 700).width(224), item("odd").at(nan, 700).width(10),
                item("right").at(304, 700).width(224)},
               kTwo);
  EXPECT_TRUE(logged(run, "debug page 1: pre-masked 3 spanning-line items")) << run.log;
}

TEST(AssignColumnItems, AnItemSpansWhenItOverlapsTwoColumnsEnough) {
  // Each page has a single item, which is too few for row testing, so the count of spanning items
  // in the log depends on overlap alone.
  struct Case {
    const char* name;
    Columns columns;
    TextItem item;
    const char* want;
  } cases[] = {
      {"25 into each of two columns", kTwo, item("x").at(275, 700).width(50), "1 spanning items"},
      {"25 into a 300 column, 8 into a 100 column", {{0, 300}, {300, 400}}, item("x").at(275, 700).width(33),
       "0 spanning items"},
      {"more than a tenth of a narrow column", {{0, 300}, {300, 400}}, item("x").at(275, 700).width(36),
       "1 spanning items"},
      {"no overlap goes to the first column", kTwo, item("x").at(600, 700).width(10), "0 spanning items"},
  };
  for (const Case& c : cases) {
    const Assigned run = assign({c.item}, c.columns);
    EXPECT_TRUE(logged(run, c.want)) << c.name << "\n" << run.log;
  }
  // The item reaches 25 into the first column and 8 into the second, which is under a tenth of
  // 100, so it belongs to the first.
  const Assigned run = assign({item("x").at(275, 700).width(33)}, {{0, 300}, {300, 400}});
  EXPECT_TRUE(logged(run, "  col 0: x=[0..300] 1 items")) << run.log;
}

TEST(AssignColumnItems, FullColumnsReadAsNewspaperLabelsAsRows) {
  // Each column is 180 wide, so a line must span 108 to count as filling it. Ten lines in three
  // columns are too few for columns_look_like_newspaper, which leaves the choice to line width.
  const Columns three{{72, 252}, {252, 432}, {432, 612}};
  const Items full = column("a", 72, 170, 10, 700) + column("b", 252, 170, 10, 700) + column("c", 432, 170, 10, 700);
  Assigned run = assign(full, three);
  EXPECT_TRUE(logged(run, "layout=newspaper")) << run.log;
  ASSERT_EQ(run.lines.size(), 30u);
  EXPECT_EQ(texts(run.lines)[9], "a9");
  EXPECT_EQ(texts(run.lines)[10], "b0");

  // Short labels, the third column 2.5 below the others: one line a row.
  const Items labels = column("a", 72, 30, 10, 700) + column("b", 252, 30, 10, 700) + column("c", 432, 30, 10, 697.5f);
  // The labels are 30 wide, far below 108, so the page reads in rows. The third column's 2.5
  // offset is within the merge limit of 3.
  run = assign(labels, three);
  EXPECT_TRUE(logged(run, "layout=tabular")) << run.log;
  ASSERT_EQ(run.lines.size(), 10u);
  EXPECT_EQ(texts(run.lines)[0], "a0 b0 c0");
  EXPECT_EQ(texts(run.lines)[9], "a9 b9 c9");
  // 3.0 apart they stay separate lines.
  const Items apart = column("a", 72, 30, 10, 700) + column("b", 252, 30, 10, 700) + column("c", 432, 30, 10, 697);
  // The first two columns still merge into ten rows and the third adds ten of its own, because a
  // distance of exactly 3 is not below the limit.
  EXPECT_EQ(assign(apart, three).lines.size(), 20u);
}

TEST(AssignColumnItems, AFootnoteBlockBelowABigGapComesAfterTheColumns) {
  // The left column ends at 472 and the note starts at 200, a gap of 272 against a limit of 36.
  // With three lines the note is also too short to be taken for body text going on.
  const Items items = column("L", 72, 224, 20, 700) + column("note", 72, 224, 3, 200, 10) + column("R", 304, 224, 20, 700);
  Assigned run = assign(items, kTwo);
  auto t = texts(run.lines);
  ASSERT_EQ(t.size(), 43u);
  EXPECT_EQ(t[19], "L19");
  EXPECT_EQ(t[20], "R0");
  // The note follows the right column's lines, at 20 to 39, though it was found in the left
  // column.
  EXPECT_EQ(t[40], "note0");
  // By region: newspaper without the split, the note stays with its column.
  run = assign(items, kTwo, true);
  t = texts(run.lines);
  EXPECT_EQ(t[20], "note0");
  EXPECT_EQ(t[23], "R0");
  // A heading above every column's body goes above them.
  run = assign(column("Title", 72, 100, 1, 760) + column("L", 72, 224, 20, 700) + column("R", 304, 224, 20, 700), kTwo);
  EXPECT_EQ(texts(run.lines)[0], "Title0");
}

TEST(AssignColumnItems, ProseGoesOnBelowATableTakenOutOfItsColumn) {
  // The left column's text runs round a gap where its table was; the right column is full.
  auto prose = [](const std::string& name, float x, std::size_t lines, float top) {
    Items out;
    // Each line renders as five words, above the four that main_block asks of prose.
    for (std::size_t l = 0; l < lines; ++l)
      out.push_back(item(name + std::to_string(l) + " words of running prose")
                        .at(x, top - 12.0f * static_cast<float>(l))
                        .width(224));
    return out;
  };
  // The upper part ends at 568 and the lower starts at 460, so the gap of 108 splits them. The
  // lower six lines are long enough, of the same size and wordy enough to rejoin the body. Both
  // parts sit on the right column's baselines, which makes the page read as newspaper at 18 lines
  // against 40.
  const Items around = prose("above", 72, 12, 700) + prose("below", 72, 6, 460) + prose("R", 304, 40, 700);
  auto t = texts(assign(around, kTwo).lines);
  ASSERT_EQ(t.size(), 58u);
  EXPECT_EQ(t[11], "above11 words of running prose");
  EXPECT_EQ(t[12], "below0 words of running prose");
  EXPECT_EQ(t[18], "R0 words of running prose");
  // Cells of one or two words beyond the gap are no prose: they come after the columns.
  const Items cells = prose("above", 72, 12, 700) + column("cell", 72, 60, 6, 460) + prose("R", 304, 40, 700);
  // The cells have the same count and position as the text they replace but one word each, so only
  // the word count sets them apart. They come after 12 and 40 lines, at index 52.
  t = texts(assign(cells, kTwo).lines);
  EXPECT_EQ(t[12], "R0 words of running prose");
  EXPECT_EQ(t[52], "cell0");
}

TEST(AssignColumnItems, TraceNamesEachItemOfAColumn) {
  const std::string long_text(70, 'w');
  const Assigned run = assign({item(long_text).at(72, 700).width(200)}, kTwo);
  // The line break right after the sixtieth letter shows that the text was cut and not merely
  // begun.
  EXPECT_TRUE(logged(run, "trace   col 0 <- x=   72.0 y=  700.0 " + std::string(60, 'w') + "\n")) << run.log;
}

// Lines of one list: `n` lines from `top` down at `pitch`.
std::vector<TextLine> lines_of(std::size_t n, float top, float pitch) {
  std::vector<TextLine> out;
  for (std::size_t i = 0; i < n; ++i) {
    TextLine l;
    // The line's own y is set along with its item's, because the function under test compares
    // lines by it.
    l.y = top - static_cast<float>(i) * pitch;
    l.items.push_back(item("w").at(72, l.y));
    out.push_back(std::move(l));
  }
  return out;
}

TEST(ColumnsLookLikeNewspaper, CountsSideColumnsAndSharedBaselines) {
  using Lists = std::vector<std::vector<TextLine>>;
  // Most cases sit near one limit. The side column of 8 lines against 40 has a ratio of 0.2 and a
  // pitch of 40 against 12; narrowing it to 150 or closing its lines up to 12 turns the answer. In
  // the last case the lists are 6 apart in height, just outside the tolerance of 5, so no baseline
  // is shared.
  struct Case {
    const char* name;
    Lists lists;
    Columns columns;
    bool want;
  } cases[] = {
      {"one list", {lines_of(30, 700, 12)}, {{72, 528}}, false},
      {"four lines at most", {lines_of(4, 700, 12), lines_of(40, 700, 12)}, kTwo, false},
      {"a side column 160 wide", {lines_of(8, 700, 40), lines_of(40, 700, 12)}, {{72, 232}, {232, 632}}, true},
      {"a side column 150 wide", {lines_of(8, 700, 40), lines_of(40, 700, 12)}, {{72, 222}, {222, 622}}, false},
      {"a side column of dense lines", {lines_of(8, 700, 12), lines_of(40, 700, 12)}, {{72, 232}, {232, 632}}, false},
      {"a side column on the right", {lines_of(40, 700, 12), lines_of(8, 700, 40)}, {{72, 472}, {472, 632}}, true},
      {"three lists of a few lines", {lines_of(8, 700, 40), lines_of(40, 700, 12), lines_of(40, 700, 12)},
       {{72, 232}, {232, 432}, {432, 632}}, false},
      {"similar counts", {lines_of(15, 700, 12), lines_of(20, 700, 12)}, kTwo, true},
      {"dissimilar counts on shared baselines", {lines_of(15, 700, 12), lines_of(40, 700, 12)}, kTwo, true},
      {"dissimilar counts off the baselines", {lines_of(15, 706, 12), lines_of(40, 700, 12)}, kTwo, false},
  };
  for (const Case& c : cases) EXPECT_EQ(columns_look_like_newspaper(c.lists, c.columns), c.want) << c.name;
}

}  // namespace
}  // namespace pdf_kestrel
