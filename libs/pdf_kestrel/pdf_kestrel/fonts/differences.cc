/*
 * Turns the glyph names of a simple font's encoding into text for each character code. A
 * Differences array is walked with a running code; each name goes through the general glyph-name
 * lookup, then a font-specific fallback, and is filed as a single character, a longer text, a
 * numeric name or an unmapped name. Separate lists of code and name pairs use the same two lookups
 * under stricter filters. Merging such texts keeps the character map and the text map disjoint for
 * the codes it touches.
 */
#include "pdf_kestrel/fonts/differences.h"

#include <algorithm>
#include <cctype>

#include <unicode/uchar.h>

#include "pdf_kestrel/fonts/glyph_names.h"
#include "pdf_kestrel/log.h"

namespace pdf_kestrel {

namespace {

constexpr const char* kFontsLog = "pdf_kestrel::extractor::fonts";

// Code points of valid UTF-8 (callers hand in text they built).
std::vector<char32_t> code_points(std::string_view s) {
  std::vector<char32_t> out;
  for (std::size_t i = 0; i < s.size();) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    // The lead byte alone decides the length, without validation. For C3 A9 it gives two bytes and
    // (0x03 << 6) | 0x29 = U+00E9.
    int len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : 4;
    char32_t cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
    for (int k = 1; k < len && i + k < s.size(); ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    out.push_back(cp);
    i += static_cast<std::size_t>(len);
  }
  return out;
}

std::optional<std::string> base_font_name(Object font) {
  auto base = dict_get(font, "/BaseFont").and_then(as_name);
  if (!base) return std::nullopt;
  return lossy_utf8(*base);
}

}  // namespace

// Copies well-formed sequences and puts U+FFFD for each byte that starts none, so the result is
// valid UTF-8, as code_points requires.
std::string lossy_utf8(std::string_view b) {
  std::string out;
  for (std::size_t i = 0; i < b.size();) {
    const unsigned char c = static_cast<unsigned char>(b[i]);
    int len = 0;
    char32_t cp = 0;
    if (c < 0x80) {
      len = 1, cp = c;
    } else if (c >= 0xC2 && c <= 0xDF) {
      // 0xC0 and 0xC1 are not accepted as leads, since they could only begin overlong forms of
      // ASCII.
      len = 2, cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3, cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4, cp = c & 0x07;
    }
    bool ok = len > 0 && i + static_cast<std::size_t>(len) <= b.size();
    for (int k = 1; ok && k < len; ++k) {
      const unsigned char d = static_cast<unsigned char>(b[i + k]);
      if ((d & 0xC0) != 0x80) ok = false;
      cp = (cp << 6) | (d & 0x3F);
    }
    // Rejects overlong forms, surrogates and values above U+10FFFF. E0 80 AF, for example,
    // computes to 0x2F, which is below 0x800.
    if (ok && ((len == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF))))
      ok = false;
    if (!ok) {
      append_utf8(out, 0xFFFD);
      // Only one byte is skipped, so a good character after a broken lead survives: C3 41 gives
      // U+FFFD and then "A".
      ++i;
      continue;
    }
    out.append(b.substr(i, static_cast<std::size_t>(len)));
    i += static_cast<std::size_t>(len);
  }
  return out;
}

std::optional<NumericGlyphName> numeric_glyph_name(std::string_view name) {
  // The first matching prefix decides, so the longer ones must come before "g"; otherwise "gid12"
  // would leave "id12" and be refused.
  for (std::string_view prefix : {"glyph", "index", "gid", "cid", "g", "G"}) {
    if (!name.starts_with(prefix)) continue;
    const std::string_view digits = name.substr(prefix.size());
    if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
      return std::nullopt;
    std::uint64_t v = 0;
    for (char c : digits) {
      v = v * 10 + static_cast<unsigned>(c - '0');
      // Testing after every digit keeps the value small however many digits follow, so it cannot
      // overflow.
      if (v > 65535) return std::nullopt;
    }
    return NumericGlyphName{prefix == "cid", static_cast<std::uint16_t>(v)};
  }
  return std::nullopt;
}

std::optional<char32_t> font_specific_glyph_char(std::string_view glyph, const std::optional<std::string>& base_font) {
  if (!base_font) return std::nullopt;
  std::string_view family = *base_font;
  // Drops everything up to the first "+", such as the subset tag in "ABCDEF+Name".
  if (auto plus = family.find('+'); plus != std::string_view::npos) family.remove_prefix(plus + 1);
  // The whole family name must match apart from case, so a name with a style suffix is refused
  // here.
  if (family.size() != 5) return std::nullopt;
  static constexpr std::string_view kAptos = "aptos";
  for (std::size_t i = 0; i < 5; ++i) {
    if (std::tolower(static_cast<unsigned char>(family[i])) != kAptos[i]) return std::nullopt;
  }
  if (glyph == "g431") return U'\uFB00';
  return std::nullopt;
}

std::optional<EncodingDifferences> read_font_differences(Object font) {
  auto lookup = dict_lookup(font, "/Encoding");
  if (!lookup) return std::nullopt;
  const auto base = base_font_name(font);
  // An encoding given as a plain name yields no differences, and an exception from the type test
  // is treated the same way.
  try {
    if (!lookup->value.isDictionary()) return std::nullopt;
  } catch (...) {
    return std::nullopt;
  }
  return apply_encoding_differences(lookup->value, base);
}

