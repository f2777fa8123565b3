/*
 * Two independent tests on a page's x layout. The prose test takes each proposed column, gathers
 * the items centred in it, groups them into lines from the top down and judges the line statistics
 * as a whole. The valley search smooths a histogram of x coverage, keeps low bins that stand
 * between two strong peaks, merges neighbouring ones and returns a bin range around the deepest.
 * Neither keeps state between calls, apart from a debug log line.
 */
#include "pdf_kestrel/extractor/layout/prose.h"

#include <algorithm>

#include "pdf_kestrel/extractor/layout/lines.h"
#include "pdf_kestrel/float_order.h"
#include "pdf_kestrel/log.h"
#include "pdf_kestrel/text/baselines.h"

namespace pdf_kestrel {

// Both ends are inclusive, so an item centred exactly on the border two columns share is found for
// both.
std::optional<std::size_t> find_item_centred_in_span(std::span<const TextItem* const> items, std::size_t from,
                                                     float low, float high) {
  for (std::size_t i = from; i < items.size(); ++i) {
    const float centre = items[i]->x + items[i]->effective_width() / 2.0f;
    if (centre >= low && centre <= high) return i;
  }
  return std::nullopt;
}

namespace {

bool column_has_prose(const ColumnBounds& column, std::span<const TextItem* const> items) {
  const float width = column.right - column.left;
  // Written as a negation so that a NaN width is rejected too.
  if (!(width >= 120.0f)) return false;
  std::vector<const TextItem*> mine;
  for (auto i = find_item_centred_in_span(items, 0, column.left, column.right); i;
       i = find_item_centred_in_span(items, *i + 1, column.left, column.right))
    mine.push_back(items[*i]);
  if (mine.size() < 8) return false;
  // Descending keys put the top line first, which the grouping and the run of full lines depend
  // on; items with equal keys keep their given order.
  std::stable_sort(mine.begin(), mine.end(), [](const TextItem* a, const TextItem* b) {
    return total_order_key(a->line_key()) > total_order_key(b->line_key());
  });
  LineRunStats stats;
  std::vector<const TextItem*> line;
  float line_y = 0;
  for (const TextItem* item : mine) {
    const float y = item->line_key();
    // The distance is measured from the item that opened the line, not the last one added, so a
    // line cannot drift down: after 700, 697.1 joins but 697 opens a new line.
    if (!line.empty() && std::fabs(y - line_y) < 3.0f) {
      line.push_back(item);
      continue;
    }
    if (!line.empty()) line_run_stats(stats, line, column.left, column.right, width);
    line.assign(1, item);
    line_y = y;
  }
  // The loop hands over a line only when the next one opens, so the last is counted here; it is
  // never empty, as at least 8 items got this far.
  line_run_stats(stats, line, column.left, column.right, width);
  if (stats.lines <= 7) return false;
  const float lines = static_cast<float>(stats.lines);
  const float ratio = static_cast<float>(stats.full_lines) / lines;
  const float average = static_cast<float>(stats.baseline_items) / lines;
  auto log = logger(kLayoutLog);
  if (log->should_log(spdlog::level::debug))
    log->debug("columns_have_prose: col [{:.0f}..{:.0f}] lines={} full={} ratio={:.2f} run={} avg_items={:.1f}",
               column.left, column.right, stats.lines, stats.full_lines, ratio, stats.longest_run, average);
  // With 20 lines, 8 full ones give 0.40 and pass, while 7 give 0.35 and need six of them in a
  // row. Many items a line, as in tables or labels, fail either way.
  return (ratio >= 0.4f || stats.longest_run > 5) && average <= 3.5f;
}

}  // namespace

bool columns_have_prose(std::span<const ColumnBounds> columns, std::span<const TextItem* const> items) {
  // No columns at all gives true.
  return std::all_of(columns.begin(), columns.end(),
                     [&](const ColumnBounds& column) { return column_has_prose(column, items); });
}

std::optional<std::pair<std::size_t, std::size_t>> find_relative_valley(std::span<const std::uint32_t> histogram,
                                                                        std::size_t bins, float bin_width,
                                                                        float width, float edge) {
  const std::size_t n = std::min(bins, histogram.size());
  if (n <= 9) return std::nullopt;
  // A five-bin window centred on each bin, shortened at the ends.
  std::vector<float> s(n);
  for (std::size_t k = 0; k < n; ++k) {
    const std::size_t lo = k >= 2 ? k - 2 : 0, hi = std::min(k + 3, n);
    // 64 bits, so that adding five 32-bit counts cannot overflow.
    std::uint64_t sum = 0;
    for (std::size_t i = lo; i < hi; ++i) sum += histogram[i];
    s[k] = static_cast<float>(sum) / static_cast<float>(hi - lo);
  }
  if (n < 51) return std::nullopt;
  struct Candidate {
    std::size_t bin;
    float ratio;
  };
  std::vector<Candidate> candidates;
  // Each candidate needs 25 bins on both sides, so 51 bins leave just bin 25 to try.
  for (std::size_t l = 25; l + 26 <= n; ++l) {
    const float f = s[l];
    if (f < 1.0f) continue;
    bool local_min = true;
    // The half-count tolerance lets several bins of a flat floor qualify; the grouping below
    // merges them.
    for (std::size_t i = l - 3; i < std::min(l + 4, n); ++i)
      if (s[i] < f - 0.5f) {
        local_min = false;
        break;
      }
    if (!local_min) continue;
    float h = 0, j = 0;
    for (std::size_t i = l - 25; i < l; ++i) h = std::max(h, s[i]);
    for (std::size_t i = l + 1; i < std::min(l + 26, n); ++i) j = std::max(j, s[i]);
    if (h < 20.0f || j < 20.0f) continue;
    const float lower = std::min(h, j);
    // The peaks must be comparable: 40 against 100 passes, 39 does not. Depth is then measured
    // against the lower peak, so a floor of 55 between peaks of 100 passes and 60 fails.
    if (lower / std::max(h, j) < 0.4f) continue;
    const float r = f / lower;
    if (!(r < 0.6f)) continue;
    const float at = static_cast<float>(l) * bin_width;
    if (!(at > edge && at < width - edge)) continue;
    candidates.push_back({l, r});
  }
  if (candidates.empty()) return std::nullopt;
  std::vector<Candidate> groups;  // each group's deepest candidate
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    // The gap is taken from the previous candidate, not the group's first, so a long flat floor
    // stays one group however wide. On equal ratios the leftmost bin stays.
    if (i == 0 || candidates[i].bin > candidates[i - 1].bin + 5) groups.push_back(candidates[i]);
    else if (candidates[i].ratio < groups.back().ratio) groups.back() = candidates[i];
  }
  auto range_of = [n](std::size_t l) { return std::make_pair(l >= 2 ? l - 2 : 0, std::min(l + 3, n)); };
  if (groups.size() == 1) return range_of(groups.front().bin);
  std::optional<std::pair<std::size_t, std::size_t>> best;
  float best_score = 0;
  // A group scores the lowest ratio within 5 bins of its centre, whichever group that candidate
  // belongs to; the leftmost group wins a tie.
  for (const Candidate& g : groups) {
    const auto range = range_of(g.bin);
    const std::size_t centre = (range.first + range.second) / 2;
    float score = 0;
    bool any = false;
    for (const Candidate& c : candidates) {
      const std::size_t distance = c.bin > centre ? c.bin - centre : centre - c.bin;
      if (distance < 6 && (!any || c.ratio < score)) {
        score = c.ratio;
        any = true;
      }
    }
    if (any && (!best || score < best_score)) {
      best = range;
      best_score = score;
    }
  }
  return best;
}

}  // namespace pdf_kestrel
