#include "pdf_kestrel/detector/text_quality.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace pdf_kestrel {
namespace {

std::string repeat(std::string_view piece, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += piece;
  return out;
}

constexpr std::string_view kEnglish =
    "When the inventors filed the application they described a method for joining two sheets of metal "
    "with a thin layer of adhesive that cures under heat and pressure. The claims cover the adhesive, the "
    "press that applies it and the order of the steps, and the examiner found no earlier document that "
    "teaches all of them together in one process for the industry of the country.";

// Every ASCII letter moved two places on in the alphabet: "the" becomes "vjg".
std::string caesar(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>('a' + (c - 'a' + 2) % 26);
    if (c >= 'A' && c <= 'Z') c = static_cast<char>('A' + (c - 'A' + 2) % 26);
  }
  return out;
}

TEST(TextQuality, LowQualityCountsSymbolsAgainstLettersAndSkipsLeaders) {
  struct Case {
    std::string text;
    bool low;
  };
  const std::vector<Case> cases = {
      {repeat("?", 49), false},
      {repeat("?", 50), true},
      // A dot leader is passed over whole; two dots in a row are two symbols.
      {"Contents" + repeat(".", 40) + "12" + repeat("?", 30), false},
      {repeat("a..", 25), true},
      {repeat("a...", 25), false},
      {repeat("a___", 25) + repeat("\u00B7\u00B7\u00B7b", 25), false},
      // Leaders of every form: spaced dots, ellipses (one stands for three dots), dashes
      // and rules, alone or with spaces between them, on a contents page or a form.
      {"Contents" + repeat(" .", 60) + " 12", false},
      {repeat("Name " + repeat("\u2026", 8) + " ", 8), false},
      {repeat("Date " + repeat("\u2025", 6) + " ", 10), false},
      {repeat("Item" + repeat(" \u00B7", 8) + " 4 ", 10), false},
      {repeat("Sign \u2014\u2014\u2014 ", 10) + repeat("\u2500", 30), false},
      // A leader shorter than three dots is two symbols still, spaced or not.
      {repeat("a. .", 25), true},
      // White space, "#", "*", "-" and "|" never count.
      {repeat("| - # * ", 40) + "ok", false},
      {repeat("\u00E9?", 30) + "??", true},
      {repeat("\u00E9\u00B2?", 20), false},
      // A leader begun in ASCII goes on in the characters after it: a dot and an ellipsis are
      // four dots' worth, a dot and a middle dot two symbols.
      {repeat("a.\u2026", 30), false},
      {repeat("a.\u00B7", 30), true},
      {repeat("a \u00B7. ", 30), true},
      {repeat("a \u00B7.. ", 30), false},
      // A leader still open at the end counts as well.
      {repeat("a", 25) + repeat("?", 24) + "..", true},
      {repeat("a", 25) + repeat("?", 24) + "...", false},
      // Long texts: a leader anywhere in a long run of ASCII.
      {repeat("word ", 200) + repeat("?", 799) + "...", false},
      {repeat("word ", 200) + repeat("?", 799) + repeat(".", 2), true},
      {repeat("word ", 200) + repeat("?", 799) + repeat(" .", 3) + "x", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(text_quality_low(c.text), c.low) << c.text;
}

TEST(TextQuality, GarbledTextByCharacterCounts) {
  struct Case {
    std::string text;
    bool garbled;
  };
  const std::vector<Case> cases = {
      {"abcdefgh\u0080\u0081", true},
      {"abcdefgh\u0080", false},
      // Four characters are never garbled by the counts; U+0085 is white space.
      {"ab\u0080\u0081", false},
      {"abcdefgh\u0085\u0085", false},
      // 8 of 20 in U+00A1-U+00FF, 6 ASCII letters: garbled; 7 ASCII letters make a third.
      {repeat("\u00E9", 8) + "abcdef" + "123456", true},
      {repeat("\u00E9", 8) + "abcdefg" + "12345", false},
      {repeat("\u00E9", 7) + "abcdef" + "1234567", false},
      // The middle dot never counts among them.
      {repeat("\u00B7", 8) + "abcdef" + "123456", false},
      {std::string(kEnglish), false},
      {repeat("%", 60), true},
  };
  for (const Case& c : cases) EXPECT_EQ(is_garbled_text(c.text), c.garbled) << c.text;
}

TEST(TextQuality, DollarSignsBetweenLetters) {
  struct Case {
    std::string text;
    bool pattern;
  };
  const std::vector<Case> cases = {
      {repeat("a$b ", 11), true},
      {repeat("a$b ", 10), false},
      // Eleven dollars, five between letters: 11 < 2 x 5 fails.
      {repeat("a$b ", 5) + repeat("$5 ", 6), false},
      {repeat("a$b ", 6) + repeat("$5 ", 5), true},
      {repeat("$", 30), false},
      {"$" + repeat("a$", 21) + "a", true},
  };
  for (const Case& c : cases) EXPECT_EQ(has_dollar_letter_pattern(c.text), c.pattern) << c.text;
}

TEST(TextQuality, LetterFrequencies) {
  LetterStats english;
  count_letters(english, kEnglish);
  EXPECT_GE(english.letters, 300u);
  EXPECT_GT(static_cast<double>(english.vowels) / static_cast<double>(english.letters), 0.3);
  EXPECT_GT(english_letter_similarity(english), 0.9);
  EXPECT_FALSE(letter_frequency_garbled(english));
  EXPECT_FALSE(has_garbled_patterns(kEnglish));

  const std::string shifted = caesar(kEnglish);
  LetterStats stats;
  count_letters(stats, shifted);
  EXPECT_LE(static_cast<double>(stats.vowels) / static_cast<double>(stats.letters), 0.3);
  EXPECT_LT(english_letter_similarity(stats), 0.6);
  EXPECT_GE(sorted_letter_similarity(stats), 0.9);
  EXPECT_TRUE(letter_frequency_garbled(stats));
  EXPECT_TRUE(has_garbled_patterns(shifted));
  // Under 200 letters nothing is judged.
  EXPECT_FALSE(has_garbled_patterns(shifted.substr(0, 150)));

  LetterStats empty;
  EXPECT_EQ(english_letter_similarity(empty), 1.0);
  EXPECT_EQ(sorted_letter_similarity(empty), 1.0);

  LetterStats counts;
  count_letters(counts, "aBcD e\u00E9\u0416xY");
  EXPECT_EQ(counts.letters, 7u);
  EXPECT_EQ(counts.vowels, 2u);
  EXPECT_EQ(counts.accented_latin, 1u);
  EXPECT_EQ(counts.other_letters, 1u);
  EXPECT_EQ(counts.letter_pairs, 4u);  // aB Bc cD xY
  EXPECT_EQ(counts.case_flips, 3u);    // aB cD xY
  EXPECT_EQ(counts.counts[1], 1u);

  // U+FFFD fails a text from a share of its characters on, never for one among thousands.
  EXPECT_TRUE(has_garbled_patterns("ok \uFFFD"));
  std::string prose;
  while (prose.size() < 3000) prose += std::string(kEnglish) + " ";
  EXPECT_FALSE(has_garbled_patterns(prose + "\uFFFD"));
  EXPECT_FALSE(has_garbled_patterns(repeat("abcdefghij", 10) + "\uFFFD"));
  EXPECT_TRUE(has_garbled_patterns(repeat("abcdefghij", 9) + "\uFFFD"));
  const ReplacementCount replaced = count_replacement_chars("\uFFFDa\uFFFD\uFFFD\uFFFDb\uFFFD");
  EXPECT_EQ(replaced.count, 5u);
  EXPECT_EQ(replaced.longest_run, 3u);
}

TEST(TextQuality, LetterCountsOfShortAndLongRuns) {
  // The same patterns in runs of ASCII shorter and longer than a few hundred bytes, which are
  // counted by different loops, and runs broken by other characters.
  struct Case {
    std::string text;
    std::uint64_t letters, vowels, pairs, flips, accented, other;
  };
  const std::vector<Case> cases = {
      {repeat("aB ", 10), 20, 10, 10, 10, 0, 0},
      {repeat("aB ", 200), 400, 200, 200, 200, 0, 0},
      {repeat("Ab", 150) + "\u00E9" + repeat("Ab", 150), 600, 300, 598, 298, 1, 0},
      {repeat("Ab", 15) + "\u00E9" + repeat("Ab", 15), 60, 30, 58, 28, 1, 0},
      // A letter right after a non-ASCII letter starts no pair.
      {repeat("x\u0416", 300), 300, 0, 0, 0, 0, 300},
      {repeat("zZ9", 300), 600, 0, 300, 300, 0, 0},
      {repeat("IOU.", 100) + repeat("e", 300), 600, 600, 499, 0, 0, 0},
  };
  for (const Case& c : cases) {
    LetterStats stats;
    count_letters(stats, c.text);
    EXPECT_EQ(stats.letters, c.letters) << c.text;
    EXPECT_EQ(stats.vowels, c.vowels) << c.text;
    EXPECT_EQ(stats.letter_pairs, c.pairs) << c.text;
    EXPECT_EQ(stats.case_flips, c.flips) << c.text;
    EXPECT_EQ(stats.accented_latin, c.accented) << c.text;
    EXPECT_EQ(stats.other_letters, c.other) << c.text;
    std::uint64_t sum = 0;
    for (std::uint64_t n : stats.counts) sum += n;
    EXPECT_EQ(sum, c.letters) << c.text;
  }
  LetterStats zs;
  count_letters(zs, repeat("zZ9", 300));
  EXPECT_EQ(zs.counts[25], 600u);
}

TextItem run(std::string text, std::uint32_t page) {
  TextItem item;
  item.text = std::move(text);
  item.page = page;
  return item;
}

TEST(TextQuality, GarbledPages) {
  // Three runs with three replacement characters each: 9 of 360 non-white characters is
  // 2.5 %; one character more and the page stays.
  for (auto [filler, flagged] : {std::pair{342u, true}, {343u, false}}) {
    std::vector<TextItem> items;
    for (int i = 0; i < 3; ++i) items.push_back(run("x\uFFFDy\uFFFDz\uFFFD", 2));
    items.push_back(run(std::string(filler, 'e'), 2));
    const GarbledPages found = flag_garbled_pages(items);
    EXPECT_EQ(found.any, flagged) << filler;
    EXPECT_EQ(found.pages, flagged ? std::vector<std::uint32_t>{2} : std::vector<std::uint32_t>{}) << filler;
  }

  // White space is no character of the share, in a long run as in a short one: 43 non-white
  // characters and a run of three replacement characters flag the page, 283 do not.
  struct SpacedCase {
    std::string filler;
    bool flagged;
  };
  for (const SpacedCase& c : std::vector<SpacedCase>{{repeat("a      ", 40), true},
                                                      {repeat("a  ", 10), true},
                                                      {std::string(280, 'a'), false}}) {
    const std::vector<TextItem> items = {run(c.filler, 1), run("\uFFFD\uFFFD\uFFFD", 1)};
    const GarbledPages found = flag_garbled_pages(items);
    EXPECT_EQ(found.any, c.flagged) << c.filler.size();
  }

  std::vector<TextItem> items = {
      run(repeat("a$b ", 11), 3),                 // dollar pattern
      run("note \uE000\uE001\uE002 here", 4),     // private-use run of 3
      run("abc\uE000def", 5),                     // one private-use character: fine
      run("see xy\u0080\u0081z and more text that reads as prose for sure", 6),  // C1 word
      run(caesar(kEnglish), 7),                   // shifted alphabet, judged per page
      run("\uFFFD\uFFFD short", 8),               // short page with a replacement run
      run("plain words", 9),
  };
  TextItem image = run(repeat("a$b ", 11), 10);
  image.kind.value = TextItemKind::Image{};
  items.push_back(image);
  // A page already flagged by one of its runs gets the reason once.
  items.push_back(run(repeat("c$d ", 12), 3));
  items.push_back(run(caesar(kEnglish), 3));
  const GarbledPages found = flag_garbled_pages(items);
  EXPECT_EQ(found.pages, (std::vector<std::uint32_t>{3, 4, 6, 7, 8}));
  EXPECT_TRUE(found.any);
  ASSERT_EQ(found.reasons.size(), 5u);
  for (const auto& [page, reasons] : found.reasons)
    EXPECT_EQ(reasons, std::vector<std::string>{"suspected_garbled_text"}) << page;

  const GarbledPages none = flag_garbled_pages(std::vector<TextItem>{});
  EXPECT_TRUE(none.pages.empty());
  EXPECT_TRUE(none.reasons.empty());
  EXPECT_FALSE(none.any);
}

// The garbled-text pass may be cut in two only where no page has items on both sides: a page
// judged in two halves could lose its verdict (its replacement share or its letter counts
// split) or be flagged by a half.
TEST(TextQuality, WholePagesSplit) {
  struct Case {
    const char* name;
    std::vector<std::uint32_t> pages;  // one item on each
    std::optional<std::size_t> cut;
  };
  const std::vector<Case> cases = {
      {"empty", {}, std::nullopt},
      {"one item", {1}, std::nullopt},
      {"one page", {4, 4, 4, 4}, std::nullopt},
      {"two pages", {1, 2}, 1},
      {"the middle inside a page", {1, 2, 2, 2, 3}, 4},
      {"the middle at a page's start", {1, 1, 2, 2}, 2},
      {"the middle in the last page", {1, 2, 2, 2}, std::nullopt},
      {"a form field of page 1 after the pages", {1, 1, 2, 2, 1}, std::nullopt},
      {"a form field of the last page after the pages", {1, 1, 2, 3, 3}, 2},
      {"pages out of order", {2, 2, 1, 1}, std::nullopt},
  };
  for (const Case& c : cases) {
    std::vector<TextItem> items;
    // Page 2 reads as garbled (a run of replacement characters on a short page): the parts'
    // pages, the first's then the second's, are the whole list's.
    for (std::uint32_t page : c.pages) items.push_back(run(page == 2 ? "\uFFFD\uFFFD" : "words", page));
    const std::optional<std::size_t> cut = whole_pages_split(items);
    EXPECT_EQ(cut, c.cut) << c.name;
    if (!cut) continue;
    const std::span<const TextItem> all(items);
    std::vector<std::uint32_t> parts = flag_garbled_pages(all.first(*cut)).pages;
    for (std::uint32_t page : flag_garbled_pages(all.subspan(*cut)).pages) parts.push_back(page);
    EXPECT_EQ(parts, flag_garbled_pages(items).pages) << c.name;
  }
}

}  // namespace
}  // namespace pdf_kestrel
