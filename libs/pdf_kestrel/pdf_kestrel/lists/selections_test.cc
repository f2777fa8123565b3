#include "pdf_kestrel/lists/selections.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "pdf_kestrel/lists/lists.h"

namespace pdf_kestrel::lists {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

TextItem item(float x, float y = 0, float width = 10, float size = 10, std::string text = "abcd") {
  TextItem i;
  i.x = x;
  i.y = y;
  i.width = width;
  i.font_size = size;
  i.text = std::move(text);
  return i;
}

template <class T>
std::vector<const T*> refs(const std::vector<T>& v) {
  std::vector<const T*> out;
  for (const T& e : v) out.push_back(&e);
  return out;
}

TEST(ItemSelections, StoredAndEffectiveCentresDiffer) {
  // Width 0 and four characters at size 10: effective width 20, so the effective
  // centre is 110 while the stored centre stays at 100.
  const std::vector<TextItem> items{item(100, 0, 0, 10, "abcd")};
  const auto r = refs(items);
  EXPECT_EQ(collect_refs_centred_at_or_left_of_x(r, 110).size(), 1u);
  EXPECT_TRUE(collect_refs_centred_right_of_x(r, 110).empty());
  EXPECT_EQ(collect_refs_centred_right_of_x(r, 109.9f).size(), 1u);
  EXPECT_EQ(collect_refs_midpoint_left_of_x(items, 105).size(), 1u);
  // Exactly on the split the stored centre goes right, never left.
  EXPECT_TRUE(collect_refs_left_of_split(items, 100).empty());
  EXPECT_EQ(collect_refs_right_of_split(items, 100).size(), 1u);
  EXPECT_EQ(collect_refs_ending_at_or_left_of_x(r, 110, true).size(), 1u);
  EXPECT_TRUE(collect_refs_ending_at_or_left_of_x(r, 110, false).empty());
  EXPECT_EQ(collect_refs_ending_at_or_left_of_x(r, 120, false).size(), 1u);
}

TEST(ItemSelections, ThresholdsAndNaN) {
  struct Case {
    const char* what;
    std::vector<TextItem> items;
    std::function<std::size_t(const std::vector<TextItem>&)> count;
    std::size_t expected;
  };
  auto with_size = [](float s) { return item(0, 0, 10, s); };
  auto struck = [](float y, float size, bool strike) {
    TextItem i = item(0, y, 10, size);
    i.strikethrough = strike;
    return i;
  };
  const Case cases[] = {
      {"size exactly 7.2 is taken, 7.19 and NaN are not",
       {with_size(7.2f), with_size(7.19f), with_size(kNaN)},
       [](const auto& v) { return collect_y_refs_font_at_least_7_2(v).size(); },
       1},
      {"band 100/20 takes y 120, not y 100, nor struck or small items",
       {struck(120, 12, false), struck(100, 12, false), struck(110, 12, true), struck(110, 8, false),
        struck(kNaN, 12, false)},
       [](const auto& v) { return collect_unstruck_items_in_band(v, 10, 100, 20).size(); },
       1},
      {"near y is strict",
       {item(0, 8), item(0, 12), item(0, 11.5f), item(0, kNaN)},
       [](const auto& v) { return collect_refs_near_y(refs(v), 10, 2).size(); },
       1},
      {"x range takes low, not high",
       {item(5), item(10), item(kNaN), item(4.9f)},
       [](const auto& v) { return collect_refs_x_in_range(refs(v), 5, 10).size(); },
       1},
      {"narrow items: effective width at most 0.6 × v",
       {item(0, 0, 6), item(0, 0, 6.1f), item(0, 0, 0, 3, "ab")},
       [](const auto& v) { return collect_narrow_item_refs(refs(v), 10).size(); },
       2},
      {"finite spans drop an infinite x and an overflowing right edge, keep a NaN width",
       {item(kInf), item(std::numeric_limits<float>::max(), 0, std::numeric_limits<float>::max()),
        item(1, 0, kNaN, 10, "ab"), item(kNaN)},
       [](const auto& v) { return collect_finite_x_spans(refs(v)).size(); },
       1},
  };
  for (const Case& c : cases) EXPECT_EQ(c.count(c.items), c.expected) << c.what;
}

TEST(ItemSelections, KindsPagesShiftsAndPairs) {
  std::vector<TextItem> items{item(0), item(1), item(2), item(3)};
  items[1].kind.value = TextItemKind::Image{};
  items[2].page = 2;
  items[3].kind.value = TextItemKind::Link{};
  items[0].y = 7;
  EXPECT_EQ(clone_kept_items(items).size(), 3u);
  EXPECT_EQ(collect_kept_item_ys(items), (std::vector<float>{7, 0, 0}));
  EXPECT_EQ(collect_page_item_refs(items, 1).size(), 3u);
  EXPECT_EQ(collect_page_text_item_refs(items, 1), (ItemRefs{&items[0], &items[3]}));

  TextItem up = item(0), down = item(0), negative_zero = item(0), nan = item(0);
  up.script_shift = 3;
  down.script_shift = -2;
  negative_zero.script_shift = -0.0f;
  nan.script_shift = kNaN;
  const std::vector<std::pair<std::uint64_t, const TextItem*>> pairs{{1, &up}, {2, &negative_zero}, {3, &down},
                                                                     {4, &nan}};
  const auto kept = collect_unshifted_pairs(pairs);
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].first, 2u);

  const std::vector<TextItem> widths{item(1, 0, -4), item(2, 0, kNaN), item(3, 0, 5)};
  EXPECT_EQ(collect_item_x_spans_clamped(refs(widths)), (std::vector<Span>{{1, 1}, {2, 2}, {3, 8}}));
  EXPECT_EQ(collect_item_stored_x_spans(widths)[0], (Span{1, -3}));
}

