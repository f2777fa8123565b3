#include "pdf_kestrel/tables/detect_rects/checks.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "pdf_kestrel/tables/detect_rects/generators.h"

namespace pdf_kestrel {
namespace {

using testing::scene_word;
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

std::string words(std::size_t n) {
  std::string out;
  for (std::size_t k = 0; k < n; ++k) out += k ? " w" : "w";
  return out;
}

TEST(ItemInBox, EdgesAreInclusiveWithTheirSlack) {
  // Box: bottom 100, top 200, left 50, right 300.
  struct Case {
    float x, y, width;
    std::uint32_t page;
    bool fits, origin;
  } cases[] = {
      {45, 98, 260, 1, true, true},  // x = left − 5, right edge = right + 5 exactly
      {45, 98, 260.5f, 1, false, true},
      {44, 150, 0, 1, false, false},   // x = left − 6
      {300, 202, 0, 1, true, true},    // zero width: judged by x alone
      {100, 95, 10, 1, false, true},   // baseline 5 below: origin only
      {100, 150, 10, 2, false, false},
      {kNaN, 150, 10, 1, false, false},
      {100, kNaN, 10, 1, false, false},
  };
  for (const Case& c : cases) {
    TextItem t = scene_word("x", c.x, c.y, c.width);
    t.page = c.page;
    EXPECT_EQ(item_fits_rect(t, 1, 100, 200, 50, 300), c.fits) << c.x << " " << c.y << " " << c.width;
    EXPECT_EQ(item_origin_in_rect(t, 1, 100, 200, 50, 300), c.origin) << c.x << " " << c.y << " " << c.width;
  }
  // The centre tests: the stored centre within the box; the cell test has no baseline slack.
  const TextItem mid = scene_word("x", 90, 101, 20);  // centre 100
  EXPECT_TRUE(item_center_in_rect(mid, 1, 100, 100, 10, 10));
  EXPECT_FALSE(item_center_in_rect(mid, 1, 100.5f, 100, 10, 10));
  EXPECT_TRUE(item_center_in_cell(mid, 1, 90, 10, 101, 5));
  EXPECT_FALSE(item_center_in_cell(mid, 1, 90, 10, 101.5f, 5));
  EXPECT_TRUE(item_center_in_rect(mid, 1, 100, 103, 10, 10));  // 2 below the box
}

TEST(TextColumnCentres, RunStartsClusterIntoSupportedColumns) {
  auto centres_of = [](const std::vector<TextItem>& items) {
    std::vector<IndexedItem> refs;
    for (std::size_t i = 0; i < items.size(); ++i) refs.emplace_back(i, &items[i]);
    return text_column_centres(refs);
  };
  std::vector<TextItem> three;
  for (int line = 0; line < 10; ++line)
    for (float x : {50.0f, 200.0f, 350.0f}) three.push_back(scene_word("v", x + static_cast<float>(line % 2), 700 - 12.0f * line, 30));
  const auto got = centres_of(three);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_FLOAT_EQ(got[0], 50.5f);
  EXPECT_FLOAT_EQ(got[2], 350.5f);

  // A run continued after a gap of 1 on its line gives one start: with both halves on ten
  // lines there is one column, not two.
  std::vector<TextItem> continued;
  for (int line = 0; line < 10; ++line) {
    continued.push_back(scene_word("left", 50, 700 - 12.0f * line, 30));
    continued.push_back(scene_word("half", 81, 700 - 12.0f * line, 30));
  }
  EXPECT_EQ(centres_of(continued), (std::vector<float>{50}));

  // Two items 20 apart: tolerance 20, one group at 20 with both items near it.
  EXPECT_EQ(centres_of({scene_word("a", 10, 700, 5), scene_word("b", 30, 680, 5)}), (std::vector<float>{20}));
  // A lone item: the support threshold of 2 drops its column.
  EXPECT_TRUE(centres_of({scene_word("a", 10, 700, 5)}).empty());
  EXPECT_TRUE(centres_of({}).empty());
}

TEST(GridCounters, ProseAndFirstCellShapes) {
  EXPECT_TRUE(has_dominant_prose_cell({{words(60), words(60)}, {words(60), ""}}));    // 60 of 180
  EXPECT_FALSE(has_dominant_prose_cell({{words(60), words(60)}, {words(60), "one"}}));  // 60 of 181
  EXPECT_FALSE(has_dominant_prose_cell({{words(59), ""}}));
  EXPECT_EQ(count_wordy_cells({{"", words(6)}, {"", words(5)}, {"x", " a b c d e f "}}, 1), 2u);

  const CellGrid first_cells{{"The valve"}, {"Valve, which"}, {"ITS BODY"}, {"theory"}, {"don't"}, {"shall-be"}};
  EXPECT_EQ(count_function_word_rows(first_cells), 4u);  // "the", "which", "its", "shall"

  const CellGrid markers{{"1."}, {"(a) Scope"}, {"abc) x"}, {"12. Twelve"}, {"  iv."},
                         {"1234. No"}, {"a- no"}, {"(). no"}, {"1"}};
  EXPECT_EQ(count_enumerated_rows(markers), 5u);

  const CellGrid running{{"Pumps,"}, {"Seals and"}, {"gaskets."}, {"fittings"}, {"Hoses"}, {"\u00E9tanch\u00E9it\u00E9"}};
  // A comma above anything counts, and an open end above a lower-case start ("and" /
  // "gaskets.", "Hoses" / an accented word); a full stop above one does not.
  EXPECT_EQ(count_continuation_pairs(running), 3u);
  EXPECT_EQ(count_continuation_pairs({{"one,"}}), 0u);
}

TEST(StartsWithBulletMarker, BulletThenBlank) {
  struct Case {
    const char* text;
    bool bullet;
  } cases[] = {{"\u2022 item", true}, {"  \u25CF item", true}, {"\u25CB x", true}, {"\u25E6 x", true},
               {"- item", true},      {"* item", true},        {"-item", false},   {"\u2022item", false},
               {"1. item", false},    {"", false},             {"\u2013 dash", false}};
  for (const Case& c : cases) EXPECT_EQ(starts_with_bullet_marker(c.text), c.bullet) << c.text;
}

}  // namespace
}  // namespace pdf_kestrel
