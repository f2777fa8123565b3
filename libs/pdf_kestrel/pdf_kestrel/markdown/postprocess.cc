#include "pdf_kestrel/markdown/postprocess.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "pdf_kestrel/text/char_classes.h"
#include "pdf_kestrel/text/normalize.h"
#include "pdf_kestrel/text/page_numbers.h"
#include "pdf_kestrel/text/utf8_text.h"
#include "pdf_kestrel/text/white_space.h"
#include "pdf_kestrel/types.h"

namespace pdf_kestrel {

namespace {

// Where a match lies in the text and its groups: views into the text.
using Piece = std::string_view;

bool is_latin_letter(std::string_view text, std::size_t at, std::size_t& end) {
  // The accented letters of the Western European languages, all two bytes: 0xC3 and one of these.
  static constexpr std::string_view kAccentedSecondBytes =
      "\xA1\xA0\xA2\xA3\xA9\xA8\xAA\xAD\xAF\xB3\xB4\xB5\xB6\xBA\xA7\xB1\x81\x80\x82\x83\x89\x88\x8A\x8D\x8F\x93\x94"
      "\x95\x96\x9A\x87\x91";
  if (at >= text.size()) return false;
  const char c = text[at];
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) {
    end = at + 1;
    return true;
  }
  if (c == '\xC3' && at + 1 < text.size() && kAccentedSecondBytes.find(text[at + 1]) != std::string_view::npos) {
    end = at + 2;
    return true;
  }
  return false;
}

// Whether the line holding `at` is a row of a table: a cell's text is printed as it is,
// so "CITIBANK - TRAVEL" in a cell is never a hyphen to repair.
bool in_table_row(std::string_view text, std::size_t at) {
  const std::size_t line_start = at == 0 ? 0 : text.rfind('\n', at - 1);
  const std::string_view line = text.substr(line_start == std::string_view::npos ? 0 : line_start + 1);
  return trim_white_space_start(line).starts_with('|');
}

// The leftmost "<letter> - <letter>" at or after pos outside table rows, Latin letters only;
// groups: the two letters.
// Where " - " is first found at or after `from`: found from its hyphen, which prose holds far
// more rarely than a space.
std::size_t find_spaced_dash(std::string_view text, std::size_t from) {
  for (std::size_t dash = text.find('-', from + 1); dash != std::string_view::npos; dash = text.find('-', dash + 1))
    if (text[dash - 1] == ' ' && dash + 1 < text.size() && text[dash + 1] == ' ') return dash - 1;
  return std::string_view::npos;
}

bool find_spaced_hyphen(std::string_view text, std::size_t pos, Piece* match) {
  for (std::size_t at = find_spaced_dash(text, pos); at != std::string_view::npos; at = find_spaced_dash(text, at + 1)) {
    if (in_table_row(text, at)) continue;
    std::size_t first = std::string_view::npos, end = 0, second_end = 0;
    if (at >= pos + 1 && is_latin_letter(text, at - 1, end) && end == at) first = at - 1;
    else if (at >= pos + 2 && is_latin_letter(text, at - 2, end) && end == at) first = at - 2;
    if (first == std::string_view::npos || !is_latin_letter(text, at + 3, second_end)) continue;
    match[0] = text.substr(first, second_end - first);
    match[1] = text.substr(first, at - first);
    match[2] = text.substr(at + 3, second_end - at - 3);
    return true;
  }
  return false;
}

// The leftmost run of four dots or more at or after pos.
bool find_dot_run(std::string_view text, std::size_t pos, Piece* match) {
  const std::size_t at = text.find("....", pos);
  if (at == std::string_view::npos) return false;
  match[0] = text.substr(at, std::min(text.find_first_not_of('.', at), text.size()) - at);
  return true;
}

// The length of the character at `at` and its value, read by the shape of its bytes
// and its value: a lead byte C2-F4 and its continuation bytes, so that surrogates and
// long forms (taken by their value) pass as characters of a link; 0 for a byte that
// starts none and for a value beyond U+10FFFF.
std::size_t loose_char_at(std::string_view text, std::size_t at, UChar32& c) {
  const auto lead = static_cast<std::uint8_t>(text[at]);
  std::size_t len = 0;
  if (lead < 0x80) len = 1;
  else if (lead >= 0xC2 && lead <= 0xDF) len = 2;
  else if (lead >= 0xE0 && lead <= 0xEF) len = 3;
  else if (lead >= 0xF0 && lead <= 0xF4) len = 4;
  if (len == 0 || at + len > text.size()) return 0;
  c = len == 1 ? lead : lead & (0x7F >> len);
  for (std::size_t k = 1; k < len; ++k) {
    const auto b = static_cast<std::uint8_t>(text[at + k]);
    if ((b & 0xC0) != 0x80) return 0;
    c = (c << 6) | (b & 0x3F);
  }
  return c <= 0x10FFFF ? len : 0;
}

// The leftmost bare link at or after pos: "http://" or "https://", then the characters up
// to a Unicode blank, "<", ">", ")", "]" or a byte that starts no character, less the
// ".", "," and ";" that end it; at least two characters after the "//".
bool find_url(std::string_view text, std::size_t pos, Piece* match) {
  for (std::size_t at = text.find("http", pos); at != std::string_view::npos; at = text.find("http", at + 1)) {
    std::size_t rest = at + 4;
    if (text.substr(rest).starts_with("s://")) rest += 4;
    else if (text.substr(rest).starts_with("://")) rest += 3;
    else continue;
    std::size_t end = rest, chars = 0, kept_end = rest, kept_chars = 0;
    while (end < text.size()) {
      UChar32 c = 0;
      const std::size_t len = loose_char_at(text, end, c);
      if (len == 0 || is_white_space_char(static_cast<char32_t>(c)) || c == '<' || c == '>' || c == ')' || c == ']') break;
      end += len;
      ++chars;
      if (c != '.' && c != ',' && c != ';') {
        kept_end = end;
        kept_chars = chars;
      }
    }
    if (kept_chars < 2) continue;
    match[0] = text.substr(at, kept_end - at);
    return true;
  }
  return false;
}

std::size_t offset_in(const std::string& text, const Piece& piece) {
  return static_cast<std::size_t>(piece.data() - text.data());
}

// Calls `each(line)` for every piece between line feeds, a trailing empty piece included.
void for_each_line(std::string_view text, const std::function<void(std::string_view)>& each) {
  for (std::size_t start = 0;;) {
    const std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) {
      each(text.substr(start));
      return;
    }
    each(text.substr(start, end - start));
    start = end + 1;
  }
}

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  for_each_line(text, [&](std::string_view line) { lines.push_back(line); });
  return lines;
}

