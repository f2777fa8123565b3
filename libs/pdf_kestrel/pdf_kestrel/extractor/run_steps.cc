/*
 * Removes repeated paintings of the same text in one pass. Each non-blank text item is compared
 * with the latest kept items of equal text; a match is flagged, anything else is filed for later
 * comparisons. Flagged items are then squeezed out in place, so the survivors keep their order.
 */
#include "pdf_kestrel/extractor/run_steps.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "pdf_kestrel/float_order.h"
#include "pdf_kestrel/fonts/differences.h"
#include "pdf_kestrel/text/char_classes.h"
#include "pdf_kestrel/text/text_kinds.h"
#include "pdf_kestrel/text/code_point_view.h"
#include "pdf_kestrel/text/utf8_text.h"
#include "pdf_kestrel/text/white_space.h"

namespace pdf_kestrel {

std::size_t drop_overprinted_items(std::vector<TextItem>& items) {
  // Earlier items by text; only the last few of one text are compared, so a page of many
  // equal short texts stays linear.
  constexpr std::size_t kCompared = 8;
  // The keys view the items' own text, so no item may be moved or edited until the last lookup is
  // done.
  std::unordered_map<std::string_view, std::vector<std::size_t>> earlier;
  std::vector<bool> drop(items.size(), false);
  std::size_t dropped = 0;
  for (std::size_t k = 0; k < items.size(); ++k) {
    const TextItem& t = items[k];
    if (!t.kind.is_text() || trim_white_space(t.text).empty()) continue;
    std::vector<std::size_t>& same = earlier[t.text];
    // At size 10 a copy may differ by up to 2 in x, in y and in width.
    const float tol = 0.2f * std::fabs(t.font_size);
    const bool repeated = std::any_of(same.size() > kCompared ? same.end() - kCompared : same.begin(), same.end(),
                                      [&](std::size_t j) {
                                        const TextItem& e = items[j];
                                        return e.font_size == t.font_size && e.rotation == t.rotation &&
                                               std::fabs(e.x - t.x) <= tol && std::fabs(e.y - t.y) <= tol &&
                                               std::fabs(e.width - t.width) <= tol;
                                      });
    if (repeated) {
      drop[k] = true;
      ++dropped;
    } else {
      // Dropped copies are not filed, so distance is measured from an item that stays.
      same.push_back(k);
    }
  }
  if (dropped == 0) return 0;
  std::size_t w = 0;
  for (std::size_t k = 0; k < items.size(); ++k)
    if (!drop[k]) {
      if (w != k) items[w] = std::move(items[k]);
      ++w;
    }
  items.resize(w);
  return dropped;
}

}  // namespace pdf_kestrel
