/*
 * Turns the positioned text of a document, with its drawn rectangles and lines, into Markdown.
 * Driver::run sorts the items into text and images, then takes the pages in ascending order,
 * reading a page as one band or as several column bands and running the table detectors over each
 * band in a fixed order. A table that is taken marks its text in consumed_, a set of indices into
 * text_, and the unmarked text goes on to layout and is merged with the table and image blocks.
 * The page passes must therefore end before the leftover text is gathered. Detectors are reached
 * through DriverServices, so a caller can supply its own.
 */
#include "pdf_kestrel/markdown/markdown_driver.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "pdf_kestrel/extractor/graphics_state.h"
#include "pdf_kestrel/extractor/layout/columns.h"
#include "pdf_kestrel/log.h"
#include "pdf_kestrel/markdown/analysis.h"
#include "pdf_kestrel/markdown/column_split.h"
#include "pdf_kestrel/markdown/line_steps.h"
#include "pdf_kestrel/tables/detect_heuristic.h"
#include "pdf_kestrel/tables/detect_lines.h"
#include "pdf_kestrel/tables/detect_rects/detect.h"
#include "pdf_kestrel/tables/format.h"
#include "pdf_kestrel/tables/layout_tables.h"
#include "pdf_kestrel/text/white_space.h"

namespace pdf_kestrel {

namespace {

using PageItems = std::vector<std::size_t>;  // text-list indices of a page's items

// The corners are not put in order: a rectangle at x 10 with width -4 gives 10 and then 6.
Box box_of(const Rect& r) { return {r.x, r.y, r.x + r.width, r.y + r.height}; }

// A page whose region list is empty still gets an entry, with no boxes in it.
PageRects boxes_of(const FigureRegions& regions) {
  PageRects out;
  for (const auto& [page, list] : regions) {
    auto& boxes = out[page];
    for (const Rect& r : list) boxes.push_back(box_of(r));
  }
  return out;
}

// "[Image: figure 3]" -> "figure 3"; anything else whole.
std::string image_caption(const std::string& text) {
  // The size test is strict and the prefix has 8 characters, so the text needs at least a closing
  // bracket after it. "[Image: figure 3]" has 17 characters, and 17 - 8 - 1 leaves the 8 of
  // "figure 3"; "[Image: ]" gives an empty caption.
  constexpr std::string_view prefix = "[Image: ";
  if (text.size() > prefix.size() && text.starts_with(prefix) && text.ends_with(']'))
    return text.substr(prefix.size(), text.size() - prefix.size() - 1);
  return text;
}

// The column count of a table block: the bars of its separator line, less one.
std::size_t block_column_count(const std::string& markdown) {
  // The separator is taken to be the second line. For "|a|b|\n|---|---|\n" that line has 3 bars,
  // so the count is 2. A text with one line, or whose second line has no "---", counts as 0, which
  // join_continued_tables reads as "not joinable".
  const std::size_t first = markdown.find('\n');
  if (first == std::string::npos) return 0;
  // The second line may be the last one without a line break; then everything up to the end of the
  // text belongs to it.
  const std::size_t end = markdown.find('\n', first + 1);
  const std::string_view second = std::string_view(markdown).substr(first + 1, end == std::string::npos
                                                                                    ? std::string::npos
                                                                                    : end - first - 1);
  if (second.find("---") == std::string_view::npos) return 0;
  const auto bars = static_cast<std::size_t>(std::count(second.begin(), second.end(), '|'));
  return bars > 0 ? bars - 1 : 0;
}

// Reads the items without taking them, so the caller still has the whole page for the retry that
// follows the bands. Each range of the split becomes one strip, in the same order.
std::vector<markdown::RegionContents> page_bands(const ColumnSplit& split, const ItemList& page_items,
                                       std::span<const DrawnRect> rects, std::span<const DrawnLine> lines,
                                       std::uint32_t page) {
  std::vector<markdown::Strip> strips;
  for (const auto& [left, right] : split.ranges) strips.push_back({left, right});
  return markdown::collect_region_contents(strips, page_items, rects, lines, page);
}

// The indices are the identity here: band position k is page item k. That lets take() treat a
// whole page and a column band alike.
ColumnBand whole_page_band(ItemList page_items, std::span<const DrawnRect> rects, std::span<const DrawnLine> lines) {
  ColumnBand band;
  band.items = std::move(page_items);
  for (std::size_t i = 0; i < band.items.size(); ++i) band.indices.push_back(i);
  band.rects.assign(rects.begin(), rects.end());
  band.lines.assign(lines.begin(), lines.end());
  return band;
}

// One conversion's working tables.
class Driver {
 public:
  // The options, context and services are kept by reference and the drawings as spans, so the
  // arguments must outlive the driver. convert_document_with builds and runs it within one call
  // for that reason.
  Driver(const MarkdownOptions& options, std::span<const DrawnRect> rects, std::span<const DrawnLine> lines,
         const ConvertContext& context, const DriverServices& services)
      : options_(options), rects_(rects), lines_(lines), context_(context), services_(services),
        log_(logger(kMarkdownLog)) {}

  std::string run(std::vector<TextItem> items);

 private:
  // What is known of one page while its pass runs. It is built in page_pass and dropped at its
  // end; what must last longer goes into the driver's own tables.
  struct PageState {
    std::uint32_t page = 0;
    // Points into page_lists_, which run fills completely before the first page pass. Position k
    // of items belongs to text_[(*list)[k]].
    const PageItems* list = nullptr;
    std::vector<Rect> regions;
    ItemList items;
    std::vector<std::size_t> text_indices;  // page item index -> text-list index
    float extent = 1;
    // True only for two bands or more, so a split that yields a single band does not count as one.
    bool split = false;
    // The caller's tables of this page, when the page's one band is the list they were found on.
    WholePageTables* found = nullptr;
    // The ruled tables of the page's whole list, once read: the split's test reads them, and
    // the page's one band reads them again when the split is dropped.
    std::optional<std::vector<DetectedTable>> ruled;
  };

