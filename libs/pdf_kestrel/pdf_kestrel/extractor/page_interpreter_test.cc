#include "pdf_kestrel/extractor/page_interpreter.h"

#include <gtest/gtest.h>
#include <qpdf/Pl_Buffer.hh>
#include <qpdf/Pl_Flate.hh>

#include "pdf_kestrel/lib.h"
#include "pdf_kestrel/loading/load_document.h"
#include "pdf_kestrel/test_pdf.h"

namespace pdf_kestrel {
namespace {

PageSetup helvetica_setup() {
  PageSetup setup;
  // /Widths of 500 for every code from 32 to 126.
  std::string widths;
  for (int c = 32; c < 127; ++c) widths += "500 ";
  setup.fonts = stand_in_fonts(
      {{"F1", Object::parse("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding "
                            "/FirstChar 32 /Widths [" + widths + "] >>")}});
  return setup;
}

// The interpreter's own runs, before run building merges them.
const PageInterpretOptions kRawRuns{.word = 600, .build_runs = false};

std::vector<TextItem> items_of(const std::string& content, PageSetup setup = helvetica_setup()) {
  auto r = interpret_content_bytes(as_bytes(content), setup, 1, kRawRuns);
  EXPECT_TRUE(r) << (r ? "" : r.error().display());
  return r ? r->items : std::vector<TextItem>{};
}

TEST(PageInterpreter, ShowsARunAtTheTextPosition) {
  auto items = items_of("BT /F1 10 Tf 72 700 Td (Hello) Tj ET");
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].text, "Hello");
  EXPECT_FLOAT_EQ(items[0].x, 72);
  EXPECT_FLOAT_EQ(items[0].y, 700);
  EXPECT_FLOAT_EQ(items[0].font_size, 10);
  EXPECT_FLOAT_EQ(items[0].width, 25);  // 5 × 500 / 1000 × 10
  EXPECT_TRUE(items[0].measured_width);
  EXPECT_EQ(items[0].font, "Helvetica");
  EXPECT_EQ(items[0].fill_color, (RgbColor{0, 0, 0}));
  auto grey = items_of("0.5 g BT /F1 10 Tf (x) Tj ET");
  ASSERT_EQ(grey.size(), 1u);
  EXPECT_EQ(grey[0].fill_color, (RgbColor{128, 128, 128}));
}

// Each string is measured in the font in force when it is shown: one set by Tf, given back by
// Q, or named but missing from the page (estimated, not measured).
TEST(PageInterpreter, EachStringTakesTheFontInForce) {
  PageSetup setup;
  std::string narrow, wide;
  for (int c = 32; c < 127; ++c) narrow += "500 ", wide += "1000 ";
  auto font = [](const std::string& widths) {
    return Object::parse("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding "
                         "/FirstChar 32 /Widths [" + widths + "] >>");
  };
  setup.fonts = stand_in_fonts({{"F1", font(narrow)}, {"F2", font(wide)}});
  const auto items = items_of(
      "BT /F1 10 Tf 0 700 Td (ab) Tj q /F2 10 Tf 0 -20 Td (ab) Tj Q 0 -20 Td (ab) Tj "
      "/F9 10 Tf 0 -20 Td (ab) Tj /F2 10 Tf 0 -20 Td (ab) Tj /F1 10 Tf 0 -20 Td (ab) Tj ET",
      setup);
  ASSERT_EQ(items.size(), 6u);
  const float widths[] = {10, 20, 10, -1, 20, 10};
  for (std::size_t k = 0; k < 6; ++k) {
    EXPECT_EQ(items[k].measured_width, widths[k] > 0) << k;
    if (widths[k] > 0) EXPECT_FLOAT_EQ(items[k].width, widths[k]) << k;
  }
}

TEST(PageInterpreter, TextMatricesAndLineMoves) {
  // T* with leading 0 moves by 1.2 × size; after TL by the leading.
  auto moved = items_of("BT /F1 10 Tf 0 100 Td T* (a) Tj 14 TL T* (b) Tj ET");
  ASSERT_EQ(moved.size(), 2u);
  EXPECT_FLOAT_EQ(moved[0].y, 88);
  EXPECT_FLOAT_EQ(moved[1].y, 74);
  // The advance of a shown string moves the next one; Tz scales it.
  auto adv = items_of("BT /F1 10 Tf 250 Tz (ab) Tj (c) Tj ET");
  ASSERT_EQ(adv.size(), 2u);
  EXPECT_FLOAT_EQ(adv[1].x, 25);
  // Tj outside BT is ignored; ' outside still moves and shows.
  EXPECT_TRUE(items_of("/F1 10 Tf (a) Tj").empty());
  EXPECT_EQ(items_of("/F1 10 Tf (a) '").size(), 1u);
  // Under a scaling CTM the effective size scales.
  auto scaled = items_of("2 0 0 2 0 0 cm BT /F1 10 Tf (a) Tj ET");
  ASSERT_EQ(scaled.size(), 1u);
  EXPECT_FLOAT_EQ(scaled[0].font_size, 20);
}

