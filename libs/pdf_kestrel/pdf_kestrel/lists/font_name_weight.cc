/*
 * Splits a font name into words and walks them left to right, so that the last accepted weight
 * word decides. Each word is tried as a pair with the next one, then as an exact word, then,
 * unless it opens the name, as a "W" number or an abbreviation. A word without mixed case that
 * matched none of these is searched for weight words inside it. The bold test starts from that
 * weight and falls back to substrings of the lower-cased name; the italic test uses substrings
 * alone.
 */
#include "pdf_kestrel/lists/font_name_weight.h"

#include <algorithm>
#include <array>
#include <string>
#include <utility>
#include <vector>

#include "pdf_kestrel/text/char_runs.h"
#include "pdf_kestrel/text/char_classes.h"
#include "pdf_kestrel/text/code_point_view.h"
#include "pdf_kestrel/text/normalize.h"
#include "pdf_kestrel/text/utf8_text.h"

namespace pdf_kestrel::lists {
namespace {

// The parts of each piece of `text` split at the separators, as `split_camel_case` splits them;
// empty pieces are dropped.
std::vector<std::vector<std::string_view>> collect_split_words(std::string_view text, std::string_view separators) {
  std::vector<std::vector<std::string_view>> out;
  std::size_t start = 0;
  // At the last piece `end` is the text's size, so `start` becomes one more and the loop stops.
  // Empty text takes one round and adds nothing.
  while (start <= text.size()) {
    std::size_t end = text.find_first_of(separators, start);
    if (end == std::string_view::npos) end = text.size();
    if (end > start) out.push_back(split_camel_case(text.substr(start, end - start)));
    start = end + 1;
  }
  return out;
}

using Row = std::pair<std::string_view, std::uint16_t>;

constexpr std::array<Row, 20> kExactWords{{
    {"thin", 100},      {"hairline", 100},   {"extralight", 200}, {"ultralight", 200}, {"light", 300},
    {"book", 400},      {"regular", 400},    {"roman", 400},      {"normal", 400},     {"medium", 500},
    {"demi", 600},      {"semibold", 600},   {"demibold", 600},   {"bold", 700},       {"extrabold", 800},
    {"ultrabold", 800}, {"black", 900},      {"heavy", 900},      {"ultra", 900},      {"extrablack", 900},
}};

// Looked up only for words of mixed case: "Bd" gives 700, while "BD" is left alone as a possible
// tag.
constexpr std::array<Row, 21> kAbbreviations{{
    {"th", 100},  {"xlt", 200}, {"ultlt", 200}, {"lt", 300},   {"rg", 400},   {"bk", 400},  {"reg", 400},
    {"md", 500},  {"med", 500}, {"medi", 500},  {"sb", 600},   {"dm", 600},   {"sbd", 600}, {"smbd", 600},
    {"dmbd", 600}, {"bd", 700}, {"xbd", 800},   {"hv", 900},   {"ult", 900},  {"blk", 900}, {"xblk", 900},
}};

// Each of these ends in a word of `kSuffixesB`, so `table_weight` must try them first; otherwise
// "semibold" would match "bold" and give 700 instead of 600.
constexpr std::array<Row, 6> kSuffixesA{{
    {"extralight", 200}, {"ultralight", 200}, {"extrabold", 800},
    {"ultrabold", 800},  {"semibold", 600},   {"demibold", 600},
}};

constexpr std::array<Row, 13> kSuffixesB{{
    {"black", 900},   {"heavy", 900}, {"ultra", 900},   {"bold", 700},  {"demi", 600},
    {"medium", 500},  {"light", 300}, {"regular", 400}, {"roman", 400}, {"book", 400},
    {"normal", 400},  {"thin", 100},  {"hairline", 100},
}};

// Only one suffix is cut, so "psmt" must come before "mt": cutting "mt" from "boldpsmt" would
// leave "boldps", which matches no weight.
constexpr std::array<std::string_view, 3> kVendorSuffixes{"psmt", "mt", "ps"};

constexpr std::array<std::string_view, 16> kStyleWords{
    "it",     "cn",      "cd",       "obl",      "ext",       "std",       "pro",       "ital",
    "cond",   "italic",  "narrow",   "oblique",  "extended",  "expanded",  "condensed", "compressed",
};

constexpr std::string_view kSeparators = "-_, .";

template <std::size_t N>
std::optional<std::uint16_t> lookup(const std::array<Row, N>& table, std::string_view word) {
  for (const Row& row : table)
    if (!row.first.empty() && row.first == word) return row.second;
  return std::nullopt;
}


// Characters without case count for neither side, so "Bd" is mixed but "BOLD", "bold" and "W6" are
// not.
bool is_mixed_case(std::string_view word) {
  bool lower = false, upper = false;
  for (char32_t c : CodePointView(word)) {
    lower = lower || is_lower_case(c);
    upper = upper || is_upper_case(c);
  }
  return lower && upper;
}

bool is_tag_word(std::string_view word) {
  for (char32_t c : CodePointView(word))
    if (!is_upper_case(c) && !(c >= '0' && c <= '9')) return false;
  return true;
}

bool is_style_word(std::string_view lower) {
  return std::find(kStyleWords.begin(), kStyleWords.end(), lower) != kStyleWords.end();
}

bool is_extra_like(std::string_view w) { return w == "x" || w == "ult" || w == "extra" || w == "ultra"; }
bool is_semi_like(std::string_view w) { return w == "sm" || w == "dm" || w == "semi" || w == "demi"; }

// Both words must be lower-case. "semi" pairs only with bold, so "SemiLight" gets nothing here and
// its "light" later gives 300 by itself.
std::optional<std::uint16_t> combination(std::string_view modifier, std::string_view next) {
  if (is_extra_like(modifier)) {
    if (next == "lt" || next == "light") return 200;
    if (next == "bd" || next == "bold") return 800;
    if (next == "blk" || next == "black") return 900;
  }
  if (is_semi_like(modifier) && (next == "bd" || next == "bold")) return 600;
  return std::nullopt;
}

// "W6" and "w+6": 100 × a number from 1 to 9, leading zeros allowed.
std::optional<std::uint16_t> numeric_weight(std::string_view word) {
  if (word.empty() || (word[0] != 'W' && word[0] != 'w')) return std::nullopt;
  std::string_view rest = word.substr(1);
  if (!rest.empty() && rest[0] == '+') rest.remove_prefix(1);
  if (rest.empty()) return std::nullopt;
  unsigned value = 0;
  for (char c : rest) {
    if (c < '0' || c > '9') return std::nullopt;
    // The cap at 10 keeps a long run of digits from overflowing and still fails the range test
    // below. "06" goes 0, 6 and gives 600; "10" stops at 10 and is refused.
    value = std::min(value * 10 + static_cast<unsigned>(c - '0'), 10u);
  }
  if (value < 1 || value > 9) return std::nullopt;
  return static_cast<std::uint16_t>(value * 100);
}

// Takes a lower-case word, by value because the vendor suffix is cut from it. In the family piece
// a weight counts only at the end: "arialboldmt" loses "mt", ends in "bold" and gives 700.
std::optional<std::uint16_t> table_weight(std::string w, bool family_piece) {
  if (family_piece) {
    for (std::string_view suffix : kVendorSuffixes)
      if (w.ends_with(suffix)) {
        w.resize(w.size() - suffix.size());
        break;
      }
    for (const Row& row : kSuffixesA)
      if (w.ends_with(row.first)) return row.second;
    for (const Row& row : kSuffixesB)
      if (w.ends_with(row.first)) return row.second;
    return std::nullopt;
  }
  // After the family piece a weight may stand anywhere in the word, so "extrabolditalic" gives
  // 800.
  for (const Row& row : kSuffixesA)
    if (w.find(row.first) != std::string::npos) return row.second;
  std::optional<std::uint16_t> best;
  std::size_t best_at = 0;
  for (const Row& row : kSuffixesB) {
    const std::size_t at = w.rfind(row.first);
    if (at == std::string::npos) continue;
    // The match that starts furthest right wins, whatever the table order: in "boldlight" bold is
    // at 0 and light at 4, which gives 300.
    if (!best || at >= best_at) {
      best = row.second;
      best_at = at;
    }
  }
  return best;
}

// `piece` counts the non-empty pieces of the name and `position` the words within one, so both are
// 0 only for the name's first word. `text` is a view, so the name must outlive it.
struct Word {
  std::string_view text;
  std::size_t piece = 0;
  std::size_t position = 0;
};

std::vector<Word> name_words(std::string_view name) {
  // Drops a subset prefix, so that "ABCDEF+Helvetica-Bold" has "Helvetica" as its first word.
  if (const std::size_t plus = name.find('+'); plus != std::string_view::npos) name = name.substr(plus + 1);
  std::vector<Word> words;
  const auto pieces = collect_split_words(name, kSeparators);
  for (std::size_t p = 0; p < pieces.size(); ++p)
    for (std::size_t k = 0; k < pieces[p].size(); ++k) words.push_back(Word{pieces[p][k], p, k});
  return words;
}

// Whether a weight word may stand where it does: anywhere after the family part; in the
// family part not as its first word, and followed only by tags and style words.
bool candidate_accepted(const std::vector<Word>& words, std::size_t first, std::size_t last) {
  if (words[first].piece != 0) return true;
  if (words[first].position == 0) return false;
  // Starts after `last`, so the second half of a pair is not judged as a follower. A pair that
  // begins in the family and ends in the next piece is checked against the words left in that next
  // piece.
  for (std::size_t k = last + 1; k < words.size() && words[k].piece == words[last].piece; ++k)
    if (!is_tag_word(words[k].text) && !is_style_word(ascii_lower(words[k].text))) return false;
  return true;
}

bool contains_any(std::string_view text, std::initializer_list<std::string_view> needles) {
  for (std::string_view n : needles)
    if (text.find(n) != std::string_view::npos) return true;
  return false;
}

}  // namespace

std::optional<std::uint16_t> font_weight_from_name(std::string_view name) {
  const std::vector<Word> words = name_words(name);
  std::optional<std::uint16_t> result;
  std::size_t e = 0;
  while (e < words.size()) {
    const Word& word = words[e];
    const std::string w = ascii_lower(word.text);
    std::optional<std::uint16_t> candidate;
    std::size_t consumed = 1;
    if (e + 1 < words.size()) {
      // Pairs come before single words; otherwise "Ultra" and "Light" would be read apart as 900
      // and then 300, instead of 200 together.
      if (auto c = combination(w, ascii_lower(words[e + 1].text))) {
        candidate = c;
        consumed = 2;
      }
    }
    if (!candidate) candidate = lookup(kExactWords, w);
    const bool mixed = is_mixed_case(word.text);
    // The name's first word is not read as a number or an abbreviation, so "W6" alone has no
    // weight.
    if (!candidate && !(word.piece == 0 && word.position == 0)) {
      candidate = numeric_weight(word.text);
      if (!candidate && mixed) candidate = lookup(kAbbreviations, w);
    }
    if (candidate) {
      // A refused candidate leaves the earlier result as it was and is not passed on to
      // `table_weight`, which would find "black" in a first word "BLACK" and return 900.
      if (candidate_accepted(words, e, e + consumed - 1)) result = candidate;
    } else if (!mixed) {
      // Reached by words with no case change to split at, such as "ARIALBLACK".
      // `candidate_accepted` is not asked, so here even the first word can give a weight.
      if (auto weight = table_weight(w, word.piece == 0)) result = weight;
    }
    e += consumed;
  }
  return result;
}

bool is_bold_font_name(std::string_view name) {
  // A weight below 600 doesn't settle the answer: "Foo-Bold-Light" has weight 300 but is still
  // bold through the substring "bold".
  if (auto weight = font_weight_from_name(name); weight && *weight >= 600) return true;
  const std::string l = unicode_lower(name);
  if (contains_any(l, {"bold", "-bd", "_bd", "black", "heavy", "demibold", "semibold", "demi-bold", "semi-bold",
                       "extrabold", "ultrabold"}))
    return true;
  // Medium counts as bold here although its weight is 500, except in "MediumItalic".
  if (contains_any(l, {"medium"}) && !contains_any(l, {"mediumitalic"})) return true;
  // Catches the short form in "Foo-Medi". "Arial-MediumItalic" also contains "-medi", so the
  // exclusion is needed again.
  if (contains_any(l, {"-medi"})) return !contains_any(l, {"mediumital"});
  return false;
}

bool is_italic_font_name(std::string_view name) {
  // The short form needs a separator before it, so "Times-It" matches and "Italia" does not.
  return contains_any(unicode_lower(name), {"italic", "oblique", "-it", "_it", "slant", "inclined", "kursiv"});
}

}  // namespace pdf_kestrel::lists
