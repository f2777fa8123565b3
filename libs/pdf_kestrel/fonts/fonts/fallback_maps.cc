/*
 * Builds code-to-text maps for fonts out of their embedded program's cmap or, for composite fonts,
 * their CID system info. The two entry points at the end split fonts by subtype, fetch the program
 * bytes and pass them to one shared chooser. For Type0 fonts the glyph-keyed map is re-keyed by
 * CID when the descendant carries a mapping stream, and the CID system info is consulted only if
 * the program gives no map. Fetching the bytes can also record style facts on the way. The check
 * on /W widths stands apart: it needs no program and only judges the range of the CIDs.
 */
#include "fonts/fallback_maps.h"

#include <limits>
#include <vector>

#include "fonts/cid_font.h"
#include "fonts/font_log.h"
#include "fonts/font_style.h"
#include "fonts/truetype_maps.h"
#include "pdf_kestrel/reader/object_access.h"

namespace pdf_kestrel {

namespace {

// The stream an entry refers to; nothing for a direct value or a reference that leads elsewhere.
std::optional<Object> referenced_stream(const Lookup& l) {
  if (!l.reference) return std::nullopt;
  if (is_stream_object(l.value)) return l.value;
  return std::nullopt;
}

}  // namespace

bool is_stream_object(const Object& o) {
  // The test runs on a copy, and an exception counts as "not a stream".
  try {
    return Object(o).isStream();
  } catch (...) {
    return false;
  }
}

std::optional<std::string> font_subtype_name(const Object& font) {
  auto l = dict_lookup(font, "/Subtype");
  // A subtype given by reference yields no name, so the entry points below return no map for such
  // a font.
  if (!l || l->reference) return std::nullopt;
  return as_name(l->value);
}

std::optional<Object> first_descendant_font(const Object& font, const Document& document) {
  auto l = dict_lookup(font, "/DescendantFonts");
  if (!l) return std::nullopt;
  auto array = deref_array(document, l->value);
  if (!array) return std::nullopt;
  auto elements = as_array(*array);
  if (!elements || elements->empty()) return std::nullopt;
  return deref_dict(document, elements->front());
}

std::optional<Object> identity_descendant_font(const Object& font, const Document& document) {
  auto encoding = dict_get(font, "/Encoding").and_then(as_name);
  // With the Identity encodings a two-byte code is the CID itself. The maps built here are keyed
  // by CID, so under another encoding they would answer for the wrong codes.
  if (!encoding || (*encoding != "Identity-H" && *encoding != "Identity-V")) return std::nullopt;
  return first_descendant_font(font, document);
}

std::optional<Object> descriptor_program_stream(const Object& font, const Document& document) {
  auto d = dict_lookup(font, "/FontDescriptor");
  if (!d) return std::nullopt;
  auto descriptor = deref_dict(document, d->value);
  if (!descriptor) return std::nullopt;
  for (const char* key : {"/FontFile2", "/FontFile3"}) {
    auto l = dict_lookup(*descriptor, key);
    // The first key holding a reference decides: if /FontFile2 refers to something other than a
    // stream, /FontFile3 is not tried. A direct value is passed over.
    if (l && l->reference) return referenced_stream(*l);
  }
  return std::nullopt;
}

std::optional<Object> font_program_stream(const Object& font, const Document& document) {
  auto subtype = font_subtype_name(font);
  if (!subtype) return std::nullopt;
  if (*subtype == "Type0") {
    // A composite font's descriptor sits on its descendant, not on the Type0 dictionary.
    auto descendant = identity_descendant_font(font, document);
    if (!descendant) return std::nullopt;
    return descriptor_program_stream(*descendant, document);
  }
  return descriptor_program_stream(font, document);
}

std::optional<Bytes> font_program_of(const Object& font, const Document& document, ProgramStyles* styles) {
  auto stream = font_program_stream(font, document);
  if (!stream) return std::nullopt;
  if (!styles) return font_program_bytes(*stream);
  // Decoded once, for both the style facts and the returned bytes. The facts must be read before
  // the result is moved away below.
  std::optional<DecodedStream> decoded = decode_stream(*stream, std::numeric_limits<std::size_t>::max());
  // Facts already stored for this object are left alone, and nothing is stored when none can be
  // read.
  if (auto id = id_of(*stream); decoded && id && !styles->contains(*id))
    if (auto facts = whole_program_style_facts(*decoded)) styles->emplace(*id, *facts);
  return font_program_bytes(*stream, std::move(decoded), std::nullopt);
}

std::vector<std::uint16_t> be_u16_values(std::span<const std::uint8_t> bytes) {
  std::vector<std::uint16_t> out;
  out.reserve(bytes.size() / 2);
  // An odd last byte is dropped: 00 41 01 gives only 0x0041.
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2)
    out.push_back(static_cast<std::uint16_t>((bytes[i] << 8) | bytes[i + 1]));
  return out;
}