  void page_pass(std::uint32_t page);
  void page_items_pass(PageState& state);
  void band_pipeline(PageState& state, const ColumnBand& band);
  // Formats the table and, when it has markdown, consumes its items (`subset`: the band
  // positions of the items the detector was given; null for the whole band) and records
  // it. A table without markdown consumes nothing, so its text stays for layout.
  bool take(PageState& state, const ColumnBand& band, const DetectedTable& table,
            const std::vector<std::size_t>* subset, IndexSet* used);
  // The merged-band retry of a split page: the heuristic detector over the whole page, the
  // prose test only where charts are masked.
  std::vector<DetectedTable> merged_band_tables(const PageState& state, const ItemList& items, bool hint);
  // A table ruled across the gutter of a column split, holding most of the page's text: the
  // gutter is the white space between two of its columns, not one between columns of text.
  bool ruled_table_across_split(PageState& state, const std::vector<DrawnLine>& lines, const ColumnSplit& split) const;
  // Gives nothing until page_items_pass has stored the page's split, which it does before any band
  // runs.
  std::optional<ChartSplit> chart_split_of(std::uint32_t page) const {
    const auto it = chart_splits_.find(page);
    return it == chart_splits_.end() ? std::nullopt : std::optional<ChartSplit>(it->second);
  }
  bool in_region(const PageState& state, const TextItem& item) const {
    return !state.regions.empty() && item_in_figure_region(item, state.regions);
  }
  // When positions is given, it grows in step with the result, so a detector's index k can be
  // turned back into items[positions[k]]. take() does this through its subset argument.
  ItemList outside_regions(const PageState& state, const ItemList& items,
                           std::vector<std::size_t>* positions = nullptr) const {
    ItemList out;
    for (std::size_t i = 0; i < items.size(); ++i)
      if (!in_region(state, items[i])) {
        out.push_back(items[i]);
        if (positions) positions->push_back(i);
      }
    return out;
  }

  const MarkdownOptions& options_;
  std::span<const DrawnRect> rects_;
  std::span<const DrawnLine> lines_;
  const ConvertContext& context_;
  const DriverServices& services_;
  std::shared_ptr<spdlog::logger> log_;