TEST(PageInterpreter, TjArraysJoinSpaceAndSplit) {
  struct Case {
    std::string array;
    std::vector<std::string> runs;
  };
  const Case cases[] = {
      {"[(H) -50 (e)]", {"He"}},
      {"[(Word) -200 (Next)]", {"Word Next"}},
      {"[(Word) -600 (Next)]", {"Word", "Next"}},
      {"[(   )]", {}},
      // Letter-spaced capitals: the letter gap is not a word gap, and a wider gap splits the words.
      {"[(H) -150 (E) -150 (Y) -150 (Y) -150 (O) -700 (U) -150 (S)]", {"HEYYO", "US"}},
      // Without a letter gap (too few strings) the same spacing is a blank.
      {"[(H) -150 (E)]", {"H E"}},
      // A short string whose character spacing separated its glyphs: the kerning that takes
      // back the trailing spacing confirms it.
      {"[(AB) 300 (C)]", {"A BC"}},
      {"[(AB) (C)]", {"ABC"}},
  };
  PageSetup no_widths;
  for (const Case& c : cases) {
    const std::string tc = c.array.find("AB") != std::string::npos ? "3 Tc " : "";
    auto items = items_of("BT /F1 10 Tf " + tc + c.array + " TJ ET", no_widths);
    std::vector<std::string> texts;
    for (const auto& i : items) texts.push_back(i.text);
    EXPECT_EQ(texts, c.runs) << c.array;
  }
}

TEST(PageInterpreter, CharacterSpacingTakenBackInsideFiguresStillParts) {
  // Figures of narrow columns set with a character spacing wider than a column gap, which
  // the array takes back between the glyphs of one figure: where it is not taken back, two
  // figures meet, and they stay two.
  const std::string array = "[(3) 3166 (,) 3139 (4) 3166 (6) 3166 (2) 245 (4) 3166 (,) 3139 (7) 3166 (0) 3166 (4)]";
  std::vector<std::string> texts;
  for (const auto& i : items_of("BT /F1 1 Tf 6 0 0 6 100 700 Tm 3.15 Tc " + array + " TJ ET")) texts.push_back(i.text);
  EXPECT_EQ(texts, (std::vector<std::string>{"3,462", "4,704"}));
  // A spacing the array never takes back is the letter spacing of one run.
  texts.clear();
  for (const auto& i : items_of("BT /F1 10 Tf 3 Tc [(A) -20 (B) -20 (C)] TJ ET")) texts.push_back(i.text);
  EXPECT_EQ(texts.size(), 1u);
}

TEST(PageInterpreter, SpacedShortStringTakesBlanksWhenTheNextStringStartsBackFromItsEnd) {
  // (AB) with Tc 3 at size 10 ends at x = 2 × 5 + 2 × 3 = 16; its trailing spacing is 3.
  struct Case {
    std::string next;
    std::vector<std::string> runs;
  };
  const Case cases[] = {
      {"1 0 0 1 13 0 Tm (C) Tj", {"A B", "C"}},
      {"[(C)] TJ", {"AB", "C"}},                   // starts at the end: the spacing followed the run
      {"1 0 0 1 13 0 Tm () Tj (C) Tj", {"A B", "C"}},  // an empty string waits
      {"ET BT 1 0 0 1 13 0 Tm (C) Tj", {"AB", "C"}},   // a new text object drops it
  };
  for (const Case& c : cases) {
    std::vector<std::string> texts;
    for (const auto& i : items_of("BT /F1 10 Tf 3 Tc (AB) Tj " + c.next + " ET")) texts.push_back(i.text);
    EXPECT_EQ(texts, c.runs) << c.next;
  }
}

TEST(PageInterpreter, ActualTextReplacesWhatItsSequenceShows) {
  struct Case {
    std::string content;
    std::vector<std::string> texts;
    float x, width;
  };
  const std::string bt = "BT /F1 10 Tf 72 700 Td ";
  const Case cases[] = {
      // One ligature glyph read as two letters, as wide as the pen moved.
      {bt + "/Span <</ActualText (fi)>> BDC (X) Tj EMC ET", {"fi"}, 72, 5},
      {bt + "/Span <</ActualText <FEFF0066006C>>> BDC [(X) -200 (Y)] TJ EMC ET", {"fl"}, 72, 12},
      // Text shown before the sequence moves its start to the first string inside it.
      {bt + "(A) Tj /Span <</ActualText (z)>> BDC (X) Tj EMC ET", {"A", "z"}, 77, 5},
      {bt + "/Span <</ActualText (   )>> BDC (X) Tj EMC ET", {}, 0, 0},
      // Nothing shown: the run sits where the sequence began.
      {bt + "/Span <</ActualText (ab)>> BDC EMC ET", {"ab"}, 72, 0},
      // Left open at the end of the page: nothing replaces the glyphs.
      {bt + "/Span <</ActualText (ab)>> BDC (X) Tj ET", {}, 0, 0},
  };
  for (const Case& c : cases) {
    auto items = items_of(c.content);
    std::vector<std::string> texts;
    for (const auto& i : items) texts.push_back(i.text);
    EXPECT_EQ(texts, c.texts) << c.content;
    if (!items.empty()) {
      EXPECT_FLOAT_EQ(items.back().x, c.x) << c.content;
      EXPECT_FLOAT_EQ(items.back().y, 700) << c.content;
      EXPECT_FLOAT_EQ(items.back().width, c.width) << c.content;
      EXPECT_TRUE(items.back().measured_width) << c.content;
    }
  }
}