std::optional<std::vector<std::uint16_t>> cid_to_gid_table(const Object& descendant, const Document&) {
  auto l = dict_lookup(descendant, "/CIDToGIDMap");
  // The name /Identity is no stream, so it gives no table and CIDs go on being used as glyph ids.
  if (!l || !is_stream_object(l->value)) return std::nullopt;
  auto decoded = decode_stream(l->value, std::numeric_limits<std::size_t>::max());
  if (!decoded || !decoded->decoded || decoded->bytes.size() < 2) return std::nullopt;
  return be_u16_values(decoded->bytes);
}

// Collects the distinct CIDs listed in /W and asks whether their median is at least 65. For [36
// [500 600] 66 68 500] they are 36, 37, 66, 67 and 68; the median is 66, so the answer is true.
bool w_cids_look_like_unicode(const Object& descendant) {
  auto l = dict_lookup(descendant, "/W");
  if (!l || l->reference) return false;
  auto w = as_array(l->value);
  if (!w) return false;
  // A /W of huge spans repeated many times would otherwise cost billions of
  // insertions of CIDs already seen.
  constexpr std::uint32_t kMaxInsertAttempts = 1'048'576;
  std::vector<bool> seen(65536, false);
  std::uint32_t distinct = 0, attempts = 0;
  auto add = [&](std::uint32_t cid) {
    ++attempts;
    const std::uint16_t c = static_cast<std::uint16_t>(cid);
    if (!seen[c]) {
      seen[c] = true;
      ++distinct;
    }
  };
  // Stops once all 65536 values are seen or the attempts run out; the median is then taken from
  // what was gathered.
  auto full = [&] { return distinct > 65535 || attempts >= kMaxInsertAttempts; };
  const std::size_t n = w->size();
  std::size_t i = 0;
  while (i < n && !full()) {
    auto first = as_int((*w)[i]);
    // Steps over one element at a time until an integer can start an entry again.
    if (!first) {
      ++i;
      continue;
    }
    const std::uint32_t c = static_cast<std::uint32_t>(*first) & 0xFFFF;
    // A lone number at the end still counts as a CID.
    if (i + 1 >= n) {
      add(c);
      break;
    }
    if (auto widths = as_array((*w)[i + 1])) {
      for (std::size_t k = 0; k < widths->size() && distinct < 65536 && !full(); ++k)
        add((c + static_cast<std::uint32_t>(k)) & 0xFFFF);
      i += 2;
      continue;
    }
    // Two trailing numbers without a width: the first is ignored, and the next round counts the
    // second as a lone CID.
    if (i + 2 >= n) {
      ++i;
      continue;
    }
    if (auto last = as_int((*w)[i + 1])) {
      const std::uint32_t e = static_cast<std::uint32_t>(*last) & 0xFFFF;
      // An inclusive range; one whose end is below its start adds nothing. The 32-bit counter can
      // pass 65535, so a range ending there terminates.
      for (std::uint32_t v = c; v <= e && distinct <= 65535 && !full(); ++v) add(v);
    }
    i += 3;
  }
  if (distinct == 0) return false;
  // For an even count this is the upper of the two middle values: of 4 CIDs, the third smallest.
  const std::uint32_t median_index = distinct / 2;
  std::uint32_t k = 0;
  for (std::uint32_t v = 0; v < 65536; ++v) {
    if (!seen[v]) continue;
    if (k++ == median_index) return v >= 65;
  }
  return false;
}

