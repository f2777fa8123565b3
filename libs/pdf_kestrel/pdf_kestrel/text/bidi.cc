/*
 * Converts text between reading order and left-to-right display order, with ICU supplying
 * character classes and embedding levels. Going to display order, levels are resolved once and
 * stretches are reversed from the highest level down. Going back, the reading order has to be
 * guessed: candidates are built with invisible marks steering ambiguous brackets and numbers, and
 * a result is accepted when reordering it gives the display text again. Entries carry an optional
 * source index, which separates real characters from inserted marks and spaces. The item functions
 * build one line from positioned items, reorder it and deal its characters back out.
 */
#include "pdf_kestrel/text/bidi.h"

#include <algorithm>
#include <cassert>
#include <bit>
#include <cstdlib>
#include <limits>
#include <memory>
#include <optional>

#include <unicode/normalizer2.h>
#include <unicode/ubidi.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "pdf_kestrel/fonts/glyph_names.h"
#include "pdf_kestrel/text/char_classes.h"
#include "pdf_kestrel/text/code_point_view.h"
#include "pdf_kestrel/text/utf8_text.h"

namespace pdf_kestrel {

namespace {

// Invisible characters of the strong classes L, R and AL. Inserted into a text, they change how
// ICU resolves neighbouring neutrals, brackets and digits without adding anything visible.
constexpr char32_t kLrm = 0x200E, kRlm = 0x200F, kAlm = 0x061C;

UCharDirection bidi_class(char32_t c) { return u_charDirection(static_cast<UChar32>(c)); }

bool is_number_class(UCharDirection d) { return d == U_ARABIC_NUMBER || d == U_EUROPEAN_NUMBER; }

// Looks at the character alone, and also accepts other European separators such as "+";
// bidi_analysis_text checks that numbers stand on both sides.
bool is_dash_between_numbers(char32_t c) {
  return bidi_class(c) == U_EUROPEAN_NUMBER_SEPARATOR || (c >= 0x2010 && c <= 0x2015) || c == 0x2212;
}

std::u32string chars_of(std::string_view text) {
  const CodePointView cps(text);
  return std::u32string(cps.begin(), cps.end());
}

std::string text_of(std::u32string_view chars) {
  std::string out;
  out.reserve(chars.size());
  for (char32_t c : chars) append_utf8(out, c);
  return out;
}

// Reverses the clusters of one run of slots, each cluster keeping its own order.
void reverse_clusters(std::span<std::size_t> run, std::u32string_view chars) {
  // A cluster is a base with its combining characters, or characters tied by a glue marker. Slots
  // holding a, acute, b become b, a, acute, so the accent stays behind its letter.
  std::vector<std::span<std::size_t>> clusters;
  std::size_t start = 0;
  // Runs one step past the last slot so that the final cluster is closed too.
  for (std::size_t k = 1; k <= run.size(); ++k) {
    // The marker ties both ways: it joins the character before it, and the character after it
    // joins the marker.
    const bool joins = k < run.size() && (is_combining_char(chars[run[k]]) || chars[run[k]] == kGlueMarker ||
                                          chars[run[k - 1]] == kGlueMarker);
    if (joins) continue;
    clusters.push_back(run.subspan(start, k - start));
    start = k;
  }
  std::vector<std::size_t> out;
  out.reserve(run.size());
  for (auto it = clusters.rbegin(); it != clusters.rend(); ++it) out.insert(out.end(), it->begin(), it->end());
  std::copy(out.begin(), out.end(), run.begin());
}

// Reverses every maximal stretch of slots whose level is at least `level`.
void reverse_stretches(std::vector<std::size_t>& order, std::span<const std::uint8_t> levels,
                       std::u32string_view chars, std::uint8_t level) {
  // Levels are looked up through order, so they stay indexed by original position while earlier
  // passes have already moved the slots.
  std::size_t k = 0;
  while (k < order.size()) {
    if (levels[order[k]] < level) {
      ++k;
      continue;
    }
    std::size_t e = k;
    while (e < order.size() && levels[order[e]] >= level) ++e;
    reverse_clusters(std::span(order).subspan(k, e - k), chars);
    k = e;
  }
}

std::uint8_t highest(std::span<const std::uint8_t> levels) {
  std::uint8_t m = 0;
  for (std::uint8_t l : levels) m = std::max(m, l);
  return m;
}

// order[k] is the old position of the character that lands in slot k, not the new position of
// character k.
std::u32string permuted(std::u32string_view chars, std::span<const std::size_t> order) {
  std::u32string out(order.size(), U'\0');
  for (std::size_t k = 0; k < order.size(); ++k) out[k] = chars[order[k]];
  return out;
}

std::vector<std::uint8_t> permuted(std::span<const std::uint8_t> levels, std::span<const std::size_t> order) {
  std::vector<std::uint8_t> out(order.size());
  for (std::size_t k = 0; k < order.size(); ++k) out[k] = levels[order[k]];
  return out;
}

std::vector<std::size_t> identity_order(std::size_t n) {
  std::vector<std::size_t> order(n);
  for (std::size_t i = 0; i < n; ++i) order[i] = i;
  return order;
}

// Goes by Unicode's paired-bracket property, so "<" and quotation marks do not count.
bool is_bracket(char32_t c) {
  return u_getIntPropertyValue(static_cast<UChar32>(c), UCHAR_BIDI_PAIRED_BRACKET_TYPE) != U_BPT_NONE;
}

// The canonical opening bracket a bracket pairs by (U+2329 and U+232A go by U+3008).
char32_t canonical_opening(char32_t c) {
  const UChar32 u = static_cast<UChar32>(c);
  // A closing bracket is first turned into its opening partner, so both halves of a pair yield the
  // same key.
  UChar32 open = u_getIntPropertyValue(u, UCHAR_BIDI_PAIRED_BRACKET_TYPE) == U_BPT_CLOSE ? u_getBidiPairedBracket(u) : u;
  UErrorCode err = U_ZERO_ERROR;
  const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(err);
  // Without the normalizer the plain opening bracket still serves as a key; just canonically
  // equivalent brackets of different code points no longer match.
  if (U_FAILURE(err)) return static_cast<char32_t>(open);
  icu::UnicodeString decomposition;
  if (nfc->getDecomposition(open, decomposition) && decomposition.countChar32() == 1)
    open = decomposition.char32At(0);
  return static_cast<char32_t>(open);
}

// Two matched brackets as positions in the run, with the direction codes to try. An even code asks
// for L and an odd one for R; the alternative has meaning when ambiguous is set.
struct BracketPair {
  std::size_t opener = 0;
  std::size_t closer = 0;
  std::uint8_t primary = 0;
  bool ambiguous = false;
  std::uint8_t alternative = 0;
};

std::optional<UCharDirection> first_strong_after(std::u32string_view chars, std::size_t from) {
  for (std::size_t i = from; i < chars.size(); ++i) {
    if (chars[i] == kGlueMarker) continue;
    const UCharDirection d = bidi_class(chars[i]);
    if (d == U_LEFT_TO_RIGHT || d == U_RIGHT_TO_LEFT || d == U_RIGHT_TO_LEFT_ARABIC) return d;
  }
  return std::nullopt;
}

BracketPair resolve_pair(std::u32string_view chars, std::size_t opener, std::size_t closer, bool rtl) {
  // 0xFF stays as the primary code when the brackets enclose neither strong characters nor
  // numbers. Such a pair is not ambiguous and gets no mark.
  BracketPair p{opener, closer, 0xFF, false, 0};
  const std::u32string_view inside = chars.substr(opener + 1, closer - opener - 1);
  std::vector<bool> dirs = lists::strong_directions(inside);
  // Brackets around digits without strong characters count as holding the direction opposite to
  // the paragraph, which sends them to the ambiguous branch below.
  if (dirs.empty() && std::any_of(inside.begin(), inside.end(), [](char32_t c) {
        return c != kGlueMarker && is_number_class(bidi_class(c));
      }))
    dirs.push_back(!rtl);
  if (dirs.empty()) return p;
  // One strong character of the paragraph's direction inside settles the pair. Otherwise the
  // surroundings decide, and both answers are kept.
  if (std::find(dirs.begin(), dirs.end(), rtl) != dirs.end()) {
    p.primary = rtl ? 1 : 0;
    return p;
  }
  p.ambiguous = true;
  if (rtl) {
    // In a right-to-left run the text left of the opener decides: L there gives primary 2 and
    // alternative 1, anything else the reverse. In a left-to-right run the first strong character
    // right of the closer decides between 0 and 1.
    const bool before_is_l = find_last_strong_bidi_class(chars.substr(0, opener)) == StrongDirection::LeftToRight;
    p.primary = before_is_l ? 2 : 1;
    p.alternative = before_is_l ? 1 : 2;
  } else {
    const auto after = closer + 1 == chars.size() ? std::nullopt : first_strong_after(chars, closer + 1);
    const bool after_is_r = after && *after != U_LEFT_TO_RIGHT;
    p.primary = after_is_r ? 1 : 0;
    p.alternative = after_is_r ? 0 : 1;
  }
  return p;
}

// Matches each closer with the nearest open bracket of the same canonical form. That opener and
// those above it leave the stack, so in "([)" the round brackets pair and "[" stays unpaired. A
// closer without a match leaves the stack alone. Inner pairs come out before outer ones.
std::vector<BracketPair> bracket_pairs(std::u32string_view chars, bool rtl) {
  std::vector<BracketPair> pairs;
  std::vector<std::pair<char32_t, std::size_t>> stack;
  for (std::size_t u = 0; u < chars.size(); ++u) {
    const UChar32 c = static_cast<UChar32>(chars[u]);
    const auto type = u_getIntPropertyValue(c, UCHAR_BIDI_PAIRED_BRACKET_TYPE);
    if (type == U_BPT_OPEN) {
      stack.emplace_back(canonical_opening(chars[u]), u);
    } else if (type == U_BPT_CLOSE) {
      const char32_t canon = canonical_opening(chars[u]);
      for (std::size_t s = stack.size(); s-- > 0;) {
        if (stack[s].first != canon) continue;
        const std::size_t opener = stack[s].second;
        stack.resize(s);
        pairs.push_back(resolve_pair(chars, opener, u, rtl));
        break;
      }
    }
  }
  return pairs;
}

// The class where a walk over slots stops, when it is L, R or AL.
template <class Slots>
std::optional<UCharDirection> adjacent_strong_class(std::u32string_view chars, const Slots& walk) {
  for (std::size_t v : walk) {
    const char32_t c = chars[v];
    // A bracket ends the walk with no answer, because its own direction is still open.
    if (is_bracket(c)) return std::nullopt;
    if (c == kGlueMarker) continue;
    switch (const UCharDirection d = bidi_class(c)) {
      case U_BOUNDARY_NEUTRAL:
      case U_COMMON_NUMBER_SEPARATOR:
      case U_EUROPEAN_NUMBER_SEPARATOR:
      case U_EUROPEAN_NUMBER_TERMINATOR:
      case U_DIR_NON_SPACING_MARK:
      case U_OTHER_NEUTRAL:
      case U_WHITE_SPACE_NEUTRAL: continue;
      case U_LEFT_TO_RIGHT:
      case U_RIGHT_TO_LEFT:
      case U_RIGHT_TO_LEFT_ARABIC: return d;
      // Digits land here as well, so a strong character behind another number is not treated as
      // adjacent.
      default: return std::nullopt;
    }
  }
  return std::nullopt;
}

// Unlike adjacent_strong_class, this walks past brackets and digits until it meets a strong
// character.
template <class Slots>
std::optional<UCharDirection> nearest_strong(std::u32string_view chars, const Slots& walk) {
  for (std::size_t v : walk) {
    const UCharDirection d = bidi_class(chars[v]);
    if (chars[v] != kGlueMarker && (d == U_LEFT_TO_RIGHT || d == U_RIGHT_TO_LEFT || d == U_RIGHT_TO_LEFT_ARABIC))
      return d;
  }
  return std::nullopt;
}

// What every candidate of one run shares: the first guess, its brackets and its number runs.
class RunAnalysis {
 public:
  // The run arrives in display order. Bracket pairs and replacements are indexed by run position,
  // while number runs are found over slots of the guess, so the guess has to exist before
  // find_number_runs is called.
  RunAnalysis(std::span<const BidiEntry> run, bool rtl) : rtl_(rtl), n_(run.size()) {
    chars_.reserve(n_);
    for (const BidiEntry& e : run) chars_.push_back(e.ch);
    guess_ = identity_order(n_);
    // The first guess for a right-to-left run is the plain reversal by clusters; a left-to-right
    // run is taken as it stands.
    if (rtl_) reverse_clusters(guess_, chars_);
    slot_of_.resize(n_);
    for (std::size_t s = 0; s < n_; ++s) slot_of_[guess_[s]] = s;
    pairs_ = bracket_pairs(chars_, rtl_);
    replacement_.assign(n_, std::nullopt);
    // All brackets first become a broken bar, a neutral that cannot pair; the loop after this
    // restores the matched ones. A stray bracket therefore cannot pair up with another during
    // level resolution.
    for (std::size_t u = 0; u < n_; ++u)
      if (is_bracket(chars_[u])) replacement_[u] = U'\u00A6';
    for (const BracketPair& p : pairs_) {
      // Reversing a right-to-left run puts the closer ahead of its opener, so both are mirrored to
      // form a proper pair again.
      for (std::size_t u : {p.opener, p.closer})
        replacement_[u] = rtl_ ? std::optional(mirror_bracket_char(chars_[u]).value_or(chars_[u])) : std::nullopt;
    }
    for (const BracketPair& p : pairs_)
      if (p.ambiguous) ambiguous_.push_back(p);
    find_number_runs();
  }

