/*
 * Gathers what a document shows through annotations and its interactive form instead of page
 * content. Free-text annotations yield their appearance stream with a placing matrix, while links
 * and form field values become text items. Fields are read in one walk down the /Fields tree,
 * which first needs a map from annotation to page because a field may not name its page. A
 * separate step keeps the field items of the wanted pages and turns and shifts them into the
 * page's coordinates.
 */
#include "pdf_kestrel/extractor/annotation_items.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "pdf_kestrel/extractor/layout/page_box.h"
#include "pdf_kestrel/extractor/page_interpreter.h"
#include "pdf_kestrel/fonts/differences.h"
#include "pdf_kestrel/matrix.h"
#include "pdf_kestrel/reader/object_access.h"
#include "pdf_kestrel/reader/pdf_strings.h"

namespace pdf_kestrel {

namespace {

struct Rect4 {
  float x1 = 0, y1 = 0, x2 = 0, y2 = 0;
};

// Anything that is not a number, or fails to convert, counts as 0, so one bad entry does not
// discard the whole rectangle.
float rect_number(Object o) {
  try {
    if (o.isInteger()) return static_cast<float>(o.getIntValue());
    if (o.isReal()) return static_cast<float>(o.getNumericValue());
  } catch (...) {
  }
  return 0;
}

// The corners stay in the order written, so x1 may exceed x2; a caller that needs the lower-left
// corner has to sort them. Entries past the fourth are ignored.
std::optional<Rect4> rect_of(Object annotation) {
  auto a = dict_get(annotation, "/Rect").and_then(as_array);
  if (!a || a->size() < 4) return std::nullopt;
  return Rect4{rect_number((*a)[0]), rect_number((*a)[1]), rect_number((*a)[2]), rect_number((*a)[3])};
}

std::string utf8_text(const Bytes& b) { return lossy_utf8(std::string_view(reinterpret_cast<const char*>(b.data()), b.size())); }

// A field's /T or /V string: a PDF text string (UTF-16 with a byte-order mark, else PDFDocEncoding).
std::optional<std::string> text_string(Object o) {
  auto b = as_string_bytes(o);
  if (!b) return std::nullopt;
  return decode_pdf_text_string(*b);
}

std::vector<Object> annots_of(const Document& document, Object page) {
  auto l = dict_lookup(page, "/Annots");
  if (!l) return {};
  return deref_array(document, l->value).and_then(as_array).value_or(std::vector<Object>{});
}

TextItem annotation_item(std::string text, TextItemKind kind, std::uint32_t page) {
  TextItem t;
  t.text = std::move(text);
  t.kind = std::move(kind);
  t.page = page;
  t.measured_width = true;
  return t;
}

// State of one walk over the field tree. It holds references to the document, both page maps and
// the output list, so all of them must outlive it. The visited set and the examined count span the
// whole tree, not one branch.
struct FieldWalk {
  const Document& document;
  const PageNumbers& pages;
  const std::map<ObjectId, std::uint32_t>& annotation_pages;
  std::vector<TextItem>& out;
  std::set<ObjectId> visited;
  std::size_t examined = 0;

  // Two counts are needed: direct entries never enter the visited set, so only the examined count
  // bounds a long list of them.
  bool within_limits() const { return visited.size() <= kMaxFormFields && examined <= kMaxFormFields; }

  // Gives the text to show for a field, or nothing when it has no value worth an item. A button's
  // value is a name, where "Off" means no item and "1" and "Yes" both read "Yes". Text and choice
  // fields hold a string or an array of strings; other types give nothing.
  std::optional<std::string> value_of(Object field, const std::optional<std::string>& type) {
    auto v = dict_get(field, "/V");
    if (!v || !type) return std::nullopt;
    if (*type == "Btn") {
      auto name = as_name(*v);
      if (!name || *name == "Off") return std::nullopt;
      if (*name == "1" || *name == "Yes") return "Yes";
      return lossy_utf8(*name);
    }
    if (*type != "Tx" && *type != "Ch") return std::nullopt;
    // An empty string ends here as no value; only a value that is not a string goes on to the
    // array case.
    if (auto s = text_string(*v)) return s->empty() ? std::nullopt : s;
    auto items = as_array(*v);
    if (!items) return std::nullopt;
    std::string joined;
    bool any = false;
    // Several selected choices are joined: "Red" and "Blue" give "Red, Blue". Elements that are
    // not strings are skipped without leaving a separator.
    for (const Object& e : *items) {
      auto s = text_string(e);
      if (!s) continue;
      if (any) joined += ", ";
      joined += *s;
      any = true;
    }
    if (!any) return std::nullopt;
    return joined;
  }

