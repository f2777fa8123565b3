/*
 * Splits one page's items into text columns by looking for vertical strips that little text
 * crosses. detect_columns gathers the non-image items, fixes the content's left and right, and
 * counts in a histogram how many items cover each bin of x. Runs of low bins become candidates,
 * and find_column_valleys keeps those whose two sides hold enough items and share enough height.
 * Where no candidate exists among 30 or more items, a relative valley is tried; the last resort,
 * unless has_table is set, is xy_cut_columns. Candidates are bin indices counted from left, so
 * they have meaning only with the left and bin_width the histogram was built with.
 */
#include "pdf_kestrel/extractor/layout/columns.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

#include "pdf_kestrel/extractor/layout/lines.h"
#include "pdf_kestrel/extractor/layout/prose.h"
#include "pdf_kestrel/float_order.h"
#include "pdf_kestrel/log.h"
#include "pdf_kestrel/text/utf8_text.h"
#include "pdf_kestrel/text/white_space.h"
#include "pdf_kestrel/types.h"

namespace pdf_kestrel {
namespace {

constexpr float kDetachedReach = 14400.0f;  // far more than one page
// Goes with the 1/65536 factor of bin_width in detect_columns: bins stay 2 wide until the content
// is wider than 131072, and then they grow instead of multiplying.
constexpr std::size_t kMaxBins = 65536;

// Smallest and largest of the values that are numbers.
struct Extent {
  // lo and hi start reversed, so the first number added sets both. Until any is true, hi - lo is
  // minus infinity and must not be used as a height.
  float lo = std::numeric_limits<float>::infinity();
  float hi = -std::numeric_limits<float>::infinity();
  bool any = false;
  void add(float v) {
    // A NaN would leave lo and hi alone but still set any. Infinities do pass, so callers that
    // need finite bounds filter before adding.
    if (std::isnan(v)) return;
    lo = std::min(lo, v);
    hi = std::max(hi, v);
    any = true;
  }
};

float right_edge(const TextItem& item) { return item.x + item.effective_width(); }

float median_width(std::span<const TextItem* const> items) {
  std::vector<float> widths;
  for (const TextItem* t : items) widths.push_back(t->effective_width());
  if (widths.empty()) return 0.0f;
  // Only the middle element has to be in place, so a full sort is not needed. For an even count
  // this is the upper of the two middle widths: the third smallest of four.
  std::nth_element(widths.begin(), widths.begin() + static_cast<std::ptrdiff_t>(widths.size() / 2), widths.end());
  return widths[widths.size() / 2];
}

// The smaller side of a split is the short last column of a two-column page (the end of a
// description or of the claims): lines as wide as the other side's, a few of them, standing
// within the height of the other side. The white space beside it is a gutter all the same.
bool short_last_column(std::span<const TextItem* const> smaller, std::span<const TextItem* const> larger) {
  if (smaller.size() < 3) return false;
  Extent s, l;
  for (const TextItem* t : smaller) s.add(t->y);
  for (const TextItem* t : larger) l.add(t->y);
  // The smaller side may stick out by up to 24 above or below the larger one. y values that are
  // all NaN leave an Extent without any, which also means no.
  if (!s.any || !l.any || s.lo < l.lo - 24.0f || s.hi > l.hi + 24.0f) return false;
  // Lines of running text, not the cells of a table.
  const float wide = median_width(larger);
  // With a larger side of median width 236, the smaller side needs a median of at least about 165.
  return wide >= 100.0f && median_width(smaller) >= 0.7f * wide;
}
float centre_x(const TextItem& item) { return item.x + item.effective_width() / 2.0f; }

std::vector<ColumnBounds> one_column(float left, float right) { return {ColumnBounds{left, right}}; }

bool is_list_marker(std::string_view text) {
  static constexpr char32_t kMarkers[] = {0x2022, 0x25CF, 0x25CB, 0x25E6, 0x25AA,
                                          0x25AB, 0x25C6, 0x25C7, 0x25A0, 0x25A1};
  // Every marker lies above ASCII: a text of ASCII alone (most items) holds none, and is not decoded.
  if (is_ascii_text(text)) return false;
  // The marker must be the whole item once trimmed; a bullet followed by text in the same item is
  // ordinary text.
  const auto chars = utf8_code_points(trim_white_space(text));
  return chars.size() == 1 && std::find(std::begin(kMarkers), std::end(kMarkers), chars[0]) != std::end(kMarkers);
}

// A page whose content runs far off to the right (a stray item at x = 1e6): the bounds of
// the longest run of items, when few lie outside it.
void drop_detached_items(std::span<const TextItem* const> items, std::uint32_t page, float& left, float& right) {
  std::vector<std::pair<float, float>> spans;  // (x, effective width)
  for (const TextItem* item : items)
    if (std::isfinite(item->x) && std::isfinite(right_edge(*item))) spans.emplace_back(item->x, item->effective_width());
  // Sorting by x makes a detached group show up as one large step between neighbours.
  std::stable_sort(spans.begin(), spans.end(), [](const auto& a, const auto& b) { return total_less(a.first, b.first); });
  std::size_t best_start = 0, best_len = 0, start = 0;
  for (std::size_t i = 1; i <= spans.size(); ++i) {
    // A step beyond kDetachedReach closes the run [start, i); the extra pass at i == spans.size()
    // closes the last one.
    if (i == spans.size() || !(spans[i].first - spans[i - 1].first <= kDetachedReach)) {
      // Strictly longer, so of equally long runs the leftmost is kept.
      if (i - start > best_len) {
        best_start = start;
        best_len = i - start;
      }
      start = i;
    }
  }
  const std::size_t outside = spans.size() - best_len;
  std::size_t from = best_start, to = best_start + best_len;
  // With 1 of 26 items outside, 1 is not above 2.6 and the run alone sets the bounds. With 3 of
  // 28, 3 is above 2.8 and the whole set is used again.
  if (static_cast<float>(outside) > 0.1f * static_cast<float>(spans.size())) {
    from = 0;
    to = spans.size();
  }
  // Without any finite span there is no first or last x to read; left and right stay as the caller
  // set them.
  if (from == to) return;
  const float first_x = spans[from].first, last_x = spans[to - 1].first;
  float new_right = last_x;
  for (std::size_t i = from; i < to; ++i) {
    // An item whose width alone exceeds the spread of the starts plus kDetachedReach may not push
    // the right bound out. new_right began at last_x, so it stays defined even if every item is
    // skipped.
    if (!(spans[i].second <= (last_x - first_x) + kDetachedReach)) continue;
    const float r = spans[i].first + spans[i].second;
    if (!std::isnan(r)) new_right = std::max(new_right, r);
  }
  if (first_x == left && new_right == right) return;
  auto log = logger(kLayoutLog);
  if (log->should_log(spdlog::level::debug))
    log->debug("page {}: bounds {}..{} exceed one page; dropped {}/{} detached item(s), using {}..{}", page,
               f32_text(left), f32_text(right), outside, items.size(), f32_text(first_x), f32_text(new_right));
  left = first_x;
  right = new_right;
}

// Bins whose count is at most 15 % of the peak, as maximal runs.
std::vector<ValleyCandidate> low_runs(std::span<const std::uint32_t> histogram) {
  const std::uint32_t peak = histogram.empty() ? 0 : *std::max_element(histogram.begin(), histogram.end());
  // A peak of 20 makes bins of up to 3 low. With a peak of 6 or less the limit rounds down to 0
  // and only empty bins count.
  const auto low = static_cast<std::uint32_t>(saturating_i64(std::floor(0.15f * static_cast<float>(peak))));
  std::vector<ValleyCandidate> runs;
  std::optional<std::size_t> start;
  for (std::size_t i = 0; i < histogram.size(); ++i) {
    if (histogram[i] <= low) {
      if (!start) start = i;
    } else if (start) {
      runs.emplace_back(*start, i);
      start.reset();
    }
  }
  // A run that reaches the last bin has no higher bin after it to close it.
  if (start) runs.emplace_back(*start, histogram.size());
  return runs;
}

// Measured from the content's left edge, not the page's: callers add left to get an x position.
// Bins 114 to 120 of width 2 give 234, which is x = 306 when left is 72.
float bin_centre(const ValleyCandidate& v, float bin_width) {
  return static_cast<float>(v.first + v.second) / 2.0f * bin_width;
}

}  // namespace

bool is_gutter_candidate(const ValleyCandidate& run, float bin_width, float width) {
  const float c = bin_centre(run, bin_width);
  return static_cast<float>(run.second - run.first) * bin_width >= 8.0f && c > 0.05f * width &&
         c < width - 0.05f * width;
}

// Counterpart of the left-side test in find_column_valleys. By centre, an item centred exactly on
// the split is left and not right; by edges, an item that crosses the split belongs to neither
// side.
bool item_right_of_split(float split, bool by_centre, const TextItem& item) {
  return by_centre ? centre_x(item) > split : item.x >= split;
}

std::vector<ColumnBounds> find_column_valleys(std::span<const ValleyCandidate> candidates,
                                              std::span<const TextItem* const> items, std::uint32_t page,
                                              float left, float bin_width, float right, bool by_centre) {
  auto log = logger(kLayoutLog);
  const bool debug = log->should_log(spdlog::level::debug);
  // The overlap reference: the height of the narrow items.
  Extent xmin, xmax;
  for (const TextItem* item : items) {
    xmin.add(item->x);
    xmax.add(right_edge(*item));
  }
  // Items wider than 60 % of this, such as a heading over both columns, are kept out of the
  // reference height so that they do not stretch it.
  const float content = xmax.hi - xmin.lo;
  Extent narrow_y;
  for (const TextItem* item : items)
    if (item->effective_width() <= 0.6f * content) narrow_y.add(item->y);
  // Stays 0 when the narrow items share one y or there are none; the overlap test below is then
  // skipped, which also avoids dividing by zero.
  const float reference = narrow_y.any ? narrow_y.hi - narrow_y.lo : 0.0f;

  struct Accepted {
    std::size_t first, end, left_count, right_count;
  };
  std::vector<Accepted> accepted;
  for (const ValleyCandidate& c : candidates) {
    const float split = ((static_cast<float>(c.first) * bin_width + left) +
                         (static_cast<float>(c.second) * bin_width + left)) / 2.0f;
    std::vector<const TextItem*> left_side, right_side;
    for (const TextItem* item : items) {
      if (by_centre ? centre_x(*item) <= split : right_edge(*item) <= split) left_side.push_back(item);
      if (item_right_of_split(split, by_centre, *item)) right_side.push_back(item);
    }
    const bool left_smaller = left_side.size() <= right_side.size();
    const auto& smaller = left_smaller ? left_side : right_side;
    const auto& larger = left_smaller ? right_side : left_side;
    // The minimum of 3 also keeps the marker ratio below from dividing by zero.
    if (larger.size() < 10 || smaller.size() < 3) {
      if (debug) log->debug("  valley rejected: counts smaller={} larger={}", smaller.size(), larger.size());
      continue;
    }
    const auto markers = std::count_if(smaller.begin(), smaller.end(),
                                       [](const TextItem* t) { return is_list_marker(t->text); });
    if (static_cast<float>(markers) / static_cast<float>(smaller.size()) >= 0.8f) {
      if (debug) log->debug("  valley rejected: list-marker column");
      continue;
    }
    if (reference > 0.0f) {
      Extent l, r;
      for (const TextItem* t : left_side) l.add(t->y);
      for (const TextItem* t : right_side) r.add(t->y);
      // Sides that do not meet vertically give a negative difference, raised to 0. Example: y from
      // 380 to 700 on the left and 200 to 500 on the right overlap by 120; against a reference of
      // 500 that is 0.24, too little.
      const float overlap = std::max(0.0f, std::min(l.hi, r.hi) - std::max(l.lo, r.lo));
      if (overlap / reference < 0.3f && !short_last_column(smaller, larger)) {
        if (debug)
          log->debug("  valley rejected: overlap {:.0f}/{:.0f} = {:.2f} < {:.2f}", overlap, reference,
                     overlap / reference, 0.3f);
        continue;
      }
    }
    accepted.push_back({c.first, c.second, left_side.size(), right_side.size()});
  }
  if (accepted.empty()) {
    if (debug) log->debug("page {}: {} valleys found but none passed validation", page, candidates.size());
    return one_column(left, right);
  }
  // Logged before the cut to three gutters, so the count and boundaries here can exceed the
  // columns returned.
  if (debug) {
    std::vector<float> centres;
    for (const Accepted& a : accepted) centres.push_back(bin_centre({a.first, a.end}, bin_width) + left);
    log->debug("page {}: {} columns detected (boundaries: {})", page, accepted.size() + 1, debug_list(centres));
  }
  // Keeps the three gutters with the highest score, width in bins times the item count of the
  // smaller side. Scores of 50, 200, 180, 240 and 80 keep the second, third and fourth.
  if (accepted.size() > 3) {
    auto score = [](const Accepted& a) {
      return static_cast<std::uint64_t>(a.end - a.first) * std::min(a.left_count, a.right_count);
    };
    std::stable_sort(accepted.begin(), accepted.end(),
                     [&](const Accepted& a, const Accepted& b) { return score(a) > score(b); });
    accepted.resize(3);
    // Back to left-to-right order, which the loop below relies on: each column starts where the
    // previous one ended.
    std::stable_sort(accepted.begin(), accepted.end(),
                     [](const Accepted& a, const Accepted& b) { return a.first < b.first; });
  }
  std::vector<ColumnBounds> columns;
  float start = left;
  for (const Accepted& a : accepted) {
    const float mid = bin_centre({a.first, a.end}, bin_width) + left;
    columns.push_back({start, mid});
    start = mid;
  }
  columns.push_back({start, right});
  return columns;
}

std::optional<std::vector<ColumnBounds>> xy_cut_columns(std::span<const TextItem* const> items, std::uint32_t page,
                                                        float left, float right) {
  const float width = right - left;
  // Written as a negation so that a NaN width is turned away too.
  if (!(width >= 200.0f)) return std::nullopt;
  // Spans whose ends are not finite say nothing about a strip between columns.
  std::vector<std::pair<float, float>> spans;
  for (const TextItem* item : items)
    if (std::isfinite(item->x) && std::isfinite(right_edge(*item))) spans.emplace_back(item->x, right_edge(*item));
  std::stable_sort(spans.begin(), spans.end(), [](const auto& a, const auto& b) { return total_less(a.first, b.first); });
  if (spans.size() < 2) return std::nullopt;
  // Sweep from left to right: reach is the furthest right edge so far, and a gap exists only where
  // the next item starts beyond it.
  float reach = spans[0].second, best_gap = 0, cut = 0;
  for (std::size_t i = 1; i < spans.size(); ++i) {
    const float gap = spans[i].first - reach;
    if (gap > best_gap) {
      best_gap = gap;
      cut = (spans[i].first + reach) / 2.0f;
    }
    // The maximum is needed because an earlier wide item may end beyond later ones and so bridge a
    // strip they leave open.
    reach = std::max(reach, spans[i].second);
  }
  // An edge at 298.5 followed by a start at 313.5 gives a gap of 15, just enough, and a cut at
  // 306. The cut must also leave at least a tenth of the width on either side.
  if (!(best_gap >= 15.0f && cut - left >= 0.1f * width && right - cut >= 0.1f * width)) return std::nullopt;
  std::size_t left_count = 0, right_count = 0;
  Extent l, r;
  for (const TextItem* item : items) {
    if (centre_x(*item) <= cut) {
      ++left_count;
      l.add(item->y);
    } else if (centre_x(*item) > cut) {
      ++right_count;
      r.add(item->y);
    }
  }
  if (std::max(left_count, right_count) < 10 || std::min(left_count, right_count) < 3) return std::nullopt;
  const float overlap = std::min(l.hi, r.hi) - std::max(l.lo, r.lo);
  const float both = std::max(l.hi, r.hi) - std::min(l.lo, r.lo);
  // Measured against the height of both sides together, unlike the reference in
  // find_column_valleys. An overlap of 48 in a joint height of 192 is 0.25 and passes. The floor
  // of 1 avoids dividing by zero when all items share one y.
  if (std::max(overlap, 0.0f) / std::max(both, 1.0f) < 0.2f) return std::nullopt;
  auto log = logger(kLayoutLog);
  if (log->should_log(spdlog::level::debug))
    log->debug("page {}: XY-cut split at x={:.1f} (gap={:.1f}pt, left={}, right={})", page, cut, best_gap, left_count,
               right_count);
  return std::vector<ColumnBounds>{{left, cut}, {cut, right}};
}

std::vector<ColumnBounds> detect_columns(std::span<const TextItem> items, std::uint32_t page, bool has_table) {
  std::vector<const TextItem*> column_items;
  for (const TextItem& item : items)
    if (item.page == page && !item.kind.is_image()) column_items.push_back(&item);
  if (column_items.empty()) return {};
  auto log = logger(kLayoutLog);
  const bool debug = log->should_log(spdlog::level::debug);
  const std::size_t k = column_items.size();
  if (debug) log->debug("page {}: detect_columns: {} items", page, k);

  Extent bounds_x, bounds_right;
  // One infinite edge would make the width useless, so only items with both edges finite set the
  // bounds.
  for (const TextItem* item : column_items)
    if (std::isfinite(item->x) && std::isfinite(right_edge(*item))) {
      bounds_x.add(item->x);
      bounds_right.add(right_edge(*item));
    }
  if (!bounds_x.any) return {};
  float left = bounds_x.lo, right = bounds_right.hi;
  if (right - left > kDetachedReach) drop_detached_items(column_items, page, left, right);

  const float width = right - left;
  if (width < 200.0f || !std::isfinite(width) || k <= 19) return one_column(left, right);

  // x-coverage histogram, filled as a difference array so that wide items cost two steps.
  const float bin_width = std::max(width * (1.0f / 65536.0f), 2.0f);
  const std::size_t n = std::max<std::size_t>(1, saturating_index(std::ceil(width / bin_width), kMaxBins));
  std::vector<std::int64_t> delta(n + 1, 0);
  for (const TextItem* item : column_items) {
    const float w = item->effective_width();
    // Items wider than 60 % of the content would fill the gutter bins they cross. The negated test
    // drops NaN widths as well.
    if (!(w <= 0.6f * width)) continue;
    // Start rounds down and end rounds up, so a partly covered bin counts as covered. With left 72
    // and bins of 2, an item from 75 to 85 covers bins 1 to 6.
    const std::size_t first = saturating_index(std::floor((item->x - left) / bin_width), n);
    const std::size_t end = saturating_index(std::ceil((item->x + w - left) / bin_width), n);
    if (first >= end) continue;
    delta[first] += 1;
    delta[end] -= 1;
  }
  std::vector<std::uint32_t> histogram(n);
  std::int64_t running = 0;
  for (std::size_t i = 0; i < n; ++i) {
    // The running sum turns the +1 and -1 marks into the number of items over each bin; it cannot
    // go negative, since each -1 lies after its +1.
    running += delta[i];
    histogram[i] = static_cast<std::uint32_t>(running);
  }

  std::vector<ValleyCandidate> candidates;
  for (const ValleyCandidate& low : low_runs(histogram)) {
    // A run of low bins a fifth of the page wide or more that holds an empty stretch a
    // gutter wide is cut to that stretch: beside a short column (the last of a description)
    // the few lines of that column are low bins too, and the run's middle would fall inside
    // the column.
    ValleyCandidate run = low;
    // Example: 40 lines from 54 to 290 beside 4 lines from 322 to 558. The limit is 6, so bins 118
    // to 252 are one low run centred at x = 424, inside the right column; its empty stretch, bins
    // 118 to 134, is centred at 306.
    std::optional<ValleyCandidate> empty;
    const bool wide_run = static_cast<float>(low.second - low.first) * bin_width >= 0.2f * width;
    for (std::size_t i = low.first; wide_run && i < low.second;) {
      if (histogram[i] != 0) {
        ++i;
        continue;
      }
      std::size_t j = i;
      while (j < low.second && histogram[j] == 0) ++j;
      // Strictly longer, so the leftmost of equally long stretches wins.
      if (!empty || j - i > empty->second - empty->first) empty = ValleyCandidate{i, j};
      i = j;
    }
    // What is left of the run beside the stretch is as wide as a column of text, not the
    // end of a table cell.
    if (empty && static_cast<float>(empty->second - empty->first) * bin_width >= 8.0f &&
        static_cast<float>((low.second - low.first) - (empty->second - empty->first)) * bin_width >= 100.0f)
      run = *empty;
    if (is_gutter_candidate(run, bin_width, width)) candidates.push_back(run);
  }

  if (!candidates.empty() || k < 30) {
    // Sides are judged by item centres first, then by edges, where items crossing the split drop
    // out of the counts and heights and the outcome can differ.
    for (bool by_centre : {true, false}) {
      auto columns = find_column_valleys(candidates, column_items, page, left, bin_width, right, by_centre);
      if (columns.size() >= 2) return columns;
    }
    if (!has_table && k > 19)
      if (auto cut = xy_cut_columns(column_items, page, left, right)) return *std::move(cut);
    return one_column(left, right);
  }
  // Reached only with 30 or more items and no candidate, for instance with a gutter 6 wide, below
  // the minimum of 8. The valley must still pass find_column_valleys and then the prose test;
  // failing either leads on to the XY-cut.
  if (auto valley = find_relative_valley(histogram, n, bin_width, width, 0.05f * width)) {
    const ValleyCandidate only[] = {*valley};
    auto columns = find_column_valleys(only, column_items, page, left, bin_width, right, true);
    if (columns.size() > 1) {
      if (columns_have_prose(columns, column_items)) {
        if (debug) log->debug("page {}: relative valley detection found {} columns", page, columns.size());
        return columns;
      }
      if (debug) log->debug("page {}: relative valley rejected — columns lack prose density", page);
    }
  }
  if (has_table) return one_column(left, right);
  if (auto cut = xy_cut_columns(column_items, page, left, right)) return *std::move(cut);
  return one_column(left, right);
}

}  // namespace pdf_kestrel