  const std::u32string& chars() const { return chars_; }

  // Bit t of a mask selects the alternative code for ambiguous pair t. Two pairs give the masks 0
  // to 3, four give 16; from five on, the primary guess alone is used to bound the work.
  std::vector<std::uint32_t> masks() const {
    if (ambiguous_.size() >= 5) return {0};
    std::vector<std::uint32_t> masks(std::size_t{1} << ambiguous_.size());
    for (std::uint32_t m = 0; m < masks.size(); ++m) masks[m] = m;
    // Masks with fewer alternatives come first, since reorder_run_text stops at the first one that
    // is accepted. Three pairs give 0, 1, 2, 4, 3, 5, 6, 7.
    std::stable_sort(masks.begin(), masks.end(),
                     [](std::uint32_t a, std::uint32_t b) { return std::popcount(a) < std::popcount(b); });
    return masks;
  }

  // Builds one guess at the reading order. Sources are positions in the run, not the sources of
  // the caller's entries, and inserted marks have none.
  std::vector<BidiEntry> candidate(std::uint32_t mask) const {
    std::vector<std::pair<std::size_t, char32_t>> marks;
    for (std::size_t t = 0; t < ambiguous_.size(); ++t) {
      const BracketPair& p = ambiguous_[t];
      const std::uint8_t code = (mask >> t) & 1 ? p.alternative : p.primary;
      // The mark has to precede whichever bracket comes first in the guess, and in the reversed
      // right-to-left order that is the closer.
      const std::size_t anchor = rtl_ ? p.closer : p.opener;
      char32_t mark = kLrm;
      if (code % 2 == 1) {
        // For an odd code, the first right-to-left character after the closer in the run picks
        // between the Arabic mark and the plain one. The choice matters because digits resolve
        // differently after an Arabic letter.
        const auto after = find_first_rtl_class(std::u32string_view(chars_).substr(p.closer + 1));
        mark = after == RtlClass::AL ? kAlm : kRlm;
      }
      marks.emplace_back(slot_of_[anchor], mark);
    }
    std::vector<BidiEntry> seq;
    seq.reserve(n_ + 4);
    std::size_t next_run = 0;
    for (std::size_t slot = 0; slot < n_; ++slot) {
      for (const auto& [s, mark] : marks)
        if (s == slot) seq.push_back(BidiEntry{std::nullopt, mark});
      // A single cursor is enough because number runs are stored in ascending slot order and do
      // not overlap.
      if (next_run < number_runs_.size() && number_runs_[next_run].first == slot) {
        if (auto mark = number_run_mark(slot, number_runs_[next_run].second)) seq.push_back(BidiEntry{std::nullopt, *mark});
        ++next_run;
      }
      const std::size_t v = guess_[slot];
      seq.push_back(BidiEntry{v, replacement_[v].value_or(chars_[v])});
    }
    return seq;
  }

