/*
 * Turns positioned text items into lines in reading order, page by page. layout_page may first
 * drop furniture, which it judges over all pages together, then groups the items by page number
 * and runs one PageLayout for each. That object tries an image-anchored split, then horizontal
 * bands, then the page as one block. An attempt that declines returns an empty optional and leaves
 * the items untouched, while one that succeeds moves them out, so the checks must come before the
 * moves. merge_bands and region_of are the steps of the banded attempt that need no page state.
 */
#include "pdf_kestrel/extractor/layout/page_layout.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "pdf_kestrel/extractor/layout/assign.h"
#include "pdf_kestrel/extractor/layout/columns.h"
#include "pdf_kestrel/extractor/layout/furniture.h"
#include "pdf_kestrel/extractor/layout/lines.h"
#include "pdf_kestrel/extractor/layout/prose.h"
#include "pdf_kestrel/float_order.h"
#include "pdf_kestrel/lists/item_steps.h"
#include "pdf_kestrel/lists/pruning.h"
#include "pdf_kestrel/log.h"

namespace pdf_kestrel {
namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kGutterShift = 25.0f;  // bands whose gutters lie this close share columns
// Counts body items, without margin page numbers: a page with 39 is never cut into bands, one with
// 40 may be.
constexpr std::size_t kMinBandedBody = 40;

// Returns a pointer into the map, so the map must outlive its use. Null means that the page has no
// entry, which callers keep apart from an entry that is empty.
template <class V>
const V* find_page(const std::map<std::uint32_t, V>& map, std::uint32_t page) {
  auto it = map.find(page);
  return it == map.end() ? nullptr : &it->second;
}

void append(std::vector<TextLine>& out, std::vector<TextLine> lines) {
  for (TextLine& l : lines) out.push_back(std::move(l));
}

// Gives "None" for a page without an entry and "[]" for an empty entry, so the log shows which of
// the two made the page chart-aware.
std::string chart_rects_text(const std::vector<Box>* rects) {
  if (!rects) return "None";
  auto i32 = [](float f) {
    // Saturates before narrowing, because casting an out-of-range float straight to an integer is
    // undefined behaviour: 1e20 comes out as 2147483647.
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(saturating_i64(f), INT32_MIN, INT32_MAX));
  };
  std::string out = "[";
  for (const Box& r : *rects) {
    // A size above 1 means that a rectangle already follows the opening bracket.
    if (out.size() > 1) out += ", ";
    out += fmt::format("({}, {}, {}, {})", i32(r.x0), i32(r.y0), i32(r.x1), i32(r.y1));
  }
  return out + "]";
}

// The pointers hold only while the vector is neither resized nor destroyed.
std::vector<const TextItem*> refs_of(const std::vector<TextItem>& items) {
  std::vector<const TextItem*> refs;
  refs.reserve(items.size());
  for (const TextItem& t : items) refs.push_back(&t);
  return refs;
}

// Cuts between horizontal bands of the body where the running lowest bottom lies far above
// the next top.
std::vector<BandCut> y_band_cuts(std::span<const TextItem> body) {
  // fmin and fmax pass over a NaN operand, so one odd x doesn't spoil the extent. An empty body
  // leaves -inf as the width and ends at the finite check.
  float lo = kInf, hi = -kInf;
  for (const TextItem& t : body) {
    lo = std::fmin(lo, t.x);
    hi = std::fmax(hi, t.x + t.effective_width());
  }
  const float width = hi - lo;
  if (!std::isfinite(width)) return {};
  struct Span {
    float top, bottom;
  };
  std::vector<Span> spans;
  for (const TextItem& t : body) {
    // Items wider than 60% of the body take no part: in a body 468 wide, those over 280.8. The
    // negated test also drops a NaN width.
    if (!(t.effective_width() <= 0.6f * width)) continue;
    // A negative height counts as zero, so that a top never lies below its own bottom.
    const float h = t.rotation == 0.0f ? t.height : t.font_size;
    const Span s{t.y + std::max(h, 0.0f), t.y};
    if (std::isfinite(s.top) && std::isfinite(s.bottom)) spans.push_back(s);
  }
  // Leaves before the trace message, so a page with too few intervals logs nothing about bands.
  if (spans.size() < 10) return {};
  std::stable_sort(spans.begin(), spans.end(),
                   [](const Span& a, const Span& b) { return total_order_key(a.top) > total_order_key(b.top); });
  std::vector<float> bottoms;
  for (const Span& s : spans) bottoms.push_back(s.bottom);
  std::stable_sort(bottoms.begin(), bottoms.end(), [](float a, float b) { return total_less(b, a); });
  std::vector<float> steps;
  // Neighbouring bottoms at most 1 apart count as the same line. Without this, items side by side
  // would add zero steps and pull the median down.
  for (std::size_t i = 0; i + 1 < bottoms.size(); ++i)
    if (bottoms[i] - bottoms[i + 1] > 1.0f) steps.push_back(bottoms[i] - bottoms[i + 1]);
  std::stable_sort(steps.begin(), steps.end(), total_less);
  // The median step stands for the line distance, so a few large gaps hardly move it. Steps of 12
  // give a threshold of 16.8; with a leading below 10 the floor of 14 applies.
  const float leading = steps.empty() ? 12.0f : steps[steps.size() / 2];
  const float threshold = std::max(1.4f * leading, 14.0f);
  std::vector<BandCut> cuts;
  // z is the lowest bottom seen in the current band. Spans come by descending top, so a tall item
  // keeps z low and the short items beside it can't open a false gap. Example: z = 592 and a next
  // top of 550 give a gap of 42, which is a cut at threshold 16.8.
  float z = spans.front().bottom, rejected = 0;
  for (std::size_t i = 1; i < spans.size(); ++i) {
    const float gap = z - spans[i].top;
    if (gap >= threshold) {
      cuts.push_back({z, spans[i].top});
      z = spans[i].bottom;
    } else {
      rejected = std::fmax(rejected, gap);
      z = std::fmin(z, spans[i].bottom);
    }
  }
  auto log = logger(kLayoutLog);
  if (log->should_log(spdlog::level::trace))
    log->trace("y-bands: {} intervals, leading {:.1f}, threshold {:.1f}, {} cuts, largest rejected gap {:.1f}",
               spans.size(), leading, threshold, cuts.size(), rejected);
  return cuts;
}

