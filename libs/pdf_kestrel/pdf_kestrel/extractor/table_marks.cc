/*
 * Removes underlines and strike-throughs that are really table rules. Tables are detected from the
 * page's rectangles and lines, those that read like prose are set aside, and marked items covered
 * by the rest lose both marks. The box test stands apart from this path.
 */
#include "pdf_kestrel/extractor/table_marks.h"

#include <algorithm>

#include "pdf_kestrel/tables/detect_lines.h"
#include "pdf_kestrel/tables/detect_rects/detect.h"
#include "pdf_kestrel/text/white_space.h"

namespace pdf_kestrel {

// Testing for inside and negating makes an item with a NaN position count as outside.
bool item_outside_box(const Box& box, const TextItem& item) {
  const float centre = item.x + 0.5f * item.width;
  const bool inside = box.x0 - 6 <= centre && centre <= box.x1 + 6 && box.y0 - 6 <= item.y && item.y <= box.y1 + 6;
  return !inside;
}

bool table_cells_not_prose(const DetectedTable& table) {
  std::size_t filled = 0, long_cells = 0;
  for (const auto& row : table.cells)
    for (const std::string& cell : row) {
      if (trim_white_space(cell).empty()) continue;
      ++filled;
      if (utf8_char_count(cell) > 100) ++long_cells;
    }
  // The comparison is strict: with 10 filled cells, 2 long ones pass and 3 do not.
  return filled > 0 && 0.3 * static_cast<double>(filled) > static_cast<double>(long_cells);
}

std::size_t clear_table_border_marks(std::vector<TextItem>& items, std::span<const DrawnRect> rects,
                                     std::span<const DrawnLine> lines, std::uint32_t page) {
  // Without a marked item there is nothing to clear, so the detectors are not run.
  if (std::none_of(items.begin(), items.end(), [](const TextItem& t) { return t.underline || t.strikethrough; }))
    return 0;
  std::vector<DetectedTable> tables;
  if (!rects.empty()) tables = detect_rect_tables(items, rects, page).tables;
  if (!lines.empty())
    for (DetectedTable& t : detect_line_tables(items, lines, page, true, true)) tables.push_back(std::move(t));
  // Flags per item keep one covered by several tables from being counted twice.
  std::vector<bool> covered(items.size(), false);
  for (const DetectedTable& t : tables)
    if (table_cells_not_prose(t))
      for (std::size_t i : t.item_indices)
        if (i < items.size()) covered[i] = true;
  std::size_t cleared = 0;
  for (std::size_t i = 0; i < items.size(); ++i)
    if (covered[i] && (items[i].underline || items[i].strikethrough)) {
      items[i].underline = false;
      items[i].strikethrough = false;
      ++cleared;
    }
  return cleared;
}

}  // namespace pdf_kestrel
