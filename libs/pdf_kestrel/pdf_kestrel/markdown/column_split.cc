/*
 * Decides whether a page is to be read as two columns and where to cut it, and lays out two-column
 * pages that hold charts. split_page_columns looks for a gap in the items' left edges, drops it
 * when drawn boxes or rows of figures run across the cut, and then falls back on a cut between
 * clusters of boxes. Apart from that, find_two_column_gutter derives a gutter from the left edges
 * of prose, and layout_chart_split_page takes a gutter and arranges the text around the chart
 * regions from top to bottom. Larger y is higher on the page throughout.
 */
#include "pdf_kestrel/markdown/column_split.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>
#include <set>

#include "pdf_kestrel/float_order.h"
#include "pdf_kestrel/log.h"
#include "pdf_kestrel/markdown/furniture.h"
#include "pdf_kestrel/markdown/line_tests.h"
#include "pdf_kestrel/tables/detect_rects/clusters.h"
#include "pdf_kestrel/text/text_kinds.h"

namespace pdf_kestrel {

namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();

float centre_of(const TextItem& t) { return t.x + 0.5f * t.width; }

RectBox normalised(const DrawnRect& r) {
  RectBox b{r.x, r.y, r.width, r.height};
  // The origin must move before the sign is turned: x 100 with width -30 becomes x 70 with width
  // 30.
  if (b.width < 0) b.x += b.width, b.width = -b.width;
  if (b.height < 0) b.y += b.height, b.height = -b.height;
  return b;
}

struct ClusterBox {
  float xmin = kInf, xmax = -kInf, ymin = kInf, ymax = -kInf;
  float centre() const { return (xmin + xmax) * 0.5f; }
};

ClusterBox box_of_cluster(std::span<const std::size_t> members, std::span<const RectBox> boxes) {
  Box b = kNoBounds;
  for (std::size_t k : members) extend_bounds(b, boxes[k]);
  return ClusterBox{b.x0, b.x1, b.y0, b.y1};
}

// Smallest item x and largest right edge; NaN passes over.
std::pair<float, float> item_x_extent(std::span<const TextItem> items) {
  // Without items the result is (infinity, -infinity), so a caller has to treat an empty list
  // separately.
  float lo = kInf, hi = -kInf;
  for (const TextItem& t : items) {
    lo = std::fmin(lo, t.x);
    hi = std::fmax(hi, t.x + t.width);
  }
  return {lo, hi};
}

}  // namespace