 private:
  UCharDirection slot_class(std::size_t s) const { return bidi_class(chars_[guess_[s]]); }
  bool slot_glue(std::size_t s) const { return chars_[guess_[s]] == kGlueMarker; }

  // Collects stretches of optional terminators, digits with single separators between them, and
  // closing terminators. "$1,234%" is one run; in "1,,2" the doubled comma splits it in two. A
  // glue marker also ends a run.
  void find_number_runs() {
    std::size_t w = 0;
    while (w < n_) {
      std::size_t p = w;
      while (p < n_ && !slot_glue(p) && slot_class(p) == U_EUROPEAN_NUMBER_TERMINATOR) ++p;
      if (p < n_ && !slot_glue(p) && slot_class(p) == U_EUROPEAN_NUMBER) {
        while (p < n_ && !slot_glue(p)) {
          const UCharDirection d = slot_class(p);
          if (d == U_EUROPEAN_NUMBER) {
            ++p;
          } else if ((d == U_COMMON_NUMBER_SEPARATOR || d == U_EUROPEAN_NUMBER_SEPARATOR) && p + 1 < n_ &&
                     !slot_glue(p + 1) && slot_class(p + 1) == U_EUROPEAN_NUMBER) {
            p += 2;
          } else {
            break;
          }
        }
        while (p < n_ && !slot_glue(p) && slot_class(p) == U_EUROPEAN_NUMBER_TERMINATOR) ++p;
        number_runs_.emplace_back(w, p);
        w = p;
      } else {
        // Terminators with no digit behind them are no number, so the scan moves one slot and
        // tries again.
        ++w;
      }
    }
  }

