#pragma once
// Whether the columns of a proposed split hold running prose, and a gutter that is only
// relatively empty (crossed by a few headings or footnotes).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "pdf_kestrel/extractor/layout/records.h"

namespace pdf_kestrel {

// The index of the first item from `from` on whose centre x (x + effective width / 2)
// lies in [low, high]; nothing when none does.
std::optional<std::size_t> find_item_centred_in_span(std::span<const TextItem* const> items, std::size_t from,
                                                     float low, float high);

// Every column is at least 120 wide and holds more than 7 lines of its centred items, most
// of them full (or a run of more than 5 full lines), with at most 3.5 items a line.
bool columns_have_prose(std::span<const ColumnBounds> columns, std::span<const TextItem* const> items);

// A bin clearly lower than the peaks on both sides of the x-coverage histogram, at least
// `edge` from both ends of the content width: the bin range (first, end exclusive).
std::optional<std::pair<std::size_t, std::size_t>> find_relative_valley(std::span<const std::uint32_t> histogram,
                                                                        std::size_t bins, float bin_width,
                                                                        float width, float edge);

}  // namespace pdf_kestrel
