#pragma once
// Items on baselines: clusters of items on one baseline, the order of a line's items, line
// pitch and run statistics of columns, and where an item sits across the page.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "pdf_kestrel/types.h"

namespace pdf_kestrel {

struct TextLine;

struct BaselineCluster {
  static constexpr std::size_t kMaxEntries = 200;
  std::uint32_t page = 1;
  float y = 0;
  std::vector<std::pair<float, float>> entries;  // (y, size)
  std::vector<std::size_t> items;
};

// Items on one baseline: an item joins the first cluster (in creation order) within 5 of
// its y that has an entry close enough for both sizes; otherwise it starts a cluster.
std::vector<BaselineCluster> group_baseline_clusters(std::span<const TextItem> items);

// Left to right by x, a mark-like item kept right after the item it sits on.
void order_line_items(std::vector<const TextItem*>& refs);

// The mean distance between neighbouring line ys; 0 for fewer than two lines.
float mean_line_pitch(std::span<const TextLine> lines);

// Per column: lines, items on the baseline, and runs of consecutive full lines.
struct LineRunStats {
  std::size_t lines = 0;
  std::size_t baseline_items = 0;
  std::size_t full_lines = 0;
  std::size_t run = 0;
  std::size_t longest_run = 0;
  std::optional<std::pair<float, float>> previous;  // baseline, line height
};

// Adds one line; returns its extent inside the column [column_left, column_right].
float line_run_stats(LineRunStats& stats, std::span<const TextItem* const> line, float column_left,
                     float column_right, float column_width);

}  // namespace pdf_kestrel