// Needs j of at least 1: gutter j lies between columns j - 1 and j.
float gutter_centre(const std::vector<ColumnBounds>& c, std::size_t j) { return (c[j - 1].right + c[j].left) / 2.0f; }

// Compares with the columns of the region's first band, not the widened ones, so small shifts
// can't add up. With gutters at 300, 320 and 340 the second band joins, but the third is 40 from
// the first and stays apart. The negated comparison also refuses a NaN centre.
bool band_merges(const LayoutRegion& region, const LayoutRegion& band, const BandCut& cut, std::span<const float> ys) {
  const std::size_t n = band.columns.size();
  if (region.reference_columns.size() < 2 || region.reference_columns.size() != n) return false;
  for (std::size_t j = 1; j < n; ++j)
    if (!(std::fabs(gutter_centre(region.reference_columns, j) - gutter_centre(band.columns, j)) <= kGutterShift))
      return false;
  // Something (a heading across the page) sits in the gap between the bands.
  auto it = std::upper_bound(ys.begin(), ys.end(), cut.upper, [](float v, float e) { return v > e; });
  // The search finds the first y strictly below the upper edge, and the test here is strict too,
  // so a y on either edge doesn't block the merge. The upper edge is itself the y of an item in
  // the band above.
  return !(it != ys.end() && *it > cut.lower);
}

// The layout of one page, good for a single run, since a successful path moves the items out. It
// keeps pointers into the caller's maps and a reference to the finder, which must outlive it.
class PageLayout {
 public:
  PageLayout(std::uint32_t page, std::vector<TextItem> items, const PageRatios& ratios, const PageSet& tables,
             const PageRects& charts, const PageRects& images, const ImageFlowFinder& finder)
      : page_(page), items_(std::move(items)), charts_(find_page(charts, page)), images_(find_page(images, page)),
        has_table_(tables.contains(page)), finder_(finder),
        body_(items_, [](const TextItem& item) { return !margin_page_number(item); }) {
    // Decided once from all items and passed to each group, so that the regions of a page don't
    // disagree about direction.
    right_to_left_ = items_read_right_to_left(items_);
    if (const float* r = find_page(ratios, page)) ratio_ = *r;
  }

  // Order matters here: columns_ must be set before banded and whole_page read it, and body_ must
  // not be read once items_ has been moved. Columns found for the image attempt are kept and used
  // again when that attempt declines.
  std::vector<TextLine> run() {
    auto log = logger(kLayoutLog);
    const bool debug = log->should_log(spdlog::level::debug);
    std::optional<std::vector<ColumnBounds>> body_columns;
    if (!charts_) {
      body_columns = detect_columns(body_.view(), page_, has_table_);
      if (auto lines = image_flow(*body_columns, debug)) return *std::move(lines);
    }
    if (debug)
      log->debug("page {}: grouping chart-aware={} regions={}", page_, charts_ ? "true" : "false",
                 chart_rects_text(charts_));
    // With chart rectangles only the items outside them shape the columns, though all items are
    // laid out later. An empty entry takes the other branch and uses the whole body.
    if (charts_ && !charts_->empty()) {
      std::vector<TextItem> outside;
      for (const TextItem& t : items_)
        if (outside_rects_and_margin_numbers(*charts_, t)) outside.push_back(t);
      columns_ = detect_columns(outside, page_, has_table_);
    } else {
      columns_ = body_columns ? *std::move(body_columns) : detect_columns(body_.view(), page_, has_table_);
    }
    // Looks at all items, not just the body, because banding places each item by its y. region_of
    // would put a NaN in the top region, as no comparison with it holds.
    const bool finite_ys = std::all_of(items_.begin(), items_.end(), [](const TextItem& t) { return std::isfinite(t.y); });
    if (!charts_ && !has_table_ && body_.size() >= kMinBandedBody && finite_ys)
      if (auto lines = banded(debug)) return *std::move(lines);
    return whole_page(std::move(items_));
  }

