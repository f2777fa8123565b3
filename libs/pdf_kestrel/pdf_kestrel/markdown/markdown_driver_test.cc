/*
 * Pins the conversion driver's own steps by faking what it calls: which detector's table wins,
 * which items a table claims, and what is left over as text. A test replaces chosen members of the
 * services that `fakes` returns, converts a few built items, and then reads what the faked merger
 * stored in `Seen`. The merger writes through a reference, so the `Seen` has to outlive the
 * services. Item indices in a faked table point into the list the detector was handed, which may
 * be a band or a smaller subset of the page. The remaining tests call the driver's helper
 * functions directly, without any services.
 */
#include "pdf_kestrel/markdown/markdown_driver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "pdf_kestrel/extractor/layout/test_builders.h"
#include "pdf_kestrel/test_pdf.h"

namespace pdf_kestrel {
namespace {

using testing::item;
using testing::rect;

// What the faked merger saw.
struct Seen {
  // Counts across runs, while the other members hold the latest merge; it stays 0 when the driver
  // returns before merging.
  int merges = 0;
  std::vector<TextLine> lines;
  PageBlocks tables, images;
  // Pages the driver reports as laid out in columns, whether from a column hint or around a chart.
  std::set<std::uint32_t> split_pages;
  // True when the structure marks were handed on, that is, when the merger's pointer to them was
  // not null.
  bool marks = false;
};

// Every detector answers nothing, layout makes one line per item, the merger records.
DriverServices fakes(Seen& seen) {
  // Starting from the standard services means that members not replaced below still run the
  // library's code: `refine_columns`, `column_table`, `parallel_prose` and `running_header`. A
  // test whose result must not depend on those has to replace them as well.
  DriverServices s = DriverServices::standard();
  s.struct_tables = [](const ItemList&, std::span<const StructTable>, std::uint32_t) {
    return std::vector<DetectedTable>{};
  };
  s.rect_tables = [](const ItemList&, const std::vector<DrawnRect>&, std::uint32_t) { return RectTableResult{}; };
  s.line_tables = [](const ItemList&, const std::vector<DrawnLine>&, std::uint32_t, bool, bool) {
    return std::vector<DetectedTable>{};
  };
  s.heuristic_tables = [](const ItemList&, bool, float, float) { return std::vector<DetectedTable>{}; };
  s.columns = [](std::span<const TextItem>, std::uint32_t, bool) { return std::vector<ColumnBounds>{}; };
  // A split without ranges leaves the page as one band.
  s.column_split = [](const ItemList&, const std::vector<DrawnRect>&, std::uint32_t) { return ColumnSplit{}; };
  s.chart_gutter = [](const ItemList&) { return std::optional<float>{}; };
  // Held in a local and captured by value, so the layout functions stay usable after this function
  // has returned.
  const auto one_line_each = testing::one_line_per_item;
  s.layout = [=](ItemList items, const PageRatios&, const PageSet&, const PageRects&, const PageRects&) {
    return one_line_each(std::move(items));
  };
  s.layout_fresh = [=](ItemList items, const PageRatios&, const PageSet&, const PageRects&) {
    return one_line_each(std::move(items));
  };
  // The inputs come as pointers, so the blocks and pages are copied out here for the test to read
  // after the conversion has ended.
  s.merge = [&seen](std::vector<TextLine> lines, const MarkdownOptions&, const MergeInputs& in) {
    ++seen.merges;
    seen.lines = std::move(lines);
    seen.tables = *in.tables;
    seen.images = *in.images;
    seen.split_pages = *in.split_pages;
    seen.marks = in.struct_marks != nullptr;
    return std::string("merged");
  };
  return s;
}

// Sets the body size to 10 outright. The whole-page table test relies on this: its findings carry
// a body size of 10 and count as a match only because of it.
MarkdownOptions body_10() {
  MarkdownOptions o;
  o.base_font_size = 10;
  return o;
}

// Passes no drawn lines. A test that needs them calls `convert_document_with` itself.
std::string run(ItemList items, const DriverServices& s, const ConvertContext& context = {},
                std::vector<DrawnRect> rects = {}, const MarkdownOptions& options = body_10()) {
  return convert_document_with(std::move(items), options, rects, {}, context, s);
}

// A table over the given item indices with one header and one body row of `columns` cells.
DetectedTable table_over(std::vector<std::size_t> indices, std::size_t columns = 2) {
  // The column and row positions stay at two each whatever `columns` is; a wider table differs
  // only in its cells. With 3 columns the header row is H0, H1, H2 and the body row v0, v1, v2.
  CellGrid cells(2, std::vector<std::string>(columns));
  for (std::size_t c = 0; c < columns; ++c) cells[0][c] = "H" + std::to_string(c), cells[1][c] = "v" + std::to_string(c);
  return DetectedTable({10, 100}, {700, 680}, cells, std::move(indices));
}

// `table_over`'s two rows under the given rows on top, set 20 apart above them.
DetectedTable headed_table_over(std::vector<std::size_t> indices, const CellGrid& top) {
  // Built with no indices because only its cells and positions are reused; the caller's indices go
  // to the combined table.
  const DetectedTable below = table_over({});
  CellGrid cells = top;
  std::vector<float> ys;
  // The first row must be the highest, to match the order of the cells. One top row lands at 720
  // over the rows at 700 and 680; two land at 740 and 720.
  for (std::size_t r = 0; r < top.size(); ++r) ys.push_back(700 + 20.0f * static_cast<float>(top.size() - r));
  cells.insert(cells.end(), below.cells.begin(), below.cells.end());
  ys.insert(ys.end(), below.row_ys.begin(), below.row_ys.end());
  return DetectedTable(below.column_xs, std::move(ys), std::move(cells), std::move(indices));
}

// One item per baseline, 12 apart going down from 700, so `w0` is the top one and an item's number
// is also its index in the list.
ItemList column_of(std::size_t n, float x = 72, std::uint32_t page = 1) {
  ItemList out;
  for (std::size_t i = 0; i < n; ++i) out.push_back(item("w" + std::to_string(i)).at(x, 700 - float(i) * 12).page(page));
  return out;
}

// The first item's text stands for the line, which is enough because the faked layout puts one
// item on each line.
std::vector<std::string> line_texts(const Seen& seen) {
  std::vector<std::string> out;
  for (const TextLine& l : seen.lines) out.push_back(l.items.front().text);
  return out;
}

TEST(ConvertDriver, EntriesAndSorting) {
  Seen seen;
  const DriverServices s = fakes(seen);
  // An empty list gives an empty text without the merger being called, as the count below
  // confirms.
  EXPECT_EQ(run({}, s), "");
  EXPECT_EQ(seen.merges, 0);

  // Only images, placeholders off: the merger runs on nothing.
  EXPECT_EQ(run({item("[Image: a]").image()}, s), "merged");
  EXPECT_EQ(seen.merges, 1);
  EXPECT_TRUE(seen.lines.empty() && seen.images.empty());

  // Links are dropped, form fields are text, images become placeholders when asked.
  MarkdownOptions with_images = body_10();
  // Set explicitly, since the run above with other options recorded no image block for the same
  // kind of item.
  with_images.image_placeholders = 1;
  ItemList items = {item("[Image: figure 3]").image().at(5, 6), item("photo").image(), item("[Image: open").image(),
                    item("body").at(72, 700), item("field").at(72, 680), item("link").at(72, 660)};
  items[4].kind.value = TextItemKind::FormField{};
  items[5].kind.value = TextItemKind::Link{};
  run(items, s, {}, {}, with_images);
  EXPECT_EQ(line_texts(seen), (std::vector<std::string>{"body", "field"}));
  // Stops the test here on a wrong count, because the lines below index into the list.
  ASSERT_EQ(seen.images[1].size(), 3u);
  // A complete `[Image: ...]` text gives up its wrapper and keeps the name inside. Plain text such
  // as `photo` is taken as the name itself, and a text lacking the closing bracket is also used
  // whole, which is why the last case shows the prefix twice.
  EXPECT_EQ(seen.images[1][0].markdown, "![Image: figure 3](image)\n");
  EXPECT_EQ(seen.images[1][0].x, 5);
  EXPECT_EQ(seen.images[1][0].y, 6);
  EXPECT_EQ(seen.images[1][1].markdown, "![Image: photo](image)\n");
  EXPECT_EQ(seen.images[1][2].markdown, "![Image: [Image: open](image)\n");
}

TEST(ConvertDriver, BodySize) {
  // Five items agree on size 8, yet sizes under 9 are not counted, so the fallback of 12 is
  // returned.
  ItemList small(5, item("x").size(8));
  EXPECT_EQ(body_font_size(small), 12);
  ItemList tie;
  // The 11 comes first in the list each time, so the 10 cannot win the 60 to 60 tie merely by
  // being met first.
  for (int i = 0; i < 60; ++i) tie.push_back(item("a").size(11)), tie.push_back(item("b").size(10));
  EXPECT_EQ(body_font_size(tie), 10);
}

TEST(ConvertDriver, StructureTablesNeedHalfTheBand) {
  // Its content does not matter, as the faked detector ignores it. It is there so that the span in
  // the context is not empty.
  const StructTable element;
  ConvertContext context;
  context.struct_tables = std::span<const StructTable>(&element, 1);
  // The band has 100 items: 49 claimed ones fall short of half and the table is dropped, while 50
  // are just enough.
  for (auto [covered, recorded] : {std::pair{49u, false}, {50u, true}}) {
    Seen seen;
    DriverServices s = fakes(seen);
    s.struct_tables = [covered](const ItemList&, std::span<const StructTable>, std::uint32_t) {
      std::vector<std::size_t> idx(covered);
      for (std::size_t i = 0; i < idx.size(); ++i) idx[i] = i;
      return std::vector<DetectedTable>{table_over(idx)};
    };
    run(column_of(100), s, context);
    EXPECT_EQ(seen.tables.contains(1), recorded) << covered;
    // A dropped table must give its items back: with 49 covered all 100 lines return, and with 50
    // recorded the other 50 remain.
    EXPECT_EQ(seen.lines.size(), recorded ? 50u : 100u) << covered;
  }
}

// Order decides here. With a structure element, the first table claims items 0 to 2, and the
// rectangle table over 2 and 3 is dropped whole for sharing item 2, which leaves item 3 as text.
// Without one, the rectangle table is recorded and items 0 and 1 stay as text.
TEST(ConvertDriver, RectangleTableSkippedWhenItSharesAnItem) {
  const StructTable element;
  for (bool with_struct : {true, false}) {
    Seen seen;
    DriverServices s = fakes(seen);
    s.struct_tables = [](const ItemList&, std::span<const StructTable>, std::uint32_t) {
      return std::vector<DetectedTable>{table_over({0, 1, 2})};
    };
    s.rect_tables = [](const ItemList&, const std::vector<DrawnRect>&, std::uint32_t) {
      return RectTableResult{{table_over({2, 3})}, {}};
    };
    ConvertContext context;
    if (with_struct) context.struct_tables = std::span<const StructTable>(&element, 1);
    run(column_of(4), s, context);
    EXPECT_EQ(seen.tables[1].size(), 1u) << with_struct;
    EXPECT_EQ(seen.lines.size(), with_struct ? 1u : 2u) << with_struct;
  }
}

// A page's ruled tables are read beside its box tables. A box table gives way to them when
// they hold nearly all of its text and it is a part of one (fewer columns, or its rows under
// a few more rows of column headings) or straddles two.
TEST(ConvertDriver, RuledTablesBesideBoxTables) {
  // The numbers behind the cases: a box table over 0, 1 and 2 against a ruled one over 2 and 3 has
  // one item of three held, so the box table stays. Over 1 and 2, both are held by the ruled pair
  // 0, 1 and 2, 3 together, so the pair is recorded. Over 1, 2, 4 and 5 that pair holds just two
  // of four, and the box table stays.
  struct Case {
    const char* name;
    DetectedTable boxed;
    std::vector<DetectedTable> ruled;
    std::size_t tables, columns;  // recorded, and the columns of the first
  } cases[] = {
      {"apart", table_over({0, 1}), {table_over({2, 3})}, 2, 2},
      {"a part of the ruled one", table_over({0, 1}), {table_over({0, 1, 2, 3}, 3)}, 1, 3},
      {"as wide as the ruled one", table_over({0, 1, 2}, 3), {table_over({0, 1, 2, 3}, 3)}, 1, 3},
      {"the ruled one holds too little of it", table_over({0, 1, 2}), {table_over({2, 3}, 3)}, 1, 2},
      {"straddling two ruled ones", table_over({1, 2}, 5), {table_over({0, 1}), table_over({2, 3})}, 2, 2},
      {"straddling two that hold too little of it", table_over({1, 2, 4, 5}, 5),
       {table_over({0, 1}), table_over({2, 3})}, 1, 5},
      {"its rows under a heading row of the ruled one", table_over({1, 2}),
       {headed_table_over({0, 1, 2}, {{"International", ""}})}, 1, 2},
      {"its rows under a sentence the ruled one took in", table_over({1, 2}),
       {headed_table_over({0, 1, 2}, {{"The figures below are in thousands.", ""}})}, 1, 2},
  };
  for (const Case& c : cases) {
    Seen seen;
    DriverServices s = fakes(seen);
    s.rect_tables = [&](const ItemList&, const std::vector<DrawnRect>&, std::uint32_t) {
      return RectTableResult{{c.boxed}, {}};
    };
    s.line_tables = [&](const ItemList&, const std::vector<DrawnLine>&, std::uint32_t, bool, bool) { return c.ruled; };
    const std::vector<DrawnLine> lines = {{10, 600, 300, 600, 1}};
    // Called directly to pass the drawn line. The six items reach past index 5 of the widest case,
    // so each faked index is valid.
    convert_document_with(column_of(6), body_10(), {}, lines, {}, s);
    ASSERT_EQ(seen.tables[1].size(), c.tables) << c.name;
    const std::string& markdown = seen.tables[1].front().markdown;
    const std::string header = markdown.substr(0, markdown.find('\n'));
    // A row of n cells is written with n + 1 bars, so counting bars in the first line tells which
    // table was recorded: 3 bars for two columns, 6 for five.
    EXPECT_EQ(static_cast<std::size_t>(std::count(header.begin(), header.end(), '|')), c.columns + 1) << c.name;
    // True just for the cases built with `headed_table_over`. Both candidates there have two
    // columns, so the bar count cannot tell them apart and the first cell has to.
    if (c.ruled.size() == 1 && c.ruled[0].cells.size() > 2) {
      // Which of the two was taken: the ruled one starts with its heading row.
      const bool ruled_taken = c.ruled[0].cells[0][0] == "International";
      EXPECT_EQ(header.starts_with("|" + c.ruled[0].cells[0][0] + "|"), ruled_taken) << c.name << ": " << markdown;
    }
  }
}

// Covers the fallback for a cluster of rectangles that gave no table: column refinement over the
// items inside it first, and the text-alignment detector over its height when refinement finds
// nothing. Both are handed subsets, so their item numbers have to be translated back to the
// band's.
TEST(ConvertDriver, ClusterStepsMapSubsetIndicesBack) {
  // The heuristic step reads bands of 6 items or more.
  ItemList items = {item("in-a").at(72, 640), item("in-b").at(72, 620)};
  // Inserting at the front pushes `in-a` and `in-b` to indices 6 and 7. Item 1 of the refined
  // subset therefore means band index 7; used untranslated, it would remove a `far` item instead.
  for (int i = 0; i < 6; ++i) items.insert(items.begin(), item("far").at(72, 700 + 12 * float(i)));
  // These lie at heights 630 to 606, within the cluster's 600 to 650 but far to the right of its x
  // range of 50 to 150. They must be missing from the refinement input and present in the pass
  // over the cluster's height.
  for (int i = 0; i < 4; ++i) items.push_back(item("aside").at(400, 630 - 8 * float(i)));
  for (bool refined : {true, false}) {
    Seen seen;
    DriverServices s = fakes(seen);
    s.rect_tables = [](const ItemList&, const std::vector<DrawnRect>&, std::uint32_t) {
      return RectTableResult{{}, {RectCluster{{Rect{50, 600, 100, 50}}, 650, 600, 50, 150}}};
    };
    std::vector<std::string> refine_input;
    s.refine_columns = [&](const ItemList& near, const std::vector<Rect>&) {
      for (const TextItem& t : near) refine_input.push_back(t.text);
      // Claims `in-b` alone, so that `in-a` shows that an item inside the cluster but outside the
      // table is still laid out as text.
      return refined ? std::optional<DetectedTable>{table_over({1})} : std::nullopt;
    };
    std::vector<std::size_t> heuristic_sizes;
    s.heuristic_tables = [&](const ItemList& band, bool, float, float) {
      heuristic_sizes.push_back(band.size());
      return std::vector<DetectedTable>{};
    };
    run(items, s);
    EXPECT_EQ(refine_input, (std::vector<std::string>{"in-a", "in-b"}));
    if (refined) {
      // The table's item 1 of the two it was given is the band's third item.
      EXPECT_EQ(line_texts(seen), (std::vector<std::string>{"far", "far", "far", "far", "far", "far", "in-a", "aside",
                                                            "aside", "aside", "aside"}));
      // Ten items are read here although eleven remain as text, so the list this step reads is
      // narrower than the text left over.
      EXPECT_EQ(heuristic_sizes, (std::vector<std::size_t>{10}));
    } else {
      // Once over the cluster's height (x not checked), then over the rest.
      EXPECT_EQ(heuristic_sizes, (std::vector<std::size_t>{6, 6}));
      // Neither pass found a table, so nothing was claimed and the 12 items come back as lines.
      EXPECT_EQ(seen.lines.size(), 12u);
    }
  }
}

TEST(ConvertDriver, ThinRectsBecomeRules) {
  // The second rectangle has negative sizes and runs from x 10 to 60 and y 98.5 to 100, hence a
  // rule at 99.25. The third is upright, so its rule goes down the middle at x 5.5 from y 5 to 45.
  // The last three fail by being 9 long, exactly 2 thick, and 20 thick.
  const std::vector<DrawnRect> rects = {rect(10, 100, 50, 1), rect(60, 100, -50, -1.5f), rect(5, 5, 1, 40),
                                        rect(0, 0, 9, 1), rect(0, 0, 20, 2), rect(0, 0, 20, 20)};
  const std::vector<DrawnLine> rules = thin_rects_as_rules(rects);
  ASSERT_EQ(rules.size(), 3u);
  EXPECT_EQ(rules[0].y1, 100.5f);
  EXPECT_EQ(rules[1].x1, 10);
  EXPECT_EQ(rules[1].y1, 98.5f + 0.75f);
  EXPECT_EQ(rules[2].x1, 5.5f);
  EXPECT_EQ(rules[2].y2, 45);

  // The detector is given thin rectangles as rules from ten on; with nine it sees no segments.
  for (std::size_t count : {9u, 10u}) {
    Seen seen;
    DriverServices s = fakes(seen);
    std::size_t segments = 0;
    s.line_tables = [&](const ItemList&, const std::vector<DrawnLine>& lines, std::uint32_t, bool, bool) {
      // Keeps the largest count over the calls, so the result does not depend on how often the
      // detector runs or in what order.
      segments = std::max(segments, lines.size());
      return std::vector<DetectedTable>{};
    };
    std::vector<DrawnRect> page_rects;
    for (std::size_t i = 0; i < count; ++i) page_rects.push_back(rect(10, 100 + float(i) * 10, 100, 0.5f));
    run(column_of(3), s, {}, page_rects);
    EXPECT_EQ(segments, count == 10 ? 10u : 0u);
  }
}

// Two ranges that meet at x 300, reported as a side-by-side split and not as a column hint, which
// the driver handles differently.
DriverServices two_bands(Seen& seen) {
  DriverServices s = fakes(seen);
  s.column_split = [](const ItemList&, const std::vector<DrawnRect>&, std::uint32_t) { return ColumnSplit{{{0, 300}, {300, 600}}, false}; };
  return s;
}

TEST(ConvertDriver, SplitPageBandsAndMergedRetry) {
  Seen seen;
  DriverServices s = two_bands(seen);
  std::vector<std::size_t> band_sizes;
  std::vector<std::size_t> merged_sizes;
  s.heuristic_tables = [&](const ItemList& items, bool, float, float) {
    band_sizes.push_back(items.size());
    // The first two calls are the two bands. Both must find nothing for the retry over the joined
    // bands to take place, and the third call then offers a table.
    if (band_sizes.size() <= 2) return std::vector<DetectedTable>{};
    return std::vector<DetectedTable>{table_over({0, 1})};
  };
  // Rejects whatever the retry finds, so its table is logged as refused and its two items must
  // return to the text.
  s.running_header = [](const ItemList&, const DetectedTable&, const RepeatedEdgeKeys&) { return true; };
  // At 298.5 the item is 1.5 from the split, so each band counts five items of its own plus this
  // one.
  ItemList items = {item("edge").at(298.5f, 690)};
  for (int i = 0; i < 5; ++i) {
    items.push_back(item("left").at(100, 700 - 20 * float(i)));
    items.push_back(item("right").at(400, 680 - 20 * float(i)));
  }
  // Has to exist before the run, since it collects what is logged from here on.
  testing::LogCapture log(kMarkdownLog);
  run(items, s);
  // The item within 2 points of the split is in both bands.
  ASSERT_EQ(band_sizes.size(), 3u);
  EXPECT_EQ(band_sizes[0], 6u);
  EXPECT_EQ(band_sizes[1], 6u);
  // The joined list holds the shared item once: 5 + 5 + 1, not 12. The same holds for the 11 lines
  // at the end.
  EXPECT_EQ(band_sizes[2], 11u);
  const std::string text = log.text();
  EXPECT_NE(text.find("page 1: 2 bands (was_split=true)"), std::string::npos) << text;
  EXPECT_NE(text.find("page 1: merged-band retry (11 items, was_split=true)"), std::string::npos) << text;
  EXPECT_NE(text.find("page 1: rejected 2x2 merged-band running header/footer table hypothesis"), std::string::npos)
      << text;
  EXPECT_TRUE(seen.tables.empty());
  EXPECT_EQ(seen.lines.size(), 11u);
}

// Of the ten items, a table over 8 drops the split and one over 3 does not.
TEST(ConvertDriver, ARuledTableAcrossTheGutterKeepsThePageWhole) {
  // The split's gutter runs between two columns of a ruled table: a table holding most of
  // the page keeps it whole, a smaller one (a table in one column of prose) does not.
  for (const std::size_t covered : {8u, 3u}) {
    Seen seen;
    DriverServices s = two_bands(seen);
    s.line_tables = [covered](const ItemList& items, const std::vector<DrawnLine>&, std::uint32_t, bool, bool) {
      std::vector<std::size_t> indices;
      // The bound on the list's size matters because the detector may also be called on one band,
      // which holds fewer items than the page.
      for (std::size_t i = 0; i < covered && i < items.size(); ++i) indices.push_back(i);
      DetectedTable t = table_over(indices);
      // Places the gutter at 300 between the table's two columns; the default positions of 10 and
      // 100 would both lie left of it.
      t.column_xs = {100, 500};
      return std::vector<DetectedTable>{t};
    };
    ItemList items;
    for (int i = 0; i < 5; ++i) {
      items.push_back(item("left").at(100, 700 - 20 * float(i)));
      items.push_back(item("right").at(400, 700 - 20 * float(i)));
    }
    const std::vector<DrawnLine> rules{{90, 710, 510, 710, 1}, {90, 610, 510, 610, 1}};
    testing::LogCapture log(kMarkdownLog);
    convert_document_with(items, body_10(), {}, rules, {}, s);
    const std::string text = log.text();
    const bool whole = covered == 8;
    // The log is checked both ways: the smaller table must leave neither the one-band message nor
    // the note about the dropped split.
    EXPECT_EQ(text.find("page 1: 1 bands (was_split=false)") != std::string::npos, whole) << covered << text;
    EXPECT_EQ(text.find("column split dropped") != std::string::npos, whole) << covered << text;
  }
}

// The tables a caller found over a page's whole list stand for the driver's own detectors
// only where the driver's band is that list: the same page, items, rectangles and lines, one
// band, and for the text-alignment tables the same body size and width as well. The column
// count reads the page before any split, so it stands for the driver's own on a split page too;
// the ruled tables do for the split's test, and once it drops the split, for the page's band.
TEST(ConvertDriver, TablesFoundOverTheWholePageStandForItsDetectors) {
  const ItemList items = column_of(8);
  const std::vector<DrawnRect> rects = {rect(60, 600, 20, 20)};
  const std::vector<DrawnLine> lines = {{10, 500, 300, 500, 1}};
  // The counts, the size of 10 and the width repeat what the conversion below is given, so the
  // findings match. The two tables share no item and both are recorded. They leave four of the
  // eight items, fewer than the text-alignment step reads, so that detector is not called although
  // its finding is absent.
  auto boxed_and_ruled = [&] {
    return WholePageTables{1, items.size(), rects.size(), lines.size(), 10, items_horizontal_extent(items),
                           RectDetection{{table_over({0, 1})}, {}}, std::vector<DetectedTable>{table_over({2, 3})},
                           std::nullopt, 1};
  };
  auto aligned = [&] {
    WholePageTables found = boxed_and_ruled();
    // An empty finding differs from an absent one: it says that the detector ran and found
    // nothing, so it must not be called again.
    found.rect = RectDetection{};
    found.ruled = std::vector<DetectedTable>{};
    found.heuristic = std::vector<DetectedTable>{table_over({0, 1})};
    return found;
  };
  // A ruled table over the whole column, across the gutter of `two_bands`' split.
  DetectedTable across = table_over({0, 1, 2, 3, 4, 5, 6, 7});
  // With column positions at 60 and 500 the gutter at 300 falls inside the table, and holding all
  // eight items makes it large enough to drop the split.
  across.column_xs = {60, 500};
  auto ruled_across = [&] {
    WholePageTables found = aligned();
    // Absent on purpose. The ruled table claims the whole list, so the zero calls expected show
    // that no text is left to search.
    found.heuristic.reset();
    found.ruled = std::vector<DetectedTable>{across};
    return found;
  };
  struct Case {
    const char* name;
    WholePageTables found;
    bool split;
    // What the faked ruled-line detector answers if it is called. In the last case the findings
    // name another page, so the driver asks once, drops the split for the answer and uses that
    // same answer for the page's band: one call, one table.
    std::vector<DetectedTable> ruled_answer;
    // Expected calls of each detector. A wrong body size or width repeats just the text-alignment
    // search, while a wrong page or count repeats the four of them.
    int rect_calls, line_calls, heuristic_calls, column_calls;
    std::size_t tables;
  } cases[] = {
      {"boxed and ruled tables of the same list", boxed_and_ruled(), false, {}, 0, 0, 0, 0, 2},
      {"aligned table of the same list", aligned(), false, {}, 0, 0, 0, 0, 1},
      {"no column count", [&] { auto f = aligned(); f.columns.reset(); return f; }(), false, {}, 0, 0, 0, 1, 1},
      {"another page", [&] { auto f = aligned(); f.page = 2; return f; }(), false, {}, 1, 1, 1, 1, 0},
      {"another item count", [&] { auto f = aligned(); ++f.item_count; return f; }(), false, {}, 1, 1, 1, 1, 0},
      {"another rectangle count", [&] { auto f = aligned(); f.rect_count = 0; return f; }(), false, {}, 1, 1, 1, 1, 0},
      {"another line count", [&] { auto f = aligned(); f.line_count = 2; return f; }(), false, {}, 1, 1, 1, 1, 0},
      {"another body size", [&] { auto f = aligned(); f.body_size = 11; return f; }(), false, {}, 0, 0, 1, 0, 0},
      {"another width", [&] { auto f = aligned(); f.extent += 1; return f; }(), false, {}, 0, 0, 1, 0, 0},
      {"a split page", aligned(), true, {}, 1, 1, 2, 0, 0},
      {"a split dropped for a ruled table found over the page", ruled_across(), true, {}, 0, 0, 0, 0, 1},
      {"a split dropped for a ruled table read once", [&] { auto f = ruled_across(); f.page = 2; return f; }(), true,
       {across}, 1, 1, 0, 1, 1},
  };
  for (Case& c : cases) {
    Seen seen;
    DriverServices s = c.split ? two_bands(seen) : fakes(seen);
    int rect_calls = 0, line_calls = 0, heuristic_calls = 0, column_calls = 0;
    s.rect_tables = [&](const ItemList&, const std::vector<DrawnRect>&, std::uint32_t) {
      ++rect_calls;
      return RectTableResult{};
    };
    s.line_tables = [&](const ItemList&, const std::vector<DrawnLine>&, std::uint32_t, bool, bool) {
      ++line_calls;
      return c.ruled_answer;
    };
    s.heuristic_tables = [&](const ItemList&, bool, float, float) {
      ++heuristic_calls;
      return std::vector<DetectedTable>{};
    };
    s.columns = [&](std::span<const TextItem>, std::uint32_t, bool) {
      ++column_calls;
      return std::vector<ColumnBounds>{};
    };
    // This and the two tests below are fixed so that the standard services cannot add or refuse a
    // table; the table count then depends on the findings alone.
    s.column_table = [](const ItemList&, std::uint32_t) { return std::optional<DetectedTable>{}; };
    s.parallel_prose = [](const ItemList&, const DetectedTable&) { return false; };
    s.running_header = [](const ItemList&, const DetectedTable&, const RepeatedEdgeKeys&) { return false; };
    ConvertContext context;
    // Handed over as a pointer, so the findings must stay alive and unchanged until the conversion
    // returns.
    context.page_tables = &c.found;
    convert_document_with(items, body_10(), rects, lines, context, s);
    EXPECT_EQ(rect_calls, c.rect_calls) << c.name;
    EXPECT_EQ(line_calls, c.line_calls) << c.name;
    EXPECT_EQ(heuristic_calls, c.heuristic_calls) << c.name;
    EXPECT_EQ(column_calls, c.column_calls) << c.name;
    // Looking up page 1 creates an empty entry if there is none, so a page without tables reads as
    // 0.
    EXPECT_EQ(seen.tables[1].size(), c.tables) << c.name;
  }
}

TEST(ConvertDriver, ColumnTableGate) {
  struct Case {
    std::size_t rects, lines;
    bool consumed, runs;
  };
  // Five rectangles and three lines still let the step run; a sixth rectangle, a fourth line, or a
  // single item already claimed by a table stops it.
  for (const Case& c : {Case{5, 3, false, true}, Case{6, 0, false, false}, Case{0, 4, false, false},
                        Case{0, 0, true, false}}) {
    Seen seen;
    DriverServices s = fakes(seen);
    bool ran = false;
    s.column_table = [&](const ItemList&, std::uint32_t) {
      ran = true;
      return std::optional<DetectedTable>{};
    };
    if (c.consumed)
      s.heuristic_tables = [](const ItemList&, bool, float, float) {
        return std::vector<DetectedTable>{table_over({0})};
      };
    // The drawings sit near x 500 and y 10, away from the text at x 72, so only their number can
    // matter.
    std::vector<DrawnRect> rects(c.rects, rect(500, 10, 20, 20));
    std::vector<DrawnLine> lines(c.lines, testing::rule(500, 10, 500, 12));
    convert_document_with(column_of(6), body_10(), rects, lines, {}, s);
    EXPECT_EQ(ran, c.runs) << c.rects << " " << c.lines << " " << c.consumed;
  }
}

TEST(ConvertDriver, TableWithoutMarkdownLeavesItsText) {
  Seen seen;
  DriverServices s = fakes(seen);
  s.heuristic_tables = [](const ItemList&, bool, float, float) {
    // With no rows there is nothing to write, so the two items it names must not count as claimed;
    // otherwise their text would vanish from the result.
    return std::vector<DetectedTable>{DetectedTable({10}, {}, {}, {0, 1})};
  };
  run(column_of(6), s);
  EXPECT_TRUE(seen.tables.empty());
  EXPECT_EQ(seen.lines.size(), 6u);
}

TEST(ConvertDriver, StructureCoverage) {
  StructMarks marks;
  // Page 1, content id 7. Items with that id on that page count as covered by the structure tree.
  marks[1][7] = StructRole::from_name("P");
  // Three of four items, 75%, pass the marks on to the merger; one of four, 25%, withholds them.
  for (auto [marked, reaches] : {std::pair{3, true}, {1, false}}) {
    Seen seen;
    const DriverServices s = fakes(seen);
    ItemList items = column_of(4);
    for (int i = 0; i < marked; ++i) items[i].mcid = 7;
    ConvertContext context;
    context.struct_marks = &marks;
    testing::LogCapture log(kMarkdownLog);
    run(items, s, context);
    EXPECT_EQ(seen.marks, reaches);
    if (reaches) EXPECT_NE(log.text().find("structure tree coverage: 3/4 items (75%)"), std::string::npos);
  }
}

TEST(ConvertDriver, TableContinuation) {
  const std::string page4 = "| A | B | C |\n|---|---|---|\n| 1 | 2 | 3 |\n";
  const std::string three = "| A | B | C |\n|---|---|---|\n| 4 | 5 | 6 |\n| 7 | 8 | 9 |\n";
  const std::string four = "| A | B | C | D |\n|---|---|---|---|\n| 4 | 5 | 6 | 7 |\n";
  // Each failing case breaks one condition: the column count differs, the next page still has
  // text, or the page numbers 4 and 6 do not follow each other.
  struct Case {
    const char* name;
    std::uint32_t next_page;
    std::string next;
    bool next_table_only;
    bool joins;
  };
  for (const Case& c : {Case{"joins", 5, three, true, true}, Case{"four columns", 5, four, true, false},
                        Case{"text left", 5, three, false, false}, Case{"gap", 6, three, true, false}}) {
    PageBlocks tables;
    tables[4].push_back({page4, std::nullopt, 0, 0});
    tables[c.next_page].push_back({c.next, std::nullopt, 0, 0});
    // Page 4 is always table-only, so the outcome turns on the second page.
    std::set<std::uint32_t> only = {4};
    if (c.next_table_only) only.insert(c.next_page);
    join_continued_tables(tables, only);
    if (c.joins) {
      // The later table loses its heading and separator rows, and its body rows are appended as
      // they are. Its own block goes away, otherwise those rows would appear twice.
      EXPECT_EQ(tables[4].front().markdown, page4 + "| 4 | 5 | 6 |\n| 7 | 8 | 9 |\n");
      EXPECT_FALSE(tables.contains(5));
    } else {
      EXPECT_EQ(tables[4].front().markdown, page4) << c.name;
      EXPECT_EQ(tables[c.next_page].size(), 1u) << c.name;
    }
  }
}

// Checks how the driver works out which pages hold only a table. Variant 0 claims all items on
// pages 4 and 5, and the tables join; in variant 1 page 5 is named as having furniture; in variant
// 2 one item is claimed and five stay as text. The last two keep page 5's table apart.
TEST(ConvertDriver, ContinuationSeesPageFurnitureAndRemainingText) {
  for (int variant : {0, 1, 2}) {
    Seen seen;
    DriverServices s = fakes(seen);
    s.heuristic_tables = [](const ItemList& items, bool, float, float) {
      std::vector<std::size_t> all(items.size());
      for (std::size_t i = 0; i < all.size(); ++i) all[i] = i;
      return std::vector<DetectedTable>{table_over(all, 3)};
    };
    ItemList items = column_of(6, 72, 4);
    for (TextItem& t : column_of(6, 72, 5)) items.push_back(t);
    const std::set<std::uint32_t> furniture_pages = {5};
    ConvertContext context;
    if (variant == 1) context.page_furniture = &furniture_pages;
    // One zero per item: flags are present but remove nothing.
    std::vector<std::uint8_t> flags(items.size(), 0);
    context.furniture_flags = std::span<const std::uint8_t>(flags);
    if (variant == 2)
      s.heuristic_tables = [](const ItemList&, bool, float, float) {
        return std::vector<DetectedTable>{table_over({0}, 3)};
      };
    run(items, s, context);
    EXPECT_EQ(seen.tables.contains(5), variant != 0) << variant;
  }
}

TEST(ConvertDriver, FurnitureFlags) {
  Seen seen;
  const DriverServices s = fakes(seen);
  // Three flags for four items. Only the value 1 removes an item, so `w2` with its 2 stays, and
  // `w3` stays because it has no flag.
  const std::vector<std::uint8_t> flags = {0, 1, 2};
  ConvertContext context;
  context.furniture_flags = std::span<const std::uint8_t>(flags);
  run(column_of(4), s, context);
  EXPECT_EQ(line_texts(seen), (std::vector<std::string>{"w0", "w2", "w3"}));
}

TEST(ConvertDriver, HintRangesLaidOutPerRange) {
  Seen seen;
  DriverServices s = fakes(seen);
  s.column_split = [](const ItemList& items, const std::vector<DrawnRect>&, std::uint32_t) {
    ColumnSplit split{{{0, 300}, {300, 600}}, true};
    // Page 1 gets no ranges and takes the plain layout, so the recorded calls come from page 2
    // alone.
    if (items.front().page == 1) split.ranges.clear();
    return split;
  };
  std::vector<std::size_t> fresh_calls;
  // Copied before the member is replaced; calling the member from inside its own replacement would
  // never end.
  auto plain = s.layout_fresh;
  s.layout_fresh = [&, plain](ItemList items, const PageRatios& r, const PageSet& t, const PageRects& c) {
    fresh_calls.push_back(items.size());
    return plain(std::move(items), r, t, c);
  };
  ItemList items = {item("b-low").at(400, 600).page(2), item("a-top").at(100, 700).page(2),
                    item("edge").at(299, 650).page(2),  item("b-top").at(400, 700).page(2),
                    item("p1").at(72, 500).page(1)};
  run(items, s);
  // The item near the split is laid out once, in the left range.
  EXPECT_EQ(fresh_calls, (std::vector<std::size_t>{2, 2}));
  // Page 1 comes first although its item was last in the input. On page 2 the lines of both ranges
  // are interleaved from the top down, at 700, 700, 650 and 600, with the left one first at equal
  // height.
  EXPECT_EQ(line_texts(seen), (std::vector<std::string>{"p1", "a-top", "b-top", "edge", "b-low"}));
  EXPECT_EQ(seen.split_pages, (std::set<std::uint32_t>{2}));
}

TEST(ConvertDriver, AChartInsideTwoColumnsIsLaidOutBandByBand) {
  // One chart region from y = 300 to 500 whose gutter (300) lies well inside it: the text
  // above it is read left column first, then the chart, then the text below it.
  Seen seen;
  DriverServices s = fakes(seen);
  s.chart_gutter = [](const ItemList&) { return std::optional<float>(300); };
  // The region spans x 100 to 400, so a gutter at 300 is 200 from its left side and 100 from its
  // right.
  const FigureRegions regions = {{1, {Rect{100, 300, 300, 200}}}};
  ConvertContext context;
  context.chart_regions = &regions;
  const ItemList items = {item("above-right").at(320, 710).width(40), item("below-left").at(72, 200).width(40),
                          item("bar").at(200, 400).width(20), item("above-left").at(72, 700).width(40)};
  run(items, s, context);
  // `above-left` at 700 precedes `above-right` at 710: within a part of the page the column order
  // outweighs height.
  EXPECT_EQ(line_texts(seen), (std::vector<std::string>{"above-left", "above-right", "bar", "below-left"}));
  EXPECT_EQ(seen.split_pages, (std::set<std::uint32_t>{1}));
  // A gutter 39 from the region's left side is refused: the page keeps its plain layout.
  seen = {};
  s.chart_gutter = [](const ItemList&) { return std::optional<float>(139); };
  run(items, s, context);
  EXPECT_TRUE(seen.split_pages.empty());
}

TEST(ItemSteps, HorizontalExtent) {
  struct Case {
    ItemList items;
    float want;
  };
  // An item with such a position is left out of the measure; in the last case the other item alone
  // gives 100 - 10 = 90. The first three cases measure less than 1 and are raised to 1, and the
  // fourth spans 10 to 200.
  const float nan = std::nanf("");
  for (const Case& c : {Case{{}, 1}, Case{{item("a").at(5, 0).width(0)}, 1},
                        Case{{item("a").at(0, 0).width(0.25f), item("b").at(0.25f, 0).width(0.25f)}, 1},
                        Case{{item("a").at(10, 0).width(90), item("b").at(150, 0).width(50)}, 190},
                        Case{{item("a").at(nan, 0).width(5), item("b").at(10, 0).width(90)}, 90}}) {
    EXPECT_EQ(items_horizontal_extent(c.items), c.want) << c.items.size();
  }
}

TEST(ItemSteps, HeightSplitAndFlags) {
  const ItemList items = {item("above").at(0, 20), item("on").at(0, 10), item("below").at(0, 5),
                          item("nan").at(0, std::nanf(""))};
  auto texts = [](const ItemList& l) {
    std::string s;
    for (const TextItem& t : l) s += t.text + ",";
    return s;
  };
  // The item exactly at the height is neither above nor below, so it goes to the second list here
  // and to the first one in the other form. The item without a valid height ends up in the second
  // list both times.
  auto [a1, a2] = split_items_at_height(items, 10, {}, true);
  EXPECT_EQ(texts(a1), "above,");
  EXPECT_EQ(texts(a2), "on,below,nan,");
  auto [b1, b2] = split_items_at_height(items, 10, {}, false);
  EXPECT_EQ(texts(b1), "above,on,");
  EXPECT_EQ(texts(b2), "below,nan,");

  // The last pair's index 5 lies beyond the three flags, so it is kept.
  std::vector<std::pair<std::size_t, TextItem>> pairs = {{0, item("a")}, {1, item("b")}, {2, item("c")}, {5, item("d")}};
  const std::vector<std::uint8_t> flags = {1, 2, 0};
  auto kept = remove_flagged_items(pairs, flags);
  ASSERT_EQ(kept.size(), 3u);
  EXPECT_EQ(kept[0].second.text, "b");
  EXPECT_EQ(kept[2].second.text, "d");
}

TEST(ItemSteps, ReadingOrderCounts) {
  // Zero and negative zero compare equal as numbers but differ in their bits, so they count as two
  // baselines next to 12.
  EXPECT_EQ(distinct_baseline_count({0.0f, -0.0f, 12.0f, 12.0f}), 3u);
  std::vector<float> many;
  // Equal values are never neighbours in this list, so counting changes between neighbours would
  // give 30 instead of 7.
  for (int i = 0; i < 30; ++i) many.push_back(float(i % 7));
  EXPECT_EQ(distinct_baseline_count(many), 7u);
  const auto best = largest_cluster({{{1, 1}}, {{2, 2}, {3, 3}}, {{4, 4}, {5, 5}}});
  ASSERT_EQ(best.size(), 2u);
  EXPECT_EQ(best[0].first, 4);
  EXPECT_TRUE(largest_cluster({}).empty());
}

}  // namespace
}  // namespace pdf_kestrel

