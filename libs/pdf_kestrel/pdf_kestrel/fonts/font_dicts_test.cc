/*
 * Checks the width test and the Type0 flags on hand-made tables and dictionaries, mostly at the
 * edges where an answer turns undecided or an entry is left out.
 */
#include "pdf_kestrel/fonts/font_dicts.h"

#include <gtest/gtest.h>

#include "pdf_kestrel/fonts/base_encodings.h"
#include "pdf_kestrel/test_pdf.h"

namespace pdf_kestrel {
namespace {

TEST(ItemTests, MonospaceByWidths) {
  auto table = [](std::initializer_list<std::uint16_t> widths) {
    std::unordered_map<std::uint16_t, std::uint16_t> t;
    std::uint16_t code = 0;
    // Codes are handed out from 0 in list order, since the test looks at widths alone.
    for (std::uint16_t w : widths) t[code++] = w;
    return t;
  };
  std::unordered_map<std::uint16_t, std::uint16_t> twenty, eight;
  for (std::uint16_t c = 0; c < 20; ++c) twenty[c] = 600;
  for (std::uint16_t c = 0; c < 8; ++c) eight[c] = 600;
  twenty[99] = 0;  // zero widths do not count
  EXPECT_EQ(is_monospace_by_widths(twenty), 1);
  // Eight equal widths are under the 12 needed for a verdict.
  EXPECT_EQ(is_monospace_by_widths(eight), 2);
  EXPECT_EQ(is_monospace_by_widths(table({600, 602})), 0);  // spread 2 > 1.2
  EXPECT_EQ(is_monospace_by_widths(table({0, 0})), 2);
}

TEST(ObjectUtils, TwoByteFontFlags) {
  // F3 has a string and F4 has nothing as /Subtype, so both are absent from the result, not false.
  std::map<std::string, Object> fonts{{"F1", Object::parse("<< /Subtype /Type0 >>")},
                                      {"F2", Object::parse("<< /Subtype /TrueType >>")},
                                      {"F3", Object::parse("<< /Subtype (Type0) >>")},
                                      {"F4", Object::parse("<< >>")}};
  EXPECT_EQ(collect_two_byte_font_flags(fonts), (std::map<std::string, bool>{{"F1", true}, {"F2", false}}));
}

}  // namespace
}  // namespace pdf_kestrel
