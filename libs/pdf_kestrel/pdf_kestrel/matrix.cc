/*
 * Multiplies affine matrices and turns boxes by quarter turns, in plain float arithmetic with no
 * shared state.
 */
#include "pdf_kestrel/matrix.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>

namespace pdf_kestrel {

Matrix concat_matrix(const Matrix& m, const Matrix& n) {
  // The implied third column is 0, 0, 1, so only the last row picks up n's translation.
  return {m[0] * n[0] + m[1] * n[2], m[0] * n[1] + m[1] * n[3],        m[2] * n[0] + m[3] * n[2],
          m[2] * n[1] + m[3] * n[3], m[4] * n[0] + m[5] * n[2] + n[4], m[4] * n[1] + m[5] * n[3] + n[5]};
}

void rotate_box_quarter_turns(std::uint8_t cls, float& x, float& y, float& w, float& h) {
  // Normalised first; an end that is not a number collapses the span onto its start.
  auto lo_hi = [](float v, float extent) {
    const float end = v + extent;
    if (std::isnan(end)) return std::pair{v, v};
    return std::pair{std::min(v, end), std::max(v, end)};
  };
  const auto [x0, x1] = lo_hi(x, w);
  const auto [y0, y1] = lo_hi(y, h);
  const float width = x1 - x0, height = y1 - y0;
  if (cls == 0) {
    x = x0, y = y0, w = width, h = height;
  } else if (cls == 1) {
    // A point (x, y) goes to (y, -x), so the right edge x1, negated, becomes the lowest y.
    x = y0, y = -x1, w = height, h = width;
  } else {
    // Every class other than 0 and 1 lands here; (x, y) goes to (-y, x).
    x = -y1, y = x0, w = height, h = width;
  }
}

}  // namespace pdf_kestrel
