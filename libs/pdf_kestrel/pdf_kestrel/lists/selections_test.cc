/*
 * Pins down the folding of negative extents, the page filter, and the difference between the
 * inclusive and the strict height limit, with NaN on either side of the comparison.
 */
#include "pdf_kestrel/lists/selections.h"

#include <array>
#include <limits>

#include <gtest/gtest.h>

namespace pdf_kestrel::lists {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

TEST(ShapeSelections, NegativeExtentsFold) {
  const std::vector<DrawnRect> rects{{10, 20, -5, -4, 1}, {10, 20, 5, -8, 1}, {10, 20, -4, -7, 2},
                                     {0, 0, 3, -6, 1}, {0, 0, 3, 6, 1}};
  const auto normal = collect_page_rects_normalised(rects, 1);
  ASSERT_EQ(normal.size(), 4u);
  // From 10, 20, -5, -4: x is 10 - 5 and y is 20 - 4.
  EXPECT_EQ((std::array{normal[0].x, normal[0].y, normal[0].width, normal[0].height}),
            (std::array{5.f, 16.f, 5.f, 4.f}));
  EXPECT_EQ((std::array{normal[1].x, normal[1].y, normal[1].width, normal[1].height}),
            (std::array{10.f, 12.f, 5.f, 8.f}));
  EXPECT_EQ(collect_page_rects_normalised(rects, 2).size(), 1u);
}

TEST(ShapeSelections, HeightLimits) {
  const std::vector<Rect> heights{{0, 0, 1, 40}, {0, 0, 1, 40.5f}, {0, 0, 1, 100}, {0, 0, 1, 99}, {0, 0, 1, kNaN}};
  // Only the height equal to the limit passes; 40.5 is already too tall.
  EXPECT_EQ(collect_rects_at_most_tall(heights, 40).size(), 1u);
  // 40, 40.5 and 99 pass; 100 fails the strict test and NaN fails every comparison.
  EXPECT_EQ(collect_rects_shorter_than(heights, 100).size(), 3u);
  EXPECT_TRUE(collect_rects_shorter_than(heights, kNaN).empty());
}

}  // namespace
}  // namespace pdf_kestrel::lists
