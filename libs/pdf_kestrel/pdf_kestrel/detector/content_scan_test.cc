/*
 * Runs short hand-written content streams over small generated PDFs and checks the operator
 * counts, string bytes, selected fonts and final scan state they leave. A test builds a document
 * whose object 3 holds the resources, scans a string against it and compares the outcome with
 * numbers that follow from a 612 by 792 page box. Objects listed after the resources are numbered
 * from 4, so the references written into the test strings depend on their order. The limits are
 * tested on both sides, since reaching one shows only as a flag in the state.
 */
#include "pdf_kestrel/detector/content_scan.h"

#include <gtest/gtest.h>

#include "pdf_kestrel/test_pdf.h"

namespace pdf_kestrel {
namespace {

using testing::build_pdf;
using testing::bytes_of;
using testing::stream_object;

// A document whose object 3 is the resources dictionary `resources`, followed by `extra` objects (from 4).
Document document_with(const std::string& resources, const std::vector<std::string>& extra = {}) {
  // Numbering follows position: catalog 1, page tree 2, resources 3. An object inserted ahead of
  // the resources would shift each `4 0 R` style reference in the tests.
  std::vector<std::string> objs{"<< /Type /Catalog /Pages 2 0 R >>",
                                "<< /Type /Pages /Kids [] /Count 0 >>", resources};
  objs.insert(objs.end(), extra.begin(), extra.end());
  auto doc = Document::load(bytes_of(build_pdf(objs)));
  EXPECT_TRUE(doc.has_value());
  return std::move(*doc);
}

// What one scan leaves behind. The state keeps a pointer to its Document, so the document has to
// outlive the Scan.
struct Scan {
  ContentScanState state;
  OperatorCounts counts;
  ScanByteSet bytes;
  FontNameSet fonts;
};

// Scans from a fresh state, with object 3 as the only resource dictionary. The braces fill Scan in
// declaration order, so a field inserted ahead of the others has to be matched here and wherever a
// test builds a Scan by hand.
Scan scan(const Document& doc, const std::string& content, bool tracking = true) {
  Scan s{ContentScanState(doc, {0, 0, 612, 792}, tracking), {}, {}, {}};
  ResourceList resources;
  if (auto r = doc.object(3)) resources.push_back(*r);
  s.counts = scan_content_stream(s.state, as_bytes(content), s.bytes, s.fonts, resources);
  return s;
}

const std::string kImage = stream_object("/Type /XObject /Subtype /Image /Width 10 /Height 10", "0123456789");

// An operator that shows an empty string counts as no show, and neither does hex holding only
// white space: `<41> Tj [<0041> 5] TJ [< >] TJ` gives 2. Operator letters inside strings, comments
// and inline image data are masked out, hence no path operator for the S in `ID (S) EI`. Only some
// painting and curve operators count: `re f re B` gives 4, while `m v b` gives 1 and `re B* m y
// b*` gives 2, as v, y, b, b* and B* add nothing.
TEST(ContentScan, CountsOperatorsAsTheirNeighboursAllow) {
  const Document doc = document_with("<< >>");
  struct Case {
    const char* content;
    std::uint32_t text_shows, inline_images, path_operators;
  } cases[] = {
      {"(abc) Tj", 1, 0, 0},
      {"(abc)Tj", 1, 0, 0},
      {"() Tj <> Tj", 0, 0, 0},
      {"<41> Tj [<0041> 5] TJ [< >] TJ", 2, 0, 0},
      {"(a) Tj % (b) Tj\n(c) Tj", 2, 0, 0},
      {"(Tj) Tj (x y) '", 2, 0, 0},
      {"[(a) -20 <4142>] TJ", 1, 0, 0},
      {"1 2 (a) \"", 1, 0, 0},
      {"10 20 m 30 40 l h S", 0, 0, 4},
      {"10 20 m 1 2 3 4 v b", 0, 0, 1},
      {"0 0 10 10 re f 0 0 5 5 re B", 0, 0, 4},
      {"0 0 10 10 re B* 0 0 m 1 1 2 2 y b*", 0, 0, 2},
      {"1 0 0 1 0 0 cm 0 g /F1 1 Tf", 0, 0, 0},
      {"BI /W 2 /H 1 /BPC 8 /CS /G ID (S) EI (z) Tj", 1, 1, 0},
  };
  for (const Case& c : cases) {
    const Scan s = scan(doc, c.content);
    EXPECT_EQ(s.counts.text_shows, c.text_shows) << c.content;
    EXPECT_EQ(s.counts.inline_images, c.inline_images) << c.content;
    EXPECT_EQ(s.counts.path_operators, c.path_operators) << c.content;
  }
}

TEST(ContentScan, GathersShownBytesAndSelectedFonts) {
  const Document doc = document_with("<< >>");
  // Tf may follow a digit directly, and `#23` in a name is decoded to `#`. String escapes stay as
  // written, so `\n` yields a backslash and an n, while hex digits are decoded. White space is
  // dropped in both forms: the space in `(A b\n)` and the 0a of `<410a>` are missing below.
  const Scan s = scan(doc, "/F1 12Tf (A b\\n) Tj /F#232 9 Tf [<4243> 5 (c)] TJ <410a> Tj");
  EXPECT_EQ(s.fonts, (FontNameSet{bytes_of("F1"), bytes_of("F#2")}));
  std::string shown;
  // Walking the set by byte value gives sorted output, so the expected string is in byte order and
  // not in the order shown.
  for (std::size_t k = 0; k < 256; ++k)
    if (s.bytes.test(k)) shown += static_cast<char>(k);
  EXPECT_EQ(shown, "ABC\\bcn");
  // A long string's bytes, white space left out, in a text show after blanked stretches.
  std::string words;
  while (words.size() < 5000) words += "zeta\tyacht \r";
  // Twelve bytes repeated until 5000 is reached make 5004 bytes of operand. The single Q next to
  // the closing parenthesis and the letters further back must all turn up, so the backward read
  // has to cover the whole string.
  const Scan long_show = scan(doc, "% " + std::string(100, ' ') + "\n(" + words + "Q) Tj");
  std::string long_shown;
  for (std::size_t k = 0; k < 256; ++k)
    if (long_show.bytes.test(k)) long_shown += static_cast<char>(k);
  EXPECT_EQ(long_shown, "Qacehtyz");
  EXPECT_EQ(long_show.counts.text_shows, 1u);
  // A digit is no acceptable left neighbour of Tm: the text matrix stays undefined.
  EXPECT_FALSE(scan(doc, "BT 1 0 0 1 5 5Tm").state.text_matrix_defined);
  EXPECT_TRUE(scan(doc, "BT 1 0 0 1 5 5 Tm").state.text_matrix_defined);
}

// After the first text show the watch asks for `need` only; the scan is otherwise as scan() makes it.
Scan watched_scan(const Document& doc, const std::string& content, ScanNeed need, VerdictWatch& watch) {
  Scan s{ContentScanState(doc, {0, 0, 612, 792}, true), {}, {}, {}};
  // Ignores its arguments and gives the same answer after each show, so content up to the first
  // show is read in full and the rest for `need` alone.
  watch.needs = [need](const OperatorCounts&, const ScanByteSet&, const ContentScanState&) { return need; };
  ResourceList resources;
  if (auto r = doc.object(3)) resources.push_back(*r);
  s.counts = scan_content_stream(s.state, as_bytes(content), s.bytes, s.fonts, resources, &watch);
  return s;
}

TEST(ContentScan, ScansThatNeedLessReadCountsAndFontsAsTheFullScan) {
  const Document doc = document_with("<< >>");
  struct Case {
    const char* content;
    // Whether the reads could have been bounded by an operator passed over.
    bool uncertain_counting, uncertain_fonts_only;
  } cases[] = {
      {"(a) Tj /F1 9 Tf 1 0 0 1 5 5 cm (bc) Tj /F2 8 Tf [(d) 5 <4546>] TJ 0 0 m 1 1 l S (g) '", false, false},
      {"(a) Tj /TT1 9 Tf 2 TL /T1_0 8 Tf 1 2 (h) \" 0 0 10 10 re f* BI /W 1 /H 1 /BPC 8 /CS /G ID x EI", false, false},
      {"(a) Tj /F18Tf[X 9 Tf /Tm1 7 Tf", false, false},
      // An empty show bounds the next selection's name: read over, "Q<>Tj[Z" would be taken.
      {"(a) Tj /Q<>Tj[Z 9 Tf", false, true},
      // Td bounds the array's reading and the selection's; only counting passes it over.
      {"(a) Tj [1 2 Td (b)] TJ", true, false},
      {"(a) Tj 1 2 Td[Z 9 Tf", true, true},
  };
  // Each stream starts with `(a) Tj`, since the watch is consulted only after a text show. The
  // full scan supplies the expected values, so the table has to state only which reads end
  // uncertain.
  for (const Case& c : cases) {
    const Scan full = scan(doc, c.content);
    for (const ScanNeed need : {ScanNeed::Counts, ScanNeed::Fonts}) {
      VerdictWatch watch;
      const Scan s = watched_scan(doc, c.content, need, watch);
      const bool counting = need == ScanNeed::Counts;
      EXPECT_EQ(watch.uncertain, counting ? c.uncertain_counting : c.uncertain_fonts_only) << c.content;
      // An uncertain scan stopped early, so its partial results have nothing to be compared with.
      if (watch.uncertain) continue;
      EXPECT_EQ(s.fonts, full.fonts) << c.content;
      // With only fonts needed, counts and bytes are allowed to fall short of the full scan.
      if (!counting) continue;
      EXPECT_EQ(s.counts.text_shows, full.counts.text_shows) << c.content;
      EXPECT_EQ(s.counts.inline_images, full.counts.inline_images) << c.content;
      EXPECT_EQ(s.counts.path_operators, full.counts.path_operators) << c.content;
      EXPECT_EQ(s.bytes, full.bytes) << c.content;
    }
  }
}

// Text in render mode 3 stays invisible. Text in mode 7 joins the clip and counts as invisible
// until something is painted over it. The text starts at (100, 100): a fill from 90 to 140 touches
// it and brings the invisible count back to 0, while one from 400 to 410 leaves it at 1. Visible
// text drawn nearby or a shading reveals it too. The number of shows seen is the same either way.
TEST(ContentScan, InvisibleTextAndClipTextPaintedThrough) {
  const Document doc = document_with("<< >>");
  const std::string text = "BT /F1 12 Tf 1 0 0 1 100 100 Tm ";
  struct Case {
    std::string content;
    std::uint32_t seen, invisible;
  } cases[] = {
      {text + "3 Tr (abc) Tj ET", 1, 1},
      {text + "(abc) Tj 3 Tr (abc) Tj ET", 2, 1},
      // Painting inside a render-mode-7 clip shows the text through it.
      {text + "7 Tr (abc) Tj ET 90 90 50 50 re f", 1, 0},
      {text + "7 Tr (abc) Tj ET 400 400 10 10 re f", 1, 1},
      {text + "7 Tr (abc) Tj ET 0 Tr 1 0 0 1 105 100 Tm (d) Tj", 2, 0},
      {text + "7 Tr (abc) Tj ET 0 0 612 792 re W n /Sh0 sh", 1, 0},
      // The clip ends with its saved state: later paint reveals nothing.
      {"q " + text + "7 Tr (abc) Tj ET Q 90 90 50 50 re f", 1, 1},
  };
  for (const Case& c : cases) {
    const Scan s = scan(doc, c.content);
    EXPECT_EQ(s.state.text_shows_seen, c.seen) << c.content;
    EXPECT_EQ(s.state.invisible_text_shows, c.invisible) << c.content;
  }
}

TEST(ContentScan, SavedStatesAreBounded) {
  const Document doc = document_with("<< >>");
  // Saves `depth` times, scales by 2, restores as often, then adds one Q too many. The closing
  // identity cm leaves the matrix as the restores left it, so a scale that survived would show as
  // 2 in ctm[0].
  auto nested = [&](int depth) {
    std::string content;
    for (int k = 0; k < depth; ++k) content += "q ";
    content += "2 0 0 2 0 0 cm ";
    for (int k = 0; k < depth; ++k) content += "Q ";
    return scan(doc, content + "Q 1 0 0 1 0 0 cm");
  };
  // 256 is kMaxSavedStates, so this depth still fits and the surplus Q finds an empty stack, which
  // does no harm.
  const Scan at_limit = nested(256);
  EXPECT_FALSE(at_limit.state.incomplete);
  // The 257th q is not saved but counted in `overflow`. The first Q takes that count back to 0 and
  // the next 256 empty the stack. `incomplete` stays set although the model ended up balanced.
  const Scan over = nested(257);
  EXPECT_TRUE(over.state.incomplete);
  // The extra Q was absorbed by the overflow count; the rest restored the identity.
  EXPECT_EQ(over.state.overflow, 0u);
  EXPECT_TRUE(over.state.saved.empty());
  EXPECT_EQ(over.state.ctm[0], 1.0);
}

// Coverage is a grid of 64 by 64 cells over the page, 4096 in all, so an image over the left half
// (306 of 612) marks 32 columns of 64 cells, 2048. An image drawn outside the clip, or after `W n`
// without a path, is still seen but adds neither area nor cells. A name missing from the resources
// places nothing.
TEST(ContentScan, PlacesImagesWithinTheClip) {
  const Document doc = document_with("<< /XObject << /Im1 4 0 R >> >>", {kImage});
  struct Case {
    const char* content;
    bool seen;
    double area;
    std::size_t cells;
  } cases[] = {
      {"q 612 0 0 792 0 0 cm /Im1 Do Q", true, 612.0 * 792.0, 4096},
      {"q 306 0 0 792 0 0 cm /Im1 Do Q", true, 306.0 * 792.0, 2048},
      {"0 0 10 10 re W n q 100 0 0 100 200 200 cm /Im1 Do Q", true, 0, 0},
      {"W n q 612 0 0 792 0 0 cm /Im1 Do Q", true, 0, 0},
      {"q 612 0 0 792 0 0 cm /Other Do Q", false, 0, 0},
  };
  for (const Case& c : cases) {
    const Scan s = scan(doc, c.content);
    EXPECT_EQ(s.state.image_seen, c.seen) << c.content;
    EXPECT_DOUBLE_EQ(s.state.image_area, c.area) << c.content;
    EXPECT_EQ(s.state.covered_cells(), c.cells) << c.content;
  }
  // Without tracking nothing is placed.
  EXPECT_FALSE(scan(doc, "q 612 0 0 792 0 0 cm /Im1 Do Q", false).state.image_seen);
}

TEST(ContentScan, ExpandsFormsOnceEachWithinTheLimits) {
  // The form takes object 3 as its resources, where its own name is listed, so its first operator
  // invokes itself. It also leaves two q open and a changed matrix behind.
  const std::string self = stream_object("/Type /XObject /Subtype /Form /BBox [0 0 1 1] /Resources 3 0 R",
                                         "/Fm1 Do /Im1 Do q q 5 0 0 5 0 0 cm");
  const Document doc = document_with("<< /XObject << /Fm1 4 0 R /Im1 5 0 R >> >>", {self, kImage});
  // A form that invokes itself is expanded once; its unbalanced q leave the caller's state alone.
  const Scan once = scan(doc, "q 100 0 0 100 0 0 cm /Fm1 Do 0 0 m Q");
  EXPECT_EQ(once.state.invocations, 1u);
  EXPECT_TRUE(once.state.image_seen);
  EXPECT_FALSE(once.state.incomplete);
  EXPECT_TRUE(once.state.saved.empty());
  EXPECT_EQ(once.state.ctm[0], 1.0);

  auto repeated = [&](int n) {
    std::string content;
    for (int k = 0; k < n; ++k) content += "/Fm1 Do\n";
    return scan(doc, content);
  };
  const Scan thousand = repeated(1000);
  // The last permitted expansion is number 1000, which leaves the scan complete. One more is
  // refused without being counted, so `invocations` stays at 1000 below and only `incomplete`
  // tells the two apart.
  EXPECT_EQ(thousand.state.invocations, 1000u);
  EXPECT_FALSE(thousand.state.incomplete);
  const Scan over = repeated(1001);
  EXPECT_EQ(over.state.invocations, 1000u);
  EXPECT_TRUE(over.state.incomplete);

  // A form whose box lands outside the clip is not scanned.
  EXPECT_FALSE(scan(doc, "q 1 0 0 1 2000 2000 cm /Fm1 Do Q").state.image_seen);
}

// A /BBox of zero width or height does not clip the form's content away: the image then fills all
// 612 by 792 units. This holds for a box given by reference as well. A box with area clips as
// usual, so `[0 0 306 792]` leaves half the page.
TEST(ContentScan, FormBoxesWithoutAreaAreReadWide) {
  struct Case {
    const char* box;
    const char* content;
    double area;
  } cases[] = {
      {"/BBox [0 0 0 100]", "/Fm1 Do", 612.0 * 792.0},
      {"/BBox [0 5 10 5.0]", "/Fm1 Do", 612.0 * 792.0},
      {"/BBox 6 0 R", "/Fm1 Do", 612.0 * 792.0},  // [0 0 0 100] as its own object
      {"/BBox [0 0 306 792]", "/Fm1 Do", 306.0 * 792.0},
      // The wide box still meets the caller's clip.
      {"/BBox [0 0 0 100]", "0 0 10 10 re W n /Fm1 Do", 100.0},
  };
  for (const Case& c : cases) {
    const std::string form =
        stream_object(std::string("/Type /XObject /Subtype /Form ") + c.box, "q 612 0 0 792 0 0 cm /Im1 Do Q");
    // The array is listed third to become object 6, which the `/BBox 6 0 R` case refers to.
    const Document doc = document_with("<< /XObject << /Fm1 4 0 R /Im1 5 0 R >> >>", {form, kImage, "[0 0 0 100]"});
    const Scan s = scan(doc, c.content);
    EXPECT_TRUE(s.state.image_seen) << c.box;
    EXPECT_DOUBLE_EQ(s.state.image_area, c.area) << c.box << " " << c.content;
  }
}

TEST(ContentScan, FormContentStaysWithinTheBudget) {
  // The content is 24 bytes long, comment included; the budget and the two limits below are chosen
  // around that length.
  const std::string form = stream_object("/Type /XObject /Subtype /Form", "/Im1 Do % twenty bytes..");
  const Document doc = document_with("<< /XObject << /Fm1 4 0 R /Im1 5 0 R >> >>", {form, kImage});
  Scan s{ContentScanState(doc, {0, 0, 612, 792}, true), {}, {}, {}};
  // Lowered from 33,554,432 so that two tiny reads reach it: 24 fits into 30, but 24 + 24 = 48
  // does not.
  s.state.content_budget = 30;
  const ResourceList resources{*doc.object(3)};
  scan_content_stream(s.state, as_bytes(std::string("/Fm1 Do /Fm1 Do")), s.bytes, s.fonts, resources);
  // The first read fits; the cached second one would pass the budget.
  EXPECT_EQ(s.state.invocations, 2u);
  EXPECT_TRUE(s.state.budget_exhausted);
  EXPECT_TRUE(s.state.incomplete);
  EXPECT_EQ(s.state.content_used, 24u);

  const auto stream = *doc.object(4);
  // The limit is inclusive: exactly 24 bytes are accepted, and one byte less yields nothing
  // instead of a shortened copy.
  EXPECT_TRUE(decoded_content_within(stream, 24).has_value());
  EXPECT_FALSE(decoded_content_within(stream, 23).has_value());
}

TEST(ContentScan, TilingPatternsThatPlaceImagesPaintImage) {
  const std::string tiling = stream_object(
      "/PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 10 10] /XStep 10 /YStep 10 "
      "/Resources << /XObject << /Im1 6 0 R >> >>",
      "10 0 0 10 0 0 cm /Im1 Do");
  const std::string self_painting =
      stream_object("/PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 10 10] /XStep 10 /YStep 10 /Resources 3 0 R",
                    "/Pattern cs /Self scn 0 0 10 10 re f");
  // The extra objects become 4 (tiling), 5 (self-painting), 6 (image) and 7 (shading pattern). The
  // pattern streams refer to 6 and 3 by number.
  const Document doc = document_with(
      "<< /Pattern << /Tile 4 0 R /Shade 7 0 R /Self 5 0 R >> >>",
      {tiling, self_painting, kImage, "<< /PatternType 2 /Shading << /ShadingType 2 >> >>"});
  const Scan tile = scan(doc, "/Pattern cs /Tile scn 0 0 612 396 re f");
  EXPECT_TRUE(tile.state.image_seen);
  // The area is that of the filled rectangle and not of the 10 by 10 tile: 396 of 792 units high
  // is half the page, hence 2048 of the 4096 cells.
  EXPECT_DOUBLE_EQ(tile.state.image_area, 612.0 * 396.0);
  EXPECT_EQ(tile.state.covered_cells(), 2048u);

  // The same pattern under the same form stack is scanned once.
  EXPECT_EQ(scan(doc, "/Pattern cs /Tile scn 0 0 1 1 re f /Tile scn 0 0 1 1 re f").state.invocations, 1u);

  const Scan shade = scan(doc, "/Pattern cs /Shade scn 0 0 612 792 re f");
  EXPECT_FALSE(shade.state.image_seen);
  EXPECT_DOUBLE_EQ(shade.state.image_area, 0);

  // A pattern painting with itself is followed once, not until the budget runs out.
  const Scan self = scan(doc, "/Pattern cs /Self scn 0 0 612 792 re f");
  EXPECT_FALSE(self.state.image_seen);
  EXPECT_EQ(self.state.invocations, 1u);
  EXPECT_FALSE(self.state.incomplete);
}

TEST(ContentScan, DeeplyNestedPatternsStopAtTheNestingLimit) {
  // Pattern k paints with pattern k + 1; the last one places an image.
  const int depth = 70;
  std::vector<std::string> extra;
  for (int k = 0; k < depth; ++k) {
    // Pattern k becomes object 5 + k once the image is put in front, so the next in the chain is 6
    // + k.
    std::string resources = k + 1 < depth ? "/Pattern << /P " + std::to_string(6 + k) + " 0 R >>"
                                          : "/XObject << /Im1 4 0 R >>";
    extra.push_back(stream_object(
        "/PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 1 1] /XStep 1 /YStep 1 /Resources << " + resources +
            " >>",
        k + 1 < depth ? "/Pattern cs /P scn 0 0 1 1 re f" : "1 0 0 1 0 0 cm /Im1 Do"));
  }
  // Takes number 4 and moves the patterns to 5 and up, as the references above expect.
  extra.insert(extra.begin(), kImage);
  const Document doc = document_with("<< /Pattern << /P 5 0 R >> >>", extra);
  const Scan s = scan(doc, "/Pattern cs /P scn 0 0 612 792 re f");
  // 64 patterns are followed and the 65th is refused. The image is therefore not found, and
  // `incomplete` records that this answer is not final.
  EXPECT_TRUE(s.state.incomplete);
  EXPECT_FALSE(s.state.image_seen);
  EXPECT_EQ(s.state.invocations, kMaxNestedPatterns);
}

}  // namespace
}  // namespace pdf_kestrel
