// What each page of a document comes out as: text kept or asked for again by recognition,
// and why. Every document here is written byte by byte (or by qpdf) to show one fault.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "pdf_kestrel/entry_steps.h"
#include "pdf_kestrel/lib.h"
#include "pdf_kestrel/test_pdf.h"

namespace pdf_kestrel {
namespace {

using testing::build_pdf;
using testing::bytes_of;
using testing::PlacedRun;
using testing::runs_document;
using testing::stream_object;

std::expected<DocumentMarkdown, PdfError> convert(const std::string& s) { return pdf_document_to_markdown(as_bytes(s)); }

constexpr const char* kWinAnsiHelvetica = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>";

std::string repeat(std::string_view piece, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += piece;
  return out;
}

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

constexpr const char* kProse =
    "The examiner compared every claim of the application with the nearest prior art and found";

TEST(PageOutcomes, LeadersOfEveryFormKeepTheirPage) {
  // A contents page whose leaders are spaced dots, a form whose fields are runs of
  // ellipses and a price list of middle dots: each is read, none sent to recognition.
  // The bytes are WinAnsi: 0x85 is the ellipsis, 0xB7 the middle dot.
  const std::vector<std::string> leaders = {
      repeat(" .", 30),
      " " + std::string(20, '\x85'),
      repeat(" \xB7", 30),
      repeat(" _", 30),
  };
  for (const std::string& leader : leaders) {
    std::vector<PlacedRun> page;
    float y = 700;
    for (const char* title : {"Introduction", "Searching prior art", "Claim construction", "Appeals"}) {
      page.push_back({72, y, 11, std::string(title) + leader + " 12"});
      y -= 20;
    }
    auto result = convert(runs_document({page}, "", kWinAnsiHelvetica));
    ASSERT_TRUE(result) << result.error().display();
    ASSERT_EQ(result->pages.size(), 1u);
    EXPECT_FALSE(result->pages[0].needs_ocr) << leader << "\n" << result->pages[0].markdown;
    EXPECT_TRUE(has(result->pages[0].markdown, "Searching prior art")) << result->pages[0].markdown;
  }
}

TEST(PageOutcomes, GarbledPagesKeepTheirTextWhileAskingForRecognition) {
  std::string long_text;
  while (long_text.size() < 3000) long_text += std::string(kProse) + " ";
  // What each page converts to: one U+FFFD among thousands of letters, a share of them
  // that loses words, and text of symbols.
  const std::map<std::uint32_t, std::string> converted{
      {1, long_text + "\xEF\xBF\xBD\n"},
      {2, "Claims \xEF\xBF\xBD\xEF\xBF\xBD of the \xEF\xBF\xBD application\n"},
      {3, std::string(60, '@') + "\n"},
  };
  std::vector<std::vector<PlacedRun>> pages;
  for (int n = 1; n <= 3; ++n) pages.push_back({{72, 700, 10, kProse}});
  auto convert_page = [&](std::vector<TextItem> items, const MarkdownOptions&, std::span<const DrawnRect>,
                          std::span<const DrawnLine>, const ConvertContext&) {
    return converted.at(items.front().page);
  };
  auto result = pdf_document_to_markdown_with(bytes_of(runs_document(pages)), std::nullopt, convert_page);
  ASSERT_TRUE(result) << result.error().display();
  ASSERT_EQ(result->pages.size(), 3u);
  EXPECT_EQ(result->pages[0], (PageMarkdown{converted.at(1), std::nullopt, 0, false}));
  EXPECT_EQ(result->pages[1], (PageMarkdown{converted.at(2), "suspected_garbled_text", 1, true}));
  EXPECT_EQ(result->pages[2], (PageMarkdown{converted.at(3), "suspected_garbled_text", 2, true}));
  EXPECT_EQ(result->ocr_pages, (std::vector<std::uint32_t>{2, 3}));
}

TEST(PageOutcomes, RawGarbledPageIsConvertedAndKeepsItsText) {
  // Letters shifted three places: garbled before any conversion, still converted and kept.
  std::string shifted;
  for (char c : std::string("the claimed invention relates to a method of searching prior art documents in which "
                            "every reference is read in full and ranked by its relevance to the claims so that an "
                            "examiner sees the nearest art first and can compare it with the claims of the "
                            "application before any other reference is opened or written down in the report"))
    shifted += (c >= 'a' && c <= 'z') ? static_cast<char>('a' + (c - 'a' + 3) % 26) : c;
  std::vector<PlacedRun> page;
  float y = 700;
  for (std::size_t k = 0; k < shifted.size(); k += 60, y -= 14) page.push_back({72, y, 10, shifted.substr(k, 60)});
  auto result = convert(runs_document({{{72, 700, 10, kProse}}, page}));
  ASSERT_TRUE(result) << result.error().display();
  ASSERT_EQ(result->pages.size(), 2u);
  EXPECT_FALSE(result->pages[0].needs_ocr);
  EXPECT_TRUE(result->pages[1].needs_ocr);
  EXPECT_EQ(result->pages[1].reason, std::optional<std::string>("suspected_garbled_text"));
  EXPECT_TRUE(has(result->pages[1].markdown, shifted.substr(0, 20))) << result->pages[1].markdown;
}

// A page that paints a full-page image from the resources of its page tree, with real text over it.
std::string image_page_document(const std::string& text_ops) {
  return build_pdf({
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 /Resources << /XObject << /Im1 4 0 R >> /Font << /F1 6 0 R >> >> >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 5 0 R >>",
      stream_object("/Type /XObject /Subtype /Image /Width 2550 /Height 3300 /ColorSpace /DeviceGray "
                    "/BitsPerComponent 1 /Filter /CCITTFaxDecode /DecodeParms << /K -1 /Columns 2550 /Rows 3300 >>",
                    std::string(64, '\0')),
      stream_object("", "q 612 0 0 792 0 0 cm /Im1 Do Q\n" + text_ops),
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
  });
}

TEST(PageOutcomes, ImagePageWithInheritedResourcesKeepsItsText) {
  auto result = convert(image_page_document(fmt::format("BT /F1 11 Tf 72 700 Td ({}) Tj 0 -14 Td ({}) Tj ET",
                                                        kProse, "a second line of the same paragraph")));
  ASSERT_TRUE(result) << result.error().display();
  ASSERT_EQ(result->pages.size(), 1u);
  EXPECT_TRUE(has(result->pages[0].markdown, "nearest prior art")) << result->pages[0].markdown;
  EXPECT_TRUE(has(result->pages[0].markdown, "a second line")) << result->pages[0].markdown;
}

TEST(PageOutcomes, OneUnreadablePageCostsOnlyThatPage) {
  std::vector<std::string> objs = testing::pages_document(3);
  objs.push_back("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  for (std::size_t k = 2; k < 8; k += 2) objs[k].replace(objs[k].find("/Contents"), 0, "/Resources << /Font << /F1 9 0 R >> >> ");
  objs[5] = stream_object("", "BT /F1 12 Tf 72 700 Td (Page 2) Tj ] ET");  // a "]" that closes nothing
  testing::LogCapture log("pdf_kestrel::extractor");
  auto result = convert(build_pdf(objs));
  ASSERT_TRUE(result) << result.error().display();
  ASSERT_EQ(result->pages.size(), 3u);
  EXPECT_TRUE(has(result->pages[0].markdown, "Page 1"));
  EXPECT_TRUE(has(result->pages[2].markdown, "Page 3"));
  EXPECT_TRUE(result->pages[1].needs_ocr);
  EXPECT_EQ(result->pages[1].reason, std::optional<std::string>("unreadable_page"));
  EXPECT_TRUE(has(log.text(), "warning page 2:")) << log.text();

  // Every page unreadable: the document is, too.
  for (std::size_t k : {3u, 5u, 7u}) objs[k] = stream_object("", "BT ] ET");
  auto none = convert(build_pdf(objs));
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().kind, PdfErrorKind::Parse);
}

TEST(PageOutcomes, EveryPageAskingForRecognitionSaysWhy) {
  // One page of prose for reference, then a page of each kind that asks for recognition: no
  // text at all, more text items than a page keeps, a content stream of too many operators, a
  // form drawn more often than the page's form budget allows.
  std::string many_items = "BT /F1 4 Tf\n";
  for (int k = 0; k < 50'100; ++k) many_items += fmt::format("1 0 0 1 {} {} Tm (w) Tj\n", 10 + (k % 100) * 5, 10 + k / 100);
  many_items += "ET";
  struct Case {
    std::string content;
    const char* reason;
  };
  const Case cases[] = {
      {"0 0 1 rg 72 72 200 200 re f", "no_text"},
      {many_items, "text_item_cap_reached"},
      {fmt::format("BT /F1 11 Tf 72 700 Td ({}) Tj ET\n", kProse) + repeat("q Q\n", 1'000'001),
       "content_operation_cap_reached"},
      {fmt::format("BT /F1 11 Tf 72 700 Td ({}) Tj ET\n", kProse) + repeat("/Fm1 Do\n", 10'050),
       "form_budget_reached"},
  };
  for (const Case& c : cases) {
    const std::string pdf = build_pdf(
        {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R 7 0 R] /Count 2 >>",
         "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 5 0 R >> "
         "/XObject << /Fm1 6 0 R >> >> /Contents 4 0 R >>",
         stream_object("", c.content), kWinAnsiHelvetica,
         stream_object("/Type /XObject /Subtype /Form /BBox [0 0 10 10]", "0 g 0 0 1 1 re f"),
         "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 5 0 R >> >> "
         "/Contents 8 0 R >>",
         stream_object("", fmt::format("BT /F1 11 Tf 72 700 Td ({}) Tj ET", kProse))});
    auto result = convert(pdf);
    ASSERT_TRUE(result) << c.reason << ": " << result.error().display();
    ASSERT_EQ(result->pages.size(), 2u) << c.reason;
    EXPECT_TRUE(result->pages[0].needs_ocr) << c.reason;
    EXPECT_EQ(result->pages[0].reason, std::optional<std::string>(c.reason));
    EXPECT_FALSE(result->pages[1].needs_ocr) << c.reason;
    ASSERT_FALSE(result->page_reasons.empty()) << c.reason;
    EXPECT_EQ(result->page_reasons.front().first, 1u) << c.reason;
    for (const PageMarkdown& page : result->pages)
      EXPECT_TRUE(!page.needs_ocr || page.reason) << c.reason << " page " << page.page_index;
  }
}

TEST(PageOutcomes, RightToLeftTextDrawnLeftToRightReadsInLogicalOrder) {
  // Word processors draw a Hebrew line left to right in visual order, one string for the
  // line or one a word. Codes A..D are alef, bet, gimel, dalet; the logical text is
  // "alef bet gimel, space, dalet alef, space, 12" and its visual order "12 alef dalet gimel bet alef".
  const std::string font =
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding << /Type /Encoding /Differences "
      "[65 /afii57664 /afii57665 /afii57666 /afii57667] >> >>";
  const std::string logical = "\u05D0\u05D1\u05D2 \u05D3\u05D0 12";
  for (const char* ops : {"BT /F1 12 Tf 300 700 Td (12 AD CBA) Tj ET",
                          "BT /F1 12 Tf 300 700 Td (12) Tj 20 0 Td (AD) Tj 20 0 Td (CBA) Tj ET"}) {
    auto result = convert(build_pdf({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                                     "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << "
                                     "/F1 5 0 R >> >> /Contents 4 0 R >>",
                                     stream_object("", ops), font}));
    ASSERT_TRUE(result) << result.error().display();
    EXPECT_TRUE(has(result->pages[0].markdown, logical)) << ops << "\n" << result->pages[0].markdown;
  }
}

TEST(PageOutcomes, FreeTextAnnotationsShowTheirAppearanceText) {
  // A note typed on the page (its appearance a form whose box is fitted to the annotation's
  // rectangle) reads as the page shows it; a hidden one (flag 2) does not.
  for (const int flags : {4, 6}) {
    auto result = convert(build_pdf(
        {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
         "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 5 0 R >> >> "
         "/Contents 4 0 R /Annots [6 0 R] >>",
         stream_object("", fmt::format("BT /F1 11 Tf 72 700 Td ({}) Tj ET", kProse)), kWinAnsiHelvetica,
         fmt::format("<< /Type /Annot /Subtype /FreeText /Rect [72 500 372 540] /F {} /Contents (note) "
                     "/DA (/Helv 10 Tf 0 g) /AP << /N 7 0 R >> >>",
                     flags),
         stream_object("/Type /XObject /Subtype /Form /BBox [0 0 300 40] /Resources << /Font << /F1 5 0 R >> >>",
                       "BT /F1 10 Tf 4 20 Td (Claim 3 lacks support in the description.) Tj ET")}));
    ASSERT_TRUE(result) << result.error().display();
    EXPECT_EQ(has(result->pages[0].markdown, "Claim 3 lacks support in the description."), flags == 4)
        << flags << "\n" << result->pages[0].markdown;
    EXPECT_TRUE(has(result->pages[0].markdown, "nearest prior art")) << result->pages[0].markdown;
  }
}

TEST(PageOutcomes, OverprintedTextComesOutOnce) {
  // A heading made bold by painting it four times a hair apart, then one plain line.
  std::string ops = "BT /F1 14 Tf\n";
  for (float dx : {0.0f, 0.3f, 0.6f, 0.3f})
    ops += fmt::format("1 0 0 1 {} 700 Tm (Summary of the invention) Tj\n", 72 + dx);
  ops += fmt::format("/F1 10 Tf 1 0 0 1 72 670 Tm ({}) Tj\n", kProse);
  // Two equal words far apart are two words.
  ops += "1 0 0 1 72 640 Tm (claim) Tj 1 0 0 1 300 640 Tm (claim) Tj\nET";
  auto result = convert(build_pdf({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                                   "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 5 0 R "
                                   ">> >> /Contents 4 0 R >>",
                                   stream_object("", ops), "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"}));
  ASSERT_TRUE(result) << result.error().display();
  const std::string& md = result->pages[0].markdown;
  const std::size_t first = md.find("Summary of the invention");
  ASSERT_NE(first, std::string::npos) << md;
  EXPECT_EQ(md.find("Summary of the invention", first + 1), std::string::npos) << md;
  EXPECT_EQ(md.find("Summary", first + 1), std::string::npos) << md;
  const std::size_t claim = md.find("claim");
  ASSERT_NE(claim, std::string::npos) << md;
  EXPECT_NE(md.find("claim", claim + 1), std::string::npos) << md;
}

TEST(PageOutcomes, TextInAFontWithoutACharacterMapAsksForRecognitionAndNamesTheFont) {
  // A composite font whose codes are glyph ids, with no ToUnicode and no embedded program
  // to read a cmap from, beside a simple font whose text maps.
  auto result = [] {
    testing::LogCapture log;
    const std::string ops = fmt::format("BT /F1 11 Tf 72 700 Td ({}) Tj ET\nBT /F2 11 Tf 72 650 Td <0024004500460047> Tj ET",
                                        kProse);
    auto r = convert(build_pdf(
        {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
         "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 5 0 R /F2 6 0 R >> >> "
         "/Contents 4 0 R >>",
         stream_object("", ops), "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
         "<< /Type /Font /Subtype /Type0 /BaseFont /ABCDEF+GlyphOnly /Encoding /Identity-H /DescendantFonts [7 0 R] >>",
         "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /ABCDEF+GlyphOnly /CIDSystemInfo << /Registry (Adobe) "
         "/Ordering (Identity) /Supplement 0 >> /FontDescriptor 8 0 R /DW 500 >>",
         "<< /Type /FontDescriptor /FontName /ABCDEF+GlyphOnly /Flags 4 /FontBBox [0 0 1000 1000] /ItalicAngle 0 "
         "/Ascent 800 /Descent -200 /CapHeight 700 /StemV 80 >>"}));
    return std::make_pair(std::move(r), log.text());
  }();
  auto& [converted, log] = result;
  ASSERT_TRUE(converted) << converted.error().display();
  const PageMarkdown& page = converted->pages[0];
  EXPECT_TRUE(page.needs_ocr);
  EXPECT_EQ(page.reason, std::optional<std::string>("unmapped_font_text"));
  EXPECT_TRUE(has(page.markdown, "nearest prior art")) << page.markdown;
  EXPECT_TRUE(has(log, "ABCDEF+GlyphOnly")) << log;
}

TEST(PageOutcomes, DamagedFilesOpenAsOtherReadersOpenThem) {
  struct Case {
    const char* file;
    const char* phrase;
  };
  // Made by tools/pdf-fixtures/make_damaged_set.py.
  const std::vector<Case> cases = {
      {"attachments_only_encrypted.pdf", "the pages themselves are plain"},
      {"no_header.pdf", "A file that lost its first line"},
      {"destroyed_trailer.pdf", "Every object before it is intact"},
  };
  for (const Case& c : cases) {
    const std::string bytes = testing::read_file(std::string(PDFK_DOCUMENT_FIXTURES) + "/" + c.file);
    ASSERT_FALSE(bytes.empty()) << c.file;
    auto result = convert(bytes);
    ASSERT_TRUE(result) << c.file << ": " << result.error().display();
    ASSERT_EQ(result->pages.size(), 1u) << c.file;
    EXPECT_TRUE(has(result->pages[0].markdown, c.phrase)) << c.file << ": " << result->pages[0].markdown;
  }
}

TEST(PageOutcomes, EveryEmptyUserPasswordOpens) {
  const std::string plain = testing::temp_path("plain_variants.pdf");
  {
    std::ofstream out(plain, std::ios::binary);
    out << runs_document({{{72, 700, 11, kProse}}});
  }
  struct Case {
    const char* name;
    std::string args;  // qpdf's --encrypt arguments
    bool opens;
  };
  const std::vector<Case> cases = {
      {"rc4_40", "'' owner 40", true},
      {"rc4_128", "'' owner 128 --use-aes=n", true},
      {"aes_128", "'' owner 128 --use-aes=y", true},
      {"aes_128_clear_metadata", "'' owner 128 --use-aes=y --cleartext-metadata", true},
      {"aes_256", "'' owner 256", true},
      {"aes_256_r5", "'' owner 256 --force-R5", true},
      {"aes_256_no_owner", "'' '' 256", true},
      {"aes_256_restricted", "'' owner 256 --print=none --extract=n --modify=none", true},
      {"locked", "secret owner 256", false},
  };
  for (const Case& c : cases) {
    const std::string out = testing::temp_path(std::string(c.name) + ".pdf");
    ASSERT_TRUE(testing::run("qpdf --allow-weak-crypto --encrypt " + c.args + " -- " + plain + " " + out)) << c.name;
    auto result = convert(testing::read_file(out));
    std::filesystem::remove(out);
    ASSERT_EQ(result.has_value(), c.opens) << c.name << (result ? "" : ": " + result.error().display());
    if (c.opens) EXPECT_TRUE(has(result->pages[0].markdown, "nearest prior art")) << c.name;
  }
  std::filesystem::remove(plain);
}

}  // namespace
}  // namespace pdf_kestrel
