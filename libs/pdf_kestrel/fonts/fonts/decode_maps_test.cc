#include "fonts/decode_maps.h"

#include <gtest/gtest.h>

#include "fonts/utf8.h"

namespace pdf_kestrel {
namespace {

using B = std::vector<std::uint8_t>;

ToUnicodeMap map_of(std::initializer_list<std::pair<std::uint16_t, std::string>> entries, std::uint8_t width = 2) {
  ToUnicodeMap m;
  m.code_byte_length = width;
  for (const auto& [c, t] : entries) m.char_map[c] = t;
  fill_code_map_gaps(m);
  return m;
}

B two_byte(std::initializer_list<int> codes) {
  B b;
  for (int c : codes) {
    b.push_back(static_cast<std::uint8_t>(c >> 8));
    b.push_back(static_cast<std::uint8_t>(c & 0xFF));
  }
  return b;
}

struct Harness {
  FontDecodeState state;
  FontObjectIds ids;
  std::optional<std::string> decode(const FontCodeMaps& maps, const B& bytes, std::string_view font = "F1",
                                    const SimpleFontTable* table = nullptr, bool two_byte_font = true) {
    CodeMapsDecodeContext ctx;
    ctx.bytes = bytes;
    ctx.font_name = font;
    ctx.display_name = font;
    ctx.two_byte_font = two_byte_font;
    ctx.table = table;
    ctx.font_object_ids = &ids;
    ctx.state = &state;
    return decode_with_code_maps(ctx, maps);
  }
};

TEST(DecodeWithCodeMaps, OddLengthStringsTryOneByteCodesFirst) {
  Harness h;
  FontCodeMaps abc{map_of({{0x41, "A"}, {0x42, "B"}, {0x43, "C"}}), {}, {}};
  EXPECT_EQ(h.decode(abc, {0x41, 0x42, 0x43}), "ABC");
  // Nothing as one-byte codes: one two-byte code, the last byte ignored.
  FontCodeMaps pair{map_of({{0x4142, "X"}}), {}, {}};
  EXPECT_EQ(h.decode(pair, {0x41, 0x42, 0x43}), "X");
}

// Codes 1-4 read "zqx " under the first map and "the " under the second;
// codes 5-7 read "and" under the first and "###" under the second.
FontCodeMaps competing_maps() {
  return {map_of({{1, "z"}, {2, "q"}, {3, "x"}, {4, " "}, {5, "a"}, {6, "n"}, {7, "d"}}),
          map_of({{1, "t"}, {2, "h"}, {3, "e"}, {4, " "}, {5, "#"}, {6, "#"}, {7, "#"}}), {}};
}

TEST(DecodeWithCodeMaps, MapChoiceIsFixedAfterMoreThan239Bytes) {
  Harness h;
  h.ids["F1"] = 12;
  const FontCodeMaps maps = competing_maps();
  const B the = two_byte({1, 2, 3, 4});  // 8 bytes
  const B und = two_byte({5, 6, 7});     // 6 bytes
  // Before the choice is fixed each string picks its better reading.
  EXPECT_EQ(h.decode(maps, und), "and");
  for (int i = 0; i < 29; ++i) EXPECT_EQ(h.decode(maps, the), "the ");
  EXPECT_EQ(remembered_map_choice(h.state, {12, "F1"}), 2);  // 238 bytes so far
  EXPECT_EQ(h.decode(maps, the), "the ");                      // 246: fixed for the second map
  EXPECT_EQ(remembered_map_choice(h.state, {12, "F1"}), 1);
  EXPECT_EQ(h.decode(maps, und), "###");
}

TEST(DecodeWithCodeMaps, FontsWithoutObjectNumbersKeepTheirOwnChoice) {
  Harness h;
  const FontCodeMaps maps = competing_maps();
  const B the = two_byte({1, 2, 3, 4});
  const B und = two_byte({5, 6, 7});
  for (int i = 0; i < 31; ++i) h.decode(maps, the, "F1");
  EXPECT_EQ(remembered_map_choice(h.state, {std::nullopt, "F1"}), 1);
  EXPECT_EQ(h.decode(maps, und, "F1"), "###");
  EXPECT_EQ(remembered_map_choice(h.state, {std::nullopt, "F2"}), 2);
  EXPECT_EQ(h.decode(maps, und, "F2"), "and");
}

TEST(DecodeWithCodeMaps, TertiaryMapWinsWhenTheFirstReadsLittle) {
  Harness h;
  FontCodeMaps maps{map_of({{1, "x"}, {2, "\xEF\xBF\xBD"}}), {}, map_of({{1, "o"}, {2, "f"}})};
  EXPECT_EQ(h.decode(maps, two_byte({1, 2})), "of");
}

TEST(DecodeWithCodeMaps, OneBytePathControlsDropsAndTables) {
  Harness h;
  SimpleFontTable t;
  t.named_codes = {0x05};
  t.override_texts[0x41] = "\xCE\xA9";  // the map merely repeats the code: replace it
  t.override_texts[0x42] = "";
  t.blank_codes = {0x43};
  t.base_encoding = BaseEncodingKind::WinAnsi;
  FontCodeMaps maps{map_of({{0x05, "\x01"}, {0x06, "\x02"}, {0x41, "A"}, {0x42, "B"}, {0x43, "C"}}, 1), {}, {}};
  const std::string fffd = utf8_of(kReplacementChar);
  EXPECT_EQ(h.decode(maps, {0x05}, "F1", &t, false), fffd);  // control-only and named: U+FFFD, not dropped
  EXPECT_EQ(h.decode(maps, {0x41, 0x42, 0x43}, "F1", &t, false), "\xCE\xA9 ");
  // Below 0x20 without any mapping: dropped; U+FFFD when the map gives only controls.
  EXPECT_EQ(h.decode(maps, {0x10, 0x41}, "F1", nullptr, false), "A");
  EXPECT_EQ(h.decode(maps, {0x06, 0x41}, "F1", nullptr, false), fffd + "A");
  // Without a mapping, a table's base encoding reads the byte; without a table, Windows-1252.
  EXPECT_EQ(h.decode(maps, {0x93}, "F1", &t, false), "\xE2\x80\x9C");
  EXPECT_EQ(h.decode(maps, {0x80}, "F1", nullptr, false), "\xE2\x82\xAC");
}

TEST(FontRunStats, ConsecutiveStringsOfOneFontMerge) {
  FontDecodeState s;
  record_font_run_stats(s, "F1", 4, 1, 0);
  record_font_run_stats(s, "F1", 2, 0, 1);
  record_font_run_stats(s, "F2", 3, 0, 0);
  record_font_run_stats(s, "F1", 1, 0, 0);
  record_font_run_stats(s, "F1", 0, 0, 5);  // no codes: nothing
  ASSERT_EQ(s.run_stats.size(), 3u);
  EXPECT_EQ(s.run_stats[0].codes, 6u);
  EXPECT_EQ(s.run_stats[0].gap_codes, 1u);
  EXPECT_EQ(s.run_stats[0].misses, 1u);
  EXPECT_EQ(*s.run_stats[2].font, "F1");
  record_font_run_stats(s, "F1", 0xFFFFFFFFu, 0, 0);
  EXPECT_EQ(s.run_stats[2].codes, 0xFFFFFFFFu);
}

TEST(DecodeWithCodeMaps, RightToLeftGlyphTextsAreMarked) {
  const ToUnicodeMap m = map_of({{1, "\xD9\x84\xD8\xA7"}, {2, "\xD8\xA8"}});  // lam alef, beh
  const B bytes = two_byte({1, 2});
  const MapDecodeResult r = decode_bytes_with_code_map(m, bytes);
  EXPECT_EQ(r.emitted, 2u);
  EXPECT_EQ(finish_map_decode(r, m, bytes), "\xD9\x84\xEF\xBF\xBE\xD8\xA7\xD8\xA8");
  EXPECT_TRUE(is_trivial_code_text('(', ")"));
  EXPECT_TRUE(is_trivial_code_text(0x27, "\xE2\x80\x99"));  // StandardEncoding quoteright
  EXPECT_FALSE(is_trivial_code_text('A', "B"));
}

}  // namespace
}  // namespace pdf_kestrel
