/*
 * These tests check the repair of overlong integers from the bottom up. The first ones feed short
 * texts to the scanning, masking and overwriting helpers and compare exact offsets. The later ones
 * build whole files in which a form's /BBox cannot be read: written in the form, stored as its own
 * object, or held in an object stream. They load the file, run the recovery and read the array
 * back from the resulting document. The recovery takes the document by move, so later checks use
 * its result.
 */
#include "pdf_kestrel/loading/overlong_numerals.h"

#include <gtest/gtest.h>

#include "pdf_kestrel/lib.h"
#include "pdf_kestrel/loading/load_document.h"
#include "pdf_kestrel/test_pdf.h"

namespace pdf_kestrel {
namespace {

using testing::build_pdf;
using testing::stream_object;

TEST(OverlongNumerals, FindsOnlyIntegersThatOverflow) {
  // `candidate`: the cheap file scan's answer, which must hold wherever a numeral is found.
  struct Case {
    std::string text;
    std::vector<OverlongNumeral> found;
    bool candidate;
  };
  const std::string nines(20, '9');
  // The two answers differ where the file scan is looser. It ignores the sign, so
  // -9223372036854775808 is a candidate though it fits, and it does not look at what follows, so a
  // real, a word and a reference also pass. With the zeros removed, "+0000" and 18 nines is an
  // 18-digit number and fits.
  const Case cases[] = {
      {"[0 0 " + nines + " 5]", {{5, 20, false}}, true},
      {"[-" + nines + "]", {{1, 21, true}}, true},
      {"9223372036854775807", {}, false},
      {"9223372036854775808", {{0, 19, false}}, true},
      {"-9223372036854775808", {}, true},
      {"-9223372036854775809", {{0, 20, true}}, true},
      {"+0000" + std::string(18, '9'), {}, false},
      {"1." + std::string(30, '9'), {}, false},
      {nines + ".5", {}, true},
      {nines + "abc", {}, true},
      {"x" + nines, {}, false},
      {"W2W2" + nines, {}, false},  // as in compressed stream data
      {nines + " 0 R", {}, true},
      {"/A" + nines, {}, false},
      {"(" + nines + ")", {{1, 20, false}}, true},  // callers mask strings first
  };
  for (const Case& c : cases) {
    EXPECT_EQ(find_overlong_numerals(as_bytes(c.text)), c.found) << c.text;
    EXPECT_EQ(may_hold_overlong_numeral(as_bytes(c.text)), c.candidate) << c.text;
  }
}

TEST(OverlongNumerals, TheFileScanFindsANumeralWhereverItSits) {
  // Shorter digit runs before it, and bytes of no number, at every offset around the 19-byte
  // stride of the scan; the numeral alone in its token only.
  const std::string over = "9223372036854775808", under = "9223372036854775807";
  // 45 offsets cover more than two strides of 19, so the numeral meets the probes in every
  // alignment.
  for (std::size_t pad = 0; pad < 45; ++pad) {
    // The run in front has 17 digits, two short of what could overflow. The line ends after it, 0
    // to 6 of them, also vary the gap before the numeral.
    const std::string before = std::string(pad, 'x') + " 12345678901234567 " + std::string(pad % 7, '\n');
    SCOPED_TRACE(pad);
    EXPECT_TRUE(may_hold_overlong_numeral(as_bytes(before + over)));
    EXPECT_TRUE(may_hold_overlong_numeral(as_bytes(before + "[" + over + " 0]")));
    // Two numbers that fit stand side by side, which shows that runs parted by a space are not
    // joined into one.
    EXPECT_FALSE(may_hold_overlong_numeral(as_bytes(before + under + " " + under)));
    // The letter in front makes the digits part of a word, so even an overflowing run is refused.
    EXPECT_FALSE(may_hold_overlong_numeral(as_bytes(before + "A" + over)));
  }
}

TEST(OverlongNumerals, SaturationKeepsTheLength) {
  Bytes b = testing::bytes_of("[" + std::string(20, '9') + "]");
  saturate_numeral(b, 1, 20, false);
  // The 7 bytes of the value and 13 spaces fill the 20 bytes, and the closing bracket has not
  // moved. The negative case below fills 21 bytes, with the sign inside the range.
  EXPECT_EQ(std::string(b.begin(), b.end()), "[1000000" + std::string(13, ' ') + "]");
  Bytes n = testing::bytes_of("-" + std::string(20, '9'));
  saturate_numeral(n, 0, 21, true);
  EXPECT_EQ(std::string(n.begin(), n.end()), "-1000000" + std::string(13, ' '));
}

TEST(OverlongNumerals, ObjectTextHelpers) {
  // The string and the comment both hold a closing bracket that would upset an array search if it
  // stayed visible. The line end after the comment must survive, as it ends the comment.
  auto h = parse_object_header(as_bytes("  12 0 obj << /A (x]) % c]\n>>"), 12);
  ASSERT_TRUE(h);
  EXPECT_EQ(std::string(h->masked.begin(), h->masked.end()), "  12 0 obj << /A          \n>>");
  EXPECT_EQ(h->after_obj, 10u);
  EXPECT_FALSE(parse_object_header(as_bytes("13 0 obj"), 12));
  // There is no white space between the generation and "obj", so the header is refused.
  EXPECT_FALSE(parse_object_header(as_bytes("12 0obj"), 12));
  // The /BBox in the nested dictionary, at 7, and the one in the array, at 19, are passed over;
  // the one at depth zero starts at 26.
  EXPECT_EQ(find_top_level_key(as_bytes(" /A << /BBox 1 >> [/BBox] /BBox [0]"), "/BBox"), 26u);
  EXPECT_FALSE(find_top_level_key(as_bytes(" /BBoxes 1"), "/BBox"));
  EXPECT_EQ(array_extent(as_bytes("x [1 [2] 3] y"), 0), (std::pair<std::size_t, std::size_t>{2, 11}));
}

// Builds a one-page document whose page draws the form in object 4 through /X1. `bbox_value` is
// put in as written, so it may be an array or a reference.
std::vector<std::string> form_document(const std::string& bbox_value, std::vector<std::string> extra = {}) {
  std::vector<std::string> objs{
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /XObject << /X1 4 0 R >> >> "
      "/Contents 5 0 R >>",
      stream_object("/Type /XObject /Subtype /Form /BBox " + bbox_value, "BT ET"),
      stream_object("", "/X1 Do"),
  };
  // The fixed list has five objects, so the first extra one becomes object 6, the number that "6 0
  // R" names.
  for (auto& e : extra) objs.push_back(e);
  return objs;
}

TEST(OverlongBBoxes, DirectFormComesBackAfterSaturation) {
  const std::string pdf = build_pdf(form_document("[0 0 " + std::string(20, '9') + " 792]"));
  auto doc = load_pdf_document(as_bytes(pdf));
  ASSERT_TRUE(doc);
  // This must hold before the recovery runs; if the reader kept the form, the checks below would
  // prove nothing about the repair.
  ASSERT_FALSE(doc->holds(4)) << "the reader is expected to drop the form";
  testing::LogCapture log;
  auto recovered = recover_overlong_bboxes(std::move(*doc), as_bytes(pdf));
  EXPECT_EQ(recovered.saturated, 1u);
  ASSERT_TRUE(recovered.document.holds(4));
  auto bbox = as_array(*dict_get(*recovered.document.object(4), "/BBox"));
  ASSERT_TRUE(bbox);
  EXPECT_EQ(as_f32((*bbox)[2]), 1000000.0f);
  EXPECT_NE(log.text().find("debug loaded PDF after saturating 1 /BBox numeral(s) no parser holds"),
            std::string::npos)
      << log.text();
}

TEST(OverlongBBoxes, SeparateBBoxArrayObjectIsSaturated) {
  // The form itself can be read here and just its array, object 6, is lost. This leads to the
  // second pass of `repair_bbox_numerals`. The minus sign must survive as -1000000.
  const std::string pdf = build_pdf(form_document("6 0 R", {"[0 0 612 -" + std::string(25, '1') + "]"}));
  auto doc = load_pdf_document(as_bytes(pdf));
  ASSERT_TRUE(doc);
  auto recovered = recover_overlong_bboxes(std::move(*doc), as_bytes(pdf));
  EXPECT_EQ(recovered.saturated, 1u);
  auto bbox = as_array(*recovered.document.object(6));
  ASSERT_TRUE(bbox);
  EXPECT_EQ(as_f32((*bbox)[3]), -1000000.0f);
}

// A file whose object 6 (a /BBox array) sits in an uncompressed object stream, object 7,
// with a cross-reference stream, object 8.
std::string object_stream_file(const std::string& array_text) {
  std::vector<std::string> objs = form_document("6 0 R");
  std::string out = "%PDF-1.5\n";
  std::vector<std::size_t> offsets;
  for (std::size_t i = 0; i < objs.size(); ++i) {
    // The offset is taken before the object is written, so it points at the object number, as a
    // cross-reference row needs.
    offsets.push_back(out.size());
    out += std::to_string(i + 1) + " 0 obj\n" + objs[i] + "\nendobj\n";
  }
  // The stream's header says that object 6 starts at offset 0 after /First. It is 4 bytes long, so
  // /First is 4.
  const std::string header = "6 0 ";
  const std::string body = array_text;
  offsets.push_back(0);  // object 6 is compressed
  const std::size_t objstm = out.size();
  out += "7 0 obj\n<< /Type /ObjStm /N 1 /First " + std::to_string(header.size()) + " /Length " +
         std::to_string(header.size() + body.size()) + " >>\nstream\n" + header + body + "\nendstream\nendobj\n";
  const std::size_t xref = out.size();
  std::string rows;
  // Each row takes 7 bytes, high byte first: one for the type, four for the second field and two
  // for the third. This has to match /W [1 4 2] below.
  auto row = [&](int type, std::uint32_t field2, std::uint16_t field3) {
    rows.push_back(static_cast<char>(type));
    for (int s = 24; s >= 0; s -= 8) rows.push_back(static_cast<char>((field2 >> s) & 0xFF));
    rows.push_back(static_cast<char>(field3 >> 8));
    rows.push_back(static_cast<char>(field3 & 0xFF));
  };
  // Rows must follow object numbers from 0 to 8, as there is no /Index. That makes nine rows for
  // /Size 9, 63 bytes in all.
  row(0, 0, 65535);
  for (int i = 0; i < 5; ++i) row(1, static_cast<std::uint32_t>(offsets[i]), 0);
  // Type 2 marks a compressed object: number 6 lies in object stream 7 at index 0.
  row(2, 7, 0);
  row(1, static_cast<std::uint32_t>(objstm), 0);
  // The cross-reference stream also lists itself, at the same offset that startxref gives.
  row(1, static_cast<std::uint32_t>(xref), 0);
  out += "8 0 obj\n<< /Type /XRef /Size 9 /W [1 4 2] /Root 1 0 R /Length " + std::to_string(rows.size()) +
         " >>\nstream\n" + rows + "\nendstream\nendobj\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
  return out;
}

TEST(OverlongBBoxes, ObjectStreamMemberComesBack) {
  const std::string pdf = object_stream_file("[0 0 " + std::string(20, '9') + " 792]");
  auto doc = load_pdf_document(as_bytes(pdf));
  ASSERT_TRUE(doc) << doc.error().message;
  ASSERT_FALSE(doc->holds(6));
  testing::LogCapture log;
  // Object 6 has no file offset of its own, so patching the file cannot reach it and the array has
  // to come back through the object stream stage, as the log check confirms.
  auto recovered = recover_overlong_bboxes(std::move(*doc), as_bytes(pdf));
  EXPECT_EQ(recovered.saturated, 1u);
  auto bbox = recovered.document.object(6);
  ASSERT_TRUE(bbox);
  EXPECT_EQ(as_f32((*as_array(*bbox))[2]), 1000000.0f);
  EXPECT_NE(log.text().find("recovered /BBox array(s) from object streams after saturating 1 numeral(s) no parser holds"),
            std::string::npos)
      << log.text();
}

TEST(OverlongBBoxes, FilesWithoutOverlongNumeralsAreLeftAlone) {
  const std::string pdf = build_pdf(form_document("[0 0 612 792]"));
  auto doc = load_pdf_document(as_bytes(pdf));
  ASSERT_TRUE(doc);
  testing::LogCapture log;
  auto recovered = recover_overlong_bboxes(std::move(*doc), as_bytes(pdf));
  EXPECT_EQ(recovered.saturated, 0u);
  // An empty log shows that neither repair stage reported a change.
  EXPECT_EQ(log.text(), "");
  // Through the entry, the repaired form's document converts.
  auto entry = pdf_document_to_markdown(as_bytes(build_pdf(form_document("[0 0 " + std::string(20, '9') + " 1]"))));
  EXPECT_TRUE(entry);
}

}  // namespace
}  // namespace pdf_kestrel