TEST(ShapeSelections, NegativeExtentsFold) {
  const std::vector<DrawnRect> rects{{10, 20, -5, -4, 1}, {10, 20, 5, -8, 1}, {10, 20, -4, -7, 2},
                                     {0, 0, 3, -6, 1}, {0, 0, 3, 6, 1}};
  const auto normal = collect_page_rects_normalised(rects, 1);
  ASSERT_EQ(normal.size(), 4u);
  EXPECT_EQ((std::array{normal[0].x, normal[0].y, normal[0].width, normal[0].height}),
            (std::array{5.f, 16.f, 5.f, 4.f}));
  const auto bounds = collect_tall_rect_bounds(rects, 1);  // heights ±6 are not taller than 6
  EXPECT_EQ(bounds, (std::vector<Bounds>{{10, 15, 12, 20}}));
  EXPECT_EQ(collect_tall_rect_bounds(rects, 2), (std::vector<Bounds>{{6, 10, 13, 20}}));
  EXPECT_EQ(collect_page_records(std::span<const DrawnRect>(rects), 2).size(), 1u);
  EXPECT_EQ(collect_records_with_key(std::span<const DrawnRect>(rects), 1).size(), 4u);
}

TEST(ShapeSelections, SizeAndCentreRules) {
  const std::vector<Rect> rects{{0, 0, 100, 8}, {0, 0, 100, 80}, {0, 0, 100, 7.9f}, {0, 0, 99, 10},
                                {0, 0, 100, kNaN}};
  EXPECT_EQ(collect_banner_rects(rects).size(), 2u);
  const std::vector<Rect> heights{{0, 0, 1, 40}, {0, 0, 1, 40.5f}, {0, 0, 1, 100}, {0, 0, 1, 99}};
  EXPECT_EQ(collect_rects_height_at_most_4x(heights, 10).size(), 1u);
  EXPECT_EQ(collect_rects_height_below_10x(heights, 10).size(), 3u);
  // Together the two centre selections take each rectangle with a non-NaN centre once.
  const std::vector<Rect> centred{{40, 0, 20, 1}, {0, 0, 10, 1}, {90, 0, 10, 1}, {kNaN, 0, 1, 1}};
  EXPECT_EQ(collect_rects_centred_left_of(centred, 50).size(), 1u);
  EXPECT_EQ(collect_rects_centred_right_of(centred, 50).size(), 2u);
  EXPECT_EQ(collect_widened_y_bands(std::vector<Box>{{0, 100, 50, 120}}), (std::vector<Span>{{92, 128}}));
  EXPECT_EQ(collect_wide_boxes(std::vector<Box>{{50, 0, 15, 0}, {0, 0, 34, 0}}, 100).size(), 1u);
  EXPECT_EQ(collect_rect_centre_ys(std::vector<Rect>{{0, 10, 1, 4}}), (std::vector<float>{12}));
}

struct Rule {
  float position, start, end;
};
struct Segment {
  float x0, x1, y;
};

TEST(ShapeSelections, RulesAndSegments) {
  const std::vector<Rule> rules{{1, 12, 88}, {2, 12.01f, 88}, {3, 10, 87.99f}, {4, kNaN, 90}};
  EXPECT_EQ(collect_spanning_rule_positions(std::span<const Rule>(rules), 10, 90), (std::vector<float>{1}));
  const auto lines = collect_rules_inside_box_as_lines(
      std::span<const Rule>(rules), Box{}, 3, [](const Rule& r, const Box&) { return r.position < 3; });
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ((std::array{lines[1].x1, lines[1].y1, lines[1].x2, lines[1].y2}), (std::array{12.01f, 2.f, 88.f, 2.f}));
  EXPECT_EQ(lines[1].page, 3u);
  const std::vector<Segment> segments{{0, 1, 10}, {0, 1, 12}, {0, 1, 12.1f}, {0, 1, kNaN}};
  EXPECT_EQ(collect_segments_at_same_y(std::span<const Segment>(segments), Segment{0, 0, 10}).size(), 2u);
}

struct Ref {
  std::uint64_t id;
  std::uint32_t page;
};
struct Cell {
  std::string text;
  std::vector<int> list;
  std::optional<std::uint32_t> flag;
};

TEST(ShapeSelections, StructureRowsAndCells) {
  using Row = std::vector<std::vector<Ref>>;
  const std::vector<Row> rows{{{}, {{1, 1}}}, {{{2, 2}}, {{3, 1}}}, {}};
  EXPECT_EQ(collect_rows_on_page(std::span<const Row>(rows), 2), (std::vector<const Row*>{&rows[1]}));
  EXPECT_EQ(collect_rows_on_page(std::span<const Row>(rows), 1).size(), 2u);
  const std::vector<Cell> cells{{"", {}, std::nullopt}, {"a", {}, std::nullopt}, {"", {1}, std::nullopt},
                                {"", {}, 0u}};
  EXPECT_EQ(collect_nonempty_struct_cells(std::span<const Cell>(cells)).size(), 3u);
}

}  // namespace
}  // namespace pdf_kestrel::lists
