/*
 * Checks the matrix product and the box turns against small literal values, exactly for matrices
 * and within a few ULPs for boxes.
 */
#include "pdf_kestrel/matrix.h"

#include <gtest/gtest.h>

#include "pdf_kestrel/types.h"

namespace pdf_kestrel {
namespace {

TEST(SmallServices, ConcatMatrixAppliesTheLeftFirst) {
  const Matrix scale{2, 0, 0, 3, 0, 0};
  const Matrix translate{1, 0, 0, 1, 5, 7};
  EXPECT_EQ(concat_matrix(scale, translate), (Matrix{2, 0, 0, 3, 5, 7}));
  // With the translation first, the scale also acts on the offset: 5 * 2 = 10 and 7 * 3 = 21.
  EXPECT_EQ(concat_matrix(translate, scale), (Matrix{2, 0, 0, 3, 10, 21}));
  const Matrix rot{0, 1, -1, 0, 0, 0};
  // Two quarter turns make a half turn, negating both axes.
  EXPECT_EQ(concat_matrix(rot, rot), (Matrix{-1, 0, 0, -1, 0, 0}));
}

TEST(SmallServices, QuarterTurnsOfBoxes) {
  struct Case {
    std::uint8_t cls;
    Rect in, out;
  };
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
    // Without the cast the std::uint8_t would print as a character, not a number.
    EXPECT_FLOAT_EQ(r.x, c.out.x) << int(c.cls);
    EXPECT_FLOAT_EQ(r.y, c.out.y) << int(c.cls);
    EXPECT_FLOAT_EQ(r.width, c.out.width) << int(c.cls);
    EXPECT_FLOAT_EQ(r.height, c.out.height) << int(c.cls);
  }
}

}  // namespace
}  // namespace pdf_kestrel
