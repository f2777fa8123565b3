/*
 * Derives row centres and column positions from loose text items and looks up the nearest one for
 * a coordinate. Rows come from one pass over the falling ys. Columns take more steps: the gaps
 * between sorted xs set a threshold, the xs are clustered with it, small clusters may join a
 * numeric neighbour, and clusters with too little support are dropped. That one threshold serves
 * clustering, merging and support alike, so a change to it shifts all three. Merging and support
 * both count items through an index built once from the same items.
 */
#include "pdf_kestrel/tables/grid.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "pdf_kestrel/float_order.h"
#include "pdf_kestrel/log.h"
#include "pdf_kestrel/text/white_space.h"

namespace pdf_kestrel {
namespace {

// NaN is held to the lower bound, so a broken coordinate never yields a NaN tolerance.
float clamp_to(float v, float lo, float hi) { return std::fmin(std::fmax(v, lo), hi); }

// An empty span gives 0 / 0, a NaN, which the near count answers with zero items. The sum starts
// at -0.0 because that leaves the sign of a sum of negative zeros as it is.
float mean_of(std::span<const float> values) {
  float sum = -0.0f;
  for (float v : values) sum += v;
  return sum / static_cast<float>(values.size());
}

BoundLookup nearest(std::span<const float> list, float v, float tolerance) {
  if (list.empty()) return {};
  std::size_t best = 0;
  float best_d = std::numeric_limits<float>::infinity();
  for (std::size_t i = 0; i < list.size(); ++i) {
    const float d = std::fabs(v - list[i]);
    // The strict test keeps the first of two equally near entries and passes over NaN distances.
    // If v itself is NaN, index 0 is returned as not found, since the last comparison fails too.
    if (d < best_d) {
      best_d = d;
      best = i;
    }
  }
  return {std::fabs(v - list[best]) < tolerance, best};
}

}  // namespace

std::vector<float> row_centres_from_items(std::span<const GridEntry> items) {
  std::vector<float> out;
  if (items.empty()) return out;
  std::vector<float> ys, sizes;
  ys.reserve(items.size());
  sizes.reserve(items.size());
  for (const GridEntry& e : items) {
    ys.push_back(e.second->y);
    sizes.push_back(e.second->font_size);
  }
  // Swapping the arguments makes the order falling. A plain < is no valid sort order once a NaN is
  // among the values.
  std::stable_sort(ys.begin(), ys.end(), [](float a, float b) { return total_less(b, a); });
  std::stable_sort(sizes.begin(), sizes.end(), total_less);
  // With an even count this index picks the larger of the two middle sizes. Sizes of 10 give a
  // tolerance of 8.
  const float tolerance = std::fmax(0.8f * sizes[sizes.size() / 2], 4.0f);
  // The running sum is the sum of the group in order, as a fresh sum would be.
  float sum = -0.0f;
  std::size_t count = 0;
  for (float y : ys) {
    // The distance is taken from the mean of the group, not from its last y, so a slow drift
    // cannot chain rows together. For 700, 699, 690 and tolerance 8, the mean 699.5 lies 9.5 above
    // 690, which opens a new row.
    if (count > 0 && sum / static_cast<float>(count) - y >= tolerance) {
      out.push_back(sum / static_cast<float>(count));
      sum = -0.0f;
      count = 0;
    }
    sum += y;
    ++count;
  }
  // The last group is still open here and holds at least one y, so the division is sound.
  out.push_back(sum / static_cast<float>(count));
  return out;
}

BoundLookup nearest_row_bound(std::span<const float> centres, float y) { return nearest(centres, y, 15.0f); }

BoundLookup nearest_column_bound(std::span<const float> positions, float x) {
  if (positions.size() == 1) return nearest(positions, x, 50.0f);
  float min_gap = std::numeric_limits<float>::infinity();
  for (std::size_t i = 0; i + 1 < positions.size(); ++i) {
    const float g = std::fabs(positions[i + 1] - positions[i]);
    if (g < min_gap) min_gap = g;
  }
  // Without a usable gap the minimum stays infinite and the tolerance becomes 50.
  return nearest(positions, x, clamp_to(0.5f * min_gap, 25.0f, 50.0f));
}

// Expects ascending positions. Columns at 56, 196, 279 and a header at 56, 139, 222 show the need:
// by distance 222 would go to the column at 196, yet it is the third item and passes the test for
// the third column.
bool row_fits_columns_in_order(std::span<const float> positions, std::span<const float> xs,
                               std::span<const std::size_t> lengths) {
  const std::size_t n = positions.size();
  if (n < 2 || xs.size() != n || lengths.size() != n) return false;
  if (std::any_of(lengths.begin(), lengths.end(), [](std::size_t len) { return len > 30; })) return false;
  for (std::size_t k = 0; k < n; ++k) {
    // Written as negated comparisons so that a NaN fails the row.
    if (k > 0 && !(xs[k] > xs[k - 1] && xs[k] > positions[k - 1])) return false;
    if (k + 1 < n && !(xs[k] < positions[k + 1])) return false;
  }
  return true;
}

// Only the characters are checked, not the form of a number: "2015-12" passes, while "$5", "(5)"
// and "1 2" do not.
bool is_column_numeric_text(std::string_view text) {
  const std::string_view t = trim_white_space(text);
  bool digit = false;
  for (char c : t) {
    if (c >= '0' && c <= '9') digit = true;
    else if (c != ',' && c != '.' && c != '%' && c != '+' && c != '-') return false;
  }
  return digit;
}

ColumnTextIndex::ColumnTextIndex(std::span<const GridEntry> items) {
  std::vector<std::pair<float, bool>> sorted;
  sorted.reserve(items.size());
  for (const GridEntry& e : items)
    if (!std::isnan(e.second->x)) sorted.emplace_back(e.second->x, is_column_numeric_text(e.second->text));
  std::stable_sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  xs_.reserve(sorted.size());
  // Entry i counts the numeric texts among the first i items, so there is one entry more than xs.
  // Flags 1, 0, 1 give 0, 1, 1, 2, and the items from 1 up to 3 hold 2 - 1 = 1.
  numeric_before_.assign(1, 0);
  for (const auto& [x, numeric] : sorted) {
    xs_.push_back(x);
    numeric_before_.push_back(numeric_before_.back() + (numeric ? 1 : 0));
  }
}

std::pair<std::size_t, std::size_t> ColumnTextIndex::near(float centre, float tolerance) const {
  // centre − tolerance < x < centre + tolerance, the same strict test as |x − centre| < tolerance
  // up to rounding at the very ends, which the exact test below settles.
  if (!(tolerance > 0) || std::isnan(centre)) return {0, 0};
  // For xs 10, 12, 14, 16, 18 with centre 14 and tolerance 4, the search lands on 10, which lies
  // exactly 4 away and is stepped over; 18 is dropped likewise at the other end, leaving three.
  auto lo = std::lower_bound(xs_.begin(), xs_.end(), centre - tolerance);
  while (lo != xs_.begin() && std::fabs(*(lo - 1) - centre) < tolerance) --lo;
  while (lo != xs_.end() && !(std::fabs(*lo - centre) < tolerance) && *lo <= centre) ++lo;
  // Searching from lo keeps hi from falling before it, so the unsigned differences below cannot
  // wrap.
  auto hi = std::upper_bound(lo, xs_.end(), centre + tolerance);
  while (hi != lo && !(std::fabs(*(hi - 1) - centre) < tolerance)) --hi;
  while (hi != xs_.end() && std::fabs(*hi - centre) < tolerance) ++hi;
  const auto a = static_cast<std::size_t>(lo - xs_.begin()), b = static_cast<std::size_t>(hi - xs_.begin());
  return {b - a, numeric_before_[b] - numeric_before_[a]};
}

ColumnClusterStats heuristic_column_text_near_mean(std::span<const float> cluster, const ColumnTextIndex& index,
                                                   float tolerance) {
  ColumnClusterStats s;
  s.mean = mean_of(cluster);
  // Counts every indexed item around the mean, not just the members of the cluster, so the count
  // may be above or below the cluster's size.
  const auto [near, numeric] = index.near(s.mean, tolerance);
  s.near = near;
  s.numeric_share = near == 0 ? 0.0f : static_cast<float>(numeric) / static_cast<float>(near);
  return s;
}

bool column_clusters_merge(const ColumnClusterStats& a, const ColumnClusterStats& b, float tolerance) {
  const ColumnClusterStats& larger = b.near > a.near ? b : a;
  const std::size_t big = std::max(a.near, b.near), small = std::min(a.near, b.near);
  return std::fabs(a.mean - b.mean) <= 1.5f * tolerance && larger.numeric_share > 0.5f && small <= 5 &&
         big / 2 >= small;
}

std::size_t column_support_threshold(std::size_t items, std::size_t centres) {
  // For 99 items and 5 centres: 99 / 5 = 19, then 19 / 4 = 4. The inner max avoids a division by
  // zero.
  const std::size_t q = items / std::max<std::size_t>(centres, 1) / 4;
  return q >= 3 ? q : 2;
}

std::vector<float> supported_positions(std::span<const float> candidates, const ColumnTextIndex& index,
                                       float tolerance, std::size_t k) {
  std::vector<float> out;
  for (float c : candidates)
    if (index.near(c, tolerance).first >= k) out.push_back(c);
  return out;
}

ColumnBoundaries find_column_boundaries(std::span<const GridEntry> core) {
  ColumnBoundaries out;
  std::vector<float> xs;
  xs.reserve(core.size());
  for (const GridEntry& e : core) xs.push_back(e.second->x);
  std::stable_sort(xs.begin(), xs.end(), total_less);
  if (xs.empty()) return out;
  // The mean distance between neighbouring xs; a lone x has none, and its 60 is cut to 50 below.
  const float pitch = xs.size() >= 2 ? (xs.back() - xs.front()) / static_cast<float>(xs.size() - 1) : 60.0f;
  float threshold = clamp_to(pitch, 25.0f, 50.0f);

  std::vector<float> gaps;
  // Steps of 0.1 or less count as the same x, or aligned items would flood the list with near-zero
  // gaps.
  for (std::size_t i = 0; i + 1 < xs.size(); ++i)
    if (xs[i + 1] - xs[i] > 0.1f) gaps.push_back(xs[i + 1] - xs[i]);
  bool chained = false;
  if (gaps.size() >= 3) {
    std::sort(gaps.begin(), gaps.end());
    const std::size_t count = gaps.size(), m = count < 6 ? count / 2 : 3;
    std::optional<std::size_t> at;
    float jump = 0;
    for (std::size_t i = 0; i + 1 < count; ++i) {
      // Looks for the widest jump between sorted gaps, from those inside a column to those between
      // columns, with at least m gaps on either side so that one outlier cannot set the break. Six
      // gaps leave a single choice, three below and three above.
      if (i + 1 < m || count - 1 - i < m) continue;
      const float j = gaps[i + 1] - gaps[i];
      if (!at || j > jump) {
        at = i;
        jump = j;
      }
    }
    const std::size_t i = at.value_or(count / 2), next = std::min(i + 1, count - 1);
    if (!at) jump = gaps[next] - gaps[i];
    const float brk = (gaps[i] + gaps[next]) * 0.5f;
    // Dense regions with narrow gaps get a smaller threshold and are clustered from neighbour to
    // neighbour. The other branch can only lower the threshold.
    if (brk < 15.0f && jump > 2.0f && xs.size() > 500) {
      chained = true;
      threshold = clamp_to(brk, 8.0f, 25.0f);
    } else if (jump > 10.0f && threshold > brk) {
      threshold = std::fmax(brk, 8.0f);
    }
  }

  std::vector<std::vector<float>> clusters{{xs.front()}};
  float sum = xs.front();
  for (std::size_t i = 1; i < xs.size(); ++i) {
    auto& current = clusters.back();
    // With threshold 8 and xs 0, 6, 12, chaining keeps 12, which is 6 past the last x; measured
    // from the mean 3 it would be 9 away and start a cluster.
    const float ref = chained ? current.back() : sum / static_cast<float>(current.size());
    if (xs[i] - ref > threshold) {
      clusters.push_back({xs[i]});
      sum = xs[i];
    } else {
      current.push_back(xs[i]);
      sum += xs[i];
    }
  }
  const std::size_t clusters_before = clusters.size();

  const ColumnTextIndex index(core);
  if (clusters.size() >= 3) {
    const auto log = logger(kGridLog);
    bool merged = true;
    while (merged) {
      merged = false;
      // After a merge i stays, so the grown cluster is measured against its next neighbour. Its
      // mean has moved, so passes repeat until one merges nothing; each merge removes a cluster,
      // which ends the loop.
      for (std::size_t i = 0; i + 1 < clusters.size();) {
        const ColumnClusterStats a = heuristic_column_text_near_mean(clusters[i], index, threshold);
        const ColumnClusterStats b = heuristic_column_text_near_mean(clusters[i + 1], index, threshold);
        const float dist = std::fabs(a.mean - b.mean);
        if (column_clusters_merge(a, b, threshold)) {
          log->debug("  merging column clusters: center {:.1f} ({} items, {:.0f}% numeric) + {:.1f} ({} items, "
                     "{:.0f}% numeric), dist={:.1f}",
                     a.mean, a.near, a.numeric_share * 100.0f, b.mean, b.near, b.numeric_share * 100.0f, dist);
          clusters[i].insert(clusters[i].end(), clusters[i + 1].begin(), clusters[i + 1].end());
          clusters.erase(clusters.begin() + static_cast<std::ptrdiff_t>(i) + 1);
          merged = true;
        } else {
          ++i;
        }
      }
    }
  }

  // A column of few entries under a header cell of its own (a flag column: "提示" over two
  // arrows) stands on three items; other columns need the usual support.
  float top = -std::numeric_limits<float>::infinity();
  for (const GridEntry& e : core)
    if (!std::isnan(e.second->y)) top = std::fmax(top, e.second->y);
  // A larger y is higher on the page, and items within 2 of the top one form the header row.
  std::vector<float> header_xs;
  for (const GridEntry& e : core)
    if (e.second->y >= top - 2.0f) header_xs.push_back(e.second->x);
  const std::size_t k = column_support_threshold(core.size(), clusters.size());
  for (const auto& c : clusters) {
    const float mean = mean_of(c);
    const auto [low, high] = std::minmax_element(c.begin(), c.end());
    // The header item must lie within the cluster's own range of x, and it counts towards the
    // three: a header over two arrows is enough.
    const bool headed = std::any_of(header_xs.begin(), header_xs.end(), [&](float x) { return x >= *low && x <= *high; });
    // The minimum only ever lowers the support needed; a k of 2 stays 2.
    if (!supported_positions(std::span<const float>(&mean, 1), index, threshold, headed ? std::min<std::size_t>(k, 3) : k)
             .empty())
      out.positions.push_back(mean);
  }
  out.threshold = threshold;
  logger(kGridLog)->debug("  find_column_boundaries: {} columns (merged from {}), threshold={:.1f}, {} items",
                          out.positions.size(), clusters_before, threshold, core.size());
  return out;
}

}  // namespace pdf_kestrel