  // The plain text items of all pages in input order. page_lists_, consumed_ and flags_ all refer
  // to it by index, so nothing may be inserted or removed once run has filled it.
  ItemList text_;
  // Runs parallel to text_, with one flag for each text item.
  std::vector<std::uint8_t> flags_;
  ItemList images_;
  // Filled for every image item, also when placeholders are switched off, because layout reads the
  // boxes as well.
  PageRects image_rects_;
  float body_size_ = 12;
  std::unordered_map<std::uint32_t, PageItems> page_lists_;
  std::unordered_map<std::uint32_t, std::vector<DrawnRect>> page_rects_;
  std::unordered_map<std::uint32_t, std::vector<DrawnLine>> page_lines_;
  FigureRegions chart_regions_;
  std::set<std::uint32_t> table_pages_;
  PageBlocks tables_, image_blocks_;
  // Built from table_pages_ and tables_, so it has to stay declared after them: members are
  // initialised in the order of their declaration.
  TablesState tables_state_{table_pages_, tables_};
  RepeatedEdgeKeys edge_keys_;
  // Indices into text_ of the items whose text went into a table. Text listed here is kept out of
  // layout; text missing here would appear a second time beside its table.
  IndexSet consumed_;
  // A page is entered here or in hint_ranges_, not in both, since page_items_pass fills them in
  // the two arms of one condition. The layout step in run relies on that to send each item one
  // way.
  std::unordered_map<std::uint32_t, ChartSplit> chart_splits_;
  std::unordered_map<std::uint32_t, std::vector<std::pair<float, float>>> hint_ranges_;
  std::unordered_map<std::uint32_t, std::size_t> column_counts_;
};

// The boxes of a page can be the frames of its text (clips, white grounds) as well as its
// cells. A table read off them gives way to the page's ruled tables when they hold nearly
// all of its text (nine tenths) and it is either a part of one of them (fewer columns, or
// all of its text under a few rows of column headings the boxes left out) or straddles two
// or more of them (tables stacked under one another read as one).
bool boxes_misread_ruled_tables(const DetectedTable& boxed, std::span<const DetectedTable> ruled) {
  const std::size_t columns = max_filled_cells_per_row(boxed.cells, 0);
  const IndexSet mine(boxed.item_indices.begin(), boxed.item_indices.end());
  IndexSet held;
  std::size_t sharing = 0;
  bool wider = false, headed = false;
  for (const DetectedTable& t : ruled) {
    // Only ruled tables that share items with the boxed one have a say, so an unrelated table
    // elsewhere on the page cannot push it out.
    if (!table_uses_set(t, mine)) continue;
    ++sharing;
    const std::size_t ruled_columns = max_filled_cells_per_row(t.cells, 0);
    wider = wider || ruled_columns > columns;
    // The same columns under a few more rows on top that name columns: header rows the
    // boxes left out (group headings boxed by rules alone).
    const std::size_t extra = t.cells.size() > boxed.cells.size() ? t.cells.size() - boxed.cells.size() : 0;
    // This is assigned afresh for each sharing table, while wider accumulates. That is enough,
    // because headed is read only when exactly one ruled table shares items. One to three extra
    // rows are accepted, and the ruled table must start higher than the boxed one, y growing
    // upwards.
    headed = ruled_columns == columns && extra >= 1 && extra <= 3 && !t.row_ys.empty() && !boxed.row_ys.empty() &&
             t.row_ys.front() > boxed.row_ys.front() &&
             std::all_of(t.cells.begin(), t.cells.begin() + static_cast<std::ptrdiff_t>(extra), [](const auto& row) {
               return std::all_of(row.begin(), row.end(),
                                  [](const std::string& c) { return c.empty() || is_heading_like_cell(c); });
             });
    held.insert(t.item_indices.begin(), t.item_indices.end());
  }
  // Counts the boxed table's items that some sharing ruled table holds as well.
  const auto n = static_cast<std::size_t>(std::count_if(boxed.item_indices.begin(), boxed.item_indices.end(),
                                                        [&](std::size_t k) { return held.contains(k); }));
  // Whole numbers avoid rounding: with 20 items, 18 held gives 180 >= 180 and passes, while 17
  // gives 170 and fails.
  const bool nearly_all = 10 * n >= 9 * boxed.item_indices.size();
  // The ruled table must hold all of the boxed text and more besides. Without the second half,
  // extra rows that add no text would count as headings.
  const bool part = headed && n == boxed.item_indices.size() && held.size() > n;
  return nearly_all && (sharing >= 2 || (sharing == 1 && (wider || part)));
}

bool Driver::take(PageState& state, const ColumnBand& band, const DetectedTable& table,
                  const std::vector<std::size_t>* subset, IndexSet* used) {
  std::string markdown = format_table_markdown(table);
  if (trim_white_space(markdown).empty()) return false;
  // An index passes through up to four lists: the detector's item, the band position, the page
  // item and the text_ index. With a subset of {2, 5}, item 1 is band position 5; if
  // band.indices[5] is 9, then text_ index (*state.list)[9] is consumed. An index outside a list
  // is skipped.
  for (std::size_t k : table.item_indices) {
    std::size_t band_index = k;
    if (subset) {
      if (k >= subset->size()) continue;
      band_index = (*subset)[k];
    }
    if (band_index >= band.indices.size()) continue;
    // used holds band positions and matters only inside band_pipeline; consumed_ is what the rest
    // of the run sees. The passes after the bands give a null used.
    if (used) used->insert(band_index);
    const std::size_t page_index = band.indices[band_index];
    if (page_index < state.list->size()) consumed_.insert((*state.list)[page_index]);
  }
  record_table_block(tables_state_, state.page, table, chart_split_of(state.page), std::move(markdown));
  return true;
}

// Rejected tables are only logged. Nothing is consumed here, so their text stays for layout unless
// a kept table takes it.
std::vector<DetectedTable> Driver::merged_band_tables(const PageState& state, const ItemList& items, bool hint) {
  std::vector<DetectedTable> kept;
  for (DetectedTable& table : services_.heuristic_tables(items, hint, body_size_, state.extent)) {
    const char* kind = nullptr;
    if (!state.regions.empty() && services_.parallel_prose(items, table))
      kind = "parallel-prose";
    else if (services_.running_header(items, table, edge_keys_))
      kind = "running header/footer";
    if (kind) {
      log_->debug("page {}: rejected {}x{} merged-band {} table hypothesis", state.page, table.row_ys.size(),
                  table.column_xs.size(), kind);
      continue;
    }
    kept.push_back(std::move(table));
  }
  return kept;
}

bool Driver::ruled_table_across_split(PageState& state, const std::vector<DrawnLine>& lines,
                                      const ColumnSplit& split) const {
  const ItemList& items = state.items;
  // Returns before the detector is called, so state.ruled stays as it was on a page without lines
  // or items.
  if (lines.empty() || items.empty()) return false;
  // The result is kept in the state even when the answer is no, and reads the page's whole list.
  // It may therefore serve only a band made of that same list; page_items_pass drops it for a
  // split page.
  if (!state.ruled) state.ruled = services_.line_tables(items, lines, state.page, true, true);
  for (const DetectedTable& table : *state.ruled) {
    // Exactly half of the page's items is enough: of 100 items, a table with 50 goes on to the
    // test and one with 49 does not. A table needs two column positions to have a width at all.
    if (table.column_xs.size() < 2 || 2 * table.item_indices.size() < items.size()) continue;
    const float x0 = table.column_xs.front(), x1 = table.column_xs.back();
    // The table must begin before the left range ends and end after the right range begins. With
    // ranges 50 to 300 and 310 to 560, a table from 60 to 540 spans the gutter, while one from 60
    // to 290 does not.
    for (std::size_t i = 0; i + 1 < split.ranges.size(); ++i)
      if (x0 < split.ranges[i].second && x1 > split.ranges[i + 1].first) return true;
  }
  return false;
}

// Runs the detectors over one band: structure tables, rectangles, lines, columns refined from
// rectangle clusters, text alignment, and last the column table. The order matters, because each
// step looks at what earlier ones claimed in used or consumed_.
void Driver::band_pipeline(PageState& state, const ColumnBand& band) {
  const std::uint32_t page = state.page;
  const std::size_t n = band.items.size();
  IndexSet used;
  // Items inside figure regions count as claimed from the start, which keeps them out of the later
  // table steps. They are not added to consumed_, so their text still reaches layout.
  for (std::size_t i = 0; i < n; ++i)
    if (in_region(state, band.items[i])) used.insert(i);

  if (!context_.struct_tables.empty()) {
    for (const DetectedTable& table : services_.struct_tables(band.items, context_.struct_tables, page)) {
      // A structure table is taken only when it covers at least half of the band, for instance 30
      // of 60 items. The max keeps an empty band from dividing by zero.
      if (static_cast<double>(table.item_indices.size()) / static_cast<double>(std::max<std::size_t>(n, 1)) >= 0.5)
        take(state, band, table, nullptr, &used);
    }
  }
  // The used set grows in the rectangle and line steps as well: otherwise the later steps
  // would read a rectangle table's items again and record the same table twice.
  WholePageTables* const found = state.found;
  // What was kept for this band is taken, not left behind emptied.
  const RectTableResult rect_result = found && found->rect
                                          ? rect_table_result(*std::exchange(found->rect, std::nullopt))
                                          : services_.rect_tables(band.items, band.rects, page);
  // Needed before any rectangle table is taken, since boxes_misread_ruled_tables weighs the two
  // kinds against each other. On a page left whole, the ruled tables already kept in the state
  // replace a second detection.
  const std::vector<DetectedTable> line_result =
      band.lines.empty() ? std::vector<DetectedTable>{}
      : state.ruled      ? *std::exchange(state.ruled, std::nullopt)
                         : services_.line_tables(band.items, band.lines, page, true, true);
  for (const DetectedTable& table : rect_result.tables) {
    // A boxed table passed over here leaves used untouched, so the ruled tables that displaced it
    // can still be taken in the next loop.
    if (table_uses_set(table, used) || boxes_misread_ruled_tables(table, line_result)) continue;
    take(state, band, table, nullptr, &used);
  }
  for (const DetectedTable& table : line_result)
    if (!table_uses_set(table, used)) take(state, band, table, nullptr, &used);

  // Collects the items within 15 units of the cluster, with their band positions alongside. A
  // cluster from y 100 to 200 accepts y 85 to 215, both ends included. A NaN coordinate fails both
  // comparisons, so such an item is kept.
  auto near_cluster = [&](const RectCluster& c, bool check_x) {
    std::pair<ItemList, std::vector<std::size_t>> out;
    for (std::size_t i = 0; i < n; ++i) {
      const TextItem& t = band.items[i];
      if (t.y < c.ymin - 15 || t.y > c.ymax + 15) continue;
      if (check_x && (t.x < c.xmin - 15 || t.x > c.xmax + 15)) continue;
      out.first.push_back(t);
      out.second.push_back(i);
    }
    return out;
  };
  // Tested once, before the loop: a table refined from the first cluster does not stop the other
  // clusters from being tried.
  if (used.empty()) {
    for (const RectCluster& cluster : rect_result.clusters) {
      if (cluster.rects.empty()) continue;
      auto [items, positions] = near_cluster(cluster, true);
      if (auto table = services_.refine_columns(items, cluster.rects)) {
        take(state, band, *table, &positions, &used);
        // All items near the cluster are claimed, not only those in the table's cells, so the text
        // alignment step does not build another table from the remainder. Those outside the table
        // are not consumed and stay for layout.
        used.insert(positions.begin(), positions.end());
      }
    }
  }

  // Items with their band positions, like near_cluster, so heuristic_on can take the result of
  // either. It reads used at the time of the call.
  auto unused_items = [&] {
    std::pair<ItemList, std::vector<std::size_t>> out;
    for (std::size_t i = 0; i < n; ++i)
      if (!used.contains(i)) out.first.push_back(band.items[i]), out.second.push_back(i);
    return out;
  };
  BandHeuristicContext heuristic;
  heuristic.skip_prose_test = state.split;
  heuristic.body_size = body_size_;
  heuristic.extent_width = state.extent;
  heuristic.page = page;
  // The context holds pointers to the driver's members, and tables found through it are recorded
  // and consumed there directly. used is not handed over, so it does not show what this step took.
  heuristic.edge_keys = &edge_keys_;
  heuristic.page_text_indices = state.text_indices;
  heuristic.consumed = &consumed_;
  heuristic.tables = &tables_state_;
  heuristic.chart_split = chart_split_of(page);
  heuristic.detect = services_.heuristic_tables;
  // The caller's text-alignment tables stand for the one call that reads the whole band as
  // they were found: the same items, body size and width.
  if (found && found->heuristic)
    heuristic.detect = [&](const ItemList& items, bool hint, float body, float width) {
      // The address tells the whole band from the partial lists, which near_cluster and
      // unused_items build as new vectors. found->heuristic is tested again inside the lambda
      // because the first match empties it; a later call then runs the detector.
      if (found->heuristic && &items == &band.items && !hint && body == found->body_size && width == found->extent) {
        std::vector<DetectedTable> tables = std::move(*found->heuristic);
        // Moving out of the vector leaves the optional engaged, so without the reset a second
        // matching call would get an emptied list instead of a detection.
        found->heuristic.reset();
        return tables;
      }
      return services_.heuristic_tables(items, hint, body, width);
    };
  heuristic.prose = services_.parallel_prose;
  heuristic.running_header = services_.running_header;
  auto heuristic_on = [&](const ItemList& items, const std::vector<std::size_t>& positions) {
    std::vector<std::size_t> indices;
    indices.reserve(positions.size());
    // A position without a page index becomes SIZE_MAX instead of being left out, which keeps
    // indices the same length as items.
    for (std::size_t k : positions) indices.push_back(k < band.indices.size() ? band.indices[k] : SIZE_MAX);
    render_heuristic_tables(heuristic, items, indices);
  };
  // Three cases follow. Clusters that yielded no table are read one at a time and then the rest; a
  // band with nothing claimed is read whole; otherwise only the unclaimed items are read.
  if (used.empty() && !rect_result.clusters.empty()) {
    for (const RectCluster& cluster : rect_result.clusters) {
      // The horizontal limit is off here, unlike in the refinement above: text at the cluster's
      // height is read across the full band width, so labels standing left or right of the boxes
      // can join the table.
      auto [items, positions] = near_cluster(cluster, false);
      heuristic_on(items, positions);
      // heuristic_on does not touch used, so the cluster's items are claimed by hand. Otherwise
      // the call for the remaining items would read them again.
      used.insert(positions.begin(), positions.end());
    }
    auto [items, positions] = unused_items();
    heuristic_on(items, positions);
  } else if (used.empty()) {
    std::vector<std::size_t> all(n);
    for (std::size_t i = 0; i < n; ++i) all[i] = i;
    // band.items itself has to be passed, not a copy: the caller's kept tables are recognised by
    // its address.
    heuristic_on(band.items, all);
  } else {
    auto [items, positions] = unused_items();
    heuristic_on(items, positions);
  }

  // Asks consumed_ rather than used, because tables from the text alignment step show up only
  // there.
  const bool band_consumed = std::any_of(band.indices.begin(), band.indices.end(), [&](std::size_t k) {
    return k < state.list->size() && consumed_.contains((*state.list)[k]);
  });
  // The last resort, for bands with hardly any drawing and no table so far: 5 rectangles and 3
  // lines still qualify, 6 rectangles or 4 lines do not.
  if (band.rects.size() < 6 && band.lines.size() < 4 && !band_consumed)
    if (auto table = services_.column_table(band.items, page)) take(state, band, *table, nullptr, &used);
}

void Driver::page_pass(std::uint32_t page) {
  PageState state;
  state.page = page;
  state.list = &page_lists_.at(page);
  // The pass borrows the page's items from the text list and gives them back at its end:
  // nothing reads the list's entries of this page meanwhile, and a long page's text is then
  // held once.
  for (std::size_t index : *state.list) {
    state.items.push_back(std::move(text_[index]));
    state.text_indices.push_back(index);
  }
  page_items_pass(state);
  // Slot k returns to the index it came from. run reads the text again for the structure coverage
  // and for layout, so page_items_pass must leave state.items with its original order and length.
  for (std::size_t k = 0; k < state.items.size(); ++k) text_[state.text_indices[k]] = std::move(state.items[k]);
}

// Settles the page's figure regions, chart gutter and column split first, then runs the bands, and
// turns to the two page-wide retries only while the page has no table.
void Driver::page_items_pass(PageState& state) {
  const std::uint32_t page = state.page;
  state.extent = items_horizontal_extent(state.items);
  if (auto it = chart_regions_.find(page); it != chart_regions_.end()) state.regions = it->second;
  // Without figure regions every item is outside them: the page's own list is read.
  ItemList outside_holder;
  if (!state.regions.empty()) outside_holder = outside_regions(state, state.items);
  const ItemList& outside = state.regions.empty() ? state.items : outside_holder;
  static const std::vector<DrawnRect> no_rects;
  static const std::vector<DrawnLine> no_lines;
  const auto rects_at = page_rects_.find(page);
  const auto lines_at = page_lines_.find(page);
  const std::vector<DrawnRect>& page_rects = rects_at == page_rects_.end() ? no_rects : rects_at->second;
  const std::vector<DrawnLine>& page_lines = lines_at == page_lines_.end() ? no_lines : lines_at->second;
  // The caller's findings read this page's own list, rectangles and lines, or they are not used.
  WholePageTables* found = context_.page_tables;
  if (found && (found->page != page || found->item_count != state.items.size() ||
                found->rect_count != page_rects.size() || found->line_count != page_lines.size()))
    found = nullptr;
  // The caller's column count was made over the whole page, so it holds only while no item is
  // masked by a figure region.
  const std::size_t columns = found && found->columns && outside.size() == state.items.size()
                                  ? *found->columns
                                  : services_.columns(outside, page, false).size();
  column_counts_[page] = columns;

  std::optional<float> gutter;
  if (!state.regions.empty()) {
    log_->debug("page {}: {} chart region(s) masked from table detection", page, state.regions.size());
    // The gutter is looked for only beside a single region, since a chart split keeps one box and
    // one gutter position.
    if (state.regions.size() == 1) {
      const Rect& region = state.regions.front();
      if (auto g = services_.chart_gutter(outside)) {
        // The width may be negative, so the two edges are put in order before measuring.
        const float x0 = std::min(region.x, region.x + region.width);
        const float x1 = std::max(region.x, region.x + region.width);
        // The gutter must lie at least 40 units inside the region on both sides, so that the chart
        // really reaches across it. For a region from 100 to 400, a gutter at 250 passes and one
        // at 370 fails, with only 30 to the right.
        if (*g - x0 >= 40 && x1 - *g >= 40) gutter = g;
      }
    }
  }

  ColumnSplit split = services_.column_split(state.items, page_rects, page);
  // The caller's ruled tables of the page are the ones the split's test reads.
  if (found && found->ruled) state.ruled = std::exchange(found->ruled, std::nullopt);
  // This has to come before the hint ranges are stored: a dropped split must not send the page's
  // leftover text through per-range layout.
  if (!split.ranges.empty() && ruled_table_across_split(state, page_lines, split)) {
    log_->debug("page {}: column split dropped: a ruled table holding most of the page spans it", page);
    split = {};
  }
  // Stored before the bands run, because take() attaches the chart split to every block it
  // records. A chart gutter takes precedence over the ranges of a column split.
  if (gutter) {
    const Rect& r = state.regions.front();
    chart_splits_[page] = ChartSplit{box_of(r), *gutter};
  } else if (split.hint_derived && !split.ranges.empty()) {
    hint_ranges_[page] = split.ranges;
  }

  std::vector<ColumnBand> bands;
  // An unsplit page's one band takes the page's items over while the band's detectors run;
  // they are given back after.
  const bool whole = split.ranges.empty();
  if (whole) {
    // state.items is empty from here until the band gives it back. outside may refer to that same
    // list, so it must not be read after this move.
    bands.push_back(whole_page_band(std::move(state.items), page_rects, page_lines));
  } else {
    for (markdown::RegionContents& region : page_bands(split, state.items, page_rects, page_lines, page)) {
      ColumnBand band;
      band.items = std::move(region.items.items);
      // The keys are positions in the page's item list, which is what take() expects in
      // band.indices.
      for (std::uint64_t key : region.items.keys) band.indices.push_back(static_cast<std::size_t>(key));
      band.rects = std::move(region.rects);
      band.lines = std::move(region.lines);
      bands.push_back(std::move(band));
    }
  }
  state.split = bands.size() >= 2;
  // The ruled tables read over the whole list serve only a page left whole.
  if (whole)
    state.found = found;
  else
    state.ruled.reset();
  log_->debug("page {}: {} bands (was_split={})", page, bands.size(), state.split);
  for (const ColumnBand& band : bands)
    if (!band.items.empty()) band_pipeline(state, band);
  // Must precede the two retries below, which read state.items again, and the return of the text
  // in page_pass.
  if (whole) state.items = std::move(bands.front().items);

  // Some pages draw their table rules as thin rectangles. With 10 or more of them and no table so
  // far, they are read as lines over the page's unmasked items.
  if (!table_pages_.contains(page)) {
    std::vector<DrawnLine> rules = thin_rects_as_rules(page_rects);
    if (rules.size() >= 10) {
      // The band covers all items while the detector sees only those outside the regions;
      // positions leads from one to the other.
      const ColumnBand band = whole_page_band(state.items, page_rects, page_lines);
      std::vector<std::size_t> positions;
      const ItemList items = outside_regions(state, state.items, &positions);
      for (const DetectedTable& table : services_.line_tables(items, rules, page, true, true))
        take(state, band, table, &positions, nullptr);
    }
  }
  // table_pages_ is asked again because the thin-rectangle pass may just have recorded a table. A
  // page left whole needs no retry, as its single band was already the full list.
  if (state.split && !table_pages_.contains(page) && !state.items.empty()) {
    const ColumnBand merged = whole_page_band(state.items, page_rects, page_lines);
    log_->debug("page {}: merged-band retry ({} items, was_split={})", page, merged.items.size(), state.split);
    std::vector<std::size_t> positions;
    const ItemList items = outside_regions(state, merged.items, &positions);
    // columns was counted before the split, over the unmasked items. The hint is given only for
    // two or more columns on a page without figure regions.
    const bool hint = columns >= 2 && state.regions.empty();
    for (const DetectedTable& table : merged_band_tables(state, items, hint))
      take(state, merged, table, &positions, nullptr);
  }
}

// Carries out the whole conversion once. It moves text out of items and later out of text_, so a
// driver cannot be run a second time on the same data.
std::string Driver::run(std::vector<TextItem> items) {
  // Sorting.
  for (std::size_t i = 0; i < items.size(); ++i) {
    TextItem& item = items[i];
    if (item.kind.is_plain_text()) {
      std::uint8_t flag = 0;
      // The caller's flags are numbered by the incoming items, while flags_ follows text_. For
      // text, image, text with flags 0, 0, 1, the result is 0, 1. An item beyond the end of the
      // caller's list gets 0.
      if (context_.furniture_flags && i < context_.furniture_flags->size()) flag = (*context_.furniture_flags)[i];
      flags_.push_back(flag);
      text_.push_back(std::move(item));
    } else if (item.kind.is_image()) {
      // The box is read before the item may be moved into images_. Items that are neither plain
      // text nor images match no branch and are dropped.
      image_rects_[item.page].push_back({item.x, item.y, item.x + item.width, item.y + item.height});
      if (options_.image_placeholders) images_.push_back(std::move(item));
    }
  }
  items.clear();
  body_size_ = options_.base_font_size ? *options_.base_font_size : body_font_size(text_);

  // Needs the complete text, so it comes before the page passes, which move a page's items out of
  // text_ while they run.
  edge_keys_ = collect_repeated_edge_keys(text_);

  // page_lists_ has no order of its own, so the page numbers are collected once each, on first
  // sight, and then sorted.
  std::vector<std::uint32_t> pages;
  for (std::size_t i = 0; i < text_.size(); ++i) {
    auto [it, fresh] = page_lists_.try_emplace(text_[i].page);
    if (fresh) pages.push_back(text_[i].page);
    it->second.push_back(i);
  }
  std::sort(pages.begin(), pages.end());
  for (const DrawnRect& r : rects_) page_rects_[r.page].push_back(r);
  for (const DrawnLine& l : lines_) page_lines_[l.page].push_back(l);
  if (context_.chart_regions)
    chart_regions_ = *context_.chart_regions;
  else
    chart_regions_ = group_text_items_by_page(text_, std::vector<DrawnRect>(rects_.begin(), rects_.end()),
                                              std::vector<DrawnLine>(lines_.begin(), lines_.end()));

  for (std::uint32_t page : pages) page_pass(page);

  // Placed after the page passes because they fill chart_splits_. An image on a page without text
  // finds no split there.
  for (const TextItem& image : images_) {
    PageBlock block;
    block.markdown = "![Image: " + image_caption(image.text) + "](image)\n";
    if (auto it = chart_splits_.find(image.page); it != chart_splits_.end()) block.chart_split = it->second;
    block.y = image.y;
    block.x = image.x;
    image_blocks_[image.page].push_back(std::move(block));
  }

  const StructMarks* marks = nullptr;
  // Has to run while text_ is intact, since the leftover items are moved out of it below. The test
  // for empty text also keeps the coverage from dividing by zero.
  if (context_.struct_marks && !text_.empty()) {
    std::size_t marked = 0;
    for (const TextItem& t : text_) {
      if (!t.mcid) continue;
      auto page = context_.struct_marks->find(t.page);
      if (page != context_.struct_marks->end() && page->second.contains(*t.mcid)) ++marked;
    }
    const double coverage = static_cast<double>(marked) / static_cast<double>(text_.size());
    log_->debug("structure tree coverage: {}/{} items ({}%)", marked, text_.size(), coverage * 100);
    // The marks are used only if they cover at least half of the text items: 60 of 120 is enough,
    // 59 is not, and then the merge gets a null pointer.
    if (coverage >= 0.5) marks = context_.struct_marks;
  }

  // Each item keeps its text_ index, because remove_flagged_items needs it to find the matching
  // entry in flags_.
  std::vector<std::pair<std::size_t, TextItem>> remaining;
  std::set<std::uint32_t> remaining_pages;
  for (std::size_t i = 0; i < text_.size(); ++i)
    if (!consumed_.contains(i)) {
      remaining_pages.insert(text_[i].page);
      remaining.emplace_back(i, std::move(text_[i]));
    }

  // Pages whose text went entirely into tables. Leftovers are counted before page furniture is
  // removed, so a page with an unconsumed running header does not qualify, nor does one the caller
  // lists as having furniture.
  std::set<std::uint32_t> table_only;
  for (const auto& [page, blocks] : tables_)
    if (!blocks.empty() && !remaining_pages.contains(page) &&
        !(context_.page_furniture && context_.page_furniture->contains(page)))
      table_only.insert(page);
  // Joining removes the pages it absorbs from tables_, so it has to come before block_pages is
  // gathered.
  join_continued_tables(tables_, table_only);

  ItemList kept;
  // With flags from the caller, the furniture is already decided and only flagged items go.
  // Without them, split_page_furniture sorts it out from the leftover text and the page count.
  if (context_.furniture_flags) {
    for (auto& [index, item] : remove_flagged_items(std::move(remaining), flags_)) kept.push_back(std::move(item));
  } else {
    ItemList rest;
    for (auto& [index, item] : remaining) rest.push_back(std::move(item));
    kept = split_page_furniture(std::move(rest), context_.page_count).kept;
  }

  static const PageRatios no_ratios;
  const PageRatios& ratios = context_.layout_set ? *context_.layout_set : no_ratios;
  PageSet block_pages;
  for (const auto& [page, blocks] : tables_)
    if (!blocks.empty()) block_pages.insert(page);
  const PageRects chart_boxes = boxes_of(chart_regions_);
  std::vector<TextLine> lines;
  // Without special pages, all the text is laid out in one call. Otherwise the chart pages and the
  // pages split by hints are set apart and laid out on their own.
  if (chart_splits_.empty() && hint_ranges_.empty()) {
    lines = services_.layout(std::move(kept), ratios, block_pages, chart_boxes, image_rects_);
  } else {
    ItemList rest;
    std::map<std::uint32_t, ItemList> ranged, charted;
    for (TextItem& item : kept) {
      if (chart_splits_.contains(item.page))
        charted[item.page].push_back(std::move(item));
      else if (hint_ranges_.contains(item.page))
        ranged[item.page].push_back(std::move(item));
      else
        rest.push_back(std::move(item));
    }
    lines = services_.layout(std::move(rest), ratios, block_pages, chart_boxes, image_rects_);
    for (auto& [page, page_items] : ranged) {
      // Each item goes to one range only (the left one up to the split), so no text is
      // laid out twice; the table bands keep their overlap.
      const auto& ranges = hint_ranges_.at(page);
      std::vector<ItemList> per_range(ranges.size());
      for (TextItem& item : page_items) {
        // Picks the first range whose right edge lies beyond the item's x. With ranges 50 to 300
        // and 310 to 560, x 295 goes left, while 305 and 320 go right. Anything past the last
        // edge, or NaN, ends in the last range.
        std::size_t r = 0;
        while (r + 1 < ranges.size() && !(item.x < ranges[r].second)) ++r;
        per_range[r].push_back(std::move(item));
      }
      std::vector<TextLine> page_lines;
      for (ItemList& range_items : per_range) {
        if (range_items.empty()) continue;
        for (TextLine& line : services_.layout_fresh(std::move(range_items), ratios, block_pages, chart_boxes))
          page_lines.push_back(std::move(line));
      }
      // Interleaves the ranges from top to bottom. Being stable, the sort keeps lines of equal
      // height in range order.
      std::stable_sort(page_lines.begin(), page_lines.end(),
                       [](const TextLine& a, const TextLine& b) { return a.y > b.y; });
      for (TextLine& line : page_lines) lines.push_back(std::move(line));
    }
    for (auto& [page, page_items] : charted) {
      const auto regions = chart_regions_.find(page);
      static const std::vector<Rect> no_regions;
      for (TextLine& line :
           layout_chart_split_page(std::move(page_items), chart_splits_.at(page).gutter_x,
                                   regions == chart_regions_.end() ? no_regions : regions->second, ratios,
                                   block_pages, chart_boxes))
        lines.push_back(std::move(line));
    }
    // The three groups were appended one after another, so the pages are out of order. A stable
    // sort restores them without disturbing the lines within a page.
    std::stable_sort(lines.begin(), lines.end(),
                     [](const TextLine& a, const TextLine& b) { return a.page < b.page; });
  }

  lines = remove_repeated_lines(std::move(lines), context_.page_count, options_);

  // The merge is told about both kinds of split page in one set.
  std::set<std::uint32_t> split_pages;
  for (const auto& [page, r] : hint_ranges_) split_pages.insert(page);
  for (const auto& [page, c] : chart_splits_) split_pages.insert(page);
  // Holds pointers to members and to the local split_pages, all of which outlive the merge call
  // below.
  MergeInputs inputs;
  inputs.tables = &tables_;
  inputs.images = &image_blocks_;
  inputs.chart_regions = &chart_regions_;
  inputs.split_pages = &split_pages;
  inputs.struct_marks = marks;
  return services_.merge(std::move(lines), options_, inputs);
}

}  // namespace

// Puts a detection into the form band_pipeline reads, with hints turned into clusters. Fresh
// detections and those kept by the caller both pass through here, so they look the same
// afterwards.
RectTableResult rect_table_result(RectDetection found) {
  RectTableResult result{std::move(found.tables), {}};
  for (RectHintRegion& hint : found.hints)
    result.clusters.push_back(RectCluster{std::move(hint.rects), hint.top, hint.bottom, hint.left, hint.right});
  return result;
}

DriverServices DriverServices::standard() {
  DriverServices s;
  s.struct_tables = [](const ItemList& items, std::span<const StructTable> tables, std::uint32_t page) {
    return detect_struct_tables(items, tables, page);
  };
  s.rect_tables = [](const ItemList& items, const std::vector<DrawnRect>& rects, std::uint32_t page) {
    return rect_table_result(detect_rect_tables(items, rects, page));
  };
  s.line_tables = [](const ItemList& items, const std::vector<DrawnLine>& lines, std::uint32_t page, bool a, bool b) {
    return detect_line_tables(items, lines, page, a, b);
  };
  s.refine_columns = [](const ItemList& items, const std::vector<Rect>& rects) {
    return table_from_rect_columns(items, rects);
  };
  s.column_table = [](const ItemList& items, std::uint32_t page) { return column_based_table(items, page); };
  s.heuristic_tables = [](const ItemList& items, bool hint, float body, float width) {
    return detect_heuristic_tables(items, hint, body, width);
  };
  s.columns = [](std::span<const TextItem> items, std::uint32_t page, bool has_table) {
    return detect_columns(items, page, has_table);
  };
  s.column_split = [](const ItemList& items, const std::vector<DrawnRect>& rects, std::uint32_t page) {
    return split_page_columns(items, rects, page);
  };
  s.chart_gutter = [](const ItemList& items) { return find_two_column_gutter(items); };
  // This test needs only the table; the items are in the signature so that a replacement may look
  // at them.
  s.parallel_prose = [](const ItemList&, const DetectedTable& table) { return is_parallel_prose_table(table); };
  s.running_header = [](const ItemList& items, const DetectedTable& table, const RepeatedEdgeKeys& keys) {
    return is_running_header_table(items, table, keys);
  };
  s.layout = [](ItemList items, const PageRatios& ratios, const PageSet& tables, const PageRects& charts,
                const PageRects& images) {
    return layout_page(std::move(items), ratios, tables, charts, images, false);
  };
  s.layout_fresh = [](ItemList items, const PageRatios& ratios, const PageSet& tables, const PageRects& charts) {
    return layout_page_fresh(std::move(items), ratios, tables, charts);
  };
  s.merge = [](std::vector<TextLine> lines, const MarkdownOptions& options, const MergeInputs& inputs) {
    return merge_lines_to_markdown(std::move(lines), options, inputs);
  };
  return s;
}

// Empty input returns an empty string without calling any service. The spans and references have
// to stay valid until the call returns.
std::string convert_document_with(std::vector<TextItem> items, const MarkdownOptions& options,
                                  std::span<const DrawnRect> rects, std::span<const DrawnLine> lines,
                                  const ConvertContext& context, const DriverServices& services) {
  if (items.empty()) return {};
  Driver driver(options, rects, lines, context, services);
  return driver.run(std::move(items));
}

std::string markdown_convert_document(std::vector<TextItem> items, const MarkdownOptions& options,
                                      std::span<const DrawnRect> rects, std::span<const DrawnLine> lines,
                                      const ConvertContext& context) {
  // Built on the first call and shared by later ones; C++ guarantees that this initialisation runs
  // once even with several threads.
  static const DriverServices services = DriverServices::standard();
  return convert_document_with(std::move(items), options, rects, lines, context, services);
}

std::string markdown_from_items_with_empty_context(std::vector<TextItem> items, const MarkdownOptions& options,
                                                   const std::vector<DrawnRect>& rects, std::uint32_t page_count) {
  // The context keeps only a pointer to this set, so it has to live until the conversion has
  // returned.
  const PageRatios layout_set;
  ConvertContext context;
  context.layout_set = &layout_set;
  context.page_count = page_count;
  return markdown_convert_document(std::move(items), options, rects, {}, context);
}

// The page count is the highest page number found, not the number of pages with text: items on
// pages 1 and 7 give 7, and no items give 0. It is read before the items are moved.
std::string markdown_from_items(std::vector<TextItem> items, const MarkdownOptions& options,
                                const std::vector<DrawnRect>& rects) {
  std::uint32_t pages = 0;
  for (const TextItem& t : items) pages = std::max(pages, t.page);
  return markdown_from_items_with_empty_context(std::move(items), options, rects, pages);
}

float body_font_size(std::span<const TextItem> items) { return item_size_histogram(items).body_size; }

// Rectangles that rule_of_thin_rect does not accept are left out, so the result can be shorter
// than the input, and positions in the two do not match.
std::vector<DrawnLine> thin_rects_as_rules(std::span<const DrawnRect> rects) {
  std::vector<DrawnLine> out;
  for (const DrawnRect& r : rects)
    if (auto line = rule_of_thin_rect(r)) out.push_back(*line);
  return out;
}

// Appends the rows of a table that runs over several pages to its first block. If pages 3, 4 and 5
// hold nothing but one table of 4 columns each, page 3 ends up with all the rows and the other two
// entries are erased.
void join_continued_tables(PageBlocks& tables, const std::set<std::uint32_t>& table_only) {
  // Returns 0 for a page that may not take part: one with other text, no entry, or several blocks.
  // Since a count of 0 is refused as a start, two such pages cannot match each other.
  auto single_count = [&](std::uint32_t page) -> std::size_t {
    auto it = tables.find(page);
    if (!table_only.contains(page) || it == tables.end() || it->second.size() != 1) return 0;
    return block_column_count(it->second.front().markdown);
  };
  // The page numbers are copied first because the loop below erases entries from the map.
  std::vector<std::uint32_t> pages;
  for (const auto& [page, blocks] : tables)
    if (!blocks.empty()) pages.push_back(page);
  for (std::size_t i = 0; i < pages.size(); ++i) {
    const std::uint32_t first = pages[i];
    const std::size_t columns = single_count(first);
    if (columns == 0) continue;
    std::uint32_t previous = first;
    std::string& markdown = tables[first].front().markdown;
    // Page numbers must follow without a gap, and each page must match the first one's column
    // count. The increment inside the loop also moves the outer one past the pages already
    // absorbed.
    while (i + 1 < pages.size() && pages[i + 1] == previous + 1 && single_count(pages[i + 1]) == columns) {
      const std::uint32_t next = pages[++i];
      std::string_view rest = tables[next].front().markdown;
      for (std::size_t row = 0; !rest.empty(); ++row) {
        const std::size_t end = rest.find('\n');
        const std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
        // Leaves out the heading row and separator of the continuation, which would otherwise
        // stand in the middle of the joined table. From "|a|b|\n|---|---|\n|5|6|\n" only "|5|6|"
        // is added.
        if (row < 2) continue;
        if (!markdown.empty() && markdown.back() != '\n') markdown += '\n';
        markdown += line;
        markdown += '\n';
      }
      tables.erase(next);
      previous = next;
    }
  }
}

// The distance from the leftmost start to the rightmost end: items at x 50 with width 100 and at x
// 400 with width 150 give 550 - 50 = 500. NaN edges are ignored.
float items_horizontal_extent(const std::vector<TextItem>& items) {
  float lo = INFINITY, hi = -INFINITY;
  for (const TextItem& t : items) {
    if (!std::isnan(t.x)) lo = std::min(lo, t.x);
    const float right = t.x + t.width;
    if (!std::isnan(right)) hi = std::max(hi, right);
  }
  // The negated comparison also catches a NaN difference, and an empty list, where the difference
  // is minus infinity. The result is therefore at least 1.
  if (!(hi - lo >= 1)) return 1;
  return hi - lo;
}

// Splits the items while keeping their order within each part. The two forms differ at the
// boundary and for figures: with t at 100, an item at y 100 goes second in the above form and
// first in the other. An item inside a figure goes second in the above form and first in the
// other, whatever its height.
std::pair<ItemList, ItemList> split_items_at_height(ItemList items, float t, const std::vector<Rect>& figures,
                                                    bool above_form) {
  std::pair<ItemList, ItemList> out;
  for (TextItem& item : items) {
    const bool in_figure = item_in_figure_region(item, figures);
    const bool first = above_form ? (item.y > t && !in_figure) : !(!(item.y >= t) && !in_figure);
    (first ? out.first : out.second).push_back(std::move(item));
  }
  return out;
}

// Only a flag of exactly 1 removes an item, and one whose index lies beyond the flags is kept. The
// order of the rest does not change.
std::vector<std::pair<std::size_t, TextItem>> remove_flagged_items(std::vector<std::pair<std::size_t, TextItem>> pairs,
                                                                   std::span<const std::uint8_t> flags) {
  std::erase_if(pairs, [&](const auto& p) { return p.first < flags.size() && flags[p.first] == 1; });
  return pairs;
}

std::vector<std::pair<float, float>> largest_cluster(std::vector<std::vector<std::pair<float, float>>> clusters) {
  std::size_t best = 0;
  // A tie goes to the later cluster: sizes 3, 5, 5 choose the third. With no clusters the loop
  // does not run, and the return below comes before anything is indexed.
  for (std::size_t i = 1; i < clusters.size(); ++i)
    if (clusters[i].size() >= clusters[best].size()) best = i;
  if (clusters.empty()) return {};
  return std::move(clusters[best]);
}

// Compares exact bit patterns with no tolerance, so 100 and 100.01 are two baselines, and so are
// 0.0 and -0.0. Sorting the bits rather than the floats keeps the order well defined when a value
// is NaN.
std::size_t distinct_baseline_count(std::vector<float> ys) {
  std::vector<std::uint32_t> bits;
  bits.reserve(ys.size());
  for (float y : ys) bits.push_back(std::bit_cast<std::uint32_t>(y));
  std::sort(bits.begin(), bits.end());
  return static_cast<std::size_t>(std::unique(bits.begin(), bits.end()) - bits.begin());
}

}  // namespace pdf_kestrel
