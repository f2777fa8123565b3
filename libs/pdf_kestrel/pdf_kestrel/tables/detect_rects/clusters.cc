#include "pdf_kestrel/tables/detect_rects/clusters.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <numeric>
#include <optional>
#include <set>

#include "pdf_kestrel/float_order.h"
#include "pdf_kestrel/lists/rect_table_blocks.h"

namespace pdf_kestrel {
namespace {

using lists::UnionFind;

struct Cell {
  std::int32_t col = 0, row = 0;
  bool operator==(const Cell&) const = default;
};

// A grid coordinate: clamped to a million cells either way, NaN as 0.
std::int32_t cell_coordinate(float value, float cell_size) {
  const float f = std::floor(value / cell_size);
  return static_cast<std::int32_t>(saturating_i64(std::clamp(f, -1'000'000.0f, 1'000'000.0f)));
}

struct CellRange {
  std::int32_t col0, col1, row0, row1;
  bool contains(const Cell& c) const { return c.col >= col0 && c.col <= col1 && c.row >= row0 && c.row <= row1; }
};
CellRange cell_range(const RectBox& r, float t, float cell_size) {
  return {cell_coordinate(r.x - t, cell_size), cell_coordinate(r.x + r.width + t, cell_size),
          cell_coordinate(r.y - t, cell_size), cell_coordinate(r.y + r.height + t, cell_size)};
}

// Whether the component holding `i` is full. With fewer rectangles than the cap no component
// can fill (`Capped` false), and the lookup, most of the cost of a pair test, is left out.
template <bool Capped>
bool full(UnionFind& sets, std::size_t i) {
  if constexpr (Capped) return sets.component_size(i) >= kClusterCap;
  else return false;
}

// One pair test of a pass: false once the pass's test budget is spent. Pairs whose second member's
// component is full are passed over untested and uncounted.
template <bool Capped>
bool test_pair(std::size_t a, std::size_t b, std::span<const RectBox> rects, float t, UnionFind& sets,
               std::size_t& tests) {
  if (tests >= kPairPassBudget) return false;
  if (full<Capped>(sets, b)) return true;
  ++tests;
  if (rects_touch(rects[a], rects[b], t)) sets.union_sets(a, b);
  return true;
}

// One pass over every pair of the list, each once, within the test budget and the component cap.
template <bool Capped>
void pair_pass(std::span<const std::size_t> list, std::span<const RectBox> rects, float t, UnionFind& sets) {
  std::size_t tests = 0;
  for (std::size_t p = 0; p < list.size(); ++p) {
    const std::size_t a = list[p];
    if (full<Capped>(sets, a)) continue;
    for (std::size_t q = p + 1; q < list.size(); ++q) {
      if (!test_pair<Capped>(a, list[q], rects, t, sets, tests)) return;
      if (full<Capped>(sets, a)) break;
    }
  }
}

// Buffers one grouping's cell passes share: a pass over the many cells of a page reuses them.
struct CellScratch {
  std::vector<std::size_t> column_here, row_here, both_here;
};

// The pair pass of one grid cell, where a pair is tested only if this is the first cell both
// reach: the one at the larger of their first columns and the larger of their first rows. So a
// pair is tested here when one of the two starts in this column and one (the same or the other)
// in this row. The pairs come in the order of a pass over all of them, but those tested in
// another cell are never visited: a cell that many long rectangles cross (the rules and shaded
// rows of a large table) would otherwise spend most of its time passing over them.
template <bool Capped>
void cell_pair_pass(std::span<const std::size_t> list, Cell c, std::span<const CellRange> ranges,
                    std::span<const RectBox> rects, float t, UnionFind& sets, CellScratch& scratch) {
  // Positions in `list` of the members starting in this column, in this row, and in both.
  std::vector<std::size_t>& column_here = scratch.column_here;
  std::vector<std::size_t>& row_here = scratch.row_here;
  std::vector<std::size_t>& both_here = scratch.both_here;
  column_here.clear();
  row_here.clear();
  both_here.clear();
  for (std::size_t p = 0; p < list.size(); ++p) {
    const bool column = ranges[list[p]].col0 == c.col, row = ranges[list[p]].row0 == c.row;
    if (column) column_here.push_back(p);
    if (row) row_here.push_back(p);
    if (column && row) both_here.push_back(p);
  }
  if (both_here.size() == list.size()) return pair_pass<Capped>(list, rects, t, sets);
  std::size_t tests = 0;
  for (std::size_t p = 0; p < list.size(); ++p) {
    const std::size_t a = list[p];
    if (full<Capped>(sets, a)) continue;
    const bool column = ranges[a].col0 == c.col, row = ranges[a].row0 == c.row;
    if (column && row) {
      for (std::size_t q = p + 1; q < list.size(); ++q) {
        if (!test_pair<Capped>(a, list[q], rects, t, sets, tests)) return;
        if (full<Capped>(sets, a)) break;
      }
      continue;
    }
    // The partners that start what `a` does not start here.
    const std::vector<std::size_t>& partners = column ? row_here : row ? column_here : both_here;
    for (auto it = std::upper_bound(partners.begin(), partners.end(), p); it != partners.end(); ++it) {
      if (!test_pair<Capped>(a, list[*it], rects, t, sets, tests)) return;
      if (full<Capped>(sets, a)) break;
    }
  }
}

// The occupied grid cells in column order (rows ascending within a column), each with its
// members in ascending order: `members[begin[k], begin[k + 1])` reach `cells[k]`.
struct CellLists {
  std::vector<Cell> cells;
  std::vector<std::size_t> begin;
  std::vector<std::size_t> members;
  std::span<const std::size_t> of(std::size_t k) const { return {members.data() + begin[k], begin[k + 1] - begin[k]}; }
};

// The cells every rectangle in `small` reaches, gathered once. A page's cells mostly lie in a
// box of a few hundred: those are counted into place by their position in the box, with no
// table of cells to look up (a page-sized rectangle drawn a hundred times reaches every cell a
// hundred times). Cells spread wider, as clamped far-out coordinates give, are sorted instead;
// either way the lists come out the same.
CellLists gather_cells(std::span<const std::size_t> small, std::span<const CellRange> ranges) {
  CellLists out;
  if (small.empty()) {
    out.begin.push_back(0);
    return out;
  }
  std::int64_t col_lo = std::numeric_limits<std::int32_t>::max(), row_lo = col_lo;
  std::int64_t col_hi = std::numeric_limits<std::int32_t>::min(), row_hi = col_hi;
  std::size_t reached = 0;
  for (const std::size_t i : small) {
    const CellRange& r = ranges[i];
    col_lo = std::min<std::int64_t>(col_lo, r.col0);
    col_hi = std::max<std::int64_t>(col_hi, r.col1);
    row_lo = std::min<std::int64_t>(row_lo, r.row0);
    row_hi = std::max<std::int64_t>(row_hi, r.row1);
    reached += static_cast<std::size_t>(r.col1 - r.col0 + 1) * static_cast<std::size_t>(r.row1 - r.row0 + 1);
  }
  const std::int64_t cols = col_hi - col_lo + 1, rows = row_hi - row_lo + 1;
  out.members.resize(reached);
  if (cols <= 4096 && rows <= 4096 && static_cast<std::size_t>(cols * rows) <= std::max<std::size_t>(4096, 4 * reached)) {
    // Slot of a cell: its place in the box, column by column, which is the cells' order.
    auto slot = [&](std::int32_t c, std::int32_t w) { return static_cast<std::size_t>((c - col_lo) * rows + (w - row_lo)); };
    std::vector<std::size_t> count(static_cast<std::size_t>(cols * rows) + 1, 0);
    for (const std::size_t i : small) {
      const CellRange& r = ranges[i];
      for (std::int32_t c = r.col0; c <= r.col1; ++c)
        for (std::int32_t w = r.row0; w <= r.row1; ++w) ++count[slot(c, w) + 1];
    }
    for (std::size_t k = 1; k < count.size(); ++k) count[k] += count[k - 1];
    std::vector<std::size_t> next(count.begin(), count.end() - 1);
    for (const std::size_t i : small) {
      const CellRange& r = ranges[i];
      for (std::int32_t c = r.col0; c <= r.col1; ++c)
        for (std::int32_t w = r.row0; w <= r.row1; ++w) out.members[next[slot(c, w)]++] = i;
    }
    for (std::size_t k = 0; k + 1 < count.size(); ++k) {
      if (count[k + 1] == count[k]) continue;
      out.cells.push_back(Cell{static_cast<std::int32_t>(col_lo + static_cast<std::int64_t>(k) / rows),
                               static_cast<std::int32_t>(row_lo + static_cast<std::int64_t>(k) % rows)});
      out.begin.push_back(count[k]);
    }
    out.begin.push_back(reached);
    return out;
  }
  struct Reach {
    Cell cell;
    std::size_t member;
  };
  std::vector<Reach> reaches;
  reaches.reserve(reached);
  for (const std::size_t i : small) {
    const CellRange& r = ranges[i];
    for (std::int32_t c = r.col0; c <= r.col1; ++c)
      for (std::int32_t w = r.row0; w <= r.row1; ++w) reaches.push_back({Cell{c, w}, i});
  }
  std::sort(reaches.begin(), reaches.end(), [](const Reach& a, const Reach& b) {
    if (a.cell.col != b.cell.col) return a.cell.col < b.cell.col;
    if (a.cell.row != b.cell.row) return a.cell.row < b.cell.row;
    return a.member < b.member;
  });
  for (std::size_t k = 0; k < reaches.size(); ++k) {
    if (k == 0 || !(reaches[k].cell == reaches[k - 1].cell)) {
      out.cells.push_back(reaches[k].cell);
      out.begin.push_back(k);
    }
    out.members[k] = reaches[k].member;
  }
  out.begin.push_back(reached);
  return out;
}

using Clusters = std::vector<std::vector<std::size_t>>;

// The sets of at least `min_size` rectangles, in the order of their roots, members ascending.
Clusters components_of(UnionFind& sets, std::size_t n, std::size_t min_size) {
  std::vector<std::vector<std::size_t>> by_root(n);
  for (std::size_t i = 0; i < n; ++i) by_root[sets.find(i)].push_back(i);
  Clusters out;
  for (auto& members : by_root)
    if (!members.empty() && members.size() >= min_size) out.push_back(std::move(members));
  return out;
}

// Groupings are kept under their size and tolerance, the tolerance compared bit for bit.
struct GroupingKey {
  std::size_t min_size;
  std::uint32_t tolerance_bits;
  bool operator==(const GroupingKey&) const = default;
};
using GroupingMemo = KeptForRects<GroupingKey, Clusters>;
GroupingKey grouping_key(std::size_t min_size, float tolerance) {
  return {min_size, std::bit_cast<std::uint32_t>(tolerance)};
}

GroupingMemo& grouping_memo() {
  thread_local GroupingMemo memo;
  return memo;
}

template <bool Capped>
Clusters group_rects_uncached(std::span<const RectBox> rects, std::size_t min_size, float tolerance);

// The grouping, with the component cap looked at only where it can be reached.
Clusters group_rects_uncached(std::span<const RectBox> rects, std::size_t min_size, float tolerance) {
  return rects.size() < kClusterCap ? group_rects_uncached<false>(rects, min_size, tolerance)
                                    : group_rects_uncached<true>(rects, min_size, tolerance);
}

}  // namespace

std::vector<std::vector<std::size_t>> group_rects(std::span<const RectBox> rects, std::size_t min_size,
                                                  float tolerance) {
  if (rects.size() < GroupingMemo::kShortestKept) return group_rects_uncached(rects, min_size, tolerance);
  GroupingMemo& memo = grouping_memo();
  if (const Clusters* kept = memo.find(rects, grouping_key(min_size, tolerance))) return *kept;
  Clusters clusters = group_rects_uncached(rects, min_size, tolerance);
  memo.keep(rects, grouping_key(min_size, tolerance), clusters);
  return clusters;
}

namespace {

// Whether grouping `rects` cell by cell tests every pair that shares a cell: no pass over a
// cell's members, the large rectangles among themselves or a large one against a cell can
// have more pairs than its budget, and no component can fill.
bool every_shared_cell_pair_tested(std::span<const RectBox> rects, float tolerance) {
  if (rects.size() >= kClusterCap) return false;
  auto within_budget = [](std::size_t members) {
    return static_cast<std::uint64_t>(members) * (members - (members > 0)) / 2 <= kPairPassBudget;
  };
  const float cell_size = std::max(4.0f * tolerance, 64.0f);
  std::vector<std::size_t> small;
  std::vector<CellRange> ranges;
  ranges.reserve(rects.size());
  std::size_t large = 0;
  for (std::size_t i = 0; i < rects.size(); ++i) {
    const CellRange r = cell_range(rects[i], tolerance, cell_size);
    ranges.push_back(r);
    const std::int64_t cols = static_cast<std::int64_t>(r.col1) - r.col0, rows = static_cast<std::int64_t>(r.row1) - r.row0;
    if (cols > kGridSpanLimit || rows > kGridSpanLimit) ++large;
    else small.push_back(i);
  }
  if (!within_budget(large)) return false;
  const CellLists grid = gather_cells(small, ranges);
  for (std::size_t k = 0; k < grid.cells.size(); ++k)
    if (!within_budget(grid.of(k).size())) return false;
  return true;
}

// The connected components of `rects_touch`, each ascending, in the order of their first
// members; nothing when the grouping could differ from them. Rectangles that touch overlap
// once grown by the tolerance, so they share a grid cell: with finite coordinates and every
// such pair tested, the grouping is exactly these components. Sorted by their grown bottom
// edges, a rectangle can touch only those after it up to the first that starts above its
// grown top, so the rows of a table are tested against their neighbours, not the whole page.
std::optional<Clusters> swept_components(std::span<const RectBox> rects, std::size_t min_size, float tolerance) {
  if (!std::isfinite(tolerance) || tolerance < 0) return std::nullopt;
  for (const RectBox& r : rects)
    if (!std::isfinite(r.x) || !std::isfinite(r.y) || !std::isfinite(r.width) || !std::isfinite(r.height) ||
        r.width < 0 || r.height < 0)
      return std::nullopt;
  if (!every_shared_cell_pair_tested(rects, tolerance)) return std::nullopt;
  const std::size_t n = rects.size();
  std::vector<std::size_t> order(n);
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::sort(order.begin(), order.end(),
            [&](std::size_t a, std::size_t b) { return rects[a].y - tolerance < rects[b].y - tolerance; });
  // The grown edges in sweep order, side by side, worked out as `rects_touch` works them out:
  // the pairs in a window are read in one pass, and the touch test is these comparisons.
  struct Grown {
    float left, right, bottom, top;
  };
  std::vector<Grown> grown;
  grown.reserve(n);
  for (const std::size_t i : order) {
    const RectBox& r = rects[i];
    grown.push_back({r.x - tolerance, r.x + r.width + tolerance, r.y - tolerance, r.y + r.height + tolerance});
  }
  // Overlapping cells and borders touch dozens of others each: a partner already in the
  // rectangle's set is seen by one lookup, and only a new one is merged.
  UnionFind sets(n);
  for (std::size_t p = 0; p < n; ++p) {
    const Grown a = grown[p];
    std::size_t root = sets.find(order[p]);
    for (std::size_t q = p + 1; q < n && !(grown[q].bottom > a.top); ++q) {
      const Grown& b = grown[q];
      if (b.left > a.right || a.left > b.right || a.bottom > b.top || sets.find(order[q]) == root) continue;
      sets.union_sets(order[p], order[q]);
      root = sets.find(order[p]);
    }
  }
  Clusters out = components_of(sets, n, min_size);
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.front() < b.front(); });
  return out;
}

}  // namespace