std::optional<EncodingDifferences> apply_encoding_differences(Object encoding,
                                                              const std::optional<std::string>& base_font) {
  EncodingDifferences d;
  if (auto base = dict_get(encoding, "/BaseEncoding").and_then(as_name)) d.base_encoding = base_encoding_from_name(*base);
  std::vector<Object> items;
  if (auto diffs = dict_get(encoding, "/Differences")) items = as_array(*diffs).value_or(std::vector<Object>{});
  // A dictionary with neither a recognised base encoding nor any Differences items counts as no
  // differences.
  if (items.empty() && d.base_encoding == BaseEncodingKind::None) return std::nullopt;
  auto log = logger(kFontsLog);
  std::size_t ligatures = 0;
  std::uint8_t code = 0;
  for (const Object& item : items) {
    if (auto n = as_int(item)) {
      // A number sets the code for the names after it, which then count up by one: [65 /A /B]
      // names 65 and 66. Codes wrap within a byte, so 256 becomes 0.
      code = static_cast<std::uint8_t>(*n & 0xFF);
      continue;
    }
    auto raw_name = as_name(item);
    // An item that is neither number nor name is passed over without advancing the code.
    if (!raw_name) continue;
    const std::string name = lossy_utf8(*raw_name);
    const std::uint8_t c = code;
    code = static_cast<std::uint8_t>(code + 1);
    // Recorded before the outcome is known, so codes whose names stay unmapped are included.
    d.named_codes.insert(c);
    std::optional<std::string> text = glyph_name_to_unicode(name);
    if (!text) {
      if (auto ch = font_specific_glyph_char(name, base_font)) {
        text.emplace();
        append_utf8(*text, *ch);
      }
    }
    std::vector<char32_t> cps;
    if (text) cps = code_points(*text);
    // Affects only the log and its count: several code points, or one of U+FB00 to U+FB04, are
    // reported as a ligature.
    if (text && (cps.size() >= 2 || (cps.size() == 1 && cps[0] >= 0xFB00 && cps[0] <= 0xFB04))) {
      log->debug("  Differences: code=0x{:02X} glyph={} (ligature)", c, name);
      ++ligatures;
    }
    // A code may be named twice. Clearing every trace of the earlier name lets the last one win
    // and keeps the code from sitting in two categories.
    d.code_chars.erase(c);
    d.code_texts.erase(c);
    d.code_glyph_names.erase(c);
    d.unmapped_names.erase(c);
    std::erase(d.gid_codes, c);
    std::erase_if(d.gid_glyphs, [c](const auto& g) { return g.first == c; });
    if (!text || cps.empty()) {
      // Reached only when both lookups gave no text, so a numeric name that does resolve is stored
      // as a character or text. Both gid lists are filled together and stay parallel.
      if (numeric_glyph_name(name)) {
        d.gid_codes.push_back(c);
        d.gid_glyphs.emplace_back(c, name);
      } else {
        d.unmapped_names[c] = name;
      }
      log->debug("  Differences: code=0x{:02X} glyph={} (unmapped)", c, name);
    } else if (cps.size() == 1) {
      d.code_chars[c] = cps[0];
      d.code_glyph_names[c] = name;
    } else {
      d.code_texts[c] = *text;
      d.code_glyph_names[c] = name;
    }
  }
  if (ligatures > 0) {
    log->debug("  Differences: {} total entries, {} ligatures", d.code_chars.size() + d.code_texts.size(), ligatures);
  }
  if (!d.gid_codes.empty()) {
    log->debug("  Differences: {} gid-encoded glyphs (decodable only via ToUnicode)", d.gid_codes.size());
  }
  return d;
}

std::unordered_map<std::uint8_t, std::string> builtin_code_texts(
    const std::vector<std::pair<std::uint8_t, std::string>>& pairs, const std::set<std::uint8_t>& excluded,
    const std::optional<std::string>& base_font) {
  std::unordered_map<std::uint8_t, std::string> out;
  for (const auto& [c, name] : pairs) {
    if (excluded.contains(c)) continue;
    std::optional<std::string> t = glyph_name_to_unicode(name);
    if (!t) {
      if (auto ch = font_specific_glyph_char(name, base_font)) {
        t.emplace();
        append_utf8(*t, *ch);
      }
    }
    if (!t) continue;
    const auto cps = code_points(*t);
    if (cps.empty()) continue;
    // One private-use code point drops the whole text, since its meaning depends on the font.
    if (std::any_of(cps.begin(), cps.end(), [](char32_t cp) { return (cp >= 0xE000 && cp <= 0xF8FF) || cp >= 0xF0000; }))
      continue;
    // Text made only of combining marks has no base character and is dropped; a letter followed by
    // a mark stays. Empty text was skipped above, as all_of would accept it.
    if (std::all_of(cps.begin(), cps.end(),
                    [](char32_t cp) { return (U_GET_GC_MASK(static_cast<UChar32>(cp)) & U_GC_M_MASK) != 0; }))
      continue;
    // If a code occurs in several pairs, the last one that passes the filters wins.
    out[c] = *t;
  }
  return out;
}

// Incoming texts override existing entries in both maps, while an empty text leaves the old entry
// as it is.
void merge_code_texts(std::unordered_map<std::uint8_t, std::string> texts,
                      std::unordered_map<std::uint8_t, char32_t>& code_chars,
                      std::unordered_map<std::uint8_t, std::string>& code_texts) {
  for (auto& [c, t] : texts) {
    if (t.empty()) continue;
    const auto cps = code_points(t);
    if (cps.size() == 1) {
      code_chars[c] = cps[0];
      // Removing the code from the other map keeps a stale entry from competing with the new one;
      // the branch below does the same in reverse.
      code_texts.erase(c);
    } else {
      code_texts[c] = std::move(t);
      code_chars.erase(c);
    }
  }
}

}  // namespace pdf_kestrel