  // The mark that keeps a number between its strong neighbours in place.
  std::optional<char32_t> number_run_mark(std::size_t start, std::size_t end) const {
    // The reversed iterators walk from the slot just before the number back to slot 0, so the
    // closest neighbour is met first.
    std::vector<std::size_t> before(guess_.rend() - static_cast<std::ptrdiff_t>(start), guess_.rend());
    std::vector<std::size_t> after(guess_.begin() + static_cast<std::ptrdiff_t>(end), guess_.end());
    if (rtl_) {
      const auto q = adjacent_strong_class(chars_, before);
      const auto r = adjacent_strong_class(chars_, after);
      // In a right-to-left run a mark is needed when exactly one side is L. A side without an
      // adjacent strong character counts as not L.
      if ((q == U_LEFT_TO_RIGHT) != (r == U_LEFT_TO_RIGHT)) return kLrm;
      return std::nullopt;
    }
    const auto q = nearest_strong(chars_, before);
    const auto s = nearest_strong(chars_, after);
    // In a left-to-right run the number gets a mark when it stands between two right-to-left
    // neighbours, and the one after it picks the kind of mark.
    if (!q || !s || *q == U_LEFT_TO_RIGHT || *s == U_LEFT_TO_RIGHT) return std::nullopt;
    return *s == U_RIGHT_TO_LEFT_ARABIC ? kAlm : kRlm;
  }

