/*
 * Checks the masking of content streams and the readers that take operands backwards from an
 * operator's position. The masking tests compare whole output strings, so a blank too many or too
 * few fails as clearly as a wrong byte. The reader tests pass the operator's index as the end and
 * a lower bound that stands for operands already used. Two tests sweep lengths and positions,
 * because the code under test takes eight bytes at a time and its edge cases depend on where a
 * byte falls in a word. The number tests compare bit patterns with std::from_chars.
 */
#include "pdf_kestrel/detector/content_mask.h"

#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace pdf_kestrel {
namespace {

// Without a second argument the resolver is an empty std::function, so inputs that use a named
// colour space pass their own.
std::string mask(std::string_view s, ColorSpaceResolver resolver = nullptr) {
  Bytes m = mask_content_stream(as_bytes(s), resolver);
  return std::string(m.begin(), m.end());
}

// Delimiters stay and only what lies between them turns blank, so a reader can still find where an
// operand starts and ends. A comment loses its percent sign too but keeps the line end after it.
// An unterminated string is blank to the end of the stream, and BI counts only as a whole token,
// so BIG and XBI start no image.
TEST(ContentMask, BlanksCommentsStringsAndHexStrings) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"BT (a) Tj ET % Tj", "BT ( ) Tj ET     "},
      {"% c\nq", "   \nq"},
      {"(a\\)b) Tj", "(    ) Tj"},
      {"(a(b)c) Tj", "(     ) Tj"},
      {"<< /Type /X >>", "<< /Type /X >>"},
      {"<48656C6C6F> Tj", "<          > Tj"},
      {"<> Tj", "<> Tj"},
      {"(unterminated Tj", "(               "},
      {"BIG XBI Tj", "BIG XBI Tj"},
      {"", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(mask(c.in), c.out) << c.in;
    EXPECT_EQ(mask(c.in).size(), c.in.size());
  }
}

TEST(ContentMask, LongStringsAreBlankedToTheirClosingParenthesis) {
  // Strings whose plain stretches are passed a word at a time: escapes, nested parentheses and
  // the closing one fall on every place of a word.
  for (std::size_t pad = 0; pad <= 17; ++pad) {
    // Pads of 0 to 17 reach past two whole words, so the byte that ends a plain stretch is met at
    // the start, middle and end of a word.
    const std::string run(pad, 'x'), blanks(pad, ' ');
    struct Case {
      std::string in, out;
    };
    const Case cases[] = {
        {"(" + run + ") Tj", "(" + blanks + ") Tj"},
        {"(" + run + "\\)" + run + ") Tj", "(" + blanks + "  " + blanks + ") Tj"},
        {"(" + run + "(" + run + ")" + run + ") Tj", "(" + blanks + " " + blanks + " " + blanks + ") Tj"},
        {"(" + run + "\\", "(" + blanks + " "},
        {"(" + run, "(" + blanks},
        {"q (" + run + ") Tj (" + run + ")'", "q (" + blanks + ") Tj (" + blanks + ")'"},
    };
    for (const Case& c : cases) EXPECT_EQ(mask(c.in), c.out) << c.in;
  }
}

TEST(ContentMask, LastByteBeforeAPositionAboveAFloor) {
  // The byte is placed at every place of the words read before it, with floors on both sides.
  for (std::size_t length = 0; length <= 20; ++length)
    for (std::size_t at = 0; at < length; ++at) {
      std::string text(length, ' ');
      text[at] = '(';
      const ByteView bytes = as_bytes(text);
      for (std::size_t floor = 0; floor <= length; ++floor)
        for (std::size_t before = floor; before <= length; ++before) {
          // The range includes floor and leaves out before, so nothing is found when the two are
          // equal, even if the byte stands right there.
          const std::optional<std::size_t> want =
              at >= floor && at < before ? std::optional<std::size_t>(at) : std::nullopt;
          EXPECT_EQ(last_byte_before(bytes, '(', before, floor), want) << length << " " << at << " " << floor;
        }
    }
  EXPECT_EQ(last_byte_before(as_bytes("((((((((((((((((((("), '(', 19, 0), 18u);
  // Starting at index 1, the eight bytes are 1 to 8: the first text has spaces up to index 8, the
  // second has its x there.
  EXPECT_TRUE(eight_spaces(as_bytes("         "), 1));
  EXPECT_FALSE(eight_spaces(as_bytes("        x"), 1));
}