TEST(PageInterpreter, AStringThatDoesNotDecodeStillMovesThePen) {
  // A composite font without a decoder gives no text; the next string must not land on its place.
  PageSetup setup = helvetica_setup();
  setup.fonts.merge(stand_in_fonts({{"F0", Object::parse("<< /Type /Font /Subtype /Type0 /BaseFont /X "
                                                          "/Encoding /Identity-H >>")}}));
  auto items = items_of("BT /F0 10 Tf <00410042> Tj /F1 10 Tf (a) Tj ET", setup);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_GT(items[0].x, 5);
}

TEST(PageInterpreter, ActualTextWithAReplacementCharacterIsRefused) {
  testing::LogCapture log("pdf_kestrel::extractor::content_stream");
  auto items = items_of("BT /F1 10 Tf /Span <</ActualText <FEFFFFFD>>> BDC (X) Tj EMC ET");
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].text, "X");
  EXPECT_NE(log.text().find("debug ActualText contains U+FFFD; decoding the glyphs instead"), std::string::npos);
}

TEST(PageInterpreter, RunsCarryTheInnermostMarkedContentId) {
  auto mcids = [](const std::string& content) {
    std::vector<std::pair<std::string, std::optional<std::int64_t>>> out;
    for (const auto& i : items_of("BT /F1 10 Tf " + content + " ET")) out.emplace_back(i.text, i.mcid);
    return out;
  };
  using Got = std::vector<std::pair<std::string, std::optional<std::int64_t>>>;
  EXPECT_EQ(mcids("/P <</MCID 7>> BDC (a) Tj BMC (b) Tj /OC /oc1 BDC (c) Tj EMC EMC EMC (d) Tj EMC EMC (e) Tj"),
            (Got{{"a", 7}, {"b", 7}, {"c", 7}, {"d", std::nullopt}, {"e", std::nullopt}}));
  EXPECT_EQ(mcids("/P <</MCID 1>> BDC /Span <</MCID 2 /ActualText (x)>> BDC (a) Tj EMC EMC"), (Got{{"x", 2}}));
  // Sequences opened beyond the stack's cap are counted, so their EMCs do not close the ones kept.
  std::string deep = "/P <</MCID 1>> BDC ";
  for (int i = 0; i < 9'999; ++i) deep += "BMC ";
  deep += "/P <</MCID 9>> BDC (a) Tj EMC (b) Tj ";
  for (int i = 0; i < 9'999; ++i) deep += "EMC ";
  deep += "(c) Tj EMC (d) Tj";
  EXPECT_EQ(mcids(deep), (Got{{"a", 1}, {"b", 1}, {"c", 1}, {"d", std::nullopt}}));
}

TEST(PageInterpreter, ForwardMoveAfterAnOverlaidAccentIsNoWordGap) {
  PageSetup setup = helvetica_setup();
  setup.fonts["F1"].widths[0xB4] = 0;  // acute, drawn over the previous letter
  auto texts = [&](const std::string& array) {
    std::vector<std::string> out;
    for (const auto& i : items_of("BT /F1 10 Tf " + array + " TJ ET", setup)) out.push_back(i.text);
    return out;
  };
  EXPECT_EQ(texts("[(e) 500 (\\264) -500 (x)]"), (std::vector<std::string>{"e\xC2\xB4x"}));
  // The same move after a visible glyph is a word gap.
  EXPECT_EQ(texts("[(e) 500 (a) -500 (x)]"), (std::vector<std::string>{"ea x"}));
}

TEST(PageInterpreter, InvisibleClippedAndBoldRuns) {
  auto r = interpret_content_bytes(as_bytes("BT /F1 10 Tf 3 Tr (secret) Tj ET"), helvetica_setup(), 1, kRawRuns);
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->items.empty());
  EXPECT_TRUE(r->has_invisible_text);
  auto clipped = items_of("0 0 100 100 re W n BT /F1 10 Tf 300 300 Td (gone) Tj ET BT /F1 10 Tf 10 10 Td (kept) Tj ET");
  ASSERT_EQ(clipped.size(), 1u);
  EXPECT_EQ(clipped[0].text, "kept");
  auto bold = items_of("0 g 0 G 0.4 w BT 2 Tr /F1 10 Tf (Bold) Tj ET");
  ASSERT_EQ(bold.size(), 1u);
  EXPECT_TRUE(bold[0].bold);
  EXPECT_EQ(bold[0].bold_source, kBoldSourceStroke);
}

// Shown strings of font U are their own UTF-8 text.
struct Utf8Decoder : ShownTextDecoder {
  bool covers(std::string_view font) const override { return font == "U"; }
  std::optional<std::string> decode(std::string_view, ByteView bytes) override { return std::string(as_text(bytes)); }
};

// Strings are read by the font layer only while a font it covers is in force, however the
// fonts take turns.
TEST(PageInterpreter, TheFontLayerReadsOnlyTheFontsItCovers) {
  PageSetup setup = helvetica_setup();
  setup.text_decoder = std::make_shared<Utf8Decoder>();
  const auto items = items_of(
      "BT /U 10 Tf 0 700 Td (\xC3\xA9) Tj /F1 10 Tf 0 -20 Td (\xE9) Tj q /U 10 Tf 0 -20 Td (\xC3\xA9) Tj Q "
      "0 -20 Td (\xE9) Tj ET",
      setup);
  ASSERT_EQ(items.size(), 4u);
  for (const TextItem& t : items) EXPECT_EQ(t.text, "\u00E9") << t.y;
}

TEST(PageInterpreter, RightToLeftRunsFollowTheirDrawingDirection) {
  // Arabic presentation forms beh final, teh medial, kaf initial: a word as it is seen, left to right.
  const std::string beh = "\xEF\xBA\x90", teh = "\xEF\xBA\x98", kaf = "\xEF\xBB\x9B";
  const std::string hebrew = "\xD7\x92\xD7\x91\xD7\x90";
  auto run = [](const std::string& tm, const std::string& text) { return "BT /U 10 Tf " + tm + " Tm (" + text + ") Tj ET "; };
  struct Case {
    const char* what;
    std::string content;
    std::vector<std::string> want;
  };
  const std::vector<Case> cases = {
      {"mirrored presentation forms are read back", run("-1 0 0 1 300 700", beh + teh + kaf), {kaf + teh + beh}},
      {"upright runs count as logical text", run("1 0 0 1 300 700", beh + teh + kaf), {beh + teh + kaf}},
      {"only presentation forms are rewritten", run("-1 0 0 1 300 700", hebrew), {hebrew}},
      {"single letters drawn right to left outvote one word",
       run("1 0 0 1 300 700", kaf) + run("1 0 0 1 290 700", teh) + run("1 0 0 1 280 700", beh + teh),
       {kaf, teh, teh + beh}},
      {"the same letters drawn left to right",
       run("1 0 0 1 300 700", kaf) + run("1 0 0 1 310 700", teh) + run("1 0 0 1 320 700", beh + teh),
       {kaf, teh, beh + teh}},
  };
  PageSetup setup;
  setup.text_decoder = std::make_shared<Utf8Decoder>();
  for (const Case& c : cases) {
    std::vector<std::string> got;
    for (const TextItem& i : items_of(c.content, setup)) got.push_back(i.text);
    EXPECT_EQ(got, c.want) << c.what;
  }
}

TEST(PageInterpreter, MostlyRotatedTextTurnsThePage) {
  auto page = [](int up, int upright) {
    std::string c = "BT /F1 10 Tf ";
    for (int i = 0; i < up; ++i) c += "0 1 -1 0 " + std::to_string(100 + 20 * i) + " 100 Tm (up) Tj ";
    for (int i = 0; i < upright; ++i) c += "1 0 0 1 50 " + std::to_string(500 + 20 * i) + " Tm (flat) Tj ";
    c += "ET";
    return interpret_content_bytes(as_bytes(c), helvetica_setup(), 1, kRawRuns);
  };
  auto turned = page(5, 2);  // 5 of 7 runs rotated: at least two thirds
  ASSERT_TRUE(turned);
  EXPECT_EQ(turned->rotation_class, 1);
  ASSERT_EQ(turned->items.size(), 7u);
  EXPECT_FLOAT_EQ(turned->items[0].rotation, 0);
  EXPECT_FLOAT_EQ(turned->items[0].x, 100);  // the baseline start (100, 100) turned by -90 degrees
  auto kept = page(5, 3);  // 15 < 16
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->rotation_class, 0);
  EXPECT_FLOAT_EQ(kept->items[0].rotation, 90);
}

