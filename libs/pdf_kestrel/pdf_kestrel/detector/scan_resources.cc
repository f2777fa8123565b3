// What a content scan follows beyond its stream: images placed, XObjects looked up, forms
// expanded in place and tiling patterns scanned in a child state.

#include "pdf_kestrel/detector/content_scan.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <string>

#include "pdf_kestrel/detector/content_mask.h"
#include "pdf_kestrel/detector/content_scan_internal.h"
#include "pdf_kestrel/loading/form_bbox_repair.h"
#include "pdf_kestrel/reader/object_access.h"

namespace pdf_kestrel {

using namespace content_scan_internal;

namespace {

// The first resource dictionary that has the key decides, and a bad entry there ends the search
// instead of falling through to an outer one. The entry must be a reference because its object id
// serves the memo and the cycle check in pattern_paints_image.
std::optional<std::pair<ObjectId, Object>> find_pattern(const Document& doc, const ResourceList& resources,
                                                        const std::string& key) {
  for (const Object& r : resources) {
    auto dict = dict_lookup(r, "/Pattern").and_then([&](const Lookup& l) { return deref_dict(doc, l.value); });
    if (!dict) continue;
    auto entry = dict_lookup(*dict, key);
    if (!entry) continue;
    if (!entry->reference || !entry->target) return std::nullopt;
    auto target = doc.object(*entry->target);
    if (!target) return std::nullopt;
    return std::pair{*entry->target, *target};
  }
  return std::nullopt;
}

// Reads a form's or pattern's decoded bytes and charges them to the budget of the whole scan. A
// failed read marks the budget as exhausted, so later nested reads give up at once and the result
// is flagged incomplete.
std::optional<Bytes> read_form_content(ContentScanState& s, Object stream) {
  if (s.budget_exhausted) return std::nullopt;
  // The comparison keeps the unsigned subtraction from wrapping: with a budget of 100 and 130
  // used, 0 is left.
  const std::uint64_t left = s.content_budget > s.content_used ? s.content_budget - s.content_used : 0;
  const std::size_t limit = static_cast<std::size_t>(std::min<std::uint64_t>(left, kNestedReadLimit));
  auto bytes = decoded_content_within(stream, limit);
  if (!bytes) {
    s.budget_exhausted = s.incomplete = true;
    return std::nullopt;
  }
  s.content_used += bytes->size();
  return bytes;
}

}  // namespace

namespace content_scan_internal {

void place_image(ContentScanState& s) {
  // Set before any geometry, so an image that is clipped away still counts as seen.
  // pattern_paints_image takes its answer from this flag.
  s.image_seen = true;
  auto box = transform_box(s.ctm, {0, 0, 1, 1});
  if (!box) return;
  const ScanBox inside = intersect(*box, s.clip);
  if (!inside.has_area()) return;
  paint_box(s, inside);
  // The determinant is the true area of the placed image, which a rotated image's bounding box
  // overstates. A square of side 100 turned by 45 degrees has a box of about 20,000 but adds only
  // 10,000.
  const double det = std::abs(s.ctm[0] * s.ctm[3] - s.ctm[1] * s.ctm[2]);
  s.image_area += std::min(inside.width() * inside.height(), det);
  mark_coverage(s, inside);
}

std::optional<XObjectHit> find_xobject(const Document& doc, const ResourceList& resources, const std::string& key) {
  for (const Object& r : resources) {
    auto dict = dict_lookup(r, "/XObject").and_then([&](const Lookup& l) { return deref_dict(doc, l.value); });
    if (!dict) continue;
    auto entry = dict_lookup(*dict, key);
    if (!entry) continue;
    // A key that is found but unusable hides any entry of the same name in outer resources.
    if (!entry->reference || !entry->target || !is_stream(entry->value)) return std::nullopt;
    auto subtype = dict_get(entry->value, "/Subtype").and_then(as_name);
    if (subtype == "Image") return XObjectHit{true, entry->value, *entry->target};
    if (subtype == "Form") return XObjectHit{false, entry->value, *entry->target};
    return std::nullopt;
  }
  return std::nullopt;
}

// Scans the form's body within the caller's state, as if its operators stood in place of the
// invocation, then brings the graphics state stack back to its former depth.
void expand_form(ContentScanState& s, const XObjectHit& form, const ResourceList& outer) {
  // A form that invokes itself, directly or through others, is skipped without marking the scan
  // incomplete.
  if (std::ranges::find(s.active_forms, form.id) != s.active_forms.end()) return;
  if (s.invocations >= kMaxNestedExpansions || s.saved.size() >= kMaxSavedStates) {
    s.incomplete = true;
    return;
  }
  ++s.invocations;
  const std::size_t outer_floor = s.stack_floor;
  push_graphics_state(s);
  // The floor marks where the form's own saves begin. With 2 states saved on entry, the push makes
  // 3 and the floor is 3; two unmatched q operators in the body raise the depth to 5, and the
  // cleanup pops back to 3 and then to 2.
  s.stack_floor = s.saved.size();
  const Document& doc = *s.document;
  // The lambda lets each early return still reach the stack cleanup after it.
  [&] {
    // The matrix comes first because /BBox is given in form space and is mapped through the
    // combined matrix.
    if (auto m = read_number_array_6(doc, form.stream, "/Matrix")) concat_matrix(s, *m);
    // A box without area would clip away all the form draws, its text included.
    const auto box = is_degenerate_form_bbox(form.id, form.stream) ? std::optional(kWidenedFormBox)
                                                                   : read_number_array_4(doc, form.stream, "/BBox");
    if (const auto& b = box) {
      auto mapped = transform_box(s.ctm, {(*b)[0], (*b)[1], (*b)[2], (*b)[3]});
      if (!mapped) return;
      const ScanBox inside = intersect(*mapped, s.clip);
      if (!inside.has_area()) return;
      s.clip = inside;
    }
    const std::optional<Object> own = resources_of(doc, form.stream);
    ResourceList body_resources;
    // The form's own resources go in front, since lookups stop at the first dictionary holding the
    // key.
    if (own) body_resources.push_back(*own);
    body_resources.insert(body_resources.end(), outer.begin(), outer.end());

    std::shared_ptr<const FormContent> body;
    if (auto it = s.form_cache.find(form.id); it != s.form_cache.end()) {
      body = it->second;
      // Cached content is charged again on every use, because the budget bounds the bytes scanned
      // and not just those decoded.
      if (s.budget_exhausted || s.content_used + body->content.size() > s.content_budget) {
        s.budget_exhausted = s.incomplete = true;
        return;
      }
      s.content_used += body->content.size();
    } else {
      auto content = read_form_content(s, form.stream);
      if (!content) return;
      // Set once a colour space name is looked up beyond the form's own resources. The masked
      // bytes then depend on the caller, so they must not be cached for use under another one.
      bool inherited = false;
      Bytes masked = mask_content_stream(*content, [&](ByteView name) -> std::optional<std::uint32_t> {
        const std::string key(as_text(name));
        if (own) {
          if (auto space = find_named_colour_space(doc, *own, key)) return colour_space_components(doc, *space);
        }
        inherited = true;
        return named_colour_space_components(doc, outer, key);
      });
      auto made = std::make_shared<const FormContent>(FormContent{std::move(*content), std::move(masked)});
      const std::size_t size = made->content.size() + made->masked.size();
      if (!inherited && s.form_cache_bytes + size <= kFormCacheLimit) {
        s.form_cache.emplace(form.id, made);
        s.form_cache_bytes += size;
      }
      body = std::move(made);
    }
    // Listed only while the body is scanned, which is what lets the self-invocation check above
    // work.
    s.active_forms.push_back(form.id);
    ScanByteSet body_bytes;
    FontNameSet body_fonts;
    scan_content_operators(s, body->content, body->masked, body_bytes, body_fonts, body_resources);
    s.active_forms.pop_back();
  }();
  while (s.overflow > 0 || s.saved.size() > s.stack_floor) pop_graphics_state(s);
  // Restored before the last pop, because the state saved on entry lies below the form's floor.
  s.stack_floor = outer_floor;
  pop_graphics_state(s);
}

// Answers whether a tiling pattern places an image, by scanning its cell in a separate state so
// that the page's own matrix, clip and coverage stay untouched.
bool pattern_paints_image(ContentScanState& s, const ResourceList& resources, const std::string& key) {
  if (!s.follow_patterns) return false;
  const Document& doc = *s.document;
  auto pattern = find_pattern(doc, resources, key);
  if (!pattern) return false;
  // The active forms belong to the key because each adds its resources to the list, so the same
  // pattern may resolve its names differently inside another form.
  const auto memo_key = std::pair{pattern->first, s.active_forms};
  if (auto it = s.pattern_memo.find(memo_key); it != s.pattern_memo.end()) return it->second;
  if (s.invocations >= kMaxNestedExpansions) {
    s.incomplete = true;
    return false;
  }
  // A pattern that paints with itself, directly or through others, would nest without end.
  if (std::ranges::find(s.active_patterns, pattern->first) != s.active_patterns.end()) return false;
  if (s.active_patterns.size() >= kMaxNestedPatterns) {
    s.incomplete = true;
    return false;
  }
  ++s.invocations;
  bool answer = false;
  const Object& object = pattern->second;
  // Other pattern types, such as shadings, have no content to scan and are remembered as painting
  // no image.
  if (is_stream(object) && dict_get(object, "/PatternType").and_then(as_int) == 1) {
    auto content = read_form_content(s, object);
    if (!content) return false;
    ContentScanState child(doc, {0, 0, 612, 792}, true);
    // Copied after the read above, so the child starts with the pattern's own bytes already
    // charged. Usage is copied back after the scan, which keeps nested patterns under one shared
    // limit.
    child.content_used = s.content_used;
    child.content_budget = s.content_budget;
    child.invocations = s.invocations;
    child.active_patterns = s.active_patterns;
    // Only the child's copy gains this pattern, so the caller's list needs no pop afterwards.
    child.active_patterns.push_back(pattern->first);
    ResourceList child_resources;
    if (auto own = resources_of(doc, object)) child_resources.push_back(*own);
    child_resources.insert(child_resources.end(), resources.begin(), resources.end());
    ScanByteSet child_bytes;
    FontNameSet child_fonts;
    scan_content_stream(child, *content, child_bytes, child_fonts, child_resources);
    s.invocations = child.invocations;
    s.content_used = child.content_used;
    // Combined with or, so a child that finished cleanly cannot clear a limit the caller had
    // already hit.
    s.budget_exhausted |= child.budget_exhausted;
    s.incomplete |= child.incomplete;
    answer = child.image_seen;
  }
  // Reached only by completed checks; answers cut short by a limit, a cycle or a failed read are
  // not remembered.
  s.pattern_memo[memo_key] = answer;
  return answer;
}

}  // namespace content_scan_internal

}  // namespace pdf_kestrel