bool is_fence_line(std::string_view line) { return trim_white_space_start(line).starts_with("```"); }

// Every match of `re` in `text`, left to right without overlap, replaced by what
// `rewrite` writes for it (it gets the groups, the whole match first, and the text
// before the match as written so far). True when some match was rewritten differently.
// `find(text, pos, match)` fills the leftmost match at or after pos, the whole match first.
template <class Find, class Rewrite>
bool replace_matches(std::string& text, Find find, int groups, Rewrite rewrite) {
  std::vector<Piece> match(static_cast<std::size_t>(groups) + 1);
  std::string out;
  std::size_t copied = 0, pos = 0;
  bool changed = false;
  while (pos <= text.size() && find(text, pos, match.data())) {
    const std::size_t start = offset_in(text, match[0]), end = start + match[0].size();
    out.append(text, copied, start - copied);
    const std::size_t before = out.size();
    rewrite(match, start, out);
    changed = changed || std::string_view(out).substr(before) != std::string_view(match[0].data(), match[0].size());
    copied = end;
    pos = end > start ? end : end + 1;
  }
  if (copied == 0 && !changed) return false;
  out.append(text, copied, std::string::npos);
  text = std::move(out);
  return changed;
}

using WordSet = std::unordered_set<std::string>;

bool is_general_letter(UChar32 c) {
  if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  const std::int8_t type = u_charType(c);
  return type >= U_UPPERCASE_LETTER && type <= U_OTHER_LETTER;
}