TEST(PageInterpreter, OperatorBudget) {
  testing::LogCapture log("pdf_kestrel::extractor");
  std::string ops = "BT /F1 10 Tf (x) Tj ET\n";  // 4 operators
  for (int i = 4; i < 1'000'000; ++i) ops += "n\n";
  auto exact = interpret_content_bytes(as_bytes(ops), helvetica_setup(), 1, kRawRuns);
  ASSERT_TRUE(exact);
  EXPECT_EQ(exact->items.size(), 1u);
  ops += "n\n";
  auto over = interpret_content_bytes(as_bytes(ops), helvetica_setup(), 3, kRawRuns);
  ASSERT_TRUE(over);
  EXPECT_TRUE(over->items.empty());
  EXPECT_NE(log.text().find("warning page 3: skipping extraction — content stream exceeds 1000000 operations"),
            std::string::npos);
}

TEST(PageInterpreter, ItemsOfOnePageAreCapped) {
  testing::LogCapture log("pdf_kestrel::extractor");
  std::string ops = "BT /F1 10 Tf 72 700 Td ";
  for (std::size_t i = 0; i < kMaxPageItems + 7; ++i) ops += "(a) Tj 1 0 Td ";
  ops += "ET";
  auto page = interpret_content_bytes(as_bytes(ops), helvetica_setup(), 2, kRawRuns);
  ASSERT_TRUE(page);
  ASSERT_EQ(page->items.size(), kMaxPageItems);
  EXPECT_EQ(page->items.back().text, "a");
  EXPECT_NE(log.text().find("warning page 2: keeping the first 50000 text items; 7 more left out"), std::string::npos)
      << log.text();
}

