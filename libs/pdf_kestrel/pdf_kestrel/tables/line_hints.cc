// Hints of dense ruled grids: regions of many close vertical rules of one height crossed
// by horizontal rules, snapped to the rectangles that frame them.

#include "pdf_kestrel/tables/detect_lines.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <set>
#include <string_view>
#include <unordered_set>

#include "pdf_kestrel/float_order.h"
#include "pdf_kestrel/log.h"
#include "pdf_kestrel/tables/cell_text.h"
#include "pdf_kestrel/tables/detect_lines_internal.h"
#include "pdf_kestrel/text/reading_order.h"

namespace pdf_kestrel {

using namespace detect_lines_internal;

namespace {

using BucketKey = std::pair<std::int32_t, std::int32_t>;
using EdgeRange = std::pair<std::size_t, std::size_t>;

// The edge ranges of one horizontal rule over the sorted edges X: its own y goes to every
// range it supports.
void add_rule_edge_ranges(std::span<const float> X, const RuleSegment& rule,
                          std::map<EdgeRange, std::vector<float>>& ranges) {
  // Widening the rule by 6 at both ends lets one that stops just short of an outer vertical still
  // take in that edge: a rule starting at 105 reaches an edge at 100.
  const auto a = static_cast<std::size_t>(
      std::lower_bound(X.begin(), X.end(), rule.start - 6.0f, total_less) - X.begin());
  const auto b = static_cast<std::size_t>(std::upper_bound(X.begin(), X.end(), rule.end + 6.0f, total_less) - X.begin());
  // Below 27 edges no range can qualify; the check also keeps `gaps` non-empty for the quartile.
  if (b < a + 27) return;
  std::vector<float> gaps;
  for (std::size_t i = a; i + 1 < b; ++i) gaps.push_back(X[i + 1] - X[i]);
  std::vector<float> sorted = gaps;
  std::stable_sort(sorted.begin(), sorted.end(), total_less);
  // The lower quartile stands for the usual pitch, so a few wide gaps do not raise it. With q = 10
  // the limits are 15 and 30; with q = 2 the floors 6 and 12 apply.
  const float q = sorted[sorted.size() / 4];
  const float near_limit = std::fmax(1.5f * q, 6.0f), link = std::fmax(3.0f * q, 12.0f);
  const auto near = static_cast<std::size_t>(
      std::count_if(gaps.begin(), gaps.end(), [&](float g) { return g <= near_limit; }));
  bool added = false;
  std::size_t run_start = a;
  auto close_run = [&](std::size_t end) {
    if (end - run_start >= 27 && X[end - 1] - X[run_start] >= 120.0f) {
      ranges[{run_start, end}].push_back(rule.position);
      added = true;
    }
  };
  // Negated so that a NaN gap ends the run too.
  for (std::size_t i = a; i + 1 < b; ++i)
    if (!(X[i + 1] - X[i] <= link)) {
      close_run(i + 1);
      run_start = i + 1;
    }
  close_run(b);
  if (added) return;
  // Without a qualifying run, the whole width may still pass if it is nearly even: 24 gaps of 10
  // and two of 45 give 330, under 260 × 1.35 = 351, although 45 exceeds the link limit of 30.
  const float extent = X[b - 1] - X[a];
  if (extent >= 120.0f && extent <= q * static_cast<float>(b - a - 1) * 1.35f && gaps.size() - near <= 2)
    ranges[{a, b}].push_back(rule.position);
}

float region_area(const HintRegion& r) { return (r[2] - r[0]) * (r[3] - r[1]); }

}  // namespace

// Verticals are grouped by their ends, and each horizontal rule then votes for ranges of their
// edges. Ranges with enough votes become regions, which are thinned by overlap, snapped to frames,
// sorted and freed of near repeats.
std::vector<HintRegion> line_table_hints(std::span<const DrawnLine> lines, std::span<const DrawnRect> rects,
                                         std::uint32_t page) {
  std::vector<RuleSegment> vertical, horizontal;
  for (const DrawnLine& l : lines) {
    if (l.page != page) continue;
    const float dx = l.x2 - l.x1, dy = l.y2 - l.y1;
    if (!(std::sqrt(dx * dx + dy * dy) >= 40.0f)) continue;
    if (std::fabs(dy) > 0.01f && std::fabs(dx) / std::fabs(dy) <= 0.035f)
      vertical.push_back({(l.x1 + l.x2) * 0.5f, std::fmin(l.y1, l.y2), std::fmax(l.y1, l.y2)});
    else if (std::fabs(dx) > 0.01f && std::fabs(dy) / std::fabs(dx) <= 0.035f)
      horizontal.push_back({(l.y1 + l.y2) * 0.5f, std::fmin(l.x1, l.x2), std::fmax(l.x1, l.x2)});
  }
  // The later tests need 27 distinct edges and three distinct rule ys, so fewer rules cannot give
  // a hint.
  if (vertical.size() < 27 || horizontal.size() < 3) return {};
  std::map<BucketKey, std::vector<RuleSegment>> buckets;
  // Rules of nearly the same height can fall on either side of a rounding step, which is why the
  // neighbouring keys are read below.
  for (const RuleSegment& v : vertical)
    buckets[{saturating_round(v.start / 6.0f), saturating_round(v.end / 6.0f)}].push_back(v);

  std::vector<HintRegion> found;
  for (const auto& [key, own] : buckets) {
    float s = 0, e = 0;
    for (const RuleSegment& r : own) {
      s += r.start;
      e += r.end;
    }
    s /= static_cast<float>(own.size());
    e /= static_cast<float>(own.size());
    std::vector<RuleSegment> members;
    for (std::int64_t d1 = -1; d1 <= 1; ++d1)
      for (std::int64_t d2 = -1; d2 <= 1; ++d2) {
        // Computed in 64 bits, since a key at the 32-bit limit would overflow when moved by one.
        const std::int64_t k1 = key.first + d1, k2 = key.second + d2;
        if (k1 < std::numeric_limits<std::int32_t>::min() || k1 > std::numeric_limits<std::int32_t>::max() ||
            k2 < std::numeric_limits<std::int32_t>::min() || k2 > std::numeric_limits<std::int32_t>::max())
          continue;
        const auto it = buckets.find({static_cast<std::int32_t>(k1), static_cast<std::int32_t>(k2)});
        if (it == buckets.end()) continue;
        for (const RuleSegment& r : next_rule_with_span_near(s, e).drain(it->second)) members.push_back(r);
      }
    std::vector<float> positions, starts, ends;
    for (const RuleSegment& r : members) {
      positions.push_back(r.position);
      starts.push_back(r.start);
      ends.push_back(r.end);
    }
    const std::vector<float> X = merge_close_edges(positions, 3.0f);
    if (X.size() <= 26) continue;
    const float lo = mean_of(starts), hi = mean_of(ends);
    if (!(hi - lo >= 60.0f)) continue;
    std::map<EdgeRange, std::vector<float>> ranges;
    for (const RuleSegment& h : horizontal)
      if (lo - 6.0f <= h.position && h.position <= hi + 6.0f) add_rule_edge_ranges(X, h, ranges);
    // Rule ys within 3 of a kept one count once, so a doubled rule cannot stand in for the three
    // that are needed.
    for (const auto& [range, ys] : ranges)
      if (merge_close_edges(ys, 3.0f).size() > 2) found.push_back({X[range.first], lo, X[range.second - 1], hi});
  }

  // Smallest first: a region is dropped when it shares 80 % of the smaller area with a kept one,
  // so the tighter box stays. Neighbouring buckets can yield the same grid more than once.
  stable_sort_ascending(found, region_area);
  std::vector<HintRegion> kept;
  for (const HintRegion& r : found) {
    const bool covered = std::any_of(kept.begin(), kept.end(), [&](const HintRegion& k) {
      const float w = std::fmin(r[2], k[2]) - std::fmax(r[0], k[0]), h = std::fmin(r[3], k[3]) - std::fmax(r[1], k[1]);
      const float overlap = w > 0 && h > 0 ? w * h : 0.0f;
      return overlap >= 0.8f * std::fmin(region_area(r), region_area(k));
    });
    if (!covered) kept.push_back(r);
  }
  std::vector<HintRegion> snapped;
  for (const HintRegion& r : kept) {
    std::optional<RectFrame> best;
    // The smallest frame wins, the first on a tie; without a frame the region stays as it is.
    for (const DrawnRect& rect : rects) {
      if (rect.page != page) continue;
      if (auto frame = rect_frame_for_line_hints(kept, r, rect); frame && (!best || frame->area < best->area))
        best = frame;
    }
    snapped.push_back(best ? best->box : r);
  }
  // Snapping can bring regions together. The loop below compares each with the last one emitted,
  // so like corners must first be sorted next to each other.
  std::stable_sort(snapped.begin(), snapped.end(), [](const HintRegion& a, const HintRegion& b) {
    if (total_order_key(a[0]) != total_order_key(b[0])) return total_less(a[0], b[0]);
    return total_less(a[1], b[1]);
  });
  std::vector<HintRegion> out;
  for (const HintRegion& r : snapped) {
    if (!out.empty()) {
      const HintRegion& p = out.back();
      if (std::fabs(r[0] - p[0]) <= 6.0f && std::fabs(r[1] - p[1]) <= 6.0f && std::fabs(r[2] - p[2]) <= 6.0f &&
          std::fabs(r[3] - p[3]) <= 6.0f)
        continue;
    }
    out.push_back(r);
  }
  return out;
}

}  // namespace pdf_kestrel
