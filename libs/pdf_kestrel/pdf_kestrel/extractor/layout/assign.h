#pragma once
// Column assignment: the items of a page (or of one region of it) with two or more columns
// go to the column they overlap most, items across columns are set apart as spanning, and
// the page reads column after column (newspaper) or row by row across the columns (tabular).

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "pdf_kestrel/extractor/layout/records.h"

namespace pdf_kestrel {

enum class ColumnMode : std::uint8_t { Newspaper, Tabular };
constexpr std::string_view column_mode_name(ColumnMode mode) {
  return mode == ColumnMode::Newspaper ? "newspaper" : "tabular";
}

// `by_region`: the columns come from a band of the page; newspaper order is forced and no
// column is split at big gaps.
std::vector<TextLine> assign_column_items(std::vector<TextItem> items, std::span<const ColumnBounds> columns,
                                          std::uint32_t page, bool by_region, float word_gap_ratio,
                                          bool right_to_left);

// Whether the columns' lines (one list per column) read as running columns: similar line
// counts of 15 or more, a narrow side column of sparse lines, or a shortest column whose
// lines mostly sit on the baselines of other columns.
bool columns_look_like_newspaper(std::span<const std::vector<TextLine>> column_lines,
                                 std::span<const ColumnBounds> columns);

}  // namespace pdf_kestrel
