/*
 * Builds a page font context from hand-made dictionaries and decodes strings through it without a
 * document, so the code map is the parsed ToUnicode stream alone.
 */
#include "fonts/page_fonts.h"

#include <gtest/gtest.h>

namespace pdf_kestrel {
namespace {

TEST(PageFontContext, FontsDecodeThroughTheirToUnicodeStreamsAndEncodings) {
  auto qpdf = empty_qpdf();
  const std::string cmap =
      "/CIDInit /ProcSet findresource begin 12 dict begin begincmap\n"
      "1 begincodespacerange <0000> <FFFF> endcodespacerange\n"
      "2 beginbfchar <0003> <0020> <0011> <0048> endbfchar\n"
      "1 beginbfrange <0012> <0013> <0069> endbfrange\nendcmap\n";
  Object tounicode = qpdf->makeIndirectObject(QPDFObjectHandle::newStream(qpdf.get(), cmap));
  Object cid_font = QPDFObjectHandle::parse("<< /Type /Font /Subtype /Type0 /BaseFont /ABCDEF+Noto /Encoding /Identity-H >>");
  cid_font.replaceKey("/ToUnicode", tounicode);
  const Object simple = QPDFObjectHandle::parse(
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding << /Differences [ 65 /Z ] >> >>");
  // An integer where a stream belongs must leave the font without a map and raise no error.
  const Object broken = QPDFObjectHandle::parse("<< /Type /Font /Subtype /Type1 /ToUnicode 12 >>");

  const PageFontContext page = build_page_font_context({{"C2_0", cid_font}, {"F1", simple}, {"F2", broken}});
  EXPECT_TRUE(page.type0.at("C2_0"));
  EXPECT_FALSE(page.type0.at("F1"));
  EXPECT_TRUE(page.widths.at("C2_0").two_byte_codes);
  EXPECT_EQ(page.base_fonts.at("C2_0"), "ABCDEF+Noto");
  // The number recorded is that of the ToUnicode stream, not of the font.
  EXPECT_EQ(page.font_object_ids.at("C2_0"), static_cast<std::uint32_t>(tounicode.getObjectID()));
  EXPECT_FALSE(page.page_maps.contains("F2"));

  FontDecodeState state;
  const FontContext ctx = page.view();
  // Code 0011 is H and 0003 a space by bfchar; the bfrange starts at 0069, so 0012 is i and 0013
  // is j.
  const std::vector<std::uint8_t> hi = {0x00, 0x11, 0x00, 0x12, 0x00, 0x03, 0x00, 0x13};
  const auto t = decode_text(std::span<const std::uint8_t>(hi), "C2_0", "ABCDEF+Noto", ctx, state);
  ASSERT_TRUE(t);
  EXPECT_EQ(t->text, "Hi j");
  ASSERT_EQ(state.run_stats.size(), 1u);
  EXPECT_EQ(*state.run_stats[0].font, "ABCDEF+Noto");

  // 0x41 is 65, which /Differences turns into Z; 0x61 is not listed there and stays a.
  const std::vector<std::uint8_t> az = {0x41, 0x61};
  const auto s = decode_text(std::span<const std::uint8_t>(az), "F1", "Helvetica", ctx, state);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->text, "Za");
}

}  // namespace
}  // namespace pdf_kestrel