  bool rtl_;
  std::size_t n_;
  std::u32string chars_;
  // guess_[slot] is a run position and slot_of_ is its inverse; anchors are run positions and must
  // go through slot_of_ before being compared with slots.
  std::vector<std::size_t> guess_, slot_of_;
  std::vector<BracketPair> pairs_, ambiguous_;
  // By run position; an empty value leaves the character as it is.
  std::vector<std::optional<char32_t>> replacement_;
  // Half-open slot ranges [first, second).
  std::vector<std::pair<std::size_t, std::size_t>> number_runs_;
};

}  // namespace

// L characters and digits are passed over, so the answer may lie far from the start of chars.
std::optional<RtlClass> find_first_rtl_class(std::u32string_view chars) {
  for (char32_t c : chars) {
    if (c == kGlueMarker) continue;
    const UCharDirection d = bidi_class(c);
    if (d == U_RIGHT_TO_LEFT) return RtlClass::R;
    if (d == U_RIGHT_TO_LEFT_ARABIC) return RtlClass::AL;
  }
  return std::nullopt;
}

// Spacing marks whose combining class is 0 count through their general category, so they also stay
// with their base when clusters are reversed.
bool is_combining_char(char32_t c) {
  // No character before the combining diacritical marks block is a mark or has a combining
  // class, and most text is there: it is answered without a property lookup.
  if (c < 0x300) return false;
  const UChar32 u = static_cast<UChar32>(c);
  return (U_GET_GC_MASK(u) & U_GC_M_MASK) != 0 || u_getCombiningClass(u) != 0;
}

// Returns one level per code point. If ICU fails, all of them have the paragraph level, so callers
// need no error path.
std::vector<std::uint8_t> resolve_bidi_levels(std::u32string_view text, std::uint8_t paragraph_level) {
  std::vector<std::uint8_t> out(text.size(), paragraph_level);
  if (text.empty()) return out;
  icu::UnicodeString utf16;
  std::vector<std::int32_t> offsets;
  offsets.reserve(text.size());
  for (char32_t c : text) {
    // ICU counts UTF-16 units, so the start of each code point is recorded: after one beyond
    // U+FFFF the next offset is 2 higher.
    offsets.push_back(utf16.length());
    utf16.append(static_cast<UChar32>(c));
  }
  UErrorCode err = U_ZERO_ERROR;
  // ICU keeps a pointer to the text instead of a copy. utf16 is declared earlier and so outlives
  // this object; it must not change while levels are read.
  std::unique_ptr<UBiDi, decltype(&ubidi_close)> bidi(ubidi_openSized(utf16.length(), 0, &err), &ubidi_close);
  if (U_FAILURE(err)) return out;
  ubidi_setPara(bidi.get(), utf16.getBuffer(), utf16.length(), paragraph_level, nullptr, &err);
  if (U_FAILURE(err)) return out;
  const std::int32_t paragraph_end = ubidi_getProcessedLength(bidi.get());
  for (std::size_t i = 0; i < text.size() && offsets[i] < paragraph_end; ++i)
    out[i] = ubidi_getLevelAt(bidi.get(), offsets[i]);
  return out;
}

// Substitutes characters that would disturb level resolution. The result has one character per
// entry after a leading mark, so entry i sits at index i + 1.
std::u32string bidi_analysis_text(std::span<const BidiEntry> entries, bool rtl) {
  std::u32string text;
  text.reserve(entries.size() + 1);
  // A strong mark of the paragraph's direction gives neutrals and brackets at the start a defined
  // context.
  text.push_back(rtl ? kRlm : kLrm);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const char32_t c = entries[i].ch;
    const UCharDirection d = bidi_class(c);
    if (c == kGlueMarker) {
      // A zero-width space is ignored by level resolution, so the marker does not come between its
      // neighbours.
      text.push_back(U'\u200B');
    } else if (d == U_BLOCK_SEPARATOR || d == U_SEGMENT_SEPARATOR) {
      // A real paragraph or segment separator would end the paragraph or reset levels in the
      // middle of the line.
      text.push_back(U' ');
    } else if (is_dash_between_numbers(c) && i > 0 && i + 1 < entries.size() &&
               entries[i - 1].ch != kGlueMarker && is_number_class(bidi_class(entries[i - 1].ch)) &&
               entries[i + 1].ch != kGlueMarker && is_number_class(bidi_class(entries[i + 1].ch))) {
      // A comma joins two numbers of the same kind into one. In a right-to-left line "10–12" then
      // has a single level and keeps its order instead of turning into "12–10".
      text.push_back(U',');
    } else {
      text.push_back(c);
    }
  }
  return text;
}

// Returns levels indexed by source, not by entry. Entries without a source influence their
// neighbours' levels but get no slot, and sources that no entry names keep the paragraph level.
std::vector<std::uint8_t> bidi_input_text(std::span<const BidiEntry> entries, bool rtl, std::size_t source_count) {
  const std::uint8_t paragraph = rtl ? 1 : 0;
  const std::vector<std::uint8_t> analysed = resolve_bidi_levels(bidi_analysis_text(entries, rtl), paragraph);
  std::vector<std::uint8_t> levels(source_count, paragraph);
  // The + 1 skips the mark that bidi_analysis_text put in front.
  for (std::size_t i = 0; i + 1 < analysed.size() && i < entries.size(); ++i) {
    if (!entries[i].source) continue;
    // A source outside the caller's count is a broken invariant, not bad input.
    if (*entries[i].source >= source_count) std::abort();
    levels[*entries[i].source] = analysed[i + 1];
  }
  return levels;
}

