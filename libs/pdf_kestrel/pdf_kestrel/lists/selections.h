#pragma once
// Selections over drawn rectangles that more than one table stage makes. Each reads its input
// once, front to back, never changes it, and yields a new list in input order; references
// point into the input. Float tests are ordered comparisons, so a NaN in a tested field (or a
// NaN limit) selects nothing.

#include <cstdint>
#include <span>
#include <vector>

#include "pdf_kestrel/stages.h"
#include "pdf_kestrel/types.h"

namespace pdf_kestrel::lists {

// Left x, right x, bottom y, top y.
struct Bounds {
  float x_min = 0, x_max = 0, y_min = 0, y_max = 0;
  bool operator==(const Bounds&) const = default;
};

// The page's rectangles with negative widths and heights folded to positive ones.
std::vector<Rect> collect_page_rects_normalised(std::span<const DrawnRect> rects, std::uint32_t page);

// Rectangles at most `limit` high.
std::vector<const Rect*> collect_rects_at_most_tall(std::span<const Rect> rects, float limit);
// Rectangles less than `limit` high.
std::vector<const Rect*> collect_rects_shorter_than(std::span<const Rect> rects, float limit);

}  // namespace pdf_kestrel::lists
