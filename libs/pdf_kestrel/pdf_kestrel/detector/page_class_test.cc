/*
 * Builds small PDFs in memory and checks the counts and verdicts that page classification draws
 * from them. Each test fills a fixture with resources, page content and further objects, which is
 * assembled into a loaded document whose object 3 is the page under test. Where decoded text
 * matters, a stub decoder turns codes into letters known in advance. Several cases sit just on
 * either side of a limit, and the last test holds the early-stopping classifier to the verdict of
 * the full profile.
 */
#include "pdf_kestrel/detector/page_class.h"

#include <gtest/gtest.h>

#include "pdf_kestrel/test_pdf.h"

namespace pdf_kestrel {
namespace {

using testing::stream_object;

// Page 3 with resources 4 (on the page, or on the page tree node when `inherited`), content 5, then `extra` from 6.
struct PageFixture {
  std::string resources = "<< >>";
  std::string content;
  std::vector<std::string> extra;
  bool inherited = false;
};

// Object numbers follow from position in the list: catalog 1, page tree node 2, page 3, resources
// 4, content 5. References written into a fixture's strings rely on this order, so a new object
// belongs at the end of `extra`.
Document document_of(const PageFixture& f) {
  std::vector<std::string> objs{
      "<< /Type /Catalog /Pages 2 0 R >>",
      std::string("<< /Type /Pages /Kids [3 0 R] /Count 1") + (f.inherited ? " /Resources 4 0 R" : "") + " >>",
      std::string("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 5 0 R") +
          (f.inherited ? "" : " /Resources 4 0 R") + " >>",
      f.resources, stream_object("", f.content)};
  objs.insert(objs.end(), f.extra.begin(), f.extra.end());
  auto doc = Document::load(testing::bytes_of(testing::build_pdf(objs)));
  EXPECT_TRUE(doc);
  return std::move(*doc);
}

PageContentProfile profile_of(const PageFixture& f, const DetectorFontServices& services = {}) {
  return build_page_content_profile(document_of(f), ObjectId{3, 0}, services);
}

// The stream body is a single byte, so the pixel count a test expects can come only from the
// /Width and /Height entries.
std::string image(int w, int h) {
  return stream_object("/Type /XObject /Subtype /Image /Width " + std::to_string(w) + " /Height " + std::to_string(h),
                       "x");
}

std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int k = 0; k < n; ++k) out += s;
  return out;
}

// The matrix stretches the unit square of an image over the whole 612 by 792 MediaBox. The q and Q
// pair keeps that scale from reaching the text operators appended after it.
const std::string kFullPageImage = "q 612 0 0 792 0 0 cm /Im1 Do Q ";