std::vector<std::vector<std::size_t>> group_rects_by_members(std::span<const RectBox> rects, std::size_t min_size,
                                                             float tolerance) {
  auto by_first = [](const auto& a, const auto& b) { return a.front() < b.front(); };
  // A list the page's other passes grouped already is taken as they left it.
  if (rects.size() >= GroupingMemo::kShortestKept)
    if (const Clusters* kept = grouping_memo().find(rects, grouping_key(min_size, tolerance))) {
      Clusters clusters = *kept;
      std::sort(clusters.begin(), clusters.end(), by_first);
      return clusters;
    }
  if (auto swept = swept_components(rects, min_size, tolerance)) return std::move(*swept);
  Clusters clusters = group_rects(rects, min_size, tolerance);
  std::sort(clusters.begin(), clusters.end(), by_first);
  return clusters;
}

namespace {

template <bool Capped>
Clusters group_rects_uncached(std::span<const RectBox> rects, std::size_t min_size, float tolerance) {
  const std::size_t n = rects.size();
  if (n == 0) return {};
  UnionFind sets(n);
  const float cell_size = std::max(4.0f * tolerance, 64.0f);

  // Registration: small rectangles in every cell they reach, large ones apart.
  std::vector<std::size_t> small, large;
  std::vector<CellRange> ranges;
  ranges.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    const CellRange r = cell_range(rects[i], tolerance, cell_size);
    ranges.push_back(r);
    const std::int64_t cols = static_cast<std::int64_t>(r.col1) - r.col0, rows = static_cast<std::int64_t>(r.row1) - r.row0;
    (cols > kGridSpanLimit || rows > kGridSpanLimit ? large : small).push_back(i);
  }
  const CellLists grid = gather_cells(small, ranges);

