#pragma once
// The rectangle-table detector: tables that a page draws as boxes (cell backgrounds, cell
// frames, row stripes). The page's rectangles are cleaned, grouped into clusters, and the
// methods tried on each cluster in a fixed order, with page-level fallbacks; a page
// without a table may still give hint regions where a table is likely.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "pdf_kestrel/tables/detect_rects/clusters.h"
#include "pdf_kestrel/tables/detected_table.h"
#include "pdf_kestrel/stages.h"
#include "pdf_kestrel/types.h"

namespace pdf_kestrel {

// Where a table is likely though none came out: the rectangles behind it (none for a
// region from a small group) and their bounds.
struct RectHintRegion {
  std::vector<RectBox> rects;
  float top = 0;     // largest y + height
  float bottom = 0;  // smallest y
  float left = 0;    // smallest x
  float right = 0;   // largest x + width
};

struct RectDetection {
  std::vector<DetectedTable> tables;
  std::vector<RectHintRegion> hints;  // empty whenever a table was found
};

// The tables drawn as boxes among `rects` of `page` (other pages' rects are ignored), item
// indices counting the non-image items only. Never fails.
RectDetection detect_rect_tables(std::span<const TextItem> items, std::span<const DrawnRect> rects, std::uint32_t page);

// On a cluster that is no chart: the grid method (with its background retry), else the
// cell-rect method; a table of fewer than 8 rows counts as none.
std::optional<DetectedTable> try_cluster_methods(std::span<const TextItem> items, std::uint32_t page,
                                                 std::span<const RectBox> rects);

// The grid method; when it finds too few rows and the cluster has page-background rects
// under at least 12 distinct horizontal edges, once more, strictly, without them.
std::optional<DetectedTable> grid_table_with_background_retry(std::span<const TextItem> items,
                                                              std::span<const RectBox> rects, std::uint32_t page);

}  // namespace pdf_kestrel
