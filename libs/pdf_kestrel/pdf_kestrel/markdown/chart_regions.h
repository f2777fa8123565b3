#pragma once
// Chart regions of a page: bar charts from clusters of drawn boxes and dense ruled grids
// that sit inside a two-column text, merged where they touch. Text inside a region (or a
// label close to it) is kept away from the table detectors.

#include <span>
#include <vector>

#include "pdf_kestrel/stages.h"
#include "pdf_kestrel/types.h"

namespace pdf_kestrel {

// Whether the item lies in the region (x0, y0, x1, y1 as given): centre within 20 across
// and baseline inside it, or a short label (an axis number, a caption) within 20 of it.
bool item_in_region_box(const TextItem& item, const Box& region);

// The accepted candidates, rectangle ones first, each normalised and merged with every
// region it overlaps within 3 (the merged region takes the place of the last entry).
std::vector<Box> merge_chart_candidates(std::span<const Box> rect_candidates, std::span<const Box> line_candidates);

}  // namespace pdf_kestrel