  // A pair sharing several cells is tested only in the first of them.
  CellScratch scratch;
  for (std::size_t k = 0; k < grid.cells.size(); ++k)
    cell_pair_pass<Capped>(grid.of(k), grid.cells[k], ranges, rects, tolerance, sets, scratch);

  // Large rectangles against the members of the occupied cells in their range, row by row
  // upward and left to right within a row.
  if (!large.empty()) {
    std::vector<std::size_t> by_row(grid.cells.size());
    std::iota(by_row.begin(), by_row.end(), std::size_t{0});
    auto row_first = [&](const Cell& a, const Cell& b) { return a.row != b.row ? a.row < b.row : a.col < b.col; };
    std::sort(by_row.begin(), by_row.end(),
              [&](std::size_t a, std::size_t b) { return row_first(grid.cells[a], grid.cells[b]); });
    auto seek = [&](std::int32_t row, std::int32_t col) {
      return std::lower_bound(by_row.begin(), by_row.end(), Cell{col, row},
                              [&](std::size_t k, const Cell& c) { return row_first(grid.cells[k], c); });
    };
    for (const std::size_t l : large) {
      const CellRange& r = ranges[l];
      auto it = seek(r.row0, r.col0);
      while (it != by_row.end() && grid.cells[*it].row <= r.row1 && !full<Capped>(sets, l)) {
        const Cell& cell = grid.cells[*it];
        if (cell.col < r.col0) {
          it = seek(cell.row, r.col0);
          continue;
        }
        if (cell.col > r.col1) {
          if (cell.row == std::numeric_limits<std::int32_t>::max()) break;
          it = seek(cell.row + 1, r.col0);
          continue;
        }
        std::size_t tests = 0;
        for (const std::size_t m : grid.of(*it)) {
          if (tests >= kPairPassBudget || full<Capped>(sets, l)) break;
          if (full<Capped>(sets, m)) continue;
          ++tests;
          if (rects_touch(rects[l], rects[m], tolerance)) sets.union_sets(l, m);
        }
        ++it;
      }
    }
    // Large rectangles among themselves: they are few (each spans more than 64 cells), so
    // one pass over all of them, under the same budget and cap.
    pair_pass<Capped>(large, rects, tolerance, sets);
  }