// The counts per candidate come from one ascending sweep over the sorted centres and
// span edges rather than a pass over all items per candidate, so a page of many items
// stays near n log n; the counts and so the split are the same.
std::vector<std::pair<float, float>> detect_side_by_side_split(const std::vector<TextItem>& items) {
  const std::size_t n = items.size();
  // A candidate needs 20 left edges on either side, which fewer than 40 items cannot supply.
  if (n < 40) return {};
  std::vector<float> xs;
  xs.reserve(n);
  for (const TextItem& t : items) xs.push_back(t.x);
  std::sort(xs.begin(), xs.end(), total_less);
  const float range = xs[n - 1] - xs[0];
  // Cuts are accepted in the middle 60 per cent of the range: left edges from 50 to 550 allow 150
  // to 450.
  const float lo = xs[0] + 0.2f * range, hi = xs[0] + 0.8f * range;
  std::vector<float> candidates;
  for (std::size_t i = 20; i + 20 <= n; ++i) {
    const float mid = (xs[i - 1] + xs[i]) * 0.5f;
    // The gap between neighbouring left edges must be at least 30 wide, and its middle is the
    // candidate; edges at 200 and 320 give 260. As the edges are sorted, the candidates come out
    // ascending, which the sweep below relies on.
    if (xs[i] - xs[i - 1] >= 30 && mid <= hi && mid >= lo) candidates.push_back(mid);
  }
  if (candidates.empty()) return {};

  // A NaN centre is never left of a candidate; a span without positive width (or with a
  // NaN edge) never crosses one.
  std::vector<float> centres, starts, ends;
  for (const TextItem& t : items) {
    const float c = centre_of(t);
    // NaN is kept out of the list because sorting with < needs a consistent order. Such items
    // still count as right of the cut through n - left.
    if (!std::isnan(c)) centres.push_back(c);
    if (t.x < t.x + t.width) starts.push_back(t.x), ends.push_back(t.x + t.width);
  }
  std::sort(centres.begin(), centres.end());
  std::sort(starts.begin(), starts.end());
  std::sort(ends.begin(), ends.end());
  // Each side must hold a fifth of the items by centre. This is a separate test from the 20 left
  // edges, since a wide item can start left of the cut and have its centre right of it.
  const std::size_t minimum = n / 5;
  std::size_t left = 0, started = 0, ended = 0;
  std::optional<std::pair<float, std::size_t>> best;  // (candidate, crossers)
  std::vector<float> balanced;
  for (float c : candidates) {
    while (left < centres.size() && centres[left] < c) ++left;
    while (started < starts.size() && starts[started] < c) ++started;
    while (ended < ends.size() && ends[ended] <= c) ++ended;
    if (std::min(left, n - left) < minimum) continue;
    balanced.push_back(c);
    // Every span that ended at or before c started before it.
    const std::size_t crossers = started - ended;
    // Strictly fewer crossers are needed to replace the best, so among equals the leftmost
    // candidate stays.
    if (!best || crossers < best->second) best = {c, crossers};
  }
  if (!best) return {};
  // A few headings may cross the cut: 100 items allow 5 crossers, 50 items allow 2.
  const std::size_t limit = n / 20 >= 3 ? n / 20 : 2;
  if (best->second > limit) return {};
  // Balanced cuts less than 50 from the last one counted are taken as the same gap. 260 and 290
  // count once; 260 and 320 count twice, which means more than two columns, and the page is not
  // split.
  std::size_t distinct = 0;
  float last = 0;
  for (float c : balanced)
    if (distinct == 0 || !(c - last < 50)) ++distinct, last = c;
  if (distinct >= 2) return {};

  const float split = best->first;
  std::vector<TextItem> left_items, right_items;
  // An item with a NaN centre fails the comparison and goes right, in line with the balance count
  // above.
  for (const TextItem& t : items) (centre_of(t) < split ? left_items : right_items).push_back(t);
  if (!left_items.empty() && !right_items.empty()) {
    const double left_share =
        static_cast<double>(count_numeric_items(left_items)) / static_cast<double>(left_items.size());
    const double right_share =
        static_cast<double>(count_numeric_items(right_items)) / static_cast<double>(right_items.size());
    // Words on the left and numbers on the right, with at least half of the right items sharing a
    // row with a left one, is a table of labels and values; a cut would part the labels from their
    // figures.
    if (left_share < 0.3 && right_share >= 0.7 &&
        2 * count_items_with_row_partner(right_items, left_items, 5.0f) >= right_items.size())
      return {};
  }
  // The outer bounds are the smallest and largest left edge, so the second range does not reach to
  // the right end of the text.
  return {{xs[0], split}, {split, xs[n - 1]}};
}

bool side_by_side_split_vetoed(std::span<const TextItem> items, std::span<const DrawnRect> rects, float split_x,
                               std::uint32_t page) {
  if (rects.size() < 6) return false;
  std::vector<RectBox> boxes;
  boxes.reserve(rects.size());
  for (const DrawnRect& r : rects) boxes.push_back(normalised(r));
  const float s = split_x;
  // The row values and the short items right of the split are looked up in sorted lists
  // (the nearest entry on either side decides), not walked per item: the same values and
  // counts at n log n.
  std::vector<float> short_right_ys;
  // Short items right of the cut stand for table cells. NaN heights are dropped so that the list
  // can be sorted and searched.
  for (const TextItem& t : items)
    if (t.width <= 150 && centre_of(t) > s && !std::isnan(t.y)) short_right_ys.push_back(t.y);
  std::sort(short_right_ys.begin(), short_right_ys.end());
  std::vector<std::pair<float, float>> bands;
  for (const auto& members : group_rects(boxes, 6, 3.0f)) {
    const ClusterBox c = box_of_cluster(members, boxes);
    // A cluster matters if it reaches more than 20 past the cut on both sides, or if its right
    // edge ends near it. For a cut at 300 that means from below 280 to above 320, or a right edge
    // between 240 and 310.
    const bool straddles = c.xmin < s - 20 && c.xmax > s + 20;
    const bool ends_at_split = c.xmin <= s && s - 60 <= c.xmax && c.xmax <= s + 10;
    if (!straddles && !ends_at_split) continue;
    std::set<float> ys;  // a y within 2.0 of one already taken is passed over
    for (const TextItem& t : items) {
      const float centre = centre_of(t);
      // Written as negated ranges, these tests also turn away NaN, which must not enter the
      // ordered set below.
      if (!(c.xmin < centre && centre < c.xmax) || !(c.ymin - 2 <= t.y && t.y <= c.ymax + 2)) continue;
      // The neighbours on either side are the closest values in a sorted set, so no others need
      // checking. With 100 taken, 101.5 is the same row and 103 a new one.
      const auto at = ys.lower_bound(t.y);
      const bool taken = (at != ys.end() && std::fabs(*at - t.y) <= 2.0f) ||
                         (at != ys.begin() && std::fabs(*std::prev(at) - t.y) <= 2.0f);
      if (!taken) ys.insert(at, t.y);
    }
    if (ys.size() < 2) continue;
    const std::size_t short_right = static_cast<std::size_t>(
        std::count_if(ys.begin(), ys.end(), [&](float y) { return has_value_within(short_right_ys, y, 2.0f, true); }));
    // At least two rows, and at least half of them, must have a short item right of the cut: of
    // five rows, three are needed.
    if (short_right >= 2 && 2 * short_right >= ys.size()) bands.emplace_back(c.ymin, c.ymax);
  }
  if (bands.empty()) return false;
  std::size_t right = 0, in_bands = 0;
  for (const TextItem& t : items) {
    if (!(centre_of(t) > s)) continue;
    ++right;
    if (std::any_of(bands.begin(), bands.end(),
                    [&](const auto& b) { return b.first - 2 <= t.y && t.y <= b.second + 2; }))
      ++in_bands;
  }
  // The veto holds when 60 per cent of the items right of the cut lie in such bands, 6 of 10 for
  // example. Below that the table is a minor part of the page and the split stands.
  if (in_bands * 10 < right * 6) return false;
  logger(kMarkdownLog)->debug("page {}: side-by-side split vetoed by spanning rect cluster", page);
  return true;
}

