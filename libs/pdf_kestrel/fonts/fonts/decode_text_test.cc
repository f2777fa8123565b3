#include "fonts/decode_text.h"

#include <gtest/gtest.h>

#include "fonts/utf8.h"

namespace pdf_kestrel {
namespace {

using B = std::vector<std::uint8_t>;

struct Fonts {
  DocumentCodeMaps document;
  FontObjectIds ids;
  PageCodeMaps page;
  SimpleFontTables tables;
  FontEncodings encodings;
  FontWidthTables widths;
  FontType0Map type0;
  FontDecodeState state;

  FontContext context() const { return {&document, &ids, &page, &tables, &encodings, &widths, &type0}; }
  std::optional<DecodedText> decode(const B& bytes, std::optional<std::string_view> base = std::nullopt) {
    return decode_text(std::span<const std::uint8_t>(bytes), "F1", base, context(), state);
  }
  std::optional<std::string> text(const B& bytes, std::optional<std::string_view> base = std::nullopt) {
    auto d = decode(bytes, base);
    if (!d) return std::nullopt;
    return d->text;
  }
};

TEST(DecodeText, FontWithoutAnySource) {
  Fonts f;
  const struct {
    B bytes;
    std::optional<std::string_view> base;
    std::string want;
  } cases[] = {
      {{}, std::nullopt, ""},
      {{0xFE, 0xFF, 0x00, 0x41, 0x00, 0x42}, std::nullopt, "AB"},
      {{0x00, 0x41, 0x00, 0x42}, std::nullopt, "AB"},  // half the bytes are zero
      {{0x41, 0x00}, std::nullopt, std::string("A\0", 2)},  // two bytes: not UTF-16; the NUL byte stays
      {{0xC3, 0xA9}, std::nullopt, "\xC3\xA9"},       // valid UTF-8
      {{0x80}, "Helvetica", "\xE2\x82\xAC"},
      {{0x80}, "CMR10", "\xC2\x80"},
      {{0x80}, "ABCDEF+CMMI10", "\xC2\x80"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(f.text(c.bytes, c.base), c.want) << testing::PrintToString(c.bytes);
  }
  EXPECT_FALSE(decode_text(std::nullopt, "F1", std::nullopt, f.context(), f.state));
  for (const char* operand : {"12", "/Name", "[ (a) ]"})
    EXPECT_FALSE(decode_text(QPDFObjectHandle::parse(operand), "F1", std::nullopt, f.context(), f.state)) << operand;
  const auto hex = decode_text(QPDFObjectHandle::parse("<FEFF00410042>"), "F1", std::nullopt, f.context(), f.state);
  ASSERT_TRUE(hex);
  EXPECT_EQ(hex->text, "AB");
}

TEST(DecodeText, TwoByteFontWithoutUsableMaps) {
  Fonts f;
  f.widths["F1"].two_byte_codes = true;
  ToUnicodeMap empty;
  empty.code_byte_length = 2;
  f.page["F1"] = {empty, {}, {}};
  const std::string fffd = utf8_of(kReplacementChar);
  EXPECT_EQ(f.text({0x81, 0x40, 0x81, 0x41, 0x20}), fffd + fffd);
  EXPECT_EQ(f.text({0x9C}), fffd);
  ASSERT_EQ(f.state.run_stats.size(), 1u);  // the misses are counted once per string
}

TEST(DecodeText, SymbolFonts) {
  Fonts f;
  const auto l = f.decode({0x6C}, "ABCDEF+WINGDINGS-Regular");
  ASSERT_TRUE(l);
  EXPECT_EQ(l->text, "l");
  EXPECT_TRUE(l->symbols_remapped);
  EXPECT_EQ(f.text({0xA7, 0x05, 0xFC}, "Wingdings"), "\xE2\x80\xA2\xE2\x9C\x93");
  // Only control bytes: the symbol reading gives nothing, the byte fallback keeps them.
  EXPECT_EQ(f.text({0x01, 0x02}, "Wingdings"), std::string("\x01\x02"));
}

TEST(DecodeText, SimpleFontTables) {
  Fonts f;
  SimpleFontTable& t = f.tables["F1"];
  t.code_chars[0x41] = 'Z';
  t.named_codes = {0x05, 0x06};
  t.base_encoding = BaseEncodingKind::WinAnsi;
  EXPECT_EQ(f.text({0x41, 0x42}), "ZB");
  const auto empty = f.decode({0x05, 0x06});
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->text, "");
}

// A table without a base encoding reads a string only when it has an entry for one of its
// codes, whichever kind of entry; other strings go on to the font's encoding.
TEST(DecodeText, SimpleFontTableWithoutBaseEncodingReadsOnlyItsCodes) {
  const struct {
    const char* entry;
    void (*add)(SimpleFontTable&);
    const char* with_code;
  } cases[] = {
      {"char", [](SimpleFontTable& t) { t.code_chars[0x41] = 'Z'; }, "ZB"},
      {"text", [](SimpleFontTable& t) { t.code_texts[0x41] = "ab"; }, "abB"},
      {"blank", [](SimpleFontTable& t) { t.blank_codes = {0x41}; }, " B"},
      {"named", [](SimpleFontTable& t) { t.named_codes = {0x41}; }, "B"},
  };
  for (const auto& c : cases) {
    Fonts f;
    c.add(f.tables["F1"]);
    f.encodings["F1"] = [](std::span<const std::uint8_t>) { return std::optional<std::string>("enc"); };
    EXPECT_EQ(f.text({0x41, 0x42}), c.with_code) << c.entry;
    EXPECT_EQ(f.text({0x42, 0x43}), "enc") << c.entry;
  }
}

// Asked name after name, as pages switch fonts: each answer is the name's own, whatever
// was asked before it, with names read case-blind after any subset prefix, long ones too.
TEST(DecodeText, PlainFontAnswersFollowTheName) {
  const std::string long_maths = std::string(120, 'x') + "MATH";
  const std::vector<std::pair<std::string, bool>> cases = {
      {"Helvetica", true},   {"ABCDEF+CMR10", false}, {"Helvetica", true}, {"SymbolMT", false},
      {"Arial-BoldMT", true}, {"cmr10", false},        {long_maths, false}, {long_maths, false},
      {std::string(120, 'x'), true}, {"Helvetica", true}, {"XYZ+ZapfDingbats", false}};
  for (int round = 0; round < 2; ++round)
    for (const auto& [name, plain] : cases) EXPECT_EQ(is_plain_font(false, name), plain) << name;
  EXPECT_FALSE(is_plain_font(true, "Helvetica"));
  EXPECT_TRUE(is_plain_font(false, std::nullopt));
  EXPECT_FALSE(is_plain_font(false, "CMR10"));
}

TEST(DecodeText, FinishingRemaps) {
  Fonts f;
  f.encodings["F1"] = [](std::span<const std::uint8_t>) { return std::optional<std::string>("\xC2\xBC"); };
  EXPECT_EQ(f.text({0x3D}, "XYZABC+TeXCMMathsSymbols"), "=");
  // What an encoding gives is remapped whether or not it is all ASCII, and only where it is not.
  const struct {
    const char* decoded;
    const char* base;
    const char* want;
    bool symbols_remapped;
  } cases[] = {
      {"plain text", "Helvetica", "plain text", false},
      {"a\xC2\x93" "b", "Helvetica", "a\xE2\x80\x9C" "b", false},  // a C1 control in a plain font
      {"a\xC2\x93" "b", "CMR10", "a\xC2\x93" "b", false},          // kept in a font that is not plain
      {"x\xEF\x81\x81", "Helvetica", "xA", true},                  // private-use symbol
  };
  for (const auto& c : cases) {
    Fonts g;
    const std::string decoded = c.decoded;
    g.encodings["F1"] = [decoded](std::span<const std::uint8_t>) { return std::optional<std::string>(decoded); };
    const auto d = g.decode({0x41}, c.base);
    ASSERT_TRUE(d) << c.decoded;
    EXPECT_EQ(d->text, c.want) << c.decoded;
    EXPECT_EQ(d->symbols_remapped, c.symbols_remapped) << c.decoded;
  }
}

TEST(DecodeText, ReaderEncodingWithDifferences) {
  Fonts f;
  const auto enc = font_encoding(QPDFObjectHandle::parse(
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding << /Differences [ 65 /B /C ] >> >>"));
  ASSERT_TRUE(enc);
  f.encodings["F1"] = font_encoding_decoder(*enc);
  EXPECT_EQ(f.text({0x41, 0x42, 0x61}), "BCa");
}

TEST(DecodeText, EncodingTextWithReplacements) {
  Fonts f;
  f.encodings["F1"] = [](std::span<const std::uint8_t>) { return std::optional<std::string>("a\xEF\xBF\xBD" "b"); };
  EXPECT_EQ(f.text({0x61, 0x8F, 0x62}), "a\xC2\x8F" "b");  // 8F is undefined in Windows-1252
  EXPECT_EQ(f.text({0x61, 0x3F, 0x62}), "a?b");            // printable ASCII: the bytes themselves
  // A font with an object number gives no text instead of a guess.
  f.ids["F1"] = 7;
  EXPECT_FALSE(f.decode({0x61, 0x8F, 0x62}));
  // A failing encoding decoder is dropped; the byte fallback follows.
  Fonts g;
  g.encodings["F1"] = [](std::span<const std::uint8_t>) { return std::optional<std::string>(); };
  EXPECT_EQ(g.text({0x61, 0x93}), "a\xE2\x80\x9C");
}

}  // namespace
}  // namespace pdf_kestrel
