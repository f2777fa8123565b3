/*
 * Picks rectangles out of a list by page or by height. The page selection builds new, normalised
 * rectangles, while the height selections share one filter and return pointers.
 */
#include "pdf_kestrel/lists/selections.h"

#include <cmath>

namespace pdf_kestrel::lists {
namespace {

template <class Test>
std::vector<const Rect*> rects_where(std::span<const Rect> rects, Test test) {
  std::vector<const Rect*> out;
  // The loop variable must stay a reference, or the stored addresses would not be those of the
  // caller's elements.
  for (const Rect& r : rects)
    if (test(r)) out.push_back(&r);
  return out;
}

}  // namespace

std::vector<Rect> collect_page_rects_normalised(std::span<const DrawnRect> rects, std::uint32_t page) {
  std::vector<Rect> out;
  for (const DrawnRect& r : rects) {
    if (r.page != page) continue;
    // The corner moves by the negative extent: x 10 with width -5 becomes x 5, width 5.
    out.push_back(Rect{r.width < 0 ? r.x + r.width : r.x, r.height < 0 ? r.y + r.height : r.y, std::fabs(r.width),
                       std::fabs(r.height)});
  }
  return out;
}

std::vector<const Rect*> collect_rects_at_most_tall(std::span<const Rect> rects, float limit) {
  return rects_where(rects, [&](const Rect& r) { return r.height <= limit; });
}

std::vector<const Rect*> collect_rects_shorter_than(std::span<const Rect> rects, float limit) {
  return rects_where(rects, [&](const Rect& r) { return r.height < limit; });
}

}  // namespace pdf_kestrel::lists