std::optional<ColumnRanges> hint_derived_split(std::span<const TextItem> items, std::span<const DrawnRect> rects,
                                               std::uint32_t page) {
  std::vector<RectBox> boxes;
  for (const DrawnRect& r : rects) {
    const RectBox b = normalised(r);
    // Thin boxes are mostly rules and borders; they would distort the median width and tie
    // clusters together.
    if (b.width >= 5 && b.height >= 5) boxes.push_back(b);
  }
  if (boxes.size() < 60) return std::nullopt;
  std::vector<float> widths;
  widths.reserve(boxes.size());
  for (const RectBox& b : boxes) widths.push_back(b.width);
  std::sort(widths.begin(), widths.end());
  const float median = widths[widths.size() / 2];
  // Boxes over ten times the median width, such as a background, would join clusters that are
  // really apart, so they go before the grouping.
  std::erase_if(boxes, [&](const RectBox& b) { return b.width > 10 * median; });
  // Only each cluster's box counts here, not the clusters' order.
  const auto clusters = group_rects_by_members(boxes, 6, 3.0f);
  if (clusters.size() < 4) return std::nullopt;
  std::vector<ClusterBox> candidates;
  for (const auto& members : clusters) {
    if (members.size() < 30) continue;
    const ClusterBox c = box_of_cluster(members, boxes);
    const float w = c.xmax - c.xmin, h = c.ymax - c.ymin;
    // What remains are dense clusters of 30 boxes or more that have the size of a table or chart,
    // neither a sliver nor a whole page.
    if (w >= 30 && w <= 400 && h >= 10 && h <= 400) candidates.push_back(c);
  }
  if (candidates.size() < 4) return std::nullopt;
  const auto [min_x, max_right] = item_x_extent(items);
  // With no text the centre is taken as 400, the middle of the 0 to 800 returned below in that
  // case.
  const float text_centre = items.empty() ? 400.0f : (min_x + max_right) * 0.5f;
  auto on_left = [&](const ClusterBox& c) { return c.centre() < text_centre; };
  std::size_t pairs = 0;
  for (std::size_t i = 0; i < candidates.size(); ++i)
    for (std::size_t j = i + 1; j < candidates.size(); ++j) {
      const ClusterBox &a = candidates[i], &b = candidates[j];
      const float overlap = std::fmin(a.ymax, b.ymax) - std::fmax(a.ymin, b.ymin);
      const float smaller = std::fmin(a.ymax - a.ymin, b.ymax - b.ymin);
      // A pair is two clusters on opposite sides whose shared height is more than half of the
      // lower one's. Two separate rows of two clusters give 2 pairs and are refused, three such
      // rows give 3 and pass.
      if (overlap > 0.5f * smaller && on_left(a) != on_left(b)) ++pairs;
    }
  if (pairs < 3) return std::nullopt;
  // The cut lies midway between the rightmost edge of the left clusters and the leftmost edge of
  // the right ones: 280 and 320 give 300.
  float left_edge = -kInf, right_edge = kInf;
  for (const ClusterBox& c : candidates) {
    if (on_left(c)) left_edge = std::fmax(left_edge, c.xmax);
    else right_edge = std::fmin(right_edge, c.xmin);
  }
  if (left_edge == -kInf || right_edge == kInf) return std::nullopt;
  const float split = (left_edge + right_edge) * 0.5f;
  logger(kMarkdownLog)->debug("page {}: hint-derived side-by-side split at x={:.1f}", page, split);
  if (items.empty()) return ColumnRanges{{0.0f, split}, {split, 800.0f}};
  return ColumnRanges{{min_x, split}, {split, max_right}};
}

