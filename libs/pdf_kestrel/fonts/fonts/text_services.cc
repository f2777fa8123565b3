/*
 * Helpers that judge and convert decoded text. The plausibility functions count letters, spaces,
 * digits, odd characters and common English words, then turn the counts into one score, which lets
 * competing readings of the same bytes be compared. The others turn raw bytes into Windows-1252
 * text or hex, replace private-use and TeX maths characters, and look bytes up in up to three
 * ToUnicode maps in turn. None of them keeps state between calls.
 */
#include "fonts/text_services.h"

#include <algorithm>
#include <array>

#include <unicode/uchar.h>

#include "pdf_kestrel/text/char_classes.h"
#include "fonts/utf8.h"

namespace pdf_kestrel {

namespace {

constexpr std::array<std::string_view, 22> kCommonWords = {"the", "and", "of",  "to",   "in",   "a",  "is",   "that",
                                                          "for", "with", "on",  "as",   "by",   "from", "this", "be",
                                                          "are", "at",  "or",  "not", "it",   "our"};

// Only a word's first letters are kept: a longer word is no common word.
constexpr std::size_t kLongestWord = 4;
// A longer entry could never match, because the scan stores only this many letters; the build
// stops instead.
static_assert(std::ranges::all_of(kCommonWords, [](std::string_view w) { return w.size() <= kLongestWord; }));

// 0 where Windows-1252 leaves the byte undefined.
constexpr std::array<char16_t, 32> kCp1252High = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

// Covers Han ideographs and kana. Characters outside these ranges, Hangul among them, take the
// penalty for other characters in the scan below.
bool is_cjk_letter(char32_t c) {
  return (c >= 0xF900 && c <= 0xFAFF) || (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF) ||
         (c >= 0x3040 && c <= 0x30FF);
}

}  // namespace

// For "the cat" there are 6 letters, 1 space and 1 hit, so the base score is 6 + 2 = 8. Hits are
// kept apart from the base score and are weighed later.
TextPlausibility fonts_text_plausibility_stats(std::string_view text) {
  TextPlausibility s;
  std::int32_t spaces = 0, digits = 0, penalty = 0;
  char word[kLongestWord];
  std::size_t word_length = 0;
  auto end_word = [&] {
    if (word_length > 0 && word_length <= kLongestWord &&
        std::find(kCommonWords.begin(), kCommonWords.end(), std::string_view(word, word_length)) != kCommonWords.end()) {
      if (word_length < 3) ++s.short_word_hits;
      else ++s.long_word_hits;
    }
    word_length = 0;
  };
  for_each_char_lossy(text, [&](char32_t c) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) {
      if (word_length < kLongestWord) word[word_length] = static_cast<char>(c | 0x20);
      // The length goes on counting past the stored letters, so "there" has length 5 and is not
      // mistaken for a four-letter word.
      ++word_length;
      ++s.letters;
      return;
    }
    end_word();
    if (c == ' ') ++spaces;
    else if (c >= '0' && c <= '9') ++digits;
    else if (c == kReplacementChar || c < 0x20 || (c >= 0x7F && c <= 0x9F)) penalty += 3;
    else if (is_cjk_letter(c)) ++s.letters;
    else penalty += 1;
  });
  // Text that ends in a letter has no character after it to close the last word.
  end_word();
  s.base_score = s.letters + 2 * spaces + digits - 2 * penalty;
  return s;
}

// Each hit adds 10, short or long. Text of 16 or more letters without a hit loses 15, so 16 bare
// letters score 1; shorter text is not expected to contain a common word.
std::int32_t plausibility_score_of(const TextPlausibility& s) {
  const std::int32_t hits = s.short_word_hits + s.long_word_hits;
  std::int32_t score = s.base_score + 10 * hits;
  if (hits == 0 && s.letters >= 16) score -= 15;
  return score;
}

std::int32_t fonts_text_plausibility_score(std::string_view text) {
  return plausibility_score_of(fonts_text_plausibility_stats(text));
}

// Only a plain reading uses the Windows-1252 table: 0x80 becomes the euro sign. Undefined bytes
// such as 0x81, and all bytes when plain is false, keep their own number as the code point.
char32_t cp1252_byte_to_char(std::uint8_t b, bool plain) {
  if (plain && b >= 0x80 && b <= 0x9F && kCp1252High[b - 0x80] != 0) return kCp1252High[b - 0x80];
  return b;
}

std::string bytes_as_cp1252_text(std::span<const std::uint8_t> bytes, bool plain) {
  std::string out;
  for (std::uint8_t b : bytes) append_utf8(out, cp1252_byte_to_char(b, plain));
  return out;
}

std::string hex_bytes_upper(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (std::uint8_t b : bytes) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 0xF]);
  }
  return out;
}

SymbolRemap remap_symbol_private_use(std::string_view text) {
  SymbolRemap r;
  for_each_char_lossy(text, [&](char32_t c) {
    // Codes from U+F020 to U+F0FF lose their 0xF000 offset, so U+F041 becomes "A"; three bullets
    // and a check mark get fixed characters instead. U+F000 to U+F01F stay, as they would turn
    // into controls.
    if (c >= 0xF000 && c <= 0xF0FF && c >= 0xF020) {
      r.changed = true;
      if (c == 0xF0A1 || c == 0xF0A7 || c == 0xF0B7) c = 0x2022;
      else if (c == 0xF0FC) c = 0x2713;
      else c -= 0xF000;
    }
    append_utf8(r.text, c);
  });
  return r;
}

// These five characters are replaced wherever they occur, so a genuine "¼" becomes "=" too; the
// caller has to know that the text is in such a maths font.
std::string remap_tex_maths_symbols(std::string_view text) {
  std::string out;
  for_each_char_lossy(text, [&](char32_t c) {
    switch (c) {
      case 0x00BC: out += '='; break;
      case 0x00BD: out += '-'; break;
      case 0x00DE: out += ')'; break;
      case 0x00F0: out += '('; break;
      case 0x00FE: out += '+'; break;
      default: append_utf8(out, c);
    }
  });
  return out;
}

// Gives exactly one entry per byte, in order, so that an entry's index is also the byte's index.
// The first map with real text wins: primary, then extra, then tertiary; the last two may be null.
std::vector<FallbackEntry> decode_bytes_with_fallbacks(std::span<const std::uint8_t> bytes, const ToUnicodeMap& primary,
                                                       const ToUnicodeMap* extra, const ToUnicodeMap* tertiary) {
  std::vector<FallbackEntry> out;
  out.reserve(bytes.size());
  for (std::uint8_t b : bytes) {
    FallbackEntry e;
    const CodeLookup p = code_map_lookup_text(primary, b);
    std::optional<std::string> found;
    if (p.real_text()) found = p.text;
    for (const ToUnicodeMap* m : {extra, tertiary}) {
      if (found || !m) continue;
      CodeLookup l = code_map_lookup_text(*m, b);
      if (l.real_text()) found = std::move(l.text);
    }
    if (found) {
      e.text = std::move(found);
    } else {
      e.miss = true;
      // A miss normally has empty text. Only when the primary map gives nothing but controls does
      // the replacement character mark the place.
      if (p.kind == CodeLookup::Kind::ControlOnly) e.text = utf8_of(kReplacementChar);
    }
    out.push_back(std::move(e));
  }
  return out;
}

}  // namespace pdf_kestrel
