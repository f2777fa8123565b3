#include "pdf_kestrel/extractor/run_steps.h"

#include "pdf_kestrel/float_order.h"
#include "pdf_kestrel/fonts/differences.h"
#include "pdf_kestrel/item_tests.h"
#include "pdf_kestrel/predicates.h"
#include "pdf_kestrel/text_utils.h"

namespace pdf_kestrel {
namespace {

template <class Test>
bool any_trimmed_char(ItemRefs items, Test test) {
  for (const TextItem* t : items)
    for (char32_t c : utf8_code_points(trim_white_space(t->text)))
      if (test(c)) return true;
  return false;
}

}  // namespace

void collect_supported_font_names(const std::map<Bytes, Object>& fonts, std::set<std::string>& names) {
  for (const auto& [name, font] : fonts) {
    const auto subtype = as_name(dict_get(font, "/Subtype").value_or(Object()));
    if (subtype == "Type0" || subtype == "Type1" || subtype == "MMType1" || subtype == "TrueType")
      names.insert(lossy_utf8(std::string_view(reinterpret_cast<const char*>(name.data()), name.size())));
  }
}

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

}  // namespace pdf_kestrel
