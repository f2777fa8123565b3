#include "pdf_kestrel/detector/text_quality.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <map>

#include <unicode/utf8.h>

#include "pdf_kestrel/lists/collections.h"
#include "pdf_kestrel/text/char_classes.h"
#include "pdf_kestrel/text/utf8_text.h"
#include "pdf_kestrel/text/white_space.h"

namespace pdf_kestrel {
namespace {

// Percent per letter a to z.
constexpr std::array<double, 26> kEnglishFrequencies = {8.2, 1.5, 2.8, 4.3, 12.7, 2.2, 2.0, 6.1, 7.0,
                                                       0.15, 0.8, 4.0, 2.4, 6.7, 7.5, 1.9, 0.1, 6.0,
                                                       6.3, 9.1, 2.8, 1.0, 2.4, 0.15, 2.0, 0.07};

// Calls `f` with every character of the UTF-8 text; invalid bytes come as U+FFFD. No
// allocation: these tests run over every text run of a document.
template <class F>
void for_each_char(std::string_view text, F&& f) {
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto n = static_cast<std::int32_t>(text.size());
  std::int32_t i = 0;
  while (i < n) {
    UChar32 c;
    U8_NEXT(s, i, n, c);
    f(c < 0 ? U'\uFFFD' : static_cast<char32_t>(c));
  }
}

// The same, handing each run of ASCII bytes to `ascii_run` whole: the per-character tests
// below read a long text's ASCII through tables, in loops without a branch per byte.
template <class A, class F>
void for_each_char(std::string_view text, A&& ascii_run, F&& f) {
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto n = static_cast<std::int32_t>(text.size());
  std::int32_t i = 0;
  while (i < n) {
    auto end = static_cast<std::int32_t>(skip_ascii_words(text, static_cast<std::size_t>(i)));
    while (end < n && s[end] < 0x80) ++end;
    if (end > i) {
      ascii_run(s + i, static_cast<std::size_t>(end - i));
      i = end;
      if (i == n) break;
    }
    UChar32 c;
    U8_NEXT(s, i, n, c);
    f(c < 0 ? U'\uFFFD' : static_cast<char32_t>(c));
  }
}

bool is_ascii_letter(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_letter_byte(char c) { return is_ascii_letter(static_cast<unsigned char>(c)); }
bool is_c1_control(char32_t c) { return c >= 0x80 && c <= 0x9F && c != 0x85; }
bool is_private_use(char32_t c) {
  return (c >= 0xE000 && c <= 0xF8FF) || (c >= 0xF0000 && c <= 0xFFFFD) || (c >= 0x100000 && c <= 0x10FFFD);
}

double cosine(const std::array<double, 26>& a, const std::array<double, 26>& b) {
  double dot = 0, na = 0, nb = 0;
  for (std::size_t i = 0; i < 26; ++i) {
    dot += a[i] * b[i];
    na += a[i] * a[i];
    nb += b[i] * b[i];
  }
  if (na == 0 || nb == 0) return 0;
  return dot / (std::sqrt(na) * std::sqrt(nb));
}

std::array<double, 26> frequencies(const LetterStats& stats) {
  std::array<double, 26> f{};
  for (std::size_t i = 0; i < 26; ++i)
    f[i] = static_cast<double>(stats.counts[i]) / static_cast<double>(stats.letters);
  return f;
}

// Many C1 controls for the number of characters.
bool c1_heavy(std::uint64_t controls, std::uint64_t chars) { return controls >= 2 && 20 * controls >= chars; }

// Whether the previous character was an ASCII letter, and a lower-case one.
struct LetterChain {
  bool after_letter = false, after_lower = false;
};

// An ASCII byte's letter facts: its index from 'a' plus one (0 for a byte that is no
// letter), kUpperLetter and kVowel.
constexpr std::uint8_t kUpperLetter = 0x40, kVowel = 0x80;
constexpr std::array<std::uint8_t, 128> kAsciiLetters = [] {
  std::array<std::uint8_t, 128> t{};
  for (int c = 'a'; c <= 'z'; ++c) {
    const bool vowel = c == 'a' || c == 'e' || c == 'i' || c == 'o' || c == 'u';
    t[c] = static_cast<std::uint8_t>(c - 'a' + 1) | (vowel ? kVowel : 0);
    t[c - 32] = t[c] | kUpperLetter;
  }
  return t;
}();

// count_letter for an ASCII byte, read from the table.
[[gnu::always_inline]] inline void count_ascii_letter(LetterStats& stats, LetterChain& chain, std::uint8_t b) {
  const std::uint8_t facts = kAsciiLetters[b];
  if (facts == 0) {
    chain = {};
    return;
  }
  const bool upper = (facts & kUpperLetter) != 0;
  ++stats.counts[(facts & 0x3F) - 1];
  ++stats.letters;
  if (facts & kVowel) ++stats.vowels;
  if (chain.after_letter) ++stats.letter_pairs;
  if (upper && chain.after_lower) ++stats.case_flips;
  chain.after_letter = true;
  chain.after_lower = !upper;
}

// From this length on an ASCII run is tallied byte by byte into counters of its own and folded
// into the letter counts after: the per-byte test whether a byte is a letter, taken at every
// word's edge, costs more than the tally's fold.
constexpr std::size_t kTallyFrom = 256;

// An ASCII byte's part in the pair counts: kPairLetter, kPairLower and kPairUpper.
constexpr std::uint8_t kPairLetter = 1, kPairLower = 2, kPairUpper = 4;
constexpr std::array<std::uint8_t, 128> kPairFacts = [] {
  std::array<std::uint8_t, 128> t{};
  for (int c = 'a'; c <= 'z'; ++c) {
    t[c] = kPairLetter | kPairLower;
    t[c - 32] = kPairLetter | kPairUpper;
  }
  return t;
}();

bool is_white_space_byte(std::uint8_t b) { return (b >= 9 && b <= 13) || b == ' '; }

// count_ascii_letter over a run of ASCII bytes; with `non_white`, its bytes that are not white
// space are counted there too.
void count_ascii_run(LetterStats& stats, LetterChain& chain, const std::uint8_t* run, std::size_t n,
                     std::uint64_t* non_white) {
  if (n < kTallyFrom) {
    for (std::size_t k = 0; k < n; ++k) {
      if (non_white && !is_white_space_byte(run[k])) ++*non_white;
      count_ascii_letter(stats, chain, run[k]);
    }
    return;
  }
  // Four tallies, one for each place modulo four, so that a byte repeated at once does not
  // wait on its own count; a run is shorter than 2^31 bytes.
  std::array<std::array<std::uint32_t, 128>, 4> tallies{};
  std::size_t k = 0;
  for (; k + 4 <= n; k += 4) {
    ++tallies[0][run[k]];
    ++tallies[1][run[k + 1]];
    ++tallies[2][run[k + 2]];
    ++tallies[3][run[k + 3]];
  }
  for (; k < n; ++k) ++tallies[0][run[k]];
  std::array<std::uint64_t, 128> bytes{};
  for (const auto& tally : tallies)
    for (std::size_t b = 0; b < bytes.size(); ++b) bytes[b] += tally[b];
  // The pairs: the run's first byte with the chain before it, every later byte with the one
  // before it, eight at a time from marks of letters and of their case (bit 20 of a letter is
  // set in lower case, and moved up to the mark's place).
  std::uint64_t pairs = 0, flips = 0;
  const std::uint8_t first = kPairFacts[run[0]];
  if (chain.after_letter && (first & kPairLetter)) ++pairs;
  if (chain.after_lower && (first & kPairUpper)) ++flips;
  constexpr std::uint64_t kLowerBits = 0x2020202020202020ull;
  std::size_t i = 1;
  for (; i + 8 <= n; i += 8) {
    std::uint64_t here, before;
    std::memcpy(&here, run + i, 8);
    std::memcpy(&before, run + i - 1, 8);
    const std::uint64_t letters_here = ascii_letter_marks(here), letters_before = ascii_letter_marks(before);
    const std::uint64_t lower_before = letters_before & ((before & kLowerBits) << 2);
    const std::uint64_t upper_here = letters_here & ~((here & kLowerBits) << 2);
    pairs += count_byte_marks(letters_here & letters_before);
    flips += count_byte_marks(upper_here & lower_before);
  }
  for (; i < n; ++i) {
    const std::uint8_t before = kPairFacts[run[i - 1]], here = kPairFacts[run[i]];
    pairs += before & here & kPairLetter;
    flips += (here >> 2) & (before >> 1) & 1;
  }
  const std::uint8_t last = kPairFacts[run[n - 1]];
  chain.after_letter = (last & kPairLetter) != 0;
  chain.after_lower = (last & kPairLower) != 0;
  stats.letter_pairs += pairs;
  stats.case_flips += flips;
  for (int c = 'a'; c <= 'z'; ++c) {
    const std::uint64_t count = bytes[c] + bytes[c - 32];
    stats.counts[c - 'a'] += count;
    stats.letters += count;
    if (kAsciiLetters[c] & kVowel) stats.vowels += count;
  }
  if (non_white) {
    std::uint64_t white = bytes[' '];
    for (int b = 9; b <= 13; ++b) white += bytes[b];
    *non_white += n - white;
  }
}

void count_letter(LetterStats& stats, LetterChain& chain, char32_t c) {
  if (!is_ascii_letter(c)) {
    chain = {};
    if (is_word_letter(c)) {
      if ((c >= 0xC0 && c <= 0x24F) || (c >= 0x1E00 && c <= 0x1EFF))
        ++stats.accented_latin;
      else
        ++stats.other_letters;
    }
    return;
  }
  const bool upper = c <= 'Z';
  const char32_t lower = upper ? c + 32 : c;
  ++stats.counts[lower - 'a'];
  ++stats.letters;
  if (lower == 'a' || lower == 'e' || lower == 'i' || lower == 'o' || lower == 'u') ++stats.vowels;
  if (chain.after_letter) ++stats.letter_pairs;
  if (upper && chain.after_lower) ++stats.case_flips;
  chain.after_letter = true;
  chain.after_lower = !upper;
}

struct PageQualityStats {
  std::uint64_t non_white = 0;
  std::uint64_t replacement_total = 0, replacement_items = 0, longest_replacement_run = 0;
  LetterStats letters;
};

// A run whose private-use characters make it unreadable.
bool private_use_garbled(std::string_view t) {
  std::uint64_t g = 0, n = 0, run = 0, longest = 0;
  for_each_char(t, [&](char32_t c) {
    if (is_private_use(c)) {
      ++g;
      longest = std::max(longest, ++run);
    } else {
      run = 0;
    }
    if (!is_white_space_char(c)) ++n;
  });
  return g > 0 && (longest > 2 || (2 * g >= n && g != 1 && n > 4));
}

bool has_c1_heavy_word(std::string_view t) {
  for (std::string_view word : split_white_space(t)) {
    std::uint64_t chars = 0, controls = 0;
    for_each_char(word, [&](char32_t c) {
      ++chars;
      if (is_c1_control(c)) ++controls;
    });
    if (chars >= 5 && c1_heavy(controls, chars)) return true;
  }
  return false;
}

}  // namespace

void count_letters(LetterStats& stats, std::string_view text) {
  LetterChain chain;
  for_each_char(
      text, [&](const std::uint8_t* run, std::size_t n) { count_ascii_run(stats, chain, run, n, nullptr); },
      [&](char32_t c) { count_letter(stats, chain, c); });
}

double english_letter_similarity(const LetterStats& stats) {
  if (stats.letters == 0) return 1.0;
  return cosine(frequencies(stats), kEnglishFrequencies);
}

double sorted_letter_similarity(const LetterStats& stats) {
  if (stats.letters == 0) return 1.0;
  std::array<double, 26> f = frequencies(stats), e = kEnglishFrequencies;
  std::sort(f.begin(), f.end(), std::greater<>());
  std::sort(e.begin(), e.end(), std::greater<>());
  return cosine(f, e);
}

bool letter_frequency_garbled(const LetterStats& stats) {
  if (stats.letters < 200) return false;
  if (stats.other_letters > stats.letters + stats.accented_latin) return false;
  if (static_cast<double>(stats.vowels) / static_cast<double>(stats.letters) > 0.3) return false;
  const bool shifted = english_letter_similarity(stats) < 0.6 && sorted_letter_similarity(stats) >= 0.9;
  if (stats.letter_pairs < 100) return shifted;
  return static_cast<double>(stats.case_flips) >= 0.1 * static_cast<double>(stats.letter_pairs) || shifted;
}

namespace {

// How many dots a leader character stands for; 0 for a character no leader is made of.
// Contents pages and forms fill the space before a number or a field with runs of dots,
// middle dots, ellipses, underscores, rules or dashes, often with spaces between them.
std::uint32_t leader_weight(char32_t c) {
  switch (c) {
    case U'.': case U'_': case 0xB7: case 0x2024: case 0x2027: case 0x2219: case 0x22C5: case 0x30FB:
    case 0xFF0E: case 0x2012: case 0x2013: case 0x2014: case 0x2015: case 0x2500: case 0x2501: case U'~':
    case U'=': case 0x2022:
      return 1;
    case 0x2025: return 2;
    case 0x2026: case 0x22EF: return 3;
    default: return 0;
  }
}

// Characters that neither count for nor against the text.
bool uncounted(char32_t c) {
  return is_white_space_char(c) || c == U'#' || c == U'*' || c == U'-' || c == U'|';
}

}  // namespace

bool text_quality_low(std::string_view text) {
  // Fewer bytes than the 50 counted characters the verdict needs.
  if (text.size() < 50) return false;
  std::uint64_t letters_or_digits = 0, other = 0;
  // A leader (three dots' worth of leader characters, single spaces between them allowed) is
  // passed over whole; a shorter one, such as the two dots of "a..", counts as symbols.
  std::uint64_t leader_chars = 0, leader_dots = 0;
  auto flush_leader = [&] {
    if (leader_dots < 3) other += leader_chars;
    leader_chars = leader_dots = 0;
  };
  auto count = [&](char32_t c) {
    if (const std::uint32_t w = leader_weight(c); w != 0) {
      ++leader_chars;
      leader_dots += w;
      return;
    }
    // White space inside a leader keeps it open.
    if (uncounted(c)) return;
    flush_leader();
    if (c < 0x80 ? (is_ascii_letter(c) || (c >= '0' && c <= '9')) : lists::is_alphanumeric(c))
      ++letters_or_digits;
    else
      ++other;
  };
  // What an ASCII byte adds while no leader is open: one counted character in the low half, one
  // symbol in the high half, nothing for white space and "#*-|"; a leader byte holds kLeaderByte.
  constexpr std::uint64_t kSymbol = std::uint64_t{1} << 32, kLeaderByte = std::uint64_t{1} << 63;
  static const std::array<std::uint64_t, 128> kAsciiTally = [] {
    std::array<std::uint64_t, 128> t{};
    for (char32_t c = 0; c < 128; ++c)
      t[c] = leader_weight(c) != 0                           ? kLeaderByte
             : uncounted(c)                                  ? 0
             : is_ascii_letter(c) || (c >= '0' && c <= '9') ? 1
                                                             : kSymbol;
    return t;
  }();
  for_each_char(
      text,
      [&](const std::uint8_t* run, std::size_t n) {
        // Leaders are rare: only a leader byte, and what follows it until the leader closes,
        // goes through `count`; every other byte adds its tally. A run is shorter than 2^31
        // bytes, so neither half of the sum overflows into the next.
        std::size_t k = 0;
        while (k < n) {
          if (leader_chars != 0) {
            count(run[k++]);
            continue;
          }
          std::uint64_t tally = 0;
          for (; k < n; ++k) {
            const std::uint64_t add = kAsciiTally[run[k]];
            if (add == kLeaderByte) break;
            tally += add;
          }
          letters_or_digits += tally & 0xFFFFFFFFu;
          other += tally >> 32;
          if (k < n) count(run[k++]);
        }
      },
      count);
  flush_leader();
  return letters_or_digits + other >= 50 && letters_or_digits < other;
}

bool is_garbled_text(std::string_view text) {
  if (text_quality_low(text)) return true;
  // ASCII holds no C1 controls and no Latin-1 letters, the only other signs looked for.
  if (is_ascii_text(text)) return false;
  std::uint64_t total = 0, controls = 0, latin1 = 0, ascii_letters = 0;
  for_each_char(text, [&](char32_t c) {
    if (is_ascii_letter(c)) ++ascii_letters;
    if (is_white_space_char(c)) return;
    ++total;
    if (is_c1_control(c)) ++controls;
    if (c >= 0xA1 && c <= 0xFF && c != 0xB7) ++latin1;
  });
  if (total <= 4) return false;
  if (c1_heavy(controls, total)) return true;
  if (total < 20) return false;
  return 5 * latin1 >= 2 * total && 3 * ascii_letters < total;
}

bool has_dollar_letter_pattern(std::string_view text) {
  // Found through find (memchr), not byte by byte: most texts hold few dollar signs or none.
  std::uint64_t dollars = 0, between = 0;
  for (std::size_t i = text.find('$'); i != std::string_view::npos; i = text.find('$', i + 1)) {
    ++dollars;
    if (i >= 1 && i + 1 < text.size() && is_ascii_letter_byte(text[i - 1]) && is_ascii_letter_byte(text[i + 1]))
      ++between;
  }
  if (dollars <= 10) return false;
  return dollars < 2 * between || between > 20;
}

ReplacementCount count_replacement_chars(std::string_view text) {
  ReplacementCount out;
  std::uint64_t run = 0;
  for_each_char(text, [&](char32_t c) {
    if (c == 0xFFFD) {
      ++out.count;
      out.longest_run = std::max(out.longest_run, ++run);
    } else {
      run = 0;
    }
  });
  return out;
}

bool replacement_share_high(std::string_view text) {
  // Replacement characters, written or standing for invalid bytes, are never ASCII.
  if (is_ascii_text(text)) return false;
  std::uint64_t replaced = 0, non_white = 0;
  for_each_char(text, [&](char32_t c) {
    if (c == 0xFFFD) ++replaced;
    if (!is_white_space_char(c)) ++non_white;
  });
  return replaced > 0 && replaced * 10000 >= non_white * kReplacementShareLimit;
}

bool has_garbled_patterns(std::string_view text) {
  if (replacement_share_high(text) || has_dollar_letter_pattern(text)) return true;
  LetterStats stats;
  count_letters(stats, text);
  return letter_frequency_garbled(stats);
}

GarbledPages flag_garbled_pages(std::span<const TextItem> items) {
  GarbledPages out;
  std::map<std::uint32_t, PageQualityStats> pages;
  auto flag = [&](std::uint32_t page) { add_page_reason(out.reasons, page, kReasonSuspectedGarbledText); };
  for (const TextItem& item : items) {
    if (!item.kind.is_plain_text()) continue;
    const std::uint32_t p = item.page;
    PageQualityStats& stats = pages[p];
    LetterChain chain;
    for_each_char(
        item.text,
        [&](const std::uint8_t* run, std::size_t n) {
          count_ascii_run(stats.letters, chain, run, n, &stats.non_white);
        },
        [&](char32_t c) {
          if (!is_white_space_char(c)) ++stats.non_white;
          count_letter(stats.letters, chain, c);
        });
    const std::string_view t = trim_white_space(item.text);
    if (t.empty()) continue;
    // ASCII text holds no private-use, C1, Latin-1 or replacement characters.
    if (is_ascii_text(t)) {
      if (has_dollar_letter_pattern(t) || text_quality_low(t)) flag(p);
      continue;
    }
    if (has_dollar_letter_pattern(t) || private_use_garbled(t) || is_garbled_text(t) || has_c1_heavy_word(t)) {
      flag(p);
      continue;
    }
    const ReplacementCount replaced = count_replacement_chars(t);
    if (replaced.count >= 3 || replaced.longest_run >= 2) {
      stats.replacement_total += replaced.count;
      ++stats.replacement_items;
      stats.longest_replacement_run = std::max(stats.longest_replacement_run, replaced.longest_run);
    }
  }
  for (const auto& [p, stats] : pages) {
    if (out.reasons.contains(p)) continue;
    const std::uint64_t f = stats.replacement_total, n = stats.non_white, r = stats.longest_replacement_run;
    bool flagged = false;
    if (f > 0 && n > 0) {
      if (n <= 80 && r >= 2) {
        flagged = true;
      } else {
        const std::uint64_t share = f * 10000 / n;  // in hundredths of a percent
        flagged = stats.replacement_items >= 3 ? share >= 250 : (f >= 12 && share >= 500) || (r >= 8 && share >= 250);
      }
    }
    if (flagged || letter_frequency_garbled(stats.letters)) flag(p);
  }
  for (const auto& [p, list] : out.reasons) out.pages.push_back(p);
  out.any = !out.pages.empty();
  return out;
}

std::optional<std::size_t> whole_pages_split(std::span<const TextItem> items) {
  std::size_t cut = items.size() / 2;
  while (cut > 0 && cut < items.size() && items[cut].page == items[cut - 1].page) ++cut;
  if (cut == 0 || cut >= items.size()) return std::nullopt;
  std::uint32_t before = 0, after = std::numeric_limits<std::uint32_t>::max();
  for (const TextItem& item : items.first(cut)) before = std::max(before, item.page);
  for (const TextItem& item : items.subspan(cut)) after = std::min(after, item.page);
  if (before >= after) return std::nullopt;
  return cut;
}

}  // namespace pdf_kestrel
