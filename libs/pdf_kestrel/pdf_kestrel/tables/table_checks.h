#pragma once
// For tests of the table detectors: what every table they hand over must satisfy.

#include <cstddef>
#include <string>
#include <vector>

#include "pdf_kestrel/tables/grid.h"
#include "pdf_kestrel/tables/detected_table.h"

namespace pdf_kestrel::testing {

// Empty when the rows are of equal length and the item indices ascend, without repeats,
// below `item_count`; otherwise what is wrong.
inline std::string table_shape_fault(const DetectedTable& table, std::size_t item_count) {
  for (std::size_t r = 1; r < table.cells.size(); ++r)
    if (table.cells[r].size() != table.cells[0].size())
      return "row " + std::to_string(r) + " has " + std::to_string(table.cells[r].size()) + " cells, row 0 " +
             std::to_string(table.cells[0].size());
  for (std::size_t i = 0; i < table.item_indices.size(); ++i) {
    if (table.item_indices[i] >= item_count) return "item index " + std::to_string(table.item_indices[i]) + " out of range";
    if (i > 0 && table.item_indices[i] <= table.item_indices[i - 1]) return "item indices not strictly ascending";
  }
  return {};
}

// The items as the grid routines take them: each with its index.
inline std::vector<GridEntry> grid_entries(const std::vector<TextItem>& items) {
  std::vector<GridEntry> out;
  for (std::size_t i = 0; i < items.size(); ++i) out.emplace_back(i, &items[i]);
  return out;
}

}  // namespace pdf_kestrel::testing