  return components_of(sets, n, min_size);
}

}  // namespace

std::vector<RectBox> without_repeated_rects(std::vector<RectBox> rects) {
  auto key = [](const RectBox& r) {
    return std::array<long, 4>{std::lround(r.x * 2.0f), std::lround(r.y * 2.0f), std::lround(r.width * 2.0f),
                               std::lround(r.height * 2.0f)};
  };
  std::set<std::array<long, 4>> seen;
  std::vector<RectBox> out;
  out.reserve(rects.size());
  for (const RectBox& r : rects) {
    const bool finite = std::isfinite(r.x) && std::isfinite(r.y) && std::isfinite(r.width) && std::isfinite(r.height);
    if (finite && std::fabs(r.x) + std::fabs(r.y) + r.width + r.height < 1e8f && !seen.insert(key(r)).second) continue;
    out.push_back(r);
  }
  return out;
}

std::vector<RectBox> remove_page_background_rects(std::span<const RectBox> rects, bool require_majority) {
  if (rects.empty()) return {};
  float extent_x = -std::numeric_limits<float>::infinity(), extent_y = extent_x;
  for (const RectBox& r : rects) {
    if (const float v = r.x + r.width; !std::isnan(v)) extent_x = std::max(extent_x, v);
    if (const float v = r.y + r.height; !std::isnan(v)) extent_y = std::max(extent_y, v);
  }
  auto background = [&](const RectBox& r) {
    return r.x < 5.0f && r.y < 5.0f && r.width >= 0.9f * extent_x && r.height >= 0.9f * extent_y;
  };
  const auto b = static_cast<std::size_t>(std::count_if(rects.begin(), rects.end(), background));
  if (b < 8 || (require_majority && 4 * b < 3 * rects.size())) return {rects.begin(), rects.end()};
  std::vector<RectBox> out;
  for (const RectBox& r : rects)
    if (!background(r)) out.push_back(r);
  return out;
}

}  // namespace pdf_kestrel
