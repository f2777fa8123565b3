#include "pdf_kestrel/markdown/line_steps.h"

#include <gtest/gtest.h>

namespace pdf_kestrel::markdown {
namespace {

TextItem at(float x, float y, std::uint32_t page = 1, std::string text = "w") {
  TextItem t;
  t.text = std::move(text);
  t.x = x, t.y = y, t.page = page, t.width = 10, t.font_size = 10;
  return t;
}

TEST(LineSteps, KeyedSelectionsByPosition) {
  const std::vector<TextItem> items{at(98, 100), at(97.5f, 100), at(200, 100), at(202, 100), at(150, 300)};
  EXPECT_EQ(collect_items_in_x_range(items, 100, 2, 200).keys, (std::vector<std::uint64_t>{0, 2, 4}));
  const BandBox box{310, 95, 140, 160};
  EXPECT_EQ(collect_items_in_box(items, box, 0).keys, (std::vector<std::uint64_t>{4}));
  EXPECT_EQ(collect_items_in_y_band(items, {105, 100, 0, 0}, 0).keys, (std::vector<std::uint64_t>{0, 1, 2, 3}));
  const ItemGroup band = collect_items_in_y_band(items, {99, 0, 0, 0}, 1);
  EXPECT_EQ(collect_items_not_in_key_set(band, {1, 3}).keys, (std::vector<std::uint64_t>{0, 2}));
  const std::vector<TextItem> paged{at(0, 0, 1), at(0, 0, 2), at(50, 0, 1)};
  auto in_figure = [](const TextItem& t, const std::vector<Rect>&) { return t.x > 40; };
  EXPECT_EQ(collect_page_items_outside_figures(paged, 1, {}, in_figure).keys, (std::vector<std::uint64_t>{0}));
  EXPECT_EQ(collect_items_outside_figures(paged, {}, in_figure).keys, (std::vector<std::uint64_t>{0, 1}));
  const std::vector<std::pair<std::uint64_t, const TextItem*>> pairs{{7, &paged[2]}, {3, &paged[1]}};
  const auto copies = clone_pair_item_refs(std::span<const std::pair<std::uint64_t, const TextItem*>>(pairs));
  ASSERT_EQ(copies.size(), 2u);
  EXPECT_EQ(copies[0].x, 50);
  EXPECT_EQ(copies[1].page, 2u);
}

TEST(LineSteps, RegionContentsOfVerticalStrips) {
  const std::vector<TextItem> items{at(98, 0), at(97.5f, 0), at(202, 0), at(201.9f, 0)};
  const std::vector<DrawnRect> rects{
      {120, 0, 50, 10, 1},   // narrow, inside
      {150, 0, 100, 10, 1},  // wide, half outside
      {90, 0, 105, 10, 1},   // wide, mostly inside
      {300, 0, -150, 10, 1}, // drawn leftwards: 150..300, half outside
      {120, 0, 50, 10, 2},   // another page
  };
  const std::vector<DrawnLine> lines{{50, 0, 100, 0, 1}, {99, 0, 101, 0, 1}, {200, 5, 260, 5, 1}, {150, 0, 160, 0, 2}};
  const Strip strips[] = {{100, 200}};
  const auto regions = collect_region_contents(strips, items, rects, lines, 1);
  ASSERT_EQ(regions.size(), 1u);
  EXPECT_EQ(regions[0].items.keys, (std::vector<std::uint64_t>{0, 3}));
  std::vector<float> xs;
  for (const DrawnRect& r : regions[0].rects) xs.push_back(r.x);
  EXPECT_EQ(xs, (std::vector<float>{120, 90}));
  ASSERT_EQ(regions[0].lines.size(), 1u);
  EXPECT_EQ(regions[0].lines[0].x1, 99);
}

TEST(LineSteps, RepeatedTextsAndEntriesSeenOften) {
  EXPECT_TRUE(named_values_nearly_equal({{"a", {10, 10.2f}}}, "a", 10));
  EXPECT_FALSE(named_values_nearly_equal({{"a", {10, 12}}}, "a", 10));
  EXPECT_TRUE(named_values_nearly_equal({{"a", {10}}}, "a", 10));
  EXPECT_TRUE(named_values_nearly_equal({}, "a", 10));
  std::map<std::string, std::set<std::uint32_t>> pages{
      {"Journal of Things", {1, 2, 3}}, {"# Heading", {1, 2, 3}}, {"twice", {1, 2}}, {"moving", {1, 2, 3}}};
  const std::map<std::string, std::vector<float>> positions{{"Journal of Things", {700, 700.5f, 700}},
                                                            {"moving", {100, 400, 700}}};
  std::set<std::string> repeated;
  collect_repeated_line_texts(pages, 3, positions, 792, repeated,
                              [](std::string_view t) { return t.starts_with("#"); });
  EXPECT_EQ(repeated, std::set<std::string>{"Journal of Things"});
  std::map<std::string, std::pair<int, std::set<std::uint32_t>>> seen{{"two", {1, {1, 2}}}, {"three", {2, {1, 2, 3}}}};
  std::map<std::string, int> kept;
  keep_entries_seen_three_times(seen, kept);
  EXPECT_EQ(kept, (std::map<std::string, int>{{"three", 2}}));
  const int values[] = {7, 8};
  const auto tagged = tag_second_list_entries(std::span<const int>(values), 5);
  ASSERT_EQ(tagged.size(), 2u);
  EXPECT_EQ(tagged[1].index, 6u);
  EXPECT_TRUE(tagged[1].second_list);
  EXPECT_FALSE(tag_first_list_entries(std::span<const int>(values), 0)[0].second_list);
}

TEST(LineSteps, NumbersAndNumerals) {
  using Pieces = std::vector<std::string_view>;
  struct Case {
    Pieces pieces;
    std::optional<std::vector<std::uint32_t>> values;
  } cases[] = {
      {{"7", "123"}, std::vector<std::uint32_t>{7, 123}},
      {{"7", "1234"}, std::nullopt},
      {{"1a"}, std::nullopt},
      {{""}, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(collect_short_numbers(c.pieces), c.values);
  EXPECT_EQ(collect_roman_digit_values("XIV"), (std::vector<std::uint32_t>{10, 1, 5}));
  EXPECT_EQ(collect_roman_digit_values("LC"), (std::vector<std::uint32_t>{50, 100}));
  EXPECT_FALSE(collect_roman_digit_values("XIv"));
  EXPECT_FALSE(collect_roman_digit_values("MD"));
}

TEST(LineSteps, FoldsOverLines) {
  TextLine first, second;
  first.items = {at(10, 0, 1, "Chapter"), at(80, 0, 1, "\u00C9TUDE")};
  first.items[1].x = std::numeric_limits<float>::quiet_NaN();
  second.items = {at(300, 0, 1, "End")};
  const std::vector<TextLine> lines{first, second};
  EXPECT_EQ(max_line_item_right_edge(lines, 0), 310);
  EXPECT_EQ(max_line_item_right_edge(lines, 500), 500);
  EXPECT_EQ(collect_rendered_texts(lines).size(), 2u);
  std::set<std::string> lowered;
  const std::size_t picked[] = {1, 0};
  collect_lowered_line_texts(picked, lines, lowered);
  EXPECT_TRUE(lowered.contains("end"));
  EXPECT_EQ(collect_item_texts_by_index(std::span<const std::size_t>(picked).first(1), lines),
            std::vector<std::string>{"End"});
  std::size_t chapters = 0;
  for (const std::string& t : lowered) chapters += t.find("chapter") == 0 && t.find("\u00E9tude") != std::string::npos;
  EXPECT_EQ(chapters, 1u);
}

}  // namespace
}  // namespace pdf_kestrel::markdown
