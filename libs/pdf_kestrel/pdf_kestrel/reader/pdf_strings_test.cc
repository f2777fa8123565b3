/*
 * Checks text string decoding against exact UTF-8 bytes, and number array reading against a PDF
 * built in memory.
 */
#include "pdf_kestrel/reader/pdf_strings.h"

#include <gtest/gtest.h>

#include "pdf_kestrel/loading/load_document.h"
#include "pdf_kestrel/reader/object_access.h"
#include "pdf_kestrel/test_pdf.h"

namespace pdf_kestrel {
namespace {

TEST(TextUtils, PdfTextStrings) {
  using namespace std::literals;
  struct Case {
    std::string_view bytes;
    std::string text;
  };
  // The sv suffix keeps the zero bytes; a plain literal would give a view that ends at the first
  // one. The first case ends in an unpaired high surrogate, the second in a leftover byte. A
  // single FE is no mark and is read as PDFDocEncoding.
  const Case cases[] = {
      {"\xFE\xFF\x00\x41\xD8\x00"sv, "A\xEF\xBF\xBD"},
      {"\xFE\xFF\x00\x41\x00"sv, "A"},
      {"\xFF\xFE\x41\x00"sv, "A"},                            // little-endian mark
      {"\xFE\xFF\xD8\x3D\xDE\x00"sv, "\xF0\x9F\x98\x80"},     // surrogate pair
      {"\xFE", "\xC3\xBE"},
      {"\x80\x93\xA0", "\xE2\x80\xA2\xEF\xAC\x81\xE2\x82\xAC"},  // PDFDocEncoding: bullet, fi, euro
      {"caf\xE9", "caf\xC3\xA9"},
  };
  for (const Case& c : cases) EXPECT_EQ(decode_pdf_text_string(as_bytes(c.bytes)), c.text);
}

TEST(TextUtils, NumberArraysSubslicesAndHex) {
  std::vector<std::string> objs = testing::pages_document(1);
  objs.push_back("<< /A [0 0 612.5 792 5] /B [0 0 612] /C [0 0 /A 792] /D 7 0 R /E [1 8 0 R 3 4] >>");  // 5
  objs.push_back("[1 2 3 4]");  // 6
  objs.push_back("[9 9 9 9]");  // 7
  objs.push_back("2.5");        // 8
  const std::string pdf = testing::build_pdf(objs);
  auto doc = load_pdf_document(as_bytes(pdf));
  ASSERT_TRUE(doc);
  const Object d = *doc->object(5);
  // /A has five entries: a request for four ignores the last, while the request for six below
  // fails.
  EXPECT_EQ(read_number_array_4(*doc, d, "/A"), (std::array<double, 4>{0, 0, 612.5, 792}));
  EXPECT_FALSE(read_number_array_4(*doc, d, "/B"));
  // One entry of the wrong kind, here a name, fails the whole array.
  EXPECT_FALSE(read_number_array_4(*doc, d, "/C"));
  // /D refers to the whole array in object 7; /E is a direct array whose second entry refers to
  // object 8.
  EXPECT_EQ(read_number_array_4(*doc, d, "/D"), (std::array<double, 4>{9, 9, 9, 9}));
  EXPECT_EQ(read_number_array_4(*doc, d, "/E"), (std::array<double, 4>{1, 2.5, 3, 4}));
  EXPECT_FALSE(read_number_array_6(*doc, d, "/A"));
  EXPECT_FALSE(read_number_array_4(*doc, d, "/Missing"));
}

}  // namespace
}  // namespace pdf_kestrel
