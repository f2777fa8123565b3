/*
 * Finds form XObjects whose bounding box has no area and gives them a very large one, since a form
 * is clipped to its box and would otherwise show nothing. Matches are collected first and changed
 * afterwards, so the object list is not edited while it is walked.
 */
#include "pdf_kestrel/form_bbox_repair.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "pdf_kestrel/log.h"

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
    // An absent /Subtype also differs from "Form", so it ends here too.
    if (dict_get(object, "/Subtype").and_then(as_name) != "Form") return false;
    auto box = dict_get(object, "/BBox").and_then(as_array);
    if (!box || box->size() != 4) return false;
    std::array<double, 4> v{};
    for (std::size_t k = 0; k < 4; ++k) {
      auto n = finite_number((*box)[k]);
      if (!n) return false;
      v[k] = *n;
    }
    // One equal pair is enough: [0 0 0 100] has height but no width.
    return v[0] == v[2] || v[1] == v[3];
  } catch (...) {
    return false;
  }
}

std::size_t repair_form_bboxes(Document& document) {
  std::vector<std::pair<ObjectId, Object>> found;
  try {
    for (Object o : document.qpdf().getAllObjects()) {
      auto id = id_of(o);
      if (id && is_degenerate_form_bbox(*id, o)) found.emplace_back(*id, o);
    }
  } catch (...) {
  }
  // Sorting by object id makes the order of the edits independent of how the objects were listed.
  std::ranges::sort(found, {}, &std::pair<ObjectId, Object>::first);
  for (auto& [id, o] : found) {
    // Each form has its own try, so one that throws does not keep the rest from being widened.
    try {
      if (!o.isStream()) continue;
      o.getDict().replaceKey("/BBox", QPDFObjectHandle::newArray(std::vector<QPDFObjectHandle>{
                                          QPDFObjectHandle::newInteger(-1000000), QPDFObjectHandle::newInteger(-1000000),
                                          QPDFObjectHandle::newInteger(1000000), QPDFObjectHandle::newInteger(1000000)}));
    } catch (...) {
    }
  }
  if (!found.empty())
    logger("pdf_kestrel::form_bbox_repair")->debug("widened the zero-area BBox of {} form XObject(s)", found.size());
  return found.size();
}

}  // namespace pdf_kestrel
