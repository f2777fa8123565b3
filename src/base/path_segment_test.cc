/*
 * Runs accepted and refused names through the check and compares the whole error text.
 */
#include "base/path_segment.h"

#include <gtest/gtest.h>

namespace zentrova::base {
namespace {

TEST(CheckPathSegment, AcceptsOnlyOnePlainComponent) {
  for (std::string_view ok : {"a", "A-z_09", "db_01-A", "l0cabc", "-", "__", "-3"}) {
    EXPECT_TRUE(check_path_segment(ok)) << ok;
  }
  using namespace std::string_view_literals;
  // The sv suffix keeps the length, so the text after the embedded NUL is part of the case.
  for (std::string_view bad : {""sv, "."sv, ".."sv, "a/b"sv, "a.b"sv, "é"sv, "a b"sv, "a\\b"sv, "x\n"sv, "a\0b"sv}) {
    auto r = check_path_segment(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error(), "invalid path segment: " + std::string(bad));
  }
}

}  // namespace
}  // namespace zentrova::base