 private:
  std::optional<std::vector<TextLine>> image_flow(const std::vector<ColumnBounds>& columns, bool debug) {
    if (!images_) return std::nullopt;
    const bool two = columns.size() == 2;
    // The right edge of the first column is handed to the finder as the split, or 0 when no column
    // was found.
    const float split = columns.empty() ? 0.0f : columns.front().right;
    const auto band = finder_(items_, *images_, two, split);
    // Nothing has been moved yet, so run can go on with the other layouts.
    if (!band) return std::nullopt;
    auto log = logger(kLayoutLog);
    if (debug)
      log->debug("page {}: image-anchored region graph split={:.1f} y=[{:.1f}..{:.1f}]", page_, band->split_x,
                 band->top_y, band->bottom_y);
    std::vector<TextLine> out;
    // Takes the items away for good. The order of the nodes becomes the order of the lines, and
    // each node is grouped as a single column.
    for (RegionNode& node : split_by_region_graph(std::move(items_), *band)) {
      if (debug)
        log->debug("page {}: region node {} items={}", page_, region_kind_name(node.kind), node.items.size());
      append(out, group_single_column(std::move(node.items), right_to_left_, ratio_));
    }
    return out;
  }

  // Gives each band between cuts its own columns, goes on only if some band differs from the page,
  // then merges like neighbours and shares out all items, including those kept out of the body.
  std::optional<std::vector<TextLine>> banded(bool debug) {
    const std::vector<BandCut> cuts = y_band_cuts(body_.view());
    if (cuts.empty()) return std::nullopt;
    std::vector<LayoutRegion> bands;
    for (std::size_t i = 0; i <= cuts.size(); ++i) {
      LayoutRegion band;
      // The boundary is the middle of the cut, shared by both neighbours: a cut from 592 to 550
      // gives 571.
      band.top = i == 0 ? kInf : (cuts[i - 1].upper + cuts[i - 1].lower) / 2.0f;
      band.bottom = i == cuts.size() ? -kInf : (cuts[i].upper + cuts[i].lower) / 2.0f;
      std::vector<TextItem> band_items;
      // The lower edge is exclusive and the upper inclusive, so a y on the boundary falls in the
      // lower band, just as region_of decides.
      for (const TextItem& t : body_.view())
        if (band.bottom < t.y && t.y <= band.top) band_items.push_back(t);
      auto columns = detect_columns(band_items, page_, false);
      // Columns without prose are dropped. The band then has none of its own and counts as a
      // single column.
      if (columns.size() >= 2 && columns_have_prose(columns, refs_of(band_items))) band.columns = std::move(columns);
      band.reference_columns = band.columns;
      bands.push_back(std::move(band));
    }
    const std::size_t page_count = std::max<std::size_t>(columns_.size(), 1);
    // Bands are worth it only if one has two or more columns and a count other than the page's.
    // Otherwise the page's own columns serve, and the items are still in place for them.
    if (std::none_of(bands.begin(), bands.end(), [&](const LayoutRegion& b) {
          return b.columns.size() >= 2 && b.columns.size() != page_count;
        }))
      return std::nullopt;

    // Margin numbers are included and images are not. The list must be descending, because
    // band_merges searches it by bisection.
    std::vector<float> ys;
    for (const TextItem& t : items_)
      if (!t.kind.is_image()) ys.push_back(t.y);
    std::stable_sort(ys.begin(), ys.end(), [](float a, float b) { return total_less(b, a); });
    const std::vector<LayoutRegion> regions = merge_bands(std::move(bands), cuts, ys);
    if (debug) {
      const auto multi = std::count_if(regions.begin(), regions.end(),
                                       [](const LayoutRegion& r) { return r.columns.size() >= 2; });
      logger(kLayoutLog)->debug("page {}: banded layout: {} bands ({} multi-column)", page_, regions.size(), multi);
    }
    std::vector<std::vector<TextItem>> parts(regions.size());
    // From here items_ is spent, so the function can no longer decline.
    for (TextItem& t : items_) parts[region_of(regions, t.y)].push_back(std::move(t));
    std::vector<TextLine> out;
    for (std::size_t k = 0; k < regions.size(); ++k) {
      if (parts[k].empty()) continue;
      // A region without columns of its own goes through whole_page, so on a two-column page it is
      // still read by the page's two columns.
      if (regions[k].columns.size() >= 2)
        append(out, assign_column_items(std::move(parts[k]), regions[k].columns, page_, true, ratio_, right_to_left_));
      else
        append(out, whole_page(std::move(parts[k])));
    }
    return out;
  }

