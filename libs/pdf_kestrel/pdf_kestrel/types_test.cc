#include "pdf_kestrel/types.h"
#include "pdf_kestrel/text/utf8_text.h"

#include <gtest/gtest.h>

#include <string>

#include <limits>

#include <cmath>

namespace pdf_kestrel {
namespace {

TEST(TextItem, EffectiveWidthFallsBackToAnEstimate) {
  TextItem t;
  t.text = "a\xC3\xA9z";  // three characters, four bytes
  t.font_size = 10;
  t.width = 0;
  EXPECT_FLOAT_EQ(t.effective_width(), 15);
  t.width = -1;
  EXPECT_FLOAT_EQ(t.effective_width(), 15);
  t.width = 4;
  EXPECT_FLOAT_EQ(t.effective_width(), 4);
}

// Both are read eight bytes at a time: characters and high bytes are placed on every side of
// a word's edge, and the texts' lengths run through the tail that is read byte by byte.
TEST(Utf8Text, CharacterCountAndAsciiTestAcrossWordEdges) {
  const std::string_view pieces[] = {"\xC3\xA9", "\xE2\x80\xA6", "\xF0\x9F\x98\x80", "\x80", "\xFF"};
  for (std::size_t length = 0; length <= 19; ++length) {
    const std::string ascii(length, 'a');
    EXPECT_EQ(utf8_char_count(ascii), length);
    EXPECT_TRUE(is_ascii_text(ascii)) << length;
    for (std::size_t at = 0; at <= length; ++at)
      for (std::string_view piece : pieces) {
        const std::string text = ascii.substr(0, at) + std::string(piece) + ascii.substr(at);
        // A lone continuation byte counts as no character of its own, any other byte as one.
        const std::size_t chars = piece == "\x80" ? length : length + 1;
        EXPECT_EQ(utf8_char_count(text), chars) << length << " " << at;
        EXPECT_FALSE(is_ascii_text(text)) << length << " " << at;
      }
  }
}

// Also read eight bytes at a time: every ASCII byte is placed at every place of a word and of
// the tail read byte by byte, among letters and among other bytes.
TEST(Utf8Text, AsciiLettersAndPlainAsciiAcrossWordEdges) {
  for (int byte = 0; byte < 128; ++byte) {
    const char b = static_cast<char>(byte);
    const bool letter = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z');
    const bool plain = byte >= 0x20 || byte == '\t' || byte == '\n' || byte == '\r';
    const bool blank = byte == ' ' || (byte >= 9 && byte <= 13);
    for (std::size_t length = 1; length <= 19; ++length)
      for (std::size_t at = 0; at < length; ++at) {
        for (const char filler : {'k', '7'}) {
          std::string text(length, filler);
          text[at] = b;
          const std::size_t letters = (filler == 'k' ? length - 1 : 0) + (letter ? 1 : 0);
          EXPECT_EQ(count_ascii_letters(text), letters) << byte << " " << length << " " << at;
          EXPECT_EQ(is_plain_ascii_text(text), plain) << byte << " " << length << " " << at;
          const std::size_t words = !blank ? 1 : (at > 0 ? 1 : 0) + (at + 1 < length ? 1 : 0);
          EXPECT_EQ(count_ascii_words(text), words) << byte << " " << length << " " << at;
        }
      }
  }
  EXPECT_EQ(count_ascii_letters(""), 0u);
  EXPECT_EQ(count_ascii_words(""), 0u);
  EXPECT_EQ(count_ascii_words("   two    words   "), 2u);
  EXPECT_EQ(count_ascii_words("a\tb\nc\rd\fe\vf g"), 7u);
  EXPECT_EQ(count_ascii_words("\x1F\x0E\x08 \x0E"), 2u);
  EXPECT_EQ(count_ascii_words(std::string(40, ' ') + "x" + std::string(40, ' ')), 1u);
  EXPECT_TRUE(is_plain_ascii_text(""));
  EXPECT_FALSE(is_plain_ascii_text("a plain line of text and then \xC3\xA9"));
}

TEST(TextItem, LineYOfUpsideDownText) {
  struct Case {
    float rotation, expected;
  };
  for (const Case& c : {Case{180, 112}, Case{90, 100}, Case{270, 100}, Case{-180, 112}, Case{135, 112},
                        Case{134.9f, 100}, Case{225, 112}, Case{225.1f, 100}, Case{0, 100}, Case{-90, 100},
                        Case{45, 100}, Case{std::numeric_limits<float>::quiet_NaN(), 100}}) {
    TextItem t;
    t.y = 100;
    t.height = 12;
    t.rotation = c.rotation;
    EXPECT_FLOAT_EQ(t.line_y().y, c.expected) << c.rotation;
    // The line key lowers a raised item back onto its line.
    t.script_shift = 3;
    EXPECT_FLOAT_EQ(t.line_key(), c.expected - 3) << c.rotation;
  }
}

TEST(TextItem, WithinBoxNeedsUprightMeasuredFiniteRuns) {
  const Box box{0, 0, 100, 100};
  TextItem t;
  t.x = 10;
  t.y = 10;
  t.width = 90.005f;
  EXPECT_TRUE(item_within_box(box, t));
  t.width = 90.1f;
  EXPECT_FALSE(item_within_box(box, t));
  t.width = 10;
  t.rotation = 60;
  EXPECT_FALSE(item_within_box(box, t));
  t.rotation = 350;
  EXPECT_TRUE(item_within_box(box, t));
  t.measured_width = false;
  EXPECT_FALSE(item_within_box(box, t));
  t.measured_width = true;
  t.x = NAN;
  EXPECT_FALSE(item_within_box(box, t));
}

TEST(TextItem, CloneDuplicatesLinkTargets) {
  TextItem t;
  t.kind.value = TextItemKind::Link{};
  t.text = "https://example.com/a";
  TextItem c = t.clone();
  t.text[8] = 'X';
  EXPECT_TRUE(c.kind.is_link());
  EXPECT_EQ(c.text, "https://example.com/a");
}

TEST(TextGeometry, RotationAndUnitBox) {
  EXPECT_FLOAT_EQ(rotation_from_direction(0, 0), 0);
  EXPECT_FLOAT_EQ(rotation_from_direction(0, 1), 90);
  EXPECT_FLOAT_EQ(rotation_from_direction(0, -1), 270);
  EXPECT_FLOAT_EQ(rotation_from_direction(1, -1e-9f), 0);  // 359.99999 snaps to 360 -> 0
  const Rect r = transformed_unit_box({0, 2, -3, 0, 10, 20});  // 90° with scale
  EXPECT_FLOAT_EQ(r.x, 7);
  EXPECT_FLOAT_EQ(r.y, 20);
  EXPECT_FLOAT_EQ(r.width, 3);
  EXPECT_FLOAT_EQ(r.height, 2);
  EXPECT_EQ(unpack_color(pack_color(RgbColor{1, 2, 3})), (RgbColor{1, 2, 3}));
  EXPECT_EQ(unpack_color({0, 9, 9, 9}), std::nullopt);
}

}  // namespace
}  // namespace pdf_kestrel
