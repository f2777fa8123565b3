#pragma once
// Whether extracted text is usable or garbled: fonts whose codes map to the wrong
// characters leave replacement characters, private-use or C1 control characters, upper
// Latin-1 characters where ASCII letters belong, dollar signs between letters, or letters
// whose frequencies look like a shifted alphabet. Pure single passes over the text.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "pdf_kestrel/page_reasons.h"
#include "pdf_kestrel/types.h"

namespace pdf_kestrel {

// Letter counters of a text; 64-bit, so no document overflows them.
struct LetterStats {
  std::array<std::uint64_t, 26> counts{};  // ASCII letters by lower-case form
  std::uint64_t letters = 0;               // ASCII letters
  std::uint64_t vowels = 0;
  std::uint64_t accented_latin = 0;  // alphabetic, not ASCII, in U+00C0-U+024F or U+1E00-U+1EFF
  std::uint64_t other_letters = 0;   // every other alphabetic character from U+00AA on
  std::uint64_t letter_pairs = 0;    // ASCII letters right after an ASCII letter
  std::uint64_t case_flips = 0;      // upper-case ASCII letters right after a lower-case one
};

void count_letters(LetterStats& stats, std::string_view text);
// Cosine similarity of the letter frequencies with English's; 1 without letters.
double english_letter_similarity(const LetterStats& stats);
// The same with both vectors sorted descending: the shape of the distribution alone.
double sorted_letter_similarity(const LetterStats& stats);
// At least 200 letters, mostly Latin, at most 30 % vowels, and either a shifted alphabet
// (unlike English letter by letter, like it in shape) or, past 100 letter pairs, case
// flips in a tenth of the pairs.
bool letter_frequency_garbled(const LetterStats& stats);

// Mostly punctuation and symbols: at least 50 counted characters, fewer than half of
// them letters or digits (dot and rule leaders, white space, "#*-|" not counted).
bool text_quality_low(std::string_view text);
// Low quality, C1 controls (two or more, a twentieth of the non-white characters), or
// 40 % upper Latin-1 characters with under a third ASCII letters.
bool is_garbled_text(std::string_view text);
// More than ten "$" bytes, most of them (or more than 20) between two ASCII letters.
bool has_dollar_letter_pattern(std::string_view text);
struct ReplacementCount {
  std::uint64_t count = 0, longest_run = 0;
};
ReplacementCount count_replacement_chars(std::string_view text);
// A text's share of U+FFFD, in hundredths of a percent of its non-white characters, from
// which the text counts as garbled: one unmapped glyph among thousands of letters costs a
// word, not the page.
inline constexpr std::uint64_t kReplacementShareLimit = 100;
bool replacement_share_high(std::string_view text);
// U+FFFD at or above that share, the dollar pattern, or a letter-frequency anomaly.
bool has_garbled_patterns(std::string_view text);

struct GarbledPages {
  std::vector<std::uint32_t> pages;  // ascending
  ReasonMap reasons;                 // each flagged page holds "suspected_garbled_text"
  bool any = false;
};
// The pages whose raw text runs look garbled, run by run and then page by page.
GarbledPages flag_garbled_pages(std::span<const TextItem> items);
// A page's verdict reads that page's items alone. So a list cut where every item before the
// cut is on a lower page than every item from it on gives the same pages, the first part's
// then the second's, as the whole list: the two parts may be judged side by side. The cut
// nearest past the middle of the list; none when no cut holds (one page, or items of early
// pages after later ones, as form fields are).
std::optional<std::size_t> whole_pages_split(std::span<const TextItem> items);

}  // namespace pdf_kestrel