// Page contents given per page; fonts and an image inherited from the page tree.
std::string document_with_pages(const std::vector<std::string>& contents, const std::string& media = "[0 0 612 792]") {
  std::vector<std::string> objs{"<< /Type /Catalog /Pages 2 0 R >>"};
  std::string kids;
  const int base = 5;
  for (std::size_t i = 0; i < contents.size(); ++i) kids += std::to_string(base + 2 * i) + " 0 R ";
  objs.push_back("<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(contents.size()) +
                 " /Resources << /Font << /F1 3 0 R >> /XObject << /Im1 4 0 R >> >> >>");
  objs.push_back("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
  objs.push_back(testing::stream_object("/Type /XObject /Subtype /Image /Width 1 /Height 1 /BitsPerComponent 8 "
                                        "/ColorSpace /DeviceGray",
                                        "x"));
  for (std::size_t i = 0; i < contents.size(); ++i) {
    objs.push_back("<< /Type /Page /Parent 2 0 R /MediaBox " + media + " /Contents " + std::to_string(base + 2 * i + 1) +
                   " 0 R >>");
    objs.push_back(testing::stream_object("", contents[i]));
  }
  return testing::build_pdf(objs);
}

TEST(ExtractionDriver, AParseFailureCostsOnlyItsPage) {
  const std::string pdf = document_with_pages({"BT /F1 12 Tf 72 700 Td (One) Tj ET", "[ ] ] Tj",
                                               "q 100 0 0 50 10 20 cm /Im1 Do Q BT /F1 12 Tf (Three) Tj ET"});
  testing::LogCapture log("pdf_kestrel::extractor");
  // Every page required: the unreadable one is reported as such, the others read.
  auto all_required = pdf_document_to_markdown(as_bytes(pdf));
  ASSERT_TRUE(all_required) << all_required.error().display();
  ASSERT_EQ(all_required->pages.size(), 3u);
  EXPECT_EQ(all_required->pages[1], (PageMarkdown{"", "unreadable_page", 1, true}));
  EXPECT_EQ(all_required->pages[2].markdown, "Three\n");
  EXPECT_NE(log.text().find("warning page 2: "), std::string::npos) << log.text();
  // A page outside the wanted ones is only logged.
  auto wanted = pdf_document_to_markdown(as_bytes(pdf), std::vector<std::uint32_t>{0, 2});
  ASSERT_TRUE(wanted) << wanted.error().display();
  ASSERT_EQ(wanted->pages.size(), 2u);
  EXPECT_EQ(wanted->pages[0].markdown, "One\n");
  EXPECT_FALSE(wanted->pages[0].needs_ocr);
  // The document entry writes no image placeholders.
  EXPECT_EQ(wanted->pages[1].markdown, "Three\n");
  EXPECT_NE(log.text().find("debug page 2: skipping context-only extraction error"), std::string::npos) << log.text();
}

TEST(ExtractionDriver, FarOutsideWordsAreClippedToThePageBox) {
  auto extract = [](int outside, const std::string& word, const std::string& media = "[0 0 612 792]") {
    std::string c = "BT /F1 10 Tf 72 700 Td (inside) Tj ET ";
    for (int i = 0; i < outside; ++i) c += "BT /F1 10 Tf 2000 " + std::to_string(100 + 15 * i) + " Td (" + word + ") Tj ET ";
    const std::string pdf = document_with_pages({c}, media);
    auto doc = load_pdf_document(as_bytes(pdf));
    EXPECT_TRUE(doc);
    auto out = extract_pages(*doc, {});
    EXPECT_TRUE(out);
    return out ? out->items.size() : 0;
  };
  testing::LogCapture log("pdf_kestrel::extractor");
  EXPECT_EQ(extract(9, "outside"), 10u);
  EXPECT_EQ(extract(10, "outside"), 1u);
  EXPECT_NE(log.text().find("page 1: clipped 10 items outside page box (0,0)-(612,792)"), std::string::npos) << log.text();
  EXPECT_EQ(extract(10, "12"), 11u);  // marks, not words
  EXPECT_EQ(extract(10, "outside", "[0 0 60 792]"), 11u);
}

TEST(ExtractionDriver, PagePartsJoinInOrderAtTheirExactSize) {
  auto item = [](const std::string& text) {
    TextItem t;
    t.text = text;
    return t;
  };
  struct Case {
    std::vector<std::string> already;  // items the extraction holds before the parts
    std::vector<std::vector<std::string>> parts;
    std::vector<std::string> joined;
  };
  const std::vector<Case> cases = {
      {{}, {}, {}},
      {{}, {{"a"}}, {"a"}},
      {{}, {{"a", "b"}, {}, {"c"}}, {"a", "b", "c"}},
      {{"z"}, {{"a"}, {"b", "c"}}, {"z", "a", "b", "c"}},
      {{"z", "y"}, {}, {"z", "y"}},
  };
  for (const Case& c : cases) {
    PageExtractionParts parts;
    for (const std::string& text : c.already) parts.extraction.items.push_back(item(text));
    for (const auto& part : c.parts) {
      parts.item_parts.emplace_back();
      for (const std::string& text : part) parts.item_parts.back().push_back(item(text));
    }
    // Spare room in the list the extraction held: the join must not carry it over.
    parts.extraction.items.reserve(parts.extraction.items.size() + 64);
    const PageExtraction out = join_page_parts(std::move(parts));
    std::vector<std::string> texts;
    for (const TextItem& t : out.items) texts.push_back(t.text);
    EXPECT_EQ(texts, c.joined);
    if (!c.joined.empty()) EXPECT_EQ(out.items.capacity(), out.items.size()) << c.joined.size();
  }
}

TEST(ExtractionDriver, EachPageWithTextGivesOnePartInPageOrder) {
  const std::string pdf = document_with_pages({"BT /F1 10 Tf 72 700 Td (one) Tj ET", "",
                                               "BT /F1 10 Tf 72 700 Td (two) Tj 0 -20 Td (three) Tj ET"});
  auto doc = load_pdf_document(as_bytes(pdf));
  ASSERT_TRUE(doc);
  auto parts = extract_page_parts(*doc, {});
  ASSERT_TRUE(parts) << parts.error().display();
  EXPECT_TRUE(parts->extraction.items.empty());
  ASSERT_EQ(parts->item_parts.size(), 2u);
  std::vector<std::pair<std::uint32_t, std::string>> seen;
  for (const auto& part : parts->item_parts) {
    EXPECT_EQ(part.capacity(), part.size());
    for (const TextItem& t : part) seen.emplace_back(t.page, t.text);
  }
  EXPECT_EQ(seen, (std::vector<std::pair<std::uint32_t, std::string>>{{1, "one"}, {3, "two"}, {3, "three"}}));
  auto whole = extract_pages(*doc, {});
  ASSERT_TRUE(whole);
  ASSERT_EQ(whole->items.size(), seen.size());
  for (std::size_t k = 0; k < seen.size(); ++k) EXPECT_EQ(whole->items[k].text, seen[k].second);
}

TEST(ExtractionDriver, PagesAreJudgedAsReadOnlyWhenEachPageIsSeenWhole) {
  // A page is held when it shows the word "flag"; the verdicts come back in page order whatever
  // thread read the page.
  // Nine pages, so that two threads share them.
  std::vector<std::string> contents{"BT /F1 10 Tf 72 700 Td (flag) Tj ET", "",
                                    "BT /F1 10 Tf 72 700 Td (plain) Tj ET",
                                    "BT /F1 10 Tf 72 700 Td (plain) Tj 0 -20 Td (flag) Tj ET",
                                    "BT /F1 10 Tf 72 700 Td (flag) Tj ET"};
  while (contents.size() < 8) contents.push_back("BT /F1 10 Tf 72 700 Td (plain) Tj ET");
  contents.push_back("BT /F1 10 Tf 72 700 Td (flag) Tj ET");
  // The same pages with a form field on the third page, whose item comes after every page's.
  std::vector<std::string> with_field{"<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [4 0 R] >> >>",
                                      "", "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
                                      "<< /FT /Tx /T (name) /V (flag) /Subtype /Widget /Rect [72 600 200 620] >>"};
  std::string kids;
  for (std::size_t i = 0; i < contents.size(); ++i) {
    const std::size_t page = with_field.size() + 1;
    kids += std::to_string(page) + " 0 R ";
    with_field.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents " +
                         std::to_string(page + 1) + " 0 R" + (i == 2 ? " /Annots [4 0 R]" : "") + " >>");
    with_field.push_back(testing::stream_object("", contents[i]));
  }
  with_field[1] = "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(contents.size()) +
                  " /Resources << /Font << /F1 3 0 R >> >> >>";
  auto judge = [](std::span<const TextItem> items) {
    return std::ranges::any_of(items, [](const TextItem& t) { return t.text == "flag"; });
  };
  const struct {
    const char* name;
    std::string pdf;
    bool judged;
    std::optional<std::vector<std::uint32_t>> expected;
  } cases[] = {
      {"pages alone", document_with_pages(contents), true, std::vector<std::uint32_t>{1, 4, 5, 9}},
      {"no judge", document_with_pages(contents), false, std::nullopt},
      {"a form field's item on a page", testing::build_pdf(with_field), true, std::nullopt},
  };
  for (const auto& c : cases) {
    for (unsigned threads : {1u, 2u}) {
      auto doc = load_pdf_document(as_bytes(c.pdf));
      ASSERT_TRUE(doc) << c.name;
      ExtractOptions options;
      options.threads = threads;
      options.text_decoders_for = [](const Document&) { return ShownTextDecoderFactory{}; };
      if (c.judged) options.judge_page = judge;
      auto parts = extract_page_parts(*doc, options);
      ASSERT_TRUE(parts) << c.name;
      EXPECT_EQ(parts->judged_pages, c.expected) << c.name << " on " << threads << " threads";
    }
  }
  // The field's item does land on the third page, after the last page's items.
  auto doc = load_pdf_document(as_bytes(testing::build_pdf(with_field)));
  ASSERT_TRUE(doc);
  auto whole = extract_pages(*doc, {});
  ASSERT_TRUE(whole && !whole->items.empty());
  EXPECT_EQ(whole->items.back().page, 3u);
  EXPECT_NE(whole->items.back().text.find("flag"), std::string::npos) << whole->items.back().text;
}

