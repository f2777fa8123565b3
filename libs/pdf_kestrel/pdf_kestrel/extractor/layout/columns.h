#pragma once
// Column detection: the text columns of a page (or of one band of it) from the x extents
// of its items. A gutter shows as a run of nearly empty bins in an x-coverage histogram;
// without one, a relatively empty bin or the widest empty vertical strip is tried.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "pdf_kestrel/extractor/layout/records.h"

namespace pdf_kestrel {

// Left to right; empty when the page has no usable item, otherwise columns covering the
// content's [left, right].
std::vector<ColumnBounds> detect_columns(std::span<const TextItem> items, std::uint32_t page, bool has_table);

// Bin ranges (first, end exclusive) of gutter candidates.
using ValleyCandidate = std::pair<std::size_t, std::size_t>;
// A run of low bins is a gutter candidate when it is at least 8 wide and its centre
// ((first + end) / 2 bins from the left) lies strictly inside the middle 90 % of the content
// width: a strip at the very edge is a margin, not a gutter.
bool is_gutter_candidate(const ValleyCandidate& run, float bin_width, float width);
// The candidates that split the items into two sides of enough items that overlap
// vertically; at most three of them become gutters. One column [left, right] when none passes.
std::vector<ColumnBounds> find_column_valleys(std::span<const ValleyCandidate> candidates,
                                              std::span<const TextItem* const> items, std::uint32_t page,
                                              float left, float bin_width, float right, bool by_centre);
// A split at the widest empty vertical strip: exactly two columns, or nothing.
std::optional<std::vector<ColumnBounds>> xy_cut_columns(std::span<const TextItem* const> items, std::uint32_t page,
                                                        float left, float right);
bool item_right_of_split(float split, bool by_centre, const TextItem& item);

}  // namespace pdf_kestrel
