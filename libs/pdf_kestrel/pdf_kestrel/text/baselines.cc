/*
 * Groups text items into baseline clusters, puts the items of a line in order, and measures line
 * spacing and how well lines fill a column. Clustering takes a size per item and uses page buckets
 * to limit which earlier clusters are tried, so the result depends on item order. The other
 * functions work on lines the caller already has. The run statistics build up in an object the
 * caller keeps, so lines must be passed one after another in page order.
 */
#include "pdf_kestrel/text/baselines.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <span>
#include <unordered_map>
#include <utility>
#include <vector>

#include "pdf_kestrel/text/text_line.h"
#include "pdf_kestrel/types.h"

namespace pdf_kestrel {

namespace {

// Two images of this size get a joining limit of 0.6 * 8.333333, about 5, which is also the cap.
constexpr float kImageClusterSize = 8.333333f;

// Images ignore their own height, and rotated text uses its font size. The negated test also
// catches NaN, so the returned size is above zero.
float cluster_size(const TextItem& item) {
  float s = item.kind.is_image() ? kImageClusterSize : (item.rotation == 0 ? item.height : item.font_size);
  if (!(s > 0)) s = item.font_size > 0 ? item.font_size : kImageClusterSize;
  return s;
}

// Clusters are found through buckets of 5 points per page, so an item only tries the
// clusters whose y can lie within 5 of its own, still in creation order.
struct BucketKey {
  std::uint32_t page;
  // Kept as a double, so a huge y needs no conversion that could overflow an integer.
  double bucket;
  bool operator==(const BucketKey&) const = default;
};

struct BucketHash {
  std::size_t operator()(const BucketKey& k) const {
    return std::hash<double>{}(k.bucket) * 31 + k.page;
  }
};

}  // namespace

// Each item joins the first cluster, in creation order, that has an entry near enough, or starts a
// new one. A non-finite y gets a cluster of its own that is never put in a bucket.
std::vector<BaselineCluster> group_baseline_clusters(std::span<const TextItem> items) {
  std::vector<BaselineCluster> clusters;
  std::unordered_map<BucketKey, std::vector<std::size_t>, BucketHash> buckets;
  std::vector<std::size_t> candidates;
  for (std::size_t i = 0; i < items.size(); ++i) {
    const TextItem& item = items[i];
    const float s = cluster_size(item);
    const bool finite = std::isfinite(item.y);
    const double b = finite ? std::floor(static_cast<double>(item.y) / 5.0) : 0.0;
    candidates.clear();
    if (finite) {
      for (double k : {b - 1, b, b + 1}) {
        auto it = buckets.find(BucketKey{item.page, k});
        if (it != buckets.end()) candidates.insert(candidates.end(), it->second.begin(), it->second.end());
      }
      // Sorting restores creation order across the three buckets. For a huge y, b - 1 equals b,
      // the same bucket is read twice, and unique drops the repeats.
      std::sort(candidates.begin(), candidates.end());
      candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());
    }
    bool joined = false;
    for (std::size_t c : candidates) {
      BaselineCluster& cl = clusters[c];
      // Measured from the founder's y, which never changes, so a chain of small steps cannot carry
      // a cluster 5 points or more away. It also makes three buckets enough.
      if (!(std::fabs(item.y - cl.y) < 5)) continue;
      auto entry = std::find_if(cl.entries.begin(), cl.entries.end(), [&](const std::pair<float, float>& e) {
        // Small text needs a closer match: sizes 12 and 4 allow 4 points, 6 and 6 allow 3.6, 12
        // and 12 allow 5.
        const float limit = std::min({5.0f, std::min(e.second, s), 0.6f * std::max(e.second, s)});
        return std::fabs(item.y - e.first) < limit;
      });
      if (entry == cl.entries.end()) continue;
      // Nearly the same y only raises the entry's size; otherwise the y becomes a new entry to
      // match against. Once the entries are full the item still joins but adds none.
      if (std::fabs(entry->first - item.y) < 0.05f) {
        entry->second = std::max(entry->second, s);
      } else if (cl.entries.size() < BaselineCluster::kMaxEntries) {
        cl.entries.emplace_back(item.y, s);
      }
      cl.items.push_back(i);
      joined = true;
      break;
    }
    if (joined) continue;
    clusters.push_back(BaselineCluster{item.page, item.y, {{item.y, s}}, {i}});
    if (finite) buckets[BucketKey{item.page, b}].push_back(clusters.size() - 1);
  }
  return clusters;
}

// Sorts by x but keeps a mark right behind its base by giving it the base's key: a mark at 104
// over a base from 100 to 110 sorts as 100. The base must come before its marks in `refs`, and the
// stable sort then holds that order.
void order_line_items(std::vector<const TextItem*>& refs) {
  if (refs.empty()) return;
  std::vector<std::pair<float, const TextItem*>> keyed;
  keyed.reserve(refs.size());
  const TextItem* anchor = refs.front();
  float anchor_key = anchor->x;
  keyed.emplace_back(anchor_key, anchor);
  for (std::size_t i = 1; i < refs.size(); ++i) {
    const TextItem* item = refs[i];
    const float lo = std::min(anchor->x, anchor->x + anchor->width);
    const float hi = std::max(anchor->x, anchor->x + anchor->width);
    if (is_mark_like_item(*item) && item->x >= lo && item->x < hi) {
      keyed.emplace_back(anchor_key, item);
    } else {
      anchor = item;
      anchor_key = item->x;
      keyed.emplace_back(anchor_key, item);
    }
  }
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (std::size_t i = 0; i < refs.size(); ++i) refs[i] = keyed[i].second;
}

// The gaps between sorted lines add up to the whole spread, so ys 700, 688 and 664 give 36 / 2 =
// 18.
float mean_line_pitch(std::span<const TextLine> lines) {
  if (lines.size() < 2) return 0;
  std::vector<float> ys;
  ys.reserve(lines.size());
  for (const TextLine& l : lines) ys.push_back(l.y);
  std::sort(ys.begin(), ys.end());
  return (ys.back() - ys.front()) / static_cast<float>(ys.size() - 1);
}

// Adds one line to `stats` and returns its width within the column.
float line_run_stats(LineRunStats& stats, std::span<const TextItem* const> line, float column_left,
                     float column_right, float column_width) {
  stats.lines += 1;
  float e = 1;
  for (const TextItem* it : line) {
    if (it->script_shift == 0) stats.baseline_items += 1;
    e = std::max(e, it->rotation == 0 ? it->height : it->font_size);
  }
  const float b = line.empty() ? 0 : line.front()->line_y().y - line.front()->script_shift;
  // A jump of more than 2.5 times the larger line size breaks the run, over 30 points for 12-point
  // text.
  if (stats.previous && std::fabs(stats.previous->first - b) > 2.5f * std::max(stats.previous->second, e)) stats.run = 0;
  stats.previous = std::make_pair(b, e);
  float left = std::numeric_limits<float>::infinity(), right = -std::numeric_limits<float>::infinity();
  for (const TextItem* it : line) {
    left = std::min(left, std::max(it->x, column_left));
    right = std::max(right, std::min(it->x + it->effective_width(), column_right));
  }
  // The clamp gives zero when the items lie wholly outside the column.
  const float extent = line.empty() ? 0 : std::max(0.0f, right - left);
  // In a column 200 wide, 90 points make a full line; anything shorter ends the run.
  if (extent >= 0.45f * column_width) {
    stats.full_lines += 1;
    stats.run += 1;
    stats.longest_run = std::max(stats.longest_run, stats.run);
  } else {
    stats.run = 0;
  }
  return extent;
}

}  // namespace pdf_kestrel
