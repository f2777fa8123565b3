/*
 * Answers two questions from a font's embedded program: which text a glyph name stands for, and
 * which codes advance without drawing. Both start at the font descriptor, take the object id of
 * the program as cache key, and read the bytes through one helper that also records the style
 * facts. For names, the bytes become a list of parsed faces that is searched by name, then by
 * number; for blanks, one face's cmap is walked code by code. Failed reads are cached like
 * successes, so they are not repeated.
 */
#include "fonts/embedded_programs.h"

#include <algorithm>

#include <spdlog/spdlog.h>

#include "fonts/font_log.h"
#include "fonts/font_style.h"
#include "pdf_kestrel/fonts/differences.h"
#include "pdf_kestrel/fonts/glyph_names.h"
#include "pdf_kestrel/reader/object_access.h"

namespace pdf_kestrel {

namespace {

// Programs larger than this count as missing.
constexpr std::size_t kEmbeddedProgramCap = 32u << 20;

// Big-endian read without a bounds check: the caller must ensure that at + 4 does not pass the
// end.
std::uint32_t be32_at(std::span<const std::uint8_t> d, std::size_t at) {
  return (std::uint32_t{d[at]} << 24) | (std::uint32_t{d[at + 1]} << 16) | (std::uint32_t{d[at + 2]} << 8) | d[at + 3];
}

// The program's bytes, whose style facts are kept as well: the style read decodes a program under
// the same cap, so it finds the facts it would read and does not inflate the program again.
std::optional<Bytes> program_bytes(const Document& document, ObjectId id, FontProgramCache& cache) {
  static_assert(kEmbeddedProgramCap == kStyleProgramCap);
  auto stream = document.object(id);
  if (!stream) return std::nullopt;
  auto bytes = font_program_bytes(*stream, kEmbeddedProgramCap);
  // A program that cannot be read stores the default word, so the failure is remembered too. An
  // entry already present is kept.
  cache.program_styles.try_emplace(id, bytes ? program_style_facts(*bytes) : FontStyleWord{});
  return bytes;
}

std::optional<ObjectId> reference_entry(const Object& dict, const char* key) {
  auto l = dict_lookup(dict, key);
  // A direct value has no object id, and the caches are keyed by id.
  if (!l || !l->reference || !l->target) return std::nullopt;
  return l->target;
}

}  // namespace

std::optional<Object> font_descriptor(const Document& document, const Object& font) {
  auto l = dict_lookup(font, "/FontDescriptor");
  if (!l) return std::nullopt;
  return deref_dict(document, l->value);
}

std::optional<ObjectId> descriptor_program_ref(const Object& descriptor) {
  if (auto id = reference_entry(descriptor, "/FontFile2")) return id;
  return reference_entry(descriptor, "/FontFile3");
}

std::vector<EmbeddedProgram> embedded_program_list(std::span<const std::uint8_t> data) {
  std::vector<EmbeddedProgram> out;
  std::uint64_t faces = 1;
  // Twelve bytes are needed both for the count at offset 8 and to keep the subtraction below from
  // wrapping. A 20-byte file claiming 1000 faces is tried for (20 - 12) / 4 = 2.
  if (data.size() >= 12 && data[0] == 't' && data[1] == 't' && data[2] == 'c' && data[3] == 'f') {
    // The header holds one 4-byte offset per face; a count beyond that cannot be real.
    faces = std::min<std::uint64_t>(be32_at(data, 8), (data.size() - 12) / 4);
  }
  for (std::uint64_t i = 0; i < faces; ++i) {
    auto face = FontProgram::parse(data, static_cast<long>(i));
    // A face that fails is skipped, so a position in the list need not equal the face index.
    if (!face) continue;
    // Must be built before the face is moved into the list.
    ReverseCharMap reverse = truetype_cmap_reverse_map(*face);
    out.push_back({std::move(*face), std::move(reverse)});
  }
  if (out.empty()) {
    if (auto cff = FontProgram::parse_bare_cff(data)) out.push_back({std::move(*cff), {}});
  }
  return out;
}

std::optional<std::uint16_t> program_glyph_for_name(const EmbeddedProgram& p, std::string_view name) {
  return p.program.glyph_for_name(name);
}

std::optional<std::uint16_t> program_glyph_for_cid(const EmbeddedProgram& p, std::uint16_t cid) {
  // An sfnt without a CFF table has no CIDs to search.
  if (p.program.is_sfnt() && !p.program.has_table("CFF ")) return std::nullopt;
  // Linear scan in glyph order; the 0xFFFF bound keeps the casts to 16 bits lossless.
  for (std::uint32_t g = 0; g < p.program.glyph_count() && g <= 0xFFFF; ++g) {
    auto c = p.program.glyph_cid(static_cast<std::uint16_t>(g));
    if (!c) return std::nullopt;  // not CID-keyed
    if (*c == cid) return static_cast<std::uint16_t>(g);
  }
  return std::nullopt;
}

std::optional<std::string> program_glyph_text(const EmbeddedProgram& p, std::uint16_t glyph) {
  if (p.program.is_sfnt()) return glyph_text(p.program, p.reverse, glyph);
  auto name = p.program.cff_glyph_name(glyph);
  if (!name) return std::nullopt;
  return glyph_name_to_unicode(*name);
}

std::optional<std::string> resolve_program_glyph_name(std::string_view name,
                                                      const std::vector<EmbeddedProgram>& programs) {
  // The first program that has the name decides, even if its glyph has no text: neither later
  // programs nor the numeric reading are tried then.
  for (const auto& p : programs)
    if (auto g = program_glyph_for_name(p, name)) return program_glyph_text(p, *g);
  const auto numeric = numeric_glyph_name(name);
  if (!numeric || programs.empty()) return std::nullopt;
  if (numeric->is_cid) {
    for (const auto& p : programs)
      if (auto g = program_glyph_for_cid(p, numeric->number)) return program_glyph_text(p, *g);
  }
  // Also reached by a CID that no program maps: number 36 is then tried as glyph 36 of the first
  // program.
  return program_glyph_text(programs.front(), numeric->number);
}

std::unordered_map<std::uint8_t, std::string> load_embedded_font_program(
    const Document& document, const Object& font, const std::vector<std::pair<std::uint8_t, std::string>>& pairs,
    FontProgramCache& cache) {
  std::unordered_map<std::uint8_t, std::string> out;
  if (pairs.empty()) return out;
  auto descriptor = font_descriptor(document, font);
  if (!descriptor) return out;
  auto id = descriptor_program_ref(*descriptor);
  if (!id) return out;
  // Texts are kept by name, not code, since fonts sharing a program may give one name different
  // codes. The reference stays valid because map nodes do not move.
  auto& entry = cache.glyph_texts[*id];
  std::vector<std::string> wanted;
  // Names that resolved to nothing earlier are also in the entry, so they are not looked up again.
  for (const auto& [code, name] : pairs)
    if (!entry.contains(name) && std::find(wanted.begin(), wanted.end(), name) == wanted.end()) wanted.push_back(name);
  if (!wanted.empty()) {
    std::vector<EmbeddedProgram> programs;
    if (auto bytes = program_bytes(document, *id, cache)) {
      programs = embedded_program_list(*bytes);
      ++cache.glyph_name_parses;
    }
    // If the bytes could not be read the list is empty, and each wanted name is stored as having
    // no text.
    for (const auto& name : wanted) entry[name] = resolve_program_glyph_name(name, programs);
  }
  // When a code occurs twice, the last pair with a text wins.
  for (const auto& [code, name] : pairs)
    if (auto it = entry.find(name); it != entry.end() && it->second) out[code] = *it->second;
  return out;
}

std::set<std::uint8_t> blank_glyph_codes(const Document& document, const Object& font, FontProgramCache& cache) {
  if (dict_get(font, "/Subtype").and_then(as_name) != "TrueType") return {};
  if (dict_lookup(font, "/Encoding")) return {};
  auto descriptor = font_descriptor(document, font);
  if (!descriptor) return {};
  auto flags = dict_lookup(*descriptor, "/Flags");
  if (!flags || flags->reference) return {};
  auto flag_value = as_int(flags->value);
  // Tests the symbolic bit: flags 36 (32 + 4) pass, 32 alone does not.
  if (!flag_value || !(*flag_value & 4)) return {};
  auto id = reference_entry(*descriptor, "/FontFile2");
  if (!id) return {};
  // The set depends on the program's bytes alone, so fonts sharing the program can share it.
  if (auto it = cache.blank_codes.find(*id); it != cache.blank_codes.end()) return it->second;

  std::set<std::uint8_t> blanks;
  // The program is read where its bytes are: they outlive it.
  const std::optional<Bytes> bytes = program_bytes(document, *id, cache);
  std::optional<FontProgram> program;
  if (bytes) program = FontProgram::parse_in_place(*bytes);
  if (program && program->has_cmap()) {
    std::size_t found = 0;
    bool inked = false;
    for (std::uint32_t c = 32; c <= 255; ++c) {
      std::optional<std::uint16_t> glyph;
      for (const CmapSubtable& sub : program->cmap_subtables()) {
        if (sub.platform == 3 && sub.encoding == 0) {
          // A (3, 0) subtable may hold codes in a private-use range: code 65 is tried as 0xF041,
          // 0xF141, 0xF241, then 0x41.
          for (std::uint32_t cp : {0xF000 + c, 0xF100 + c, 0xF200 + c, c})
            if ((glyph = cmap_glyph(sub, cp))) break;
        } else if (sub.platform == 1 && sub.encoding == 0) {
          glyph = cmap_glyph(sub, c);
        }
        // The first subtable that maps the code wins, in the program's order.
        if (glyph) break;
      }
      if (!glyph) continue;
      ++found;
      if (program->glyph_has_outline(*glyph)) inked = true;
      else if (auto advance = program->advance_width(*glyph); advance && *advance != 0)
        blanks.insert(static_cast<std::uint8_t>(c));
    }
    // Three or more mapped codes without a single outline empty the set. A font mapping only 32
    // and 160, both without outlines, keeps both.
    if (!inked && found >= 3) blanks.clear();
  }
  if (!blanks.empty()) {
    std::string list;
    for (std::uint8_t c : blanks) list += (list.empty() ? "" : ", ") + std::to_string(c);
    const std::string base = dict_get(font, "/BaseFont").and_then(as_name).value_or("");
    font_logger(kFontsLog)->debug("blank glyph codes for {}: [{}]", lossy_utf8(base), list);
  }
  cache.blank_codes.emplace(*id, blanks);
  return blanks;
}

}  // namespace pdf_kestrel
