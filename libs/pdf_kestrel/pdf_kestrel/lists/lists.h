#pragma once
// The small list rules that the PDF stages share: selections, filter steps,
// collections, pruning rules, rectangle-table building blocks and font-name
// weights. Each rule is built once; where two stages know it under different
// names, the second name below is an alias of the first:
//
//   clone_text_item_slice                   clone_kept_items
//   collect_page_item_refs                  collect_item_refs_on_page
//   collect_page_text_item_refs             collect_kept_item_refs_on_page
//   collect_text_item_refs                  collect_kept_item_refs
//   collect_non_image_item_ys               collect_kept_item_ys
//   collect_page_refs_midpoint_right_of_x   collect_refs_on_page_right_of
//   collect_refs_midpoint_left_of_x         collect_refs_left_of_split
//   collect_refs_midpoint_at_or_right_of_x  collect_refs_right_of_split
//   collect_refs_x_in_range                 collect_refs_in_x_range
//   collect_y_refs_font_at_least_7_2        collect_item_ys_min_size
//   collect_unstruck_items_in_band          collect_band_items_above_size
//   collect_unshifted_item_pairs            collect_unshifted_pairs
//   collect_page_record_refs                collect_records_with_key
//   collect_page_rect_bounds_taller_than_6  collect_tall_rect_bounds
//   collect_segments_near_y                 collect_segments_at_same_y
//   collect_rect_refs_height_up_to_4x       collect_rects_height_at_most_4x
//   collect_rect_refs_height_below_10x      collect_rects_height_below_10x
//   collect_rects_centred_left_of_x         collect_rects_centred_left_of
//   collect_rects_centred_at_or_right_of_x  collect_rects_centred_right_of
//   collect_wide_short_rects                collect_banner_rects
//   collect_rows_with_page_entry            collect_rows_on_page
//   collect_groups_of_min_size              keep_groups_with_min_members
//   collect_nonblank_string_refs            collect_non_blank_refs
//   collect_unflagged_indices               collect_clear_flag_indices
//   collect_codes_as_space                  map_codes_to_space
//   collect_present_code_names              collect_encoding_entries
//   collect_flagged_20                      collect_taken_records
//
// `collect_nonempty_struct_cells` (structure cells with a text, a list or a flag)
// and `collect_nonempty_cell_refs` (cells that are lists, over a leading list,
// rows and a trailing list) are two different rules.

#include "pdf_kestrel/lists/collections.h"
#include "pdf_kestrel/lists/font_name_weight.h"
#include "pdf_kestrel/lists/item_steps.h"
#include "pdf_kestrel/lists/pruning.h"
#include "pdf_kestrel/lists/rect_table_blocks.h"
#include "pdf_kestrel/lists/selections.h"

namespace pdf_kestrel::lists {

inline constexpr auto& clone_kept_items = clone_text_item_slice;
inline constexpr auto& collect_item_refs_on_page = collect_page_item_refs;
inline constexpr auto& collect_kept_item_refs_on_page = collect_page_text_item_refs;
inline constexpr auto& collect_kept_item_refs = collect_text_item_refs;
inline constexpr auto& collect_kept_item_ys = collect_non_image_item_ys;
inline constexpr auto& collect_refs_on_page_right_of = collect_page_refs_midpoint_right_of_x;
inline constexpr auto& collect_refs_left_of_split = collect_refs_midpoint_left_of_x;
inline constexpr auto& collect_refs_right_of_split = collect_refs_midpoint_at_or_right_of_x;
inline constexpr auto& collect_refs_in_x_range = collect_refs_x_in_range;
inline constexpr auto& collect_item_ys_min_size = collect_y_refs_font_at_least_7_2;
inline constexpr auto& collect_band_items_above_size = collect_unstruck_items_in_band;
inline constexpr auto& collect_unshifted_pairs = collect_unshifted_item_pairs;
inline constexpr auto& collect_tall_rect_bounds = collect_page_rect_bounds_taller_than_6;
inline constexpr auto& collect_rects_height_at_most_4x = collect_rect_refs_height_up_to_4x;
inline constexpr auto& collect_rects_height_below_10x = collect_rect_refs_height_below_10x;
inline constexpr auto& collect_rects_centred_left_of = collect_rects_centred_left_of_x;
inline constexpr auto& collect_rects_centred_right_of = collect_rects_centred_at_or_right_of_x;
inline constexpr auto& collect_banner_rects = collect_wide_short_rects;
inline constexpr auto& collect_non_blank_refs = collect_nonblank_string_refs;
inline constexpr auto& collect_clear_flag_indices = collect_unflagged_indices;
inline constexpr auto& collect_encoding_entries = collect_present_code_names;

template <class Record>
std::vector<const Record*> collect_records_with_key(std::span<const Record> records, std::uint32_t page) {
  return collect_page_record_refs(records, page);
}
template <class Segment>
std::vector<const Segment*> collect_segments_at_same_y(std::span<const Segment> segments, const Segment& reference) {
  return collect_segments_near_y(segments, reference);
}
template <class Row>
std::vector<const Row*> collect_rows_on_page(std::span<const Row> rows, std::uint32_t page) {
  return collect_rows_with_page_entry(rows, page);
}
template <class Map>
auto keep_groups_with_min_members(Map groups, std::size_t min_members) {
  return collect_groups_of_min_size(std::move(groups), min_members);
}
template <class Known>
auto map_codes_to_space(std::span<const std::uint16_t> codes, Known known) {
  return collect_codes_as_space(codes, std::move(known));
}
template <class Record>
std::vector<Record> collect_taken_records(std::span<const Record> records, std::span<const std::uint8_t> flags) {
  return collect_flagged_20(records, flags);
}

}  // namespace pdf_kestrel::lists
