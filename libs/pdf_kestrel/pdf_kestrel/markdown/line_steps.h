#pragma once
// Small steps of the markdown conversion, line merging and page furniture: keyed
// selections of items by position, the contents of a page's vertical strips, repeated
// line texts, number and numeral parsers, and folds over lines.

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
struct BandBox {
  float top = 0, bottom = 0, left = 0, right = 0;
};
// Within the box, or only within its y band, widened by the tolerance on every side.
ItemGroup collect_items_in_box(const std::vector<TextItem>& items, const BandBox& box, float tolerance);
ItemGroup collect_items_in_y_band(const std::vector<TextItem>& items, const BandBox& box, float tolerance);
ItemGroup collect_items_not_in_key_set(const ItemGroup& group, const std::set<std::uint64_t>& keys);
// `in_figure(item, figures)` is the conversion's figure test.
template <class InFigure>
ItemGroup collect_page_items_outside_figures(const std::vector<TextItem>& items, std::uint32_t page,
                                             const std::vector<Rect>& figures, InFigure in_figure) {
  return keyed_items_matching(items, lists::next_page_item_outside_figures(page, figures, in_figure).test);
}
template <class InFigure>
ItemGroup collect_items_outside_figures(const std::vector<TextItem>& items, const std::vector<Rect>& figures,
                                        InFigure in_figure) {
  return keyed_items_matching(items, lists::next_item_outside_figures(figures, in_figure).test);
}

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

template <class Key>
std::vector<TextItem> clone_pair_item_refs(std::span<const std::pair<Key, const TextItem*>> pairs) {
  std::vector<TextItem> out;
  out.reserve(pairs.size());
  for (const auto& [key, item] : pairs) out.push_back(item->clone());
  return out;
}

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
template <class Value>
void keep_entries_seen_three_times(std::map<std::string, std::pair<Value, std::set<std::uint32_t>>> entries,
                                   std::map<std::string, Value>& out) {
  for (auto& [text, entry] : entries)
    if (entry.second.size() >= 3) out.insert_or_assign(text, std::move(entry.first));
}

// Entries of two lists merged into one keep their origin: false for the first, true for the second.
template <class Ref>
struct TaggedEntry {
  std::size_t index = 0;
  bool second_list = false;
  Ref ref;
};
template <class Ref>
std::vector<TaggedEntry<Ref>> tag_list_entries(std::span<const Ref> list, std::size_t start, bool second_list) {
  std::vector<TaggedEntry<Ref>> out;
  out.reserve(list.size());
  for (std::size_t k = 0; k < list.size(); ++k) out.push_back({start + k, second_list, list[k]});
  return out;
}
template <class Ref>
std::vector<TaggedEntry<Ref>> tag_first_list_entries(std::span<const Ref> list, std::size_t start) {
  return tag_list_entries(list, start, false);
}
template <class Ref>
std::vector<TaggedEntry<Ref>> tag_second_list_entries(std::span<const Ref> list, std::size_t start) {
  return tag_list_entries(list, start, true);
}

// A piece of 1 to 3 ASCII digits as its number; any other piece sets `failed` and ends the sequence.
std::optional<std::uint32_t> next_short_number(std::span<const std::string_view> pieces, std::size_t& cursor,
                                               bool& failed);
std::optional<std::vector<std::uint32_t>> collect_short_numbers(std::span<const std::string_view> pieces);
// I 1, V 5, X 10, L 50, C 100; any other character sets `failed` and ends the sequence.
std::optional<std::uint32_t> next_roman_digit_value(std::span<const char32_t> chars, std::size_t& cursor,
                                                    bool& failed);
std::optional<std::vector<std::uint32_t>> collect_roman_digit_values(std::string_view text);

// The largest x + width of the lines' items and `start`; NaN passed over.
float max_line_item_right_edge(std::span<const TextLine> lines, float start);
std::vector<std::string> collect_rendered_texts(std::span<const TextLine> lines);
// The rendered texts of the lines at `line_indices`, trimmed and lower-cased, into `out`.
void collect_lowered_line_texts(std::span<const std::size_t> line_indices, std::span<const TextLine> lines,
                                std::set<std::string>& out);
std::vector<std::string> collect_item_texts_by_index(std::span<const std::size_t> line_indices,
                                                     std::span<const TextLine> lines);

}  // namespace pdf_kestrel::markdown