  std::vector<TextLine> whole_page(std::vector<TextItem> items) {
    if (columns_.size() >= 2) return assign_column_items(std::move(items), columns_, page_, false, ratio_, right_to_left_);
    return group_single_column(std::move(items), right_to_left_, ratio_);
  }

  std::uint32_t page_;
  std::vector<TextItem> items_;
  const std::vector<Box>* charts_;
  const std::vector<Box>* images_;
  bool has_table_;
  const ImageFlowFinder& finder_;
  // The items less margin page numbers: a view of items_, read before items_ is handed on.
  lists::KeptItems body_;
  bool right_to_left_ = false;
  float ratio_ = kDefaultWordGapRatio;
  std::vector<ColumnBounds> columns_;
};

}  // namespace

std::vector<LayoutRegion> merge_bands(std::vector<LayoutRegion> bands, std::span<const BandCut> cuts,
                                      std::span<const float> ys) {
  std::vector<LayoutRegion> regions;
  for (std::size_t i = 0; i < bands.size(); ++i) {
    LayoutRegion& band = bands[i];
    // Band 0 is pushed without a test, so regions.back() exists here. A band with no cut before it
    // in the list stays apart.
    if (i > 0 && i - 1 < cuts.size() && band_merges(regions.back(), band, cuts[i - 1], ys)) {
      LayoutRegion& r = regions.back();
      r.bottom = band.bottom;
      // Widens each column to cover both bands: [72, 306] and [72, 331] become [72, 331].
      // reference_columns stays as it was for the next comparison.
      for (std::size_t j = 0; j < std::min(r.columns.size(), band.columns.size()); ++j) {
        r.columns[j].left = std::min(r.columns[j].left, band.columns[j].left);
        r.columns[j].right = std::max(r.columns[j].right, band.columns[j].right);
      }
      continue;
    }
    regions.push_back(std::move(band));
  }
  return regions;
}

std::size_t region_of(std::span<const LayoutRegion> regions, float y) {
  if (regions.empty()) return 0;
  // Relies on the regions running from top to bottom, so that those whose bottom is at or above y
  // come first and their count is the index sought.
  const auto below = static_cast<std::size_t>(
      std::count_if(regions.begin(), regions.end(), [&](const LayoutRegion& r) { return r.bottom >= y; }));
  // A y of -inf would count the last region too, so the index is capped.
  return std::min(below, regions.size() - 1);
}

std::vector<TextLine> layout_page(std::vector<TextItem> items, const PageRatios& word_gap_ratios,
                                  const PageSet& table_pages, const PageRects& chart_regions,
                                  const PageRects& image_regions, bool remove_furniture,
                                  const ImageFlowFinder& find_image_flow) {
  if (items.empty()) return {};
  if (remove_furniture) {
    std::uint32_t pages = 0;
    // The highest page number serves as the page count, even if some pages in between have no
    // items.
    for (const TextItem& t : items) pages = std::max(pages, t.page);
    lists::retain_items_by_mask(items, furniture_item_flags(items, pages));
  }
  // The map gives ascending pages, while items of one page keep their order from the input.
  std::map<std::uint32_t, std::vector<TextItem>> pages;
  for (TextItem& t : items) pages[t.page].push_back(std::move(t));
  std::vector<TextLine> out;
  for (auto& [page, page_items] : pages)
    append(out, PageLayout(page, std::move(page_items), word_gap_ratios, table_pages, chart_regions, image_regions,
                           find_image_flow)
                    .run());
  return out;
}

std::vector<TextLine> layout_page_fresh(std::vector<TextItem> items, const PageRatios& word_gap_ratios,
                                        const PageSet& table_pages, const PageRects& chart_regions) {
  return layout_page(std::move(items), word_gap_ratios, table_pages, chart_regions, {}, false);
}

std::vector<TextLine> layout_item_group(std::vector<TextItem> items, const PageRatios& word_gap_ratios,
                                        const PageSet& table_pages) {
  return layout_page(std::move(items), word_gap_ratios, table_pages, {}, {}, true);
}

}  // namespace pdf_kestrel