// The end of the maximal run of letters from `at` and how many letters it holds.
std::pair<std::size_t, std::size_t> letter_run(std::string_view text, std::size_t at) {
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto n = static_cast<std::int32_t>(text.size());
  auto i = static_cast<std::int32_t>(at);
  std::size_t letters = 0;
  while (i < n) {
    std::int32_t next = i;
    UChar32 c;
    U8_NEXT(s, next, n, c);
    if (c < 0 || !is_general_letter(c)) break;
    i = next;
    ++letters;
  }
  return {static_cast<std::size_t>(i), letters};
}

std::size_t stars_at(std::string_view text, std::size_t at) {
  std::size_t end = at;
  while (end < text.size() && text[end] == '*') ++end;
  return end - at;
}

// What lies between the hyphen and the second word of a split word.
enum class Break : std::uint8_t {
  Blank,       // (\p{L}{2,})- (\p{L}{2,})
  Emphasised,  // (\p{L}{2,})-(\*{1,2}) (\*{1,2})(\p{L}{2,})
  Joined,      // (\p{L}{2,})-(\p{L}{2,})
};

// The leftmost match at or after `pos` of the break's pattern, with its groups in
// `match` (the whole first). Scanned by hand: compiling these Unicode-class patterns
// cost a fresh process more than the rest of a small page. A match starts where the
// letters before a hyphen start (or at pos), both letter runs are maximal, and the star
// runs are exactly one or two long.
bool find_break(std::string_view text, std::size_t pos, Break kind, Piece* match) {
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto n = static_cast<std::int32_t>(text.size());
  for (std::size_t i = pos; i < text.size();) {
    const auto [first_end, first_letters] = letter_run(text, i);
    if (first_end == i) {
      auto next = static_cast<std::int32_t>(i);
      UChar32 c;
      U8_NEXT(s, next, n, c);
      i = static_cast<std::size_t>(next);
      continue;
    }
    if (first_letters >= 2 && first_end < text.size() && text[first_end] == '-') {
      std::size_t at = first_end + 1, stars_before = 0, stars_after = 0;
      bool fits = true;
      if (kind == Break::Blank) {
        fits = at < text.size() && text[at] == ' ';
        ++at;
      } else if (kind == Break::Emphasised) {
        stars_before = stars_at(text, at);
        at += stars_before;
        fits = stars_before >= 1 && stars_before <= 2 && at < text.size() && text[at] == ' ';
        ++at;
        stars_after = stars_at(text, at);
        at += stars_after;
        fits = fits && stars_after >= 1 && stars_after <= 2;
      }
      if (fits) {
        const auto [second_end, second_letters] = letter_run(text, at);
        if (second_letters >= 2) {
          auto piece = [&](std::size_t from, std::size_t to) { return Piece(text.data() + from, to - from); };
          match[0] = piece(i, second_end);
          match[1] = piece(i, first_end);
          if (kind == Break::Emphasised) {
            match[2] = piece(first_end + 1, first_end + 1 + stars_before);
            match[3] = piece(at - stars_after, at);
            match[4] = piece(at, second_end);
          } else {
            match[2] = piece(at, second_end);
          }
          return true;
        }
      }
    }
    i = first_end;
  }
  return false;
}

auto break_finder(Break kind) {
  return [kind](const std::string& text, std::size_t pos, Piece* match) { return find_break(text, pos, kind, match); };
}

// Every match of the word pattern, \p{L}{3,}, lower-cased into `words`: the matches are
// the maximal runs of three or more letters, found here in one pass instead of one
// pattern search per word.
void add_letter_runs(std::string_view text, WordSet& words) {
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto n = static_cast<std::int32_t>(text.size());
  std::int32_t run_start = 0, letters = 0;
  auto close = [&](std::int32_t end) {
    if (letters >= 3) {
      // Short words stay in the string's own buffer: no allocation per word.
      std::string lowered =
          unicode_lower(text.substr(static_cast<std::size_t>(run_start), static_cast<std::size_t>(end - run_start)));
      if (!words.contains(lowered)) words.insert(std::move(lowered));
    }
    letters = 0;
  };
  for (std::int32_t i = 0; i < n;) {
    const std::int32_t at = i;
    UChar32 c;
    U8_NEXT(s, i, n, c);
    if (c >= 0 && is_general_letter(c)) {
      if (letters == 0) run_start = at;
      ++letters;
    } else {
      close(at);
    }
  }
  close(n);
}

