/*
 * Turns an embedded font program into text for its glyphs and codes, and checks existing code maps
 * against it. Cmap subtables are read backwards into a glyph-to-character map, glyph names fill in
 * where that gives nothing or only a private-use character, and the resulting table serves the
 * one-byte code map. The agreement check goes the other way: it takes a map's text for a code and
 * asks whether the program reaches the glyph of that number through its cmap or its glyph name.
 * Programs that do not parse yield no map and no preference.
 */
#include "fonts/truetype_maps.h"

#include <algorithm>
#include <limits>

#include "fonts/font_log.h"
#include "fonts/utf8.h"
#include "pdf_kestrel/bytes.h"
#include "pdf_kestrel/reader/document.h"
#include "pdf_kestrel/text/normalize.h"

namespace pdf_kestrel {

namespace {

constexpr bool is_private_use(char32_t c) { return c >= 0xE000 && c <= 0xF8FF; }

}  // namespace

std::optional<Bytes> font_program_bytes(Object stream, std::optional<std::size_t> limit) {
  // Decoding comes first because the stream is moved into the second overload, which still needs
  // it for the raw bytes.
  std::optional<DecodedStream> decoded = decode_stream(stream, limit.value_or(std::numeric_limits<std::size_t>::max()));
  return font_program_bytes(std::move(stream), std::move(decoded), limit);
}

std::optional<Bytes> font_program_bytes(Object stream, std::optional<DecodedStream> decoded,
                                        std::optional<std::size_t> limit) {
  const std::size_t cap = limit.value_or(std::numeric_limits<std::size_t>::max());
  if (!decoded) return std::nullopt;
  // Decoding that stopped at the limit means the content is larger, so it is refused instead of
  // returned in part. Decoded but empty content goes on to the raw bytes.
  if (decoded->decoded && decoded->truncated) return std::nullopt;
  if (decoded->decoded && !decoded->bytes.empty()) return std::move(decoded->bytes);
  // One byte over the limit tells raw bytes over it from raw bytes exactly at it.
  auto raw = raw_stream(stream, limit ? *limit + 1 : cap);
  // With a limit of 4, up to 5 raw bytes are requested, and a size of 5 is then refused.
  if (!raw || (limit && raw->size() > *limit)) return std::nullopt;
  return raw;
}

ReverseCharMap truetype_cmap_reverse_map(const FontProgram& program) {
  ReverseCharMap out;
  // A glyph gets one entry, so no map outgrows the glyph numbers. The Windows Symbol
  // subtable counts: a symbol font often has no other, and its private-use characters
  // are what the glyph text and the symbol fold read back.
  std::uint64_t codes = 0;
  for (const CmapSubtable& sub : program.cmap_subtables())
    if (is_unicode_or_symbol_subtable(sub)) codes = std::max(codes, count_cmap_codes(sub));
  // A reservation only, bounded by three limits: a subtable of 60000 codes in a program of 200
  // glyphs reserves 200 entries. Glyph keys are 16 bits wide, hence the last bound.
  out.reserve(static_cast<std::size_t>(std::min<std::uint64_t>({codes, program.glyph_count(), 0x10000})));
  for_each_program_cmap_code(program, is_unicode_or_symbol_subtable, [&](std::uint32_t code, std::uint16_t glyph) {
    // try_emplace keeps the first character found for a glyph. Glyph 0 is the missing glyph and
    // would otherwise collect a character, and surrogates are dropped because they cannot be
    // written as UTF-8.
    if (glyph != 0 && is_scalar_value(code)) out.try_emplace(glyph, static_cast<char32_t>(code));
    return true;
  });
  return out;
}

std::optional<std::string> glyph_text(const FontProgram& program, const ReverseCharMap& reverse, std::uint16_t glyph) {
  std::optional<char32_t> c;
  if (auto it = reverse.find(glyph); it != reverse.end()) c = it->second;
  // An ordinary character settles the matter without looking at the name. A private-use one is
  // held back: with the name "bullet" the result is U+2022, while an unrecognised name falls
  // through to the private-use character below.
  if (c && !is_private_use(*c)) return utf8_of(*c);
  if (auto name = program.glyph_name(glyph)) {
    if (auto text = glyph_name_to_unicode(*name)) return text;
  }
  if (c) return utf8_of(*c);
  return std::nullopt;
}

std::optional<GlyphTextTable> glyph_text_table(const FontProgram& program) {
  const ReverseCharMap reverse = truetype_cmap_reverse_map(program);
  GlyphTextTable table;
  auto enter = [&](std::uint16_t g) {
    if (table.contains(g)) return;
    if (auto t = glyph_text(program, reverse, g)) table.emplace(g, std::move(*t));
  };
  const std::uint32_t count = program.glyph_count();
  for (std::uint32_t g = 0; g < count; ++g) enter(static_cast<std::uint16_t>(g));
  // The cmap may name glyphs at or above the program's glyph count; they are entered too, after
  // the regular ones.
  for (const auto& [g, c] : reverse) {
    if (g >= count) enter(g);
  }
  if (table.empty()) return std::nullopt;
  return table;
}

bool font_program_has_char_map(std::span<const std::uint8_t> bytes) {
  auto program = FontProgram::parse_in_place(bytes);
  return program && glyph_text_table(*program).has_value();
}

std::string fold_symbol_private_use(std::string_view text) {
  const std::u32string chars = decode_utf8_lossy(text);
  // Text of two or more characters is left alone even if all lie in the symbol area. U+F041 alone
  // becomes "A".
  if (chars.size() == 1 && chars[0] >= 0xF000 && chars[0] <= 0xF0FF) return utf8_of(chars[0] - 0xF000);
  return std::string(text);
}

std::optional<ToUnicodeMap> simple_truetype_code_map(std::span<const std::uint8_t> bytes) {
  auto program = FontProgram::parse_in_place(bytes);
  if (!program) return std::nullopt;
  auto table = glyph_text_table(*program);
  if (!table) return std::nullopt;
  const CmapSubtable* chosen = nullptr;
  // Preference is the outer loop, so a Mac Roman subtable wins wherever it is listed; among equals
  // the first listed is taken.
  for (auto [platform, encoding] : {std::pair{1, 0}, std::pair{3, 0}, std::pair{3, 1}}) {
    for (const CmapSubtable& sub : program->cmap_subtables()) {
      if (sub.platform == platform && sub.encoding == encoding) {
        chosen = &sub;
        break;
      }
    }
    if (chosen) break;
  }
  ToUnicodeMap map;
  if (chosen) {
    const bool symbol = chosen->platform == 3 && chosen->encoding == 0;
    for (std::uint32_t code = 32; code < 256; ++code) {
      // Symbol subtables are asked at 0xF000 + code, so code 0x41 is looked up as 0xF041.
      auto glyph = cmap_glyph(*chosen, symbol ? 0xF000 + code : code);
      if (!glyph) continue;
      // A glyph without text leaves its code out of the map at this step.
      if (auto it = table->find(*glyph); it != table->end())
        map.char_map[static_cast<std::uint16_t>(code)] = fold_symbol_private_use(it->second);
    }
  } else {
    // With none of the three subtables present, the glyph number serves as the code. This branch
    // also admits codes below 32 and does not fold the text.
    for (const auto& [g, text] : *table) {
      if (g < 256) map.char_map[g] = text;
    }
  }
  if (map.char_map.empty()) return std::nullopt;
  tounicode_debug("TrueType simple cmap: {} code→Unicode entries", map.char_map.size());
  map.code_byte_length = 1;
  fill_code_map_gaps(map);
  return map;
}

std::vector<char32_t> candidate_chars_for_text(std::string_view text) {
  const std::u32string chars = decode_utf8_lossy(text);
  if (chars.empty()) return {};
  if (chars.size() == 1) return {chars[0]};
  std::vector<char32_t> out;
  // Both sides are normalised before comparing, so "fi" finds U+FB01. Longer text that matches no
  // ligature yields no candidates, and only a glyph name can then confirm it.
  const std::string wanted = normalize_text(std::string(text));
  for (char32_t c = 0xFB00; c <= 0xFB06; ++c) {
    if (normalize_text(utf8_of(c)) == wanted) out.push_back(c);
  }
  return out;
}

bool glyph_name_matches_text(std::string_view name, std::string_view text) {
  auto t = glyph_name_to_unicode(name);
  return t && normalize_text(*t) == normalize_text(std::string(text));
}

bool program_maps_char_to_code(std::span<const char32_t> chars, const FontProgram& program, std::uint16_t code) {
  if (!program.has_cmap()) return false;
  for (char32_t c : chars) {
    for (const CmapSubtable& sub : program.cmap_subtables()) {
      if (!is_unicode_subtable(sub)) continue;
      if (auto g = cmap_glyph(sub, c)) {
        if (*g == code) return true;
        // Leaves the subtable loop only: the first subtable that maps the character decides for
        // it, and the next candidate is still tried.
        break;
      }
    }
  }
  return false;
}

// The map's code is compared directly with glyph numbers, so this suits fonts whose codes are
// glyph ids. The cmap is asked first and the glyph name only if it does not confirm; a code
// without real text is not confirmed.
bool code_confirmed_by_program(const FontProgram& program, const ToUnicodeMap& map, std::uint16_t code) {
  const CodeLookup l = code_map_lookup_text(map, code);
  if (!l.real_text()) return false;
  const auto chars = candidate_chars_for_text(l.text);
  if (program_maps_char_to_code(chars, program, code)) return true;
  if (auto name = program.glyph_name(code)) return glyph_name_matches_text(*name, l.text);
  return false;
}

bool any_code_with_a_glyph(std::span<const std::pair<std::uint16_t, std::uint16_t>> ranges, std::uint32_t glyph_count,
                           const std::function<bool(std::uint16_t)>& test) {
  // With no glyphs this is 0, and since ranges start at 1 or higher the walk is empty.
  const std::uint32_t last_glyph = glyph_count == 0 ? 0 : glyph_count - 1;
  for (const auto& [first, last] : ranges) {
    const std::uint32_t start = first == 0 ? 1 : first;
    const std::uint32_t end = std::min<std::uint32_t>(last, last_glyph);
    // The counter is 32 bits wide because a 16-bit one would wrap after 0xFFFF and not end.
    for (std::uint32_t c = start; c <= end; ++c)
      if (test(static_cast<std::uint16_t>(c))) return true;
  }
  return false;
}

namespace {

std::uint32_t agreement_score(const FontProgram& program, const ToUnicodeMap& map) {
  std::uint32_t tested = 0, confirmed = 0;
  any_code_with_a_glyph(covered_code_intervals(map), program.glyph_count(), [&](std::uint16_t code) {
    // Returning true here only stops the walk; its answer is not used. The cap bounds the work on
    // large maps and keeps the score at 1024 or less.
    if (tested == 1024) return true;
    ++tested;
    if (code_confirmed_by_program(program, map, code)) ++confirmed;
    return false;
  });
  return confirmed;
}

}  // namespace

ProgramAgreement compare_program_agreement(const std::optional<Bytes>& bytes, const ToUnicodeMap& a,
                                           const ToUnicodeMap& b) {
  if (!bytes) return ProgramAgreement::Tie;
  auto program = FontProgram::parse_in_place(*bytes);
  if (!program) return ProgramAgreement::Tie;
  // Scores are counts, not shares: 4 confirmed codes of 10 beat 3 of 3. A missing or unparsable
  // program has already ended in a tie.
  const std::uint32_t sa = agreement_score(*program, a), sb = agreement_score(*program, b);
  if (sa > sb) return ProgramAgreement::FirstHigher;
  if (sb > sa) return ProgramAgreement::SecondHigher;
  return ProgramAgreement::Tie;
}

}  // namespace pdf_kestrel
