#include "pdf_kestrel/lists/item_steps.h"

namespace pdf_kestrel::lists {

std::vector<TextItem> collect_items_on_side_of_x(std::span<const TextItem> items, float x0, bool side) {
  return next_item_on_side_of_x(x0, side).drain(items);
}

std::vector<TextItem> collect_items_in_x_range(std::span<const TextItem> items, float low, float high, float slack) {
  return next_item_in_x_range(low, high, slack).drain(items);
}

std::vector<TextItem> collect_items_below_within_220(std::span<const TextItem> items, float y0) {
  return next_item_below_within_220(y0).drain(items);
}

std::vector<TextItem> collect_items_in_y_range(std::span<const TextItem> items, float top, float bottom) {
  return next_item_in_y_range(top, bottom).drain(items);
}

std::vector<TextItem> collect_items_on_page(std::span<const TextItem> items, std::uint32_t page) {
  return next_item_on_page(page).drain(items);
}

std::vector<IndexedItem> collect_items_in_y_band(std::span<const IndexedItem> entries, float low, float high) {
  return next_item_in_y_band(low, high).drain(entries);
}

std::vector<DrawnLine> collect_page_lines_in_x_range(std::span<const DrawnLine> lines, std::uint32_t page, float low,
                                                     float high) {
  return next_page_line_in_x_range(page, low, high).drain(lines);
}

}  // namespace pdf_kestrel::lists
