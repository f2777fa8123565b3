#include "pdf_kestrel/lists/collections.h"

#include <limits>
#include <unordered_map>

#include <gtest/gtest.h>

#include "pdf_kestrel/lists/lists.h"
#include "pdf_kestrel/loading/load_document.h"
#include "pdf_kestrel/test_pdf.h"

namespace pdf_kestrel::lists {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

TEST(Collections, NonWhitespaceBytesKeepNulAndVerticalTab) {
  const Bytes in{'4', 9, '1', 10, 0, 12, 11, 13, ' ', '2'};
  EXPECT_EQ(collect_non_whitespace_bytes(in), (Bytes{'4', '1', 0, 11, '2'}));
}

TEST(Collections, NormalXrefOffsetsSkipFreeAndCompressedEntries) {
  std::map<QPDFObjGen, QPDFXRefEntry> entries;
  entries[QPDFObjGen(1, 0)] = QPDFXRefEntry(qpdf_offset_t{15});
  entries[QPDFObjGen(2, 0)] = QPDFXRefEntry(7, 0);  // inside object stream 7
  entries[QPDFObjGen(3, 0)] = QPDFXRefEntry();  // free
  entries[QPDFObjGen(4, 0)] = QPDFXRefEntry(qpdf_offset_t{5'000'000'000});
  EXPECT_EQ(collect_normal_xref_offsets(entries), (std::vector<std::uint64_t>{15, 5'000'000'000}));
}

TEST(Collections, GapRatiosDivideBySaneSmallerSize) {
  struct Case {
    float a, b, gap, ratio;
  };
  const Case cases[] = {
      {0.5f, 0.25f, 3, 3},  // both below 1
      {kNaN, kNaN, 3, 3},   // both NaN
      {1, 4, 3, 3},         // smaller exactly 1
      {12, kNaN, 6, 0.5f},  // NaN takes the other size
      {kNaN, 12, 6, 0.5f},
      {12, 6, 3, 0.5f},
  };
  std::vector<TextItem> items(2 * std::size(cases));
  std::vector<std::array<const TextItem*, 2>> windows;
  std::vector<float> gaps, expected;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    items[2 * i].font_size = cases[i].a;
    items[2 * i + 1].font_size = cases[i].b;
    windows.push_back({&items[2 * i], &items[2 * i + 1]});
    gaps.push_back(cases[i].gap);
    expected.push_back(cases[i].ratio);
  }
  // One extra window that the join test refuses yields nothing.
  windows.push_back({&items[0], &items[1]});
  gaps.push_back(-1);
  const auto ratios = collect_gap_ratios(std::span<const std::array<const TextItem*, 2>>(windows),
                                         std::span<const float>(gaps), [](const auto&, float gap) { return gap >= 0; });
  EXPECT_EQ(ratios, expected);
}

TEST(Collections, StrongDirections) {
  const std::u32string a = U"a1\u0628";
  EXPECT_EQ(strong_directions(std::span<const char32_t>(a.data(), a.size())), (std::vector<bool>{false, true}));
  const std::u32string b = U"a\u05D01\u0627\uFFFE ";
  EXPECT_EQ(strong_directions(std::span<const char32_t>(b.data(), b.size())),
            (std::vector<bool>{false, true, true}));
  EXPECT_EQ(chars_to_bidi_entries("a\xD7\x90"), (std::vector<BidiEntry>{{std::nullopt, U'a'}, {std::nullopt, 0x5D0}}));
}

TEST(Collections, PdfObjects) {
  std::vector<std::string> objs = testing::pages_document(1);
  objs.push_back("<< /Type /ObjStm /N 0 /First 0 /Length 0 >>\nstream\n\nendstream");
  objs.push_back("<< /Type /ObjStm >>");
  objs.push_back("<< /Type /XRef /Length 0 >>\nstream\n\nendstream");
  objs.push_back("[1 2.5 /n null (s) 7 0 R]");
  const std::string pdf = testing::build_pdf(objs);
  auto doc = load_pdf_document(as_bytes(pdf));
  ASSERT_TRUE(doc);
  const int base = static_cast<int>(objs.size()) - 3;  // the first object stream
  std::vector<Object> all;
  for (int n = 1; n <= static_cast<int>(objs.size()); ++n)
    if (auto o = doc->object(n)) all.push_back(*o);
  EXPECT_EQ(collect_object_stream_numbers(all), (std::vector<std::uint32_t>{static_cast<std::uint32_t>(base)}));
  const auto array = as_array(*doc->object(static_cast<int>(objs.size())));
  ASSERT_TRUE(array);
  EXPECT_EQ(collect_pdf_numbers(*array), (std::vector<float>{1.0f, 2.5f}));
  EXPECT_EQ(collect_array_names(*array), (std::vector<std::string>{"n"}));
  const std::vector<ObjectId> ids{{base, 0}, {base + 1, 0}, {999, 0}};
  EXPECT_EQ(collect_dicts_by_id(*doc, ids).size(), 1u);  // a stream is not a dictionary
  EXPECT_EQ(collect_dicts_by_id_chain(*doc, doc->trailer(), ids).size(), 2u);
}

TEST(Collections, CellMeasures) {
  const std::vector<std::vector<std::string>> rows{{"  ab  ", "   ", ""}, {"\xC3\xA9"}};
  EXPECT_EQ(collect_nonblank_cell_lengths(rows), (std::vector<std::uint64_t>{2, 2}));
  EXPECT_EQ(collect_nonblank_cell_char_counts(rows), (std::vector<std::uint64_t>{6, 1}));
  EXPECT_EQ(collect_nonblank_cell_lengths_after_skip(rows, 1), (std::vector<std::uint64_t>{2}));
  EXPECT_TRUE(collect_nonblank_cell_lengths_after_skip(rows, 5).empty());
  const std::vector<std::string> leading{" x"}, trailing{"", "yz "};
  EXPECT_EQ(collect_nonblank_cell_lengths(leading, rows, trailing), (std::vector<std::uint64_t>{1, 2, 2, 2}));
  // White space is content for the non-empty test, not for the non-blank one.
  EXPECT_EQ(collect_nonempty_cell_text_refs(rows).size(), 3u);
  EXPECT_EQ(collect_nonblank_string_refs(rows[0]).size(), 1u);

  using List = std::vector<int>;
  const std::vector<List> lead{{1}, {}};
  const std::vector<std::vector<List>> list_rows{{{}, {2}}};
  const std::vector<List> trail{{3}};
  const auto cells = collect_nonempty_cell_refs(std::span<const List>(lead),
                                                std::span<const std::vector<List>>(list_rows),
                                                std::span<const List>(trail));
  EXPECT_EQ(cells, (std::vector<const List*>{&lead[0], &list_rows[0][1], &trail[0]}));
}

TEST(Collections, FlagsSlotsAndPositions) {
  const std::vector<std::uint8_t> flags{0, 1, 0, 0};
  EXPECT_EQ(collect_clear_flag_indices(flags, 1, 4), (std::vector<std::size_t>{2, 3}));
  const std::vector<std::uint64_t> slots{0, 5, 0, 7};
  EXPECT_EQ(collect_unfilled_slots(slots, 1, 4), (std::vector<std::pair<std::uint64_t, std::string>>{{2, ""}}));
  EXPECT_EQ(collect_filled_slot_indices(slots, 0, 3), (std::vector<std::size_t>{1}));
  const std::vector<std::vector<int>> lists{{1}, {}, {2}, {3}};
  EXPECT_EQ(collect_nonempty_list_indices(std::span<const std::vector<int>>(lists), 1, 3),
            (std::vector<std::size_t>{2}));
  const std::vector<int> records{10, 11, 12, 13};
  const std::vector<std::uint8_t> taken{1, 2, 1};  // the shorter list bounds the walk
  EXPECT_EQ(collect_taken_records(std::span<const int>(records), taken), (std::vector<int>{10, 12}));
  EXPECT_EQ(collect_flagged_20(std::span<const int>(records), taken, 1), (std::vector<int>{12}));
  EXPECT_EQ(collect_except_index(std::span<const int>(records), 1), (std::vector<int>{10, 12, 13}));
  EXPECT_EQ(collect_except_index(std::span<const int>(records), 9), records);
  EXPECT_EQ(collect_marked_run_positions(std::span<const int>(records), 100, [](int r) { return r % 2; }),
            (std::vector<std::size_t>{101, 103}));
  std::unordered_map<std::uint64_t, std::vector<std::size_t>> groups{{1, {1, 2}}, {2, {3}}, {3, {4, 5, 6}}};
  auto kept = keep_groups_with_min_members(std::move(groups), 2);
  std::sort(kept.begin(), kept.end());
  EXPECT_EQ(kept, (std::vector<std::pair<std::uint64_t, std::vector<std::size_t>>>{{1, {1, 2}}, {3, {4, 5, 6}}}));
  EXPECT_EQ(collect_values_within_limit(std::vector<float>{1, 3, 3.5f, kNaN}, 1, 2), (std::vector<float>{1, 3}));
}

TEST(Collections, CodesAndNames) {
  std::vector<std::optional<std::string>> names(258);
  names[65] = "A";
  names[257] = "wrapped";
  EXPECT_EQ(collect_encoding_entries(std::move(names)),
            (std::vector<std::pair<std::uint8_t, std::string>>{{65, "A"}, {1, "wrapped"}}));
  const std::vector<std::uint16_t> codes{1, 2, 3};
  EXPECT_EQ(map_codes_to_space(std::span<const std::uint16_t>(codes), [](std::uint16_t c) { return c != 2; }),
            (std::vector<std::pair<std::uint16_t, std::string>>{{1, " "}, {3, " "}}));
  const std::vector<U16CodeRange> ranges{{5, 5}, {6, 5}, {0, 0xFFFF}};
  EXPECT_EQ(collect_valid_code_ranges(std::span<const U16CodeRange>(ranges)),
            (std::vector<U16CodeRange>{{5, 5}, {0, 0xFFFF}}));
  EXPECT_EQ(single_code_ranges({7, 3}), (std::vector<U16CodeRange>{{3, 3}, {7, 7}}));
  const std::vector<std::array<std::uint8_t, 2>> pairs{{0x01, 0x02}, {0xFF, 0x00}};
  EXPECT_EQ(collect_utf16be_units(pairs), (std::vector<std::uint16_t>{0x0102, 0xFF00}));
  EXPECT_EQ(absolute_member_offsets(std::vector<std::pair<std::uint32_t, std::uint32_t>>{{4, 0}, {5, 17}}, 100),
            (std::vector<std::uint64_t>{100, 117}));
}

TEST(Collections, FaceReverseMapsSkipFacesThatDoNotParse) {
  const Bytes program{1, 2, 3};
  auto parse = [](ByteView bytes, std::uint32_t index) -> std::optional<std::string> {
    if (index == 1) return std::nullopt;
    return "face" + std::to_string(index) + ":" + std::to_string(bytes.size());
  };
  auto reverse = [](const std::string& face) { return face.size(); };
  const auto faces = collect_face_reverse_maps(program, 0, 3, parse, reverse);
  EXPECT_EQ(faces, (std::vector<std::pair<std::string, std::size_t>>{{"face0:3", 7}, {"face2:3", 7}}));
}

TEST(Collections, SplitWordsAndCharacterTests) {
  using Words = std::vector<std::vector<std::string_view>>;
  EXPECT_EQ(collect_split_words("Times--Roman", "-_, ."), (Words{{"Times"}, {"Roman"}}));
  EXPECT_EQ(collect_split_words("Arial-BoldItalicMT", "-_, ."), (Words{{"Arial"}, {"Bold", "Italic", "MT"}}));
  EXPECT_TRUE(collect_split_words("--", "-").empty());
  EXPECT_EQ(collect_alphanumeric_bytes(Bytes{'a', '-', '7', 0xE9, 0xB2, 0xD7}),
            (std::u32string{U'a', U'7', 0xE9, 0xB2}));
  EXPECT_EQ(collect_alphanumeric_chars("x \xD9\xA3!"), (std::u32string{U'x', 0x663}));
}

struct Line {
  std::string text;
  TextItem first;
};

TEST(Collections, BoldEnlargedLineSizes) {
  auto line = [](std::string text, bool bold, float size) {
    Line l{std::move(text), {}};
    l.first.bold = bold;
    l.first.font_size = size;
    return l;
  };
  const std::vector<Line> lines{
      line("Heading", true, 10.5f),   // quotient exactly 1.05
      line("Heading", true, 10.4f),   //
      line("12.3 %", true, 20),       // no letter
      line(" \xC3\x89 ", true, 12),   // a capital E with acute is a letter
      line("Plain", false, 20),       // the first item decides
  };
  auto render = [](const Line& l) { return l.text; };
  auto first = [](const Line& l) -> const TextItem& { return l.first; };
  EXPECT_EQ(collect_bold_enlarged_line_sizes(std::span<const Line>(lines), 10, render, first),
            (std::vector<float>{10.5f, 12}));
  const std::vector<Line> zero{line("A", true, 3), line("B", true, 0)};
  EXPECT_EQ(collect_bold_enlarged_line_sizes(std::span<const Line>(zero), 0, render, first), (std::vector<float>{3}));
}

}  // namespace
}  // namespace pdf_kestrel::lists