TEST(ContentMask, BlanksInlineImageDataByItsSize) {
  // 2 × 2 × 8 bits gray: four data bytes, one of which looks like "EI".
  const std::string s = "q BI /W 2 /H 2 /BPC 8 /CS /G ID EI\x01\x02 EI Q";
  const std::string m = mask(s);
  // The ten blanks are ID, one space, four data bytes, one space and EI. BI and the image's keys
  // stay readable, which lets the scanner still count the image.
  EXPECT_EQ(m, "q BI /W 2 /H 2 /BPC 8 /CS /G " + std::string(10, ' ') + " Q");
  // Ask the resolver for a named space; without an answer the end is searched.
  int asked = 0;
  auto resolver = [&](ByteView name) -> std::optional<std::uint32_t> {
    ++asked;
    if (as_text(name) == "Cs1") return 1;
    return std::nullopt;
  };
  const std::string named = "BI /W 2 /H 2 /BPC 8 /CS /Cs1 ID \x01\x02\x03\x04 EI Q";
  EXPECT_EQ(mask(named, resolver), "BI /W 2 /H 2 /BPC 8 /CS /Cs1 " + std::string(10, ' ') + " Q");
  // One image asks for its colour space once. This is checked before the next call to mask, which
  // uses the same counter.
  EXPECT_EQ(asked, 1);
  const std::string unknown = "BI /W 2 /H 2 /BPC 8 /CS /Cs9 ID \x01 EI\x02 EI Q";
  // Undetermined size: "EI" glued to a data byte is no end; the next one is.
  EXPECT_EQ(mask(unknown, resolver), "BI /W 2 /H 2 /BPC 8 /CS /Cs9 " + std::string(11, ' ') + " Q");
}

TEST(ContentMask, InlineImageSizeRules) {
  // Length wins over everything and an "EI" after it closes the image.
  EXPECT_EQ(mask("BI /L 3 /F /AHx ID abc EI Q"), "BI /L 3 /F /AHx" + std::string(10, ' ') + " Q");
  // Image mask: 2 × 2 at one bit is one byte per row.
  EXPECT_EQ(mask("BI /W 2 /H 2 /IM true /BPC 9 ID ab EI Q"), "BI /W 2 /H 2 /IM true /BPC 9" + std::string(9, ' ') + " Q");
  // An indexed space has one component whatever its base: 4 pixels of 8 bits are 4 bytes, where
  // the three of RGB would make 12. The palette's hex string is blanked like any other.
  EXPECT_EQ(mask("BI /W 4 /H 1 /BPC 8 /CS [/I /RGB 1 <00>] ID abcd EI Q"),
            "BI /W 4 /H 1 /BPC 8 /CS [/I /RGB 1 <  >]" + std::string(11, ' ') + " Q");
  // A fractional width is not usable: the end is searched instead.
  EXPECT_EQ(mask("BI /W 2.5 /H 1 /BPC 8 /CS /G ID xyEIz EI Q"), "BI /W 2.5 /H 1 /BPC 8 /CS /G " + std::string(11, ' ') + " Q");
  // An encoded image without "EI" blanks at most 4096 data bytes.
  const std::string big = "BI /F /AHx ID " + std::string(5000, 'z');
  const std::string mbig = mask(big);
  EXPECT_EQ(mbig.substr(0, 11), "BI /F /AHx ");
  // The first 11 bytes stay, ID and its space take 3, and 4096 data bytes follow, so the first z
  // left is at 4110.
  EXPECT_EQ(mbig.find_first_not_of(' ', 11), 11 + 3 + 4096 - 0 - 0);
  EXPECT_EQ(mask("BI /F /AHx ID zz"), "BI /F /AHx      ");
}

TEST(ContentMask, OperandReaders) {
  // The string gives two bytes and the four hex digits two more, while the number between them
  // adds none. In the next case three digits make two bytes, as a missing last digit is taken as
  // zero.
  EXPECT_EQ(text_operand_byte_count(as_bytes("[(ab) -20 <4142>] TJ"), 18, 0), 4u);
  EXPECT_EQ(text_operand_byte_count(as_bytes("<414> Tj"), 6, 0), 2u);
  EXPECT_EQ(text_operand_byte_count(as_bytes("(hello) Tj"), 8, 0), 5u);
  EXPECT_EQ(text_operand_byte_count(as_bytes("[(ab] TJ"), 6, 0), 0u);
  EXPECT_EQ(text_operand_byte_count(as_bytes("   Tj"), 3, 0), 0u);
  const std::string long_show = "(" + std::string(3000, 'a') + ") Tj";
  EXPECT_EQ(text_operand_byte_count(as_bytes(long_show), long_show.size() - 2, 0), 3000u);
  auto name = [](std::string_view s, std::size_t end, std::size_t lower = 0) -> std::optional<std::string> {
    auto r = name_operand_before(as_bytes(s), end, lower);
    if (!r) return std::nullopt;
    return std::string(r->begin(), r->end());
  };
  // The end at 6 is just past the name. The escape takes exactly two digits, so 20 becomes a space
  // and the 1 after it stays a plain character.
  EXPECT_EQ(name("/F#201 12 Tf", 6), "F 1");
  EXPECT_EQ(name("/Im1 Do", 5), "Im1");
  EXPECT_EQ(name("12 Do", 3), std::nullopt);
  // The slash is at 0, below the lower bound of 2, so it is out of reach and no name is found.
  EXPECT_EQ(name("/Im1 Do", 5, 2), std::nullopt);
  struct Esc {
    std::string in, out;
  };
  // An escape that is cut short or has no hex digits stays as written, and hex letters may be
  // small or capital.
  for (const Esc& e : {Esc{"A#20B", "A B"}, Esc{"A#2", "A#2"}, Esc{"A#zz", "A#zz"}, Esc{"#41#4a", "AJ"}}) {
    Bytes d = decode_pdf_name_escapes(as_bytes(e.in));
    EXPECT_EQ(std::string(d.begin(), d.end()), e.out);
  }
  EXPECT_EQ(inline_color_space_components(as_bytes("DeviceCMYK")), 4u);
  EXPECT_EQ(inline_color_space_components(as_bytes("rgb")), std::nullopt);
}