TEST(PageClassification, ImageFlagCountsPixels) {
  // The flag needs one image of 500,000 pixels or a total of 2,000,000. Four images of 499,999
  // give 1,999,996 and miss both limits, while five of 400,000 give exactly 2,000,000 and pass on
  // the total alone. The content is empty here, so these images count by being in the resources,
  // without being drawn.
  struct Case {
    int width, height, count;
    bool flag;
  } cases[] = {{499'999, 1, 4, false}, {500'000, 1, 1, true}, {400'000, 1, 5, true}, {1000, 1000, 1, true}};
  for (const Case& c : cases) {
    PageFixture f;
    std::string names;
    for (int k = 0; k < c.count; ++k) {
      // Image k is named Imk and becomes object 6 + k, matching the order in which `extra` is
      // filled.
      names += "/Im" + std::to_string(k) + " " + std::to_string(6 + k) + " 0 R ";
      f.extra.push_back(image(c.width, c.height));
    }
    f.resources = "<< /XObject << " + names + ">> >>";
    const PageContentProfile p = profile_of(f);
    EXPECT_EQ(p.image_flag, c.flag) << c.width << "x" << c.height << " x" << c.count;
    EXPECT_EQ(p.images, static_cast<std::uint32_t>(c.count));
  }
}

TEST(PageClassification, ScannedPages) {
  const std::string type1 = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /ToUnicode 8 0 R >>";
  const std::string type3 = "<< /Type /Font /Subtype /Type3 >>";
  // With no text the page has fewer than 10 shows and is a scan outright. Ten shows move the
  // decision to the second rule, where the font and the letters count. Ten repeats of (a) still
  // pass as few letters, but abcdefghij reaches ten, so it is distinct byte values that count and
  // not occurrences.
  struct Case {
    const char* what;
    std::string font;
    std::string shows;
    bool scanned;
  } cases[] = {
      {"no text", type1, "", true},
      {"ten shows, decodable font", type1, repeat("(a) Tj ", 10), false},
      {"ten shows, Type3 font, few letters", type3, repeat("(a) Tj ", 10), true},
      {"ten shows, Type3 font, ten letters", type3, "(abcdefghij) Tj " + repeat("(a) Tj ", 9), false},
  };
  for (const Case& c : cases) {
    PageFixture f;
    f.resources = "<< /XObject << /Im1 6 0 R >> /Font << /F1 7 0 R >> >>";
    f.content = kFullPageImage + "BT /F1 12 Tf 10 10 Td " + c.shows + "ET";
    // These become objects 6, 7 and 8: the image, the font under test and the stream that the
    // Type1 font's /ToUnicode refers to.
    f.extra = {image(1000, 1000), c.font, stream_object("", "")};
    EXPECT_EQ(classify_profile(profile_of(f)).scanned, c.scanned) << c.what;
  }
  // An image inherited from the page tree counts as the page's own.
  PageFixture inherited;
  inherited.inherited = true;
  inherited.resources = "<< /XObject << /Im1 6 0 R >> >>";
  inherited.content = kFullPageImage;
  inherited.extra = {image(1000, 1000)};
  EXPECT_TRUE(classify_profile(profile_of(inherited)).scanned);
}

TEST(PageClassification, InvisibleTextLayerOverAnImage) {
  // A layer needs text, all of it in render mode 3, over an image covering enough of the page. An
  // image 380 units high covers about 48 percent of 792, just short of the 396 that would be half.
  // The 257 unmatched q operators leave the scan incomplete, and an incomplete scan must not claim
  // a layer.
  struct Case {
    const char* what;
    std::string content;
    bool layer;
  } cases[] = {
      {"all text in mode 3", kFullPageImage + "BT /F1 10 Tf 3 Tr 1 0 0 1 10 10 Tm (word) Tj (more) Tj ET", true},
      {"one visible show",
       kFullPageImage + "BT /F1 10 Tf 3 Tr 1 0 0 1 10 10 Tm (word) Tj 0 Tr (more) Tj ET", false},
      {"image on half the page less a cell", "q 612 0 0 380 0 0 cm /Im1 Do Q BT 3 Tr (word) Tj ET", false},
      {"no text", kFullPageImage, false},
      {"incomplete scan", kFullPageImage + repeat("q ", 257) + "BT 3 Tr (word) Tj ET", false},
  };
  for (const Case& c : cases) {
    PageFixture f;
    // There is no /Font entry although some cases select /F1, so the layer verdict has to hold
    // without a resolvable font.
    f.resources = "<< /XObject << /Im1 6 0 R >> >>";
    f.content = c.content;
    f.extra = {image(1000, 1000)};
    EXPECT_EQ(profile_of(f).invisible_text_layer, c.layer) << c.what;
  }
}

// Two-byte codes 1..n decode to distinct letters; the code bytes themselves are no letters.
DetectorFontServices letter_codes() {
  DetectorFontServices s;
  // The CMap bytes and the gap flag are ignored and a decoder is always returned, so a test's
  // ToUnicode stream need not hold a real map.
  s.tounicode_decoder = [](ByteView, bool) -> std::optional<DetectorFontServices::TextDecoder> {
    return [](ByteView bytes) {
      static const std::string letters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
      std::string out;
      // Only the low byte of each pair matters: code 1 gives A, code 27 gives a, and code 53 would
      // wrap round to A. A trailing odd byte is dropped.
      for (std::size_t k = 0; k + 1 < bytes.size(); k += 2) out += letters[(bytes[k + 1] - 1) % letters.size()];
      return out;
    };
  };
  return s;
}

// Writes consecutive codes as one hex string, so hex_codes(1, 2) gives <00010002>. Codes must stay
// at or below 255 to keep four digits each. The tests go no higher than 40 (0x28), below the digit
// 0 at 0x30, so the raw bytes never count as letters or digits.
std::string hex_codes(int first, int count) {
  std::string out = "<";
  char buf[8];
  for (int k = 0; k < count; ++k) {
    std::snprintf(buf, sizeof buf, "00%02X", first + k);
    out += buf;
  }
  return out + ">";
}

TEST(PageClassification, VectorTextNeedsManyPathsAndLittleDecodableText) {
  const std::string type1 = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>";
  const std::string type0 = "<< /Type /Font /Subtype /Type0 /ToUnicode 7 0 R >>";
  // Vector text needs at least 1000 path operators and more than 200 for each show. Four shows ask
  // for more than 800, which 1000 meets; five ask for more than 1000, which it does not. The Type0
  // cases keep four shows, so only the decoded letters decide: 40 distinct ones are enough text,
  // while 10 + 10 + 9 with a repeated first run gives 29 and is too little.
  struct Case {
    const char* what;
    int paths;
    std::string font;
    std::string shows;
    bool vector_text;
  } cases[] = {
      {"1000 paths, four shows in Type1", 1000, type1, repeat("(ab) Tj ", 4), true},
      {"999 paths", 999, type1, repeat("(ab) Tj ", 4), false},
      {"five shows: 1000 is not above 200 each", 1000, type1, repeat("(ab) Tj ", 5), false},
      {"Type0 text of 40 distinct letters", 1000, type0,
       hex_codes(1, 10) + " Tj " + hex_codes(11, 10) + " Tj " + hex_codes(21, 10) + " Tj " + hex_codes(31, 10) + " Tj",
       false},
      {"Type0 text of 29 distinct letters", 1000, type0,
       hex_codes(1, 10) + " Tj " + hex_codes(11, 10) + " Tj " + hex_codes(21, 9) + " Tj " + hex_codes(1, 10) + " Tj",
       true},
  };
  for (const Case& c : cases) {
    PageFixture f;
    f.resources = "<< /Font << /F1 6 0 R >> >>";
    // Each repeat is a single moveto, so `paths` is exactly the number of path operators.
    f.content = repeat("0 0 m\n", c.paths) + "BT /F1 12 Tf 10 10 Td " + c.shows + " ET";
    f.extra = {c.font, stream_object("", "begincmap endcmap")};
    const PageContentProfile p = profile_of(f, letter_codes());
    EXPECT_EQ(p.vector_text, c.vector_text) << c.what;
  }
}

// classify_page stops its scans early once the verdict is settled; it must come out as the full
// profile's, including fonts selected after that point.
TEST(PageClassification, VerdictsAreThoseOfTheFullProfile) {
  DetectorFontServices services = letter_codes();
  // Refusing every descendant font makes the Type0 fonts below, which have no ToUnicode map, count
  // as unmapped.
  services.descendant_decodable = [](const Document&, Object) { return false; };
  // One show carries 36 distinct letters and digits, enough to settle the text question before
  // `late_unmapped` selects its font.
  const std::string letters = "(abcdefghijklmnopqrstuvwxyz0123456789) Tj ";
  const std::string late_unmapped = "/F2 9 Tf <0001> Tj ";
  // The show counts pick the verdict: 8 plus the late one make 9, under the limit of 10 for a
  // scan, while 50 plus one are past the limit of 50. In the last case the page never invokes the
  // form, yet the font it selects must still be reported.
  struct Case {
    const char* what;
    std::string content;
    bool scanned, vector_text, layer;
    std::size_t unmapped;
  } cases[] = {
      {"no image, a font selected once letters are enough", "BT /F1 9 Tf " + letters + late_unmapped + "ET", false,
       false, false, 1},
      {"an image under many visible shows", kFullPageImage + "BT /F1 9 Tf " + repeat(letters, 50) + late_unmapped + "ET",
       false, false, false, 1},
      {"an image under few shows", kFullPageImage + "BT /F1 9 Tf " + repeat(letters, 8) + late_unmapped + "ET", true,
       false, false, 1},
      {"an invisible layer", kFullPageImage + "BT /F1 9 Tf 3 Tr 1 0 0 1 9 9 Tm " + repeat(letters, 60) + "ET", false,
       false, true, 0},
      {"paths after a visible show of few letters", "BT /F1 9 Tf (ab) Tj ET " + repeat("0 0 m\n", 1000), false, true,
       false, 0},
      // Read without the bound, the name would be that of the font Q<>Tj[Z.
      {"a selection whose name an empty show bounds",
       "BT /F1 9 Tf " + letters + "/Q<>Tj[Z 9 Tf " + late_unmapped + "ET", false, false, false, 1},
      {"a form of the resources selecting the font", "BT /F1 9 Tf " + letters + "ET", false, false, false, 1},
  };
  for (const Case& c : cases) {
    PageFixture f;
    // The image counts for a scan only where the page places it.
    const bool placed = c.content.starts_with(kFullPageImage);
    // The escaped name decodes to Q<>Tj[Z and leads to a second unmapped font, object 11.
    // Misreading the selection would therefore report two fonts instead of one.
    f.resources = std::string("<< /XObject << ") + (placed ? "/Im1 6 0 R " : "") +
                  "/Fm1 10 0 R >> /Font << /F1 7 0 R /F2 8 0 R /Q#3C#3ETj#5BZ 11 0 R >> >>";
    f.content = c.content;
    f.extra = {image(1000, 1000), "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
               "<< /Type /Font /Subtype /Type0 /BaseFont /Unmapped /Encoding /Identity-H /DescendantFonts 9 0 R >>",
               "[<< /Type /Font /Subtype /CIDFontType2 /CIDSystemInfo << /Ordering (Identity) >> >>]",
               stream_object("/Type /XObject /Subtype /Form /BBox [0 0 9 9] /Resources << /Font << /F2 8 0 R >> >>",
                             std::string(c.what).starts_with("a form") ? late_unmapped : ""),
               "<< /Type /Font /Subtype /Type0 /BaseFont /Other /Encoding /Identity-H /DescendantFonts 9 0 R >>"};
    const Document doc = document_of(f);
    // The full profile is checked against the table first and the early-stopping verdict against
    // the full one, so a failure shows which of the two went wrong.
    const PageClass full = classify_profile(build_page_content_profile(doc, ObjectId{3, 0}, services));
    const PageClass verdict = classify_page(doc, ObjectId{3, 0}, services);
    EXPECT_EQ(full.scanned, c.scanned) << c.what;
    EXPECT_EQ(full.vector_text, c.vector_text) << c.what;
    EXPECT_EQ(full.invisible_text_layer, c.layer) << c.what;
    EXPECT_EQ(full.unmapped_fonts.size(), c.unmapped) << c.what;
    EXPECT_EQ(verdict.scanned, full.scanned) << c.what;
    EXPECT_EQ(verdict.vector_text, full.vector_text) << c.what;
    EXPECT_EQ(verdict.invisible_text_layer, full.invisible_text_layer) << c.what;
    EXPECT_EQ(verdict.unmapped_fonts, full.unmapped_fonts) << c.what;
  }
}

}  // namespace
}  // namespace pdf_kestrel
