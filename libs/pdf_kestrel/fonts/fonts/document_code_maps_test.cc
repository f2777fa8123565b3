/*
 * Exercises the document-wide pass and the per-page builder on small PDFs assembled from lists of
 * object texts, where an object's number is its position counted from 1. The PrebuildToUnicodeMaps
 * tests run the pass through `prebuild` and check both the stored maps, read with `text_of`, and
 * the debug log that tells which source was used. The DocumentEntry tests convert whole PDFs to
 * markdown, so they also cover how pages find those maps. Adding or moving an object shifts the
 * numbers written into references, expected keys and log messages.
 */
#include "fonts/document_code_maps.h"

#include <gtest/gtest.h>

#include "fonts/font_documents_for_tests.h"
#include "fonts/truetype_builder_for_tests.h"
#include "pdf_kestrel/lib.h"

namespace pdf_kestrel {
namespace {

using testing_fonts::Type0Parts;

// The search resumes one character after each hit, so overlapping matches count too.
std::size_t count_of(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
  return n;
}

// The text a two-byte code decodes to with the primary map stored under the key.
std::optional<std::string> text_of(const DocumentCodeMaps& maps, std::uint32_t key, std::uint16_t code) {
  // No map under the key and an entry without a primary map give the same empty answer, which
  // tests use to expect that nothing was stored.
  auto it = maps.find(key);
  if (it == maps.end() || !it->second.primary) return std::nullopt;
  const ToUnicodeMap& map = *it->second.primary;
  // One-byte maps are asked for the code directly. Other maps get it as two bytes, high byte
  // first, as a shown string holds it: 0x0041 becomes 00 41.
  if (map.code_byte_length == 1) return code_map_lookup(map, code);
  const std::uint8_t bytes[2] = {static_cast<std::uint8_t>(code >> 8), static_cast<std::uint8_t>(code)};
  return decode_with_code_map(map, bytes);
}

// Code 3 reads as "A" and code 4 as "B". The four-digit codes are why the log is expected to
// report a code length of 2.
const std::string kCmapAB = testing_fonts::tounicode_cmap({{"0003", "0041"}, {"0004", "0042"}});

// The maps of one run together with the log text it wrote.
struct Prebuilt {
  DocumentCodeMaps maps;
  std::string log;
};

Prebuilt prebuild(const std::vector<std::string>& objects) {
  // The capture has to exist before the pass runs, and its text is taken before it goes out of
  // scope.
  testing::LogCapture log("pdf_kestrel::tounicode");
  auto doc = testing_fonts::load_objects(objects);
  EXPECT_TRUE(doc);
  if (!doc) return {};
  DocumentCodeMaps maps = prebuild_tounicode_maps(*doc);
  return {std::move(maps), log.text()};
}

// Two pages (objects 3 and 4) with the resources given; objects from 5 on follow.
std::vector<std::string> two_pages(const std::string& resources3, const std::string& resources4) {
  // These fill objects 1 to 4, so the first object a test appends is number 5.
  return {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>",
          "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources " + resources3 + " >>",
          "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources " + resources4 + " >>"};
}

TEST(PrebuildToUnicodeMaps, SharedStreamsAreParsedOncePerDocumentInNameOrder) {
  // Objects: 5 and 6 fonts sharing ToUnicode 7; 8 a font with ToUnicode 9.
  auto objects = two_pages("<< /Font << /F2 5 0 R /F10 8 0 R >> >>", "<< /Font << /F1 6 0 R >> >>");
  objects.push_back("<< /Type /Font /Subtype /Type1 /BaseFont /A /ToUnicode 7 0 R >>");
  objects.push_back("<< /Type /Font /Subtype /Type1 /BaseFont /B /ToUnicode 7 0 R >>");
  objects.push_back(testing::stream_object("", kCmapAB));
  objects.push_back("<< /Type /Font /Subtype /Type1 /BaseFont /C /ToUnicode 9 0 R >>");
  objects.push_back(testing::stream_object("", kCmapAB));
  const Prebuilt p = prebuild(objects);
  // Three fonts name two streams, so two maps are stored.
  EXPECT_EQ(p.maps.size(), 2u);
  EXPECT_EQ(text_of(p.maps, 7, 3), "A");
  // The object number is padded to six columns in the message, hence the run of spaces after the
  // 7. A count of one shows that the second page's /F1 did not parse stream 7 again.
  EXPECT_EQ(count_of(p.log, "CMap obj=7      code_byte_length=2 char_map=2 ranges=0"), 1u) << p.log;
  // The space after each number keeps the search from matching a longer number that starts with
  // the same digit.
  EXPECT_LT(p.log.find("CMap obj=9 "), p.log.find("CMap obj=7 ")) << p.log;  // /F10 before /F2
}

TEST(PrebuildToUnicodeMaps, FormXObjectsAreWalkedOncePerPage) {
  // 5: a form listing itself and, indirectly-resourced, form 7; 6 and 8 fonts; 9 an image.
  auto objects = two_pages("<< /XObject << /Fm0 5 0 R /Im0 9 0 R >> >>", "<< >>");
  // /Self points back at object 5, the form that holds it. The walk ends only because the visited
  // set refuses a second visit.
  objects.push_back(testing::stream_object(
      "/Type /XObject /Subtype /Form /BBox [0 0 10 10] "
      "/Resources << /Font << /F1 6 0 R >> /XObject << /Self 5 0 R /Inner 7 0 R >> >>",
      ""));
  objects.push_back("<< /Type /Font /Subtype /Type1 /BaseFont /A /ToUnicode 10 0 R >>");
  objects.push_back(
      testing::stream_object("/Type /XObject /Subtype /Form /BBox [0 0 10 10] /Resources 11 0 R", ""));
  objects.push_back("<< /Type /Font /Subtype /Type1 /BaseFont /B /ToUnicode 12 0 R >>");
  // The image sits in the same /XObject dictionary as the form and has to be passed over without
  // stopping the walk.
  objects.push_back(testing::stream_object("/Type /XObject /Subtype /Image /Width 1 /Height 1", "x"));
  objects.push_back(testing::stream_object("", kCmapAB));
  objects.push_back("<< /Font << /F1 8 0 R >> >>");
  objects.push_back(testing::stream_object("", kCmapAB));
  const Prebuilt p = prebuild(objects);
  // Font 6 lies in the resources written directly in form 5, so its stream 10 has a map.
  EXPECT_TRUE(p.maps.contains(10));
  EXPECT_FALSE(p.maps.contains(12));  // the inner form's resources are a reference
}

TEST(PrebuildToUnicodeMaps, DeeplyNestedFormsDoNotExhaustTheStack) {
  // Each level would cost a nested call if the walk were recursive; here it costs a frame on a
  // heap-held stack.
  constexpr int kDepth = 100000;
  auto objects = two_pages("<< /XObject << /X 5 0 R >> >>", "<< >>");
  for (int i = 0; i < kDepth; ++i) {
    // Form i is object 5 + i and lists object 6 + i. The last one, object 100004, lists no form
    // but a font, object 100005, so that font is reached only after the full chain has been
    // walked.
    const std::string inner = i + 1 < kDepth ? "/XObject << /X " + std::to_string(6 + i) + " 0 R >>" : "";
    const std::string font = i + 1 < kDepth ? "" : "/Font << /F1 " + std::to_string(6 + i) + " 0 R >>";
    objects.push_back(testing::stream_object(
        "/Type /XObject /Subtype /Form /BBox [0 0 1 1] /Resources << " + inner + font + " >>", ""));
  }
  // The font follows the last form and its /ToUnicode stream comes next: objects 100005 and
  // 100006.
  const int font = 5 + kDepth, tounicode = font + 1;
  objects.push_back("<< /Type /Font /Subtype /Type1 /BaseFont /A /ToUnicode " + std::to_string(tounicode) + " 0 R >>");
  objects.push_back(testing::stream_object("", kCmapAB));
  const Prebuilt p = prebuild(objects);
  EXPECT_TRUE(p.maps.contains(static_cast<std::uint32_t>(tounicode)));
}

TEST(PrebuildToUnicodeMaps, FontsWithoutToUnicode) {
  testing_fonts::TestFont program;
  program.glyphs.assign(40, {});
  // The cmap leads from "A" to glyph 36. The pass needs the reverse, so the two-byte code 36 is
  // expected to read as "A".
  program.cmap = std::map<std::uint16_t, std::uint16_t>{{'A', 36}};
  // `key` is the object number the map should be filed under, and an absent `want` means that no
  // map is expected at all.
  struct Case {
    const char* name;
    Type0Parts parts;
    std::uint32_t key;
    std::uint16_t code;
    std::optional<std::string> want;
    const char* message;
  };
  Type0Parts embedded;
  embedded.program = testing_fonts::build_truetype(program);
  // Without a program the key falls back to the descendant's number, which is why this case and
  // the next two expect kDescendantObject.
  Type0Parts unicode_w;
  unicode_w.encoding = "/Identity-V";
  // Gives CIDs 65 to 90 one width. Those are the codes of "A" to "Z", so the codes are taken as
  // characters.
  unicode_w.descendant_extra = "/W [65 90 600]";
  // Copies the /Identity-V encoding as well; the messages say "Identity-H" for both names because
  // that text is fixed.
  Type0Parts gid_w = unicode_w;
  // CIDs 1 to 30 are no printable characters, so the widths give no reason to read codes as text
  // and nothing is stored.
  gid_w.descendant_extra = "/W [1 30 600]";
  Type0Parts collection;
  // In the Adobe-Japan1 collection CID 1 is the space, which is the text expected for code 1
  // below.
  collection.ordering = "Japan1";
  const Case cases[] = {
      {"embedded program", embedded, testing_fonts::kProgramObject, 36, "A",
       "TrueType CMap obj=8      (embedded font) char_map=1"},
      {"CIDs that look like Unicode", unicode_w, testing_fonts::kDescendantObject, 0x41, "A",
       "Identity-H font obj=6: W array CIDs look like Unicode \xE2\x80\x94 using passthrough"},
      {"glyph-numbered CIDs", gid_w, testing_fonts::kDescendantObject, 0x41, std::nullopt,
       "Identity-H font obj=6: no decoding possible (stripped cmap, GID-based CIDs)"},
      {"character collection", collection, testing_fonts::kDescendantObject, 1, " ",
       "Predefined CMap obj=6      (CIDSystemInfo)"},
  };
  for (const Case& c : cases) {
    const Prebuilt p = prebuild(testing_fonts::type0_objects(c.parts));
    EXPECT_EQ(text_of(p.maps, c.key, c.code), c.want) << c.name;
    // Checks the count too, so a map filed under a wrong number cannot pass as a missing one.
    EXPECT_EQ(p.maps.size(), c.want ? 1u : 0u) << c.name;
    EXPECT_NE(p.log.find(c.message), std::string::npos) << c.name << "\n" << p.log;
  }
}

TEST(PrebuildToUnicodeMaps, SimpleFontsWithoutEncodingReadTheirProgram) {
  testing_fonts::TestFont program;
  program.glyphs.assign(40, {});
  program.cmap = std::map<std::uint16_t, std::uint16_t>{{'A', 36}};
  const std::string bytes = testing_fonts::chars_of_bytes(testing_fonts::build_truetype(program));
  // The same program is used twice. With no /Encoding its cmap is read; with a named one the pass
  // returns before touching the program, so nothing is filed under 7.
  for (const std::string encoding : {"", "/Encoding /WinAnsiEncoding"}) {
    auto objects = two_pages("<< /Font << /F1 5 0 R >> >>", "<< >>");
    objects.push_back("<< /Type /Font /Subtype /TrueType /BaseFont /T " + encoding + " /FontDescriptor 6 0 R >>");
    objects.push_back("<< /Type /FontDescriptor /FontName /T /FontFile2 7 0 R >>");
    objects.push_back(testing::stream_object("", bytes));
    const Prebuilt p = prebuild(objects);
    // A simple font is asked by character code, 0x41, and not by glyph number 36 as in the
    // composite case above.
    EXPECT_EQ(text_of(p.maps, 7, 0x41), encoding.empty() ? std::optional<std::string>("A") : std::nullopt) << encoding;
  }
}

TEST(BuildFontCodeMaps, AToUnicodeThatDoesNotParseFallsBackToTheProgram) {
  testing_fonts::TestFont program;
  program.glyphs.assign(40, {});
  program.cmap = std::map<std::uint16_t, std::uint16_t>{{'A', 36}};
  Type0Parts parts;
  parts.program = testing_fonts::build_truetype(program);
  auto doc = testing_fonts::load_objects(testing_fonts::type0_objects(parts));
  ASSERT_TRUE(doc);
  // Opened after the document is loaded, so the log holds only what the builder writes.
  testing::LogCapture log("pdf_kestrel::tounicode");
  // The object number 0 is only a label here: the builder puts it in the log and stores nothing
  // under it.
  const auto maps = build_font_code_maps(as_bytes("no cmap here"), *doc->object(testing_fonts::kFontObject), *doc, 0);
  ASSERT_TRUE(maps && maps->primary);
  // The font is composite, so the code is the glyph number 36, which the program's cmap ties to
  // "A".
  EXPECT_EQ(code_map_lookup(*maps->primary, 36), "A");
  EXPECT_FALSE(maps->secondary);
  EXPECT_FALSE(maps->tertiary);
  const std::string text = log.text();
  const auto a = text.find("TrueType cmap: 1 GID"), b = text.find("Fallback TrueType CMap (Type0+ToUnicode) char_map=1"),
             c = text.find("ToUnicode CMap obj=0 parse failed; using fallback (entries=1)");
  // A message that is not found has position npos, the largest value. Requiring rising order and a
  // last position other than npos therefore proves that all three are present.
  EXPECT_TRUE(a < b && b < c && c != std::string::npos) << text;
}

TEST(DocumentEntry, PagesReadFontsThroughThePrebuiltMaps) {
  // No ToUnicode: the text comes from the embedded program's cmap, stored under the program's number.
  testing_fonts::TestFont program;
  program.glyphs.assign(4, {});
  // The shown string <00010002> holds codes 1 and 2, which are the glyphs of "H" and "i".
  program.cmap = std::map<std::uint16_t, std::uint16_t>{{'H', 1}, {'i', 2}};
  Type0Parts parts;
  parts.program = testing_fonts::build_truetype(program);
  parts.content = "BT /F1 12 Tf 72 700 Td <00010002> Tj ET";
  const std::string pdf = testing::build_pdf(testing_fonts::type0_objects(parts));
  auto out = pdf_document_to_markdown(as_bytes(pdf));
  ASSERT_TRUE(out) << out.error().display();
  ASSERT_EQ(out->pages.size(), 1u);
  EXPECT_EQ(out->pages[0].markdown, "Hi\n");
}


// One page showing `content` in font object 5; objects from 6 on are `more`.
std::string one_font_page(const std::string& font, const std::string& content, const std::vector<std::string>& more) {
  // The page is object 3, its content 4 and the font 5, so references inside `font` and `more`
  // have to count on from 6.
  std::vector<std::string> objects{
      "<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 5 0 R >> >> /Contents 4 0 R >>",
      testing::stream_object("", "BT /F1 12 Tf 72 700 Td " + content + " ET"), font};
  objects.insert(objects.end(), more.begin(), more.end());
  return testing::build_pdf(objects);
}

TEST(DocumentEntry, FontsWhoseTextOtherReadersLoseReadItOrSaySo) {
  // A symbol TrueType program whose only cmap is the Windows Symbol one, and no glyph names.
  testing_fonts::TestFont symbol;
  symbol.glyphs.assign(3, {});
  // The cmap knows the letters only in the private range, at 0xF000 plus the byte: "H" is 0x48 and
  // stands at 0xF048, "i" is 0x69 and stands at 0xF069.
  symbol.subtables = {{3, 0, {{0xF048, 1}, {0xF069, 2}}}};
  const std::string symbol_pdf = one_font_page(
      "<< /Type /Font /Subtype /TrueType /BaseFont /PrivateMarks /FontDescriptor 6 0 R >>", "(Hi) Tj",
      {"<< /Type /FontDescriptor /FontName /PrivateMarks /Flags 4 /FontFile2 7 0 R >>",
       testing::stream_object("", testing_fonts::chars_of_bytes(testing_fonts::build_truetype(symbol)))});
  // Glyphs named by number with nothing to read the numbers: no program, no ToUnicode.
  const std::string numbered_pdf = one_font_page(
      "<< /Type /Font /Subtype /Type1 /BaseFont /Numbered /Encoding << /Differences [72 /g12 /g13] >> >>",
      "(HI) Tj", {});
  // A composite font named by a predefined CMap whose codes are UCS-2, no ToUnicode, not embedded.
  const std::string cmap_pdf = one_font_page(
      "<< /Type /Font /Subtype /Type0 /BaseFont /KozMinPr6N-Regular /Encoding /UniJIS-UCS2-H "
      "/DescendantFonts [6 0 R] >>",
      "<304B306A65E5672C> Tj",
      {"<< /Type /Font /Subtype /CIDFontType0 /BaseFont /KozMinPr6N-Regular /CIDSystemInfo << /Registry (Adobe) "
       "/Ordering (Japan1) /Supplement 6 >> /FontDescriptor 7 0 R >>",
       "<< /Type /FontDescriptor /FontName /KozMinPr6N-Regular /Flags 4 >>"});
  // Type 3 glyphs under names of their maker's own: "a72" is a dingbat only in ZapfDingbats.
  auto type3_pdf = [](const std::string& first, const std::string& second) {
    std::string widths;
    // /Widths needs one entry for each code from /FirstChar 72 to /LastChar 105, which makes 34.
    for (int c = 72; c <= 105; ++c) widths += "500 ";
    // Code 72 is "H" and 105 is "i". Both glyph names run the same drawing, object 6, so the
    // shapes cannot tell the letters apart.
    return one_font_page("<< /Type /Font /Subtype /Type3 /FontMatrix [0.001 0 0 0.001 0 0] /FontBBox [0 0 500 500] "
                         "/Resources << >> /FirstChar 72 /LastChar 105 /Widths [" +
                             widths + "] /Encoding << /Type /Encoding /Differences [72 /" + first + " 105 /" + second +
                             "] >> /CharProcs << /" + first + " 6 0 R /" + second + " 6 0 R >> >>",
                         "(Hi) Tj", {testing::stream_object("", "500 0 d0 0 0 m 400 0 l 400 400 l f")});
  };
  // A CID TrueType program with no ToUnicode whose CIDs are character codes: the CIDToGIDMap
  // names the glyph, whose character the program's cmap gives. Glyph 0x34 is "Q" in that cmap.
  testing_fonts::TestFont cid_program;
  // Glyph numbers run up to 52, so the program needs 53 glyphs.
  cid_program.glyphs.assign(53, {});
  cid_program.cmap = std::map<std::uint16_t, std::uint16_t>{{0x20, 3},  {0x31, 20}, {0x32, 21}, {0x33, 22},
                                                            {0x34, 23}, {0x4E, 49}, {0x4F, 50}, {0x50, 51},
                                                            {0x51, 52}};
  // The map holds two bytes per CID, high byte first. CIDs 0 to 0x34 take 106 bytes, and those not
  // set below lead to glyph 0.
  std::vector<std::uint8_t> cid_to_gid(2 * 0x35, 0);
  // Every glyph number here is under 256, so only the low byte, at 2 * cid + 1, is written. CID
  // 0x34 leads to glyph 23, which the cmap ties to "4"; taken as a glyph number, 0x34 is 52 and
  // would read "Q".
  for (auto [cid, gid] : {std::pair{0x20, 3}, {0x31, 20}, {0x32, 21}, {0x33, 22}, {0x34, 23}})
    cid_to_gid[2 * cid + 1] = static_cast<std::uint8_t>(gid);
  Type0Parts cid_parts;
  cid_parts.program = testing_fonts::build_truetype(cid_program);
  cid_parts.cid_to_gid = cid_to_gid;
  // The codes are 34 20 33 20 32 20 31 in hex, so the right reading is "4 3 2 1".
  cid_parts.content = "BT /F1 12 Tf 72 700 Td <0034002000330020003200200031> Tj ET";
  const std::string cid_truetype_pdf = testing::build_pdf(testing_fonts::type0_objects(cid_parts));
  // A /ToUnicode given as the name /Identity-H over glyph-id codes: the program's cmap reads them.
  Type0Parts named_parts;
  named_parts.program = testing_fonts::build_truetype(cid_program);
  // These codes are glyph numbers: 0x17 is 23 and reads "4", 3 is the space, and 0x16, 0x15 and
  // 0x14 read "3", "2" and "1".
  named_parts.content = "BT /F1 12 Tf 72 700 Td <0017000300160003001500030014> Tj ET";
  auto named_objects = testing_fonts::type0_objects(named_parts);
  // Replacing zero characters inserts the entry in front of /DescendantFonts. The index is one
  // less than the object number because the list starts at 0.
  named_objects[testing_fonts::kFontObject - 1].replace(named_objects[testing_fonts::kFontObject - 1].find("/DescendantFonts"),
                                                        0, "/ToUnicode /Identity-H ");
  const std::string named_tounicode_pdf = testing::build_pdf(named_objects);
  // With a `reason` the page is expected to report that its text could not be read, and `markdown`
  // is not compared.
  struct Case {
    const char* name;
    std::string pdf;
    std::string markdown;
    std::optional<std::string> reason;
  };
  const Case cases[] = {
      {"symbol subtable", symbol_pdf, "Hi\n", std::nullopt},
      {"numbered glyphs", numbered_pdf, "", "unmapped_font_text"},
      {"glyph names that name nothing",
       one_font_page("<< /Type /Font /Subtype /Type1 /BaseFont /Private /Encoding << /Differences [72 /s1 /s2] >> >>",
                     "(HI) Tj", {}),
       "", "unmapped_font_text"},
      {"Type 3 a-numbers", type3_pdf("a72", "a105"), "Hi\n", std::nullopt},
      {"Type 3 g-numbers", type3_pdf("g72", "g105"), "Hi\n", std::nullopt},
      {"Type 3 glyph list names", type3_pdf("H", "i"), "Hi\n", std::nullopt},
      {"CID TrueType through its CIDToGIDMap", cid_truetype_pdf, "4 3 2 1\n", std::nullopt},
      {"ToUnicode named /Identity-H", named_tounicode_pdf, "4 3 2 1\n", std::nullopt},
      {"predefined CMap", cmap_pdf, "\xE3\x81\x8B\xE3\x81\xAA\xE6\x97\xA5\xE6\x9C\xAC\n", std::nullopt},  // かな日本
  };
  for (const Case& c : cases) {
    auto out = pdf_document_to_markdown(as_bytes(c.pdf));
    ASSERT_TRUE(out) << c.name << ": " << out.error().display();
    ASSERT_EQ(out->pages.size(), 1u) << c.name;
    const PageMarkdown& page = out->pages[0];
    EXPECT_EQ(page.reason, c.reason) << c.name;
    // The OCR flag has to agree with the reason: set when there is one and clear when there is
    // none.
    EXPECT_EQ(page.needs_ocr, c.reason.has_value()) << c.name;
    if (!c.reason) {
      // The text is what is checked: a page of one short line may come out as a heading.
      std::string text = page.markdown;
      while (text.starts_with("#")) text.erase(0, 1);
      // A leading space is dropped only when heading marks were removed before it, so a stray
      // space in front of plain text still fails the comparison.
      if (text.size() < page.markdown.size() && text.starts_with(" ")) text.erase(0, 1);
      EXPECT_EQ(text, c.markdown) << c.name;
    }
  }
}

}  // namespace
}  // namespace pdf_kestrel
