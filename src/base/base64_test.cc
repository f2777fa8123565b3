/*
 * Pins the Base64 functions down with tables of literal texts and bytes, so that a changed
 * spelling rule shows up as a failing row. Accepted texts go through both the checked decoder and
 * its optional wrapper, and refused ones must fail in both. Encoded results are decoded again to
 * prove the round trip.
 */
#include "base/base64.h"

#include <gtest/gtest.h>

namespace zentrova::base {
namespace {

using Kind = Base64Error::Kind;

TEST(Base64, DecodesTheOneSpelling) {
  // The explicit length 2 keeps the zero byte, at which a plain literal would end. "+/+/" is 62,
  // 63, 62, 63, whose 24 bits regroup as fb ff bf.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", ""}, {"Zg==", "f"}, {"Zm8=", "fo"}, {"Zm9v", "foo"}, {"Zm9vYmFy", "foobar"}, {"+/+/", "\xfb\xff\xbf"},
      {"AAE=", std::string_view("\0\1", 2)},
  };
  for (auto [text, bytes] : cases) {
    auto decoded = base64_decode_checked(text);
    // Stops the test here on failure, since reading the value below needs one to be present.
    ASSERT_TRUE(decoded) << text << ": " << decoded.error().describe();
    EXPECT_EQ(*decoded, bytes) << text;
    EXPECT_EQ(base64_decode(text), std::string(bytes)) << text;
  }
}

// Each way a text can miss the spelling names itself; symbols are judged
// before the length, and the length before the padding.
TEST(Base64, SaysWhyATextFails) {
  struct Case {
    std::string_view text;
    Base64Error error;
    std::string_view description;
  };
  // For the length and padding kinds the offset is the whole text's length, "=" included, so
  // "Z===" gives 4. In "Zh==" the h is 33 (100001): its low four bits lie past the only byte and
  // must be zero, as in g (100000).
  const Case cases[] = {
      {"Zm9v\nZg==", {Kind::invalid_symbol, 4, '\n'}, "invalid symbol 0x0a at offset 4"},
      {" Zm9v", {Kind::invalid_symbol, 0, ' '}, "invalid symbol 0x20 at offset 0"},
      {"Zm9-", {Kind::invalid_symbol, 3, '-'}, "invalid symbol '-' at offset 3"},
      {"Zm=v", {Kind::invalid_symbol, 2, '='}, "invalid symbol '=' at offset 2"},
      {"Zg==Zm9v", {Kind::invalid_symbol, 2, '='}, "invalid symbol '=' at offset 2"},
      {"Zm9v\xc3\xa9", {Kind::invalid_symbol, 4, 0xc3}, "invalid symbol 0xc3 at offset 4"},
      {"Zm9vZ", {Kind::invalid_length, 5, 0}, "invalid length 5"},
      {"Z===", {Kind::invalid_length, 4, 0}, "invalid length 4"},
      {"Zg", {Kind::invalid_padding, 2, 0}, "invalid padding"},
      {"Zg=", {Kind::invalid_padding, 3, 0}, "invalid padding"},
      {"Zm8", {Kind::invalid_padding, 3, 0}, "invalid padding"},
      {"Zm9v====", {Kind::invalid_padding, 8, 0}, "invalid padding"},
      {"====", {Kind::invalid_padding, 4, 0}, "invalid padding"},
      {"Zh==", {Kind::invalid_last_symbol, 1, 'h'}, "invalid last symbol 'h' at offset 1"},
      {"Zm9=", {Kind::invalid_last_symbol, 2, '9'}, "invalid last symbol '9' at offset 2"},
  };
  for (const Case& c : cases) {
    auto decoded = base64_decode_checked(c.text);
    ASSERT_FALSE(decoded) << c.text;
    EXPECT_EQ(decoded.error(), c.error) << c.text;
    EXPECT_EQ(decoded.error().describe(), c.description) << c.text;
    EXPECT_FALSE(base64_decode(c.text).has_value()) << c.text;
  }
}

// The inputs cover each remainder modulo three: one byte left over gives "==", two give "=", none
// gives no padding.
TEST(Base64, EncodesPaddedInTheStandardAlphabet) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", ""}, {"a", "YQ=="}, {"ab", "YWI="}, {"abc", "YWJj"}, {"abcd", "YWJjZA=="}, {"\xfb\xff\xbf", "+/+/"},
  };
  for (auto [bytes, text] : cases) {
    EXPECT_EQ(base64_encode(bytes), text) << bytes;
    EXPECT_EQ(base64_decode(text), std::string(bytes)) << text;
  }
}

// The token alphabet swaps the two last symbols and has no padding, so
// neither the standard symbols nor "=" pass.
TEST(Base64, UrlAlphabetWithoutPadding) {
  EXPECT_EQ(base64url_decode("-_-_"), std::string("\xfb\xff\xbf"));
  EXPECT_EQ(base64url_decode("Zm8"), std::string("fo"));
  EXPECT_EQ(base64url_decode("Zg"), std::string("f"));
  EXPECT_EQ(base64url_decode(""), std::string());
  // In order: standard symbols, padding, a lone fifth symbol with too few bits for a byte, and
  // stray bits in the last symbol.
  for (std::string_view bad : {"+/+/", "Zg==", "Zm9vZ", "Zh"}) EXPECT_FALSE(base64url_decode(bad)) << bad;
}

}  // namespace
}  // namespace zentrova::base
