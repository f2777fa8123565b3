#pragma once
// The conversion driver: positioned text of one or more pages into one markdown text.
// Items are sorted into text and images, every page is cut into column bands, the table
// detectors run over each band in a fixed order, the tables and images become positioned
// blocks, the rest is laid out into lines, and the line merger writes the whole.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "pdf_kestrel/extractor/layout/page_layout.h"
#include "pdf_kestrel/markdown/convert.h"
#include "pdf_kestrel/markdown/furniture.h"
#include "pdf_kestrel/markdown/records.h"
#include "pdf_kestrel/stages.h"
#include "pdf_kestrel/tables/detect_rects/detect.h"
#include "pdf_kestrel/tables/detected_table.h"

namespace pdf_kestrel {

inline constexpr const char* kMarkdownLog = "pdf_kestrel::markdown";

// The part of one page the table detectors see at a time.
struct ColumnBand {
  std::vector<TextItem> items;       // copies
  std::vector<std::size_t> indices;  // of each item in the page's item list
  std::vector<DrawnRect> rects;
  std::vector<DrawnLine> lines;
};

// A group of touching drawn rectangles the rectangle detector found without reading a
// table from it; the later steps look for a table in the text around it.
struct RectCluster {
  std::vector<Rect> rects;
  float ymax = 0, ymin = 0, xmin = 0, xmax = 0;
};
struct RectTableResult {
  std::vector<DetectedTable> tables;
  std::vector<RectCluster> clusters;
};

// The rectangle, ruled-line and text-alignment tables of one page's whole item list, as
// detect_rect_tables, detect_line_tables (both flags set) and detect_heuristic_tables
// (without the column hint) give them, and its column count, with what they were given, so
// that the conversion can tell whether its own call would read the same: a finding absent
// was not made.
struct WholePageTables {
  std::uint32_t page = 0;
  std::size_t item_count = 0;
  std::size_t rect_count = 0;
  std::size_t line_count = 0;
  float body_size = 0;
  float extent = 0;
  std::optional<RectDetection> rect;
  std::optional<std::vector<DetectedTable>> ruled;
  std::optional<std::vector<DetectedTable>> heuristic;
  // The number of text columns detect_columns finds in the list, read as holding no table.
  std::optional<std::size_t> columns;
};

// The rectangle detector's finding as the band steps read it: its hint regions are the
// clusters they fall back on.
RectTableResult rect_table_result(RectDetection found);

// A page's column ranges; `hint_derived` when they come from the column hint rather than
// a side-by-side split.
struct ColumnSplit {
  std::vector<std::pair<float, float>> ranges;
  bool hint_derived = false;
};

using ItemList = std::vector<TextItem>;
using TableTest = std::function<bool(const ItemList&, const DetectedTable&)>;

// What the driver calls; `standard()` holds the library's own services. Tests replace
// single members to pin the driver's own steps.
struct DriverServices {
  std::function<std::vector<DetectedTable>(const ItemList&, std::span<const StructTable>, std::uint32_t)>
      struct_tables;
  std::function<RectTableResult(const ItemList&, const std::vector<DrawnRect>&, std::uint32_t)> rect_tables;
  std::function<std::vector<DetectedTable>(const ItemList&, const std::vector<DrawnLine>&, std::uint32_t, bool, bool)>
      line_tables;
  std::function<std::optional<DetectedTable>(const ItemList&, const std::vector<Rect>&)> refine_columns;
  std::function<std::optional<DetectedTable>(const ItemList&, std::uint32_t)> column_table;
  std::function<std::vector<DetectedTable>(const ItemList&, bool, float, float)> heuristic_tables;
  std::function<std::vector<ColumnBounds>(std::span<const TextItem>, std::uint32_t, bool)> columns;
  // Page items, the page's drawn rectangles, page number.
  std::function<ColumnSplit(const ItemList&, const std::vector<DrawnRect>&, std::uint32_t)> column_split;
  // The gutter x of a page laid out around one chart region: the items outside it.
  std::function<std::optional<float>(const ItemList&)> chart_gutter;
  TableTest parallel_prose;
  RunningHeaderTest running_header;
  std::function<std::vector<TextLine>(ItemList, const PageRatios&, const PageSet&, const PageRects&,
                                      const PageRects&)>
      layout;
  std::function<std::vector<TextLine>(ItemList, const PageRatios&, const PageSet&, const PageRects&)> layout_fresh;
  std::function<std::string(std::vector<TextLine>, const MarkdownOptions&, const MergeInputs&)> merge;

  static DriverServices standard();
};

// The driver over the given services; `markdown_convert_document` uses the standard ones.
std::string convert_document_with(std::vector<TextItem> items, const MarkdownOptions& options,
                                  std::span<const DrawnRect> rects, std::span<const DrawnLine> lines,
                                  const ConvertContext& context, const DriverServices& services);

// The body text size: the most frequent size of 9 pt or more (the smaller on a tie), 12
// when no item reaches 9.
float body_font_size(std::span<const TextItem> items);

// Rectangles at least 10 long and under 2 thick as rules through their middle; others
// are left out.
std::vector<DrawnLine> thin_rects_as_rules(std::span<const DrawnRect> rects);

// Joins a table that runs on over the following table-only pages into its first block.
// `table_only`: pages without remaining text or page-number furniture.
void join_continued_tables(PageBlocks& tables, const std::set<std::uint32_t>& table_only);

// ---- item steps ----

// The items of a page split at height t, both lists in input order. Above form: the first
// list holds the items above t outside every figure. Below form: the second list holds the
// items below t (or NaN) outside every figure.
std::pair<ItemList, ItemList> split_items_at_height(ItemList items, float t, const std::vector<Rect>& figures,
                                                    bool above_form);
// The pairs whose flag byte is not 1, in order; a pair without a flag stays.
std::vector<std::pair<std::size_t, TextItem>> remove_flagged_items(std::vector<std::pair<std::size_t, TextItem>> pairs,
                                                                   std::span<const std::uint8_t> flags);
// The cluster with the most entries; the later one on equal counts. Empty for none.
std::vector<std::pair<float, float>> largest_cluster(std::vector<std::vector<std::pair<float, float>>> clusters);
// The number of distinct y values, compared by bit pattern.
std::size_t distinct_baseline_count(std::vector<float> ys);

}  // namespace pdf_kestrel