  // Entries of /Fields or /Kids: counted whether or not they are references.
  void read_entries(const std::vector<Object>& entries, const std::optional<std::string>& type,
                    const std::string& parent, std::size_t depth) {
    for (const Object& entry : entries) {
      if (!within_limits()) return;
      ++examined;
      // Only references are followed, because visited fields and the annotation map are both keyed
      // by object id.
      if (auto id = id_of(entry)) read(*id, type, parent, depth);
    }
  }

  void read(ObjectId id, const std::optional<std::string>& inherited_type, const std::string& parent,
            std::size_t depth) {
    // The entry loops check the examined count before each entry.
    if (depth > kMaxFormFieldDepth || visited.size() > kMaxFormFields) return;
    // An id is entered before its kids are read, so a /Kids loop ends here. A field reachable by
    // two paths is read once, with the name and type of the first path.
    if (!visited.insert(id).second) return;
    auto field = document.object(id);
    if (!field || !is_dict(*field)) return;
    const std::string partial = dict_get(*field, "/T").and_then(text_string).value_or("");
    // Names build up from the root: "order" above "date" gives "order.date". A kid without /T
    // keeps its parent's name, and a nameless parent adds no leading dot.
    std::string name = parent.empty() ? partial : partial.empty() ? parent : parent + "." + partial;
    std::optional<std::string> type = inherited_type;
    // The field's own /FT replaces the inherited type, for itself and for the kids below it.
    if (auto ft = dict_get(*field, "/FT").and_then(as_name)) type = *ft;
    // Only a field without a /Kids array goes on to make an item; a /Kids that is no array leaves
    // the field a leaf.
    if (auto kids = dict_lookup(*field, "/Kids")) {
      if (auto list = deref_array(document, kids->value).and_then(as_array)) {
        read_entries(*list, type, name, depth + 1);
        return;
      }
    }
    if (!type || *type == "Sig") return;
    auto value = value_of(*field, type);
    if (!value) return;
    // The page comes from /P if that refers to a known page, else from the page whose /Annots
    // lists this object, else it is page 1.
    std::uint32_t page = 1;
    auto p = dict_lookup(*field, "/P");
    if (p && p->reference && p->target && pages.contains(*p->target)) page = pages.at(*p->target);
    else if (auto it = annotation_pages.find(id); it != annotation_pages.end()) page = it->second;
    TextItem item = annotation_item(name.empty() ? *value : name + ": " + *value, TextItemKind{TextItemKind::FormField{}}, page);
    // The corners are sorted here, so width and height are never negative. A field without a
    // usable /Rect still makes an item, with the position left at its default.
    if (auto r = rect_of(*field)) {
      item.x = std::min(r->x1, r->x2);
      item.y = std::min(r->y1, r->y2);
      item.width = std::fabs(r->x2 - r->x1);
      item.height = std::fabs(r->y2 - r->y1);
    }
    out.push_back(std::move(item));
  }
};

// The annotation dictionaries a page lists, in /Annots order.
std::vector<Object> page_annotations(const Document& document, ObjectId page_id) {
  // Elements that do not resolve to a dictionary are left out, so callers can read keys straight
  // away.
  std::vector<Object> out;
  auto page = document.object(page_id);
  if (!page) return out;
  for (const Object& element : annots_of(document, *page))
    if (auto annotation = deref_dict(document, element)) out.push_back(*annotation);
  return out;
}

}  // namespace

// Returns, for each visible free-text annotation, the id of its normal appearance and the matrix
// that places it. An annotation lacking a part needed for this is skipped, and the others still
// count.
std::vector<AnnotationAppearance> free_text_appearances(const Document& document, ObjectId page_id) {
  std::vector<AnnotationAppearance> out;
  for (const Object& dict : page_annotations(document, page_id)) {
    const std::optional<Object> annotation = dict;
    if (dict_get(*annotation, "/Subtype").and_then(as_name) != std::optional<std::string>("FreeText")) continue;
    // Flag bits 1 and 2: invisible, hidden.
    const std::int64_t flags = dict_get(*annotation, "/F").and_then(as_int).value_or(0);
    if ((flags & 3) != 0) continue;
    auto appearances = dict_get(*annotation, "/AP").and_then([&](Object a) { return deref_dict(document, a); });
    auto normal = appearances ? dict_lookup(*appearances, "/N") : std::nullopt;
    // The result names the form by id, so an /N without one is passed over, as is one whose object
    // is no stream, such as a dictionary of states.
    auto id = normal ? id_of(normal->value) : std::nullopt;
    auto form = id ? document.object(*id) : std::nullopt;
    auto rect = rect_of(*annotation);
    if (!form || !is_stream(*form) || !rect) continue;
    // The form's box, through its own matrix, is fitted onto the rectangle (the box's corners
    // give its extent after the matrix; a turned matrix is fitted by its extent too).
    const Object form_dict = dict_of(*form);
    auto box = dict_get(form_dict, "/BBox").and_then(as_array);
    if (!box || box->size() < 4) continue;
    const Matrix m = form_matrix(form_dict);
    float lo_x = INFINITY, lo_y = INFINITY, hi_x = -INFINITY, hi_y = -INFINITY;
    for (int corner = 0; corner < 4; ++corner) {
      // Bit 0 of the corner number picks the left or right x, bit 1 the lower or upper y, so 0 to
      // 3 visit all four corners.
      const float bx = rect_number((*box)[corner & 1 ? 2 : 0]), by = rect_number((*box)[corner & 2 ? 3 : 1]);
      const float x = m[0] * bx + m[2] * by + m[4], y = m[1] * bx + m[3] * by + m[5];
      lo_x = std::min(lo_x, x), hi_x = std::max(hi_x, x), lo_y = std::min(lo_y, y), hi_y = std::max(hi_y, y);
    }
    const float rx = std::min(rect->x1, rect->x2), ry = std::min(rect->y1, rect->y2);
    // A box with no extent along an axis keeps scale 1 there, which avoids dividing by zero.
    const float sx = hi_x > lo_x ? std::fabs(rect->x2 - rect->x1) / (hi_x - lo_x) : 1.0f;
    const float sy = hi_y > lo_y ? std::fabs(rect->y2 - rect->y1) / (hi_y - lo_y) : 1.0f;
    if (!std::isfinite(sx) || !std::isfinite(sy) || !std::isfinite(rx) || !std::isfinite(ry)) continue;
    // The matrix applies after the form's own, whose effect is already in lo_x and lo_y. With an
    // identity form matrix, box [10 10 110 60] on rectangle [200 300 400 350] gives scales 2 and 1
    // and shifts 200 - 20 = 180 and 300 - 10 = 290, so corner (10, 10) lands on (200, 300).
    out.push_back({*id, Matrix{sx, 0, 0, sy, rx - sx * lo_x, ry - sy * lo_y}});
  }
  return out;
}

std::vector<TextItem> collect_link_items(const Document& document, ObjectId page_id, std::uint32_t page_number) {
  std::vector<TextItem> out;
  for (const Object& dict : page_annotations(document, page_id)) {
    const std::optional<Object> annotation = dict;
    // A missing /Subtype is let through; the /URI check below still demands a link target.
    if (auto subtype = dict_get(*annotation, "/Subtype").and_then(as_name); subtype && *subtype != "Link") continue;
    auto rect = rect_of(*annotation);
    auto action = dict_get(*annotation, "/A").and_then([&](Object a) { return deref_dict(document, a); });
    auto uri = action ? dict_get(*action, "/URI").and_then(as_string_bytes) : std::nullopt;
    if (!rect || !uri) continue;
    const std::string text = utf8_text(*uri);
    TextItem item = annotation_item(text, TextItemKind{TextItemKind::Link{}}, page_number);
    item.x = rect->x1;
    item.y = rect->y1;
    item.width = rect->x2 - rect->x1;
    item.height = rect->y2 - rect->y1;
    out.push_back(std::move(item));
  }
  return out;
}

std::map<ObjectId, std::uint32_t> collect_annotation_pages(const Document& document, const PageNumbers& pages) {
  std::vector<std::pair<std::uint32_t, ObjectId>> ordered;
  for (const auto& [id, number] : pages) ordered.emplace_back(number, id);
  // Sorting by page number fixes the outcome when several pages list the same annotation: later
  // pages overwrite earlier ones, so the highest number wins.
  std::sort(ordered.begin(), ordered.end());
  std::map<ObjectId, std::uint32_t> out;
  for (const auto& [number, id] : ordered) {
    auto page = document.object(id);
    if (!page) continue;
    for (const Object& element : annots_of(document, *page))
      if (auto target = id_of(element)) out[*target] = number;
  }
  return out;
}

std::vector<TextItem> collect_form_field_items(const Document& document, const PageNumbers& pages) {
  std::vector<TextItem> out;
  auto root = dict_lookup(document.trailer(), "/Root");
  if (!root || !root->reference || !is_dict(root->value)) return out;
  auto form_entry = dict_lookup(root->value, "/AcroForm");
  auto form = form_entry ? deref_dict(document, form_entry->value) : std::nullopt;
  if (!form) return out;
  auto fields_entry = dict_lookup(*form, "/Fields");
  auto fields = fields_entry ? deref_array(document, fields_entry->value).and_then(as_array) : std::nullopt;
  if (!fields || fields->empty()) return out;
  // Built only once there are fields to read, since it loads every page.
  const auto annotation_pages = collect_annotation_pages(document, pages);
  FieldWalk walk{document, pages, annotation_pages, out, {}, 0};
  // Top-level fields start with no inherited type, an empty parent name and depth 0.
  walk.read_entries(*fields, std::nullopt, "", 0);
  return out;
}

std::vector<TextItem> place_form_field_items(std::vector<TextItem> items,
                                             const std::optional<std::set<std::uint32_t>>& wanted,
                                             const std::map<std::uint32_t, std::uint8_t>& rotations,
                                             bool relative_to_box, const PageOrigins& origins,
                                             const Document& document) {
  std::vector<TextItem> out;
  out.reserve(items.size());
  for (TextItem& item : items) {
    // Without a wanted set, items of all pages are kept.
    if (wanted && !wanted->contains(item.page)) continue;
    const auto turn = rotations.find(item.page);
    const std::uint8_t q = turn == rotations.end() ? 0 : turn->second;
    rotate_box_quarter_turns(q, item.x, item.y, item.width, item.height);
    if (relative_to_box) {
      // The origin is the one recorded for the page, else the lower-left corner of its page box,
      // else (0, 0), which leaves the item where it is.
      std::pair<float, float> origin{0, 0};
      if (auto it = origins.find(item.page); it != origins.end()) {
        origin = it->second;
      } else {
        const auto pages = document.page_map();
        if (auto page = pages.find(item.page); page != pages.end())
          if (auto box = page_box(document, page->second)) origin = {box->x0, box->y0};
      }
      const auto [x0, y0] = origin;
      // The shift is added after the turn, so it depends on q as well. Origin (10, 20) gives (-20,
      // 10) for q 1, (20, -10) for q 2 and (-10, -20) otherwise.
      const std::pair<float, float> offset = q == 1 ? std::pair{-y0, x0} : q == 2 ? std::pair{y0, -x0} : std::pair{-x0, -y0};
      if (offset.first != 0 || offset.second != 0) item.x += offset.first, item.y += offset.second;
    }
    out.push_back(std::move(item));
  }
  return out;
}

}  // namespace pdf_kestrel
