/*
 * Turns the fonts of a document into code-to-text maps, each filed under a PDF object number so
 * that fonts sharing an object share one map. For every page that loads, the page's own fonts go
 * through three passes in order, then the fonts of the form XObjects reached from its resources do
 * the same. The passes share `maps`, where the first map stored under a number stays, so page
 * order, pass order and name order decide which font builds it. `collections` and `styles` travel
 * along to save repeated work. A page can also build a single font's maps on demand, without that
 * shared state.
 */
#include "fonts/document_code_maps.h"

#include <vector>

#include "fonts/cid_font.h"
#include "fonts/cid_to_gid_repair.h"
#include "fonts/fallback_maps.h"
#include "fonts/font_log.h"
#include "fonts/font_style.h"
#include "fonts/mac_glyph_order.h"
#include "fonts/page_fonts.h"
#include "fonts/tounicode_cmap.h"
#include "fonts/truetype_maps.h"
#include "pdf_kestrel/fonts/font_dicts.h"
#include "pdf_kestrel/reader/object_access.h"

namespace pdf_kestrel {

namespace {

// A reference counts whatever it points to, so only the kind of a direct value is examined. An
// accessor that throws reads as no.
bool is_name_dict_or_reference(const Lookup& l) {
  if (l.reference) return true;
  try {
    Object v = l.value;
    return v.isName() || v.isDictionary();
  } catch (...) {
    return false;
  }
}

// /FontFile2 when it is a reference, else /FontFile3 when it is one.
std::optional<Lookup> program_reference(const Object& descriptor) {
  // Maps are filed under the program's object number, so an entry that is not a reference with a
  // known target is passed over and the next key is tried.
  for (const char* key : {"/FontFile2", "/FontFile3"}) {
    if (auto l = dict_lookup(descriptor, key); l && l->reference && l->target) return l;
  }
  return std::nullopt;
}

std::optional<Object> descriptor_of(const Object& font, const Document& document) {
  auto d = dict_lookup(font, "/FontDescriptor");
  if (!d) return std::nullopt;
  return deref_dict(document, d->value);
}

// The element is handed back unresolved, because callers take the descendant's object number from
// it before following it.
std::optional<Object> first_descendant_element(const Object& font, const Document& document) {
  auto l = dict_lookup(font, "/DescendantFonts");
  if (!l) return std::nullopt;
  auto elements = deref_array(document, l->value).and_then(as_array);
  if (!elements || elements->empty()) return std::nullopt;
  return elements->front();
}

bool is_identity_name(const std::optional<std::string>& name) {
  return name && (*name == "Identity-H" || *name == "Identity-V");
}

// A stream that fails to decode becomes empty bytes, so its font still reaches the parse step
// rather than being dropped here.
Bytes stream_bytes(const Object& stream) {
  auto decoded = decode_stream(stream, kToUnicodeStreamCap);
  return decoded ? std::move(decoded->bytes) : Bytes{};
}

// The composite reading is tried first and the simple one only when it gives nothing.
std::optional<ToUnicodeMap> fallback_of(const Object& font, const Document& document, ProgramStyles* styles) {
  if (auto map = type0_fallback_code_map(font, document, styles)) return map;
  return simple_font_fallback_code_map(font, document, styles);
}

// The style read of a program would decode it again; the facts are kept instead of the bytes.
void keep_style_facts(const Lookup& program, const DecodedStream& decoded, ProgramStyles* styles) {
  // Facts are held per program object, and those already present are kept, so a program used by
  // several fonts is examined once it has yielded facts.
  if (!styles || !program.target || styles->contains(*program.target)) return;
  if (auto facts = whole_program_style_facts(decoded)) styles->emplace(*program.target, *facts);
}

void pass_tounicode(const Object& font, const Document& document, DocumentCodeMaps& maps,
                    CollectionMaps& collections, ProgramStyles* styles) {
  auto l = dict_lookup(font, "/ToUnicode");
  if (!l || !l->reference || !l->target) return;
  // The key is the number of the stream, not of the font: two fonts naming the same /ToUnicode
  // find one map, and the second returns at the check below without parsing.
  const auto key = static_cast<std::uint32_t>(l->target->number);
  if (maps.contains(key) || !is_stream_object(l->value)) return;
  const Bytes bytes = stream_bytes(l->value);
  if (auto parsed = parse_tounicode_cmap(bytes)) {
    tounicode_debug("CMap obj={:<6} code_byte_length={} char_map={} ranges={}", key, parsed->code_byte_length,
          parsed->char_map.size(), parsed->ranges.size());
    // The repair sees the first font that names the stream, and later fonts sharing the stream get
    // that same result.
    maps.emplace(key, repair_cid_to_gid(std::move(*parsed), font, document, key, kPrepassCodeMapOptions, &collections,
                                        styles));
    return;
  }
  // When no fallback is found either, nothing is stored, so another font naming the same stream
  // gets its own try with its own program.
  if (auto fallback = fallback_of(font, document, styles)) {
    tounicode_debug("ToUnicode CMap obj={} parse failed; using fallback (entries={})", key, fallback->char_map.size());
    maps.emplace(key, FontCodeMaps{std::move(*fallback), std::nullopt, std::nullopt});
  }
}

void pass_identity_type0(const Object& font, const Document& document, DocumentCodeMaps& maps,
                         CollectionMaps& collections, ProgramStyles* styles) {
  if (has_tounicode_stream(font)) return;
  auto enc = dict_lookup(font, "/Encoding");
  // Only a direct /Identity-H or /Identity-V name is taken; an /Encoding given by reference ends
  // the pass for this font.
  if (!enc || enc->reference || !is_identity_name(as_name(enc->value))) return;
  auto element = first_descendant_element(font, document);
  if (!element) return;
  auto descendant = deref_dict(document, *element);
  if (!descendant) return;
  std::optional<Lookup> program_ref;
  if (auto descriptor = descriptor_of(*descendant, document)) program_ref = program_reference(*descriptor);
  std::uint32_t key = 0;
  // The program's number comes first and the descendant's stands in when there is no program
  // reference. A descendant with neither has no number to be filed under.
  if (program_ref) {
    key = static_cast<std::uint32_t>(program_ref->target->number);
  } else if (auto id = id_of(*element)) {
    key = static_cast<std::uint32_t>(id->number);
  } else {
    return;
  }
  // Object number 0 is never a usable object in a PDF, so it cannot serve as a key.
  if (key == 0 || maps.contains(key)) return;
  // Stays empty when the program is missing or does not decode. The steps below that need it are
  // then skipped, while the collection and the widths are still tried.
  std::optional<Bytes> program;
  if (program_ref && is_stream_object(program_ref->value)) {
    auto decoded = decode_stream(program_ref->value, std::numeric_limits<std::size_t>::max());
    if (decoded) {
      // Must run before the bytes are moved out of `decoded` on the next line.
      keep_style_facts(*program_ref, *decoded, styles);
      program = std::move(decoded->bytes);
    }
  }
  // Files the map as the primary one, with no secondary or tertiary map beside it.
  auto store = [&](SharedCodeMap map) { maps.emplace(key, FontCodeMaps{std::move(map), std::nullopt, std::nullopt}); };
  // The sources are tried from the most specific to the loosest: the program's own cmap, the
  // character collection, the standard glyph order, and last a guess from the widths. The first
  // that gives a map ends the pass.
  if (program) {
    if (auto map = truetype_cid_code_map(*program, *descendant, document)) {
      tounicode_debug("TrueType CMap obj={:<6} (embedded font) char_map={}", key, map->char_map.size());
      return store(std::move(*map));
    }
  }
  if (auto map = cid_system_info_code_map(*descendant, collections)) {
    tounicode_debug("Predefined CMap obj={:<6} (CIDSystemInfo) char_map={}", key, map->char_map.size());
    return store(std::move(map));
  }
  // The glyph order gives text for glyph numbers, so it fits codes only when CIDs and glyph
  // numbers are the same.
  if (program && cid_to_gid_map_is_identity(*descendant, document)) {
    if (auto map = macintosh_glyph_order_code_map(*program)) {
      tounicode_debug("Standard Macintosh glyph order obj={:<6} (embedded font without cmap) char_map={}", key,
            map->char_map.size());
      return store(std::move(*map));
    }
  }
  // With passthrough the two-byte code is itself the character: widths for CIDs 65 to 90 suggest
  // letters, and code 0x0041 then reads as "A".
  if (w_cids_look_like_unicode(*descendant)) {
    tounicode_debug("Identity-H font obj={}: W array CIDs look like Unicode — using passthrough", key);
    ToUnicodeMap passthrough;
    passthrough.code_byte_length = 2;
    passthrough.passthrough = true;
    return store(std::move(passthrough));
  }
  tounicode_debug("Identity-H font obj={}: no decoding possible (stripped cmap, GID-based CIDs)", key);
}

void pass_simple_without_encoding(const Object& font, const Document& document, DocumentCodeMaps& maps,
                                  ProgramStyles* styles) {
  if (has_tounicode_stream(font)) return;
  // An /Encoding that is a name, a dictionary or a reference rules the font out; the pass goes on
  // when the entry is absent or is some other direct value.
  if (auto enc = dict_lookup(font, "/Encoding"); enc && is_name_dict_or_reference(*enc)) return;
  auto subtype = font_subtype_name(font);
  if (!subtype || *subtype == "Type0") return;
  auto descriptor = descriptor_of(font, document);
  if (!descriptor) return;
  auto ref = program_reference(*descriptor);
  if (!ref) return;
  const auto key = static_cast<std::uint32_t>(ref->target->number);
  if (maps.contains(key) || !is_stream_object(ref->value)) return;
  auto decoded = decode_stream(ref->value, std::numeric_limits<std::size_t>::max());
  // The result must also carry its `decoded` flag, or its bytes are not read as a font program.
  if (!decoded || !decoded->decoded) return;
  keep_style_facts(*ref, *decoded, styles);
  if (auto map = simple_truetype_code_map(decoded->bytes)) {
    tounicode_debug("Simple font cmap obj={:<6} (embedded font) char_map={}", key, map->char_map.size());
    maps.emplace(key, FontCodeMaps{std::move(*map), std::nullopt, std::nullopt});
  }
}

std::map<std::string, Object> form_fonts(const Object& resources, const Document& document) {
  std::map<std::string, Object> fonts;
  auto entry = dict_get(resources, "/Font");
  if (!entry) return fonts;
  auto dict = deref_dict(document, *entry);
  if (!dict) return fonts;
  try {
    // Dictionary keys come with their slash, so "/F1" is stored as "F1", while a key of one
    // character is kept whole. The ordered map gives the byte order of names that the passes run
    // in.
    for (const auto& [name, value] : dict->getDictAsMap()) {
      if (auto font = deref_dict(document, value)) fonts.emplace(name.size() > 1 ? name.substr(1) : name, *font);
    }
  } catch (...) {
  }
  return fonts;
}

// The values are left unresolved so that form_resources can still see which object each one refers
// to.
std::vector<std::pair<std::string, Object>> xobject_entries(const Object& resources, const Document& document) {
  auto entry = dict_get(resources, "/XObject");
  if (!entry) return {};
  auto dict = deref_dict(document, *entry);
  if (!dict) return {};
  std::vector<std::pair<std::string, Object>> out;
  try {
    for (const auto& [name, value] : dict->getDictAsMap()) out.emplace_back(name, value);
  } catch (...) {
  }
  return out;
}

// The form's own /Resources when the entry is an indirect form XObject not yet visited.
std::optional<Object> form_resources(const Object& value, std::set<ObjectId>& visited) {
  auto id = id_of(value);
  if (!id) return std::nullopt;  // direct values are skipped
  try {
    if (!Object(value).isIndirect()) return std::nullopt;
  } catch (...) {
    return std::nullopt;
  }
  // The object is marked before its type is known, so an image is also examined only once per
  // visited set.
  if (!visited.insert(*id).second) return std::nullopt;
  if (!is_stream_object(value)) return std::nullopt;
  const Object dict = dict_of(value);
  if (dict_get(dict, "/Subtype").and_then(as_name) != "Form") return std::nullopt;
  auto r = dict_lookup(dict, "/Resources");
  // Only a /Resources dictionary written directly in the form is walked.
  if (!r || r->reference) return std::nullopt;
  try {
    if (!r->value.isDictionary()) return std::nullopt;
  } catch (...) {
    return std::nullopt;
  }
  return r->value;
}

}  // namespace

void build_font_tounicode(const std::map<std::string, Object>& fonts, const Document& document, DocumentCodeMaps& maps,
                          CollectionMaps& collections, ProgramStyles* styles) {
  // Each pass covers the whole set before the next begins. If a composite and a simple font here
  // share one program, the composite's map is stored first and the simple pass finds the number
  // taken.
  for (const auto& [name, font] : fonts) pass_tounicode(font, document, maps, collections, styles);
  for (const auto& [name, font] : fonts) pass_identity_type0(font, document, maps, collections, styles);
  for (const auto& [name, font] : fonts) pass_simple_without_encoding(font, document, maps, styles);
}

void walk_resources_for_fonts(const Object& resources, const Document& document, DocumentCodeMaps& maps,
                              std::set<ObjectId>& visited, CollectionMaps& collections, ProgramStyles* styles) {
  // Depth first as a recursion would go, on an explicit stack: nesting is bounded only by the visited set.
  struct Frame {
    std::vector<std::pair<std::string, Object>> entries;
    std::size_t next = 0;
  };
  std::vector<Frame> stack;
  // The starting dictionary contributes only its XObjects; its own fonts are left to the caller.
  stack.push_back({xobject_entries(resources, document)});
  while (!stack.empty()) {
    Frame& top = stack.back();
    if (top.next >= top.entries.size()) {
      stack.pop_back();
      continue;
    }
    // The entry is copied and the index advanced before the push below, which can move the frames
    // and leave `top` dangling.
    const Object value = top.entries[top.next++].second;
    auto form = form_resources(value, visited);
    if (!form) continue;
    // A form's own fonts are built before those of the forms inside it, so the outer font wins a
    // shared number.
    build_font_tounicode(form_fonts(*form, document), document, maps, collections, styles);
    stack.push_back({xobject_entries(*form, document)});
  }
}

DocumentCodeMaps prebuild_tounicode_maps(const Document& document, ProgramStyles* styles) {
  DocumentCodeMaps maps;
  CollectionMaps collections;
  for (const auto& [number, id] : document.page_map()) {
    auto page = document.object(id);
    if (!page) continue;
    build_font_tounicode(page_fonts(*page), document, maps, collections, styles);
    auto resources = page_resources(*page);
    if (!resources) continue;
    // The visited set is new for each page, so a form used on two pages is walked twice, but maps
    // already stored are not replaced.
    std::set<ObjectId> visited;
    walk_resources_for_fonts(*resources, document, maps, visited, collections, styles);
  }
  return maps;
}

std::optional<FontCodeMaps> build_font_code_maps(std::span<const std::uint8_t> stream_bytes, const Object& font,
                                                 const Document& document, std::uint32_t object_number) {
  if (auto parsed = parse_tounicode_cmap(stream_bytes))
    return repair_cid_to_gid(std::move(*parsed), font, document, object_number, kPageCodeMapOptions);
  // No style store is passed, so a page-level build leaves the document's style facts untouched.
  if (auto fallback = fallback_of(font, document, nullptr)) {
    tounicode_debug("ToUnicode CMap obj={} parse failed; using fallback (entries={})", object_number, fallback->char_map.size());
    return FontCodeMaps{std::move(*fallback), std::nullopt, std::nullopt};
  }
  return std::nullopt;
}

// Only references are followed and no program is decoded: the number says where a map would be
// filed, not that one exists.
std::optional<std::uint32_t> font_program_object_number(const Object& font, const Document& document) {
  auto subtype = dict_get(font, "/Subtype").and_then(as_name);
  if (subtype == "Type0") {
    if (!is_identity_name(dict_get(font, "/Encoding").and_then(as_name))) return std::nullopt;
    auto element = first_descendant_element(font, document);
    if (!element) return std::nullopt;
    auto descendant = deref_dict(document, *element);
    if (!descendant) return std::nullopt;
    auto descriptor = descriptor_of(*descendant, document);
    if (!descriptor) return std::nullopt;
    if (auto ref = program_reference(*descriptor)) return static_cast<std::uint32_t>(ref->target->number);
    if (auto id = id_of(*element)) return static_cast<std::uint32_t>(id->number);
    return std::nullopt;
  }
  auto descriptor = descriptor_of(font, document);
  if (!descriptor) return std::nullopt;
  if (auto ref = program_reference(*descriptor)) return static_cast<std::uint32_t>(ref->target->number);
  return std::nullopt;
}

}  // namespace pdf_kestrel