// Levels must already be in the same order as chars, which is why callers permute both.
void mirror_odd_level_chars(std::u32string& chars, std::span<const std::uint8_t> levels) {
  const std::size_t n = std::min(chars.size(), levels.size());
  for (std::size_t i = 0; i < n; ++i)
    if (levels[i] % 2 == 1)
      if (auto m = mirror_bracket_char(chars[i])) chars[i] = *m;
}

// Reading order to display order. With A as a Hebrew letter, "A12" in a right-to-left line has
// levels 1, 2, 2: level 2 turns it into "A21", then level 1 reverses the whole to "12A".
std::u32string bidi_reorder_chars(std::u32string_view chars, bool rtl) {
  const std::size_t n = chars.size();
  if (n == 0) return {};
  std::vector<BidiEntry> entries(n);
  for (std::size_t i = 0; i < n; ++i) entries[i] = BidiEntry{i, chars[i]};
  const std::vector<std::uint8_t> levels = bidi_input_text(entries, rtl, n);
  std::vector<std::size_t> order = identity_order(n);
  for (std::uint8_t level = highest(levels); level >= 1; --level) reverse_stretches(order, levels, chars, level);
  std::u32string out = permuted(chars, order);
  mirror_odd_level_chars(out, permuted(levels, order));
  return out;
}

std::string visual_order_text(std::string_view text, bool rtl) { return text_of(bidi_reorder_chars(chars_of(text), rtl)); }

// Works on bytes: the marker's three-byte form starts with a lead byte, so it cannot match inside
// another character.
void strip_glue_markers(std::string& text) {
  static constexpr std::string_view kMarker = "\xEF\xBF\xBE";
  if (text.find(kMarker) == std::string::npos) return;
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    if (text.compare(i, kMarker.size(), kMarker) == 0) {
      i += kMarker.size();
    } else {
      out.push_back(text[i++]);
    }
  }
  text = std::move(out);
}

std::string decompose_presentation_forms(std::string text) {
  // The ranges leave out the Latin ligatures below U+FB1D and the byte order mark U+FEFF.
  auto is_form = [](char32_t c) { return (c >= 0xFB1D && c <= 0xFDFF) || (c >= 0xFE70 && c <= 0xFEFE); };
  // Every form is three bytes from 0xEF: text without that byte holds none, and the rest is
  // read in place, so that a run's text is copied only when it has forms to replace.
  if (text.find('\xEF') == std::string::npos) return text;
  const CodePointView view(text);
  if (std::none_of(view.begin(), view.end(), is_form)) return text;
  const std::u32string chars = chars_of(text);
  UErrorCode err = U_ZERO_ERROR;
  const icu::Normalizer2* nfkd = icu::Normalizer2::getNFKDInstance(err);
  std::string out;
  out.reserve(text.size());
  for (char32_t c : chars) {
    // Testing err here also keeps nfkd from being used when ICU could not supply it; the text then
    // comes back unchanged.
    if (!is_form(c) || U_FAILURE(err)) {
      append_utf8(out, c);
      continue;
    }
    UErrorCode one = U_ZERO_ERROR;
    // Forms are normalized one at a time, so other characters are neither decomposed nor
    // reordered. U+FEFB becomes U+0644 U+0627.
    const icu::UnicodeString decomposed = nfkd->normalize(icu::UnicodeString(static_cast<UChar32>(c)), one);
    if (U_FAILURE(one)) {
      append_utf8(out, c);
      continue;
    }
    decomposed.toUTF8String(out);
  }
  return out;
}

// Candidates come in the order reorder_run_text tries them, with the primary guess first. They
// contain the inserted marks and replaced brackets.
std::vector<std::vector<BidiEntry>> run_text_candidates(std::span<const BidiEntry> run, bool rtl) {
  if (run.empty()) return {};
  const RunAnalysis analysis(run, rtl);
  std::vector<std::vector<BidiEntry>> out;
  for (std::uint32_t mask : analysis.masks()) out.push_back(analysis.candidate(mask));
  return out;
}

// Display order back to reading order. For each candidate, levels are resolved on the guess but
// applied to the run's own characters, so marks and replacement characters do not reach the
// result.
std::vector<BidiEntry> reorder_run_text(std::span<const BidiEntry> run, bool rtl) {
  const std::size_t n = run.size();
  if (n == 0) return {};
  const RunAnalysis analysis(run, rtl);
  const std::u32string& chars = analysis.chars();
  std::vector<std::size_t> fallback_order;
  std::u32string fallback_text;
  for (std::uint32_t mask : analysis.masks()) {
    const std::vector<std::uint8_t> levels = bidi_input_text(analysis.candidate(mask), rtl, n);
    std::vector<std::size_t> order = identity_order(n);
    const std::uint8_t m = highest(levels);
    // Levels go upwards here, undoing the downward passes of bidi_reorder_chars. Display text
    // "12A" has levels 2, 2, 1: level 1 gives "A21", then level 2 restores "A12".
    for (std::uint8_t level = 1; level <= m; ++level) reverse_stretches(order, levels, chars, level);
    std::u32string text = permuted(chars, order);
    mirror_odd_level_chars(text, permuted(levels, order));
    // The round trip is the test: the text is right for this run if laying it out reproduces the
    // characters exactly.
    const bool accepted = bidi_reorder_chars(text, rtl) == chars;
    // The first candidate is kept even when it fails, so with none accepted the primary guess is
    // the result.
    if (accepted || fallback_order.empty()) {
      fallback_order = std::move(order);
      fallback_text = std::move(text);
    }
    if (accepted) break;
  }
  std::vector<BidiEntry> out(n);
  // Sources come from the caller's run, while characters come from the reordered text, where
  // brackets may have been mirrored.
  for (std::size_t k = 0; k < n; ++k) out[k] = BidiEntry{run[fallback_order[k]].source, fallback_text[k]};
  return out;
}

