#include "pdf_kestrel/stages.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "pdf_kestrel/reading_order.h"


namespace pdf_kestrel {

// Stand-ins until the stages' own modules land.

// Image-flow bands are not recognised yet: every page keeps its own layout.
std::optional<ImageFlowBand> compute_reading_order(std::span<const TextItem>, std::span<const Box>, bool, float) {
  return std::nullopt;
}

std::vector<DetectedTable> detect_line_tables(const std::vector<TextItem>&, const std::vector<DrawnLine>&,
                                              std::uint32_t, bool, bool) {
  return {};
}

std::vector<std::uint32_t> flag_garbled_pages(const std::vector<TextItem>&) { return {}; }
FigureRegions group_text_items_by_page(const std::vector<TextItem>&, const std::vector<DrawnRect>&,
                                       const std::vector<DrawnLine>&) {
  return {};
}
bool item_in_figure_region(const TextItem&, const std::vector<Rect>&) { return false; }
std::vector<std::pair<float, float>> detect_side_by_side_split(const std::vector<TextItem>&) { return {}; }

float items_horizontal_extent(const std::vector<TextItem>& items) {
  if (items.empty()) return 1;
  float lo = items.front().x, hi = items.front().x + items.front().width;
  for (const TextItem& t : items) {
    lo = std::min(lo, t.x);
    hi = std::max(hi, t.x + t.width);
  }
  return std::max(1.0f, hi - lo);
}

std::string markdown_convert_document(std::vector<std::pair<TextItem, bool>> group, const MarkdownOptions&,
                                      const std::vector<DrawnRect>&, const std::vector<DrawnLine>&,
                                      const ConversionContext&) {
  std::string out;
  for (const auto& [item, furniture] : group) {
    if (furniture) continue;
    if (!out.empty()) out += '\n';
    out += item.text;
  }
  return out;
}

std::string markdown_from_items(std::vector<TextItem> items, const MarkdownOptions&, const std::vector<DrawnRect>&) {
  std::string out;
  const TextItem* previous = nullptr;
  for (const TextItem& item : items) {
    if (previous) out += previous->page == item.page && previous->y == item.y ? ' ' : '\n';
    out += item.text;
    previous = &item;
  }
  return out;
}

bool is_garbled_text(const std::string&) { return false; }
bool has_garbled_patterns(const std::string&) { return false; }
bool text_quality_low(const std::string&) { return false; }

}  // namespace pdf_kestrel
