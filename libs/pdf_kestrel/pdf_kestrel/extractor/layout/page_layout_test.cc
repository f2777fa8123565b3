/*
 * Checks the page layout from generated items through to rendered lines and log messages. Most
 * tests go through lay_out, which lays the same items out twice, with logging off and with it
 * captured, and compares the texts. The log is how a test learns which path a page took, so
 * changed message wording breaks these tests. merge_bands and region_of are also tested on their
 * own, and a last test feeds random documents through and counts the items that come out.
 */
#include "pdf_kestrel/extractor/layout/page_layout.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "pdf_kestrel/extractor/layout/furniture.h"
#include "pdf_kestrel/extractor/layout/lines.h"
#include "pdf_kestrel/extractor/layout/test_builders.h"
#include "pdf_kestrel/log.h"
#include "pdf_kestrel/test_pdf.h"

namespace pdf_kestrel {
namespace {

using testing::item;
using Items = std::vector<TextItem>;

Items operator+(Items a, const Items& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// `lines` lines of one item `name`<n> in [x, x + width] from `top` down at `pitch`.
Items column(const std::string& name, float x, float width, std::size_t lines, float top, float pitch = 12,
             std::uint32_t page = 1) {
  // Line l has its y at top - l * pitch, so 10 lines from 700 at pitch 12 end at 592.
  Items out;
  for (std::size_t l = 0; l < lines; ++l)
    out.push_back(item(name + std::to_string(l)).at(x, top - static_cast<float>(l) * pitch).width(width).page(page));
  return out;
}

// Two columns of 10 lines above a gap, drawn line by line across both, then `below` lines of
// one item across the gutter: the page as a whole is one column, its top band two.
Items banded_page(std::size_t below = 20, float below_top = 540) {
  // With the default 20 lines below, this makes exactly 40 items, the least that banding accepts.
  // The lower lines span 200 to 412 and so cover the gutter from 294 to 318. At 212 wide they stay
  // under 60% of the body's 468 and still count as intervals.
  const Items left = column("L", 72, 222, 10, 700), right = column("R", 318, 222, 10, 700);
  Items out;
  for (std::size_t i = 0; i < left.size(); ++i) out = out + Items{left[i], right[i]};
  return out + column("B", 200, 212, below, below_top);
}

// The arguments of layout_page besides items and finder. A default object means no charts, tables
// or pictures, and furniture kept.
struct Maps {
  PageRatios ratios;
  PageSet tables;
  PageRects charts;
  PageRects images;
  bool remove_furniture = false;
};
struct Laid {
  std::vector<TextLine> lines;
  std::string log;
  std::vector<std::string> texts() const {
    std::vector<std::string> out;
    for (const TextLine& l : lines) out.push_back(l.render_text());
    return out;
  }
  // Matches part of the captured text, so a test may name only the fragment it cares about.
  bool logged(const std::string& line) const { return log.find(line) != std::string::npos; }
};
// With the log off and at trace: the lines must be the same.
Laid lay_out(const Items& items, const Maps& maps = {}, const ImageFlowFinder& finder = compute_reading_order) {
  // The finder is called in both passes, so a test that counts its calls sees twice the number for
  // one layout.
  std::vector<TextLine> quiet;
  {
    auto log = logger(kLayoutLog);
    // The logger is shared, so its level is put back before the captured run and for later tests.
    const auto level = log->level();
    log->set_level(spdlog::level::off);
    quiet = layout_page(items, maps.ratios, maps.tables, maps.charts, maps.images, maps.remove_furniture, finder);
    log->set_level(level);
  }
  testing::LogCapture capture(kLayoutLog);
  Laid laid{layout_page(items, maps.ratios, maps.tables, maps.charts, maps.images, maps.remove_furniture, finder), {}};
  laid.log = capture.text();
  EXPECT_EQ(laid.lines.size(), quiet.size());
  // Bounded by the shorter result, so that a differing count is reported above and not read out of
  // range.
  for (std::size_t i = 0; i < std::min(laid.lines.size(), quiet.size()); ++i)
    EXPECT_EQ(laid.lines[i].render_text(), quiet[i].render_text());
  return laid;
}

TEST(LayoutPage, EmptyInputsAndPageOrder) {
  EXPECT_TRUE(lay_out({}).lines.empty());
  Maps removing;
  removing.remove_furniture = true;
  // With furniture removed nothing is left, which must give no lines.
  EXPECT_TRUE(lay_out({testing::footer(1), testing::footer(2)}, removing).lines.empty());

  // Page 1 appears twice in the list, with another page between. Its three lines must still come
  // out together, in descending y: 700, 688, 600.
  const Items shuffled = column("c", 72, 100, 2, 700, 12, 3) + column("a", 72, 100, 2, 700, 12, 1) +
                         column("b", 72, 100, 2, 700, 12, 2) + column("a", 72, 100, 1, 600, 12, 1);
  const Laid laid = lay_out(shuffled);
  std::vector<std::uint32_t> pages;
  for (const TextLine& l : laid.lines) pages.push_back(l.page);
  EXPECT_EQ(pages, (std::vector<std::uint32_t>{1, 1, 1, 2, 2, 3, 3}));
  EXPECT_EQ(laid.texts()[2], "a0") << "the page decides, not the position in the list";
}

TEST(LayoutPage, BandsGetTheirOwnColumns) {
  Laid laid = lay_out(banded_page());
  EXPECT_TRUE(laid.logged("debug page 1: grouping chart-aware=false regions=None")) << laid.log;
  // The steps are 12, hence 1.4 * 12 = 16.8. The items are 10 high, so neighbouring lines leave a
  // gap of 2, while the step from 592 down to a top of 550 leaves 42 and makes the only cut.
  EXPECT_TRUE(laid.logged("trace y-bands: 40 intervals, leading 12.0, threshold 16.8, 1 cuts, largest rejected gap 2.0"))
      << laid.log;
  EXPECT_TRUE(laid.logged("debug page 1: banded layout: 2 bands (1 multi-column)")) << laid.log;
  auto texts = laid.texts();
  // Ten left lines, ten right lines, then the twenty below. As one block it would be 30, since
  // each left and right pair shares a line.
  ASSERT_EQ(texts.size(), 40u);
  EXPECT_EQ(texts[9], "L9");
  EXPECT_EQ(texts[10], "R0");
  EXPECT_EQ(texts[20], "B0");

  // Laid out as one block, the top band's lines run across the gutter.
  auto one_block = [](const Laid& l) { return l.lines.size() == 30u && !l.logged("banded layout"); };
  Maps maps;
  maps.tables = {1};
  EXPECT_TRUE(one_block(lay_out(banded_page(), maps))) << "a table page";
  maps = {};
  // The entry exists but is empty, which alone makes the page chart-aware.
  maps.charts[1] = {};
  laid = lay_out(banded_page(), maps);
  EXPECT_TRUE(one_block(laid)) << "a chart-aware page";
  EXPECT_TRUE(laid.logged("debug page 1: grouping chart-aware=true regions=[]")) << laid.log;
  // One item short of 40, so the upper pairs join: 10 lines and 19 below make 29.
  EXPECT_TRUE(lay_out(banded_page(19)).lines.size() == 29u) << "39 body items";
  Items with_nan = banded_page();
  with_nan.push_back(item("odd").at(72, std::numeric_limits<float>::quiet_NaN()).width(10));
  laid = lay_out(with_nan);
  EXPECT_FALSE(laid.logged("banded layout")) << "a y that is not finite";
  // Starting at 580 puts the next top at 590, only 2 under the last bottom of 592, so there is no
  // cut.
  laid = lay_out(banded_page(20, 580));
  EXPECT_TRUE(laid.logged("0 cuts")) << laid.log;
  EXPECT_FALSE(laid.logged("banded layout"));
  // Cut into bands, but no band has a column count other than the page's: one column
  // (lines of two touching halves) or the page's own two columns.
  for (const float gutter : {0.0f, 28.0f}) {
    // Both halves have the same layout, with rows from 700 to 592 and from 400 to 292, so there is
    // a cut but nothing for bands to improve. A gutter of 0 gives one column for the page, one of
    // 28 gives two.
    laid = lay_out(column("A", 72, 100, 10, 700) + column("a", 172 + gutter, 100, 10, 700) +
                   column("B", 72, 100, 10, 400) + column("b", 172 + gutter, 100, 10, 400));
    EXPECT_TRUE(laid.logged("1 cuts")) << laid.log;
    EXPECT_FALSE(laid.logged("banded layout")) << gutter;
    EXPECT_EQ(laid.logged("page 1: 2 columns, "), gutter > 0) << laid.log;
  }
  // Margin page numbers stay out of the body but not out of the lines.
  laid = lay_out(banded_page() + Items{testing::footer(1)});
  EXPECT_TRUE(laid.logged("banded layout: 2 bands")) << laid.log;
  // The footer doesn't shape the bands, yet it is placed by its y and comes out last.
  EXPECT_EQ(laid.texts().back(), "1");
}

TEST(LayoutPage, ATablePageDetectsItsColumnsAsOne) {
  // A bullet column beside wide text: no valley passes, so only the XY-cut splits the page,
  // and a page with a table never tries it.
  Items items = column("text", 200, 300, 20, 700);
  // The bullets share their y with the first ten text lines. The page has 30 items in all, too few
  // for banding, so only column detection is under test.
  for (int l = 0; l < 10; ++l) items.push_back(item("\u2022").at(72, 700.0f - 12.0f * static_cast<float>(l)).width(6));
  Laid laid = lay_out(items);
  EXPECT_TRUE(laid.logged("XY-cut split")) << laid.log;
  Maps maps;
  maps.tables = {1};
  laid = lay_out(items, maps);
  EXPECT_FALSE(laid.logged("XY-cut split")) << laid.log;
  EXPECT_FALSE(laid.logged("columns, ")) << "laid out as one column";
}

TEST(LayoutPage, FewNarrowSpansLeaveOneBlock) {
  // Nine narrow items among full-width lines.
  const Items items = column("wide", 72, 468, 31, 700) + column("n", 72, 100, 9, 300);
  // The wide lines exceed 60% of the 468 wide body, which leaves nine intervals where ten are
  // needed. The 40 items do meet the minimum for banding, so it is the interval count that ends
  // the attempt, before its trace message.
  const Laid laid = lay_out(items);
  EXPECT_FALSE(laid.logged("y-bands")) << laid.log;
  EXPECT_EQ(laid.lines.size(), 40u);
}

ColumnBounds col(float l, float r) { return {l, r}; }
// The same columns serve as current and as reference, as in a band that hasn't been merged yet.
LayoutRegion band(std::vector<ColumnBounds> columns, float top, float bottom) { return {columns, columns, top, bottom}; }

TEST(MergeBands, SameGuttersAndAnEmptyGapMerge) {
  const float inf = std::numeric_limits<float>::infinity();
  const BandCut cut{500, 480};
  // Two bands with gutters at 306 and 306 + shift, meeting at 490, the middle of the cut from 500
  // to 480.
  auto merged = [&](float shift, std::vector<float> ys) {
    std::vector<LayoutRegion> bands{band({col(72, 306), col(306, 540)}, inf, 490),
                                    band({col(72, 306 + shift), col(306 + shift, 540)}, 490, -inf)};
    const BandCut cuts[] = {cut};
    return merge_bands(std::move(bands), cuts, ys);
  };
  // Both limits at once: a shift of exactly 25 still merges, and a y on either edge of the cut
  // doesn't count as inside it.
  auto regions = merged(25.0f, {700, 500, 480, 300});
  ASSERT_EQ(regions.size(), 1u);
  EXPECT_EQ(regions[0].bottom, -inf);
  EXPECT_EQ(regions[0].columns[0], col(72, 331)) << "widened";
  EXPECT_EQ(regions[0].reference_columns[0], col(72, 306)) << "as first detected";
  EXPECT_EQ(merged(25.01f, {700, 300}).size(), 2u);
  EXPECT_EQ(merged(0, {700, 490, 300}).size(), 2u) << "a heading inside the cut";
  EXPECT_EQ(merged(0, {700, 500.5f, 300}).size(), 1u);
  // A NaN gutter fails the distance comparison, which must keep the bands apart and not let them
  // merge.
  EXPECT_EQ(merged(std::numeric_limits<float>::quiet_NaN(), {700, 300}).size(), 2u);

  // Bands without columns have no gutters to compare, so they are not merged even with nothing in
  // the cut.
  std::vector<LayoutRegion> single{band({}, inf, 490), band({}, 490, -inf)};
  const BandCut cuts[] = {cut};
  EXPECT_EQ(merge_bands(single, cuts, std::vector<float>{}).size(), 2u) << "one-column bands stay apart";
  std::vector<LayoutRegion> counts{band({col(72, 306), col(306, 540)}, inf, 490),
                                   band({col(72, 200), col(200, 400), col(400, 540)}, 490, -inf)};
  EXPECT_EQ(merge_bands(counts, cuts, std::vector<float>{}).size(), 2u);

  const std::vector<LayoutRegion> regions3{band({}, inf, 490), band({}, 490, 200), band({}, 200, -inf)};
  EXPECT_EQ(region_of(regions3, 600), 0u);
  EXPECT_EQ(region_of(regions3, 490), 1u) << "a boundary belongs to the lower region";
  EXPECT_EQ(region_of(regions3, 200), 2u);
  // A y far below everything still lands in the last region, whose bottom is -inf.
  EXPECT_EQ(region_of(regions3, -1e30f), 2u);
}

TEST(LayoutPage, ChartRegionsAndTheirMessage) {
  Maps maps;
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // One value for each conversion: 10.7 and -3.2 lose their fraction, NaN becomes 0 and 1e20 the
  // largest 32-bit integer.
  maps.charts[1] = {Box{10.7f, -3.2f, nan, 1e20f}};
  const Laid laid = lay_out(column("a", 72, 100, 3, 700), maps);
  EXPECT_TRUE(laid.logged("debug page 1: grouping chart-aware=true regions=[(10, -3, 0, 2147483647)]")) << laid.log;
  EXPECT_EQ(laid.lines.size(), 3u);
}

TEST(LayoutPage, AnImageAnchoredBandReadsAsTwoColumns) {
  // Laid out to fit the band from 400 to 700 that the finder returns: the top lines end at 716,
  // the columns run from 680 to 572, and the last lines start at 380. The split at 306 falls
  // between the left column's end at 272 and the right one's start at 320.
  const Items items = column("top", 72, 400, 12, 760, 4) + column("L", 72, 200, 10, 680) + column("R", 320, 200, 10, 680) +
                      column("end", 72, 400, 5, 380);
  // Records what the layout passes in, so the test can check both the arguments and the number of
  // calls.
  std::vector<std::pair<bool, float>> calls;
  const ImageFlowFinder finder = [&](std::span<const TextItem> page, std::span<const Box> images, bool two, float split) {
    calls.emplace_back(two, split);
    EXPECT_FALSE(page.empty());
    EXPECT_EQ(images.size(), 1u);
    return std::optional<ImageFlowBand>(ImageFlowBand{306, 400, 700});
  };
  Maps maps;
  maps.images[1] = {Box{320, 420, 520, 690}};
  Laid laid = lay_out(items, maps, finder);
  EXPECT_TRUE(laid.logged("debug page 1: image-anchored region graph split=306.0 y=[700.0..400.0]")) << laid.log;
  EXPECT_TRUE(laid.logged("debug page 1: region node FullWidth items=12")) << laid.log;
  EXPECT_TRUE(laid.logged("debug page 1: region node Column items=10")) << laid.log;
  EXPECT_TRUE(laid.logged("debug page 1: region node FullWidth items=5")) << laid.log;
  const auto texts = laid.texts();
  // 12 lines above, 10 in each column and 5 below.
  ASSERT_EQ(texts.size(), 37u);
  EXPECT_EQ(texts[12], "L0");
  EXPECT_EQ(texts[22], "R0");
  EXPECT_EQ(texts[32], "end0");
  // One call for each of the two passes of lay_out.
  ASSERT_EQ(calls.size(), 2u) << "once a layout";
  EXPECT_TRUE(calls[0].first) << "the page's own two columns";
  // The left column ends in the middle of the gutter: (272 + 320) / 2 = 296.
  EXPECT_EQ(calls[0].second, 296.0f) << "the right of the left column";

  // Without pictures, or on a chart-aware page, the finder is never asked.
  calls.clear();
  // The picture entry is still there, so only the chart entry can keep the finder from being
  // asked.
  maps.charts[1] = {};
  lay_out(items, maps, finder);
  maps = {};
  lay_out(items, maps, finder);
  EXPECT_TRUE(calls.empty());

  // Right-to-left halves: the right one first.
  Items hebrew = column("\u05d0\u05d1", 72, 200, 10, 680) + column("\u05d2\u05d3", 320, 200, 10, 680);
  maps.images[1] = {Box{320, 420, 520, 690}};
  laid = lay_out(hebrew, maps, finder);
  // The finder's band covers all 20 items, so no lines lie above or below the two halves.
  ASSERT_EQ(laid.lines.size(), 20u);
  EXPECT_EQ(laid.lines[0].items.front().x, 320.0f);
}

TEST(LayoutPage, FreshAndGroupEntries) {
  const Items items = column("a", 72, 100, 3, 700) + Items{testing::footer(1)};
  // Three text lines and the footer, against three lines when the footer is dropped.
  EXPECT_EQ(layout_page_fresh(items, {}, {}, {}).size(), 4u) << "furniture kept";
  EXPECT_EQ(layout_item_group(items, {}, {}).size(), 3u) << "furniture removed";
  // The ratio must reach each line of its page. Without an entry, the lines carry the default of
  // 0.1.
  PageRatios ratios{{1, 1.5f}};
  for (const TextLine& l : layout_page_fresh(items, ratios, {}, {})) EXPECT_EQ(l.word_gap_ratio, 1.5f);
  for (const TextLine& l : layout_page_fresh(items, {}, {}, {})) EXPECT_EQ(l.word_gap_ratio, 0.1f);
}

// Generated documents: prose columns, headings, footers, page numbers in the margins,
// stray values; every item comes out once (less the furniture) whatever the log level.
TEST(LayoutPage, GeneratedDocumentsKeepEveryItemOnce) {
  // The fixed seed makes a failing document repeatable with the same standard library.
  // Distributions and shuffle may give other values in another one.
  std::mt19937 random(20261215);
  auto uniform = [&](float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(random); };
  for (int doc = 0; doc < 60; ++doc) {
    const std::uint32_t pages = 1 + random() % 4;
    Items items;
    for (std::uint32_t p = 1; p <= pages; ++p) {
      testing::ProseColumns layout;
      layout.lefts = random() % 2 ? std::vector<float>{72, 320} : std::vector<float>{72};
      layout.lines = 5 + random() % 40;
      layout.words = 1 + random() % 3;
      layout.page = p;
      layout.top = uniform(500, 700);
      items = items + testing::prose_columns(layout);
      if (random() % 2) items.push_back(testing::footer(p, uniform(60, 500), uniform(10, 90)));
      if (random() % 3 == 0) items.push_back(item("Page").at(250, 30).width(20).page(p));
      if (random() % 4 == 0) items.push_back(item("Heading across").at(72, 740).width(460).page(p));
      // The NaN y forces the layout away from banding, and the item must still not get lost.
      if (random() % 5 == 0) items.push_back(item("odd").at(uniform(-1e6f, 1e6f), std::numeric_limits<float>::quiet_NaN()).page(p));
    }
    // Shuffled so that the result can't lean on items arriving in reading order or grouped by
    // page.
    std::shuffle(items.begin(), items.end(), random);
    // Set after the shuffle, so that mcid equals the index in items. This is what ties an item in
    // a line back to its input and to its furniture flag.
    for (std::size_t i = 0; i < items.size(); ++i) items[i].mcid = static_cast<std::int64_t>(i);
    const bool remove = random() % 2;
    Maps maps;
    maps.remove_furniture = remove;
    if (random() % 3 == 0) maps.charts[1] = {Box{72, 300, 300, 500}};
    if (random() % 3 == 0) maps.tables.insert(pages);
    const Laid laid = lay_out(items, maps);
    // Uses the same items and page count as layout_page, which takes the highest page number, so
    // both arrive at the same flags.
    const std::vector<bool> furniture = furniture_item_flags(items, pages);
    // Multisets, so that an item that comes out twice shows up as a difference and isn't
    // swallowed.
    std::multiset<std::int64_t> want, got;
    for (std::size_t i = 0; i < items.size(); ++i)
      if (!remove || !furniture[i]) want.insert(static_cast<std::int64_t>(i));
    std::uint32_t last_page = 0;
    for (const TextLine& line : laid.lines) {
      EXPECT_FALSE(line.items.empty());
      EXPECT_GE(line.page, last_page);
      last_page = line.page;
      for (const TextItem& t : line.items) {
        EXPECT_EQ(t.page, line.page);
        // An item that lost its mcid is entered as -1, which is never expected, so the comparison
        // fails.
        got.insert(t.mcid.value_or(-1));
      }
    }
    EXPECT_EQ(got, want) << "document " << doc;
    // Margin numbers are kept out of the column and band analysis, so they are checked by name
    // here: they must still appear among the lines.
    if (!remove) {
      for (std::size_t i = 0; i < items.size(); ++i) {
        if (margin_page_number(items[i])) EXPECT_TRUE(got.contains(static_cast<std::int64_t>(i)));
      }
    }
  }
}

}  // namespace
}  // namespace pdf_kestrel