namespace {

// Separators and terminators count too, so a comma or percent sign at an item's edge is judged as
// part of a number.
bool is_number_part(char32_t c) {
  switch (bidi_class(c)) {
    case U_COMMON_NUMBER_SEPARATOR:
    case U_EUROPEAN_NUMBER:
    case U_EUROPEAN_NUMBER_SEPARATOR:
    case U_EUROPEAN_NUMBER_TERMINATOR:
    case U_ARABIC_NUMBER: return true;
    default: return false;
  }
}

// max(v, 1), NaN giving 1.
float at_least_one(float v) { return v >= 1.0f ? v : 1.0f; }

// Puts the run items into placed at `at`, one after another, reversed first when asked.
void insert_run(std::vector<std::size_t>& placed, std::size_t at, std::vector<std::size_t> run, bool reversed) {
  if (reversed) std::reverse(run.begin(), run.end());
  placed.insert(placed.begin() + static_cast<std::ptrdiff_t>(at), run.begin(), run.end());
}

// Returns placed.size() when the item is not there.
std::size_t position_in(const std::vector<std::size_t>& placed, std::size_t item) {
  return static_cast<std::size_t>(std::find(placed.begin(), placed.end(), item) - placed.begin());
}

}  // namespace

// Joins the items, in the order given, into one line of entries whose source is the item index. A
// wide enough gap between items adds a space without a source.
std::vector<BidiEntry> bidi_item_line(std::span<const TextItem* const> items, float gap_factor, bool gap_mode,
                                      bool rtl, bool keep_item_text) {
  std::vector<BidiEntry> line;
  // The furthest right edge so far, not that of the previous item: a narrow item lying over a wide
  // one must not make a gap appear.
  float edge = -std::numeric_limits<float>::infinity();
  std::optional<char32_t> previous_last;
  for (std::size_t j = 0; j < items.size(); ++j) {
    const TextItem& item = *items[j];
    // Unless the text is to be kept, each item is brought into display order first, since the line
    // is later reordered as a whole from display order.
    const std::u32string text = keep_item_text ? chars_of(item.text) : bidi_reorder_chars(chars_of(item.text), rtl);
    if (j > 0) {
      float threshold;
      if (previous_last && is_number_part(*previous_last) && !text.empty() && text[0] != kGlueMarker &&
          is_number_part(text[0])) {
        // Number parts tolerate a wider gap, so that loosely set digits stay together. At size 10
        // a gap of 2 is below this limit of 3 but above the 1 used between other items.
        threshold = 0.3f * at_least_one(item.font_size);
      } else if (gap_mode) {
        const float previous = items[j - 1]->font_size;
        // The self-comparison detects a NaN size, in which case the current item's size is used.
        const float smaller = previous != previous ? item.font_size : std::min(previous, item.font_size);
        threshold = gap_factor * at_least_one(smaller);
      } else {
        threshold = 0.1f * at_least_one(item.font_size);
      }
      if (item.x - edge > threshold) line.push_back(BidiEntry{std::nullopt, U' '});
    }
    const float right = item.x + std::max(item.width, 0.0f);
    if (right > edge) edge = right;
    // Items without text leave this alone, so digits on either side of an empty item are still
    // compared with each other.
    if (!text.empty()) previous_last = text.back();
    for (char32_t c : text) line.push_back(BidiEntry{j, c});
  }
  return line;
}