TEST(ExtractionDriver, ImagesUseInheritedResourcesAndTheCtm) {
  const std::string pdf = document_with_pages({"q 100 0 0 50 10 20 cm /Im1 Do Q"});
  auto doc = load_pdf_document(as_bytes(pdf));
  ASSERT_TRUE(doc);
  FormBudget budget;
  auto page = interpret_page_content(*doc, doc->page_map().at(1), 1, {}, budget);
  ASSERT_TRUE(page);
  ASSERT_EQ(page->items.size(), 1u);
  const TextItem& image = page->items[0];
  EXPECT_TRUE(image.kind.is_image());
  EXPECT_EQ(image.text, "[Image: Im1]");
  EXPECT_FLOAT_EQ(image.x, 10);
  EXPECT_FLOAT_EQ(image.y, 20);
  EXPECT_FLOAT_EQ(image.width, 100);
  EXPECT_FLOAT_EQ(image.height, 50);
}

TEST(XObjectTables, FormsCarryTheirIdsAndOtherEntriesAreLeftOut) {
  const std::vector<std::string> objs{
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [] /Count 0 >>",
      "<< /XObject 4 0 R >>",
      "<< /Fm1 5 0 R /Im1 6 0 R /Inline << /Subtype /Image >> /Odd 7 0 R /NoType 8 0 R /Missing 99 0 R >>",
      testing::stream_object("/Subtype /Form /Resources << /Font << /F1 9 0 R /F2 << /Subtype /Type1 >> /F3 5 >> "
                             "/XObject << /Im1 6 0 R >> >>",
                             ""),
      testing::stream_object("/Subtype /Image", ""),
      testing::stream_object("/Subtype /PS", ""),
      testing::stream_object("", ""),
      "<< /Type /Font /Subtype /Type1 >>",
  };
  auto doc = Document::load(testing::bytes_of(testing::build_pdf(objs)));
  ASSERT_TRUE(doc);
  XObjectKinds table;
  xobject_kind_table(*doc, *doc->object(3), table);
  ASSERT_EQ(table.size(), 2u);
  EXPECT_EQ(table.at("Fm1").form, (ObjectId{5, 0}));
  EXPECT_TRUE(table.at("Im1").is_image());

  const Object form = *doc->object(5);
  const XObjectKinds nested = form_xobject_kinds(*doc, form);
  ASSERT_EQ(nested.size(), 1u);
  EXPECT_TRUE(nested.at("Im1").is_image());
  const auto fonts = form_font_dicts(*doc, form);
  EXPECT_EQ(fonts.size(), 2u);
  EXPECT_TRUE(fonts.contains(testing::bytes_of("F1")));
  EXPECT_TRUE(fonts.contains(testing::bytes_of("F2")));
}

}  // namespace
}  // namespace pdf_kestrel

