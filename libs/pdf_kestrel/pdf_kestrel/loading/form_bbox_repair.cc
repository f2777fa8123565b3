/*
 * Decides whether a form's box has zero width or height. Whatever cannot be read as a stream with
 * four finite numbers counts as not degenerate, and exceptions from the object calls end here as a
 * plain false.
 */
#include "pdf_kestrel/loading/form_bbox_repair.h"

#include <cmath>

namespace pdf_kestrel {

namespace {

std::optional<double> finite_number(Object o) {
  try {
    if (o.isInteger()) return static_cast<double>(o.getIntValue());
    if (o.isReal()) {
      const double v = o.getNumericValue();
      if (std::isfinite(v)) return v;
    }
  } catch (...) {
  }
  return std::nullopt;
}

}  // namespace

bool is_degenerate_form_bbox(ObjectId, Object object) {
  try {
    if (!object.isStream()) return false;
    if (dict_get(object, "/Subtype").and_then(as_name) != "Form") return false;
    auto box = dict_get(object, "/BBox").and_then(as_array);
    if (!box || box->size() != 4) return false;
    std::array<double, 4> v{};
    for (std::size_t k = 0; k < 4; ++k) {
      auto n = finite_number((*box)[k]);
      if (!n) return false;
      v[k] = *n;
    }
    // Integers and reals compare as doubles, so [0 5 10 5.0] has equal y bounds.
    return v[0] == v[2] || v[1] == v[3];
  } catch (...) {
    return false;
  }
}

}  // namespace pdf_kestrel