namespace pdf_kestrel {
namespace {

// Three pages whose body lines read alike or not, each with the same footer.
ItemList pages_with_footer(std::uint32_t pages, bool same_body) {
  // Each page gets 16 items: 15 body lines from y 700 down to 532, and the footer far below at 30.
  // Unless the bodies are to match, the page number is part of the text, so no body line repeats
  // on another page.
  ItemList items;
  for (std::uint32_t p = 1; p <= pages; ++p) {
    for (std::size_t i = 0; i < 15; ++i)
      items.push_back(item((same_body ? "Body " : "Body " + std::to_string(p) + " ") + std::to_string(i) + " of the text")
                          .at(72, 700 - 12 * float(i))
                          .page(p));
    items.push_back(item("Company confidential notice").at(72, 30).page(p));
  }
  return items;
}

TEST(ConvertDriver, RunningHeaderTablesAndRepeatedLines) {
  // `running_header` is left as the standard one here, so the real test for repeated text decides.
  for (bool same : {true, false}) {
    Seen seen;
    DriverServices s = fakes(seen);
    s.heuristic_tables = [](const ItemList& items, bool, float, float) {
      std::vector<std::size_t> all(items.size());
      for (std::size_t i = 0; i < all.size(); ++i) all[i] = i;
      // Claims the whole page. Its three rows and two columns are what the log message below
      // reports as 3x2.
      return std::vector<DetectedTable>{DetectedTable({10, 100}, {700, 680, 660}, {{"a", "b"}, {"c", "d"}, {"e", "f"}},
                                                      all)};
    };
    testing::LogCapture log(kMarkdownLog);
    run(pages_with_footer(3, same), s);
    // Text repeated at the same place on three pages makes the table a running header.
    EXPECT_EQ(seen.tables.empty(), same) << same;
    EXPECT_EQ(log.text().find("page 2: rejected 3x2 running header/footer table hypothesis") != std::string::npos, same)
        << log.text();
  }

  Seen seen;
  const DriverServices s = fakes(seen);
  MarkdownOptions options = body_10();
  options.remove_repeated_lines = 1;
  ConvertContext context;
  // Given explicitly, and equal to the number of pages built below.
  context.page_count = 10;
  run(pages_with_footer(10, false), s, context, {}, options);
  std::size_t footers = 0;
  for (const TextLine& line : seen.lines) footers += line.render_text() == "Company confidential notice";
  // The footer is a running foot of every page, the first too: only the body is laid out.
  EXPECT_EQ(footers, 0u);
  // Ten pages of 15 body lines; the ten footers are the rest of the 160 items.
  EXPECT_EQ(seen.lines.size(), 150u);
}

}  // namespace
}  // namespace pdf_kestrel
