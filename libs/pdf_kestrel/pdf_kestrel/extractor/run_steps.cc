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
namespace {

template <class Test>
bool any_trimmed_char(ItemRefs items, Test test) {
  for (const TextItem* t : items)
    for (char32_t c : CodePointView(trim_white_space(t->text)))
      if (test(c)) return true;
  return false;
}

}  // namespace

bool any_item_has_latin_word_char(ItemRefs items) { return any_trimmed_char(items, is_latin_word_char); }
bool any_item_has_non_upper_letter(ItemRefs items) { return any_trimmed_char(items, is_non_upper_letter); }
bool any_item_has_cjk_char(ItemRefs items) {
  return any_trimmed_char(items, [](char32_t c) {
    return (c >= 0x3000 && c <= 0x30FF) || (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xF900 && c <= 0xFAFF) ||
           (c >= 0xFF00 && c <= 0xFFEF);
  });
}

const TextItem* leftmost_item_with_base_letter(ItemRefs items, const TextItem* start) {
  const TextItem* best = start;
  for (const TextItem* t : items)
    if (has_base_letter(*t) && (!best || total_less(t->x, best->x))) best = t;
  return best;
}

const TextItem* rightmost_item_with_base_letter(ItemRefs items, const TextItem* start) {
  const TextItem* best = start;
  for (const TextItem* t : items)
    if (has_base_letter(*t) && (!best || !total_less(t->x + t->width, best->x + best->width))) best = t;
  return best;
}

std::size_t count_item_chars(ItemRefs items, std::size_t start) {
  for (const TextItem* t : items) start += utf8_char_count(trim_white_space(t->text));
  return start;
}

std::size_t count_long_item_chars(ItemRefs items, std::size_t start) {
  for (const TextItem* t : items)
    if (const std::size_t n = utf8_char_count(trim_white_space(t->text)); n >= 4) start += n;
  return start;
}

std::vector<const TextItem*> collect_item_refs_by_index(std::span<const std::size_t> indices,
                                                        std::span<const TextItem> items) {
  std::vector<const TextItem*> out;
  out.reserve(indices.size());
  for (std::size_t i : indices) out.push_back(&items[i]);
  return out;
}

std::size_t drop_overprinted_items(std::vector<TextItem>& items) {
  // Earlier items by text; only the last few of one text are compared, so a page of many
  // equal short texts stays linear.
  constexpr std::size_t kCompared = 8;
  std::unordered_map<std::string_view, std::vector<std::size_t>> earlier;
  std::vector<bool> drop(items.size(), false);
  std::size_t dropped = 0;
  for (std::size_t k = 0; k < items.size(); ++k) {
    const TextItem& t = items[k];
    if (!t.kind.is_text() || trim_white_space(t.text).empty()) continue;
    std::vector<std::size_t>& same = earlier[t.text];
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
