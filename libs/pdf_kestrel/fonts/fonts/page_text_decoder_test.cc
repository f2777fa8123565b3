#include "fonts/page_text_decoder.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "missing.h"
#include "pdf_kestrel/extractor/page_interpreter.h"
#include "pdf_kestrel/lib.h"
#include "pdf_kestrel/loading/load_document.h"
#include "pdf_kestrel/test_pdf.h"

namespace pdf_kestrel {
namespace {

// Glyph ids 1..3 read "Hi!"; 4 has no entry in the ToUnicode map.
const std::string kCmap =
    "/CIDInit /ProcSet findresource begin 12 dict begin begincmap /CMapName /Adobe-Identity-UCS def\n"
    "1 begincodespacerange <0000> <FFFF> endcodespacerange\n"
    "2 beginbfchar <0001> <0048> <0003> <0021> endbfchar\n"
    "1 beginbfrange <0002> <0002> <0069> endbfrange\n"
    "endcmap CMapName currentdict /CMap defineresource pop end end";

// One page with a Type0 font (Identity-H, ToUnicode) as /F1 and a WinAnsi Type1 font with
// a ToUnicode map that sends A to é as /F2.
std::string type0_document(const std::string& content) {
  std::vector<std::string> objs{
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R "
      "/Resources << /Font << /F1 5 0 R /F2 8 0 R >> >> >>",
      testing::stream_object("", content),
      "<< /Type /Font /Subtype /Type0 /BaseFont /ABCDEF+Sans /Encoding /Identity-H /DescendantFonts [6 0 R] "
      "/ToUnicode 7 0 R >>",
      "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /ABCDEF+Sans "
      "/CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) /Supplement 0 >> /DW 500 >>",
      testing::stream_object("", kCmap),
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding /ToUnicode 9 0 R >>",
      testing::stream_object("", "begincmap 1 begincodespacerange <00> <FF> endcodespacerange "
                                 "1 beginbfchar <41> <00E9> endbfchar endcmap"),
  };
  return testing::build_pdf(objs);
}

std::vector<std::string> page_texts(const std::string& pdf, const ShownTextDecoderFactory& decoders) {
  auto doc = load_pdf_document(as_bytes(pdf));
  EXPECT_TRUE(doc);
  if (!doc) return {};
  FormBudget budget;
  auto page = interpret_page_content(*doc, doc->page_map().at(1), 1, {}, budget, decoders);
  EXPECT_TRUE(page) << page.error().display();
  std::vector<std::string> out;
  if (page)
    for (const TextItem& item : page->items) out.push_back(item.text);
  return out;
}

TEST(PageTextDecoder, CompositeAndMappedFontsDecodeThroughTheirCodeMaps) {
  const struct {
    std::string content;
    std::vector<std::string> want;
  } cases[] = {
      {"BT /F1 12 Tf 72 700 Td <000100020003> Tj ET", {"Hi!"}},
      {"BT /F1 12 Tf 72 700 Td [<0001> -20 <0002>] TJ ET", {"Hi"}},
      {"BT /F1 12 Tf 72 700 Td <0001> Tj T* <0002> ' ET", {"H", "i"}},
      {"BT /F2 12 Tf 72 700 Td (AB) Tj ET", {"\xC3\xA9" "B"}},  // the map wins over WinAnsi; gaps use the encoding
  };
  for (const auto& c : cases) {
    const std::string pdf = type0_document(c.content);
    EXPECT_EQ(page_texts(pdf, font_library_text_decoders()), c.want) << c.content;
  }
  // Without the font layer the composite font shows nothing.
  EXPECT_TRUE(page_texts(type0_document("BT /F1 12 Tf 72 700 Td <0001> Tj ET"), {}).empty());
}

TEST(PageTextDecoder, DocumentEntryUsesTheFontLayer) {
  auto out = pdf_document_to_markdown(as_bytes(type0_document("BT /F1 12 Tf 72 700 Td <000100020003> Tj ET")));
  ASSERT_TRUE(out) << out.error().display();
  ASSERT_EQ(out->pages.size(), 1u);
  EXPECT_EQ(out->pages[0].markdown, "Hi!\n");
}

TEST(PageTextDecoder, CoversOnlyCompositeFontsAndFontsWithACodeMap) {
  const std::string pdf = type0_document("");
  auto doc = load_pdf_document(as_bytes(pdf));
  ASSERT_TRUE(doc);
  auto fonts = page_fonts(*doc->object(doc->page_map().at(1)));
  fonts.emplace("F3", Object::parse("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>"));
  fonts.emplace("F4", Object::parse("<< /Type /Font /Subtype /Type0 /BaseFont /X /Encoding /Identity-H >>"));
  PageTextDecoder decoder(fonts);
  EXPECT_TRUE(decoder.covers("F1"));
  EXPECT_TRUE(decoder.covers("F2"));
  EXPECT_FALSE(decoder.covers("F3"));  // left to the reader encoding
  EXPECT_TRUE(decoder.covers("F4"));
  EXPECT_FALSE(decoder.covers("Missing"));
}

// Each font is found once and then kept: the answers must follow the font asked for as a
// page goes back and forth between fonts, including ones it does not have.
TEST(PageTextDecoder, AnswersFollowTheFontAskedForAsFontsAlternate) {
  const std::string pdf = type0_document("");
  auto doc = load_pdf_document(as_bytes(pdf));
  ASSERT_TRUE(doc);
  auto fonts = page_fonts(*doc->object(doc->page_map().at(1)));
  fonts.emplace("F3", Object::parse("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>"));
  const std::vector<std::uint8_t> h{0x00, 0x01}, i{0x00, 0x02}, a{'A'};
  const struct {
    const char* font;
    std::vector<std::uint8_t> bytes;
    bool covered;
    std::optional<std::string> text;
  } steps[] = {
      {"F1", h, true, "H"}, {"F2", a, true, "\xC3\xA9"}, {"F1", i, true, "i"}, {"F3", a, false, std::nullopt},
      {"Missing", a, false, std::nullopt}, {"F2", a, true, "\xC3\xA9"}, {"F1", h, true, "H"},
  };
  PageTextDecoder decoder(fonts);
  for (const auto& step : steps) {
    EXPECT_EQ(decoder.covers(step.font), step.covered) << step.font;
    if (step.covered) EXPECT_EQ(decoder.decode(step.font, step.bytes), step.text) << step.font;
  }
  // Past many names the page does not have, the page's fonts (first asked for before or after) still read.
  PageTextDecoder flooded(fonts);
  EXPECT_TRUE(flooded.covers("F2"));
  for (int n = 0; n < 1000; ++n) EXPECT_FALSE(flooded.covers("X" + std::to_string(n)));
  for (const auto& step : steps) {
    EXPECT_EQ(flooded.covers(step.font), step.covered) << step.font;
    if (step.covered) EXPECT_EQ(flooded.decode(step.font, step.bytes), step.text) << step.font;
    EXPECT_FALSE(flooded.covers("X999"));
  }
  // Showing strings in turn: a font restored by Q is read as itself again, text and font name.
  const std::string shown = type0_document("BT /F1 12 Tf 72 700 Td <0001> Tj 0 -20 Td q /F2 12 Tf (A) Tj Q "
                                           "0 -20 Td <0002> Tj /F1 12 Tf /F2 12 Tf 0 -20 Td (A) Tj ET");
  auto shown_doc = load_pdf_document(as_bytes(shown));
  ASSERT_TRUE(shown_doc);
  FormBudget budget;
  auto page = interpret_page_content(*shown_doc, shown_doc->page_map().at(1), 1, {}, budget,
                                     font_library_text_decoders());
  ASSERT_TRUE(page) << page.error().display();
  std::vector<std::pair<std::string, std::string>> items;
  for (const TextItem& item : page->items) items.emplace_back(item.text, item.font);
  const std::vector<std::pair<std::string, std::string>> want{
      {"H", "ABCDEF+Sans"}, {"\xC3\xA9", "Helvetica"}, {"i", "ABCDEF+Sans"}, {"\xC3\xA9", "Helvetica"}};
  EXPECT_EQ(items, want);
}

// A textbook page whose text is all in Identity-H Type0 fonts with ToUnicode maps.
TEST(PageTextDecoder, RealCompositeFontPageIsNoLongerEmpty) {
  const auto path = testing::shared_pdf("pdfplumber-tests/issue-598-example.pdf");
  if (!path) ZENTROVA_MISSING() << "shared PDFs are absent";
  const std::string pdf = testing::read_file(*path);
  EXPECT_TRUE(page_texts(pdf, {}).empty());
  std::string joined;
  for (const std::string& t : page_texts(pdf, font_library_text_decoders())) joined += t + "\n";
  EXPECT_NE(joined.find("What is Earth Science?\n"), std::string::npos) << joined;
  EXPECT_NE(joined.find("it\xE2\x80\x99s about spaceships"), std::string::npos) << joined;
}
// The items of the first page of `pdf`, read through the font layer's decoders of that document.
std::vector<TextItem> font_layer_page_items(const std::string& pdf) {
  auto doc = load_pdf_document(as_bytes(pdf));
  EXPECT_TRUE(doc);
  if (!doc) return {};
  FormBudget budget;
  auto page = interpret_page_content(*doc, doc->page_map().at(1), 1, {}, budget, font_library_text_decoders(*doc));
  EXPECT_TRUE(page) << page.error().display();
  if (!page) return {};
  return std::move(page->items);
}

// The style and widths of a run are its own font's, as fonts change by Tf and by Q.
TEST(PageTextDecoder, StyleAndWidthsFollowTheFontInForce) {
  const std::string pdf = testing::build_pdf({
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R "
      "/Resources << /Font << /F1 5 0 R /F2 7 0 R >> >> >>",
      testing::stream_object("", "BT /F1 10 Tf 72 700 Td (AA) Tj 0 -20 Td q /F2 10 Tf (AA) Tj Q 0 -20 Td (AA) Tj "
                                 "/F2 10 Tf 0 -20 Td (AA) Tj /F1 10 Tf 0 -20 Td (AA) Tj ET"),
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica-Bold /Encoding /WinAnsiEncoding /FontDescriptor 6 0 R >>",
      "<< /Type /FontDescriptor /Flags 32 /ItalicAngle -12 >>",
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>",
  });
  const std::vector<TextItem> items = font_layer_page_items(pdf);
  const bool bold_italic[] = {true, false, true, false, true};
  ASSERT_EQ(items.size(), std::size(bold_italic));
  for (std::size_t i = 0; i < items.size(); ++i) {
    const TextItem& item = items[i];
    EXPECT_EQ(item.bold, bold_italic[i]) << i;
    EXPECT_EQ(item.italic, bold_italic[i]) << i;
    EXPECT_NEAR(item.width, 2 * (bold_italic[i] ? 7.22f : 6.67f), 1e-3) << i;  // A: 722 bold, 667 regular
  }
}

TEST(PageTextDecoder, WidthsAndStyleComeFromTheFontLayer) {
  // /F1: Helvetica without /Widths (the standard metrics), italic by its descriptor and bold by its name.
  const std::string pdf = testing::build_pdf({
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R /Resources << /Font << /F1 5 0 R >> >> >>",
      testing::stream_object("", "BT /F1 10 Tf 72 700 Td (AA) Tj ET"),
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica-Bold /Encoding /WinAnsiEncoding /FontDescriptor 6 0 R >>",
      "<< /Type /FontDescriptor /Flags 32 /ItalicAngle -12 >>",
  });
  const std::vector<TextItem> items = font_layer_page_items(pdf);
  ASSERT_EQ(items.size(), 1u);
  const TextItem& item = items[0];
  EXPECT_TRUE(item.measured_width);
  EXPECT_NEAR(item.width, 2 * 7.22f, 1e-3);  // A is 722 in Helvetica-Bold
  EXPECT_TRUE(item.italic);
  EXPECT_TRUE(item.bold);
  EXPECT_EQ(item.bold_source, kBoldSourceFontName);
  EXPECT_EQ(item.font_weight, 700);
}

// Fonts for the run geometry: Helvetica, a Type 3 font with short glyphs (height factor 0.1),
// a flipped Type 3 font, and a font whose space is a twentieth of an em.
std::string geometry_document(const std::string& content) {
  const std::string type3 =
      "/Subtype /Type3 /CharProcs << >> /Encoding << /Type /Encoding /Differences [65 /A] >> "
      "/FirstChar 65 /LastChar 65 /Widths [500] ";
  return testing::build_pdf({
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R "
      "/Resources << /Font << /F1 5 0 R /T3 6 0 R /T4 7 0 R /S 8 0 R >> >> >>",
      testing::stream_object("", content),
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>",
      "<< /Type /Font " + type3 + "/FontMatrix [0.001 0 0 0.001 0 0] /FontBBox [0 0 1000 100] >>",
      "<< /Type /Font " + type3 + "/FontMatrix [0.001 0 0 -0.001 0 0] /FontBBox [0 0 1000 1000] >>",
      "<< /Type /Font /Subtype /Type1 /BaseFont /Narrow /FirstChar 32 /LastChar 32 /Widths [50] >>",
  });
}

TEST(PageTextDecoder, RunGeometryReachesTheItems) {
  const struct {
    const char* content;
    std::vector<std::string> texts;
    float x, y, width, height, rotation, font_size;  // of the first item
  } cases[] = {
      // Turned a quarter: the box lies left of the origin, as tall as the run is long.
      {"BT /F1 10 Tf 0 1 -1 0 300 400 Tm (AA) Tj ET", {"AA"}, 290, 400, 10, 13.34f, 90, 10},
      // Short Type 3 glyphs: the font size is scaled by the glyph box height.
      {"BT /T3 20 Tf 72 700 Td (A) Tj ET", {"A"}, 72, 700, 10, 2, 0, 2},
      // A flipped Type 3 font: the box hangs below the baseline.
      {"BT /T4 20 Tf 72 700 Td (A) Tj ET", {"A"}, 72, 680, 10, 20, 0, 20},
      // A narrow white-space run between two words stands for a space.
      {"BT /F1 10 Tf 72 700 Td (AB) Tj /S 10 Tf ( ) Tj /F1 10 Tf (CD) Tj ET", {"AB CD"}, 72, 700, 28.28f, 10, 0, 10},
      // A TJ word gap is 0.4 of the font layer's space width (Helvetica's 278 from the standard metrics).
      {"BT /F1 10 Tf 72 700 Td [(AB) -105 (CD)] TJ ET", {"ABCD"}, 72, 700, 28.83f, 10, 0, 10},
      {"BT /F1 10 Tf 72 700 Td [(AB) -115 (CD)] TJ ET", {"AB CD"}, 72, 700, 28.93f, 10, 0, 10},
      // The runs of an ActualText span drawn in opposite directions: the item covers both.
      {"/Span << /ActualText (xy) >> BDC BT /F1 10 Tf 100 700 Td (A) Tj ET BT /F1 -10 Tf 200 700 Td (A) Tj ET EMC",
       {"xy"}, 100, 690, 100, 20, 0, 10},
  };
  for (const auto& c : cases) {
    const std::vector<TextItem> items = font_layer_page_items(geometry_document(c.content));
    std::vector<std::string> texts;
    for (const TextItem& item : items) texts.push_back(item.text);
    EXPECT_EQ(texts, c.texts) << c.content;
    if (items.empty()) continue;
    const TextItem& item = items[0];
    EXPECT_NEAR(item.x, c.x, 0.01f) << c.content;
    EXPECT_NEAR(item.y, c.y, 0.01f) << c.content;
    EXPECT_NEAR(item.width, c.width, 0.01f) << c.content;
    EXPECT_NEAR(item.height, c.height, 0.01f) << c.content;
    EXPECT_NEAR(item.rotation, c.rotation, 0.01f) << c.content;
    EXPECT_NEAR(item.font_size, c.font_size, 0.01f) << c.content;
  }
}

TEST(PageTextDecoder, WithADocumentEveryFontDecodesThroughTheFontLayer) {
  const std::string pdf = geometry_document("");
  auto doc = load_pdf_document(as_bytes(pdf));
  ASSERT_TRUE(doc);
  FontProgramCache programs;
  PageTextDecoder decoder(page_fonts(*doc->object(doc->page_map().at(1))), {&*doc, nullptr}, &programs);
  for (const char* font : {"F1", "T3", "T4", "S"}) EXPECT_TRUE(decoder.covers(font)) << font;
  EXPECT_FALSE(decoder.covers("Missing"));
  EXPECT_EQ(decoder.decode("F1", as_bytes(std::string("A\x92"))), "A\xE2\x80\x99");
  EXPECT_FLOAT_EQ(decoder.height_factor("T3"), 0.1f);
  EXPECT_FLOAT_EQ(decoder.height_factor("F1"), 1.0f);
  EXPECT_TRUE(decoder.flipped("T4"));
  EXPECT_FALSE(decoder.flipped("T3"));
}

// Four pages over two font objects: one whose /Differences read A as B with wide glyphs, one
// plain fixed-pitch bold font. Page 2 names them the other way round, page 3 names only the
// first, page 4 names them as page 1 does.
std::string swapped_names_document() {
  const std::string content = "BT /F1 12 Tf 72 700 Td (A) Tj ET BT /F2 12 Tf 72 600 Td (A) Tj ET";
  const char* resources[] = {"/F1 7 0 R /F2 8 0 R", "/F1 8 0 R /F2 7 0 R", "/F1 7 0 R", "/F1 7 0 R /F2 8 0 R"};
  std::vector<std::string> objs{"<< /Type /Catalog /Pages 2 0 R >>",
                                "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R 6 0 R] /Count 4 >>"};
  for (int p = 0; p < 4; ++p)
    objs.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 9 0 R /Resources << /Font << " +
                   std::string(resources[p]) + " >> >> >>");
  objs.push_back("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /FirstChar 65 /LastChar 65 /Widths [900] "
                 "/Encoding << /Type /Encoding /Differences [65 /B] >> >>");
  objs.push_back("<< /Type /Font /Subtype /Type1 /BaseFont /Courier-Bold /FirstChar 65 /LastChar 65 /Widths [600] >>");
  objs.push_back(testing::stream_object("", content));
  return testing::build_pdf(objs);
}

struct ShownItem {
  std::string text;
  float width;
  bool bold;
  bool operator==(const ShownItem&) const = default;
};

std::vector<ShownItem> shown_items(const Document& doc, std::uint32_t page, const ShownTextDecoderFactory& decoders,
                                   StandInFontCache* fonts_cache) {
  FormBudget budget;
  auto result = interpret_page_content(doc, doc.page_map().at(page), page, {}, budget, decoders, fonts_cache);
  EXPECT_TRUE(result);
  std::vector<ShownItem> out;
  if (result)
    for (const TextItem& item : result->items) out.push_back({item.text, item.width, item.bold});
  return out;
}

TEST(PageTextDecoder, PagesSharingFontObjectsEachReadTheirOwnNames) {
  auto doc = load_pdf_document(as_bytes(swapped_names_document()));
  ASSERT_TRUE(doc);
  // One factory and one record cache for the whole document, as the document entry has them.
  const ShownTextDecoderFactory shared = font_library_text_decoders(*doc);
  StandInFontCache fonts_cache;
  // Page 3 has no /F2: its second string reads with the fallback encoding, not page 1's /F2.
  const std::vector<std::vector<std::string>> texts{{"B", "A"}, {"A", "B"}, {"B", "A"}, {"B", "A"}};
  for (std::uint32_t page = 1; page <= 4; ++page) {
    SCOPED_TRACE(page);
    const std::vector<ShownItem> read = shown_items(*doc, page, shared, &fonts_cache);
    std::vector<std::string> got;
    for (const ShownItem& item : read) got.push_back(item.text);
    EXPECT_EQ(got, texts[page - 1]);
    // What the page reads with nothing kept from other pages.
    EXPECT_EQ(read, shown_items(*doc, page, font_library_text_decoders(*doc), nullptr));
  }
  // Widths and styles follow the names too: on page 2 the fixed-pitch bold font is /F1.
  const std::vector<ShownItem> swapped = shown_items(*doc, 2, shared, &fonts_cache);
  ASSERT_EQ(swapped.size(), 2u);
  EXPECT_LT(swapped[0].width, swapped[1].width);
  EXPECT_TRUE(swapped[0].bold);
  EXPECT_FALSE(swapped[1].bold);
}

TEST(PageTextDecoder, ReadingsOfOneFileShareTheirFontSetUps) {
  auto doc = load_pdf_document(as_bytes(swapped_names_document()));
  ASSERT_TRUE(doc);
  std::optional<Document> other = doc->reopened();
  ASSERT_TRUE(other);
  const auto pages = doc->page_map();
  auto read = [&](const Document& reading, std::uint32_t page, const ShownTextDecoderFactory& decoders) {
    FormBudget budget;
    auto result = interpret_page_content(reading, pages.at(page), page, {}, budget, decoders);
    EXPECT_TRUE(result);
    std::vector<ShownItem> out;
    if (result)
      for (const TextItem& item : result->items) out.push_back({item.text, item.width, item.bold});
    return out;
  };
  auto setups = std::make_shared<FontSetupCache>();
  const ShownTextDecoderFactory first = font_library_text_decoders(*doc, nullptr, {}, setups);
  const ShownTextDecoderFactory second = font_library_text_decoders(*other, nullptr, {}, setups);
  read(*doc, 1, first);
  EXPECT_EQ(setups->font_count(), 0u);  // a font's first set-up is not kept
  // The other reading's page 3 names /F1 (7 0 R) as page 1 does: its set-up there is that font's
  // second, so it is kept for both readings.
  read(*other, 3, second);
  EXPECT_EQ(setups->font_count(), 1u);
  // Each reading's pages read as they read with nothing kept.
  for (std::uint32_t page = 1; page <= 4; ++page) {
    SCOPED_TRACE(page);
    EXPECT_EQ(read(*other, page, second), read(*other, page, font_library_text_decoders(*other)));
    EXPECT_EQ(read(*doc, page, first), read(*doc, page, font_library_text_decoders(*doc)));
  }
}

TEST(PageTextDecoder, FontSetupCacheKeepsWithinItsBounds) {
  FontSetupCache cache;
  for (int n = 1; n <= static_cast<int>(FontSetupCache::kMaxFonts) + 5; ++n) {
    PageFontSetup setup;
    setup.prepared_fonts.insert("F" + std::to_string(n));
    // The first set-up of a font is not kept; the second is.
    EXPECT_TRUE(cache.keep(ObjectId{n, 0}, "F", setup));
    EXPECT_FALSE(cache.find(ObjectId{n, 0}, "F"));
    const auto kept = cache.keep(ObjectId{n, 0}, "F", std::move(setup));
    // A set-up beyond the bound still serves the page that built it.
    EXPECT_TRUE(kept->prepared_fonts.contains("F" + std::to_string(n)));
  }
  EXPECT_EQ(cache.font_count(), FontSetupCache::kMaxFonts);
  EXPECT_TRUE(cache.find(ObjectId{1, 0}, "F"));
  EXPECT_FALSE(cache.find(ObjectId{1, 0}, "G"));
  EXPECT_FALSE(cache.find(ObjectId{static_cast<int>(FontSetupCache::kMaxFonts) + 1, 0}, "F"));

  // Large width tables (a composite font's) fill the byte budget long before the count.
  FontSetupCache wide;
  PageFontSetup large;
  for (std::uint32_t code = 0; code < 60'000; ++code) large.width_tables["C"].widths[static_cast<std::uint16_t>(code)] = 500;
  for (int n = 1; n <= 40; ++n) {
    wide.keep(ObjectId{n, 0}, "C", large);
    const auto kept = wide.keep(ObjectId{n, 0}, "C", large);
    EXPECT_EQ(kept->width_tables.at("C").widths.size(), 60'000u);
  }
  EXPECT_GT(wide.font_count(), 0u);
  EXPECT_LT(wide.font_count(), 40u);
  EXPECT_TRUE(wide.find(ObjectId{1, 0}, "C"));
  EXPECT_FALSE(wide.find(ObjectId{40, 0}, "C"));

  // Whole sets: only the most recent ones.
  for (int n = 1; n <= static_cast<int>(FontSetupCache::kRecentSets) + 1; ++n)
    cache.keep(FontSetKey{{"F", ObjectId{n, 0}}}, PageFontSetup{});
  EXPECT_EQ(cache.set_count(), FontSetupCache::kRecentSets);
  EXPECT_FALSE(cache.find(FontSetKey{{"F", ObjectId{1, 0}}}));
  EXPECT_TRUE(cache.find(FontSetKey{{"F", ObjectId{2, 0}}}));
  EXPECT_TRUE(cache.find(FontSetKey{{"F", ObjectId{static_cast<int>(FontSetupCache::kRecentSets) + 1, 0}}}));
}

}  // namespace
}  // namespace pdf_kestrel