// The words and hyphenated compounds of the text outside code blocks, with the broken
// words taken out so that they never count as their own evidence.
struct Evidence {
  WordSet words, compounds;

  explicit Evidence(std::string_view text) {
    std::string kept;
    kept.reserve(text.size());
    bool in_code = false;
    for_each_line(text, [&](std::string_view line) {
      if (is_fence_line(line)) {
        in_code = !in_code;
        return;
      }
      if (in_code) return;
      kept += line;
      kept += '\n';
    });
    if (kept.find('-') != std::string::npos) {
      auto blank = [](const std::vector<Piece>&, std::size_t, std::string& out) { out += ' '; };
      replace_matches(kept, break_finder(Break::Emphasised), 4, blank);
      replace_matches(kept, break_finder(Break::Blank), 2, blank);
    }
    add_letter_runs(kept, words);
    Piece m[3];
    if (kept.find('-') == std::string::npos) return;
    for (std::size_t pos = 0; find_break(kept, pos, Break::Joined, m);) {
      compounds.insert(unicode_lower(std::string_view(m[1].data(), m[1].size())) + "-" +
                       unicode_lower(std::string_view(m[2].data(), m[2].size())));
      pos = offset_in(kept, m[0]) + m[0].size();
    }
  }
};

enum class Join : std::uint8_t { Keep, Join, Hyphenate };

bool listed(std::span<const std::string_view> words, std::string_view lower) {
  return std::find(words.begin(), words.end(), lower) != words.end();
}
// Lower-cased words that follow a suspended hyphen ("first- and second-order").
bool is_conjunction(std::string_view lower) {
  static constexpr std::string_view kWords[] = {"and", "or", "nor", "to", "und", "oder", "et", "ou", "bis"};
  return listed(kWords, lower);
}
// Words that open many compounds ("well-known", "self-test") but are no syllable of a
// longer word followed by four letters or more.
bool opens_compounds(std::string_view lower) {
  static constexpr std::string_view kWords[] = {"well", "self", "ill", "half", "cross", "high", "low", "long",
                                                "short", "full", "first", "second", "third", "two", "three"};
  return listed(kWords, lower);
}

Join join_decision(std::string_view a, std::string_view b, const Evidence& evidence) {
  const std::size_t b_chars = utf8_char_count(b);
  if (utf8_char_count(a) + b_chars > 40) return Join::Keep;
  const std::string la = unicode_lower(a), lb = unicode_lower(b);
  std::string joined(a);
  joined += b;
  if (evidence.words.contains(unicode_lower(joined))) return Join::Join;
  if (evidence.compounds.contains(la + "-" + lb)) return Join::Hyphenate;
  const std::vector<char32_t> first = utf8_code_points(truncate_chars(b, 1));
  if (!first.empty() && is_upper_case(first.front())) return Join::Hyphenate;
  if (b_chars >= 4 && evidence.words.contains(la) && evidence.words.contains(lb)) return Join::Hyphenate;
  // Nothing on the page tells: a word broken at a line end is far more common than a hyphen
  // and a blank inside a line, which the text keeps before a conjunction ("pre- and
  // post-war", "uni- ou bilatéral").
  if (is_conjunction(lb)) return Join::Keep;
  if (b_chars >= 4 && opens_compounds(la)) return Join::Hyphenate;
  // Two letters before the hyphen are as often a compound's first part ("ci-dessus", "co-
  // author") as a broken word's, unless a long rest follows ("re- ceiving").
  const std::size_t a_chars = utf8_char_count(a);
  return a_chars >= 3 || (a_chars == 2 && b_chars >= 7) ? Join::Join : Join::Keep;
}

