/*
 * Measures font sizes, weights, gaps and wording of text lines to separate body text from
 * headings. The histograms and the two base-size functions settle a body size; the heading sizes
 * are then collected relative to it, and a line's level is its place among them. Size gates
 * compare size / base and are mostly written so that a NaN ratio fails them. The text tests work
 * on UTF-8 views without copying the line, and several rely on an earlier check having returned,
 * so their order matters. The functions share no mutable state apart from the logger.
 */
#include "pdf_kestrel/markdown/analysis.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <map>
#include <string>

#include "pdf_kestrel/float_order.h"
#include "pdf_kestrel/log.h"
#include "pdf_kestrel/markdown/line_tests.h"
#include "pdf_kestrel/text/char_classes.h"
#include "pdf_kestrel/text/char_runs.h"
#include "pdf_kestrel/text/code_point_view.h"
#include "pdf_kestrel/text/normalize.h"
#include "pdf_kestrel/text/utf8_text.h"
#include "pdf_kestrel/text/white_space.h"

namespace pdf_kestrel {
namespace {

// In tenths of a point: 8.99 truncates to 89 and is left out, while 9.0 gives 90 and counts.
constexpr std::int32_t kSmallestCountedKey = 90;

// The key with the largest count, the smaller key on a tie.
template <class Map>
std::int32_t most_frequent_key(const Map& counts) {
  std::int32_t best = 0;
  std::uint32_t best_count = 0;
  // The tie rule makes the result independent of the iteration order, which an unordered map does
  // not fix.
  for (const auto& [key, n] : counts)
    if (n > best_count || (n == best_count && key < best)) best = key, best_count = n;
  return best;
}

void count_size(SizeHistogram& histogram, float size) {
  const std::int32_t key = size_key_truncated(size);
  if (key < kSmallestCountedKey) return;
  // Both counters move together, so `counted` stays the sum of all counts and can serve as the
  // divisor in size_rarity.
  ++histogram.counts[key];
  ++histogram.counted;
}

void settle_body(SizeHistogram& histogram) {
  // With nothing counted the default body size stands. Otherwise the size comes back from its key,
  // so 11.09 is reported as 11.0.
  if (histogram.counted > 0) histogram.body_size = static_cast<float>(most_frequent_key(histogram.counts)) / 10.0f;
}

// Whether the text holds more than `limit` word letters: read only as far as the letter past it.
bool more_letters_than(std::string_view text, std::size_t limit) {
  std::size_t n = 0;
  // With a limit of 2 the scan stops at the third letter, however long the text is.
  for (char32_t c : CodePointView(text))
    if (is_word_letter(c) && ++n > limit) return true;
  return false;
}

// A word reads as running text when its first letter is not upper case.
bool starts_lower_case_word(std::string_view word) {
  // Leading punctuation is passed over, so "(The" is judged by its "T". A word letter without case
  // counts as lower case, and a word without letters gives false.
  for (char32_t c : CodePointView(word))
    if (is_word_letter(c)) return !is_upper_case(c);
  return false;
}

bool is_alphanumeric(char32_t c) { return is_word_letter(c) || is_digit_char(c); }

// From the first letter or digit to the end of the last, read in place (invalid bytes are
// U+FFFD, as utf8_code_points reads them).
std::string_view trim_non_alphanumeric(std::string_view word) {
  const auto* s = reinterpret_cast<const std::uint8_t*>(word.data());
  const auto n = static_cast<std::int32_t>(word.size());
  std::int32_t first = -1, end = 0;
  for (std::int32_t i = 0; i < n;) {
    // U8_NEXT moves `i` past the code point, so its start has to be saved first.
    const std::int32_t at = i;
    UChar32 c;
    U8_NEXT(s, i, n, c);
    if (!is_alphanumeric(c < 0 ? U'\uFFFD' : static_cast<char32_t>(c))) continue;
    if (first < 0) first = at;
    // `i` now lies behind the whole code point, so a last letter of several bytes is not cut.
    // "(e.g.)," comes out as "e.g", with the inner dot kept.
    end = i;
  }
  if (first < 0) return {};
  return word.substr(static_cast<std::size_t>(first), static_cast<std::size_t>(end - first));
}

bool ends_with_any(std::string_view text, std::string_view chars) {
  // Compares single bytes, so `chars` must be ASCII; the last byte of a longer UTF-8 sequence is
  // 0x80 or above and cannot match.
  return !text.empty() && chars.find(text.back()) != std::string_view::npos;
}

// Sizes descending, each kept when at least 0.5 from every kept one; at most 4.
std::vector<float> thin_sizes(std::vector<float> sizes) {
  // The swapped arguments sort in descending order, so the larger of two close sizes is the one
  // that stays: 17.7, 14 and 18 give 18 and 14.
  std::sort(sizes.begin(), sizes.end(), [](float a, float b) { return total_less(b, a); });
  std::vector<float> kept;
  for (float s : sizes) {
    if (std::all_of(kept.begin(), kept.end(), [&](float k) { return std::abs(k - s) >= 0.5f; })) kept.push_back(s);
  }
  // The cut comes after the thinning, so near duplicates do not use up any of the four places.
  if (kept.size() > 4) kept.resize(4);
  return kept;
}

std::optional<int> position_within_half(std::span<const float> sizes, float size) {
  // Positions count from 1, the largest size. A size close to two entries gets the first one: 17.7
  // against 18 and 17.4 gives 1.
  for (std::size_t i = 0; i < sizes.size(); ++i)
    if (std::abs(sizes[i] - size) < 0.5f) return static_cast<int>(i) + 1;
  return std::nullopt;
}

constexpr std::u32string_view kFormulaSymbols =
    U"\u2211\u221A\u221D\u222B\u2248<=>\u00B1\u2260\u2264\u2265\u226A\u226B";
// Entries here and in the verb list are lower case, so a word must be lowered before the lookup.
constexpr std::array<std::string_view, 20> kFunctionWords{"a",  "an", "the", "of", "and",  "or",   "for",
                                                          "to", "in", "on",  "at", "by",   "with", "from",
                                                          "as", "is", "are", "that", "than", "into"};
constexpr std::array<std::string_view, 5> kDefiningVerbs{"equals", "denotes", "implies", "satisfies", "signifies"};

template <std::size_t N>
bool contains_word(const std::array<std::string_view, N>& list, std::string_view word) {
  return std::find(list.begin(), list.end(), word) != list.end();
}

}  // namespace

SizeHistogram item_size_histogram(std::span<const TextItem> items) {
  SizeHistogram histogram;
  for (const TextItem& item : items) count_size(histogram, item.font_size);
  settle_body(histogram);
  return histogram;
}

SizeHistogram item_size_histogram(std::span<const TextItem> items, const std::vector<bool>& dropped) {
  SizeHistogram histogram;
  // `dropped` may be shorter than `items`, so the index is checked before the flag is read.
  for (std::size_t k = 0; k < items.size(); ++k)
    if (k >= dropped.size() || !dropped[k]) count_size(histogram, items[k].font_size);
  settle_body(histogram);
  return histogram;
}

SizeHistogram line_size_histogram(std::span<const TextLine> lines) {
  SizeHistogram histogram;
  for (const TextLine& line : lines)
    if (!line.items.empty()) count_size(histogram, line.items.front().font_size);
  settle_body(histogram);
  return histogram;
}

float size_rarity(const SizeHistogram& histogram, float size) {
  // Avoids a division by zero.
  if (histogram.counted == 0) return 0;
  // The lookup must use the same truncated key as the counting. A size that was not counted, such
  // as 8, is missing from the map and gets rarity 1; one counted in 1 of 4 lines gets 0.75.
  const auto it = histogram.counts.find(size_key_truncated(size));
  const float n = it == histogram.counts.end() ? 0.0f : static_cast<float>(it->second);
  return 1.0f - n / static_cast<float>(histogram.counted);
}

namespace {

// More than five words, a long line of mostly lower-case words, or fifteen CJK characters:
// a line of running text rather than a title.
// Six words settle it, so only the first six are split off; the characters are counted in
// place, never listed: a line may be one string of many megabytes.
bool reads_as_running_text(std::string_view text) {
  const std::vector<std::string_view> words = split_white_space(text, 6);
  if (words.size() > 5) return true;
  // From here on `words` holds the complete line, as it has five words at most.
  const std::size_t lower = static_cast<std::size_t>(std::count_if(words.begin(), words.end(), starts_lower_case_word));
  std::size_t chars = 0, cjk = 0;
  for (char32_t c : CodePointView(text)) {
    ++chars;
    if (is_cjk_char(c)) ++cjk;
  }
  // Of five words three must start in lower case, since 2 * 2 < 5 but 2 * 3 >= 5. The length
  // condition keeps short lower-case labels out.
  if (chars >= 30 && 2 * lower >= words.size()) return true;
  // CJK text is written without blanks and may be one single word, so its characters decide.
  return cjk >= 15;
}

// The lines a body-size measure counts, each with its trimmed text and its dominant size: those
// of more than two letters whose items give a size.
template <class Visit>
void for_each_sized_text_line(std::span<const TextLine> lines, Visit&& visit) {
  for (const TextLine& line : lines) {
    // The trimmed text may point into this buffer, which lasts for one line only: a visitor must
    // not keep the view after it returns.
    std::string held;
    const std::string_view text = line.trimmed_text_in(held);
    if (!more_letters_than(text, 2)) continue;
    if (const std::optional<float> size = dominant_font_size(line)) visit(line, text, *size);
  }
}

}  // namespace

// Tallies the lines above the gate by size, and how many of them read as running text. The base
// moves only to the most frequent gated size, and only when enough lines pass and at least half of
// those at that size are running text.
float correct_base_size(std::span<const TextLine> lines, float base) {
  std::map<std::int32_t, std::uint32_t> gated, text_like;
  std::uint32_t counted = 0;
  for_each_sized_text_line(lines, [&](const TextLine&, std::string_view text, float size) {
    // Counts lines below the gate too, as they form the whole against which the passed share is
    // taken.
    ++counted;
    // Written as a negation so that a NaN ratio is turned away. With a base of 9 the gate lies at
    // about 10.8.
    if (!(size / base >= 1.2f)) return;
    const std::int32_t key = size_key_rounded(size);
    ++gated[key];
    if (reads_as_running_text(text)) ++text_like[key];
  });
  std::uint32_t passed = 0;
  for (const auto& entry : gated) passed += entry.second;
  // Needs eight lines and a third of them above the gate: 10 of 20 pass as 30 >= 20, while 10 of
  // 34 fail as 30 < 34. No passed line at all returns here, so `gated` has an entry below.
  if (counted < 8 || 3 * static_cast<std::uint64_t>(passed) < counted) return base;
  const std::int32_t key = most_frequent_key(gated);
  const auto it = text_like.find(key);
  // A size without any running text has no entry in `text_like` and counts as 0. The 64-bit
  // products here and above cannot overflow.
  if (2 * static_cast<std::uint64_t>(it == text_like.end() ? 0 : it->second) < gated[key]) return base;
  const float candidate = static_cast<float>(key) / 10.0f;
  logger(kMarkdownAnalysisLog)
      ->debug("correct_base_size: {}/{} text lines clear the heading gate \u2014 base {} -> {}", passed, counted,
              f32_text(base), f32_text(candidate));
  return candidate;
}

// Groups lines by rounded size and weight, then asks whether one group is nearly the whole text.
// Bold and regular lines of one size are separate styles and compete with each other.
float uniform_text_size(std::span<const TextLine> lines, float base) {
  std::map<std::pair<std::int32_t, bool>, std::uint32_t> styles, running;
  std::vector<float> sizes;
  for_each_sized_text_line(lines, [&](const TextLine& line, std::string_view text, float size) {
    const std::pair<std::int32_t, bool> style{size_key_rounded(size), is_mostly_bold(line)};
    ++styles[style];
    if (reads_as_running_text(text)) ++running[style];
    sizes.push_back(size);
  });
  if (styles.empty()) return base;
  // On a tie the first style in map order wins, which is the smaller size and, within a size, the
  // regular weight.
  const auto most = std::max_element(styles.begin(), styles.end(),
                                     [](const auto& a, const auto& b) { return a.second < b.second; });
  const std::uint32_t n = most->second;
  // Taken from a key rounded to tenths, this can lie up to 0.05 above the measured sizes. The
  // comparison with the other line allows for that: a 13.95 line has key 140 and must still pass
  // against 14.0.
  const float size = static_cast<float>(most->first.first) / 10.0f;
  // `sizes` has one entry for each counted line, so the difference is the number of lines in other
  // styles.
  if (n < 4 || sizes.size() - n > 1 || !(size / base >= 1.2f)) return base;
  // The one line of another style is a title over the text: larger than it.
  if (sizes.size() > n && !std::all_of(sizes.begin(), sizes.end(), [&](float s) { return s >= size - 0.05f; }))
    return base;
  const auto it = running.find(most->first);
  if (2 * static_cast<std::uint64_t>(it == running.end() ? 0 : it->second) < n) return base;
  logger(kMarkdownAnalysisLog)
      ->debug("uniform_text_size: {} of {} text lines in one style \u2014 base {} -> {}", n, sizes.size(),
              f32_text(base), f32_text(size));
  return size;
}

// Works in two passes: lines at 1.2 × base or more, then, only if there are none, bold lines from
// 1.05 × base. Both judge a line by its first item's size.
std::vector<float> collect_heading_sizes(std::span<const TextLine> lines, float base) {
  std::vector<float> sizes;
  for (const TextLine& line : lines) {
    if (line.items.empty()) continue;
    const float size = line.items.front().font_size;
    if (!(size / base >= 1.2f)) continue;
    std::string held;
    const std::string_view text = line.trimmed_text_in(held);
    // Text without a letter, such as a large page number "12", gives no heading size, but a line
    // whose text is empty does.
    if (text.empty() || has_letter(text)) sizes.push_back(size);
  }
  std::vector<float> kept = thin_sizes(std::move(sizes));
  if (!kept.empty()) return kept;
  std::vector<float> bold;
  for (const TextLine& line : lines) {
    if (line.items.empty() || !line.items.front().bold) continue;
    const float size = line.items.front().font_size;
    std::string held;
    // A larger line with letters would have been taken above, so the sizes found here lie below
    // 1.2 × base.
    if (size / base >= 1.05f && has_letter(line.trimmed_text_in(held))) bold.push_back(size);
  }
  return thin_sizes(std::move(bold));
}

std::optional<int> heading_level_for_size(std::span<const float> sizes, bool mostly_bold, float size, float base) {
  const float r = size / base;
  // In this narrow band a bold line needs a matching heading size. With a base of 10 and sizes 18,
  // 14 and 11, a bold 11 is level 3 and a bold 11.6 is nothing.
  if (r >= 1.05f && r < 1.2f && mostly_bold) return position_within_half(sizes, size);
  // Also turns away a NaN ratio, which fails the test above as well.
  if (!(r >= 1.2f)) return std::nullopt;
  // Without collected sizes the ratio alone decides: with a base of 10, size 21 gives 1, 15 gives
  // 2, 13 gives 3 and 12.2 gives 4.
  if (sizes.empty()) return r >= 2.0f ? 1 : r >= 1.5f ? 2 : r >= 1.25f ? 3 : 4;
  if (auto at = position_within_half(sizes, size)) return at;
  // A clearly large size outside the list ranks below the listed ones, at level 4 at most: 16
  // against 18, 14 and 11 gives 4, while 13 falls through to nothing.
  if (r >= 1.5f) return std::min(static_cast<int>(sizes.size()) + 1, 4);
  return std::nullopt;
}

bool is_mostly_bold(const TextLine& line) {
  // Without a bold item no share is reached, and with bold items alone any character makes it:
  // only a line of both counts its characters.
  const auto bold_items = std::count_if(line.items.begin(), line.items.end(), [](const TextItem& i) { return i.bold; });
  // An empty line leaves here too; otherwise it would match the all-bold test below with 0 items.
  if (bold_items == 0) return false;
  if (static_cast<std::size_t>(bold_items) == line.items.size())
    return std::any_of(line.items.begin(), line.items.end(),
                       [](const TextItem& i) { return !trim_white_space(i.text).empty(); });
  std::size_t total = 0, bold = 0;
  for (const TextItem& item : line.items) {
    const std::size_t n = CodePointView(trim_white_space(item.text)).size();
    total += n;
    if (item.bold) bold += n;
  }
  // Without the first condition a line of blank items would pass as 0 >= 0.
  return total > 0 && 2 * bold >= total;
}

std::optional<std::uint32_t> equation_number(std::string_view token) {
  // The length test comes first, so front() and back() are not called on an empty token. Three to
  // five characters leave one to three digits.
  if (token.size() < 3 || token.size() > 5 || token.front() != '(' || token.back() != ')') return std::nullopt;
  const std::string_view digits = token.substr(1, token.size() - 2);
  if (!all_ascii_digits(digits)) return std::nullopt;
  return parse_u32(digits);
}

// Runs a chain of tests in which the first that fits decides. Lead-ins and equation lines are
// found before the closing punctuation is looked at, and the defining verb comes last.
bool is_non_heading_line(std::string_view text) {
  const std::string_view t = trim_white_space_end(text);
  const std::vector<std::string_view> words = split_white_space(t);
  // In a line of one or two words the first letter decides: "introduction" is refused as a
  // heading, "Introduction" goes on to the other tests.
  if (words.size() < 3) {
    for (char32_t c : CodePointView(t)) {
      if (!is_word_letter(c)) continue;
      if (is_lower_case(c)) return true;
      break;
    }
  }
  const std::size_t last_blank = t.rfind(' ');
  if (last_blank != std::string_view::npos) {
    const std::string_view last = t.substr(last_blank + 1);
    const std::string_view head = t.substr(0, last_blank);
    const std::size_t before_blank = head.rfind(' ');
    // The word in front of the last one: in "see equation 2 (3)" `last` is "(3)" and `before` is
    // "2".
    const std::string_view before = before_blank == std::string_view::npos ? head : head.substr(before_blank + 1);
    if (const auto number = equation_number(last)) {
      // 2 is not above 3, so that line is refused; "range 4 (3)" is not caught here.
      if (const auto prior = parse_u32(before); prior && *prior <= *number) return true;
      for (char32_t c : CodePointView(t))
        if (kFormulaSymbols.find(c) != std::u32string_view::npos) return true;
      if (ends_with_any(before, ":,")) return true;
    }
  }
  if (t.ends_with(':') && std::any_of(words.begin(), words.end(), [](std::string_view w) { return equation_number(w).has_value(); }))
    return true;
  // Must follow the equation tests, as a line ending in "(3)" would otherwise stop at its ")".
  if (ends_with_any(t, ".!?:;)]")) return false;
  std::size_t content = 0, capitalised = 0;
  for (std::string_view word : words) {
    const std::string_view core = trim_non_alphanumeric(word);
    // Function words are left out of both counts, so "Results and Discussion" has two content
    // words, both capitalised.
    if (core.empty() || contains_word(kFunctionWords, unicode_lower(core))) continue;
    ++content;
    // `core` is not empty here, so reading its first code point is valid.
    if (is_upper_case(*CodePointView(core).begin())) ++capitalised;
  }
  // Also returns for a line without content words, which covers the empty line, so words.back()
  // below has an element.
  if (content == 0 || capitalised >= content) return false;
  std::string_view last_word = words.back();
  std::string_view numbered = last_word;
  while (!numbered.empty() && (numbered.back() == '.' || numbered.back() == ')' || numbered.back() == ':'))
    numbered.remove_suffix(1);
  const bool marked = numbered.size() != last_word.size();
  if (!numbered.empty()) {
    std::size_t pieces = 0;
    bool section = true;
    for (std::size_t start = 0;;) {
      const std::size_t dot = numbered.find('.', start);
      const std::string_view piece = numbered.substr(start, dot == std::string_view::npos ? dot : dot - start);
      ++pieces;
      if (piece.empty() || piece.size() > 3 || !all_ascii_digits(piece)) section = false;
      if (dot == std::string_view::npos) break;
      start = dot + 1;
    }
    if (section) {
      if (marked || pieces > 1) return false;
    } else if (marked && roman_numeral_value(numbered)) {
      return false;
    }
  }
  // Only a line with at least one uncapitalised content word gets here: "where x denotes" ends in
  // a listed verb and is refused, "The values of the model" does not.
  return contains_word(kDefiningVerbs, unicode_lower(trim_non_alphanumeric(last_word)));
}

// Reads the line from its end: one to four digits, optional white space, then at least three
// adjacent dots. Spaced dots, as in ". . . . 4", count as one and do not pass.
bool ends_with_leader_page_number(std::string_view text) {
  const std::string_view t = trim_white_space_end(text);
  std::size_t digits = 0;
  while (digits < t.size() && t[t.size() - 1 - digits] >= '0' && t[t.size() - 1 - digits] <= '9') ++digits;
  if (digits < 1 || digits > 4) return false;
  const std::string_view before = trim_white_space_end(t.substr(0, t.size() - digits));
  std::size_t dots = 0;
  while (dots < before.size() && before[before.size() - 1 - dots] == '.') ++dots;
  return dots > 2;
}

// Walks from dot to dot and tracks two patterns at once: runs of adjacent dots, and dots each set
// off by exactly one blank.
bool has_dot_leaders(std::string_view text) {
  std::size_t spaced = 0, runs = 0, run = 0;
  std::optional<std::size_t> last_spaced;
  // From dot to dot, found with memchr: the bytes between them only end the run of dots. Four
  // dots in a row anywhere are leaders whatever else the text holds.
  auto next_dot = [&](std::size_t from) -> std::size_t {
    // The check on `from` keeps memchr inside the text, also when the last dot is its final byte.
    const void* at = from < text.size() ? std::memchr(text.data() + from, '.', text.size() - from) : nullptr;
    return at ? static_cast<std::size_t>(static_cast<const char*>(at) - text.data()) : std::string_view::npos;
  };
  for (std::size_t i = next_dot(0); i != std::string_view::npos; i = next_dot(i + 1)) {
    run = i > 0 && text[i - 1] == '.' ? run + 1 : 1;
    if (run == 4) return true;
    // Counted when a run reaches exactly three dots, so each run adds one at most.
    if (run == 3) ++runs;
    // Exactly one blank in front, or the start of the text. In ". .  . ." the double blank resets
    // the count.
    const bool one_blank = i == 0 || (text[i - 1] == ' ' && (i == 1 || text[i - 2] != ' '));
    if (!one_blank) spaced = 0;
    else spaced = last_spaced && *last_spaced + 2 == i ? spaced + 1 : 1;
    // Two spaced dots belong together when they are two bytes apart: dots at 6, 8, 10 and 12 bring
    // `spaced` to 4, whereas in "a . b . c" it stays at 1.
    if (one_blank) last_spaced = i;
    if (spaced >= 4) return true;
  }
  return runs >= 2;
}

bool is_dot_leader_line(std::string_view text) {
  // An empty text passes the first test, and the dot count then refuses it.
  return std::all_of(text.begin(), text.end(), [](char c) { return c == ' ' || c == '.'; }) &&
         std::count(text.begin(), text.end(), '.') >= 2;
}

bool is_contents_heading(std::string_view text) {
  std::string_view t = trim_white_space(text);
  if (t.ends_with(':')) t.remove_suffix(1);
  // Trimmed a second time because a blank may stand before the removed colon, as in "contents :".
  const std::string lower = unicode_lower(trim_white_space(t));
  return lower == "contents" || lower == "table of contents";
}

float paragraph_threshold(std::span<const TextLine> lines, float base) {
  std::vector<float> gaps;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    if (lines[i].page != lines[i - 1].page) continue;
    // y falls down the page, so a following lower line gives a positive gap.
    const float gap = lines[i - 1].y - lines[i].y;
    // Leaves out jumps upward, as to a new column, and gaps of 10 × base or more, which would
    // distort the median.
    if (gap > 0 && gap < 10 * base) gaps.push_back(gap);
  }
  if (gaps.size() <= 4) return 1.8f * base;
  std::sort(gaps.begin(), gaps.end());
  // The upper of the two middle values when the count is even.
  const float median = gaps[gaps.size() / 2];
  // With a base of 10, a median of 13 gives 16.9; a median of 5 would give 6.5, so the floor of 15
  // applies.
  const float threshold = std::max(1.3f * median, 1.5f * base);
  const auto log = logger(kMarkdownAnalysisLog);
  // The bands need a pass over the gaps for each of them, so they are computed only when the
  // message will be written.
  if (log->should_log(spdlog::level::debug)) {
    log->debug("paragraph_threshold: base_size={:.1f} median_gap={:.1f} threshold={:.1f} ({} gaps sampled)", base,
               median, threshold, gaps.size());
    static constexpr std::array<float, 11> kBands{0, 0.5f, 1.0f, 1.2f, 1.5f, 1.8f, 2.0f, 2.5f, 3.0f, 5.0f, 10.0f};
    std::size_t banded = 0;
    for (std::size_t b = 0; b + 1 < kBands.size(); ++b) {
      const std::size_t n = static_cast<std::size_t>(std::count_if(gaps.begin(), gaps.end(), [&](float g) {
        const float r = g / base;
        return r >= kBands[b] && r < kBands[b + 1];
      }));
      // The total shows whether a gap fell outside the half-open bands, as a ratio rounded up to
      // 10 would.
      banded += n;
      if (n > 0) log->debug("  gap_ratio {:.1f}-{:.1f}: {}", kBands[b], kBands[b + 1], n);
    }
    if (gaps.size() > banded) log->debug("  gap_ratio 10.0+: {}", gaps.size() - banded);
  }
  if (log->should_log(spdlog::level::trace)) {
    for (std::size_t i = 0; i < lines.size(); ++i) {
      const TextLine& line = lines[i];
      // The first line of a page has no gap to measure and shows 0.
      const float gap = i > 0 && lines[i - 1].page == line.page ? lines[i - 1].y - line.y : 0.0f;
      const float size = line.items.empty() ? 0.0f : line.items.front().font_size;
      const bool bold = !line.items.empty() && line.items.front().bold;
      log->trace("  page={} y={:.1f} gap={:.1f} ratio={:.2f} size={:.1f}{} {}{}", line.page, line.y, gap, gap / base,
                 size, bold ? " B" : "", truncate_chars(line.trimmed_text(), 80), gap > threshold ? " <<PARA>>" : "");
    }
  }
  return threshold;
}

}  // namespace pdf_kestrel
