/*
 * Sorts a page's items, rectangles and lines into vertical strips, and measures how steady the
 * positions stored under a name are. Each strip is filled from the full lists without regard to
 * its neighbours, so something near or across a border can land in two strips. The steadiness
 * measure is the last condition the header's repeated-text template asks, after page count and
 * block marker.
 */
#include "pdf_kestrel/markdown/line_steps.h"

#include <algorithm>


#include "pdf_kestrel/markdown/line_tests.h"
#include "pdf_kestrel/text/utf8_text.h"
#include "pdf_kestrel/text/white_space.h"

namespace pdf_kestrel::markdown {

ItemGroup collect_items_in_x_range(const std::vector<TextItem>& items, float left, float tolerance, float right) {
  return keyed_items_matching(items, lists::next_item_in_x_range(left, right, tolerance).test);
}

std::vector<RegionContents> collect_region_contents(std::span<const Strip> strips, const std::vector<TextItem>& items,
                                                    std::span<const DrawnRect> rects,
                                                    std::span<const DrawnLine> lines, std::uint32_t page) {
  std::vector<RegionContents> out;
  out.reserve(strips.size());
  for (const Strip& s : strips) {
    RegionContents region;
    region.items = collect_items_in_x_range(items, s.from, 2.0f, s.to);
    const float width = s.to - s.from;
    for (const DrawnRect& r : rects)
      if (spans_overlap_mostly(r, page, s.from, s.to, width)) region.rects.push_back(r);
    // The endpoints are ordered first, so a line drawn leftwards counts too; a line from 50 to 100
    // only touches the strip 100 to 200 and stays out.
    for (const DrawnLine& l : lines)
      if (l.page == page && std::fmax(l.x1, l.x2) > s.from && std::fmin(l.x1, l.x2) < s.to) region.lines.push_back(l);
    out.push_back(std::move(region));
  }
  return out;
}

bool named_values_nearly_equal(const std::map<std::string, std::vector<float>>& values, const std::string& name,
                               float reference) {
  const auto it = values.find(name);
  // Fewer than two values have no spread to judge, so they pass; this also keeps the divisions
  // below away from zero.
  if (it == values.end() || it->second.size() < 2) return true;
  double mean = 0;
  for (float v : it->second) mean += v;
  mean /= static_cast<double>(it->second.size());
  double variance = 0;
  for (float v : it->second) variance += (v - mean) * (v - mean);
  variance /= static_cast<double>(it->second.size());
  // The values 10 and 12 against reference 10 have mean 11 and deviation 1, so 0.1 fails the
  // limit.
  return std::sqrt(variance) / reference < 0.05;
}

}  // namespace pdf_kestrel::markdown