// One rewrite pass over a line; true when it changed.
bool repair_pass(std::string& line, const Evidence& evidence) {
  auto write = [&](std::string& out, const Piece& whole, std::string_view a, std::string_view b) {
    switch (join_decision(a, b, evidence)) {
      case Join::Join: out.append(a).append(b); break;
      case Join::Hyphenate: out.append(a).append("-").append(b); break;
      case Join::Keep: out.append(whole.data(), whole.size()); break;
    }
  };
  auto view = [](const Piece& p) { return std::string_view(p.data(), p.size()); };
  const bool emphasised = replace_matches(line, break_finder(Break::Emphasised), 4,
                                          [&](const std::vector<Piece>& m, std::size_t, std::string& out) {
                                            if (view(m[2]) != view(m[3])) out.append(view(m[0]));
                                            else write(out, m[0], view(m[1]), view(m[4]));
                                          });
  const bool plain = replace_matches(line, break_finder(Break::Blank), 2, [&](const std::vector<Piece>& m, std::size_t, std::string& out) {
    write(out, m[0], view(m[1]), view(m[2]));
  });
  return emphasised || plain;
}

void repair_hyphenation(std::string& text) {
  replace_matches(text, find_spaced_hyphen, 2, [](const std::vector<Piece>& m, std::size_t, std::string& out) {
    out.append(m[1]).append("-").append(m[2]);
  });
  // Nothing to repair without a hyphen before a blank; the sets are then never needed.
  if (text.find("- ") == std::string::npos && text.find("-*") == std::string::npos) return;
  std::optional<Evidence> evidence;
  std::string out;
  out.reserve(text.size());
  bool in_code = false, first = true;
  for_each_line(text, [&](std::string_view line) {
    if (!first) out += '\n';
    first = false;
    if (is_fence_line(line)) {
      in_code = !in_code;
      if (in_code) {
        out += line;
        return;
      }
    } else if (in_code) {
      out += line;
      return;
    }
    if (trim_white_space_start(line).starts_with('|') || line.find('-') == std::string_view::npos) {
      out += line;
      return;
    }
    std::string current(line);
    if (!evidence) evidence.emplace(text);
    // Each changing pass removes one blank after a hyphen, so this ends.
    while (repair_pass(current, *evidence)) {
    }
    out += current;
  });
  text = std::move(out);
}

// The kept lines are moved down in place: every decision is taken over the untouched text
// first, as a line's test reads the lines on both sides of it.
void strip_page_number_lines(std::string& text) {
  const std::vector<std::string_view> lines = split_lines(text);
  const std::size_t n = lines.size();
  auto blank = [&](std::size_t i) { return trim_white_space(lines[i]).empty(); };
  auto rule = [&](std::size_t i) { return trim_white_space(lines[i]) == "---"; };
  std::vector<bool> dropped(n, false);
  for (std::size_t i = 0; i < n; ++i) {
    // Every page-number line starts with a digit, "-" or "page"; others skip the test.
    const std::string_view t = trim_white_space(lines[i]);
    const char lead = t.empty() ? ' ' : t.front();
    if (((lead >= '0' && lead <= '9') || lead == '-' || lead == 'p' || lead == 'P') && is_page_number_line(t)) {
      const bool last = i + 1 == n;
      const bool bounded = i == 0 || blank(i - 1) || rule(i - 1);
      const bool drop = (!last && rule(i + 1)) || (!last && bounded && blank(i + 1)) ||
                        (!last && blank(i + 1) && i + 2 < n && rule(i + 2)) || (last && bounded);
      dropped[i] = drop;
    }
  }
  std::size_t written = 0;
  bool first = true;
  for (std::size_t i = 0; i < n; ++i) {
    if (dropped[i]) continue;
    if (!first) text[written++] = '\n';
    first = false;
    // A kept line never starts before the place it is written to.
    const std::size_t from = static_cast<std::size_t>(lines[i].data() - text.data());
    std::char_traits<char>::move(text.data() + written, text.data() + from, lines[i].size());
    written += lines[i].size();
  }
  text.resize(written);
}

