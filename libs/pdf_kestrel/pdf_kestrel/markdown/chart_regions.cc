/*
 * Finds the chart areas of a document page by page and tells which text items belong to them.
 * Plain text items, drawn rectangles and drawn lines are grouped by page, turned into candidate
 * boxes by the two table hint detectors, merged where they touch and returned as rectangles. A
 * candidate from lines must first pass a test for a column gutter inside it; one from rectangles
 * is taken as it is. The membership test used there is the same one that item_in_figure_region
 * applies later to the finished regions, so both steps agree on what lies inside.
 */
#include "pdf_kestrel/markdown/chart_regions.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "pdf_kestrel/markdown/classify.h"
#include "pdf_kestrel/markdown/column_split.h"
#include "pdf_kestrel/markdown/line_tests.h"
#include "pdf_kestrel/tables/detect_lines.h"
#include "pdf_kestrel/tables/detect_rects/chart.h"
#include "pdf_kestrel/text/white_space.h"

namespace pdf_kestrel {

namespace {

Box box_of_rect(const Rect& r) { return {r.x, r.y, r.x + r.width, r.y + r.height}; }
Rect rect_of_box(const Box& b) { return {b.x0, b.y0, b.x1 - b.x0, b.y1 - b.y0}; }
Box box_of_hint(const std::array<float, 4>& h) { return {h[0], h[1], h[2], h[3]}; }

bool is_lone_mark(std::string_view t) {
  return t.empty() || t == "-" || t == "*" || t == "\u2022" || t == "\u25CF" || t == "\u25CB" || t == "\u25E6";
}

// Handles an item whose baseline may lie outside the region. Lone bullets and list items are
// refused, since they belong to running text; caption words pass at once, and other text must be
// short, or fairly narrow and well over the region.
bool is_nearby_label(const TextItem& item, const Box& r) {
  if (!(r.y0 - 20 <= item.y && item.y <= r.y1 + 20)) return false;
  const std::string_view t = trim_white_space(item.text);
  if (is_lone_mark(t) || is_list_item_start(t)) return false;
  const float low = std::fmin(r.y0, r.y1), high = std::fmax(r.y0, r.y1);
  const float dist = item.y < low ? low - item.y : item.y > high ? item.y - high : 0.0f;
  if (!(dist <= 20)) return false;
  if (starts_with_caption_word(t)) return true;
  // The type size sets the limits below and is never under 1, so a zero height cannot make them
  // vanish. At size 10 a text up to 185 wide passes anywhere within the 20.
  const float size = std::fmax(std::fmax(item.rotation == 0 ? item.height : item.font_size, item.font_size), 1.0f);
  const float left = std::fmin(item.x, item.x + item.width), right = std::fmax(item.x, item.x + item.width);
  const float w = std::fmax(right - left, 1.0f);
  if (w <= 18.5f * size) return true;
  const float overlap = std::fmin(right, std::fmax(r.x0, r.x1)) - std::fmax(left, std::fmin(r.x0, r.x1));
  // Longer text needs three things together. With size 10 and a region 400 wide it may be 300 wide
  // at most, lie 18.5 away at most, and have 80 per cent of its width over the region.
  return w <= 0.75f * std::fmax(std::fabs(r.x1 - r.x0), 1.0f) && dist <= std::fmin(20.0f, std::fmax(6.0f, 1.85f * size)) &&
         overlap >= 0.8f * w;
}

}  // namespace

bool item_in_region_box(const TextItem& item, const Box& r) {
  const float centre = item.x + 0.5f * item.width;
  if (!(r.x0 - 20 <= centre && centre <= r.x1 + 20)) return false;
  return (r.y0 <= item.y && item.y <= r.y1) || is_nearby_label(item, r);
}

bool item_in_figure_region(const TextItem& item, const std::vector<Rect>& regions) {
  return std::any_of(regions.begin(), regions.end(), [&](const Rect& r) { return item_in_region_box(item, box_of_rect(r)); });
}

std::vector<Box> merge_chart_candidates(std::span<const Box> rect_candidates, std::span<const Box> line_candidates) {
  std::vector<Box> out;
  auto add = [&](const Box& c) {
    // Corners are put in order first, because the touch test below assumes x0 <= x1 and y0 <= y1.
    Box cand{std::fmin(c.x0, c.x1), std::fmin(c.y0, c.y1), std::fmax(c.x0, c.x1), std::fmax(c.y0, c.y1)};
    for (std::size_t i = 0; i < out.size();) {
      const Box& e = out[i];
      if (e.x0 <= cand.x1 + 3 && cand.x0 <= e.x1 + 3 && e.y0 <= cand.y1 + 3 && cand.y0 <= e.y1 + 3) {
        // The candidate grows as it absorbs an entry, so the entries after this one are tested
        // against the larger box.
        cand = {std::fmin(cand.x0, e.x0), std::fmin(cand.y0, e.y0), std::fmax(cand.x1, e.x1), std::fmax(cand.y1, e.y1)};
        // The last entry fills the gap and i stays put, so the moved entry is tested next. With A,
        // B, C in the list, a candidate touching only A leaves C, B and then the merged box.
        out[i] = out.back();
        out.pop_back();
      } else {
        ++i;
      }
    }
    out.push_back(cand);
  };
  for (const Box& c : rect_candidates) add(c);
  for (const Box& c : line_candidates) add(c);
  return out;
}

// Each page sees only its own rectangles and lines: both candidate sources read nothing
// of other pages, and a long document is not walked once per page. A page's items are read
// in place where they lie together in the list, and otherwise copied one page at a time, so
// the document's list is never held twice.
FigureRegions group_text_items_by_page(const std::vector<TextItem>& items, const std::vector<DrawnRect>& rects,
                                       const std::vector<DrawnLine>& lines) {
  std::map<std::uint32_t, std::vector<std::size_t>> positions;
  for (std::size_t k = 0; k < items.size(); ++k)
    if (items[k].kind.is_plain_text()) positions[items[k].page].push_back(k);
  std::unordered_map<std::uint32_t, std::vector<DrawnRect>> rects_at;
  std::unordered_map<std::uint32_t, std::vector<DrawnLine>> lines_at;
  for (const DrawnRect& r : rects)
    if (positions.contains(r.page)) rects_at[r.page].push_back(r);
  for (const DrawnLine& l : lines)
    if (positions.contains(l.page)) lines_at[l.page].push_back(l);
  static const std::vector<DrawnRect> no_rects;
  static const std::vector<DrawnLine> no_lines;
  const RegionMembership inside = [](const TextItem& item, const Box& region) { return item_in_region_box(item, region); };
  const GutterFinder gutter = [](std::span<const TextItem> page_items) { return find_two_column_gutter(page_items); };
  FigureRegions out;
  std::vector<TextItem> gathered;
  for (const auto& [page, at] : positions) {
    const auto r = rects_at.find(page);
    const auto l = lines_at.find(page);
    // Both candidate sources start from drawn shapes: a page without any has no figure.
    if (r == rects_at.end() && l == lines_at.end()) continue;
    std::span<const TextItem> page_items;
    // Positions are ascending without repeats, so first and last alone prove a gapless run: 7, 8,
    // 9 gives 9 - 7 + 1 = 3 for three items, while 7, 9 gives 3 for two and has to be copied.
    if (at.back() - at.front() + 1 == at.size()) {
      page_items = std::span<const TextItem>(items).subspan(at.front(), at.size());
    } else {
      // The buffer is reused from page to page; page_items may point into it, so the span must not
      // outlive this turn of the loop.
      gathered.clear();
      gathered.reserve(at.size());
      for (std::size_t k : at) gathered.push_back(items[k]);
      page_items = gathered;
    }
    const std::vector<DrawnRect>& page_rects = r == rects_at.end() ? no_rects : r->second;
    const std::vector<DrawnLine>& page_lines = l == lines_at.end() ? no_lines : l->second;
    std::vector<Box> from_rects, from_lines;
    for (const auto& h : rect_table_hints(page_items, page_rects, page)) from_rects.push_back(box_of_hint(h));
    for (const auto& h : line_table_hints(page_lines, page_rects, page)) {
      const Box box = box_of_hint(h);
      if (chart_region_has_inner_gutter(page_items, box, inside, gutter)) from_lines.push_back(box);
    }
    const std::vector<Box> merged = merge_chart_candidates(from_rects, from_lines);
    // Leaving before out[page] is touched keeps pages without regions out of the map, as the
    // lookup would create an empty entry.
    if (merged.empty()) continue;
    auto& list = out[page];
    for (const Box& b : merged) list.push_back(rect_of_box(b));
  }
  return out;
}

}  // namespace pdf_kestrel
