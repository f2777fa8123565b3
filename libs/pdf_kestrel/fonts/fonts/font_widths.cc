/*
 * Turns a page's font dictionaries into tables from character code to glyph width, and measures
 * shown strings with them. build_font_width_tables picks a reader by subtype: Type0 fonts go
 * through their descendant font, the simple subtypes through their own width array. A Type1,
 * MMType1 or TrueType font for which that reader returns nothing falls to standard_font_fallback,
 * which works out each code's character and looks it up in the built-in metrics. The readers fill
 * a FontWidths with raw widths, a scale, a space width and a code size, and measure_string_width
 * needs just that struct and the string's bytes.
 */
#include "fonts/font_widths.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "fonts/font_log.h"
#include "fonts/text_services.h"
#include "fonts/type1_encoding.h"
#include "fonts/utf8.h"
#include "pdf_kestrel/fonts/differences.h"
#include "pdf_kestrel/fonts/font_dicts.h"
#include "pdf_kestrel/reader/object_access.h"

namespace pdf_kestrel {

namespace {

#include "standard_widths.inc"

// Both ends are cut off before the cast because converting an out-of-range double to an integer is
// undefined. The negated test also sends NaN to 0.
std::uint16_t clamp_u16(double v) {
  if (!(v > 0)) return 0;
  if (v >= 65535) return 65535;
  return static_cast<std::uint16_t>(v);
}

// An Integer's low 16 bits, or a Real clamped and truncated.
std::optional<std::uint16_t> width_number(Object o) {
  try {
    // Integers wrap while Reals clamp: an Integer -1 gives 65535 and 65536 gives 0, but a Real
    // -1.0 gives 0 and 65536.0 gives 65535.
    if (o.isInteger()) return static_cast<std::uint16_t>(o.getIntValue() & 0xFFFF);
    if (o.isReal()) return clamp_u16(o.getNumericValue());
  } catch (...) {
  }
  return std::nullopt;
}

std::optional<Object> entry_array(const Document& document, const Object& dict, const char* key) {
  auto l = dict_lookup(dict, key);
  if (!l) return std::nullopt;
  return deref_array(document, l->value);
}

// A Real such as 32.0 is refused, and a missing key and a wrong type look the same to the caller.
std::optional<std::int64_t> integer_entry(const Object& dict, const char* key) {
  auto v = dict_get(dict, key);
  if (!v) return std::nullopt;
  try {
    if (!v->isInteger()) return std::nullopt;
  } catch (...) {
    return std::nullopt;
  }
  return as_int(*v);
}

// A missing key or a value that is not a name gives an empty string, so an unusable /Subtype
// matches none of the branches in build_font_width_tables and the font gets no table.
std::string name_text(const Object& dict, const char* key) {
  return dict_get(dict, key).and_then(as_name).transform(lossy_utf8).value_or("");
}

// Text for the debug line only. The reference test comes first, so any reference is reported as
// "ref(dict)" whatever it points to.
std::string encoding_summary(const Object& font) {
  auto l = dict_lookup(font, "/Encoding");
  if (!l) return "none";
  if (l->reference) return "ref(dict)";
  if (auto n = as_name(l->value)) return lossy_utf8(*n);
  if (is_dict(l->value)) return "dict";
  try {
    return l->value.getTypeName();
  } catch (...) {
    return "?";
  }
}

// Gives nothing unless /BaseFont chooses a standard table. Otherwise it gathers what is known of
// each code (single characters, longer texts, codes known to have no character) and then assigns
// widths in one pass over the 256 codes.
std::optional<FontWidths> standard_font_fallback(const Document& document, const Object& font,
                                                 FontProgramCache& cache) {
  const auto base = dict_get(font, "/BaseFont").and_then(as_name);
  if (!base) return std::nullopt;
  const std::string base_font = lossy_utf8(*base);
  if (!standard_font_metrics(base_font)) return std::nullopt;

  std::unordered_map<std::uint8_t, char32_t> chars;
  std::unordered_map<std::uint8_t, std::string> texts;
  std::set<std::uint8_t> unmapped;
  BaseEncodingKind base_encoding = BaseEncodingKind::None;
  const auto differences = read_font_differences(font);
  if (differences) {
    chars = differences->code_chars;
    texts = differences->code_texts;
    for (const auto& [c, name] : differences->unmapped_names) unmapped.insert(c);
    auto resolved = load_embedded_font_program(document, font, differences->gid_glyphs, cache);
    // Codes given by glyph id count as unmapped when the embedded program could not resolve them,
    // and a resolved code is taken off the list even if its name was unknown. This has to finish
    // before the merge below, which moves the resolved texts away.
    for (std::uint8_t c : differences->gid_codes)
      if (!resolved.contains(c)) unmapped.insert(c);
    for (const auto& [c, t] : resolved) unmapped.erase(c);
    merge_code_texts(std::move(resolved), chars, texts);
    base_encoding = differences->base_encoding;
  }
  if (base_encoding == BaseEncodingKind::None) base_encoding = implicit_symbolic_encoding(document, font);
  std::unordered_set<std::uint8_t> named;
  if (differences) named.insert(differences->named_codes.begin(), differences->named_codes.end());
  // Growth of the set is the sign that the program's built-in encoding named further codes. Those
  // not already named by the differences are marked unmapped, which matters only for codes still
  // without a character or text, since the loop below looks at chars and texts first.
  const std::size_t named_before = named.size();
  type1_builtin_encoding(document, font, cache, base_encoding, chars, texts, named);
  if (named.size() != named_before) {
    for (std::uint8_t c : named)
      if (!differences || !differences->named_codes.contains(c)) unmapped.insert(c);
  }

  const auto blanks = blank_glyph_codes(document, font, cache);
  const auto encoding_name = font_encoding_name(document, font);
  const auto named_kind = encoding_name ? base_encoding_from_name(*encoding_name) : BaseEncodingKind::None;
  // With no base encoding, no characters or texts and no blank glyphs, nothing is known about the
  // encoding, so the unmapped marks are dropped and every code from 32 up is tried as cp1252.
  if (base_encoding == BaseEncodingKind::None && named_kind == BaseEncodingKind::None && chars.empty() &&
      texts.empty() && blanks.empty())
    unmapped.clear();

  FontWidths out;
  for (std::uint32_t code = 0; code < 256; ++code) {
    const auto c = static_cast<std::uint8_t>(code);
    // Order of choice for a code: a text without a single character gets the sum of its
    // characters' widths, then a known character gets its own width, and only then is the base
    // encoding or cp1252 tried. A known character missing from the metrics gets no entry and does
    // not go on to the later choices, so it measures as default_width.
    if (texts.contains(c) && !chars.contains(c)) {
      out.widths[c] = sum_char_widths(texts[c], base_font);
      continue;
    }
    if (auto it = chars.find(c); it != chars.end()) {
      if (auto w = standard_char_width(base_font, it->second)) out.widths[c] = *w;
      continue;
    }
    // Codes below 32 get a width only from the two cases above.
    if (code < 32 || unmapped.contains(c)) continue;
    std::optional<char32_t> ch;
    if (base_encoding != BaseEncodingKind::None) ch = base_encoding_to_unicode(base_encoding, c);
    if (!ch) ch = cp1252_byte_to_char(c, true);
    if (auto w = standard_char_width(base_font, *ch)) out.widths[c] = *w;
  }
  // The contains test comes first because operator[] would insert a zero width for code 32.
  out.space_width = out.widths.contains(32) ? out.widths[32] : 250;
  out.scale = 0.001f;
  out.default_width = 500;
  font_logger(kFontsLog)->debug("  base14 fallback widths for {} ({} codes mapped)", base_font, out.widths.size());
  return out;
}

}  // namespace

std::optional<StandardWidthTable> standard_font_metrics(std::string_view font_name) {
  // The prefix is six capitals and a plus sign with something after it: "ABCDEF+Arial" becomes
  // "Arial", while "ABCDEF+" alone stays whole.
  if (font_name.size() > 7 && font_name.find('+') == 6 &&
      std::all_of(font_name.begin(), font_name.begin() + 6, [](char c) { return c >= 'A' && c <= 'Z'; }))
    font_name.remove_prefix(7);
  std::string name(font_name);
  for (char& c : name)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  const bool bold = name.find("bold") != std::string::npos;
  const bool italic = name.find("italic") != std::string::npos || name.find("oblique") != std::string::npos;
  auto has = [&](const char* s) { return name.find(s) != std::string::npos; };
  // Families match anywhere in the lowercased name, in this order, so "Arial,BoldItalic" gets the
  // Helvetica bold table. Slant matters only for Times, and Courier has one table for all its
  // styles.
  if (has("courier")) return StandardWidthTable(kCourier);
  if (has("helvetica") || has("arial")) return bold ? StandardWidthTable(kHelveticaBold) : StandardWidthTable(kHelvetica);
  if (has("times")) {
    if (bold && italic) return StandardWidthTable(kTimesBoldItalic);
    if (bold) return StandardWidthTable(kTimesBold);
    if (italic) return StandardWidthTable(kTimesItalic);
    return StandardWidthTable(kTimesRoman);
  }
  // These must match the whole name, so a longer name that merely contains "symbol" is not given
  // symbol widths.
  if (name == "symbol" || name == "symbolmt" || name == "symbolitc") return StandardWidthTable(kSymbol);
  if (name == "dingbats" || name == "zapfdingbats" || name == "itczapfdingbats" || name == "zapfdingbatsitc")
    return StandardWidthTable(kZapfDingbats);
  return std::nullopt;
}

// The binary search relies on the tables being sorted by code point. The soft hyphen is looked up
// as a hyphen and the no-break space as a space.
std::optional<std::uint16_t> standard_char_width(std::string_view font_name, char32_t cp) {
  auto table = standard_font_metrics(font_name);
  if (!table) return std::nullopt;
  if (cp == 0xAD) cp = 0x2D;
  if (cp == 0xA0) cp = 0x20;
  auto it = std::lower_bound(table->begin(), table->end(), cp,
                             [](const StandardWidth& e, char32_t v) { return e.code_point < v; });
  if (it == table->end() || it->code_point != cp) return std::nullopt;
  return it->width;
}

std::uint16_t sum_char_widths(std::string_view text, std::string_view font_name) {
  std::uint32_t sum = 0;
  for_each_char_lossy(text, [&](char32_t c) {
    // The sum is capped at every step, so adding another 16-bit width cannot overflow the 32-bit
    // total. Characters of 556, 556 and one without a width give 556 + 556 + 500 = 1612.
    sum = std::min<std::uint32_t>(65535, sum + standard_char_width(font_name, c).value_or(500));
  });
  return static_cast<std::uint16_t>(sum);
}

// From this many one-byte codes on, a string's widths come from a table of all 256 codes.
constexpr std::size_t kWidthTableFrom = 512;

// Character spacing is added once per code, the last one included, and word spacing once per code
// 0x20. Two codes of width 500 at scale 0.001, size 12 and character spacing 1 give 12 * 1.0 + 2 =
// 14.
float measure_string_width(std::span<const std::uint8_t> bytes, const FontWidths& w, float font_size,
                           float char_spacing, float word_spacing) {
  std::size_t n = 0, spaces = 0;
  float sum = 0;
  auto add = [&](std::uint16_t code) {
    auto it = w.widths.find(code);
    sum += static_cast<float>(it != w.widths.end() ? it->second : w.default_width);
  };
  if (w.two_byte_codes) {
    if (bytes.size() < 2) return 0;
    // Codes are read high byte first and an odd last byte is ignored: five bytes make two codes.
    // Only the full code 0x0020 counts as a space, not a 0x20 byte inside another code.
    n = bytes.size() / 2;
    for (std::size_t i = 0; i < n; ++i) {
      const auto code = static_cast<std::uint16_t>((bytes[2 * i] << 8) | bytes[2 * i + 1]);
      if (code == 0x20) ++spaces;
      add(code);
    }
  } else if (bytes.size() < kWidthTableFrom) {
    n = bytes.size();
    for (std::uint8_t b : bytes) {
      if (b == 0x20) ++spaces;
      add(b);
    }
  } else {
    // A long string reads its widths from a table of the 256 codes, each looked up once, and
    // sums them in the same order: the same float as code by code.
    std::array<float, 256> table;
    for (std::size_t code = 0; code < table.size(); ++code) {
      auto it = w.widths.find(static_cast<std::uint16_t>(code));
      table[code] = static_cast<float>(it != w.widths.end() ? it->second : w.default_width);
    }
    n = bytes.size();
    const float widest = *std::max_element(table.begin(), table.end());
    // Spaces are counted without a branch: in prose a test per byte would guess wrong at
    // every word. Block by block, until the sum has grown so large that adding the widest
    // code leaves it as it is: rounding to nearest never lowers a sum, so no narrower code
    // changes it either, and the rest of the string only has its spaces counted.
    constexpr std::size_t kBlock = 4096;
    std::size_t at = 0;
    // Once the float sum is large enough, small additions vanish: at 16777216 adding 1 changes
    // nothing. If all widths are zero the loop is never entered and the sum stays 0.
    while (at < n && sum + widest != sum) {
      const std::size_t end = std::min(n, at + kBlock);
      for (; at < end; ++at) {
        spaces += bytes[at] == 0x20;
        sum += table[bytes[at]];
      }
    }
    for (; at < n; ++at) spaces += bytes[at] == 0x20;
  }
  return font_size * (sum * w.scale) + char_spacing * static_cast<float>(n) + word_spacing * static_cast<float>(spaces);
}

// Without /FirstChar, /LastChar or a /Widths array it returns nothing, which lets the caller try
// the standard metrics. A first code above the last still returns a table, only an empty one, and
// so blocks that fallback.
std::optional<FontWidths> read_simple_font_widths(const Document& document, const Object& font) {
  const auto first = integer_entry(font, "/FirstChar");
  const auto last = integer_entry(font, "/LastChar");
  if (!first || !last) return std::nullopt;
  auto widths = entry_array(document, font, "/Widths").and_then(as_array);
  if (!widths) return std::nullopt;
  FontWidths out;
  const auto first_code = static_cast<std::uint16_t>(*first & 0xFFFF);
  const auto last_code = static_cast<std::uint16_t>(*last & 0xFFFF);
  std::uint16_t code = first_code;
  for (const Object& element : *widths) {
    // Array elements past the last code are ignored.
    if (code > last_code) break;
    Object value = element;
    if (is_reference(value)) value = resolve_once(document, value).value_or(Object::newNull());
    // An element that is no number leaves its code without an entry but still uses up the code:
    // /FirstChar 65 with [600 null 700] gives 65 to 600 and 67 to 700.
    if (auto wv = width_number(value)) out.widths[code] = *wv;
    code = static_cast<std::uint16_t>(code + 1);
    if (code == 0) break;  // wrapped past 65535
  }
  const std::uint16_t space = out.widths.contains(32) ? out.widths[32] : 0;
  float scale = 0.001f;
  if (auto matrix = entry_array(document, font, "/FontMatrix").and_then(as_array); matrix && !matrix->empty()) {
    try {
      Object e0 = matrix->front();
      // The absolute value keeps widths positive under a mirrored matrix. If the first element is
      // a reference or no number, the scale stays 0.001.
      if (!e0.isIndirect() && (e0.isInteger() || e0.isReal())) scale = static_cast<float>(std::fabs(e0.getNumericValue()));
    } catch (...) {
    }
  }
  out.scale = scale;
  out.space_width = space;
  if (space == 0) {
    // 250 is a sensible space only at about a thousand units to the em. At another scale the space
    // is taken as 45 percent of the mean width: widths 40 and 60 at scale 0.01 give 50 * 0.45 =
    // 22.5, cut to 22. The floor of 1 keeps it from becoming 0. A listed width of 0 for code 32 is
    // treated like a missing one.
    if (!out.widths.empty() && std::fabs(scale - 0.001f) > 0.0005f) {
      double total = 0;
      for (const auto& [c, w] : out.widths) total += w;
      out.space_width = clamp_u16(std::max(1.0, total / static_cast<double>(out.widths.size()) * 0.45));
    } else {
      out.space_width = 250;
    }
  }
  return out;
}

std::optional<FontWidths> read_cid_font_widths(const Document& document, const Object& font) {
  auto list = entry_array(document, font, "/DescendantFonts").and_then(as_array);
  if (!list || list->empty()) return std::nullopt;
  auto descendant = deref_dict(document, list->front());
  if (!descendant) return std::nullopt;
  FontWidths out;
  std::uint16_t dw = 1000;
  if (auto v = dict_get(*descendant, "/DW")) dw = width_number(*v).value_or(1000);
  if (auto w = entry_array(document, *descendant, "/W").and_then(as_array)) {
    const auto& a = *w;
    // Counts writes, not distinct codes, so overlapping ranges cannot make the loops run without
    // limit.
    std::uint32_t count = 0;
    // Codes, range ends and range widths must be direct. A reference in second place is instead
    // tried as the array of widths.
    auto direct_number = [](Object o) -> std::optional<std::uint16_t> {
      if (o.isIndirect()) return std::nullopt;
      return width_number(o);
    };
    // Two forms are mixed in the list: a code with an array of widths, and a first code, last code
    // and shared width. [3 [250 333] 10 12 500] gives 3 to 250, 4 to 333 and 10 through 12 to 500.
    // A later entry overwrites an earlier one.
    for (std::size_t i = 0; i < a.size() && count < 65536;) {
      const auto c = direct_number(a[i]);
      if (!c) {
        // Skipping one element at a time finds the next usable code after a stray value.
        ++i;
        continue;
      }
      if (i + 1 >= a.size()) break;
      if (auto last = direct_number(a[i + 1])) {
        if (i + 2 >= a.size()) break;
        const auto width = direct_number(a[i + 2]);
        if (width && *c <= *last) {
          bool stop = false;
          // The counter is wider than 16 bits so that a range ending at 65535 can finish.
          for (std::uint32_t code = *c; code <= *last; ++code) {
            if (count >= 65536) {
              stop = true;
              break;
            }
            out.widths[static_cast<std::uint16_t>(code)] = *width;
            ++count;
          }
          if (stop) break;
        }
        i += 3;
        continue;
      }
      if (auto run = deref_array(document, a[i + 1]).and_then(as_array)) {
        std::uint32_t code = *c;
        bool stop = false;
        for (const Object& e : *run) {
          if (auto width = width_number(e)) {
            if (count >= 65536) {
              stop = true;
              break;
            }
            out.widths[static_cast<std::uint16_t>(code)] = *width;
            ++count;
          }
          // The code moves on even when the element gave no width, so the following widths keep
          // their places.
          ++code;
        }
        if (stop) break;
      }
      i += 2;
    }
  }
  // Code 32 is tried first, then code 3, where the standard Macintosh glyph order has its space.
  // Failing both, a quarter of the default width is used: 1000 gives 250.
  if (out.widths.contains(32)) out.space_width = out.widths[32];
  else if (out.widths.contains(3)) out.space_width = out.widths[3];
  else out.space_width = dw != 0 ? static_cast<std::uint16_t>(dw / 4) : 250;
  if (auto wmode = integer_entry(font, "/WMode")) out.writing_mode = static_cast<std::uint8_t>(*wmode & 0xFF);
  out.scale = 0.001f;
  out.default_width = dw;
  out.two_byte_codes = true;
  return out;
}

BaseEncodingKind implicit_symbolic_encoding(const Document& document, const Object& font) {
  auto base = dict_get(font, "/BaseFont").and_then(as_name);
  if (!base) return BaseEncodingKind::None;
  auto table = standard_font_metrics(lossy_utf8(*base));
  if (!table) return BaseEncodingKind::None;
  BaseEncodingKind kind = BaseEncodingKind::None;
  // The tables are told apart by address, which works because standard_font_metrics returns spans
  // over these same arrays.
  if (table->data() == kSymbol) kind = BaseEncodingKind::Symbol;
  else if (table->data() == kZapfDingbats) kind = BaseEncodingKind::ZapfDingbats;
  else return BaseEncodingKind::None;
  auto name = font_encoding_name(document, font);
  if (!name) return kind;
  const char* own = kind == BaseEncodingKind::Symbol ? "SymbolEncoding" : "ZapfDingbatsEncoding";
  return *name == own ? kind : BaseEncodingKind::None;
}

FontWidthTables build_font_width_tables(const Document& document, const std::map<std::string, Object>& fonts,
                                        FontProgramCache& cache) {
  FontWidthTables out;
  auto log = font_logger(kFontsLog);
  for (const auto& [raw_name, font] : fonts) {
    const std::string name = utf8_lossy(raw_name);
    const std::string subtype = name_text(font, "/Subtype");
    // The check avoids building the summary strings when debug logging is off.
    if (log->should_log(spdlog::level::debug)) {
      log->debug("font {:<10} sub={:<12} base={:<45} toUni={:<6} enc={:<20} cid={}", name, subtype,
                 name_text(font, "/BaseFont"), dict_lookup(font, "/ToUnicode").has_value(), encoding_summary(font),
                 dict_lookup(font, "/DescendantFonts").has_value());
    }
    std::optional<FontWidths> table;
    if (subtype == "Type0") {
      table = read_cid_font_widths(document, font);
    } else if (subtype == "Type3") {
      // Type3 fonts draw their own glyphs, so the standard metrics are not tried for them.
      table = read_simple_font_widths(document, font);
    } else if (subtype == "Type1" || subtype == "MMType1" || subtype == "TrueType") {
      table = read_simple_font_widths(document, font);
      if (!table) table = standard_font_fallback(document, font, cache);
    }
    // A font without a table is left out of the result, so a lookup by its name finds nothing.
    if (table) out[name] = std::move(*table);
  }
  return out;
}

}  // namespace pdf_kestrel
