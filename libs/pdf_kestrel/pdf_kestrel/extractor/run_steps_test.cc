#include "pdf_kestrel/extractor/run_steps.h"

#include <gtest/gtest.h>

#include "pdf_kestrel/extractor/page_interpreter.h"

namespace pdf_kestrel {
namespace {

TextItem item(std::string text, float x = 0, float width = 10) {
  TextItem t;
  t.text = std::move(text);
  t.x = x, t.width = width;
  return t;
}

TEST(RunSteps, MarkedContentStackIsPaddedToItsDepth) {
  std::vector<std::vector<int>> stack{{9}};
  std::vector<int> list{1, 2};
  push_and_pad_stack(stack, 3, list);
  EXPECT_EQ(stack, (std::vector<std::vector<int>>{{9}, {1, 2}, {}}));
  EXPECT_TRUE(list.empty());
  std::vector<int> more{5};
  push_and_pad_stack(stack, 3, more);
  EXPECT_EQ(stack.size(), 3u);
  EXPECT_EQ(more, std::vector<int>{5});
}

TEST(RunSteps, StringsDecodeAllOrNothing) {
  auto decode = [](const Bytes& b, std::string_view font) -> std::optional<std::string> {
    if (b.empty() || b[0] == 0xFF) return std::nullopt;
    return std::string(font) + ":" + std::string(b.begin(), b.end());
  };
  const std::vector<Bytes> good{{'a'}, {'b', 'c'}};
  EXPECT_EQ(decode_strings_with_font(std::span<const Bytes>(good), "F1", decode),
            (std::vector<std::string>{"F1:a", "F1:bc"}));
  const std::vector<Bytes> bad{{'a'}, {0xFF}, {'c'}};
  EXPECT_FALSE(decode_strings_with_font(std::span<const Bytes>(bad), "F1", decode));
  EXPECT_EQ(decode_strings_with_font(std::span<const Bytes>(), "F1", decode), std::vector<std::string>{});
}

TEST(RunSteps, StrokesEmboldenTheTextOfOutlineFontsOnly) {
  std::map<std::string, Object> fonts;
  for (const auto& [name, dict] : std::vector<std::pair<std::string, std::string>>{
           {"F0", "<< /Subtype /Type0 >>"},   {"F1", "<< /Subtype /Type1 >>"},
           {"F2", "<< /Subtype /MMType1 >>"}, {"F3", "<< /Subtype /TrueType >>"},
           {"F4", "<< /Subtype /Type3 >>"},   {"F5", "<< /Subtype (Type1) >>"},
           {"F6", "<< >>"}})
    fonts.emplace(name, Object::parse(dict));
  std::set<std::string> emboldening;
  for (const auto& [name, font] : stand_in_fonts(fonts))
    if (font.strokes_embolden) emboldening.insert(name);
  EXPECT_EQ(emboldening, (std::set<std::string>{"F0", "F1", "F2", "F3"}));
}

TEST(RunSteps, ScriptTestsOverTrimmedTexts) {
  struct Case {
    const char* text;
    bool latin, non_upper, cjk;
  } cases[] = {
      {"ABC", true, false, false},          {"abc", true, true, false},
      {"\u4E2D\u6587", false, false, true}, {"\u3001", false, false, true},
      {"\uAC00", true, false, false},       {" - ", false, false, false},
  };
  for (const Case& c : cases) {
    const TextItem t = item(c.text);
    const TextItem* refs[] = {&t};
    EXPECT_EQ(any_item_has_latin_word_char(refs), c.latin) << c.text;
    EXPECT_EQ(any_item_has_non_upper_letter(refs), c.non_upper) << c.text;
    EXPECT_EQ(any_item_has_cjk_char(refs), c.cjk) << c.text;
  }
}

TEST(RunSteps, BaseLetterExtremesAndCounts) {
  const TextItem digits = item("12", -5, 50), a = item("ab", 10, 10), b = item("c", 10, 10), c = item("word", 15, 5);
  const TextItem* refs[] = {&digits, &a, &b, &c};
  EXPECT_EQ(leftmost_item_with_base_letter(refs, nullptr), &a);   // ties keep the earlier
  EXPECT_EQ(rightmost_item_with_base_letter(refs, nullptr), &c);  // ties take the later
  const TextItem start = item("", 0, 100);
  EXPECT_EQ(leftmost_item_with_base_letter(refs, &start), &start);
  EXPECT_EQ(rightmost_item_with_base_letter(refs, &start), &start);
  EXPECT_EQ(leftmost_item_with_base_letter({}, nullptr), nullptr);
  const TextItem spaced = item("  \u00e9t\u00e9  ");
  const TextItem* counted[] = {&a, &spaced, &c};
  EXPECT_EQ(count_item_chars(counted, 1), 1u + 2 + 3 + 4);
  EXPECT_EQ(count_long_item_chars(counted, 1), 1u + 4);
  const std::vector<TextItem> items{a, b, c};
  const std::vector<std::pair<std::uint64_t, int>> entries{{2, 0}, {0, 0}};
  EXPECT_EQ(gather_items_by_index(std::span<const std::pair<std::uint64_t, int>>(entries), std::span<const TextItem>(items)),
            (std::vector<const TextItem*>{&items[2], &items[0]}));
  const std::vector<std::size_t> indices{1, 1};
  EXPECT_EQ(collect_item_refs_by_index(indices, items), (std::vector<const TextItem*>{&items[1], &items[1]}));
}

}  // namespace
}  // namespace pdf_kestrel
