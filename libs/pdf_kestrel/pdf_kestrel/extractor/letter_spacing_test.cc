#include "pdf_kestrel/extractor/letter_spacing.h"

#include <gtest/gtest.h>

namespace pdf_kestrel {
namespace {

TextItem item(std::string text, float x, float width, float size = 10) {
  TextItem t;
  t.text = std::move(text);
  t.x = x, t.y = 100, t.width = width, t.height = size, t.font_size = size;
  return t;
}

// `count` one-letter items of width 5, `gap` apart.
std::vector<TextItem> letters(std::size_t count, float gap) {
  std::vector<TextItem> items;
  float x = 0;
  for (std::size_t k = 0; k < count; ++k) {
    items.push_back(item(std::string(1, static_cast<char>('A' + k % 26)), x, 5));
    x += 5 + gap;
  }
  return items;
}

TEST(LetterSpacing, WordGapRatio) {
  struct Case {
    std::size_t count;
    float gap;
    float ratio;
  };
  const Case cases[] = {
      {12, 3, 0.1f},    // ratios 0.3: the smallest is below 0.4
      {12, 5, 0.775f},  // 0.5 × 1.55
      {12, 20, 2.0f},   // 3.1 clamped
      {8, 20, 0.1f},    // seven gaps
      {9, 20, 2.0f},    // eight gaps are enough
  };
  for (const Case& c : cases) {
    std::vector<TextItem> items = letters(c.count, c.gap);
    EXPECT_FLOAT_EQ(estimate_word_gap_ratio(items), c.ratio) << c.count << " " << c.gap;
    // A page of single letters (at least ten items) takes the estimate when it is above 0.4.
    const float expected = c.count >= 10 && c.ratio > 0.4f ? c.ratio : kDefaultWordGapRatio;
    EXPECT_FLOAT_EQ(repair_letter_spaced_page(items), expected) << c.count << " " << c.gap;
  }
  // Gaps beside CJK text and after unmeasured items are not counted: 11 − 2 − 2 leaves seven.
  std::vector<TextItem> cjk = letters(12, 5);
  cjk[3].text = "\xE4\xB8\xAD";
  cjk[5].width = 0;
  cjk[8].width = 0;
  EXPECT_FLOAT_EQ(estimate_word_gap_ratio(cjk), 0.1f);
  cjk[8].width = 5;
  EXPECT_FLOAT_EQ(estimate_word_gap_ratio(cjk), 0.775f);
}

TEST(LetterSpacing, RepairRemovesSpacesOfSpacedWords) {
  std::vector<TextItem> items{item("H e l l o", 0, 45), item("W o r l d", 60, 45), item("T e x t", 120, 35),
                              item("plain text", 170, 50), item("ab", 230, 10)};
  const float estimate = estimate_word_gap_ratio(items);
  EXPECT_FLOAT_EQ(repair_letter_spaced_page(items), estimate);
  EXPECT_EQ(items[0].text, "Hello");
  EXPECT_EQ(items[1].text, "World");
  EXPECT_EQ(items[2].text, "Text");
  EXPECT_EQ(items[3].text, "plain text");

  // 'T  I' (two spaces) is not letter spaced; with too few spaced texts nothing changes.
  std::vector<TextItem> few{item("T  I", 0, 20), item("W o r d", 30, 35), item("plain text", 70, 50),
                            item("more text", 130, 45), item("other text", 180, 50)};
  EXPECT_FLOAT_EQ(repair_letter_spaced_page(few), kDefaultWordGapRatio);
  EXPECT_EQ(few[0].text, "T  I");
  EXPECT_EQ(few[1].text, "W o r d");
}

TEST(Predicates, LetterSpacedWords) {
  const std::pair<const char*, bool> cases[] = {
      {"H i !", true}, {"W O R D", true}, {"é t é", true}, {"Hi", false}, {"H ", false},
      {"H i  ", false}, {"Hi !", false}, {" H i", false}, {"", false},
  };
  for (const auto& [text, spaced] : cases) EXPECT_EQ(is_letter_spaced(text), spaced) << text;
}

}  // namespace
}  // namespace pdf_kestrel