namespace {

// A table's columns of figures run on across the cut: nearly every item right of it is a
// number, and nearly every row of them shares its baseline with an item left of it (the row's
// label, its leaders, its first figures). Two halves of a page read apart never line up so.
bool figures_run_across(std::span<const TextItem> items, float split_x) {
  std::vector<float> left_ys, right_ys;
  std::size_t right = 0, numeric = 0;
  for (const TextItem& t : items) {
    // Infinite or NaN positions are skipped, so the sorting and searching of heights below stays
    // valid.
    if (!t.kind.is_plain_text() || !std::isfinite(t.x) || !std::isfinite(t.y)) continue;
    if (t.x >= split_x) {
      ++right;
      if (is_numeric_text(t.text)) ++numeric, right_ys.push_back(t.y);
    } else {
      left_ys.push_back(t.y);
    }
  }
  // Eight numbers at least, making up 70 per cent of the items to the right: 8 of 11 pass (80 >=
  // 77), 8 of 12 do not (80 < 84).
  if (numeric < 8 || 10 * numeric < 7 * right) return false;
  std::sort(left_ys.begin(), left_ys.end());
  std::size_t beside = 0;
  for (float y : right_ys) {
    // The first left height not below y - 1.5 is the only one to look at: if it already exceeds y
    // + 1.5, so do those after it.
    auto it = std::lower_bound(left_ys.begin(), left_ys.end(), y - 1.5f);
    if (it != left_ys.end() && *it <= y + 1.5f) ++beside;
  }
  return 10 * beside >= 7 * right_ys.size();
}

}  // namespace

ColumnSplit split_page_columns(const std::vector<TextItem>& items, std::span<const DrawnRect> rects,
                               std::uint32_t page) {
  ColumnSplit split;
  split.ranges = detect_side_by_side_split(items);
  // The end of the first range is the cut. Either objection discards it, but the page may still be
  // split by the fallback, whose result is not put to these tests and is marked by the true flag.
  if (!split.ranges.empty() && (side_by_side_split_vetoed(items, rects, split.ranges.front().second, page) ||
                                figures_run_across(items, split.ranges.front().second)))
    split.ranges.clear();
  if (split.ranges.empty())
    if (auto ranges = hint_derived_split(items, rects, page)) split = {std::move(*ranges), true};
  return split;
}

