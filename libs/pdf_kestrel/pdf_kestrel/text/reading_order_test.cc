#include "pdf_kestrel/text/reading_order.h"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <tuple>

#include "pdf_kestrel/extractor/layout/test_builders.h"
#include "pdf_kestrel/test_pdf.h"

namespace pdf_kestrel {
namespace {

const std::string kAlefBet = "\xD7\x90\xD7\x91";
const std::string kGimelDalet = "\xD7\x92\xD7\x93";

TextItem item(std::string text, float x, float y = 100, float width = 50) {
  return testing::item(std::move(text)).at(x, y).width(width);
}

std::vector<std::string> texts_of(const std::vector<TextItem>& items) {
  std::vector<std::string> out;
  for (const TextItem& i : items) out.push_back(i.text);
  return out;
}

TEST(ReadingOrder, RegionsGoByLinesFromTheTopThenRightToLeft) {
  TextItem superscript = item(kGimelDalet, 0, 103);
  superscript.script_shift = 3;
  struct Case {
    std::string name;
    std::vector<TextItem> items;
    std::vector<std::size_t> order;
  };
  const Case cases[] = {
      // 97.5 is 2.5 below the line's first item although only 1.5 below its neighbour.
      // One chained line would read c, a, b (by x); two lines read c, b and then a.
      {"lines by their first item", {item("a", 0, 97.5f), item("b", 10, 99), item("c", 0, 100)}, {2, 1, 0}},
      {"one line within 2.0", {item("a", 0, 98.5f), item("b", 10, 99), item("c", 0, 100)}, {2, 0, 1}},
      {"two Hebrew items", {item(kAlefBet, 100), item(kGimelDalet, 200)}, {1, 0}},
      {"a superscript joins its line", {item(kAlefBet, 100, 100), superscript, item("x", 0, 80)}, {0, 1, 2}},
      // A positive NaN key sorts above every number in the total order.
      {"NaN keys sort without failing", {item("a", 0, std::numeric_limits<float>::quiet_NaN()), item("b", 0)}, {0, 1}},
      // A line takes what lies within 2.0 of its first key, the bound included; a NaN key
      // never joins a line, wherever the total order puts it.
      {"exactly 2.0 below joins", {item("a", 10, 100), item("b", 0, 98)}, {1, 0}},
      {"2.01 below starts a line", {item("a", 10, 100), item("b", 0, 97.99f)}, {0, 1}},
      {"NaN on top is a line of its own",
       {item("a", 10, 100), item("b", 0, std::numeric_limits<float>::quiet_NaN()), item("c", 20, 100)}, {1, 0, 2}},
      {"negative NaN at the bottom too", {item("a", 10, 100), item("b", 0, -std::numeric_limits<float>::quiet_NaN())},
       {0, 1}},
      {"empty", {}, {}},
  };
  for (const Case& c : cases) {
    std::vector<const TextItem*> refs;
    for (const TextItem& i : c.items) refs.push_back(&i);
    EXPECT_EQ(reading_order_of(refs), c.order) << c.name;
  }
  // (index, reference) pairs move as a whole.
  const std::vector<TextItem> three = {item("a", 0, 97.5f), item("b", 10, 99), item("c", 0, 100)};
  std::vector<std::pair<std::size_t, const TextItem*>> pairs = {{7, &three[0]}, {8, &three[1]}, {9, &three[2]}};
  reorder_items_for_reading(pairs);
  const std::vector<std::pair<std::size_t, const TextItem*>> expected = {{9, &three[2]}, {8, &three[1]}, {7, &three[0]}};
  EXPECT_EQ(pairs, expected);
}

TEST(ReadingOrder, LayoutLines) {
  auto turned = [](std::string text, float x, float width) {
    TextItem t = item(std::move(text), x, 100, width);
    t.rotation = 180;
    return t;
  };
  std::vector<TextItem> english;
  for (int i = 0; i < 10; ++i) english.push_back(item("word", 20.0f + 60.0f * static_cast<float>(i)));
  std::vector<TextItem> hebrew_first = english;
  hebrew_first.insert(hebrew_first.begin(), item(kAlefBet, 0, 100, 15));
  const std::vector<TextItem> digits = {item("12", 0, 100, 10), item("\xD8\x8C", 20, 100, 3),
                                        item("34", 40, 100, 10)};
  struct Case {
    std::string name;
    std::vector<TextItem> items;
    bool prefer_rtl;
    std::vector<std::string> texts;
  };
  std::vector<std::string> english_texts(10, "word");
  std::vector<std::string> rtl_texts = english_texts;
  rtl_texts.push_back(kAlefBet);
  std::vector<std::string> ltr_texts = english_texts;
  ltr_texts.insert(ltr_texts.begin(), kAlefBet);
  const Case cases[] = {
      {"Latin by x", {item("b", 50), item("a", 0)}, false, {"a", "b"}},
      {"upside down by right edge", {turned("a", 0, 10), turned("b", 50, 10), turned("c", 20, 50)}, false,
       {"c", "b", "a"}},
      {"Hebrew right to left", {item(kAlefBet, 100), item(kGimelDalet, 200)}, false, {kGimelDalet, kAlefBet}},
      {"one Hebrew word among English, preferred right to left", hebrew_first, true, rtl_texts},
      {"one Hebrew word among English", hebrew_first, false, ltr_texts},
      {"digits and an Arabic comma, preferred right to left", digits, true, {"34", "\xD8\x8C", "12"}},
      {"digits and an Arabic comma", digits, false, {"12", "\xD8\x8C", "34"}},
  };
  for (const Case& c : cases) {
    std::vector<TextItem> items = c.items;
    reorder_rtl_line(items, c.prefer_rtl);
    EXPECT_EQ(texts_of(items), c.texts) << c.name;
  }
}

TEST(ReadingOrder, PageTextsByDrawingDirection) {
  const std::string lam_alef_form = "\xEF\xBB\xBB";  // U+FEFB
  // Drawn left to right: listed Hebrew texts become visual order, others stay.
  {
    std::vector<TextItem> items = {item(kAlefBet, 0), item(kGimelDalet, 60), item("ab", 120)};
    const std::vector<std::size_t> order = {0, 1, 2}, listed = {0, 2};
    EXPECT_TRUE(reorder_rtl_item_texts(items, order, 0, 0, listed));
    EXPECT_EQ(texts_of(items), (std::vector<std::string>{"\xD7\x91\xD7\x90", kGimelDalet, "ab"}));
  }
  // No drawing order and equal starting counts: the left-to-right branch.
  {
    std::vector<TextItem> items = {item(kAlefBet, 0)};
    const std::vector<std::size_t> listed = {0};
    EXPECT_TRUE(reorder_rtl_item_texts(items, {}, 3, 3, listed));
    EXPECT_EQ(items[0].text, "\xD7\x91\xD7\x90");
  }
  // Drawn right to left: unlisted texts with presentation forms are recovered, listed ones stay.
  {
    std::vector<TextItem> items = {item("\xD8\xA8" + lam_alef_form, 120), item(lam_alef_form, 60), item("x", 0)};
    const std::vector<std::size_t> order = {0, 1, 2}, listed = {1};
    EXPECT_FALSE(reorder_rtl_item_texts(items, order, 0, 0, listed));
    EXPECT_EQ(items[0].text, lam_alef_form + "\xD8\xA8");
    EXPECT_EQ(items[1].text, lam_alef_form);
    EXPECT_EQ(items[2].text, "x");
  }
  // Pairs on different lines do not count; the starting counts decide.
  {
    std::vector<TextItem> items = {item(kAlefBet, 100, 100), item(kGimelDalet, 0, 50)};
    const std::vector<std::size_t> order = {0, 1}, listed = {0};
    EXPECT_FALSE(reorder_rtl_item_texts(items, order, 1, 0, listed));
    EXPECT_EQ(items[0].text, kAlefBet);
  }
}

TEST(ReadingOrder, LowestBaselineBesideAPosition) {
  auto at = [](float x, float y, float width) {
    TextItem t;
    t.text = "word";
    t.x = x, t.y = y, t.width = width;
    return t;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* name;
    std::vector<TextItem> items;
    float expected;
  } cases[] = {
      {"spanning the position", {at(90, 10, 20)}, 500},
      {"left edge at the position", {at(100, 10, 20)}, 10},
      {"right edge at the position", {at(80, 20, 20)}, 20},
      {"above the limit", {at(200, 700, 20)}, 500},
      {"not a number", {at(200, nan, 20), at(200, 30, 20)}, 30},
  };
  for (const Case& c : cases) EXPECT_EQ(lowest_baseline_beside_x(c.items, 600, 100, 500), c.expected) << c.name;
}

TEST(ReadingOrder, ItemCentreBeyondTheSplit) {
  // Centres at x + 25; the band top is 500 and the split 300.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    TextItem item;
    bool left, right;
  } cases[] = {
      {item("a", 200, 400), true, false},
      {item("a", 275, 400), false, true},  // centred on the split: the right side
      {item("a", 274, 500), true, false},  // on the band top
      {item("a", 200, 501), false, false},
      {item("a", nan, 400), false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(item_centre_beyond(c.item, 500, 300, 0), c.left) << c.item.x << " " << c.item.y;
    EXPECT_EQ(item_centre_beyond(c.item, 500, 300, 1), c.right) << c.item.x << " " << c.item.y;
  }
  // Without a stored width the centre comes from the text: four characters of size 10 are 20 wide.
  EXPECT_TRUE(item_centre_beyond(item("abcd", 289, 400, 0), 500, 300, 0));
  EXPECT_TRUE(item_centre_beyond(item("abcd", 290, 400, 0), 500, 300, 1));
}

const std::string kProse = "alpha beta gamma delta";

TEST(ImageFlow, RowGutters) {
  struct Case {
    const char* name;
    std::vector<TextItem> row;
    std::optional<std::pair<float, float>> want;
  };
  const std::string cjk = "\xE6\xBC\xA2\xE5\xAD\x97\xE6\xBC\xA2\xE5\xAD\x97\xE6\xBC\xA2\xE5\xAD\x97\xE6\xBC\xA2"
                          "\xE5\xAD\x97\xE6\xBC\xA2\xE5\xAD\x97";  // ten ideographs, one word
  // Over a content width 0 .. 600 the gap centre must lie in 150 .. 450.
  const Case cases[] = {
      {"a single item", {item(kProse, 20, 100, 250)}, std::nullopt},
      {"a gap in the middle", {item(kProse, 20, 100, 250), item(kProse, 330, 100, 250)}, std::pair{300.0f, 100.0f}},
      {"the only wide gap in the outer quarter", {item(kProse, 20, 100, 440), item(kProse, 500, 100, 80)}, std::nullopt},
      {"a gap under 8", {item(kProse, 20, 100, 250), item(kProse, 277, 100, 250)}, std::nullopt},
      {"numbers on one side", {item(kProse, 20, 100, 250), item("12 34 56", 330, 100, 250)}, std::nullopt},
      {"ideographs on one side", {item(kProse, 20, 100, 250), item(cjk, 330, 100, 250)}, std::pair{300.0f, 100.0f}},
      // Two gaps of 40: the later one replaces the first.
      {"equal gaps", {item(kProse, 20, 100, 120), item(kProse, 180, 100, 120), item(kProse, 340, 104, 120)},
       std::pair{320.0f, 304.0f / 3}},
  };
  for (const Case& c : cases) {
    std::vector<const TextItem*> refs;
    for (const TextItem& t : c.row) refs.push_back(&t);
    EXPECT_EQ(find_row_gutter(refs, 0, 600), c.want) << c.name;
  }
}

// One picture 500 x 450 across a page from 20 to 580, bottom at 300, and `rows` rows of
// two prose items from `first` below it down by 12, their gutters at 300 and 302.
struct FullWidthPage {
  std::vector<TextItem> items;
  std::vector<Box> images{{30, 300, 530, 750}};
};
FullWidthPage full_width_page(int rows, float first, const std::string& text = kProse) {
  FullWidthPage page;
  for (int k = 0; k < rows; ++k) {
    const float y = 300 - first - 12.0f * float(k);
    page.items.push_back(item(text, 20, y, 250));
    page.items.push_back(item(text, 330.0f + 4.0f * float(k % 2), y, 250.0f - 4.0f * float(k % 2)));
  }
  return page;
}

// Two wide pictures stacked in the left column and one in the right; 20 text rows on the
// left, `right_rows` on the right. Content from 60 to 540.
struct PairedPage {
  std::vector<TextItem> items;
  std::vector<Box> images{{60, 500, 230, 650}, {60, 330, 230, 480}, {310, 500, 540, 650}};
};
PairedPage paired_page(int right_rows) {
  PairedPage page;
  for (int k = 0; k < 20; ++k) page.items.push_back(item("word", 60, 300 - 12.0f * float(k), 160));
  for (int k = 0; k < right_rows; ++k) page.items.push_back(item("word", 310, 480 - 9.0f * float(k), 200));
  return page;
}

TEST(ImageFlow, BandsOfPicturesBesideText) {
  using Band = std::optional<std::tuple<float, float, float>>;
  auto band_of = [](std::span<const TextItem> items, std::span<const Box> images, bool two, float split) -> Band {
    const auto band = compute_reading_order(items, images, two, split);
    if (!band) return std::nullopt;
    return std::tuple{band->split_x, band->bottom_y, band->top_y};
  };
  const PairedPage paired = paired_page(45);
  PairedPage left_only = paired;
  left_only.images.back() = {60, 160, 230, 310};
  const PairedPage thirty = paired_page(30);
  const FullWidthPage full = full_width_page(6, 80);
  const FullWidthPage three = full_width_page(3, 80);
  const FullWidthPage far = full_width_page(6, 130);
  const float inf = std::numeric_limits<float>::infinity();
  std::vector<TextItem> endless = full.items;
  endless[0].x = -inf;
  struct Case {
    const char* name;
    std::span<const TextItem> items;
    std::span<const Box> images;
    bool two_columns;
    float split;
    Band want;
  };
  const Case cases[] = {
      {"no pictures", full.items, {}, true, 300, std::nullopt},
      {"no text", {}, full.images, true, 300, std::nullopt},
      // From 3 below the lowest baseline (72) to 3 above the highest picture (650).
      {"paired flow", paired.items, paired.images, true, 300, std::tuple{300.0f, 69.0f, 653.0f}},
      {"paired flow without two columns", paired.items, paired.images, false, 300, std::nullopt},
      // The same page would pass at 232 (36 %), were the paired shape tried there.
      {"split at 36 % of the width", paired.items, paired.images, true, 232, std::nullopt},
      {"30 rows on the right", thirty.items, thirty.images, true, 300, std::nullopt},
      {"pictures in the left column only", left_only.items, left_only.images, true, 300, std::nullopt},
      // Rows from 80 below the picture (key 220) to 140: split at the mean gutter 301.
      {"full-width flow", full.items, full.images, false, 0, std::tuple{301.0f, 157.0f, 223.0f}},
      {"3 aligned rows", three.items, three.images, false, 0, std::nullopt},
      {"rows from 130 below", far.items, far.images, false, 0, std::nullopt},
      {"an infinite extent", endless, full.images, false, 0, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(band_of(c.items, c.images, c.two_columns, c.split), c.want) << c.name;

  testing::LogCapture log("pdf_kestrel::extractor::reading_order");
  compute_reading_order(paired.items, paired.images, true, 300);
  compute_reading_order(full.items, full.images, false, 0);
  const std::string text = log.text();
  EXPECT_NE(text.find("debug page 1: paired-image flow qualifying_images=3 rows=20/45 split=300.0 page=[60.0..540.0] "
                      "y=[69.0..653.0] images=[(60.0, 500.0, 230.0, 650.0), "),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("debug page 1: full-width image flow images=1 aligned_rows=6 split=301.0 page=[20.0..580.0] "
                      "image_bottom=300.0 y=[157.0..223.0] full_width=[(30.0, 300.0, 530.0, 750.0)]"),
            std::string::npos)
      << text;
}

TEST(ImageFlow, RightToLeftBandsReadTheRightColumnFirst) {
  const std::string arabic = "\xD9\x83\xD9\x84\xD9\x85\xD8\xA9 \xD9\x83\xD9\x84\xD9\x85\xD8\xA9 "
                             "\xD9\x83\xD9\x84\xD9\x85\xD8\xA9";  // three Arabic words of four letters
  const FullWidthPage page = full_width_page(6, 80, arabic);
  const auto band = compute_reading_order(page.items, page.images, false, 0);
  ASSERT_TRUE(band.has_value());
  const std::vector<RegionNode> nodes = split_by_region_graph(page.items, *band);
  ASSERT_EQ(nodes.size(), 2u);
  EXPECT_EQ(nodes[0].kind, RegionKind::Column);
  EXPECT_GE(nodes[0].items.front().x, 330);
  EXPECT_EQ(nodes[1].items.front().x, 20);
  // Combining marks count as neither: one Arabic letter with three marks against two
  // Latin letters reads left to right.
  const std::vector<TextItem> marked = {item("ab", 0, 100, 20), item("\xD8\xA8\xD9\x8E\xD9\x8F\xD9\x90", 400, 100, 20)};
  const std::vector<RegionNode> halves = split_by_region_graph(marked, ImageFlowBand{200, 0, 1000});
  ASSERT_EQ(halves.size(), 2u);
  EXPECT_EQ(halves[0].items.front().text, "ab");
}

}  // namespace
}  // namespace pdf_kestrel
