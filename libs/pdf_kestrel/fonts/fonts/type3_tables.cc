/*
 * Goes through a map of named fonts, looks only at the Type 3 ones, and records which have an
 * unusual glyph height or a negative vertical scale. Fonts lacking a usable array are left out,
 * and results are keyed by the font name as lossy UTF-8.
 */
#include "fonts/type3_tables.h"

#include <cmath>

#include "fonts/utf8.h"
#include "pdf_kestrel/reader/object_access.h"

namespace pdf_kestrel {

namespace {

bool is_type3(const Object& font) { return dict_get(font, "/Subtype").and_then(as_name) == "Type3"; }

// Longer arrays pass as well; callers rely on indexes 0 to 3 being present.
std::optional<std::vector<Object>> array_of_four(const Document& document, const Object& font, const char* key) {
  auto l = dict_lookup(font, key);
  if (!l) return std::nullopt;
  auto a = deref_array(document, l->value).and_then(as_array);
  if (!a || a->size() < 4) return std::nullopt;
  return a;
}

// A Real or Integer, through at most one reference.
std::optional<float> number(const Document& document, const Object& element) {
  Object o = element;
  if (is_reference(o)) {
    auto r = resolve_once(document, o);
    if (!r) return std::nullopt;
    o = *r;
  }
  try {
    if (o.isInteger() || o.isReal()) return static_cast<float>(o.getNumericValue());
  } catch (...) {
  }
  return std::nullopt;
}

}  // namespace

Type3HeightFactors collect_type3_font_boxes(const Document& document, const std::map<std::string, Object>& fonts) {
  Type3HeightFactors out;
  for (const auto& [name, font] : fonts) {
    if (!is_type3(font)) continue;
    auto matrix = array_of_four(document, font, "/FontMatrix");
    auto bbox = array_of_four(document, font, "/FontBBox");
    if (!matrix || !bbox) continue;
    const float c = number(document, (*matrix)[2]).value_or(0), d = number(document, (*matrix)[3]).value_or(0);
    const float lly = number(document, (*bbox)[1]).value_or(0), ury = number(document, (*bbox)[3]).value_or(0);
    // The box height times the length of the matrix's vertical vector, so a flip or rotation
    // doesn't matter. A height of 1000 at scale 0.001 gives 1 and is not recorded; a height of 8
    // at scale 1 gives 8 and is.
    const float h = std::fabs(ury - lly) * std::sqrt(c * c + d * d);
    if (std::isfinite(h) && h > 0 && (h < 0.25f || h > 4.0f)) out[utf8_lossy(name)] = h;
  }
  return out;
}

FlippedType3Fonts collect_type3_font_matrices(const Document& document, const std::map<std::string, Object>& fonts) {
  FlippedType3Fonts out;
  for (const auto& [name, font] : fonts) {
    if (!is_type3(font)) continue;
    auto matrix = array_of_four(document, font, "/FontMatrix");
    if (!matrix) continue;
    if (auto d = number(document, (*matrix)[3]); d && *d < 0) out.insert(utf8_lossy(name));
  }
  return out;
}

}  // namespace pdf_kestrel