void link_bare_urls(std::string& text) {
  // Every link holds "://": looked for first, as a colon is far rarer in prose than an "h".
  if (text.find("://") == std::string::npos || text.find("http") == std::string::npos) return;
  std::size_t opens = 0, closes = 0, counted = 0;
  replace_matches(text, find_url, 0, [&](const std::vector<Piece>& m, std::size_t start, std::string& out) {
    // Running counts over the text before the match: a recount per match would make a
    // page full of links quadratic.
    for (; counted < start; ++counted) {
      if (text[counted] == '[') ++opens;
      else if (text[counted] == ']') ++closes;
    }
    const std::string_view link(m[0].data(), m[0].size());
    const bool target = start >= 2 && text.compare(start - 2, 2, "](") == 0;
    if (target || opens > closes) {
      out += link;
      return;
    }
    out += '[';
    out += link;
    out += "](";
    out += link;
    out += ')';
  });
}

// Takes bytes out of a text in place, in ascending order: the stretches between them are moved
// down once each, and a text none is taken from is not moved at all.
class ByteDropper {
 public:
  explicit ByteDropper(std::string& text) : text_(text) {}
  void drop(std::size_t at) {
    keep_until(at);
    read_ = at + 1;
  }
  void finish() {
    keep_until(text_.size());
    text_.resize(written_);
  }

 private:
  void keep_until(std::size_t end) {
    if (written_ != read_) std::memmove(text_.data() + written_, text_.data() + read_, end - read_);
    written_ += end - read_;
  }
  std::string& text_;
  std::size_t written_ = 0, read_ = 0;
};

// The passes below take their decisions over the text as read: a byte taken out is always one
// of the input's, so the bytes before and after a place are the input's own.
// A space right before a closing bracket goes.
void drop_blank_before_bracket(std::string& text) {
  ByteDropper dropper(text);
  for (std::size_t at = text.find(']'); at != std::string::npos; at = text.find(']', at + 1))
    if (at > 0 && text[at - 1] == ' ') dropper.drop(at - 1);
  dropper.finish();
}

bool white_space_at(std::string_view text, std::size_t at) {
  const auto byte = static_cast<unsigned char>(text[at]);
  if (byte < 0x80) return is_white_space_char(byte);
  const std::vector<char32_t> c = utf8_code_points(truncate_chars(text.substr(at), 1));
  return !c.empty() && is_white_space_char(c.front());
}

// 80 in each byte of the word that equals `byte`: low seven bits plus 7F reach the top bit
// unless they are all clear, and neither that sum nor the byte itself has it only for a zero.
std::uint64_t byte_marks(std::uint64_t word, char byte) {
  constexpr std::uint64_t kLows = 0x7F7F7F7F7F7F7F7Full;
  const std::uint64_t apart = word ^ (0x0101010101010101ull * static_cast<unsigned char>(byte));
  return ~(((apart & kLows) + kLows) | apart | kLows);
}

// A space before a comma, full stop or semicolon goes when the mark ends the text or a word (a
// table's bar or white space follows it), but not before the first dot of "..".
void drop_blank_before_punctuation(std::string& text) {
  ByteDropper dropper(text);
  auto consider = [&](std::size_t i) {
    const char c = text[i];
    if ((c != ',' && c != '.' && c != ';') || text[i - 1] != ' ') return;
    const bool last = i + 1 == text.size();
    bool drop = last || text[i + 1] == '|' || white_space_at(text, i + 1);
    if (c == '.' && !last && text[i + 1] == '.') drop = false;
    if (drop) dropper.drop(i - 1);
  };
  // Eight places at once: a word of marks whose bytes before are spaces, read a byte at a time.
  std::size_t i = 1;
  for (; i + 8 <= text.size(); i += 8) {
    std::uint64_t here, before;
    std::memcpy(&here, text.data() + i, 8);
    std::memcpy(&before, text.data() + i - 1, 8);
    if ((byte_marks(before, ' ') & (byte_marks(here, ',') | byte_marks(here, '.') | byte_marks(here, ';'))) == 0)
      continue;
    for (std::size_t k = i; k < i + 8; ++k) consider(k);
  }
  for (; i < text.size(); ++i) consider(i);
  dropper.finish();
}

