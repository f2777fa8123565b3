/*
 * Builds, for each font of a page or form, the tables that turn one-byte codes into text. The
 * /Differences are read first, then glyphs named by number are resolved through the embedded
 * program, and the Type 1 built-in encoding, the named encoding and the blank glyphs are added
 * after them. For Type 1 fonts with a ToUnicode map, a separate path collects corrections where
 * the map only repeats the codes, and keeps them only if the embedded Type1C program has the
 * glyphs. Type 3 fonts skip the program lookup and have private glyph names read as codes. The
 * font program cache is shared by the steps that open embedded programs.
 */
#include "fonts/simple_font_tables.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <cctype>

#include "fonts/decode_maps.h"
#include "fonts/font_widths.h"
#include "fonts/page_fonts.h"
#include "fonts/truetype_maps.h"
#include "fonts/type1_encoding.h"
#include "fonts/utf8.h"
#include "pdf_kestrel/fonts/font_dicts.h"
#include "pdf_kestrel/reader/object_access.h"

namespace pdf_kestrel {

namespace {

bool alphabetic(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC); }

bool is_ascii_alnum(char32_t c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

char32_t ascii_lower(char32_t c) { return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c; }

// Yields a number only for an entry held as an indirect reference, because the document's code
// maps are looked up by object number; a direct value gives nothing.
std::optional<std::uint32_t> reference_number(const Object& font, const char* key) {
  auto l = dict_lookup(font, key);
  if (!l || !l->reference || !l->target) return std::nullopt;
  return static_cast<std::uint32_t>(l->target->number);
}

// A missing, non-integer, negative or above 65535 value counts as no bound, and so does an
// exception thrown while the type is queried.
std::optional<std::int64_t> char_bound(const Object& font, const char* key) {
  auto v = dict_get(font, key);
  if (!v) return std::nullopt;
  try {
    if (!v->isInteger()) return std::nullopt;
  } catch (...) {
    return std::nullopt;
  }
  auto n = as_int(*v);
  if (!n || *n < 0 || *n > 65535) return std::nullopt;
  return n;
}

// The Type1C program of the font's descriptor, parsed as a bare CFF table.
std::optional<FontProgram> type1c_program(const Document& document, const Object& font) {
  auto descriptor = font_descriptor(document, font);
  if (!descriptor) return std::nullopt;
  auto file = dict_lookup(*descriptor, "/FontFile3");
  if (!file || !file->reference || !is_stream(file->value)) return std::nullopt;
  if (dict_get(file->value, "/Subtype").and_then(as_name) != "Type1C") return std::nullopt;
  auto bytes = font_program_bytes(file->value, 32u << 20);
  if (!bytes) return std::nullopt;
  return FontProgram::parse_bare_cff(*bytes);
}

// Starting at 0xAA keeps ASCII letters out: "é" counts, while "A" and "éa" do not.
bool is_single_alphabetic_letter(const std::string& text) {
  const auto chars = decode_utf8_lossy(text);
  return chars.size() == 1 && chars[0] >= 0xAA && alphabetic(chars[0]);
}

}  // namespace

// Works in three stages: collect the codes where /Differences contradict a map that merely repeats
// the code, ask whether there is enough evidence against the map, then drop corrections whose
// glyph the program lacks. An empty result leaves the ToUnicode map in force.
std::unordered_map<std::uint8_t, std::string> tounicode_override_texts(const Document& document, const Object& font,
                                                                       const EncodingDifferences& d,
                                                                       const DocumentCodeMaps& document_maps) {
  using Corrections = std::unordered_map<std::uint8_t, std::string>;
  const auto number = reference_number(font, "/ToUnicode");
  if (!number) return {};
  auto entry = document_maps.find(*number);
  // Only a font with a primary map and no secondary one is corrected.
  if (entry == document_maps.end() || entry->second.secondary || !entry->second.primary) return {};
  const ToUnicodeMap& t = *entry->second.primary;

  std::vector<std::uint8_t> mapped;
  std::unordered_set<std::string> texts;
  for (std::uint32_t c = 0; c < 256; ++c) {
    auto look = code_map_lookup_text(t, static_cast<std::uint16_t>(c));
    if (!look.real_text()) continue;
    mapped.push_back(static_cast<std::uint8_t>(c));
    texts.insert(look.text);
  }
  std::size_t count = 0;
  Corrections corrections;
  // Candidates are printable ASCII codes that /Differences name and whose map text is trivial for
  // the code. Each one raises count, even if it needs no correction, so count is the base for the
  // majority test below.
  for (std::uint8_t c : d.named_codes) {
    if (c < 0x21 || c > 0x7E) continue;
    auto look = code_map_lookup_text(t, c);
    if (!look.real_text() || !is_trivial_code_text(c, look.text)) continue;
    ++count;
    if (auto ch = d.code_chars.find(c); ch != d.code_chars.end()) {
      const char32_t x = ch->second;
      if (x < 0x80) {
        if (!is_ascii_alnum(x)) continue;
        const auto t_chars = decode_utf8_lossy(look.text);
        // A difference of case alone is no contradiction: a map text of "a" against a glyph for
        // "A" is left as it is.
        if (t_chars.size() == 1 && t_chars[0] < 0x80 && ascii_lower(t_chars[0]) == ascii_lower(x)) continue;
        corrections[c] = utf8_of(x);
      } else if (x == 0xA0 || (x >= 0xAA && alphabetic(x))) {
        corrections[c] = utf8_of(x);
      }
    } else if (auto s = d.code_texts.find(c); s != d.code_texts.end()) {
      if (s->second != look.text) corrections[c] = s->second;
    } else if (d.unmapped_names.contains(c)) {
      corrections[c] = "";
    }
  }
  if (corrections.empty()) return {};

  // The map counts as shifted when more than half of the codes it reads lie outside /FirstChar to
  // /LastChar: with 6 mapped codes, 4 outside are enough (8 > 6) and 3 are not. Without both
  // bounds, in order, it is never shifted.
  bool shifted = false;
  const auto first = char_bound(font, "/FirstChar"), last = char_bound(font, "/LastChar");
  if (first && last && *first <= *last) {
    std::size_t outside = 0;
    for (std::uint8_t c : mapped)
      if (c < *first || c > *last) ++outside;
    shifted = 2 * outside > mapped.size();
  }
  // Counts distinct non-ASCII letters among the corrections that the map also gives as the text of
  // some code. This suggests that the map knows the letter but has it at another code.
  auto letters_given_elsewhere = [&](const Corrections& cs) {
    std::unordered_set<std::string> distinct;
    for (const auto& [c, text] : cs)
      if (is_single_alphabetic_letter(text) && texts.contains(text)) distinct.insert(text);
    return distinct.size();
  };
  // Either all candidates, or at least three that make up more than half: 3 of 5 pass (6 > 5), 3
  // of 6 do not (6 > 6 fails).
  auto enough = [&](std::size_t n) { return n == count || (n >= 3 && 2 * n > count); };
  // Tested before the program is parsed, so that fonts without enough evidence are spared that
  // work.
  if (!(letters_given_elsewhere(corrections) > 2 || (shifted && enough(corrections.size())))) return {};

  auto program = type1c_program(document, font);
  if (!program) return {};
  Corrections surviving;
  // A correction survives only if its glyph name is recorded and found in the program. The text is
  // moved out, so corrections must not be read after this loop.
  for (auto& [c, text] : corrections) {
    std::optional<std::string> glyph;
    if (auto g = d.code_glyph_names.find(c); g != d.code_glyph_names.end()) glyph = g->second;
    else if (auto u = d.unmapped_names.find(c); u != d.unmapped_names.end()) glyph = u->second;
    if (glyph && program->glyph_for_name(*glyph)) surviving.emplace(c, std::move(text));
  }
  // Both tests are repeated because dropped glyphs may have taken the evidence away: three letters
  // with one glyph missing leave two, which is not more than 2. The majority is still measured
  // against the original count.
  if (shifted && !surviving.empty() && enough(surviving.size())) return surviving;
  if (letters_given_elsewhere(surviving) > 2) return surviving;
  return {};
}

// A Type 3 font's glyph names are its maker's own ("a72", "g72", "C72"): a name that names no
// character, or one that only the ZapfDingbats list gives a meaning, reads as the code it stands
// at, as other readers read such fonts; without this the text is dingbats or lost.
static void read_type3_private_names_as_codes(const EncodingDifferences& d, const Object& font,
                                              SimpleFontTable& table) {
  // In a font whose name contains "dingbat", in either case, the names keep their ZapfDingbats
  // meaning.
  if (auto base = dict_get(font, "/BaseFont").and_then(as_name)) {
    std::string lower = utf8_lossy(*base);
    for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    if (lower.find("dingbat") != std::string::npos) return;
  }
  // Any earlier text is erased so that the code has one meaning. Codes below 0x20 and from 0x7F to
  // 0x9F are control characters and get no character at all; code 72 reads as "H".
  auto as_code = [&](std::uint8_t c) {
    table.code_texts.erase(c);
    if ((c >= 0x20 && c < 0x7F) || c >= 0xA0) table.code_chars[c] = c;
    else table.code_chars.erase(c);
  };
  // Matches "a" followed by digits only, such as "a72"; a bare "a" is an ordinary letter and is
  // left alone.
  auto zapf_only = [](const std::string& name) {
    return name.size() >= 2 && name[0] == 'a' &&
           std::all_of(name.begin() + 1, name.end(), [](char ch) { return ch >= '0' && ch <= '9'; });
  };
  for (const auto& [c, name] : d.unmapped_names)
    if (name != ".notdef") as_code(c);
  for (const auto& [c, name] : d.gid_glyphs) as_code(c);
  for (const auto& [c, name] : d.code_glyph_names)
    if (zapf_only(name)) as_code(c);
}

// The glyph flag covers the whole set of fonts: one font can set it and no later font clears it.
SimpleFontPreparation prepare_simple_font_tables(const Document& document, const std::map<std::string, Object>& fonts,
                                                 const DocumentCodeMaps& document_maps, FontProgramCache& cache) {
  SimpleFontPreparation out;
  for (const auto& [raw_name, font] : fonts) {
    const std::string key = utf8_lossy(raw_name);
    SimpleFontTable table;
    const auto subtype = dict_get(font, "/Subtype").and_then(as_name);
    const bool type3 = subtype == "Type3";
    const auto d = read_font_differences(font);
    if (!d) {
      // Without /Differences the font may still be a symbolic one whose encoding follows from the
      // font itself.
      table.base_encoding = implicit_symbolic_encoding(document, font);
    } else {
      table.base_encoding = d->base_encoding;
      table.named_codes.insert(d->named_codes.begin(), d->named_codes.end());
      table.code_texts = d->code_texts;
      std::unordered_map<std::uint8_t, std::string> resolved;
      if (!type3) {
        resolved = load_embedded_font_program(document, font, d->gid_glyphs, cache);
        // Codes the program could not resolve may still be read by ToUnicode. One readable code
        // among them is enough to keep this check from setting the flag.
        std::vector<std::uint8_t> remaining;
        for (const auto& [c, name] : d->gid_glyphs)
          if (!resolved.contains(c)) remaining.push_back(c);
        if (!remaining.empty()) {
          bool readable = false;
          if (auto number = reference_number(font, "/ToUnicode")) {
            if (auto e = document_maps.find(*number); e != document_maps.end() && e->second.primary) {
              for (std::uint8_t c : remaining)
                if (code_map_lookup_text(*e->second.primary, c).real_text()) readable = true;
            }
          }
          if (!readable) out.has_gid_encoded_fonts = true;
        }
        // Most of the codes named by glyph names that name no character ("s12"), with no
        // ToUnicode to read them: the text in this font is lost, and the page says so.
        if (2 * d->unmapped_names.size() > d->named_codes.size() && !has_tounicode_stream(font))
          out.has_gid_encoded_fonts = true;
      }
      if ((!d->code_chars.empty() || !d->code_texts.empty() || !d->unmapped_names.empty()) && subtype == "Type1" &&
          dict_lookup(font, "/ToUnicode"))
        table.override_texts = tounicode_override_texts(document, font, *d, document_maps);
      // The order matters: the Type 3 pass rewrites the copied characters, so it must follow the
      // copy, and the glyphs resolved from the program are merged in last.
      table.code_chars = d->code_chars;
      if (type3) read_type3_private_names_as_codes(*d, font, table);
      merge_code_texts(std::move(resolved), table.code_chars, table.code_texts);
      if (table.base_encoding == BaseEncodingKind::None) table.base_encoding = implicit_symbolic_encoding(document, font);
    }
    type1_builtin_encoding(document, font, cache, table.base_encoding, table.code_chars, table.code_texts,
                           table.named_codes);
    if (auto name = font_encoding_name(document, font)) table.named_encoding = base_encoding_from_name(*name);
    const auto blanks = blank_glyph_codes(document, font, cache);
    table.blank_codes.insert(blanks.begin(), blanks.end());
    // Named codes and override texts do not by themselves keep a table; a font without the listed
    // entries is absent from the result.
    const bool keep = table.base_encoding != BaseEncodingKind::None || table.named_encoding != BaseEncodingKind::None ||
                      !table.code_chars.empty() || !table.code_texts.empty() || !table.blank_codes.empty();
    if (keep) out.tables[key] = std::move(table);
    else out.tables.erase(key);
  }
  return out;
}

// Keys are converted like those of the tables above, so both can be looked up by the same resource
// name.
FontType0Map collect_into_hash_map(const std::map<std::string, Object>& fonts) {
  FontType0Map out;
  for (const auto& [raw_name, type0] : collect_two_byte_font_flags(fonts)) out[utf8_lossy(raw_name)] = type0;
  return out;
}

}  // namespace pdf_kestrel
