/*
 * Checks the text helpers and the character-class functions against literal inputs and exact
 * results. Most tests are tables run through one loop, so a new edge case is one more row. Inputs
 * are mainly UTF-8 spelled as hex escapes, so a character and its bytes can both be pinned. The
 * number-array test alone needs a document: it assembles a PDF in memory, loads it and reads
 * arrays through its dictionary. The tests share no state and can run in any order.
 */
#include "pdf_kestrel/text_utils.h"

#include <gtest/gtest.h>

#include "pdf_kestrel/loading/load_document.h"
#include "pdf_kestrel/test_pdf.h"

namespace pdf_kestrel {
namespace {

TEST(TextUtils, NormalizeText) {
  // The ligature U+FB03 becomes three letters, the soft hyphen and the bell vanish, and the thin
  // space U+2009 becomes a plain one. The literal is broken before "cient" because 'c' is a hex
  // digit and would join the escape.
  EXPECT_EQ(normalize_text("e\xEF\xAC\x83" "cient\xC2\xAD" "ly\xE2\x80\x89" "done\x07"), "efficiently done");
  // U+0085 and the no-break space U+00A0 pass unchanged, so neither counts as a stray control or a
  // typographic space here.
  EXPECT_EQ(normalize_text("a\xC2\x85" "b\xC2\xA0" "c"), "a\xC2\x85" "b\xC2\xA0" "c");
  // TAB, LF and CR survive, while the byte-order mark U+FEFF and the zero-width space U+200B are
  // dropped.
  EXPECT_EQ(normalize_text("x\ty\nz\r\xEF\xBB\xBF\xE2\x80\x8B"), "x\ty\nz\r");
  EXPECT_EQ(normalize_text("\xEF\xAC\x86"), "st");
}

TEST(TextUtils, PdfTextStrings) {
  using namespace std::literals;
  struct Case {
    std::string_view bytes;
    std::string text;
  };
  // The sv suffix keeps the zero bytes, where a plain literal would end at the first one. An
  // unpaired surrogate D800 turns into U+FFFD, but a single byte left over after the last pair is
  // dropped. FE on its own is no mark, so it is read as PDFDocEncoding and gives U+00FE.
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

TEST(TextUtils, PageNumberTexts) {
  // The number may be absent: "Page" alone and "page of 10" both pass.
  for (std::string yes : {"12", "-3-", "- 12 -", "Page", "page 4", "Page 4 of 10", "page of 10", "3 of 10", "page12"})
    EXPECT_TRUE(is_page_number_text(yes)) << yes;
  // Five digits are too many for a bare number, and words after the number are refused here, as is
  // an "of" with no total.
  for (std::string no : {"12345", "p. 4", "page 4 of", "page x", "1 of 2 3", "", "Page 12 of the report"})
    EXPECT_FALSE(is_page_number_text(no)) << no;
  // The line test is looser than the text test: the same string fails above because words follow
  // its number.
  EXPECT_TRUE(is_page_number_line("Page 12 of the report"));
  EXPECT_TRUE(is_page_number_line("Page 7 continued"));
  // The number must still end cleanly, so a letter stuck to the 7 is refused.
  EXPECT_FALSE(is_page_number_line("page 7a"));
}

TEST(TextUtils, RightToLeftLettersAndCamelCase) {
  EXPECT_TRUE(contains_rtl("abc\xD7\x90"));
  EXPECT_FALSE(contains_rtl("\xD6\x91"));  // a Hebrew accent is a combining mark
  // One letter is too few; the next check shows that the two may stand apart with Latin between
  // them.
  EXPECT_FALSE(has_two_rtl_letters("\xD7\x90 x"));
  EXPECT_TRUE(has_two_rtl_letters("\xD7\x90 x \xD7\x91"));
  using V = std::vector<std::string_view>;
  // A word breaks where a capital follows a small letter, so the run "PSMT" stays whole. "ABCDef"
  // has no such place, and in "Arial2Bold" the digit stands between the two.
  EXPECT_EQ(split_camel_case("TimesNewRomanPSMT"), (V{"Times", "New", "Roman", "PSMT"}));
  EXPECT_EQ(split_camel_case("ABCDef"), (V{"ABCDef"}));
  EXPECT_EQ(split_camel_case("Arial2Bold"), (V{"Arial2Bold"}));
  EXPECT_EQ(split_camel_case(""), V{});
}

TEST(TextUtils, NumberArraysSubslicesAndHex) {
  std::vector<std::string> objs = testing::pages_document(1);
  // Objects are numbered by their place in the list, so the order of these pushes fixes what 7 0 R
  // and 8 0 R point to.
  objs.push_back("<< /A [0 0 612.5 792 5] /B [0 0 612] /C [0 0 /A 792] /D 7 0 R /E [1 8 0 R 3 4] >>");  // 5
  objs.push_back("[1 2 3 4]");  // 6
  objs.push_back("[9 9 9 9]");  // 7
  objs.push_back("2.5");        // 8
  const std::string pdf = testing::build_pdf(objs);
  auto doc = load_pdf_document(as_bytes(pdf));
  ASSERT_TRUE(doc);
  const Object d = *doc->object(5);
  // /A holds five numbers and the first four are taken; the six-number reader below refuses the
  // same array as too short.
  EXPECT_EQ(read_number_array_4(*doc, d, "/A"), (std::array<double, 4>{0, 0, 612.5, 792}));
  EXPECT_FALSE(read_number_array_4(*doc, d, "/B"));
  // One entry that is not a number refuses the whole array.
  EXPECT_FALSE(read_number_array_4(*doc, d, "/C"));
  // A reference is followed both for the whole array, as in /D, and for a single entry, as in /E
  // where object 8 supplies 2.5.
  EXPECT_EQ(read_number_array_4(*doc, d, "/D"), (std::array<double, 4>{9, 9, 9, 9}));
  EXPECT_EQ(read_number_array_4(*doc, d, "/E"), (std::array<double, 4>{1, 2.5, 3, 4}));
  EXPECT_FALSE(read_number_array_6(*doc, d, "/A"));
  EXPECT_FALSE(read_number_array_4(*doc, d, "/Missing"));
  EXPECT_EQ(find_subslice(as_bytes("abcabc"), as_bytes("ca")), 2u);
  // An empty needle matches at offset 0.
  EXPECT_EQ(find_subslice(as_bytes("ab"), as_bytes("")), 0u);
  EXPECT_FALSE(find_subslice(as_bytes("ab"), as_bytes("abc")));
  // The loop ends only because the cursor moves on even when a pair is bad. Bytes read before an
  // error stay in the result, and the flag belongs to the caller, who resets it between runs.
  auto collect = [](std::string_view hex, bool& error) {
    std::vector<std::uint8_t> out;
    std::size_t cursor = 0;
    while (cursor < hex.size()) {
      if (auto b = next_hex_byte(hex, cursor, error)) out.push_back(*b);
    }
    return out;
  };
  bool error = false;
  EXPECT_EQ(collect("0041", error), (std::vector<std::uint8_t>{0x00, 0x41}));
  EXPECT_FALSE(error);
  // The odd digit sets the flag but 0x00 is kept, whereas collect_hex_bytes below gives nothing
  // for the same text.
  EXPECT_EQ(collect("004", error), (std::vector<std::uint8_t>{0x00}));
  EXPECT_TRUE(error);
  error = false;
  // A '+' in the first place of a pair is accepted, leaving F as the value.
  EXPECT_EQ(collect("+F", error), (std::vector<std::uint8_t>{0x0F}));
  EXPECT_FALSE(error);
  EXPECT_EQ(collect_hex_bytes("00410a"), (Bytes{0x00, 0x41, 0x0A}));
  EXPECT_EQ(collect_hex_bytes(""), Bytes{});
  EXPECT_FALSE(collect_hex_bytes("004"));
  EXPECT_FALSE(collect_hex_bytes("00zz41"));
}

TEST(TextUtils, MirroringIsSymmetricAndStartsWithTheAsciiBrackets) {
  std::vector<std::pair<char32_t, char32_t>> table;
  // Scanning upwards leaves the table sorted by code point, which the comparison with the first
  // ten pairs relies on.
  for (char32_t c = 0; c <= 0x10FFFF; ++c)
    if (auto m = mirror_bracket_char(c)) table.emplace_back(c, *m);
  const std::vector<std::pair<char32_t, char32_t>> first = {{U'(', U')'}, {U')', U'('}, {U'<', U'>'}, {U'>', U'<'},
                                                            {U'[', U']'}, {U']', U'['}, {U'{', U'}'}, {U'}', U'{'},
                                                            {0xAB, 0xBB},   {0xBB, 0xAB}};
  // This has to stop the test on failure, since std::equal would otherwise read past the end of a
  // shorter table.
  ASSERT_GE(table.size(), first.size());
  EXPECT_TRUE(std::equal(first.begin(), first.end(), table.begin()));
  // Each partner must map back, so a pair entered in one direction only fails here.
  for (const auto& [c, m] : table) EXPECT_EQ(mirror_bracket_char(m), c) << std::hex << static_cast<std::uint32_t>(c);
  EXPECT_FALSE(mirror_bracket_char(U'a'));
}

TEST(TextUtils, LastStrongBidiClassAndRightToLeftDominance) {
  using D = StrongDirection;
  struct Case {
    std::u32string chars;
    std::optional<D> last;
  };
  // Digits, blanks and punctuation are not strong: "123" after the Hebrew leaves the answer right
  // to left. The noncharacter U+FFFE is passed over too, so the Arabic letter before it decides.
  const Case cases[] = {
      {U"ab אב 123", D::RightToLeft},
      {U"א ab.", D::LeftToRight},
      {U"\u0627\uFFFE", D::RightToLeft},
      {U"12, (3)", std::nullopt},
      {U"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(find_last_strong_bidi_class(c.chars), c.last);

  struct Dominance {
    std::string_view text;
    bool dominant;
  };
  // The comparison is strict: 4 letters against 2 pass, 2 against 2 do not, and 1 against 0 is
  // enough.
  const Dominance texts[] = {
      {"\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D ab", true},  // four Hebrew letters, two Latin
      {"\xD7\xA9\xD7\x9C ab", false},                // equal counts
      {"\xD7\xA9 \xE6\xBC\xA2\xE5\xAD\x97", true},    // CJK letters count on neither side
      {"123 \xD8\x8C", false},                        // an Arabic comma is no letter
      {"\xD7\xA9\xD7\x9C 42", true},                  // digits count on neither side
      {"\xCC\x81\xD6\xB0\xD9\x8B", false},            // combining marks alone are no letters
      {"", false},
  };
  for (const Dominance& d : texts) EXPECT_EQ(text_is_rtl_dominant(d.text), d.dominant) << d.text;
}

TEST(TextUtils, CharacterBlocks) {
  // Most values sit on either side of a range's edge, such as 0x085F and 0x0860, to catch bounds
  // that are off by one.
  const struct {
    char32_t c;
    bool cjk;
    bool rtl;
  } cases[] = {
      {0x3000, true, false},  {0xFF01, true, false},  {0x3400, false, false}, {0x20000, false, false},
      {0x1100, true, false},  {0xD7AF, true, false},  {0xD7B0, false, false}, {0x0590, false, true},
      {0x085F, false, true},  {0x0860, false, false}, {0x089F, false, false}, {0x08A0, false, true},
      {0xFB1C, false, false}, {0xFB1D, false, true},  {0xFDFF, false, true},  {0xFE00, false, false},
      {0xFE70, false, true},  {0xFEFF, false, true},  {'A', false, false},    {0x30FF, true, false},
      {0x3100, false, false}, {0x312F, false, false}, {0x3130, true, false},  {0x3131, true, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_cjk_char(c.c), c.cjk) << std::hex << static_cast<std::uint32_t>(c.c);
    EXPECT_EQ(is_rtl_char(c.c), c.rtl) << std::hex << static_cast<std::uint32_t>(c.c);
  }
  // The edges alone would miss a stray range inside these two gaps, so every code point in them is
  // tried.
  for (char32_t c = 0x0860; c <= 0x089F; ++c) EXPECT_FALSE(is_rtl_char(c)) << std::hex << static_cast<std::uint32_t>(c);
  for (char32_t c = 0x3100; c <= 0x312F; ++c) EXPECT_FALSE(is_cjk_char(c)) << std::hex << static_cast<std::uint32_t>(c);
}

TEST(TextUtils, FiltersKeepTheirCharacters) {
  using Filter = std::string (*)(std::string_view);
  // All the filters have one signature, so a row can carry the function it tests. In the first
  // letters_only row U+00AA stays as a letter, while the digit, the hyphen and the sign U+00A9 go.
  struct Case {
    Filter filter;
    std::string_view in, out;
  } cases[] = {
      {strip_control_chars, "a\x01" "b\tc", "ab\tc"},
      {strip_control_chars, "\n\r\x0B\x1F\x7F\xC2\x85", "\n\r\x7F\xC2\x85"},  // DEL and C1 remain
      {strip_control_chars, "\xFF\x02z", "\xFFz"},                            // other bytes pass through
      {remove_blanks, " a\tb\xC2\xA0c ", "a\tb\xC2\xA0c"},
      {remove_ascii_white_space, "a \t\n\f\rb\x0B\xC2\xA0", "ab\x0B\xC2\xA0"},
      {letters_only, "a1-\xC3\xA9 \xC2\xAA\xC2\xA9\xD7\x90!", "a\xC3\xA9\xC2\xAA\xD7\x90"},
      {letters_only, "12 +", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(c.filter(c.in), c.out) << c.in;
  // The control filter is the first step of normalisation.
  EXPECT_EQ(normalize_text("a\x01" "b\tc"), "ab\tc");
}

TEST(TextUtils, LeadingRuns) {
  // Both runs are taken from the same text: "Fig2:" starts with no digit, yet its alphanumeric run
  // reaches the colon.
  struct Case {
    std::string_view text, digits, alphanumerics;
  } cases[] = {
      {"12.3", "12", "12"},
      {"Fig2: more words", "", "Fig2"},
      {"\xC3\xA9" "1-x", "", "\xC3\xA9" "1"},
      {"\xC2\xB2x y", "", "\xC2\xB2x"},  // a superscript two is numeric
      {"ab\xFF", "", "ab"},                // an invalid byte ends the run
      {"", "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(leading_ascii_digits(c.text), c.digits) << c.text;
    EXPECT_EQ(leading_alphanumerics(c.text), c.alphanumerics) << c.text;
  }
}

TEST(TextUtils, TrailingCounters) {
  // In "w.. ." the blank ends the plain dot run after 1, while the leader count steps over it and
  // finds 3. A text ending in digits, such as "Intro ..... 12", has no trailing dots by either
  // count.
  struct Case {
    std::string_view text;
    std::size_t digits, dots, leader_dots;
  } cases[] = {
      {"ab 12", 2, 0, 0},      {"12a", 0, 0, 0},   {"", 0, 0, 0},        {"word....", 0, 4, 4},
      {"w.. .", 0, 1, 3},      {"x . . . ", 0, 0, 3}, {"a.", 0, 1, 1},   {"..a", 0, 0, 0},
      {"\xD7\x90" "7", 1, 0, 0}, {"Intro ..... 12", 2, 0, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(trailing_ascii_digit_count(c.text), c.digits) << c.text;
    EXPECT_EQ(trailing_dot_count(c.text), c.dots) << c.text;
    EXPECT_EQ(trailing_leader_dot_count(c.text), c.leader_dots) << c.text;
  }
}

TEST(TextUtils, SplitsAtUnicodeWhiteSpace) {
  // The words are views into the argument, so each row owns its text for as long as they are
  // compared. Blank text yields no words rather than one empty word.
  struct Case {
    std::string text;
    std::vector<std::string_view> words;
  } cases[] = {
      {"a\tb\nc\vd\fe\rf g", {"a", "b", "c", "d", "e", "f", "g"}},
      {"a\x1F" "b\x08" "c", {"a\x1F" "b\x08" "c"}},  // other controls are not white space
      {"a\u0085b\u00A0c\u2009d\u3000e", {"a", "b", "c", "d", "e"}},
      {"a\u200Bb \xFF ", {"a\u200Bb", "\xFF"}},  // a zero-width space and a bad byte are not either
      {"  ", {}},
      {"", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(split_white_space(c.text), c.words) << c.text;
}

TEST(TextUtils, WhiteSpaceTrimmedAtOneEnd) {
  // Blanks between words and at the other end must survive; a text of white space alone becomes
  // empty from either side.
  struct Case {
    const char* text;
    const char* leading;
    const char* trailing;
  } cases[] = {{" \u00A0a b\u3000 ", "a b\u3000 ", " \u00A0a b"}, {"ab", "ab", "ab"}, {" \t\n", "", ""}, {"", "", ""}};
  for (const Case& c : cases) {
    EXPECT_EQ(trim_white_space_start(c.text), c.leading) << c.text;
    EXPECT_EQ(trim_white_space_end(c.text), c.trailing) << c.text;
  }
}

}  // namespace
}  // namespace pdf_kestrel

namespace pdf_kestrel {
namespace {

TEST(TextUtils, TrimmingOneEnd) {
  // The last row adds an invalid byte: it is not white space, so it stops the trim on its side
  // while the blank after it still goes.
  struct Case {
    const char* text;
    const char* start;
    const char* end;
  } cases[] = {
      {"  a b \u00A0", "a b \u00A0", "  a b"}, {"\u3000x", "x", "\u3000x"}, {" \t ", "", ""}, {"", "", ""},
      {"\xFF ", "\xFF ", "\xFF"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(trim_white_space_start(c.text), c.start) << c.text;
    EXPECT_EQ(trim_white_space_end(c.text), c.end) << c.text;
  }
}

}  // namespace
}  // namespace pdf_kestrel
