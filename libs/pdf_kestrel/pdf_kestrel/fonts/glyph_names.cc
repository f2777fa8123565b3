/*
 * Turns glyph names into Unicode by looking them up in a packed, sorted list and, failing that, by
 * parsing the hex digits in the name. The list is checked and packed at compile time, so lookups
 * read constant data and need no setup. Two public lookups share it but differ in strictness:
 * glyph_name_to_unicode splits ligature names and can return several characters, while
 * glyph_name_to_char returns one and tolerates looser spellings.
 */
#include "pdf_kestrel/fonts/glyph_names.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <iterator>

namespace pdf_kestrel {

namespace {

// One row of the generated table, which is read only in constant expressions to build the packed
// list.
struct GlyphListEntry {
  const char* name;
  std::uint32_t code_point;
};
#include "pdf_kestrel/fonts/glyph_list_data.inc"

// The table is in byte order of the names (the generator sorts it).
constexpr bool sorted_by_name() {
  for (std::size_t i = 1; i < std::size(kGlyphListEntries); ++i) {
    // The comparison is strict, so a repeated name fails as well as a misplaced one; the binary
    // search depends on this order.
    if (!(std::string_view(kGlyphListEntries[i - 1].name) < std::string_view(kGlyphListEntries[i].name))) return false;
  }
  return true;
}
static_assert(sorted_by_name(), "glyph_list_data.inc must list the names in byte order, each once");

// The list as the program holds it, packed when compiling: the names end to end in one block,
// each found by where it starts. The generated table of pointers to the names, kept as it was,
// cost the loader one relocation a name (a quarter of the program's) and the pages they wrote
// at every start; this layout needs none.
constexpr std::size_t kGlyphCount = std::size(kGlyphListEntries);
constexpr std::size_t kGlyphNameBytes = [] {
  std::size_t n = 0;
  for (const GlyphListEntry& e : kGlyphListEntries) n += std::string_view(e.name).size();
  return n;
}();
// The largest offset stored is the total length itself, in the last element of starts, so a total
// of exactly 0xFFFF still fits.
static_assert(kGlyphNameBytes <= 0xFFFF, "the packed glyph names are found by 16-bit offsets");

struct PackedGlyphList {
  std::array<char, kGlyphNameBytes> names{};
  // Name k is names[starts[k], starts[k + 1]).
  std::array<std::uint16_t, kGlyphCount + 1> starts{};
  std::array<std::uint32_t, kGlyphCount> code_points{};

  constexpr std::string_view name(std::size_t k) const {
    return std::string_view(names.data() + starts[k], starts[k + 1] - starts[k]);
  }
};

constexpr PackedGlyphList kPackedGlyphList = [] {
  PackedGlyphList packed;
  std::size_t at = 0;
  for (std::size_t k = 0; k < kGlyphCount; ++k) {
    packed.starts[k] = static_cast<std::uint16_t>(at);
    for (char c : std::string_view(kGlyphListEntries[k].name)) packed.names[at++] = c;
    packed.code_points[k] = kGlyphListEntries[k].code_point;
  }
  // The closing offset gives the last name its end, because name(k) reads starts[k + 1].
  packed.starts[kGlyphCount] = static_cast<std::uint16_t>(at);
  return packed;
}();

std::optional<char32_t> glyph_list_find(std::string_view name) {
  // The first entry whose name is not below `name`, halving the range as std::lower_bound does.
  std::size_t lo = 0, count = kGlyphCount;
  while (count > 0) {
    const std::size_t half = count / 2;
    // The middle entry is dropped along with the lower half, so the range shrinks even when count
    // is 1 and half is 0.
    if (kPackedGlyphList.name(lo + half) < name) {
      lo += half + 1;
      count -= half + 1;
    } else {
      count = half;
    }
  }
  // A name above all entries leaves lo at kGlyphCount, so this must be tested before name(lo)
  // reads the offsets.
  if (lo == kGlyphCount || kPackedGlyphList.name(lo) != name) return std::nullopt;
  return static_cast<char32_t>(kPackedGlyphList.code_points[lo]);
}

// Surrogates are excluded because they are not characters and have no UTF-8 form.
bool is_scalar(std::uint64_t v) { return v <= 0x10FFFF && !(v >= 0xD800 && v <= 0xDFFF); }

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<std::uint32_t> parse_hex(std::string_view s) {
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : s) {
    const int d = hex_digit(c);
    if (d < 0) return std::nullopt;
    v = v * 16 + static_cast<unsigned>(d);
    // Stopping once the value passes 32 bits keeps v from overflowing however many digits follow.
    if (v > 0xFFFFFFFFull) return std::nullopt;
  }
  return static_cast<std::uint32_t>(v);
}

std::optional<std::string> unicode_of_component(std::string_view cut) {
  // The list comes first, so a listed name that happens to begin with "u" is not taken for hex
  // digits.
  if (auto cp = glyph_list_find(cut)) {
    std::string out;
    append_utf8(out, *cp);
    return out;
  }
  if (cut.starts_with("uni")) {
    const std::string_view digits = cut.substr(3);
    // Digits come in groups of four, one character each: uni00410042 gives "AB", and uni004 is
    // refused.
    if (digits.size() < 4 || digits.size() % 4 != 0) return std::nullopt;
    std::string out;
    for (std::size_t i = 0; i < digits.size(); i += 4) {
      auto v = parse_hex(digits.substr(i, 4));
      // Surrogates are refused even in pairs; characters above U+FFFF need the "u" form.
      if (!v || (*v >= 0xD800 && *v <= 0xDFFF)) return std::nullopt;
      std::uint32_t cp = *v;
      // Codes F000 to F0FF are folded to their low byte, so uniF041 gives U+0041, "A".
      if (cp >= 0xF000 && cp <= 0xF0FF) cp -= 0xF000;
      append_utf8(out, cp);
    }
    return out;
  }
  if (cut.starts_with("u")) {
    const std::string_view digits = cut.substr(1);
    if (digits.size() < 4 || digits.size() > 6) return std::nullopt;
    auto v = parse_hex(digits);
    if (!v || !is_scalar(*v)) return std::nullopt;
    std::string out;
    append_utf8(out, *v);
    return out;
  }
  if (cut.size() == 2) {
    // These pairs stand for their own two letters, without the underscore that ligature names
    // otherwise use.
    for (std::string_view pair : {"ft", "st", "ct", "tt", "ti", "tz", "fj", "fb", "fh", "fk"}) {
      if (cut == pair) return std::string(cut);
    }
  }
  return std::nullopt;
}

}  // namespace

