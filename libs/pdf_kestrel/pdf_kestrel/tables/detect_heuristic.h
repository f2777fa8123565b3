#pragma once
// The table detector that works from the alignment of text alone, with no drawn rule or
// rectangle: the region reader that turns one region's cells into a table or a contents
// list, the validations that keep running text out, and the small rules both use. The
// page entry, `detect_heuristic_tables`, is declared with the other stages.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "pdf_kestrel/tables/grid.h"
#include "pdf_kestrel/tables/detected_table.h"
#include "pdf_kestrel/types.h"

namespace pdf_kestrel {

inline constexpr const char* kHeuristicLog = "pdf_kestrel::tables::detect_heuristic";

// ---- small rules ----

// A sorted index list that is one run: its length is last − first + 1 (unsigned 32-bit
// arithmetic). An empty list is no run.
bool indices_are_contiguous(std::span<const std::uint32_t> indices);
// The second item starts more than 20 right of the first one's end (x + stored width).
bool pair_gap_over_twenty(const TextItem& first, const TextItem& second);
// The text holds a character other than white space, ".", "·", "․" and "…": more than a
// dot leader.
bool holds_non_leader_char(std::string_view text);
// Every text is at most 2 bytes of ASCII digits (the empty text and the empty list pass):
// the stray page and footnote numbers a tiny region of small type often is.
bool is_tiny_numeric_fragment(std::span<const std::string> texts);

// acc + 1 when the trimmed text is not empty and at least 0.6 of its characters are ASCII
// digits or one of , . - + % € $ £ ¥ ( ).
std::size_t count_numeric_chars(std::size_t acc, std::string_view text);
// Rows in which at least two cell strings are not empty.
std::size_t count_rows_with_two_filled_cells(const CellGrid& rows);
// The row's trimmed texts, joined and split at white space, hold more than two words, and
// an inner one is a page number of ASCII digits followed by a capitalised word: a second
// entry set on the same line ("Intro 3 Methods 7").
bool joined_text_is_page_number(std::span<const GridEntry> row);
// The page value of the row's last unshifted item, when its trimmed text is a page number.
std::optional<std::uint32_t> last_item_is_page_number(std::span<const GridEntry> row);
// Not used, not taken, |y − row y| < tolerance, x < bound − 10 and lo ≤ y ≤ hi.
bool item_in_column_band(const GridEntry& entry, const IndexSet& used, std::span<const std::size_t> taken,
                         float row_y, float tolerance, float bound, float lo, float hi);
// The entry's row flag is set and 6 ≤ font size ≤ limit.
bool row_flag_small_font(const GridEntry& entry, std::span<const std::uint8_t> flags, float limit);
// Not used, row flag set, low ≤ font size ≤ high and font size ≥ 6.
bool row_flag_font_in_range(const GridEntry& entry, const IndexSet& used, std::span<const std::uint8_t> flags,
                            float low, float high);

// Items by y (ascending, total order) and the search window around an item's y.
struct LabelNeighbourContext {
  std::vector<std::pair<float, const TextItem*>> entries;
  float window = 0;
};
// Some item within the window is at least 1.2 × the item's size (and at least `min_size`),
// sits a little higher or lower (more than 0.05 and at most 0.8 of its own size), and
// touches the item on either side within 0.6 × max(the item's size, 4): a small label set
// against bigger text.
bool heuristic_find_label_neighbour(const LabelNeighbourContext& context, const TextItem& item, float min_size);

// ---- contents lists ----

struct ContentsRowTest {
  bool is_entry = false;
  float right_edge = 0;  // x + width of the page item
};
// A row (sorted by x) that reads title … page number: the last unshifted item is a page
// number at the right of the others, not much smaller than they, under a title with more
// letters than digits (a leading section number aside) and at most one wide gap.
ContentsRowTest contents_row_test(std::span<const GridEntry> row);
// Over rows [lo, hi) whose test marks an entry and that hold items: the smallest x of each
// row's last unshifted item, NaN passed over; +infinity when no row gives one.
float min_x_unshifted_items(std::span<const std::vector<GridEntry>> rows, std::span<const ContentsRowTest> tests,
                            std::size_t lo, std::size_t hi);
// The region as a list of contents, titles and page numbers in two columns, or nothing.
std::optional<DetectedTable> read_contents_list(std::span<const GridEntry> candidates,
                                                std::span<const float> row_centres);

// ---- validations of a grid ----

bool is_key_value_layout(const CellGrid& rows, std::size_t columns);
bool has_consistent_columns(const CellGrid& rows, std::size_t columns);
bool has_table_like_content(const CellGrid& rows, std::uint8_t mode);
bool is_paragraph_content(const CellGrid& rows, std::size_t row_count, std::size_t columns);
// The chain of checks that decides whether a region's grid is a table; each failure is
// logged with its number. `covered` is only reported.
bool validate_region_grid(const CellGrid& rows, std::uint8_t mode, std::size_t row_count, std::size_t columns,
                          std::size_t covered);

// ---- the passes of the page detector ----

// Struck-through text and text beside it stays out (keep flag 0) unless it lies in an
// aligned column that holds underlined text; those underlined items are header items.
struct StrikeFilter {
  std::vector<std::uint8_t> keep;  // one per item
  std::unordered_set<std::size_t> headers;
};
StrikeFilter strike_filter(const std::vector<TextItem>& items, float content_width);

// The runs of each text row merged into fragments, rows from the top down, and each
// fragment that holds a run of numbers cut into one cell per number.
struct HeuristicCells {
  std::vector<TextItem> cells;
  std::vector<std::size_t> fragment_of;             // per cell: its fragment
  std::vector<std::vector<std::size_t>> fragments;  // per fragment: the input indices, in run order
};
HeuristicCells build_heuristic_cells(const std::vector<TextItem>& items, const std::unordered_set<std::size_t>& headers);

// y bands (low, high) of four or more seeds, each at most 30 above the one before.
std::vector<std::pair<float, float>> small_font_bands(std::span<const GridEntry> seeds);
// y bands of three or more neighbouring rows that each start two or more columns, where
// rows share on average at least half their starts. Neighbours stand at most three times
// the median row gap apart (25 at least), and never more than five times the rows' median
// text size (25 at least).
std::vector<std::pair<float, float>> find_table_regions_strict(std::span<const GridEntry> seeds);

// What the page detector worked on, for diagnostics: its cells and the y bands it tried in
// the small-font and the body-font pass.
struct HeuristicTrace {
  HeuristicCells cells;
  std::vector<std::pair<float, float>> small_font_bands;
  std::vector<std::pair<float, float>> strict_regions;
};
// `detect_heuristic_tables`, filling `trace` when given.
std::vector<DetectedTable> detect_heuristic_tables_traced(const std::vector<TextItem>& items, bool skip_body_font_pass,
                                                          float base_size, float content_width, HeuristicTrace* trace);

// ---- one region ----

// Mode 0: cells set smaller than the body text; mode 1: body-size cells, judged more
// strictly. `excluded` candidates are placed but shape neither columns nor rows. The
// table's indices are the candidates' first members.
std::optional<DetectedTable> detect_table_in_region(std::span<const GridEntry> candidates, std::uint8_t mode,
                                                    const std::function<bool(std::uint64_t)>& excluded);

}  // namespace pdf_kestrel
