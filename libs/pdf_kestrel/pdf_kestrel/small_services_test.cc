/*
 * Pins down the small helpers with hand-computed values. The cases concentrate on edges: equal
 * coordinates, tokens with missing digits, negative box sizes, and an index outside the item list.
 */
#include "pdf_kestrel/small_services.h"

#include <gtest/gtest.h>

namespace pdf_kestrel {
namespace {

TEST(SmallServices, ConcatMatrixAppliesTheLeftFirst) {
  const Matrix scale{2, 0, 0, 3, 0, 0};
  const Matrix translate{1, 0, 0, 1, 5, 7};
  EXPECT_EQ(concat_matrix(scale, translate), (Matrix{2, 0, 0, 3, 5, 7}));
  // The translation is applied first and then scaled too: 5 * 2 = 10 and 7 * 3 = 21.
  EXPECT_EQ(concat_matrix(translate, scale), (Matrix{2, 0, 0, 3, 10, 21}));
  const Matrix rot{0, 1, -1, 0, 0, 0};
  EXPECT_EQ(concat_matrix(rot, rot), (Matrix{-1, 0, 0, -1, 0, 0}));
}

TEST(SmallServices, SkipNumberToken) {
  struct Case {
    std::string in;
    std::size_t end;
  };
  // A lone sign and a bare point are consumed as well, so the skipper does not check that digits
  // are present.
  for (const Case& c : {Case{"-12.5x", 5}, Case{"+", 1}, Case{".5", 2}, Case{"7.", 2}, Case{"x", 0}, Case{"12 3", 2}}) {
    std::size_t pos = 0;
    skip_number_token(as_bytes(c.in), c.in.size(), pos);
    EXPECT_EQ(pos, c.end) << c.in;
  }
  std::size_t pos = 0;
  // The limit stops the scan at 3 although more digits follow.
  skip_number_token(as_bytes("123456"), 3, pos);
  EXPECT_EQ(pos, 3u);
}

TEST(SmallServices, CountsOverSortedIndexLists) {
  std::vector<TextItem> items(4);
  for (int i = 0; i < 4; ++i) {
    items[i].x = static_cast<float>(10 * i);
    items[i].y = static_cast<float>(100 + 10 * i);
  }
  const std::vector<std::size_t> order{0, 1, 2, 3};
  TextItem ref;
  // Equals the x of the third item, so a count of 3 shows that the comparison includes ties.
  ref.x = 20;
  ref.y = 123;
  EXPECT_EQ(count_items_left_of(order, items, ref), 3u);
  EXPECT_EQ(count_items_below_by_3(order, items, ref), 3u);   // 120 <= 120
  EXPECT_EQ(count_items_below_threshold(order, items, ref, 3), 2u);  // 120 < 120 is false
  EXPECT_EQ(count_items_left_of({}, items, ref), 0u);
}

TEST(SmallServices, QuarterTurnsOfBoxes) {
  struct Case {
    std::uint8_t cls;
    Rect in, out;
  };
  // Negative widths are folded first: x 10 with width -4 becomes x 6 with width 4. In the wide
  // class 1 box the right edge 40 becomes y -40.
  const Case cases[] = {
      {0, {10, 20, -4, 6}, {6, 20, 4, 6}},
      {1, {10, 20, 4, 6}, {20, -14, 6, 4}},
      {2, {10, 20, 4, 6}, {-26, 10, 6, 4}},
      {1, {10, 20, 30, 5}, {20, -40, 5, 30}},
      {0, {50, 0, -10, 1}, {40, 0, 10, 1}},
  };
  for (const Case& c : cases) {
    Rect r = c.in;
    rotate_box_quarter_turns(c.cls, r.x, r.y, r.width, r.height);
    EXPECT_FLOAT_EQ(r.x, c.out.x) << int(c.cls);
    EXPECT_FLOAT_EQ(r.y, c.out.y) << int(c.cls);
    EXPECT_FLOAT_EQ(r.width, c.out.width) << int(c.cls);
    EXPECT_FLOAT_EQ(r.height, c.out.height) << int(c.cls);
  }
}

// The abort ends the process, so this has to run as a death test.
TEST(SmallServicesDeathTest, IndexOutsideTheItemsStops) {
  std::vector<TextItem> items(1);
  EXPECT_DEATH(count_items_left_of({5}, items, items[0]), "");
}

}  // namespace
}  // namespace pdf_kestrel