// Replacing "\n\n\n" by "\n\n" until none is left shortens every run of three or more
// line feeds to two; one pass does the same.
void collapse_empty_line_runs(std::string& text) {
  ByteDropper dropper(text);
  for (std::size_t at = text.find('\n'); at != std::string::npos;) {
    std::size_t end = at;
    while (end < text.size() && text[end] == '\n') ++end;
    for (std::size_t k = at + 2; k < end; ++k) dropper.drop(k);
    at = text.find('\n', end);
  }
  dropper.finish();
}

}  // namespace

namespace {

// Where the first two spaces in a row start in `text` from `from`, or npos. Eight starts are
// tried at once: a place where the byte and the one after it are both spaces leaves a zero
// byte in `hit`, and the borrow test below sees a zero byte in a word if and only if there is
// one; the block that has it is then read a byte at a time.
std::size_t find_double_space(std::string_view text, std::size_t from) {
  constexpr std::uint64_t kSpaces = 0x2020202020202020ull, kOnes = 0x0101010101010101ull,
                          kHighs = 0x8080808080808080ull;
  std::size_t i = from;
  for (; i + 9 <= text.size(); i += 8) {
    std::uint64_t here, next;
    std::memcpy(&here, text.data() + i, 8);
    std::memcpy(&next, text.data() + i + 1, 8);
    const std::uint64_t hit = (here ^ kSpaces) | (next ^ kSpaces);
    if (((hit - kOnes) & ~hit & kHighs) != 0) break;
  }
  for (; i + 1 < text.size(); ++i)
    if (text[i] == ' ' && text[i + 1] == ' ') return i;
  return std::string_view::npos;
}

}  // namespace

void collapse_inner_spaces(std::string& text) {
  // Written over the text as it is read, a line at a time; the line's view is read ahead of
  // the writing, which never passes it.
  std::size_t written = 0;
  bool first = true;
  for_each_line(text, [&](std::string_view line) {
    if (!first && written > 0) text[written++] = '\n';
    first = false;
    // Stretches are moved down only once a run has been shortened; before that they stay.
    auto keep = [&](std::string_view piece) {
      const std::size_t from = static_cast<std::size_t>(piece.data() - text.data());
      if (from != written) std::memmove(text.data() + written, piece.data(), piece.size());
      written += piece.size();
    };
    const std::string_view rest = trim_white_space_start(line);
    keep(line.substr(0, line.size() - rest.size()));
    // A run of spaces keeps its first one.
    std::size_t at = 0;
    while (at < rest.size()) {
      const std::size_t run = find_double_space(rest, at);
      if (run == std::string_view::npos) {
        keep(rest.substr(at));
        break;
      }
      keep(rest.substr(at, run + 1 - at));
      at = run + 1;
      while (at < rest.size() && rest[at] == ' ') ++at;
    }
  });
  text.resize(written);
}

std::string postprocess_markdown(std::string text, const MarkdownOptions& options) {
  if (options.collapse_dot_leaders) {
    replace_matches(text, find_dot_run, 0, [](const std::vector<Piece>&, std::size_t, std::string& out) { out += " ... "; });
  }
  collapse_inner_spaces(text);
  if (options.repair_hyphenation) repair_hyphenation(text);
  if (options.strip_page_numbers) strip_page_number_lines(text);
  if (options.linkify_urls) link_bare_urls(text);
  collapse_inner_spaces(text);
  drop_blank_before_bracket(text);
  drop_blank_before_punctuation(text);
  collapse_empty_line_runs(text);
  const std::string_view trimmed = trim_white_space(text);
  const std::size_t lead = static_cast<std::size_t>(trimmed.data() - text.data()), size = trimmed.size();
  text.resize(lead + size);
  text.erase(0, lead);
  text += '\n';
  return text;
}

}  // namespace pdf_kestrel