TEST(TrailingNumbers, ValuesRoundAsTheFullParseDoes) {
  // Each operand reads as std::from_chars reads its text (a leading '+' and a trailing '.' left
  // out): short ones, and long ones past the 15 digits a double holds exactly.
  auto full = [](std::string text) {
    if (!text.empty() && text.front() == '+') text.erase(0, 1);
    if (!text.empty() && text.back() == '.') text.pop_back();
    double v = 0;
    std::from_chars(text.data(), text.data() + text.size(), v);
    return v;
  };
  std::vector<std::string> operands{"0.1",  "-0.3",  "0.7",  "72.000001", "123456789012345", "1234567890123456",
                                    "0.000000000000001", ".000000000000000000001", "-0", "-0.0", "+.5", "9.",
                                    "0.30000000000000004", "612.0000000000001", "99999999999999.9"};
  // The fixed seed makes each run test the same operands. They have at most 5 digits before the
  // point and 9 after it, so they stay within 15; longer ones come from the list above.
  std::mt19937_64 random(11);
  for (int k = 0; k < 2000; ++k) {
    const std::uint64_t whole = random() % 100000, fraction = random() % 1000000000;
    const int places = static_cast<int>(random() % 10);
    std::string text = (random() % 3 == 0 ? "-" : "") + std::to_string(whole);
    if (places > 0) {
      std::string f = std::to_string(fraction);
      // Cuts the fraction to the wanted places or fills it up with sevens: 123 at five places
      // becomes 12377.
      f.resize(static_cast<std::size_t>(places), '7');
      text += "." + f;
    }
    operands.push_back(text);
  }
  for (const std::string& operand : operands) {
    const std::string op = operand + " w";
    const std::optional<double> read = read_trailing_number(as_bytes(op), operand.size(), 0);
    ASSERT_TRUE(read) << operand;
    // Comparing the bits tells -0 from 0, which compare equal as doubles.
    EXPECT_EQ(std::bit_cast<std::uint64_t>(*read), std::bit_cast<std::uint64_t>(full(operand))) << operand;
  }
}

TEST(TrailingNumbers, ReadsOperandsBeforeAnOperator) {
  const std::string cm = "1 0 0 1 50 700 cm";
  auto six = read_trailing_numbers<6>(as_bytes(cm), cm.size() - 2, 0);
  ASSERT_TRUE(six);
  EXPECT_EQ(*six, (std::array<double, 6>{1, 0, 0, 1, 50, 700}));
  const std::string td = "12.5 -3 Td";
  EXPECT_EQ(read_trailing_numbers<2>(as_bytes(td), 8, 0), (std::array<double, 2>{12.5, -3}));
  EXPECT_EQ(read_trailing_number(as_bytes(".5 w"), 3, 0), 0.5);
  EXPECT_EQ(read_trailing_number(as_bytes("   w"), 3, 0), std::nullopt);
  const std::string tf = "/F1 12 Tf";
  // The reader does not ask what stands before a number, so the 1 of F1 counts as one. With the
  // bound at 3 that digit, at index 2, is out of reach and only one number is left.
  EXPECT_EQ(read_trailing_numbers<2>(as_bytes(tf), 7, 0), (std::array<double, 2>{1, 12}));
  EXPECT_EQ(read_trailing_numbers<2>(as_bytes(tf), 7, 3), std::nullopt);
  EXPECT_EQ(read_trailing_numbers<2>(as_bytes("1-2 Td"), 4, 0), std::nullopt);
  // The literal is split so that the 5 does not join the octal escape before it, and the length is
  // given because the text holds a zero byte.
  const std::string ws = std::string("1\t2\r3\f4\0" "5", 9) + " re";
  EXPECT_EQ(read_trailing_numbers<4>(as_bytes(ws), 10, 0), (std::array<double, 4>{2, 3, 4, 5}));
  for (std::string bad : {"+ w", ". w", "1.2.3 w", "+-1 w"}) {
    EXPECT_EQ(read_trailing_number(as_bytes(bad), bad.size() - 1, 0), std::nullopt) << bad;
  }
  for (auto [text, value] : {std::pair{"5. w", 5.0}, {"+0.25 w", 0.25}, {"-3 w", -3.0}}) {
    const std::string s = text;
    EXPECT_EQ(read_trailing_number(as_bytes(s), s.size() - 1, 0), value) << s;
  }
  EXPECT_EQ(read_trailing_number(as_bytes("(x)5 w"), 5, 0), 5.0);
}

}  // namespace
}  // namespace pdf_kestrel