namespace pdf_kestrel {
namespace {

// A page drawing the form Fm1 (object 4), which sees itself and the image Im1 (object 5).
struct FormPage {
  PageContentResult page;
  FormBudget budget;
};
FormPage page_with_form(const std::string& page_content, const std::string& form_entries,
                        const std::string& form_content) {
  const std::string resources = "/Resources << /XObject << /Fm1 4 0 R /Im1 5 0 R >> >>";
  std::vector<std::string> objs{"<< /Type /Catalog /Pages 2 0 R >>",
                                "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                                "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] " + resources +
                                    " /Contents 6 0 R >>",
                                testing::stream_object("/Type /XObject /Subtype /Form /BBox [0 0 612 792] " +
                                                           resources + " " + form_entries,
                                                       form_content),
                                testing::stream_object("/Type /XObject /Subtype /Image /Width 1 /Height 1 "
                                                       "/BitsPerComponent 8 /ColorSpace /DeviceGray",
                                                       "x"),
                                testing::stream_object("", page_content)};
  FormPage out;
  auto doc = load_pdf_document(as_bytes(testing::build_pdf(objs)));
  EXPECT_TRUE(doc);
  if (!doc) return out;
  auto page = interpret_page_content(*doc, doc->page_map().at(1), 1, kRawRuns, out.budget);
  EXPECT_TRUE(page);
  if (page) out.page = std::move(*page);
  return out;
}

TEST(FormText, FormsDrawTheirTextAndImagesInPlace) {
  struct Case {
    std::string entries, content;
    std::vector<std::string> texts;
    float x, y, size;
  };
  const Case cases[] = {
      {"/Matrix [2 0 0 2 10 10]", "BT /F1 10 Tf 5 5 Td (a) Tj ET", {"a"}, 20, 20, 20},
      // Non-numbers of /Matrix take the identity's value; of cm, 0.
      {"/Matrix [(x) 0 0 (y) 5 5]", "BT /F1 10 Tf (a) Tj ET", {"a"}, 5, 5, 10},
      {"", "1 0 0 /n 7 8 cm BT 0 10 Td (a) Tj ET", {"a"}, 7, 8, 12},
      // Without TL and Tf a line is 1.2 × 12 high.
      {"", "BT 0 100 Td T* (a) Tj ET", {"a"}, 0, 85.6f, 12},
      // Invisible text is left out but still moves the pen (one byte × 0.5 × 12).
      {"", "BT 3 Tr (a) Tj 0 Tr (b) Tj ET", {"b"}, 6, 0, 12},
      {"/Matrix [1 0 0 1 100 100]", "q 10 0 0 20 0 0 cm /Im1 Do Q", {"[Image: Im1]"}, 100, 100, 0},
      // An undecodable filter: the raw bytes are read.
      {"/Filter /FlateDecode", "BT (raw) Tj ET", {"raw"}, 0, 0, 12},
  };
  for (const Case& c : cases) {
    auto r = page_with_form("q 1 0 0 1 0 0 cm /Fm1 Do Q", c.entries, c.content);
    std::vector<std::string> texts;
    for (const auto& i : r.page.items) texts.push_back(i.text);
    EXPECT_EQ(texts, c.texts) << c.content;
    if (texts.empty()) continue;
    const TextItem& t = r.page.items.back();
    EXPECT_NEAR(t.x, c.x, 1e-4) << c.content;
    EXPECT_NEAR(t.y, c.y, 1e-4) << c.content;
    if (t.kind.is_text()) EXPECT_NEAR(t.font_size, c.size, 1e-4) << c.content;
    EXPECT_EQ(r.page.has_invisible_text, c.content.find("3 Tr") != std::string::npos) << c.content;
    EXPECT_FALSE(t.mcid);
  }
  // Form text carries no marked-content id and takes no replacement text.
  auto marked = page_with_form("/P <</MCID 3>> BDC /Fm1 Do EMC", "",
                               "/Span <</ActualText (z) /MCID 4>> BDC BT (a) Tj ET EMC");
  ASSERT_EQ(marked.page.items.size(), 1u);
  EXPECT_EQ(marked.page.items[0].text, "a");
}

TEST(FormText, WhiteTextInFormsIsLeftOut) {
  struct Case {
    const char* page;
    const char* form;
    std::vector<std::string> texts;
  };
  const Case cases[] = {
      {"/Fm1 Do", "1 g BT (a) Tj [(b)] TJ ET", {}},
      // Outlined (mode 1) white text is drawn; a later dark fill shows again.
      {"/Fm1 Do", "1 1 1 rg BT 1 Tr (a) Tj 0 Tr (b) Tj 0 g (c) Tj ET", {"a", "c"}},
      // The form starts from its caller's fill.
      {"1 g /Fm1 Do", "BT (a) Tj ET", {}},
      {"0 0 0 1 k /Fm1 Do", "BT (a) Tj ET", {"a"}},
      {"1 g /Fm1 Do", "0 g BT (a) Tj ET", {"a"}},
      // White text of the page itself stays, for the classifier.
      {"1 g BT (p) Tj ET", "", {"p"}},
  };
  for (const Case& c : cases) {
    auto r = page_with_form(c.page, "", c.form);
    std::vector<std::string> texts;
    for (const auto& i : r.page.items) texts.push_back(i.text);
    EXPECT_EQ(texts, c.texts) << c.page << " | " << c.form;
  }
}

TEST(FormText, NestingAndTheFormBudget) {
  const std::string warning =
      "page 1: Form XObject expansion truncated (invocation or operation budget reached); nested form text may be "
      "incomplete";
  auto count = [](const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  };
  {
    testing::LogCapture log("pdf_kestrel::extractor");
    auto self = page_with_form("/Fm1 Do", "", "BT (x) Tj ET /Fm1 Do");
    EXPECT_EQ(self.page.items.size(), 6u);
    EXPECT_FALSE(self.budget.truncated);
    EXPECT_EQ(count(log.text(), warning), 0u);
  }
  testing::LogCapture log("pdf_kestrel::extractor");
  std::string many;
  for (int i = 0; i < 20'000; ++i) many += "/Fm1 Do\n";
  auto r = page_with_form(many, "", "0 g");
  EXPECT_EQ(r.budget.invocations, 10'000u);
  EXPECT_EQ(r.budget.operations, 10'000u);
  EXPECT_TRUE(r.budget.truncated);
  EXPECT_EQ(count(log.text(), warning), 1u);
}

TEST(FormText, FormsBeyondTheContentCapAreSkippedWithAWarning) {
  Pl_Buffer buffer("form");
  Pl_Flate flate("deflate", &buffer, Pl_Flate::a_deflate);
  const std::string blanks(kMaxPageContentBytes + 1, ' ');
  flate.write(reinterpret_cast<const unsigned char*>(blanks.data()), blanks.size());
  flate.finish();
  auto compressed = buffer.getBufferSharedPointer();
  const std::string content(reinterpret_cast<const char*>(compressed->getBuffer()), compressed->getSize());
  testing::LogCapture log("pdf_kestrel::extractor::xobjects");
  auto r = page_with_form("/Fm1 Do /Fm1 Do", "/Filter /FlateDecode", content);
  EXPECT_TRUE(r.page.items.empty());
  const std::string warning = "warning form xobject (4, 0): skipping — content stream exceeds 67108864 decompressed bytes";
  const std::string text = log.text();
  EXPECT_NE(text.find(warning), std::string::npos) << text;
  // The refusal is remembered: the second Do does not decode the form again.
  EXPECT_EQ(text.find(warning, text.find(warning) + 1), std::string::npos) << text;
}

}  // namespace
}  // namespace pdf_kestrel
