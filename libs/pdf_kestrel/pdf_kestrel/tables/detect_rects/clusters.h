#pragma once
// Drawn rectangles that touch or nearly touch, grouped into clusters: each cluster is a
// candidate table (or chart) for the rectangle detector. Also the test that drops the
// page-sized background rectangles some producers draw under every page.

#include <cstddef>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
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
// test, so such a rectangle touches whatever it is tested against. Inline: the grouping makes
// this test for most pairs of a dense page.
inline bool rects_touch(const RectBox& a, const RectBox& b, float t) {
  if (b.y - t > a.y + a.height + t) return false;
  if (b.x - t > a.x + a.width + t) return false;
  if (a.x - t > b.x + b.width + t) return false;
  if (a.y - t > b.y + b.height + t) return false;
  return true;
}

// The component budgets: a component of this many members takes no further part, a pair
// pass stops after this many tests, and a rectangle over more grid cells than this on an
// axis is handled apart from the grid.
inline constexpr std::size_t kClusterCap = 2000;
inline constexpr std::size_t kPairPassBudget = 16384;
inline constexpr std::int64_t kGridSpanLimit = 64;

// What was worked out from the last few long lists of rectangles on this thread, under the key
// each was asked with: a list equal to a kept one bit for bit, under an equal key, takes the
// kept result. A page's passes ask about the same boxes of that page, and pages drawn on one
// form give the same boxes again. Short lists are worked out faster than they compare and
// are not kept; 32 lists of at most 16,384 rectangles in all are, enough for the extraction of
// a few dozen pages to leave its lists for their conversion.
template <class Key, class Result>
class KeptForRects {
 public:
  static constexpr std::size_t kShortestKept = 32;

  const Result* find(std::span<const RectBox> rects, const Key& key) const {
    for (const Entry& e : entries_)
      if (e.key == key && e.rects.size() == rects.size() &&
          std::memcmp(e.rects.data(), rects.data(), rects.size_bytes()) == 0)
        return &e.result;
    return nullptr;
  }

  void keep(std::span<const RectBox> rects, const Key& key, const Result& result) {
    if (rects.size() < kShortestKept || rects.size() > kKeptRects) return;
    while (!entries_.empty() && (entries_.size() >= kEntries || kept_rects_ + rects.size() > kKeptRects)) {
      kept_rects_ -= entries_.front().rects.size();
      entries_.erase(entries_.begin());
    }
    entries_.push_back({{rects.begin(), rects.end()}, key, result});
    kept_rects_ += rects.size();
  }

 private:
  static_assert(sizeof(RectBox) == 4 * sizeof(float), "rectangles compare as their bytes");
  static constexpr std::size_t kEntries = 32, kKeptRects = 16384;
  struct Entry {
    std::vector<RectBox> rects;
    Key key;
    Result result;
  };
  std::vector<Entry> entries_;
  std::size_t kept_rects_ = 0;
};

// Connected components of `rects_touch` with at least `min_size` members, each as
// ascending indices, ordered by their union-find root. Dense pages may leave touching
// rectangles in different clusters once the budgets run out.
std::vector<std::vector<std::size_t>> group_rects(std::span<const RectBox> rects, std::size_t min_size,
                                                  float tolerance);

// The clusters of `group_rects`, in the order of their first members: for callers that look
// only at which rectangles each holds. Where no budget can run out, and every coordinate is a
// number, the touching pairs are found by a sweep upward instead of cell by cell.
std::vector<std::vector<std::size_t>> group_rects_by_members(std::span<const RectBox> rects, std::size_t min_size,
                                                             float tolerance);

// Without the page backgrounds: at least 8 rectangles from near the origin (x < 5, y < 5)
// spanning 0.9 of the drawing's extent on both axes, and with `require_majority` at least
// three quarters of all rectangles. Otherwise the list as it came.
std::vector<RectBox> remove_page_background_rects(std::span<const RectBox> rects, bool require_majority);

// The rects with each one given again at the same place (to half a point) left out, in order:
// a page that clips to its whole box before every cell gives that box once per cell.
std::vector<RectBox> without_repeated_rects(std::vector<RectBox> rects);

// Bounds that any rectangle widens: lows at +infinity, highs at −infinity.
inline constexpr Box kNoBounds{std::numeric_limits<float>::infinity(), std::numeric_limits<float>::infinity(),
                               -std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity()};
// The box widened to the rectangle (x, y to x + width, y + height); NaN components do not count.
inline void extend_bounds(Box& box, const RectBox& r) {
  box.x0 = std::fmin(box.x0, r.x);
  box.y0 = std::fmin(box.y0, r.y);
  box.x1 = std::fmax(box.x1, r.x + r.width);
  box.y1 = std::fmax(box.y1, r.y + r.height);
}
// The union of the rectangles with `start`: smallest x0 and y0, largest x1 and y1.
inline Box union_rect_bounds(std::span<const RectBox> rects, Box start = kNoBounds) {
  for (const RectBox& r : rects) extend_bounds(start, r);
  return start;
}

// The entries at `indices`, in index order (every index lies within `entries`).
template <class T>
std::vector<T> gather_by_index(std::span<const std::size_t> indices, std::span<const T> entries) {
  std::vector<T> out;
  out.reserve(indices.size());
  for (std::size_t k : indices) out.push_back(entries[k]);
  return out;
}

}  // namespace pdf_kestrel
