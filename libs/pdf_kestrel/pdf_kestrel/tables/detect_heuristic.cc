/*
 * Finds tables from the position and font size of text alone. Caller items are first merged into
 * cells, and the detection works on indices into those cells. A small-font pass searches vertical
 * bands of small text and then adds a header row and a label column where they fit; an optional
 * body-font pass follows, limited to regions whose rows repeat the same column starts. Cells taken
 * by the first pass are recorded in `used`, which the second consults, so the order of the passes
 * matters. At the end the cell indices are translated back to the caller's item indices.
 */
#include "pdf_kestrel/tables/detect_heuristic.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <limits>
#include <map>
#include <set>
#include <string>

#include "pdf_kestrel/float_order.h"
#include "pdf_kestrel/lists/item_steps.h"
#include "pdf_kestrel/log.h"
#include "pdf_kestrel/tables/cell_text.h"
#include "pdf_kestrel/tables/detect_heuristic_internal.h"
#include "pdf_kestrel/tables/format.h"
#include "pdf_kestrel/text/reading_order.h"
#include "pdf_kestrel/text/white_space.h"

namespace pdf_kestrel {

using namespace detect_heuristic_internal;

namespace {

// Pairs each cell's index with a pointer into `cells`, so the vector must outlive the entries and
// must not be resized while they are in use.
std::vector<GridEntry> entries_of(const std::vector<TextItem>& cells) {
  std::vector<GridEntry> out;
  out.reserve(cells.size());
  for (std::size_t i = 0; i < cells.size(); ++i) out.emplace_back(i, &cells[i]);
  return out;
}

// Adds the row of larger text just above a small-font table, which the size limit of that pass
// keeps out of its candidates. The table is changed only after all checks have passed. Larger `y`
// is higher on the page here, and `row_ys` starts with the top row.
void recover_header_row(DetectedTable& table, const std::vector<TextItem>& cells, float base_size) {
  if (table.row_ys.empty() || table.column_xs.empty()) return;
  const float top = table.row_ys.front();
  const std::size_t n = table.row_ys.size();
  // The search height is twice the mean row distance, held between 10 and 40, or 30 for a single
  // row, which has no distance to measure. Rows at 700, 688 and 676 are 12 apart, so text above
  // 700 and up to 724 is considered.
  const float reach =
      n == 1 ? 30.0f : std::fmin(std::fmax(2.0f * (top - table.row_ys.back()) / static_cast<float>(n - 1), 10.0f), 40.0f);
  std::vector<std::size_t> candidates;
  for (std::size_t i = 0; i < cells.size(); ++i) {
    const TextItem& c = cells[i];
    if (!c.strikethrough && c.font_size > 0.9f * base_size && c.y > top && c.y <= top + reach) candidates.push_back(i);
  }
  if (candidates.empty()) return;
  // Going from the highest candidate down makes the last group opened the one closest to the
  // table, which is the group picked below.
  partial_stable_sort_by(candidates, [&](std::size_t i) { return cells[i].y; }, Direction::Descending);
  std::vector<std::vector<std::size_t>> groups;
  for (std::size_t i : candidates) {
    // Distance is measured to the first item of a group, not the latest, so a group cannot drift
    // downwards through a chain of small steps.
    auto it = std::find_if(groups.begin(), groups.end(),
                           [&](const auto& g) { return std::fabs(cells[g.front()].y - cells[i].y) < 5.0f; });
    if (it == groups.end()) groups.push_back({i});
    else it->push_back(i);
  }
  const std::vector<std::size_t>& group = groups.back();
  std::vector<std::string> header(table.column_xs.size());
  std::vector<std::size_t> placed;
  std::vector<std::size_t> by_x = group;
  partial_stable_sort_by(by_x, [&](std::size_t i) { return cells[i].x; }, Direction::Ascending);
  std::vector<float> xs;
  std::vector<std::size_t> lengths;
  for (std::size_t i : by_x) {
    xs.push_back(cells[i].x);
    lengths.push_back(utf8_char_count(trim_white_space(cells[i].text)));
  }
  // If the row fits the columns in order, the k-th item from the left goes to column k, even where
  // another column start is nearer. Otherwise each item goes to its nearest column, and items that
  // share a column are joined with a space.
  const bool in_order = row_fits_columns_in_order(table.column_xs, xs, lengths);
  for (std::size_t k = 0; k < group.size(); ++k) {
    const std::size_t i = in_order ? by_x[k] : group[k];
    const BoundLookup col = in_order ? BoundLookup{true, k} : nearest_column_bound(table.column_xs, cells[i].x);
    const std::string_view t = trim_white_space(cells[i].text);
    if (!col.found || t.empty()) continue;
    if (!header[col.index].empty()) header[col.index] += ' ';
    header[col.index] += t;
    placed.push_back(i);
  }
  const auto filled = std::count_if(header.begin(), header.end(), [](const std::string& h) { return !h.empty(); });
  // Text in a single column, such as a title above the table, is not taken as a header: at least
  // two items in two different columns are needed.
  if (placed.size() < 2 || filled < 2) return;
  // `row_ys` and `cells` run in parallel, so both gain an entry at the front. `item_indices` has
  // no row order and can simply be appended to; it is sorted at the end of detection.
  table.row_ys.insert(table.row_ys.begin(), cells[group.front()].y);
  table.cells.insert(table.cells.begin(), std::move(header));
  table.item_indices.insert(table.item_indices.end(), placed.begin(), placed.end());
}

// Gives a narrow, mostly numeric table the text standing to the left of its first column as a new
// first column. It applies to two or three columns and at least five rows, and leaves the table
// untouched when too few rows have such text.
void recover_label_column(DetectedTable& table, std::span<const GridEntry> small, const IndexSet& used,
                          FloatPair band) {
  const std::size_t ncols = table.column_xs.size(), nrows = table.row_ys.size();
  if (ncols < 2 || ncols > 3 || nrows < 5) return;
  std::size_t non_empty = 0, numeric = 0;
  for (const auto& row : table.cells)
    for (const std::string& cell : row)
      if (!is_blank(cell)) {
        ++non_empty;
        numeric = count_numeric_chars(numeric, cell);
      }
  // The test for zero comes first because the count is the divisor of the ratio.
  if (non_empty == 0 || ratio(numeric, non_empty) < 0.7f) return;
  const float left = table.column_xs.front();
  std::vector<std::vector<GridEntry>> labels(nrows);
  std::size_t labelled = 0;
  float min_x = std::numeric_limits<float>::infinity();
  for (std::size_t r = 0; r < nrows; ++r) {
    for (const GridEntry& e : small)
      if (item_in_column_band(e, used, table.item_indices, table.row_ys[r], 5.0f, left, band.first, band.second))
        labels[r].push_back(e);
    // Labels are joined in this order below, so they must run from left to right.
    sort_by_x_partial(labels[r]);
    if (!labels[r].empty()) ++labelled;
    for (const GridEntry& e : labels[r]) min_x = std::fmin(min_x, e.second->x);
  }
  // Two fifths of the rows, rounded down, must have a label: 2 of 5, 4 of 12. With five rows as
  // the minimum, at least two labels exist past this point, so `min_x` has been set from a real
  // item.
  if (labelled < 2 * nrows / 5) return;
  logger(kHeuristicLog)->debug("recovering label column: {}/{} rows have labels to the left", labelled, nrows);
  table.column_xs.insert(table.column_xs.begin(), min_x);
  // Rows without a label get an empty cell, which keeps each row as wide as `column_xs`.
  for (std::size_t r = 0; r < nrows; ++r) {
    std::string cell;
    const TextItem* previous = nullptr;
    for (const GridEntry& e : labels[r]) {
      append_item_to_cell(cell, previous, *e.second, e.second->text);
      table.item_indices.push_back(e.first);
    }
    table.cells[r].insert(table.cells[r].begin(), std::move(cell));
  }
}

}  // namespace

// Splits the seeds' heights into runs wherever neighbours are more than 30 apart, and keeps runs
// of four or more seeds, padded by 5. Heights 100, 112, 124, 136 and 200 give one band, 95 to 141;
// the lone 200 is dropped. Seeds are counted, not rows, so four on one line are enough. The
// padding cannot make two bands overlap, as they lie more than 30 apart before it.
std::vector<FloatPair> small_font_bands(std::span<const GridEntry> seeds) {
  std::vector<float> ys;
  for (const GridEntry& e : seeds) ys.push_back(e.second->y);
  std::stable_sort(ys.begin(), ys.end(), total_less);
  std::vector<FloatPair> out;
  for (std::size_t start = 0; start < ys.size();) {
    std::size_t end = start + 1;
    while (end < ys.size() && !(ys[end] - ys[end - 1] > 30.0f)) ++end;
    if (end - start >= 4) out.emplace_back(ys[start] - 5.0f, ys[end - 1] + 5.0f);
    start = end;
  }
  return out;
}

namespace {

// One text row of the strict search. `y` is that of the first item met, `xs` holds the left edges
// of its items, and `starts` stays empty until the edges have been sorted and merged into column
// starts.
struct RowGroup {
  float y;
  std::vector<float> xs;
  std::vector<float> starts;
};

// Averages over all pairs of rows how well their column starts agree, from 0 to 1. Without a pair
// to compare the score is 0.
float alignment_score(std::span<const RowGroup> groups) {
  float sum = 0;
  std::size_t pairs = 0;
  auto matched = [](const std::vector<float>& from, const std::vector<float>& to) {
    return static_cast<std::size_t>(std::count_if(from.begin(), from.end(), [&](float s) {
      return std::any_of(to.begin(), to.end(), [&](float t) { return std::fabs(s - t) < 10.0f; });
    }));
  };
  for (std::size_t i = 0; i < groups.size(); ++i)
    for (std::size_t j = i + 1; j < groups.size(); ++j) {
      // Matches are counted in both directions and divided by twice the larger count, so a column
      // missing from one row lowers the score. Starts 50, 200, 300 against 52, 205 match two each
      // way: 4 / 6, about 0.67.
      const std::size_t m = std::max(groups[i].starts.size(), groups[j].starts.size());
      if (m == 0) continue;
      sum += static_cast<float>(matched(groups[i].starts, groups[j].starts) + matched(groups[j].starts, groups[i].starts)) /
             static_cast<float>(2 * m);
      ++pairs;
    }
  return pairs == 0 ? 0.0f : sum / static_cast<float>(pairs);
}

}  // namespace

// Looks for runs of at least three rows, each with two or more column starts, that stand close
// together and line up. The input order decides which item sets a row's `y`, and an item joins the
// first row found within 8 of it.
std::vector<FloatPair> find_table_regions_strict(std::span<const GridEntry> seeds) {
  const auto log = logger(kHeuristicLog);
  std::vector<RowGroup> groups;
  for (const GridEntry& e : seeds) {
    const float y = e.second->y;
    auto it = std::find_if(groups.begin(), groups.end(), [&](const RowGroup& g) { return std::fabs(y - g.y) < 8.0f; });
    if (it == groups.end()) groups.push_back({y, {e.second->x}, {}});
    else it->xs.push_back(e.second->x);
  }
  const std::size_t all_groups = groups.size();
  std::vector<RowGroup> qualifying;
  for (RowGroup& g : groups) {
    std::stable_sort(g.xs.begin(), g.xs.end(), total_less);
    // The distance is taken from the last start kept, not the previous edge: 50, 65, 75 gives
    // starts 50 and 75. This relies on the edges being sorted.
    for (float x : g.xs)
      if (g.starts.empty() || x > g.starts.back() + 20.0f) g.starts.push_back(x);
    if (g.starts.size() >= 2) qualifying.push_back(std::move(g));
  }
  log->debug("find_table_regions_strict: {} row groups, {} qualifying (2+ X-clusters)", all_groups, qualifying.size());
  std::vector<FloatPair> regions;
  // Three qualifying rows are the minimum for a region, and they also ensure that the lists of
  // gaps and sizes are not empty when their middle elements are read.
  if (qualifying.size() > 2) {
    std::stable_sort(qualifying.begin(), qualifying.end(),
                     [](const RowGroup& a, const RowGroup& b) { return total_less(a.y, b.y); });
    std::vector<float> gaps;
    for (std::size_t i = 0; i + 1 < qualifying.size(); ++i) gaps.push_back(std::fabs(qualifying[i + 1].y - qualifying[i].y));
    std::stable_sort(gaps.begin(), gaps.end(), total_less);
    // Rows set further apart than five lines of their text are no rows of one table
    // however evenly they stand: captions left between stacked tables that were read on
    // their own, one line above each.
    std::vector<float> sizes;
    for (const GridEntry& e : seeds) sizes.push_back(e.second->font_size);
    std::stable_sort(sizes.begin(), sizes.end(), total_less);
    const float size = sizes[sizes.size() / 2];
    // Three times the median gap, at least 25, then capped at five times the median font size
    // where that is known. With size 10, a median gap of 14 gives 42, while a gap of 30 gives 90,
    // cut to 50. Since the limit never drops below 25, regions padded by 5 on each side stay
    // apart.
    float limit = std::fmax(3.0f * gaps[gaps.size() / 2], 25.0f);
    if (size > 0) limit = std::fmin(limit, std::fmax(5.0f * size, 25.0f));
    for (std::size_t start = 0; start < qualifying.size();) {
      std::size_t end = start + 1;
      while (end < qualifying.size() && !(qualifying[end].y - qualifying[end - 1].y > limit)) ++end;
      if (end - start >= 3) {
        const std::span<const RowGroup> run(qualifying.data() + start, end - start);
        const float score = alignment_score(run);
        log->debug("  candidate region: {} rows, avg alignment score={:.2f}", run.size(), score);
        if (score >= 0.5f) regions.emplace_back(run.front().y - 5.0f, run.back().y + 5.0f);
      }
      start = end;
    }
  }
  log->debug("body-font: {} strict regions found", regions.size());
  return regions;
}

std::vector<DetectedTable> detect_heuristic_tables(const std::vector<TextItem>& items, bool skip_body_font_pass,
                                                   float base_size, float content_width) {
  return detect_heuristic_tables_traced(items, skip_body_font_pass, base_size, content_width, nullptr);
}

// Runs the passes and, when `trace` is given, records the bands, regions and cells on the way.
// Fields of a pass that does not run are left as they were, and with fewer than six items nothing
// is recorded.
std::vector<DetectedTable> detect_heuristic_tables_traced(const std::vector<TextItem>& items, bool skip_body_font_pass,
                                                          float base_size, float content_width, HeuristicTrace* trace) {
  std::vector<DetectedTable> result;
  if (items.size() < 6) return result;
  const auto log = logger(kHeuristicLog);

  const StrikeFilter strikes = strike_filter(items, content_width);
  const std::vector<std::uint8_t>& keep = strikes.keep;

  // Pass 2: fragments and cells.
  const HeuristicCells built = build_heuristic_cells(items, strikes.headers);
  const std::vector<TextItem>& cells = built.cells;
  // These entries point into `built.cells`, so `built` has to stay in place until both passes are
  // done.
  const std::vector<GridEntry> all = entries_of(cells);

  // Pass 3: flags and the small-font pass.
  std::vector<std::uint8_t> cell_keep(cells.size(), 1);
  // One struck-out or otherwise filtered item is enough to exclude each cell of its fragment.
  for (std::size_t c = 0; c < cells.size(); ++c)
    for (std::size_t i : built.fragments[built.fragment_of[c]])
      if (!keep[i]) cell_keep[c] = 0;
  // Gathers the cells of size 7.2 and up, ordered by height, for the label lookups below. The
  // window grows to at least 0.8 of the largest such size, so 12 gives 9.6.
  LabelNeighbourContext context;
  for (const TextItem& c : cells)
    if (c.font_size >= 7.2f) {
      context.entries.emplace_back(c.y, &c);
      context.window = std::fmax(context.window, 0.8f * c.font_size);
    }
  std::stable_sort(context.entries.begin(), context.entries.end(),
                   [](const auto& a, const auto& b) { return total_less(a.first, b.first); });
  // The same lookup is run with two size arguments: `plain` serves the small-font pass and
  // `scaled` the body-font pass.
  std::vector<std::uint8_t> plain(cells.size()), scaled(cells.size());
  for (std::size_t c = 0; c < cells.size(); ++c) {
    plain[c] = heuristic_find_label_neighbour(context, cells[c], 0.0f) ? 1 : 0;
    scaled[c] = heuristic_find_label_neighbour(context, cells[c], 1.15f * base_size) ? 1 : 0;
  }
  // Holds cell indices, not the caller's item indices.
  IndexSet used;
  std::vector<GridEntry> small;
  for (const GridEntry& e : all)
    if (row_flag_small_font(e, cell_keep, 0.9f * base_size)) small.push_back(e);
  if (small.size() > 5) {
    // The flags influence only where the bands lie. The entries for a band are then collected from
    // the whole of `small`, and the flags are handed to the detector separately.
    const auto bands = small_font_bands(lists::collect_unclaimed_entries<const TextItem*>(small, plain));
    if (trace) trace->small_font_bands = bands;
    for (const FloatPair& band : bands) {
      const std::vector<GridEntry> in_band = lists::collect_items_in_y_band(small, band.first, band.second);
      if (in_band.size() <= 5) continue;
      auto table = detect_table_in_region(in_band, 0, [&](std::uint64_t c) { return plain[c] == 1; });
      if (!table) continue;
      // The header goes in first, so the label step counts it as a row and gives it a leading cell
      // too.
      recover_header_row(*table, cells, base_size);
      recover_label_column(*table, small, used, band);
      // Recorded after both recovery steps, so recovered headers and labels are withheld from
      // later use as well.
      used.insert(table->item_indices.begin(), table->item_indices.end());
      result.push_back(std::move(*table));
    }
  }

  // Pass 4: body-size rows that repeat the same column starts.
  if (!skip_body_font_pass) {
    // This range overlaps the small-font limit: with base 10, a cell of size 8.8 is below 9.0 and
    // also within 8.5 to 10.5. Passing `used` to the filter keeps a cell from entering tables of
    // both passes.
    const float low = 0.85f * base_size, high = 1.05f * base_size;
    std::vector<GridEntry> body;
    for (const GridEntry& e : all)
      if (row_flag_font_in_range(e, used, cell_keep, low, high)) body.push_back(e);
    log->debug("body-font pass: {} candidates (base={:.1f}, range={:.1f}..{:.1f})", body.size(), base_size, low, high);
    if (body.size() > 5) {
      const auto regions = find_table_regions_strict(lists::collect_unclaimed_entries<const TextItem*>(body, scaled));
      if (trace) trace->strict_regions = regions;
      for (const FloatPair& region : regions) {
        const std::vector<GridEntry> in_region = lists::collect_items_in_y_band(body, region.first, region.second);
        log->debug("  region y={:.0f}..{:.0f}: {} items of {} candidates", region.first, region.second,
                   in_region.size(), body.size());
        if (in_region.size() <= 5) continue;
        if (auto table = detect_table_in_region(in_region, 1, [&](std::uint64_t c) { return scaled[c] == 1; }))
          result.push_back(std::move(*table));
      }
    }
  }

  // Pass 5: covered cells back to the caller's items.
  for (DetectedTable& table : result) {
    // Cells of one fragment lead to the same items, so a set removes the repeats. Its order is
    // unspecified, which is why the result is sorted afterwards.
    std::unordered_set<std::size_t> indices;
    // A single covered cell brings in all items of its fragment, including those whose text lies
    // in other cells.
    for (std::size_t c : table.item_indices)
      if (c < built.fragment_of.size())
        for (std::size_t i : built.fragments[built.fragment_of[c]]) indices.insert(i);
    table.item_indices.assign(indices.begin(), indices.end());
    sort_indices(table.item_indices);
    log->debug("  heuristic table: {}x{}, {} item indices", table.row_ys.size(), table.column_xs.size(),
               table.item_indices.size());
  }
  if (trace) trace->cells = built;
  return result;
}

}  // namespace pdf_kestrel
