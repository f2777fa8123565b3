#pragma once
// The page layout driver: the items of one or more pages into lines in reading order. Per
// page it prefers an image-anchored band of two columns, then horizontal bands cut at
// unusually large vertical gaps with their own columns, then the whole page as one block.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <vector>

#include "pdf_kestrel/extractor/layout/records.h"
#include "pdf_kestrel/text/reading_order.h"
#include "pdf_kestrel/types.h"

namespace pdf_kestrel {

// One region of a banded page: its columns (widened as bands merge into it), the columns
// of its first band (never changed) and its y bounds (+inf at the top of the page, -inf at
// the bottom).
struct LayoutRegion {
  std::vector<ColumnBounds> columns;
  std::vector<ColumnBounds> reference_columns;
  float top = 0;
  float bottom = 0;
};

// The cut between two neighbouring y-bands: the lowest bottom above it and the next top.
struct BandCut {
  float upper = 0;
  float lower = 0;
};
// Bands (top to bottom, cut i between band i and i + 1) into regions: a band joins the
// region above it when both have the same two or more columns, their gutters within 25 of
// each other, and no item y (`ys`, descending) lies inside the cut between them.
std::vector<LayoutRegion> merge_bands(std::vector<LayoutRegion> bands, std::span<const BandCut> cuts,
                                      std::span<const float> ys);
// The index of the region holding y: the number of regions whose bottom is at or above it,
// at most the last. An item on a boundary belongs to the lower region.
std::size_t region_of(std::span<const LayoutRegion> regions, float y);

using PageRatios = std::map<std::uint32_t, float>;
using PageSet = std::set<std::uint32_t>;
using PageRects = std::map<std::uint32_t, std::vector<Box>>;  // rectangles as (x0, y0, x1, y1)

// Where the image-anchored band of a page comes from (compute_reading_order in the product).
using ImageFlowFinder =
    std::function<std::optional<ImageFlowBand>(std::span<const TextItem>, std::span<const Box>, bool, float)>;

// `word_gap_ratios`: per page, 0.1 for a page without an entry. `table_pages`: pages with a
// table that is not a contents list. `chart_regions`: a page with an entry, even an empty
// one, is laid out without image bands or y-bands. `image_regions`: the pictures of a page.
// Pages come out in ascending order; every item not removed as furniture is in exactly
// one line.
std::vector<TextLine> layout_page(std::vector<TextItem> items, const PageRatios& word_gap_ratios,
                                  const PageSet& table_pages, const PageRects& chart_regions,
                                  const PageRects& image_regions, bool remove_furniture,
                                  const ImageFlowFinder& find_image_flow = compute_reading_order);
// Without pictures, furniture kept.
std::vector<TextLine> layout_page_fresh(std::vector<TextItem> items, const PageRatios& word_gap_ratios,
                                        const PageSet& table_pages, const PageRects& chart_regions);
// One group of items (a table candidate): no charts or pictures, furniture removed.
std::vector<TextLine> layout_item_group(std::vector<TextItem> items, const PageRatios& word_gap_ratios,
                                        const PageSet& table_pages);

}  // namespace pdf_kestrel
