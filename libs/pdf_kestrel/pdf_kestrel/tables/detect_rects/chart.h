#pragma once
// Bar charts drawn with filled rectangles look like clusters of boxes to the rectangle
// detector. `is_chart_like_cluster` tells such a cluster from a table; `rect_table_hints`
// gives the page's chart regions so that the layout can treat them apart.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "pdf_kestrel/tables/detect_rects/clusters.h"
#include "pdf_kestrel/stages.h"
#include "pdf_kestrel/types.h"

namespace pdf_kestrel {

// Bars of one width (or height) with varying lengths, spaced apart side by side (not end
// to end at one position, as a table column's cells lie), mostly unpaired on a common
// baseline and holding numbers or nothing. Labelled rows confirm the finding; four
// consistent rows of abutting cells withdraw it unless the cluster has page backgrounds.
bool is_chart_like_cluster(std::span<const TextItem> items, std::span<const RectBox> rects, std::uint32_t page);

// The rect at or after `cursor` (advanced past it) of the page with both sides at least 5,
// normalised, and not anchored at the page origin.
std::optional<RectBox> next_significant_rect(std::span<const DrawnRect> rects, std::uint32_t page, std::size_t& cursor);

// Whether `r` belongs to the bar group of a reference whose primary size is `primary`:
// primary sizes within max(10 %, 2) and a positive secondary size under 20 × primary.
bool rect_matches_reference(float primary, float r_primary, float r_secondary);

// left, bottom, right, top of each chart-like cluster of the page's significant rects.
using HintBox = std::array<float, 4>;
std::vector<HintBox> rect_table_hints(std::span<const TextItem> items, std::span<const DrawnRect> rects,
                                      std::uint32_t page);

}  // namespace pdf_kestrel
