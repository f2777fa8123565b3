#pragma once
// Page furniture of the markdown conversion: running headers, footers and page numbers
// taken out of the laid-out lines (the lead lines of a page, and texts repeated at the
// same place over many pages), the two tests that turn down table hypotheses of the
// alignment detector (prose set in columns, a repeated page header), and the band step
// that runs that detector and records the tables that survive.

#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "pdf_kestrel/extractor/layout/page_layout.h"
#include "pdf_kestrel/extractor/layout/records.h"
#include "pdf_kestrel/markdown/records.h"
#include "pdf_kestrel/stages.h"
#include "pdf_kestrel/tables/detected_table.h"

namespace pdf_kestrel {

// ---- table hypotheses ----

// The same text at the same half-point position: trimmed text, 2x and 2y rounded half
// away from zero (saturating, NaN 0).
struct ItemPositionKey {
  std::string text;
  std::int32_t x2 = 0, y2 = 0;
  auto operator<=>(const ItemPositionKey&) const = default;
};
ItemPositionKey item_position_key(const TextItem& item);

// Keys of items in the top or bottom fifth of their page's text extent on at least three
// pages. Items with empty trimmed text take no part.
using RepeatedEdgeKeys = std::set<ItemPositionKey>;
RepeatedEdgeKeys collect_repeated_edge_keys(std::span<const TextItem> items);

// At least 80 % of the table's covered items that have text carry a repeated edge key.
bool is_running_header_table(std::span<const TextItem> items, const DetectedTable& table,
                             const RepeatedEdgeKeys& keys);
// "3.2 Results of the Trial": 1 to 4 dot-separated numbers of 1 to 3 digits, then at least
// three words starting with an upper-case letter.
bool is_numbered_section_heading(std::string_view text);
// The table reads as prose set in columns or as numbered paragraphs. Every table examined
// (2 to 6 columns, 3 row boundaries or more, not a contents list) logs its measures.
bool is_parallel_prose_table(const DetectedTable& table);
// Every filled cell, five at least in two columns or more, opens with its own label of up
// to 12 characters and a colon ("性别: 男", "Sample date: 2021-06-04", "Ward:"): a form's
// fields laid out in a grid, not a table whose header names its columns.
bool is_labelled_field_form(const DetectedTable& table);
bool is_non_decreasing(std::span<const std::uint32_t> values);

// ---- lead lines and repeated lines ----

// The first one or two lines of `order` when a wide gap (at least `gap_limit`) sets them
// off from the next and they read as furniture: smaller than the body size and not a
// heading, list item or note, or a short text without letters (a page number) not larger
// than 1.2 x the body size. Empty otherwise.
std::vector<std::size_t> split_lead_furniture_lines(std::span<const TextLine> lines, float gap_limit, float body_size,
                                                    std::span<const std::size_t> order);
// The lead lines at the top and at the bottom of one page of 9 lines or more, measured
// against the page's own body size and usual line step.
std::vector<std::size_t> page_furniture_lines(std::span<const TextLine> lines,
                                              std::span<const std::size_t> page_lines);
// Running headers and footers out of lines sorted by page, order kept. With three pages
// or more a short stable text near the top or bottom of many pages stays on its first
// page only; with fewer, each page loses its lead lines. Lines that open a markdown block
// are kept. Nothing happens with `remove_repeated_lines` off.
std::vector<TextLine> remove_repeated_lines(std::vector<TextLine> lines, std::uint32_t page_count,
                                            const MarkdownOptions& options);

// ---- the band heuristic table step ----

using HeuristicDetector = std::function<std::vector<DetectedTable>(const std::vector<TextItem>&, bool, float, float)>;
using ProseTableTest = std::function<bool(const std::vector<TextItem>&, const DetectedTable&)>;
using RunningHeaderTest =
    std::function<bool(const std::vector<TextItem>&, const DetectedTable&, const RepeatedEdgeKeys&)>;

// The pages holding a table and their table blocks, in insertion order.
struct TablesState {
  std::set<std::uint32_t>& pages;
  PageBlocks& blocks;
};

// What the driver hands the step for one band.
struct BandHeuristicContext {
  bool skip_prose_test = false;  // split pages: prose in columns is expected there
  float body_size = 12;
  float extent_width = 1;
  std::uint32_t page = 0;
  const RepeatedEdgeKeys* edge_keys = nullptr;
  // Page item index -> text-list index.
  std::span<const std::size_t> page_text_indices;
  IndexSet* consumed = nullptr;
  TablesState* tables = nullptr;
  std::optional<ChartSplit> chart_split;
  HeuristicDetector detect;
  ProseTableTest prose;
  RunningHeaderTest running_header;
};

// Runs the detector over a band of 6 items or more and records each table that is neither
// prose (unless the page is split) nor a running header; its items are consumed.
// `band_indices`: band item index -> page item index. Indices out of range are skipped.
// A table without markdown consumes and records nothing, so its text stays for layout.
// Returns the number of tables recorded.
std::size_t render_heuristic_tables(const BandHeuristicContext& context,
                                                   const std::vector<TextItem>& band_items,
                                                   std::span<const std::size_t> band_indices);
// Marks the page as holding a table and appends its block: the markdown, the chart-split
// record, y the first row boundary and x the first column boundary (0 without).
void record_table_block(TablesState& tables, std::uint32_t page, const DetectedTable& table,
                        const std::optional<ChartSplit>& chart_split, std::string markdown);

// A page cut at `split_x`: the items left of it laid out, then those right of it.
std::vector<TextLine> layout_split_page(std::vector<TextItem> items, float split_x, const PageRatios& ratios,
                                        const PageSet& table_pages, const PageRects& chart_regions);

}  // namespace pdf_kestrel
