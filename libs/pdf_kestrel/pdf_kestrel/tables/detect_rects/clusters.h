#pragma once
// Drawn rectangles that touch or nearly touch, grouped into clusters: each cluster is a
// candidate table (or chart) for the rectangle detector. Also the test that drops the
// page-sized background rectangles some producers draw under every page.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "pdf_kestrel/types.h"

namespace pdf_kestrel {

inline constexpr const char* kDetectRectsLog = "pdf_kestrel::tables::detect_rects";

// x (left), y (bottom, upward), width, height; width and height never negative. Drawn
// rectangles become RectBoxes once, where the detector takes them in
// (`lists::collect_page_rects_normalised` folds negative sizes).
using RectBox = Rect;

// The boxes grown by `t` on every side overlap or touch. A NaN coordinate fails every side
// test, so such a rectangle touches whatever it is tested against.
bool rects_touch(const RectBox& a, const RectBox& b, float t);

// The component budgets: a component of this many members takes no further part, a pair
// pass stops after this many tests, and a rectangle over more grid cells than this on an
// axis is handled apart from the grid.
inline constexpr std::size_t kClusterCap = 2000;
inline constexpr std::size_t kPairPassBudget = 16384;
inline constexpr std::int64_t kGridSpanLimit = 64;

// Connected components of `rects_touch` with at least `min_size` members, each as
// ascending indices, ordered by their union-find root. Dense pages may leave touching
// rectangles in different clusters once the budgets run out.
std::vector<std::vector<std::size_t>> group_rects(std::span<const RectBox> rects, std::size_t min_size,
                                                  float tolerance);

// Without the page backgrounds: at least 8 rectangles from near the origin (x < 5, y < 5)
// spanning 0.9 of the drawing's extent on both axes, and with `require_majority` at least
// three quarters of all rectangles. Otherwise the list as it came.
std::vector<RectBox> remove_page_background_rects(std::span<const RectBox> rects, bool require_majority);

// The entries at `indices`, in index order (every index lies within `entries`).
template <class T>
std::vector<T> gather_by_index(std::span<const std::size_t> indices, std::span<const T> entries) {
  std::vector<T> out;
  out.reserve(indices.size());
  for (std::size_t k : indices) out.push_back(entries[k]);
  return out;
}

}  // namespace pdf_kestrel