// Reorders the line and returns the items in reading order, each with its share of the text. Items
// with letters or digits are placed by where those ended up; the rest are fitted in around them.
// Empty items come last, giving one result for each input item.
ItemTexts bidi_reorder_item_refs(std::span<const TextItem* const> items, float gap_factor, bool gap_mode, bool rtl,
                                 bool keep_item_text) {
  const std::size_t n = items.size();
  const std::vector<BidiEntry> line = bidi_item_line(items, gap_factor, gap_mode, rtl, keep_item_text);
  std::vector<std::size_t> char_count(n, 0);
  std::vector<std::u32string> texts(n);
  for (const BidiEntry& e : line)
    if (e.source) {
      ++char_count[*e.source];
      texts[*e.source].push_back(e.ch);
    }
  const std::vector<BidiEntry> out = reorder_run_text(line, rtl);
  std::vector<std::vector<std::size_t>> positions(n);
  for (std::size_t k = 0; k < out.size(); ++k) {
    const BidiEntry& e = out[k];
    // Only letters and digits fix an item's place, as punctuation and marks may take their
    // position from neighbouring text.
    if (e.source && lists::is_alphanumeric(e.ch) && !is_combining_char(e.ch)) positions[*e.source].push_back(k);
  }
  auto anchored = [&](std::size_t i) { return !positions[i].empty(); };
  std::vector<std::size_t> placed;
  for (std::size_t i = 0; i < n; ++i)
    if (anchored(i)) placed.push_back(i);
  // Compares middle positions, the upper one for an even count, so a stray character at an edge
  // does not move the item: 4, 5, 20 counts as 5.
  std::stable_sort(placed.begin(), placed.end(), [&](std::size_t a, std::size_t b) {
    return positions[a][positions[a].size() / 2] < positions[b][positions[b].size() / 2];
  });

  std::size_t d = 0;
  while (d < n) {
    if (char_count[d] == 0 || anchored(d)) {
      ++d;
      continue;
    }
    // The stretch up to the next anchored item is placed as one run. Empty items inside it are
    // left out and added at the end.
    std::size_t e = d;
    while (e < n && !anchored(e)) ++e;
    std::vector<std::size_t> run;
    for (std::size_t i = d; i < e; ++i)
      if (char_count[i] != 0) run.push_back(i);
    std::optional<std::size_t> prev, next;
    for (std::size_t i = d; i-- > 0;)
      if (anchored(i)) {
        prev = i;
        break;
      }
    if (e < n) next = e;
    if (prev) {
      const TextItem& base = *items[*prev];
      const float far = base.x + base.width;
      // A negative width still gives an ordered range: x 20 with width -5 covers 15 to 20. A NaN
      // edge gives an empty range, so no mark is taken.
      const float lo = far != far ? base.x : std::min(base.x, far), hi = far != far ? base.x : std::max(base.x, far);
      std::size_t taken = 0;
      while (taken < run.size()) {
        const TextItem& mark = *items[run[taken]];
        const std::u32string& t = texts[run[taken]];
        // Leading items made up of combining characters alone, starting within the previous item's
        // extent, belong to that item and go right behind it whatever the direction. The first
        // item that fails ends this.
        if (!std::all_of(t.begin(), t.end(), is_combining_char) || !(lo <= mark.x && mark.x < hi)) break;
        ++taken;
      }
      if (taken > 0) {
        insert_run(placed, position_in(placed, *prev) + 1, {run.begin(), run.begin() + taken}, false);
        run.erase(run.begin(), run.begin() + taken);
      }
      if (run.empty()) {
        d = e;
        continue;
      }
    }
    // With no anchored item to go by, the paragraph direction alone decides whether the run is
    // reversed.
    if (!prev && !next) {
      insert_run(placed, 0, run, rtl);
    } else if (!prev) {
      // The run stands before the first anchored item. If that item is read first, the run leads
      // in the same order; otherwise it goes to the end, reversed.
      const std::size_t at = position_in(placed, *next);
      if (at == 0 || at == placed.size()) insert_run(placed, 0, run, false);
      else insert_run(placed, placed.size(), run, true);
    } else if (!next) {
      // The mirror case at the line's end: the run follows an item that is read last, or else goes
      // to the front, reversed.
      if (position_in(placed, *prev) + 1 == placed.size()) insert_run(placed, placed.size(), run, false);
      else insert_run(placed, 0, run, true);
    } else {
      // If the two neighbours changed places in reading order, the run between them is reversed as
      // well. Items 0, 1, 2 with 1 unanchored and placed at {2, 0} give {2, 1, 0}.
      const std::size_t p = position_in(placed, *prev), q = position_in(placed, *next);
      if (p < q) insert_run(placed, p + 1, run, false);
      else insert_run(placed, q + 1, run, true);
    }
    d = e;
  }

  // Every item with text is in placed by now, so the counts add up to the number of sourced
  // characters in out.
  ItemTexts result = bidi_collect_indexed_texts(placed, char_count, out);
  for (std::size_t i = 0; i < n; ++i)
    if (char_count[i] == 0) result.emplace_back(i, std::string());
  return result;
}

// Deals the stream out by count: each index takes its number of next characters, whichever item
// they came from. The joined texts thus keep the stream's order, though a character may move to
// another item. A short stream leaves later texts short or empty.
ItemTexts bidi_collect_indexed_texts(std::span<const std::size_t> indices, std::span<const std::size_t> counts,
                                     std::span<const BidiEntry> stream) {
  ItemTexts result;
  result.reserve(indices.size());
  std::size_t cursor = 0;
  for (std::size_t index : indices) {
    std::string text;
    const std::size_t wanted = index < counts.size() ? counts[index] : 0;
    for (std::size_t taken = 0; taken < wanted && cursor < stream.size(); ++cursor) {
      // Inserted spaces are dropped here and do not use up an item's count.
      if (!stream[cursor].source) continue;
      append_utf8(text, stream[cursor].ch);
      ++taken;
    }
    result.emplace_back(index, std::move(text));
  }
  return result;
}

}  // namespace pdf_kestrel