std::optional<ToUnicodeMap> truetype_gid_code_map(std::span<const std::uint8_t> bytes) {
  // The program reads the caller's bytes in place, so they must stay alive throughout this call.
  auto program = FontProgram::parse_in_place(bytes);
  if (!program) return std::nullopt;
  auto table = glyph_text_table(*program);
  if (!table) return std::nullopt;
  tounicode_debug("TrueType cmap: {} GID→Unicode entries", table->size());
  ToUnicodeMap map;
  for (auto& [g, text] : *table) map.char_map.emplace(g, std::move(text));
  map.code_byte_length = 2;
  fill_code_map_gaps(map);
  return map;
}

// Turns a glyph-keyed map into a CID-keyed one: if table[3] is 36 and glyph 36 reads "A", CID 3
// gets "A". CIDs whose glyph has no text are not entered by this loop.
std::optional<ToUnicodeMap> remap_by_cid_to_gid(const ToUnicodeMap& gid_map, std::span<const std::uint16_t> table) {
  ToUnicodeMap out;
  for (std::size_t cid = 0; cid < table.size() && cid <= 0xFFFF; ++cid) {
    if (auto text = code_map_lookup(gid_map, table[cid])) out.char_map[static_cast<std::uint16_t>(cid)] = std::move(*text);
  }
  // An empty result is reported as none, which lets the caller keep the glyph-keyed map.
  if (out.char_map.empty()) return std::nullopt;
  out.code_byte_length = 2;
  fill_code_map_gaps(out);
  return out;
}

std::optional<ToUnicodeMap> truetype_cid_code_map(std::span<const std::uint8_t> program, const Object& descendant,
                                                  const Document& document) {
  auto gid_map = truetype_gid_code_map(program);
  if (!gid_map) return std::nullopt;
  if (auto table = cid_to_gid_table(descendant, document)) {
    if (auto rekeyed = remap_by_cid_to_gid(*gid_map, *table)) {
      tounicode_debug("TrueType CMap repaired with CIDToGIDMap: {} entries", rekeyed->char_map.size());
      return rekeyed;
    }
  }
  // Without a usable table the glyph ids stand in for the CIDs.
  return gid_map;
}

std::optional<ToUnicodeMap> fallback_code_maps(const Object& font, const Document& document,
                                               const std::optional<Bytes>& program) {
  auto subtype = font_subtype_name(font);
  if (!subtype) return std::nullopt;
  if (*subtype == "Type0") {
    auto descendant = identity_descendant_font(font, document);
    if (!descendant) return std::nullopt;
    if (program) {
      if (auto map = truetype_cid_code_map(*program, *descendant, document)) {
        tounicode_debug("Fallback TrueType CMap (Type0+ToUnicode) char_map={}", map->char_map.size());
        return map;
      }
    }
    // Reached with no program as well as with one whose cmap gives no map.
    if (auto collection = cid_system_info_code_map(*descendant)) {
      tounicode_debug("Fallback CIDSystemInfo CMap (Type0+ToUnicode) char_map={}", collection->char_map.size());
      return collection;
    }
    return std::nullopt;
  }
  if (!program) return std::nullopt;
  auto map = simple_truetype_code_map(*program);
  if (map) tounicode_debug("Fallback simple font cmap (ToUnicode present) char_map={}", map->char_map.size());
  return map;
}

std::optional<ToUnicodeMap> type0_fallback_code_map(const Object& font, const Document& document,
                                                    ProgramStyles* styles) {
  // A missing subtype compares unequal to "Type0", so it ends here too.
  if (font_subtype_name(font) != "Type0") return std::nullopt;
  // A missing program is passed on, not refused, because the CID system info may still give a map.
  return fallback_code_maps(font, document, font_program_of(font, document, styles));
}

std::optional<ToUnicodeMap> simple_font_fallback_code_map(const Object& font, const Document& document,
                                                          ProgramStyles* styles) {
  auto subtype = font_subtype_name(font);
  if (!subtype || *subtype == "Type0") return std::nullopt;
  auto program = font_program_of(font, document, styles);
  // Simple fonts have no second source, so without a program there is no map.
  if (!program) return std::nullopt;
  return fallback_code_maps(font, document, program);
}

}  // namespace pdf_kestrel
