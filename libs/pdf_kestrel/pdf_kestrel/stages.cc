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

FigureRegions group_text_items_by_page(const std::vector<TextItem>&, const std::vector<DrawnRect>&,
                                       const std::vector<DrawnLine>&) {
  return {};
}
bool item_in_figure_region(const TextItem&, const std::vector<Rect>&) { return false; }
std::vector<std::pair<float, float>> detect_side_by_side_split(const std::vector<TextItem>&) { return {}; }

}  // namespace pdf_kestrel
