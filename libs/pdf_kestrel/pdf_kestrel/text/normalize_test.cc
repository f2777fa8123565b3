/*
 * Checks normalisation on ligatures, joiners, spaces and controls, mixed and alone.
 */
#include "pdf_kestrel/text/normalize.h"

#include <gtest/gtest.h>

#include "pdf_kestrel/test_pdf.h"

namespace pdf_kestrel {
namespace {

TEST(TextUtils, NormalizeText) {
  EXPECT_EQ(normalize_text("e\xEF\xAC\x83" "cient\xC2\xAD" "ly\xE2\x80\x89" "done\x07"), "efficiently done");
  // U+0085 and U+00A0 are neither dropped nor made plain, so both come back unchanged.
  EXPECT_EQ(normalize_text("a\xC2\x85" "b\xC2\xA0" "c"), "a\xC2\x85" "b\xC2\xA0" "c");
  EXPECT_EQ(normalize_text("x\ty\nz\r\xEF\xBB\xBF\xE2\x80\x8B"), "x\ty\nz\r");
  EXPECT_EQ(normalize_text("\xEF\xAC\x86"), "st");
}

}  // namespace
}  // namespace pdf_kestrel