// The caller must pass a valid scalar value, as nothing is checked here. U+20AC, for example,
// takes the three-byte branch: E2 from the top bits, then 82 and AC from six bits each.
void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
    return;
  }
  // The sequence is put together first, so the text grows once.
  char bytes[4];
  std::size_t n = 0;
  if (cp < 0x800) {
    bytes[n++] = static_cast<char>(0xC0 | (cp >> 6));
  } else if (cp < 0x10000) {
    bytes[n++] = static_cast<char>(0xE0 | (cp >> 12));
    bytes[n++] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
  } else {
    bytes[n++] = static_cast<char>(0xF0 | (cp >> 18));
    bytes[n++] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    bytes[n++] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
  }
  bytes[n++] = static_cast<char>(0x80 | (cp & 0x3F));
  out.append(bytes, n);
}

std::size_t glyph_list_size() { return kGlyphCount; }

std::optional<std::string> glyph_name_to_unicode(std::string_view name) {
  // Everything from the first dot on is a variant suffix. A name that starts with a dot, such as
  // .notdef, is left empty and has no text.
  const std::string_view cut = name.substr(0, name.find('.'));
  if (cut.empty()) return std::nullopt;
  if (cut.find('_') != std::string_view::npos) {
    std::string out;
    std::size_t start = 0;
    while (true) {
      const std::size_t end = cut.find('_', start);
      const std::string_view part = cut.substr(start, end == std::string_view::npos ? cut.npos : end - start);
      // An empty part fails the whole name, which covers "f__i", "_f" and "f_".
      if (part.empty()) return std::nullopt;
      // A part holds neither dot nor underscore, so the recursion goes one level deep. One unknown
      // part discards the text gathered so far.
      auto text = glyph_name_to_unicode(part);
      if (!text) return std::nullopt;
      out += *text;
      if (end == std::string_view::npos) break;
      start = end + 1;
    }
    return out;
  }
  return unicode_of_component(cut);
}

std::optional<char32_t> glyph_name_to_char(std::string_view name) {
  // The full name is tried before any cutting, which lets "f_f_i" match a list entry of its own.
  if (auto cp = glyph_list_find(name)) return cp;
  if (const std::size_t dot = name.find('.'); dot != std::string_view::npos) {
    if (auto cp = glyph_list_find(name.substr(0, dot))) return cp;
  }
  if (name.starts_with("uni") && name.size() >= 7) {
    // Four characters are read and the rest ignored, so uni0041xyz gives 'A'. A plus sign uses up
    // one of them: uni+041 is read as 041.
    std::string_view four = name.substr(3, 4);
    if (four.starts_with('+')) four.remove_prefix(1);
    if (auto v = parse_hex(four)) {
      std::uint32_t cp = *v;
      if (cp >= 0xF000 && cp <= 0xF0FF) cp -= 0xF000;
      if (is_scalar(cp)) return static_cast<char32_t>(cp);
      return std::nullopt;
    }
  }
  if (name.size() >= 5 && name.starts_with('u')) {
    std::string_view rest = name.substr(1);
    if (rest.starts_with('+')) rest.remove_prefix(1);
    // Here all the remaining characters must be hex, so u1F600.alt fails on its suffix, while
    // extra leading zeros as in u0000041 are harmless.
    auto v = parse_hex(rest);
    if (v && is_scalar(*v)) return static_cast<char32_t>(*v);
  }
  return std::nullopt;
}

}  // namespace pdf_kestrel
