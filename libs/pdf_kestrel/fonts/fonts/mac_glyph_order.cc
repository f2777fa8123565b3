/*
 * Recovers text for the glyph ids of a TrueType program by checking that its glyphs follow the
 * standard Macintosh order. FreeType opens the program, and one with a cmap or with glyph names in
 * its post table is turned away. The outlines and advances of the first glyphs are then collected
 * and tested for the pattern that order would show in digits, space and letters. Only after every
 * applicable test passes are ids turned into characters through the name list, and any failure
 * returns nothing rather than a doubtful map.
 */
#include "fonts/mac_glyph_order.h"

#include <algorithm>
#include <vector>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H
#include FT_TRUETYPE_TAGS_H

#include "fonts/utf8.h"
#include "pdf_kestrel/fonts/glyph_names.h"

namespace pdf_kestrel {

// The position in the list is the glyph id, so inserting or moving a name would shift every later
// mapping: entry 3 is the space, 19 is zero and 36 is A. The array is built on the first call and
// lives on, so the returned reference stays valid.
const std::array<std::string_view, 258>& standard_macintosh_glyph_names() {
  static const std::array<std::string_view, 258> names = {
      ".notdef", ".null", "nonmarkingreturn", "space", "exclam", "quotedbl", "numbersign", "dollar", "percent",
      "ampersand", "quotesingle", "parenleft", "parenright", "asterisk", "plus", "comma", "hyphen", "period", "slash",
      "zero", "one", "two", "three", "four", "five", "six", "seven", "eight", "nine", "colon", "semicolon", "less",
      "equal", "greater", "question", "at", "A", "B", "C", "D", "E", "F", "G", "H", "I", "J", "K", "L", "M", "N", "O",
      "P", "Q", "R", "S", "T", "U", "V", "W", "X", "Y", "Z", "bracketleft", "backslash", "bracketright",
      "asciicircum", "underscore", "grave", "a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k", "l", "m", "n", "o",
      "p", "q", "r", "s", "t", "u", "v", "w", "x", "y", "z", "braceleft", "bar", "braceright", "asciitilde",
      "Adieresis", "Aring", "Ccedilla", "Eacute", "Ntilde", "Odieresis", "Udieresis", "aacute", "agrave",
      "acircumflex", "adieresis", "atilde", "aring", "ccedilla", "eacute", "egrave", "ecircumflex", "edieresis",
      "iacute", "igrave", "icircumflex", "idieresis", "ntilde", "oacute", "ograve", "ocircumflex", "odieresis",
      "otilde", "uacute", "ugrave", "ucircumflex", "udieresis", "dagger", "degree", "cent", "sterling", "section",
      "bullet", "paragraph", "germandbls", "registered", "copyright", "trademark", "acute", "dieresis", "notequal",
      "AE", "Oslash", "infinity", "plusminus", "lessequal", "greaterequal", "yen", "mu", "partialdiff", "summation",
      "product", "pi", "integral", "ordfeminine", "ordmasculine", "Omega", "ae", "oslash", "questiondown",
      "exclamdown", "logicalnot", "radical", "florin", "approxequal", "Delta", "guillemotleft", "guillemotright",
      "ellipsis", "nonbreakingspace", "Agrave", "Atilde", "Otilde", "OE", "oe", "endash", "emdash", "quotedblleft",
      "quotedblright", "quoteleft", "quoteright", "divide", "lozenge", "ydieresis", "Ydieresis", "fraction",
      "currency", "guilsinglleft", "guilsinglright", "fi", "fl", "daggerdbl", "periodcentered", "quotesinglbase",
      "quotedblbase", "perthousand", "Acircumflex", "Ecircumflex", "Aacute", "Edieresis", "Egrave", "Iacute",
      "Icircumflex", "Idieresis", "Igrave", "Oacute", "Ocircumflex", "apple", "Ograve", "Uacute", "Ucircumflex",
      "Ugrave", "dotlessi", "circumflex", "tilde", "macron", "breve", "dotaccent", "ring", "cedilla", "hungarumlaut",
      "ogonek", "caron", "Lslash", "lslash", "Scaron", "scaron", "Zcaron", "zcaron", "brokenbar", "Eth", "eth",
      "Yacute", "yacute", "Thorn", "thorn", "minus", "multiply", "onesuperior", "twosuperior", "threesuperior",
      "onehalf", "onequarter", "threequarters", "franc", "Gbreve", "gbreve", "Idotaccent", "Scedilla", "scedilla",
      "Cacute", "cacute", "Ccaron", "ccaron", "dcroat",
  };
  return names;
}

namespace {

// Owns the FreeType library handle. A failed start leaves it null, which the user of the struct
// has to check. It must outlive any face opened from it, so it is declared before the FtFace and
// destroyed after it.
struct FtLibrary {
  FT_Library lib = nullptr;
  FtLibrary() {
    if (FT_Init_FreeType(&lib) != 0) lib = nullptr;
  }
  ~FtLibrary() {
    if (lib) FT_Done_FreeType(lib);
  }
};

// Owns one face. FreeType reads a memory face straight from the caller's bytes, so those must stay
// alive as long as this does.
struct FtFace {
  FT_Face face = nullptr;
  ~FtFace() {
    if (face) FT_Done_Face(face);
  }
};

// A null buffer with length 0 asks FreeType for the table's size only. An empty table counts as
// absent.
bool has_table(FT_Face face, FT_ULong tag) {
  FT_ULong len = 0;
  return FT_Load_Sfnt_Table(face, tag, 0, nullptr, &len) == 0 && len > 0;
}

// The first call gets the size and the second fills the buffer. A missing table and a failed read
// both come back empty, so a size check by the caller covers them.
std::vector<std::uint8_t> table_bytes(FT_Face face, FT_ULong tag) {
  FT_ULong len = 0;
  if (FT_Load_Sfnt_Table(face, tag, 0, nullptr, &len) != 0 || len == 0) return {};
  std::vector<std::uint8_t> out(len);
  if (FT_Load_Sfnt_Table(face, tag, 0, out.data(), &len) != 0) return {};
  return out;
}

// Reads n bytes, at most four, as a big-endian number: 00 02 00 00 gives 0x00020000. The caller
// must have checked that they lie inside the buffer.
std::uint32_t be(const std::vector<std::uint8_t>& b, std::size_t at, int n) {
  std::uint32_t v = 0;
  for (int i = 0; i < n; ++i) v = (v << 8) | b[at + static_cast<std::size_t>(i)];
  return v;
}

// Whether a version 2.0 post table names any glyph below `num_glyphs`.
bool post_names_a_glyph(FT_Face face, std::uint32_t num_glyphs) {
  const auto post = table_bytes(face, TTAG_post);
  // 34 bytes are the fixed header plus the glyph count at offset 32, and the name index starts
  // right after. Another version, or a table too short for its own index, counts as naming
  // nothing.
  if (post.size() < 34 || be(post, 0, 4) != 0x00020000) return false;
  const std::uint32_t count = be(post, 32, 2);
  const std::size_t index_end = 34 + 2 * static_cast<std::size_t>(count);
  if (post.size() < index_end) return false;
  // Lengths of the Pascal strings that follow the index.
  std::vector<std::size_t> string_lengths;
  // Each string is one length byte followed by that many characters, so the step is 1 + len. Only
  // the lengths are kept, as the test below asks just whether a name is empty.
  for (std::size_t p = index_end; p < post.size();) {
    const std::size_t len = post[p];
    string_lengths.push_back(len);
    p += 1 + len;
  }
  // Stopping at the smaller count keeps the reads inside the index, whose full length was checked
  // above.
  for (std::uint32_t g = 0; g < std::min(count, num_glyphs); ++g) {
    const std::uint32_t idx = be(post, 34 + 2 * static_cast<std::size_t>(g), 2);
    // An index below 258 picks a standard name and is enough by itself, even index 0. Higher ones
    // pick the table's own strings, so 260 means string_lengths[2], and an empty or missing string
    // does not count.
    if (idx < 258) return true;
    if (idx - 258 < string_lengths.size() && string_lengths[idx - 258] > 0) return true;
  }
  return false;
}

struct GlyphInfo {
  bool outline = false;
  std::optional<long> advance;  // known for every glyph below the glyph count
  // The advance counts only for glyphs with an outline.
  std::optional<long> counted() const { return outline ? advance : std::nullopt; }
};

// Ids past the end and glyphs without an outline are left out, so the result can be shorter than
// the list of ids, or empty.
std::vector<long> counted_advances(const std::vector<GlyphInfo>& glyphs, std::initializer_list<std::size_t> ids) {
  std::vector<long> out;
  for (std::size_t g : ids) {
    if (g < glyphs.size()) {
      if (auto a = glyphs[g].counted()) out.push_back(*a);
    }
  }
  return out;
}

// Both ends are included, and a program with fewer glyphs simply gives a shorter list.
std::vector<long> counted_range(const std::vector<GlyphInfo>& glyphs, std::size_t lo, std::size_t hi) {
  std::vector<long> out;
  for (std::size_t g = lo; g <= hi && g < glyphs.size(); ++g) {
    if (auto a = glyphs[g].counted()) out.push_back(*a);
  }
  return out;
}

// Fewer than three values are too few to judge by, and the caller then treats the mean as unknown.
// The division drops the fraction.
std::optional<long> mean_of_three_or_more(const std::vector<long>& v) {
  if (v.size() < 3) return std::nullopt;
  long sum = 0;
  for (long a : v) sum += a;
  return sum / static_cast<long>(v.size());
}

}  // namespace

// The tests run from cheap to detailed: tables first, then digits, space and letters. Each one can
// only reject.
std::optional<ToUnicodeMap> macintosh_glyph_order_code_map(std::span<const std::uint8_t> program) {
  if (program.empty()) return std::nullopt;
  FtLibrary ft;
  if (!ft.lib) return std::nullopt;
  FtFace f;
  if (FT_New_Memory_Face(ft.lib, program.data(), static_cast<FT_Long>(program.size()), 0, &f.face) != 0)
    return std::nullopt;
  FT_Face face = f.face;
  if (!has_table(face, TTAG_glyf) || has_table(face, TTAG_cmap)) return std::nullopt;
  const auto num_glyphs = static_cast<std::uint32_t>(std::max<FT_Long>(face->num_glyphs, 0));
  if (post_names_a_glyph(face, num_glyphs)) return std::nullopt;

  // Only the glyphs the tests and the map look at: ids below 258.
  const std::size_t considered = std::min<std::uint32_t>(num_glyphs, 258);
  std::vector<GlyphInfo> glyphs(considered);
  for (std::size_t g = 0; g < considered; ++g) {
    // Unscaled loading gives advances in font units, so no size has to be set, and the tests only
    // compare widths within the font. A glyph that fails to load keeps neither advance nor outline
    // and so drops out of the tests and the map.
    if (FT_Load_Glyph(face, static_cast<FT_UInt>(g), FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING) != 0) continue;
    const FT_GlyphSlot slot = face->glyph;
    // The face has a single glyph slot that the next load overwrites, so the values are copied out
    // here.
    glyphs[g].advance = slot->metrics.horiAdvance;
    glyphs[g].outline = slot->format == FT_GLYPH_FORMAT_OUTLINE && slot->outline.n_points > 0;
  }

  // Digits share one width.
  const auto digits = counted_range(glyphs, 19, 28);
  if (digits.size() < 3) return std::nullopt;
  const auto [dmin, dmax] = std::minmax_element(digits.begin(), digits.end());
  // The spread may be at most 2 percent of the widest digit, worked out in integers. With 556 as
  // the widest, 545 passes (1100 against 1112) and 544 fails (1200). Digits of zero width are
  // refused.
  if (*dmin == 0 || 100 * (*dmax - *dmin) > 2 * *dmax) return std::nullopt;
  // The space is blank and has a width.
  if (num_glyphs >= 4) {
    if (glyphs[3].outline || !glyphs[3].advance || *glyphs[3].advance == 0) return std::nullopt;
  }
  // i and l are narrower than m and w. Comparing the pairs rather than the
  // runs 76-79 and 80-90 keeps Helvetica- and Times-like fonts, whose k is
  // wider than their t.
  bool compared = false;
  const auto narrow = counted_advances(glyphs, {76, 79});
  const auto wide = counted_advances(glyphs, {80, 90});
  if (!narrow.empty() && !wide.empty()) {
    // The wider of i and l must be strictly below the narrower of m and w: 222 against 722 passes.
    // A fixed-width font, where all four are equal, is rejected.
    if (!(*std::max_element(narrow.begin(), narrow.end()) < *std::min_element(wide.begin(), wide.end())))
      return std::nullopt;
    compared = true;
  }
  // Ids 36 to 61 are the capitals and 68 to 93 the small letters. When both means are known, the
  // capitals must be wider on average.
  const auto upper = mean_of_three_or_more(counted_range(glyphs, 36, 61));
  const auto lower = mean_of_three_or_more(counted_range(glyphs, 68, 93));
  if (upper && lower) {
    if (!(*upper > *lower)) return std::nullopt;
  } else if (!compared) {
    // At least one of the two letter tests must have run, since equal digits and a blank space
    // alone would fit too many fonts.
    return std::nullopt;
  }

  ToUnicodeMap map;
  const auto& names = standard_macintosh_glyph_names();
  for (std::size_t g = 0; g < considered; ++g) {
    const GlyphInfo& gi = glyphs[g];
    // A blank glyph with a width, such as the space, stays in the map, while one with neither
    // outline nor width is dropped.
    if (!gi.outline && !(gi.advance && *gi.advance != 0)) continue;
    if (auto c = glyph_name_to_char(names[g])) map.char_map[static_cast<std::uint16_t>(g)] = utf8_of(*c);
  }
  if (map.char_map.empty()) return std::nullopt;
  // Glyph ids serve as two-byte codes here.
  map.code_byte_length = 2;
  fill_code_map_gaps(map);
  return map;
}

}  // namespace pdf_kestrel
