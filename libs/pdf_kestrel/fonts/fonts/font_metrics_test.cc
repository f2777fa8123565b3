// Embedded programs, Type 1 built-in encodings, widths, Type 3 tables and style.
#include <gtest/gtest.h>
#include <fmt/format.h>

#include "fonts/document_code_maps.h"
#include "fonts/embedded_programs.h"
#include "fonts/font_documents_for_tests.h"
#include "fonts/font_program.h"
#include "fonts/font_style.h"
#include "fonts/font_widths.h"
#include "fonts/truetype_builder_for_tests.h"
#include "fonts/type1_encoding.h"
#include "fonts/type3_tables.h"

namespace pdf_kestrel {
namespace {

using testing_fonts::build_truetype;
using testing_fonts::chars_of_bytes;
using testing_fonts::TestFont;

// A document whose page lists `fonts` (objects from number 5 on, the first being /F1, the next /F2, ...)
// followed by `extra` objects; object numbers are 1-based in the order given.
std::optional<Document> font_document(const std::vector<std::string>& fonts, const std::vector<std::string>& extra = {}) {
  std::string resources;
  // The catalog, page tree, page and content stream take numbers 1 to 4, so font i is object 5 + i
  // under the name /F(i + 1). The extra objects follow the fonts: with one font they start at 6,
  // with two at 7. The references that tests write as text depend on this.
  for (std::size_t i = 0; i < fonts.size(); ++i)
    resources += "/F" + std::to_string(i + 1) + " " + std::to_string(5 + i) + " 0 R ";
  std::vector<std::string> objects = {
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R /Resources << /Font << " + resources +
          ">> >> >>",
      testing::stream_object("", "BT ET"),
  };
  objects.insert(objects.end(), fonts.begin(), fonts.end());
  objects.insert(objects.end(), extra.begin(), extra.end());
  return testing_fonts::load_objects(objects);
}

// The look-up is dereferenced unchecked, so the number must be that of an object in the document.
Object font_of(const Document& doc, int number = 5) { return *doc.object(number); }

std::map<std::string, Object> page_font_map(const Document& doc) { return page_fonts(doc.pages().front()); }

// Glues TrueType programs into a collection; `junk_faces` get an offset to bytes that are no font.
std::vector<std::uint8_t> collection_of(const std::vector<std::vector<std::uint8_t>>& faces,
                                        const std::set<std::size_t>& junk_faces) {
  const std::size_t n = faces.size();
  // The tag is followed by version 1.0 as four bytes. The face count goes to offset 8 and the
  // array of 32-bit face offsets starts at 12.
  std::vector<std::uint8_t> out = {'t', 't', 'c', 'f', 0, 1, 0, 0};
  auto u32 = [&](std::vector<std::uint8_t>& v, std::size_t at, std::uint32_t x) {
    for (int k = 0; k < 4; ++k) v[at + k] = static_cast<std::uint8_t>(x >> (24 - 8 * k));
  };
  // Room for the offsets is made before the first face is appended. With three faces the header
  // takes 12 + 4 * 3 = 24 bytes, so the first face starts at 24.
  out.resize(12 + 4 * n);
  u32(out, 8, static_cast<std::uint32_t>(n));
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t base = out.size();
    std::vector<std::uint8_t> face = faces[i];
    if (junk_faces.contains(i)) face.assign(64, 'X');
    else {
      // Table offsets in a font file count from the start of the whole file, so a face moved to
      // `base` needs `base` added to each. The table count is the big-endian 16-bit value at
      // offset 4. The records are 16 bytes long from offset 12 on, with the table's offset 8 bytes
      // into the record.
      const std::size_t tables = (face[4] << 8) | face[5];
      for (std::size_t t = 0; t < tables; ++t) {
        const std::size_t at = 12 + 16 * t + 8;
        const std::uint32_t off = (face[at] << 24) | (face[at + 1] << 16) | (face[at + 2] << 8) | face[at + 3];
        u32(face, at, static_cast<std::uint32_t>(off + base));
      }
    }
    u32(out, 12 + 4 * i, static_cast<std::uint32_t>(base));
    out.insert(out.end(), face.begin(), face.end());
  }
  return out;
}

TEST(EmbeddedPrograms, CollectionFacesThatParseAndTheFaceCountCap) {
  auto face = [](std::size_t glyphs) {
    TestFont f;
    f.glyphs.assign(glyphs, {});
    return build_truetype(f);
  };
  // The middle face is 64 bytes of "X" and does not parse. It is left out without ending the walk,
  // so the faces with 2 and 4 glyphs become programs 0 and 1.
  const auto ttc = collection_of({face(2), face(3), face(4)}, {1});
  const auto programs = embedded_program_list(ttc);
  ASSERT_EQ(programs.size(), 2u);
  EXPECT_EQ(programs[0].program.glyph_count(), 2u);
  EXPECT_EQ(programs[1].program.glyph_count(), 4u);
  // Twelve bytes asking for 4,294,967,295 faces hold no offset at all: nothing is parsed.
  const std::vector<std::uint8_t> header = {'t', 't', 'c', 'f', 0, 1, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF};
  EXPECT_TRUE(embedded_program_list(header).empty());
}

TEST(EmbeddedPrograms, GlyphLookUps) {
  // Glyph 2 has a name but no character in the cmap, while glyph 1 has both, so the cases below
  // can tell the ways to a text apart.
  TestFont f;
  f.glyphs.assign(3, {});
  f.glyph_names = {".notdef", "A", "bullet"};
  f.cmap = std::map<std::uint16_t, std::uint16_t>{{0x41, 1}};
  const auto programs = embedded_program_list(build_truetype(f));
  ASSERT_EQ(programs.size(), 1u);
  EXPECT_EQ(program_glyph_for_name(programs[0], "bullet"), 2);
  EXPECT_EQ(program_glyph_for_name(programs[0], "none"), std::nullopt);
  // A TrueType face has no CFF table, so no CID look-up.
  EXPECT_EQ(program_glyph_for_cid(programs[0], 1), std::nullopt);
  const struct {
    const char* name;
    std::optional<std::string> text;
  } cases[] = {
      {"bullet", "\xE2\x80\xA2"},  // by name, through the glyph list
      {"g1", "A"},                 // glyph id 1, its cmap character
      {"cid1", "A"},               // no CID-keyed table: the number as glyph id
      {"g9", std::nullopt},        // past the glyphs
      {"foo", std::nullopt},       // neither a glyph name nor numeric
  };
  for (const auto& c : cases) EXPECT_EQ(resolve_program_glyph_name(c.name, programs), c.text) << c.name;
}

TEST(EmbeddedPrograms, SharedProgramIsParsedOnceAndUnresolvedNamesAreNotRetried) {
  TestFont f;
  f.glyphs.assign(3, {});
  f.cmap = std::map<std::uint16_t, std::uint16_t>{{0x41, 1}, {0x42, 2}};
  const std::string font = "<< /Type /Font /Subtype /TrueType /BaseFont /X /FontDescriptor 7 0 R >>";
  auto doc = font_document({font, font}, {"<< /Type /FontDescriptor /Flags 32 /FontFile2 8 0 R >>",
                                          testing::stream_object("", chars_of_bytes(build_truetype(f)))});
  ASSERT_TRUE(doc);
  FontProgramCache cache;
  // The program has three glyphs, so "g1" resolves through the cmap to "A" and "g99" names no
  // glyph. Code 66 is then missing from the result instead of having an empty text.
  const std::vector<std::pair<std::uint8_t, std::string>> pairs = {{65, "g1"}, {66, "g99"}};
  auto first = load_embedded_font_program(*doc, font_of(*doc, 5), pairs, cache);
  EXPECT_EQ(first, (std::unordered_map<std::uint8_t, std::string>{{65, "A"}}));
  // Both fonts refer to descriptor 7 and so to program 8. The second call has its answers from the
  // first, including that "g99" has no text, and the parse count stays at 1.
  EXPECT_EQ(load_embedded_font_program(*doc, font_of(*doc, 6), pairs, cache), first);
  EXPECT_EQ(cache.glyph_name_parses, 1u);
  // A new name reads the program again; the known ones stay as stored.
  auto more = load_embedded_font_program(*doc, font_of(*doc, 6), {{66, "g2"}, {67, "g99"}}, cache);
  EXPECT_EQ(more, (std::unordered_map<std::uint8_t, std::string>{{66, "B"}}));
  EXPECT_EQ(cache.glyph_name_parses, 2u);
  // With no codes to resolve the result is empty, whatever the cache already holds for the
  // program.
  EXPECT_TRUE(load_embedded_font_program(*doc, font_of(*doc, 5), {}, cache).empty());
}

TEST(EmbeddedPrograms, BlankGlyphCodes) {
  // Glyph 1 draws nothing but advances 500; glyph 2 is inked.
  TestFont f;
  f.glyphs = {{500, true}, {500, false}, {600, true}};
  // A (3, 0) subtable is the symbol cmap, which holds byte codes in the range from 0xF000 on. Code
  // 32 is found at 0xF020 and leads to the blank glyph 1; code 65 is found at 0xF041 and leads to
  // the inked glyph 2.
  f.subtables = {{3, 0, {{0xF020, 1}, {0xF041, 2}}}};
  const std::string program = testing::stream_object("", chars_of_bytes(build_truetype(f)));
  const struct {
    const char* name;
    std::string font_extra;
    std::string flags;
    std::set<std::uint8_t> blanks;
  } cases[] = {
      {"symbolic, no encoding", "", "4", {32}},
      {"an Encoding entry", "/Encoding /WinAnsiEncoding", "4", {}},
      {"flags by reference", "", "9 0 R", {}},
      {"not symbolic", "", "32", {}},
  };
  // Code 32 is reported for a font whose flags have the symbolic bit (4) and that has no
  // /Encoding. Adding an encoding, or flags of 32, gives an empty set although the program is the
  // same.
  for (const auto& c : cases) {
    auto doc = font_document({"<< /Type /Font /Subtype /TrueType /BaseFont /Sym " + c.font_extra +
                              " /FontDescriptor 6 0 R >>"},
                             {"<< /Type /FontDescriptor /Flags " + c.flags + " /FontFile2 7 0 R >>", program, "4"});
    ASSERT_TRUE(doc) << c.name;
    FontProgramCache cache;
    EXPECT_EQ(blank_glyph_codes(*doc, font_of(*doc), cache), c.blanks) << c.name;
  }
}

TEST(EmbeddedPrograms, BareCffProgram) {
  // Glyph 0 comes ahead of the listed names, so "A" is glyph 1 and "uni00E9" glyph 2. "g2" reaches
  // the text through that second name, whose hexadecimal digits give U+00E9.
  const auto programs = embedded_program_list(testing_fonts::build_bare_cff("ABCDEF+Serif-BoldItalic", {"A", "uni00E9"}));
  ASSERT_EQ(programs.size(), 1u);
  EXPECT_FALSE(programs[0].program.is_sfnt());
  EXPECT_EQ(program_glyph_for_name(programs[0], "uni00E9"), 2);
  EXPECT_EQ(program_glyph_for_cid(programs[0], 1), std::nullopt);  // not CID-keyed
  EXPECT_EQ(resolve_program_glyph_name("g2", programs), "\xC3\xA9");
  // The bold and italic facts come from the font name inside the program. Source 0 marks bold as
  // taken from a name, and 700 is the weight that goes with it.
  const FontStyleWord style = program_style_facts(testing_fonts::build_bare_cff("ABCDEF+Serif-BoldItalic", {"A"}));
  EXPECT_TRUE(style.bold);
  EXPECT_TRUE(style.italic);
  EXPECT_EQ(style.bold_source, 0);
  EXPECT_EQ(style.weight, 700);
}

// The style facts read the OS/2, head and post tables in place; they must be the tables a full
// parse of the same bytes gives, whole, truncated, bare CFF or unreadable.
TEST(FontStyle, ProgramFactsMatchTheFullParse) {
  // Writes the low `n` bytes of `v` with the highest first, as font tables store numbers: 600 in
  // two bytes becomes 02 58.
  auto be = [](std::vector<std::uint8_t>& t, std::size_t at, std::uint32_t v, int n) {
    for (int i = 0; i < n; ++i) t[at + i] = static_cast<std::uint8_t>(v >> (8 * (n - 1 - i)));
  };
  std::vector<std::uint8_t> os2(96, 0), post(32, 0), head(54, 0);
  be(os2, 4, 600, 2);       // usWeightClass
  be(os2, 62, 0x20, 2);     // fsSelection: bold
  be(post, 0, 0x00030000, 4);
  // The angle is a 16.16 fixed-point number: the upper half, 0xFFF4, is -12 in two's complement
  // and the fraction is zero.
  be(post, 4, 0xFFF40000, 4);  // italic angle -12
  be(post, 12, 1, 4);          // fixed pitch
  // The head table gets a version, its fixed magic number and 1000 units per em, so that a parser
  // which checks these fields accepts it.
  be(head, 0, 0x00010000, 4);
  be(head, 12, 0x5F0F3CF5, 4);
  be(head, 18, 1000, 2);
  TestFont font;
  font.glyphs.assign(300, {});  // outlines ahead of head and post push them far into the program
  font.cmap = std::map<std::uint16_t, std::uint16_t>{{65, 1}};
  font.raw_tables = {{"OS/2", os2}, {"head", head}, {"post", post}};
  const std::vector<std::uint8_t> whole = build_truetype(font);
  const std::vector<std::uint8_t> cff = testing_fonts::build_bare_cff("ABCDEF+Mono-Italic", {"A"});
  // This is far longer than a table directory, so it has to be refused for its content and not for
  // being too short.
  const std::vector<std::uint8_t> garbage(4096, 0xAB);
  const struct {
    const char* name;
    std::span<const std::uint8_t> bytes;
  } cases[] = {
      {"whole", whole},
      {"cut in the last table", std::span(whole).first(whole.size() - 8)},
      {"cut after the directory", std::span(whole).first(12 + 16 * 4)},
      {"half", std::span(whole).first(whole.size() / 2)},
      {"bare CFF", cff},
      {"garbage", garbage},
      {"empty", {}},
  };
  // The views point into the vectors above, which must stay alive and unchanged while the loop
  // runs.
  for (const auto& c : cases) {
    const auto tables = sfnt_tables(c.bytes, {"OS/2", "head", "post"});
    const auto full = FontProgram::parse(c.bytes);
    // Both readers must agree on whether the bytes are a font at all. Where both refuse them there
    // are no tables to compare, and the case ends there.
    ASSERT_EQ(tables.has_value(), full.has_value()) << c.name;
    if (!full) continue;
    EXPECT_EQ((*tables)[0], full->table("OS/2")) << c.name;
    EXPECT_EQ((*tables)[1], full->table("head")) << c.name;
    EXPECT_EQ((*tables)[2], full->table("post")) << c.name;
  }
  // The facts come from different tables: weight 600 and bold from OS/2, italic and fixed pitch
  // from post. Source 1 sets this bold apart from one read out of a name, which has source 0.
  FontStyleWord expected;
  expected.bold = expected.italic = true;
  expected.bold_source = 1;
  expected.weight = 600;
  expected.monospace = 1;
  EXPECT_EQ(program_style_facts(whole), expected);
  EXPECT_TRUE(program_style_facts(cff).italic);
  EXPECT_EQ(program_style_facts(garbage), FontStyleWord{});
}

// ---- Type 1 built-in encodings

TEST(Type1Encoding, ClearTextDefinitions) {
  // This is the usual form of an encoding in a Type 1 font: the loop fills the array with
  // /.notdef, then single codes are set. The loop adds no pairs to the result, so just 65 and 66
  // are left.
  const std::string array_def =
      "/Encoding 256 array 0 1 255 {1 index exch /.notdef put} for dup 65 /A put dup 66 /uni00E9 put readonly def ";
  // A result needs the /Encoding entry inside an open dictionary and an eexec after it; nullopt
  // means that the encoding was not understood. This differs from an empty list of pairs, which is
  // an encoding that was read but names no glyph. One code outside 0 to 255, such as 300 or -1,
  // gives up the whole encoding instead of skipping the entry.
  const struct {
    const char* name;
    std::string text;
    Type1BuiltinEncoding expected;
  } cases[] = {
      {"standard at depth 1", "10 dict begin /FontName /X def /Encoding StandardEncoding def currentdict end currentfile eexec",
       Type1StandardEncoding{}},
      {"standard without begin", "/Encoding StandardEncoding def currentfile eexec", std::nullopt},
      {"array", "1 dict begin " + array_def + "end currentfile eexec",
       Type1EncodingPairs{{65, "A"}, {66, "uni00E9"}}},
      {"a later .notdef empties", "1 dict begin /Encoding 256 array dup 66 /B put dup 66 /.notdef put def eexec",
       Type1EncodingPairs{}},
      {"code 300", "1 dict begin /Encoding 256 array dup 300 /A put def eexec", std::nullopt},
      {"code -1", "1 dict begin /Encoding 256 array dup -1 /A put def eexec", std::nullopt},
      {"size 257", "1 dict begin /Encoding 257 array def eexec", std::nullopt},
      {"bind", "1 dict begin /Encoding 256 array dup 65 /A put bind def eexec", std::nullopt},
      {"for with /space", "1 dict begin /Encoding 256 array 0 1 255 {1 index exch /space put} for def eexec",
       std::nullopt},
      {"no eexec", "1 dict begin /Encoding StandardEncoding def end", std::nullopt},
      {"comment and strings", "% /Encoding x\n1 dict begin (a(b)c) <00> /Encoding StandardEncoding readonly def eexec",
       Type1StandardEncoding{}},
      {"PFB header", std::string("\x80\x01\x10\x00\x00\x00", 6) + "1 dict begin /Encoding StandardEncoding def eexec",
       Type1StandardEncoding{}},
  };
  // The comment and string case holds an "/Encoding" after a percent sign and nested parentheses.
  // Both have to be skipped as whole tokens, or the reader would take the wrong entry or lose the
  // depth.
  for (const auto& c : cases) EXPECT_EQ(read_type1_builtin_encoding(c.text), c.expected) << c.name;
}

TEST(Type1Encoding, FoldsIntoTheFontTableAndReadsAProgramOnce) {
  const std::string program = testing::stream_object(
      "", "1 dict begin /Encoding 256 array 0 1 255 {1 index exch /.notdef put} for dup 65 /A put dup 66 /uni00E9 "
          "put readonly def end currentfile eexec");
  const std::string font = "<< /Type /Font /Subtype /Type1 /BaseFont /X /FontDescriptor 7 0 R >>";
  auto doc = font_document({font, font}, {"<< /Type /FontDescriptor /FontFile 8 0 R >>", program});
  ASSERT_TRUE(doc);
  FontProgramCache cache;
  SimpleFontTable t;
  type1_builtin_encoding(*doc, font_of(*doc, 5), cache, t.base_encoding, t.code_chars, t.code_texts, t.named_codes);
  EXPECT_EQ(t.code_chars, (std::unordered_map<std::uint8_t, char32_t>{{65, U'A'}, {66, U'\u00E9'}}));
  // Of the 256 codes three are left out, among them the space code 0x20 and 65, which has a
  // character. Codes that the program set to /.notdef count as named here, although they have no
  // text.
  EXPECT_EQ(t.named_codes.size(), 253u);
  EXPECT_FALSE(t.named_codes.contains(0x20));
  EXPECT_FALSE(t.named_codes.contains(65));
  // The second font takes the stored result: replacing it shows the program is not read again.
  ASSERT_EQ(cache.type1_encodings.size(), 1u);
  cache.type1_encodings.begin()->second = Type1StandardEncoding{};
  SimpleFontTable second;
  type1_builtin_encoding(*doc, font_of(*doc, 6), cache, second.base_encoding, second.code_chars, second.code_texts,
                         second.named_codes);
  EXPECT_EQ(second.base_encoding, BaseEncodingKind::Standard);
  // A table whose base encoding is set is left alone.
  SimpleFontTable set;
  // An encoding already chosen has precedence over the one built into the program, so the
  // characters of 65 and 66 must not be folded in.
  set.base_encoding = BaseEncodingKind::WinAnsi;
  type1_builtin_encoding(*doc, font_of(*doc, 5), cache, set.base_encoding, set.code_chars, set.code_texts,
                         set.named_codes);
  EXPECT_TRUE(set.code_chars.empty());
}

// ---- Widths

std::optional<FontWidths> widths_of(const std::string& font, const std::vector<std::string>& extra = {}) {
  // A document that does not load and a font that gets no width table both give nullopt. The cache
  // is new for each call, so no program facts carry over between cases.
  auto doc = font_document({font}, extra);
  if (!doc) return std::nullopt;
  FontProgramCache cache;
  auto tables = build_font_width_tables(*doc, page_font_map(*doc), cache);
  // The check comes first because operator[] would add an empty table for a missing font and so
  // hide that it has none.
  if (!tables.contains("F1")) return std::nullopt;
  return tables["F1"];
}

// This tells a code without an entry from one with a width. It does not fall back on
// default_width, which measuring does for such codes.
std::optional<std::uint16_t> width(const std::optional<FontWidths>& w, std::uint16_t code) {
  if (!w) return std::nullopt;
  auto it = w->widths.find(code);
  if (it == w->widths.end()) return std::nullopt;
  return it->second;
}

TEST(FontWidths, SimpleFontWidths) {
  // The name /x is not a number, so 66 gets no entry, but it still uses up its place in the array
  // and 600 belongs to 67.
  auto w = widths_of("<< /Type /Font /Subtype /Type1 /BaseFont /X /FirstChar 65 /LastChar 70 /Widths [500 /x 600] >>");
  ASSERT_TRUE(w);
  EXPECT_EQ(width(w, 65), 500);
  EXPECT_EQ(width(w, 66), std::nullopt);
  EXPECT_EQ(width(w, 67), 600);
  EXPECT_EQ(w->space_width, 250);
  // Code 65 gives 500 thousandths of size 10, which is 5. Code 68 is past the array and adds no
  // width here. Two characters with a spacing of 1 add 2, for a total of 7.
  EXPECT_EQ(measure_string_width(std::vector<std::uint8_t>{65, 68}, *w, 10, 1, 0), 10 * 0.5f + 2);
  // A Real FirstChar gives no /Widths table: Helvetica falls back, a Type 3 font gets nothing.
  auto real = widths_of("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /FirstChar 32.0 /LastChar 33 /Widths [1 2] >>");
  EXPECT_EQ(width(real, 'A'), 667);
  EXPECT_FALSE(widths_of("<< /Type /Font /Subtype /Type3 /FirstChar 32.0 /LastChar 33 /Widths [1 2] >>"));
  // A Type 3 font states its widths in its own glyph space, so the scale comes from its
  // FontMatrix, 0.01 here, and not from the usual thousandths.
  auto type3 = widths_of(
      "<< /Type /Font /Subtype /Type3 /FontMatrix [0.01 0 0 0.01 0 0] /FirstChar 65 /LastChar 67 /Widths [100 200 300] >>");
  ASSERT_TRUE(type3);
  EXPECT_FLOAT_EQ(type3->scale, 0.01f);
  EXPECT_EQ(type3->space_width, 90);
}

TEST(FontWidths, ShortAndLongStringsSumTheSameWidths) {
  // Whole widths, so that the float sums are exact: a long string (read through a table of the
  // codes) measures what its characters add up to, as a short one (read code by code) does.
  auto w = widths_of("<< /Type /Font /Subtype /Type1 /BaseFont /X /FirstChar 65 /LastChar 66 /Widths [500 250] >>");
  ASSERT_TRUE(w);
  w->widths[0x20] = 300;
  w->widths[0xFF] = 125;
  w->default_width = 1000;
  // "AB C\xFF" a unit: A 500, B 250, space 300, C (no width) 1000, 0xFF 125.
  const std::vector<std::uint8_t> unit{'A', 'B', ' ', 'C', 0xFF};
  // The strings run from 5 to 5000 bytes. 102 and 103 units are 510 and 515 bytes, which puts one
  // on either side of 512.
  for (int repeats : {1, 50, 102, 103, 400, 1000}) {
    std::vector<std::uint8_t> bytes;
    for (int r = 0; r < repeats; ++r) bytes.insert(bytes.end(), unit.begin(), unit.end());
    const float sum = static_cast<float>(2175 * repeats);
    // Character spacing counts once per byte and word spacing once per space. One unit at scale
    // 0.001 is 21.75 + 5 * 1.5 + 2 = 31.25.
    const float expected = 10 * (sum * w->scale) + 1.5f * static_cast<float>(bytes.size()) + 2 * static_cast<float>(repeats);
    EXPECT_EQ(measure_string_width(bytes, *w, 10, 1.5f, 2), expected) << repeats;
  }
}

TEST(FontWidths, AStringPastWhereItsSumGrowsMeasuresAsCodeByCode) {
  // Some 2^40 / 65535 codes of the widest width take the float sum to where adding one more
  // leaves it as it is; the spaces after that still count.
  auto w = widths_of("<< /Type /Font /Subtype /Type1 /BaseFont /X /FirstChar 65 /LastChar 66 /Widths [65535 3] >>");
  ASSERT_TRUE(w);
  w->widths[0x20] = 7;
  w->default_width = 0;
  // At 2^40 neighbouring floats are 131,072 apart, so adding 65,535, less than half of that,
  // rounds back to the same value. The sum gets there after about 16.8 million codes, and 17.5
  // million are certain to pass that point.
  std::vector<std::uint8_t> bytes(17'500'000, 'A');
  for (int i = 0; i < 3000; ++i) bytes.insert(bytes.end(), {'B', ' '});
  // The expected sum is added up one code at a time in float on purpose. Multiplying counts by
  // widths would give a larger number, as it would not stop growing at 2^40.
  float sum = 0;
  std::size_t spaces = 0;
  for (std::uint8_t b : bytes) {
    sum += static_cast<float>(b == 'A' ? 65535 : b == 'B' ? 3 : 7);
    // The widths 3 and 7 are lost in the large sum, but the spaces are counted apart from it, so
    // word spacing still adds 2 * 3000.
    spaces += b == ' ';
  }
  ASSERT_EQ(spaces, 3000u);
  const float expected = 10 * (sum * w->scale) + 1.5f * static_cast<float>(bytes.size()) + 2 * static_cast<float>(spaces);
  EXPECT_EQ(measure_string_width(bytes, *w, 10, 1.5f, 2), expected);
}

TEST(FontWidths, CompositeFontWidths) {
  auto cid = [](const std::string& descendant_extra, const std::string& font_extra = "") {
    return widths_of("<< /Type /Font /Subtype /Type0 /Encoding /Identity-H /DescendantFonts [6 0 R] " + font_extra + " >>",
                     {"<< /Type /Font /Subtype /CIDFontType2 " + descendant_extra + " >>"});
  };
  // The second entry lies inside the first range and comes later, so it replaces the width of CID
  // 15 alone: 10 to 14 and 16 to 20 keep 700.
  auto nested = cid("/W [10 20 700 15 [800]]");
  auto flat = cid("/W [10 20 700 15 800]");
  for (std::uint16_t code = 10; code <= 20; ++code) {
    EXPECT_EQ(width(nested, code), code == 15 ? 800 : 700) << code;
    EXPECT_EQ(width(flat, code), 700) << code;  // "15 800" opens a range without a width: the walk stops
  }
  // As in a simple font's array, an element that is no number leaves its CID without a width but
  // keeps its place, so 600 goes to CID 3.
  EXPECT_EQ(width(cid("/W [1 [500 /null 600]]"), 2), std::nullopt);
  EXPECT_EQ(width(cid("/W [1 [500 /null 600]]"), 3), 600);
  // The width of CID 3 is taken for the space when it is listed. Otherwise a quarter of the
  // default width is used, 600 / 4 = 150, and a default of zero gives 250 instead of a space of no
  // width.
  EXPECT_EQ(cid("/W [3 [278]]")->space_width, 278);
  EXPECT_EQ(cid("/DW 600")->space_width, 150);
  EXPECT_EQ(cid("/DW 0")->space_width, 250);
  EXPECT_EQ(cid("")->default_width, 1000);
  EXPECT_EQ(cid("", "/WMode 1")->writing_mode, 1);
  const auto table = *cid("");
  // Codes of a composite font take two bytes, so 00 01 is one code and the odd third byte is
  // dropped. The code has no width of its own and measures the default 1000, which is 1.0 at size
  // 1.
  EXPECT_EQ(measure_string_width(std::vector<std::uint8_t>{0, 1, 2}, table, 1, 0, 0), 1.0f);  // one code
  EXPECT_EQ(measure_string_width(std::vector<std::uint8_t>{}, table, 1, 0, 0), 0.0f);
}

// A subset prefix is six capitals and a plus sign, so "ABCDE+" with five letters stays part of the
// name and matches nothing. The oblique faces of Helvetica and Courier share the upright tables,
// while Times has a table of its own for bold italic.
TEST(FontWidths, StandardFontMetrics) {
  const struct {
    const char* name;
    const char* table;
  } cases[] = {
      {"ABCDEF+Arial,BoldItalic", "Helvetica-Bold"}, {"ABCDE+Symbol", nullptr}, {"Courier-Oblique", "Courier"},
      {"TimesNewRomanPS-BoldItalicMT", "Times-BoldItalic"}, {"SymbolMT", "Symbol"}, {"ZapfDingbats", "ZapfDingbats"},
      {"Garamond", nullptr},
  };
  for (const auto& c : cases) {
    auto got = standard_font_metrics(c.name);
    if (!c.table) {
      EXPECT_FALSE(got) << c.name;
      continue;
    }
    ASSERT_TRUE(got) << c.name;
    // Comparing the data pointers shows that both names lead to the same table, where equal
    // contents alone would not.
    EXPECT_EQ(got->data(), standard_font_metrics(c.table)->data()) << c.name;
  }
  EXPECT_EQ(standard_font_metrics("Helvetica")->size(), 229u);
  EXPECT_EQ(standard_font_metrics("Symbol")->size(), 190u);
  EXPECT_EQ(standard_font_metrics("ZapfDingbats")->size(), 202u);
  EXPECT_EQ(standard_char_width("Times-Roman", 0xAD), standard_char_width("Times-Roman", '-'));
  // In Helvetica "f" is 278 and "i" is 222. The snowman is not in the table and counts 500, so the
  // sum is 1000.
  EXPECT_EQ(sum_char_widths("fi\xE2\x98\x83", "Helvetica"), 278 + 222 + 500);
  std::string snowmen;
  for (int i = 0; i < 200; ++i) snowmen += "\xE2\x98\x83";
  EXPECT_EQ(sum_char_widths(snowmen, "Helvetica"), 65535);  // 200 x 500 saturates
}

TEST(FontWidths, StandardFontFallbackThroughTheEncoding) {
  auto times = widths_of("<< /Type /Font /Subtype /Type1 /BaseFont /Times-Italic /Encoding /WinAnsiEncoding >>");
  // WinAnsi puts the right single quotation mark at 0x92. The width is found through that
  // character, as the metrics of a standard font know nothing of the font's codes.
  EXPECT_EQ(width(times, 0x92), 333);
  EXPECT_EQ(times->default_width, 500);
  auto diffs = widths_of(
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding << /Differences [65 /B /f_f /nosuchglyph] >> >>");
  EXPECT_EQ(width(diffs, 65), 667);        // B
  EXPECT_EQ(width(diffs, 66), 278 + 278);  // f_f: two f widths
  // A name that is no known glyph leaves 67 without a width. The code does not fall back on "C",
  // which it would stand for without the /Differences entry.
  EXPECT_EQ(width(diffs, 67), std::nullopt);
  EXPECT_EQ(width(diffs, 10), std::nullopt);
  auto symbol = widths_of("<< /Type /Font /Subtype /Type1 /BaseFont /Symbol >>");
  EXPECT_EQ(width(symbol, 'a'), 631);  // alpha under the Symbol encoding
}

TEST(FontWidths, ImplicitSymbolicEncoding) {
  const struct {
    std::string font;
    BaseEncodingKind kind;
  } cases[] = {
      {"/BaseFont /Symbol", BaseEncodingKind::Symbol},
      {"/BaseFont /Symbol /Encoding /SymbolEncoding", BaseEncodingKind::Symbol},
      {"/BaseFont /Symbol /Encoding << /Differences [] >>", BaseEncodingKind::Symbol},
      {"/BaseFont /Symbol /Encoding /WinAnsiEncoding", BaseEncodingKind::None},
      {"/BaseFont /ZapfDingbats", BaseEncodingKind::ZapfDingbats},
      {"/BaseFont /Helvetica", BaseEncodingKind::None},
  };
  // The encoding built into Symbol or ZapfDingbats applies when the font states none, names that
  // same encoding, or has a dictionary without a base. Naming WinAnsi overrides it, which gives
  // None just as for an ordinary font.
  for (const auto& c : cases) {
    auto doc = font_document({"<< /Type /Font /Subtype /Type1 " + c.font + " >>"});
    ASSERT_TRUE(doc);
    EXPECT_EQ(implicit_symbolic_encoding(*doc, font_of(*doc)), c.kind) << c.font;
  }
}

TEST(FontWidths, LogLines) {
  testing::LogCapture log("pdf_kestrel::extractor::fonts");
  // The returned table is ignored, as building it writes the two lines that are checked. The
  // padding of the columns is part of the expected text.
  widths_of("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
  const std::string text = log.text();
  EXPECT_NE(text.find("font F1         sub=Type1        base=Helvetica                                     "
                      "toUni=false  enc=WinAnsiEncoding      cid=false"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("  base14 fallback widths for Helvetica (218 codes mapped)"), std::string::npos) << text;
}

// ---- Type 3 tables

TEST(Type3Tables, HeightFactorsAndFlippedFonts) {
  // The factor is the height of the box times the size of the matrix's vertical scale, and a
  // product of 1 needs no entry. From -200 to 800 at scale 1 gives 1000. In the case with a
  // reference, object 6 holds -0.5, so 1000 * 0.5 gives 500 and the negative sign marks the font
  // as flipped.
  const struct {
    std::string font;
    std::optional<float> factor;
    bool flipped;
  } cases[] = {
      {"/Subtype /Type3 /FontMatrix [0.001 0 0 0.001 0 0] /FontBBox [0 0 1000 1000]", std::nullopt, false},
      {"/Subtype /Type3 /FontMatrix [1 0 0 1 0 0] /FontBBox [0 0 1 1]", std::nullopt, false},
      {"/Subtype /Type3 /FontMatrix [1 0 0 1 0 0] /FontBBox [0 -200 800 800]", 1000.0f, false},
      {"/Subtype /Type3 /FontMatrix [0.01 0 0 -0.01 0 0] /FontBBox [0 0 100 100]", std::nullopt, true},
      {"/Subtype /Type3 /FontMatrix [0.001 0 0 0.001 0 0] /FontBBox [0 0 0 0]", std::nullopt, false},
      {"/Subtype /Type3 /FontMatrix [0.01 0 0 -0.01 0 0] /FontBBox [0 0 100]", std::nullopt, true},
      {"/Subtype /Type3 /FontMatrix [0.001 0 0 6 0 R 0 0] /FontBBox [0 0 1000 1000]", 500.0f, true},
      {"/Subtype /Type1 /FontMatrix [1 0 0 -1 0 0] /FontBBox [0 -200 800 800]", std::nullopt, false},
  };
  // The two collectors work independently: a box of three numbers gives no factor, yet the font
  // still counts as flipped. Fonts of other types are left out of both results.
  for (const auto& c : cases) {
    auto doc = font_document({"<< /Type /Font " + c.font + " >>"}, {"-0.5"});
    ASSERT_TRUE(doc);
    const auto fonts = page_font_map(*doc);
    const auto factors = collect_type3_font_boxes(*doc, fonts);
    if (c.factor) EXPECT_FLOAT_EQ(factors.at("F1"), *c.factor) << c.font;
    else EXPECT_FALSE(factors.contains("F1")) << c.font;
    EXPECT_EQ(collect_type3_font_matrices(*doc, fonts).contains("F1"), c.flipped) << c.font;
  }
}

// ---- Style

std::vector<std::uint8_t> os2_table(std::uint16_t weight, std::uint16_t fs_selection, std::size_t size = 78) {
  std::vector<std::uint8_t> t(size, 0);
  t[4] = static_cast<std::uint8_t>(weight >> 8), t[5] = static_cast<std::uint8_t>(weight);
  // fsSelection takes bytes 62 and 63, so a table shorter than 64 bytes goes without it instead of
  // being written past its end.
  if (size >= 64) t[62] = static_cast<std::uint8_t>(fs_selection >> 8), t[63] = static_cast<std::uint8_t>(fs_selection);
  return t;
}

TEST(FontStyle, DescriptorProgramAndName) {
  // Wraps the given tables in a program of two empty glyphs, so that OS/2, or its absence, is what
  // differs between the cases.
  auto program_with = [](std::map<std::string, std::vector<std::uint8_t>> tables) {
    TestFont f;
    f.glyphs.assign(2, {});
    f.raw_tables = std::move(tables);
    return chars_of_bytes(build_truetype(f));
  };
  // The words list weight, italic, bold, monospace and bold source, with 2 and 255 for monospace
  // and source that nothing decided. Weight 1000 is held to 900, and weight 0 counts as missing,
  // so that /FontWeight 700.4 is used and rounded to 700. An angle of -12 makes the font italic,
  // -3 does not. Flags 262144 is the ForceBold bit, which sets bold but leaves the weight of 400.
  const struct {
    const char* name;
    std::string font;
    std::string descriptor;
    std::optional<std::string> program;
    FontStyleWord word;
  } cases[] = {
      {"ItalicAngle -12", "/Subtype /TrueType /BaseFont /X", "/ItalicAngle -12 /Flags 32", std::nullopt,
       {std::nullopt, true, false, 2, 255}},
      {"ItalicAngle -3", "/Subtype /TrueType /BaseFont /X", "/ItalicAngle -3 /Flags 32", std::nullopt,
       {std::nullopt, false, false, 2, 255}},
      {"usWeightClass 1000", "/Subtype /TrueType /BaseFont /X", "/Flags 32",
       program_with({{"OS/2", os2_table(1000, 0)}}), {900, false, false, 2, 255}},
      {"usWeightClass 350, bold and italic", "/Subtype /TrueType /BaseFont /X", "/Flags 32",
       program_with({{"OS/2", os2_table(350, 0x21)}}), {350, true, true, 2, 1}},
      {"usWeightClass 0, FontWeight 700.4", "/Subtype /TrueType /BaseFont /X", "/Flags 32 /FontWeight 700.4",
       program_with({{"OS/2", os2_table(0, 0)}}), {700, false, false, 2, 255}},
      {"ForceBold over a regular OS/2", "/Subtype /TrueType /BaseFont /X", "/Flags 262144",
       program_with({{"OS/2", os2_table(400, 0)}}), {400, false, true, 2, 1}},
      {"FixedPitch", "/Subtype /TrueType /BaseFont /X", "/Flags 33", program_with({}), {std::nullopt, false, false, 1, 255}},
      {"Type3 with a bold name", "/Subtype /Type3 /BaseFont /Arial-Bold", "/Flags 32", std::nullopt,
       {std::nullopt, false, false, 2, 255}},
      {"no descriptor", "/Subtype /Type1 /BaseFont /Courier-Bold", "", std::nullopt, {700, false, false, 2, 255}},
  };
  for (const auto& c : cases) {
    std::string font = "<< /Type /Font " + c.font;
    if (!c.descriptor.empty()) font += " /FontDescriptor 6 0 R";
    font += " >>";
    // Object 7 is in the document in each case, but the descriptor refers to it just for the cases
    // that have a program. The others have no embedded program, not an empty one.
    std::string descriptor = "<< /Type /FontDescriptor " + c.descriptor + (c.program ? " /FontFile2 7 0 R" : "") + " >>";
    auto doc = font_document({font}, {descriptor, testing::stream_object("", c.program.value_or(""))});
    ASSERT_TRUE(doc) << c.name;
    FontProgramCache cache;
    EXPECT_EQ(font_style_from_descriptor(*doc, font_of(*doc), cache), c.word) << c.name;
  }
  // The descriptor read gives a bold name its weight alone, as in the last case above. The bold
  // mark and its source 0 come from this separate step.
  const FontStyleWord bold = apply_font_name_style({}, "Arial-Bold");
  EXPECT_TRUE(bold.bold);
  EXPECT_EQ(bold.bold_source, 0);
}

// The bytes as a zlib stream of stored blocks: programs of one size pack to one size.
std::string stored_zlib(const std::string& data) {
  std::string out = "\x78\x01";
  // These are the two running sums of the Adler-32 checksum, taken over the data before packing.
  std::uint32_t a = 1, b = 0;
  for (unsigned char c : data) {
    a = (a + c) % 65521;
    b = (b + a) % 65521;
  }
  // The condition at == 0 gives empty data one block too, since a stream needs a final block. The
  // step is 65535, the largest length a stored block can state.
  for (std::size_t at = 0; at == 0 || at < data.size(); at += 65535) {
    const std::size_t n = std::min<std::size_t>(65535, data.size() - at);
    // A block starts with its final mark, 1 for the last block and 0 before that. 70,000 bytes
    // give a block of 65,535 marked 0 and one of 4,465 marked 1.
    out += static_cast<char>(at + n >= data.size() ? 1 : 0);
    // The length is followed by its complement, both with the low byte first. An inflater compares
    // the two, which is what the damaged streams below rely on.
    for (std::size_t v : {n, n ^ 0xFFFF}) out += {static_cast<char>(v & 0xFF), static_cast<char>(v >> 8 & 0xFF)};
    out += data.substr(at, n);
  }
  // Unlike the block lengths, the checksum is stored with its highest byte first.
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((b << 16 | a) >> shift & 0xFF);
  return out;
}

// A face embedded by several fonts is read once: a program with the same raw bytes and the same
// decoding takes the earlier program's facts; the same raw bytes decoded another way do not, and
// nor do other raw bytes of the same length, whether they inflate or not.
TEST(FontStyle, ProgramsWithTheSameBytesShareTheirFacts) {
  auto program = [](std::uint16_t weight, std::uint16_t fs_selection) {
    TestFont f;
    f.glyphs.assign(2, {});
    f.raw_tables = {{"OS/2", os2_table(weight, fs_selection)}};
    return chars_of_bytes(build_truetype(f));
  };
  // The ">" ends the data for the ASCIIHexDecode filter. It is part of the raw bytes that are
  // compared.
  auto hex_program = [&](std::uint16_t weight, std::uint16_t fs_selection) {
    std::string hex;
    for (unsigned char b : program(weight, fs_selection)) hex += fmt::format("{:02X}", b);
    return hex + ">";
  };
  const std::string bold = hex_program(700, 0x20), light = hex_program(300, 0);
  const std::string packed_bold = stored_zlib(program(700, 0x20)), packed_light = stored_zlib(program(300, 0));
  // The light and the bold program must be equally long when packed, or their lengths would tell
  // them apart and the contents would not have to be compared.
  ASSERT_EQ(packed_bold.size(), packed_light.size());
  std::string packed_damaged = packed_bold;
  // Byte 3 follows the two header bytes and the block's final mark, so it is the low byte of the
  // length. Changing one bit makes it disagree with its complement: the stream no longer inflates
  // but keeps its size.
  packed_damaged[3] = static_cast<char>(packed_damaged[3] ^ 1);  // the first block's length
  const struct {
    std::string filter;
    std::string raw;
    FontStyleWord word;
  } programs[] = {
      {"/Filter /ASCIIHexDecode", bold, {700, false, true, 2, 1}},
      {"/Filter /ASCIIHexDecode", bold, {700, false, true, 2, 1}},
      {"/Filter [/ASCIIHexDecode /ASCIIHexDecode]", bold, {std::nullopt, false, false, 2, 255}},
      {"/Filter /ASCIIHexDecode /DecodeParms << >>", bold, {std::nullopt, false, false, 2, 255}},  // not decoded
      {"/Filter /ASCIIHexDecode", light, {300, false, false, 2, 255}},
      {"/Filter /FlateDecode", packed_light, {300, false, false, 2, 255}},
      {"/Filter /FlateDecode", packed_bold, {700, false, true, 2, 1}},
      {"/Filter /FlateDecode", packed_damaged, {std::nullopt, false, false, 2, 255}},
      {"/Filter /FlateDecode", packed_bold, {700, false, true, 2, 1}},
  };
  // With nine programs the fonts are objects 5 to 13, the descriptors 14 to 22 and the program
  // streams 23 to 31. The numbers in the two loops below follow from this order.
  const std::size_t n = std::size(programs);
  std::vector<std::string> fonts, extra;
  for (std::size_t i = 0; i < n; ++i)
    fonts.push_back("<< /Type /Font /Subtype /TrueType /BaseFont /X /FontDescriptor " + std::to_string(5 + n + i) +
                    " 0 R >>");
  for (std::size_t i = 0; i < n; ++i)
    extra.push_back("<< /Type /FontDescriptor /Flags 32 /FontFile2 " + std::to_string(5 + 2 * n + i) + " 0 R >>");
  for (const auto& p : programs) extra.push_back(testing::stream_object(p.filter, p.raw));
  auto doc = font_document(fonts, extra);
  ASSERT_TRUE(doc);
  const auto page = page_font_map(*doc);
  FontProgramCache shared;
  // Each font is read with a new cache and with the one that has seen the earlier fonts. A match
  // made wrongly in the shared cache would show as a difference between the two.
  for (std::size_t i = 0; i < n; ++i) {
    const Object& font = page.at("F" + std::to_string(i + 1));
    FontProgramCache alone;
    EXPECT_EQ(font_style_from_descriptor(*doc, font, alone), programs[i].word) << i;
    EXPECT_EQ(font_style_from_descriptor(*doc, font, shared), programs[i].word) << i;
  }
  std::size_t shared_entries = 0;
  for (const auto& [key, ids] : shared.styled_programs_by_entries) shared_entries += ids.size();
  EXPECT_EQ(shared_entries, n - 2);  // two programs matched earlier ones and were not read
}

// The blank-glyph and glyph-name readers read a program whole under the style read's cap; the style
// read then takes the facts they kept instead of inflating the program again, and those are the
// facts it reads itself, whether the program is unfiltered, inflates, or does not.
TEST(FontStyle, ProgramsReadForGlyphsKeepTheStyleFacts) {
  TestFont f;
  f.glyphs = {{500, true}, {500, false}, {600, true}};
  f.subtables = {{3, 0, {{0xF020, 1}, {0xF041, 2}}}};
  f.raw_tables = {{"OS/2", os2_table(700, 0x21)}};
  const std::string face = chars_of_bytes(build_truetype(f));
  std::string damaged = stored_zlib(face);
  damaged[3] = static_cast<char>(damaged[3] ^ 1);  // the first block's length
  const FontStyleWord bold_italic{700, true, true, 2, 1}, nothing{std::nullopt, false, false, 2, 255};
  const struct {
    const char* name;
    std::string program;
    FontStyleWord word;
  } programs[] = {
      {"unfiltered", testing::stream_object("", face), bold_italic},
      {"deflated", testing::stream_object("/Filter /FlateDecode", stored_zlib(face)), bold_italic},
      {"not inflating", testing::stream_object("/Filter /FlateDecode", damaged), nothing},
  };
  const std::string font = "<< /Type /Font /Subtype /TrueType /BaseFont /Sym /FontDescriptor 6 0 R >>";
  for (const auto& p : programs) {
    // Flags 4 without an /Encoding is what makes blank_glyph_codes look into the program. With
    // other flags it could return early and keep no facts.
    auto doc = font_document({font}, {"<< /Type /FontDescriptor /Flags 4 /FontFile2 7 0 R >>", p.program});
    ASSERT_TRUE(doc) << p.name;
    FontProgramCache alone;
    EXPECT_EQ(font_style_from_descriptor(*doc, font_of(*doc), alone), p.word) << p.name;
    // The two readers are tried with separate caches, so that the facts found in one cannot come
    // from the other.
    for (const bool blanks : {true, false}) {
      FontProgramCache cache;
      if (blanks) blank_glyph_codes(*doc, font_of(*doc), cache);
      else load_embedded_font_program(*doc, font_of(*doc), {{65, "g1"}}, cache);
      // Facts are kept under the number of the program stream, 7, and not under that of the font
      // or its descriptor. A program that does not inflate has an entry as well, which says that
      // nothing was found.
      EXPECT_TRUE(cache.program_styles.contains(ObjectId{7, 0})) << p.name << blanks;
      EXPECT_EQ(font_style_from_descriptor(*doc, font_of(*doc), cache), p.word) << p.name << blanks;
    }
  }
}

// A TrueType program of `glyphs` empty glyphs whose OS/2 table says weight 700, bold and italic;
// its bytes as they are and in hexadecimal.
struct BoldProgram {
  std::string raw, hex;
};
BoldProgram bold_program(std::size_t glyphs) {
  TestFont face;
  face.glyphs.assign(glyphs, {});
  face.raw_tables = {{"OS/2", os2_table(700, 0x21)}};
  BoldProgram out{chars_of_bytes(build_truetype(face)), {}};
  // The closing ">" is left to the callers, which add it when they make the stream.
  for (unsigned char b : out.raw) out.hex += fmt::format("{:02X}", b);
  return out;
}

// The code-map pass reads the programs of composite fonts whole in two cases: a font without a
// ToUnicode map, and one whose ToUnicode stream is no CMap, which falls back on its program's map.
// Either way the style facts it keeps are the ones the style read would find, and it keeps none
// where that read would go its own way (a decoding that fails leaves it the raw bytes).
TEST(FontStyle, TheCodeMapPassKeepsTheFactsOfTheProgramsItReads) {
  const auto [program, hex] = bold_program(2);
  const struct {
    const char* name;
    std::string stream;
    bool kept;
  } cases[] = {
      {"plain program", testing::stream_object("", program), true},
      {"hex program", testing::stream_object("/Filter /ASCIIHexDecode", hex + ">"), true},
      {"not a program", testing::stream_object("", "not a font"), true},
      {"failed decoding", testing::stream_object("/Filter /FlateDecode", program), false},
      {"empty", testing::stream_object("", ""), false},
  };
  // Five cases give five blocks of objects: fonts from 5, descendants from 10, descriptors from
  // 15, programs from 20 and, in the second round, ToUnicode streams from 25. The offsets 5 + k *
  // n below are the starts of these blocks.
  const std::size_t n = std::size(cases);
  for (const bool broken_tounicode : {false, true}) {
    SCOPED_TRACE(broken_tounicode ? "a ToUnicode stream that is no CMap" : "no ToUnicode map");
    std::vector<std::string> fonts, extra;
    for (std::size_t i = 0; i < n; ++i)
      fonts.push_back("<< /Type /Font /Subtype /Type0 /BaseFont /X /Encoding /Identity-H /DescendantFonts [" +
                      std::to_string(5 + n + i) + " 0 R]" +
                      (broken_tounicode ? " /ToUnicode " + std::to_string(5 + 4 * n + i) + " 0 R" : std::string()) +
                      " >>");
    for (std::size_t i = 0; i < n; ++i)
      extra.push_back("<< /Type /Font /Subtype /CIDFontType2 /BaseFont /X /FontDescriptor " +
                      std::to_string(5 + 2 * n + i) + " 0 R >>");
    for (std::size_t i = 0; i < n; ++i)
      extra.push_back("<< /Type /FontDescriptor /Flags 32 /FontFile2 " + std::to_string(5 + 3 * n + i) + " 0 R >>");
    for (const auto& c : cases) extra.push_back(c.stream);
    if (broken_tounicode)
      for (std::size_t i = 0; i < n; ++i) extra.push_back(testing::stream_object("", "no cmap here"));
    auto doc = font_document(fonts, extra);
    ASSERT_TRUE(doc);
    ProgramStyles kept;
    // One pass over the document handles the five fonts together, so a program that cannot be read
    // must not keep the facts of the others from being stored.
    prebuild_tounicode_maps(*doc, &kept);
    const auto page = page_font_map(*doc);
    for (std::size_t i = 0; i < n; ++i) {
      const Object& font = page.at("F" + std::to_string(i + 1));
      const ObjectId program_id{static_cast<int>(5 + 3 * n + i), 0};
      EXPECT_EQ(kept.contains(program_id), cases[i].kept) << cases[i].name;
      FontProgramCache read, seeded;
      // The seeded cache starts with the facts from the pass, the other one empty. Equal words
      // show that kept facts never change what the style read reports, and where nothing was kept
      // both read the program themselves.
      seeded.program_styles = kept;
      EXPECT_EQ(font_style_from_descriptor(*doc, font, seeded), font_style_from_descriptor(*doc, font, read))
          << cases[i].name;
    }
    FontProgramCache read;
    // The comparisons above would also hold if both reads found nothing, so one known weight is
    // checked as well.
    EXPECT_EQ(font_style_from_descriptor(*doc, page.at("F1"), read).weight, 700);
  }
}

// A composite font whose ToUnicode map looks renumbered (codes from 16, widths from CID 1) has its
// program read under the agreement cap to tell which numbering it draws. The facts kept from that
// read, decoded or raw, are the ones the style read finds; with a CIDToGIDMap the agreement test
// is not made, and the facts come from the whole program the later repair steps read.
TEST(FontStyle, TheToUnicodeRepairKeepsTheFactsOfTheProgramItReads) {
  using namespace testing_fonts;
  const auto [program, hex] = bold_program(4);
  const struct {
    const char* name;
    std::string stream;
    bool cid_to_gid;
    bool kept;
    std::optional<std::uint16_t> weight;
  } cases[] = {
      {"plain program", testing::stream_object("", program), false, true, 700},
      {"hex program", testing::stream_object("/Filter /ASCIIHexDecode", hex + ">"), false, true, 700},
      {"failed decoding: the raw bytes", testing::stream_object("/Filter /FlateDecode", program), false, true, 700},
      {"not a program", testing::stream_object("", "not a font"), false, true, std::nullopt},
      {"empty", testing::stream_object("", ""), false, true, std::nullopt},
      {"glyphs mapped by a table", testing::stream_object("", program), true, true, 700},
  };
  for (const auto& c : cases) {
    Type0Parts parts;
    // The empty vector is there to make type0_objects write the /FontFile2 entry. The stream of
    // the case takes its place further down.
    parts.program = std::vector<std::uint8_t>{};
    // The map has codes 16 to 18 for "a" to "c", while the /W array below starts at CID 1 and
    // lists three widths. The two runs are equally long but 15 apart, which is what makes the map
    // look renumbered.
    parts.tounicode = tounicode_cmap({{"0010", "0061"}, {"0011", "0062"}, {"0012", "0063"}});
    parts.descendant_extra = "/W [1 [500 500 500]]";
    // Four entries that send CIDs 0 to 3 to the glyphs of the same number. The table changes no
    // glyph, so its presence alone decides which way the program is read.
    if (c.cid_to_gid) parts.cid_to_gid = std::vector<std::uint8_t>{0, 0, 0, 1, 0, 2, 0, 3};
    std::vector<std::string> objects = type0_objects(parts);
    // Object numbers start at 1 and the list at 0. The stream replaces the empty one in place, so
    // the references to object 8 still hold.
    objects[kProgramObject - 1] = c.stream;
    auto doc = load_objects(objects);
    ASSERT_TRUE(doc) << c.name;
    ProgramStyles kept;
    prebuild_tounicode_maps(*doc, &kept);
    EXPECT_EQ(kept.contains(ObjectId{kProgramObject, 0}), c.kept) << c.name;
    const Object font = page_font_map(*doc).at("F1");
    FontProgramCache read, seeded;
    seeded.program_styles = kept;
    const FontStyleWord word = font_style_from_descriptor(*doc, font, read);
    EXPECT_EQ(font_style_from_descriptor(*doc, font, seeded), word) << c.name;
    // The style read without kept facts is checked against the known weight, so that two equally
    // empty words do not pass for agreement.
    EXPECT_EQ(word.weight, c.weight) << c.name;
  }
}

TEST(FontStyle, MonospaceByWidths) {
  // Odd codes get width `a` and even codes `b`, so with 20 codes either width covers half of the
  // table.
  auto table = [](std::uint16_t a, std::uint16_t b, std::uint16_t codes) {
    FontWidths w;
    for (std::uint16_t c = 0; c < codes; ++c) w.widths[c] = c % 2 ? a : b;
    return w;
  };
  // The answer is 1 for fixed pitch, 0 for not and 2 for undecided. Widths 500 and 501 still count
  // as equal, 500 and 510 do not. Five codes are too few to judge by, even though their widths are
  // the same, and so is an empty table.
  EXPECT_EQ(is_monospace_by_widths(table(500, 501, 20)), 1);
  EXPECT_EQ(is_monospace_by_widths(table(500, 510, 20)), 0);
  EXPECT_EQ(is_monospace_by_widths(table(600, 600, 5)), 2);
  EXPECT_EQ(is_monospace_by_widths(FontWidths{}), 2);
}

}  // namespace
}  // namespace pdf_kestrel
