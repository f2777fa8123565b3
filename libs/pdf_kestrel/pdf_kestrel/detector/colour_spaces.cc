/*
 * Works out how many colour components a colour space takes, reading it as a name, an array or one
 * reference to either. A name in the resources is looked up first, in the given dictionary order,
 * and the entry as written is then counted. Bare names and array heads without a rule of their own
 * share the fixed table of the content masker. Unreadable or unknown input gives no count rather
 * than a guess.
 */
#include "pdf_kestrel/detector/colour_spaces.h"

#include "pdf_kestrel/detector/content_mask.h"
#include "pdf_kestrel/reader/object_access.h"

namespace pdf_kestrel {

namespace {

// One reference followed; the value itself otherwise.
std::optional<Object> resolve(const Document& document, Object o) {
  if (!is_reference(o)) return o;
  return resolve_once(document, o);
}

}  // namespace

std::optional<std::uint32_t> colour_space_components(const Document& document, Object space, int depth) {
  if (depth > 4) return std::nullopt;
  if (is_reference(space)) {
    auto target = resolve(document, space);
    if (!target) return std::nullopt;
    // The resolved value is tested as written in its object, one level deeper.
    try {
      if (target->isArray() || target->isName()) return colour_space_components(document, target->unsafeShallowCopy(), depth + 1);
    } catch (...) {
      return std::nullopt;
    }
    return std::nullopt;
  }
  // A bare name knows only the fixed table, so a lone /Separation gives none while [/Separation
  // ...] gives 1.
  if (auto name = as_name(space)) return inline_color_space_components(as_bytes(*name));
  auto items = as_array(space);
  if (!items || items->empty()) return std::nullopt;
  auto head = resolve(document, (*items)[0]).and_then(as_name);
  if (!head) return std::nullopt;
  if (*head == "I" || *head == "Indexed" || *head == "Separation") return 1;
  if (*head == "Pattern") return std::nullopt;
  if (*head == "DeviceN") {
    if (items->size() < 2) return std::nullopt;
    auto names = resolve(document, (*items)[1]).and_then(as_array);
    if (!names || names->empty()) return std::nullopt;
    for (const Object& n : *names)
      if (!as_name(n)) return std::nullopt;
    // One component for each colorant: [/DeviceN [/Cyan /Spot] ...] gives 2.
    return static_cast<std::uint32_t>(names->size());
  }
  if (*head == "ICCBased") {
    if (items->size() < 2) return std::nullopt;
    auto stream = resolve(document, (*items)[1]);
    try {
      if (!stream || !stream->isStream()) return std::nullopt;
    } catch (...) {
      return std::nullopt;
    }
    auto n = dict_get(*stream, "/N").and_then(as_int);
    // The range is tested before the cast, so a negative or odd /N gives none.
    if (n && (*n == 1 || *n == 3 || *n == 4)) return static_cast<std::uint32_t>(*n);
    return std::nullopt;
  }
  return inline_color_space_components(as_bytes(*head));
}

std::optional<Object> find_named_colour_space(const Document& document, Object resources, std::string_view name) {
  auto spaces = dict_lookup(resources, "/ColorSpace");
  if (!spaces) return std::nullopt;
  auto dict = deref_dict(document, spaces->value);
  if (!dict) return std::nullopt;
  auto entry = dict_lookup(*dict, "/" + std::string(name));
  if (!entry) return std::nullopt;
  return entry->value;
}

std::optional<std::uint32_t> named_colour_space_components(const Document& document, const ResourceList& resources,
                                                           std::string_view name) {
  for (const Object& r : resources) {
    // The first dictionary that holds the name ends the search even when its space has no count; a
    // later one is not asked.
    if (auto space = find_named_colour_space(document, r, name)) return colour_space_components(document, *space);
  }
  return std::nullopt;
}

}  // namespace pdf_kestrel
