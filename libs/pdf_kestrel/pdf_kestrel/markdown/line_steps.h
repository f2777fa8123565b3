#pragma once
// Small steps of the markdown conversion and page furniture: the contents of a page's
// vertical strips and the line texts repeated across pages.

#include <cmath>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "pdf_kestrel/extractor/layout/records.h"
#include "pdf_kestrel/item_group.h"
#include "pdf_kestrel/lists/item_steps.h"
#include "pdf_kestrel/stages.h"

namespace pdf_kestrel::markdown {

// Each keyed by its running index. x in [left − tolerance, right + tolerance).
ItemGroup collect_items_in_x_range(const std::vector<TextItem>& items, float left, float tolerance, float right);

// What belongs to one vertical strip [from, to) of a page.
struct Strip {
  float from = 0, to = 0;
};
struct RegionContents {
  ItemGroup items;
  std::vector<DrawnRect> rects;
  std::vector<DrawnLine> lines;
};
// Items with from − 2 ≤ x < to + 2; the page's rectangles that overlap the strip and are
// narrower than 0.7 of it or lie at least 0.7 of their width inside it; the page's lines
// that overlap it.
std::vector<RegionContents> collect_region_contents(std::span<const Strip> strips, const std::vector<TextItem>& items,
                                                    std::span<const DrawnRect> rects,
                                                    std::span<const DrawnLine> lines, std::uint32_t page);

// True unless the name holds at least two values whose population standard deviation,
// divided by the reference, reaches 0.05.
bool named_values_nearly_equal(const std::map<std::string, std::vector<float>>& values, const std::string& name,
                               float reference);
// Texts seen on at least `min_pages` pages that do not open a markdown block
// (`starts_with_block_marker(text)`) and sit at nearly the same position each time.
template <class BlockMarker>
void collect_repeated_line_texts(std::map<std::string, std::set<std::uint32_t>> pages_by_text, std::size_t min_pages,
                                 const std::map<std::string, std::vector<float>>& positions, float reference,
                                 std::set<std::string>& out, BlockMarker starts_with_block_marker) {
  for (auto& [text, pages] : pages_by_text)
    if (pages.size() >= min_pages && !starts_with_block_marker(std::string_view(text)) &&
        named_values_nearly_equal(positions, text, reference))
      out.insert(text);
}

}  // namespace pdf_kestrel::markdown