std::optional<float> find_two_column_gutter(std::span<const TextItem> items) {
  std::vector<const TextItem*> prose;
  for (const TextItem& t : items)
    if (item_looks_like_prose(t)) prose.push_back(&t);
  // Twelve is the least that can fill two clusters of six, the size required below.
  if (prose.size() < 12) return std::nullopt;
  std::stable_sort(prose.begin(), prose.end(), [](const TextItem* a, const TextItem* b) { return total_less(a->x, b->x); });
  struct Cluster {
    double sum = 0;
    std::size_t count = 0;
    float ylo = kInf, yhi = -kInf;
    float mean() const { return static_cast<float>(sum / static_cast<double>(count)); }
  };
  // A cluster's mean never exceeds the largest x it holds, so once it lies more than 12
  // left of the current x no later item (x ascending) can join it: only the clusters still
  // in reach are searched, and a new cluster opens only when none is. The clusters are the
  // same as when every item is tried against every cluster.
  std::vector<Cluster> done;
  std::vector<Cluster> open;
  for (const TextItem* t : prose) {
    for (auto it = open.begin(); it != open.end();) {
      // Negated so that a NaN mean also closes its cluster instead of staying open for good.
      if (!(it->mean() >= t->x - 12)) {
        done.push_back(*it);
        it = open.erase(it);
      } else {
        ++it;
      }
    }
    // The distance is to the running mean, not to the first item: 72 and 74 give 73, so 85 still
    // joins at exactly 12 and moves the mean to 77.
    auto joined = std::find_if(open.begin(), open.end(), [&](const Cluster& c) { return std::fabs(c.mean() - t->x) <= 12; });
    if (joined == open.end()) joined = open.insert(open.end(), Cluster{});
    joined->sum += t->x;
    ++joined->count;
    joined->ylo = std::fmin(joined->ylo, t->y);
    joined->yhi = std::fmax(joined->yhi, t->y);
  }
  done.insert(done.end(), open.begin(), open.end());
  // Small clusters such as indents or stray lines are removed before the count, so they do not
  // spoil a page that otherwise has exactly two.
  std::erase_if(done, [](const Cluster& c) { return c.count < 6; });
  if (done.size() != 2) return std::nullopt;
  // Clusters are listed in the order they closed, so the left one is put first before the distance
  // is taken.
  if (total_less(done[1].mean(), done[0].mean())) std::swap(done[0], done[1]);
  const float u = done[0].mean(), v = done[1].mean();
  if (!(v - u >= 120)) return std::nullopt;
  const float a = done[0].yhi - done[0].ylo, b = done[1].yhi - done[1].ylo;
  if (!(a >= 60 && b >= 60)) return std::nullopt;
  // The columns must stand side by side and not one above the other: for heights of 200 and 500 at
  // least 80 must be shared. Without any overlap the negative value becomes zero.
  const float overlap = std::fmax(std::fmin(done[0].yhi, done[1].yhi) - std::fmax(done[0].ylo, done[1].ylo), 0.0f);
  if (!(overlap >= 0.4f * std::fmin(a, b))) return std::nullopt;
  // This is the middle of the two mean left edges, not of the blank strip between the columns: 72
  // and 320 give 196.
  return (u + v) * 0.5f;
}

std::vector<TextLine> layout_chart_split_page(std::vector<TextItem> items, float gutter,
                                              const std::vector<Rect>& regions, const PageRatios& ratios,
                                              const PageSet& table_pages, const PageRects& chart_boxes) {
  struct Band {
    float bottom, top;
  };
  std::vector<Band> bands;
  for (const Rect& r : regions) {
    const float y0 = std::fmin(r.y, r.y + r.height), y1 = std::fmax(r.y, r.y + r.height);
    // A margin of 8 above and below makes labels close to a chart part of its band.
    bands.push_back({y0 - 8, y1 + 8});
  }
  std::stable_sort(bands.begin(), bands.end(), [](const Band& a, const Band& b) { return total_less(b.top, a.top); });
  std::vector<Band> merged;
  for (const Band& b : bands) {
    // Bands come sorted by top, highest first, so comparing with the last merged one is enough.
    // Regions 500 to 600 and 400 to 480 become 492 to 608 and 392 to 488 and stay apart; if the
    // second reached 490, its band would end at 498 and the two would join.
    if (!merged.empty() && merged.back().bottom <= b.top) {
      merged.back().bottom = std::fmin(merged.back().bottom, b.bottom);
      merged.back().top = std::fmax(merged.back().top, b.top);
    } else {
      merged.push_back(b);
    }
  }
  std::vector<TextLine> out;
  auto append = [&](std::vector<TextLine> lines) {
    for (TextLine& line : lines) out.push_back(std::move(line));
  };
  auto two_passes = [&](std::vector<TextItem> part) {
    if (!part.empty()) append(layout_split_page(std::move(part), gutter, ratios, table_pages, chart_boxes));
  };
  std::vector<TextItem> remaining = std::move(items);
  // Working downwards keeps the reading order: the text above a band in two columns, the band
  // itself, then what is left below. This needs the merged bands to be apart and in descending
  // order.
  for (const Band& band : merged) {
    auto [above, rest] = split_items_at_height(std::move(remaining), band.top, regions, true);
    two_passes(std::move(above));
    auto [in_band, below] = split_items_at_height(std::move(rest), band.bottom, regions, false);
    // The band is laid out on its own without the gutter, so text in a chart that spans the page
    // is not cut in two.
    if (!in_band.empty()) append(layout_page_fresh(std::move(in_band), ratios, table_pages, chart_boxes));
    remaining = std::move(below);
  }
  // Takes the text under the lowest band, or the whole page when there are no regions.
  two_passes(std::move(remaining));
  return out;
}

}  // namespace pdf_kestrel
