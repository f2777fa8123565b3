/*
 * Turns the bytes of a ToUnicode CMap into a ToUnicodeMap by searching for keywords instead of
 * running the text as PostScript. The text is widened to code points, then searched for a code
 * width and a base map name. After that the bfchar sections and then the bfrange sections are read
 * through cursors into one ParseState. That order settles which entry wins when a code is given
 * twice. The code length is decided last, from the code space and from how the source codes were
 * written, before a named base map is merged underneath and gaps are filled.
 */
#include "fonts/tounicode_cmap.h"

#include <algorithm>
#include <vector>

#include "fonts/bcmap.h"
#include "fonts/font_log.h"
#include "fonts/utf8.h"

namespace pdf_kestrel {

namespace cmap_text {

std::u32string_view trim(std::u32string_view s) {
  while (!s.empty() && is_unicode_white_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_unicode_white_space(s.back())) s.remove_suffix(1);
  return s;
}

std::size_t find_from(std::u32string_view text, std::u32string_view what, std::size_t from) {
  if (from > text.size()) return std::u32string_view::npos;
  return text.find(what, from);
}

// Reads the first code space section only. Every closed string that holds digits overwrites the
// width, so <0000> <FFFF> ends with the four digits of FFFF and gives 2.
std::optional<std::size_t> codespace_width(std::u32string_view text) {
  constexpr std::u32string_view kBegin = U"begincodespacerange";
  const std::size_t b = find_from(text, kBegin, 0);
  if (b == std::u32string_view::npos) return std::nullopt;
  const std::size_t e = find_from(text, U"endcodespacerange", b + kBegin.size());
  if (e == std::u32string_view::npos) return std::nullopt;
  std::optional<std::size_t> width;
  bool in_string = false;
  std::size_t digits = 0;
  for (std::size_t i = b + kBegin.size(); i < e; ++i) {
    const char32_t c = text[i];
    if (c == '<') {
      in_string = true;
      digits = 0;
    } else if (c == '>') {
      // An odd digit count rounds up, so three digits make 2 bytes. An empty <> keeps the width
      // found before it.
      if (in_string && digits > 0) width = (digits + 1) / 2;
      in_string = false;
    } else if (in_string && ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'))) {
      ++digits;
    }
  }
  return width;
}

// Bytes the text would take in UTF-8, not its number of characters: a U+FFFD left by bad input
// counts as 3.
std::size_t utf8_length(std::u32string_view s) {
  std::size_t n = 0;
  for (char32_t c : s) n += c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
  return n;
}

void SectionCursor::skip_space() {
  while (pos < end && is_unicode_white_space(text[pos])) ++pos;
}

// Expects the "<" to be consumed already. An unclosed string takes the rest of the section and
// leaves the cursor at its end.
std::u32string_view SectionCursor::token() {
  const std::size_t start = pos;
  while (pos < end && text[pos] != '>') ++pos;
  const std::u32string_view t = text.substr(start, pos - start);
  if (pos < end) ++pos;
  return t;
}

// On failure the cursor rests on the character that did not fit, with the white space before it
// consumed.
std::optional<std::u32string_view> SectionCursor::open_token() {
  skip_space();
  if (at_end() || peek() != '<') return std::nullopt;
  ++pos;
  return token();
}

std::u32string_view SectionCursor::until_space() {
  const std::size_t s = pos;
  while (pos < end && !is_unicode_white_space(text[pos])) ++pos;
  return text.substr(s, pos - s);
}

void SectionCursor::skip_past_bracket() {
  while (pos < end && text[pos] != ']') ++pos;
  if (pos < end) ++pos;
}

}  // namespace cmap_text

namespace {

using cmap_text::find_from;
using cmap_text::trim;
constexpr auto npos = std::u32string_view::npos;

int hex_value(char32_t c) {
  if (c >= '0' && c <= '9') return static_cast<int>(c - '0');
  if (c >= 'A' && c <= 'F') return static_cast<int>(c - 'A' + 10);
  if (c >= 'a' && c <= 'f') return static_cast<int>(c - 'a' + 10);
  return -1;
}

using SectionReader = cmap_text::SectionCursor;

// Shared by both section readers. Source lengths are noted even for entries that are dropped
// later, because they tell how wide the codes were written, not which of them were usable.
struct ParseState {
  ToUnicodeMap map;
  std::vector<std::size_t> source_lengths;

  void note_source(std::u32string_view tok) {
    const auto t = trim(tok);
    if (!t.empty()) source_lengths.push_back(cmap_text::utf8_length(t));
  }
};

// Most destinations are one UTF-16 unit written as four digits: read here without the general
// path's intermediate strings. The unit, when `tok` is exactly four hex digits; decode_hex_destination
// gives that unit as the one character, or no destination when it is a surrogate.
std::optional<std::uint32_t> four_digit_unit(std::u32string_view tok) {
  if (tok.size() != 4) return std::nullopt;
  std::uint32_t u = 0;
  for (char32_t c : tok) {
    const int h = hex_value(c);
    if (h < 0) return std::nullopt;
    u = (u << 4) | static_cast<std::uint32_t>(h);
  }
  return u;
}

bool is_surrogate(std::uint32_t u) { return u >= 0xD800 && u <= 0xDFFF; }

// UTF-8 text of a destination, or nothing when it cannot be decoded. A lone surrogate is turned
// down here because the short path skips the surrogate checks of decode_hex_destination.
std::optional<std::string> destination_text(std::u32string_view tok) {
  if (const auto u = four_digit_unit(tok)) {
    if (is_surrogate(*u)) return std::nullopt;
    std::string out;
    append_utf8(out, static_cast<char32_t>(*u));
    return out;
  }
  auto d = decode_hex_destination(tok);
  if (!d) return std::nullopt;
  return encode_utf8(*d);
}

// Reads source and destination pairs until something other than "<" comes up, which ends the
// section but keeps the pairs already stored. A bad code or destination costs its own pair only.
void read_bfchar(SectionReader r, ParseState& st) {
  while (true) {
    const auto src = r.open_token();
    if (!src) return;
    st.note_source(*src);
    const auto dst = r.open_token();
    if (!dst) return;
    const auto code = parse_hex_code(*src);
    auto text = destination_text(*dst);
    if (code && text) st.map.char_map.insert_or_assign(*code, std::move(*text));
  }
}

// An entry is two codes followed by a single destination or a bracketed array. Single characters
// become ranges, while array elements and ligatures go to char_map code by code.
void read_bfrange(SectionReader r, ParseState& st) {
  while (true) {
    const auto first_tok = r.open_token();
    if (!first_tok) return;
    st.note_source(*first_tok);
    const auto last_tok = r.open_token();
    if (!last_tok) return;
    // The end test must come before peek(), which has no bounds check and would otherwise read
    // into the end keyword.
    r.skip_space();
    if (r.at_end()) return;
    const auto lo = parse_hex_code(*first_tok);
    const auto hi = parse_hex_code(*last_tok);
    if (r.peek() == '<') {
      ++r.pos;
      const std::u32string_view dst = r.token();
      if (const auto u = four_digit_unit(dst)) {
        if (lo && hi && !is_surrogate(*u)) st.map.ranges.push_back({*lo, *hi, *u});
        continue;
      }
      const auto d = decode_hex_destination(dst);
      // Reaches destinations not written as four plain digits, such as <41> or <00 41>. Several
      // characters over more than one code match neither branch, and the entry is dropped.
      if (lo && hi && d && d->size() == 1) {
        st.map.ranges.push_back({*lo, *hi, static_cast<std::uint32_t>((*d)[0])});
      } else if (lo && hi && d && *lo == *hi && !d->empty()) {
        // A one-code range to a ligature ("ti") reads as a bfchar would; a bfchar of that code still wins.
        st.map.char_map.try_emplace(*lo, encode_utf8(*d));
      }
    } else if (r.peek() == '[') {
      ++r.pos;
      // Without usable codes the array is still stepped over, so that the next entry can be read.
      if (!lo || !hi) {
        r.skip_past_bracket();
        continue;
      }
      std::uint16_t counter = *lo;
      // Taking the larger code means the counter starts at or below the limit and meets it before
      // it could wrap past FFFF. For a reversed pair such as <0012> <0010> the limit is 0012, so
      // one element is used.
      const std::uint16_t limit = std::max(*lo, *hi);
      while (true) {
        r.skip_space();
        if (r.at_end()) return;
        const char32_t c = r.peek();
        if (c == ']') {
          ++r.pos;
          break;
        }
        if (c != '<') return;
        ++r.pos;
        // An element that cannot be decoded still uses up its code: the counter moves on and that
        // code gets no entry here.
        if (auto text = destination_text(r.token())) st.map.char_map.insert_or_assign(counter, std::move(*text));
        // Surplus elements are skipped: <0010> <0012> with four elements stops after the third.
        if (counter == limit) {
          r.skip_past_bracket();
          break;
        }
        ++counter;
      }
    } else {
      return;
    }
  }
}

// Finds the first line where a token starting with "/" stands directly before usecmap, and returns
// it without the slash. A name on the previous line is not seen.
std::optional<std::string> usecmap_name(std::u32string_view text) {
  // Most maps name no base map: one search of the whole text settles that.
  if (text.find(U"usecmap") == npos) return std::nullopt;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t nl = text.find(U'\n', start);
    if (nl == npos) nl = text.size();
    std::u32string_view line = text.substr(start, nl - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.find(U"usecmap") != npos) {
      std::vector<std::u32string_view> tokens;
      std::size_t i = 0;
      while (i < line.size()) {
        while (i < line.size() && is_unicode_white_space(line[i])) ++i;
        const std::size_t s = i;
        while (i < line.size() && !is_unicode_white_space(line[i])) ++i;
        if (i > s) tokens.push_back(line.substr(s, i - s));
      }
      for (std::size_t k = 1; k < tokens.size(); ++k) {
        if (tokens[k] == U"usecmap" && !tokens[k - 1].empty() && tokens[k - 1][0] == '/')
          return encode_utf8(tokens[k - 1].substr(1));
      }
    }
    if (nl == text.size()) break;
    start = nl + 1;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::uint16_t> parse_hex_code(std::u32string_view text) {
  auto t = trim(text);
  if (!t.empty() && t.front() == '+') t.remove_prefix(1);
  if (t.empty()) return std::nullopt;
  std::uint32_t v = 0;
  for (char32_t c : t) {
    const int h = hex_value(c);
    if (h < 0) return std::nullopt;
    v = (v << 4) | static_cast<std::uint32_t>(h);
    // Checking after every digit keeps the shift from overflowing, yet allows leading zeros:
    // 00FFFF passes, 10000 does not.
    if (v > 0xFFFF) return std::nullopt;
  }
  return static_cast<std::uint16_t>(v);
}

// Drops white space, pairs the digits into bytes and reads those as big-endian UTF-16, except that
// a lone byte is a character by itself. One bad pair or unpaired surrogate rejects the whole
// destination.
std::optional<std::u32string> decode_hex_destination(std::u32string_view text) {
  std::u32string s;
  for (char32_t c : text) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r') continue;
    s.push_back(c);
  }
  if (s.empty() || cmap_text::utf8_length(s) % 2 != 0) return std::nullopt;
  std::vector<std::uint8_t> bytes;
  for (std::size_t i = 0; i + 1 < s.size(); i += 2) {
    const char32_t a = s[i], b = s[i + 1];
    // A plus sign stands in for the first digit of a pair: "+041" gives the bytes 00 and 41, hence
    // "A".
    if (a == '+' && hex_value(b) >= 0) {
      bytes.push_back(static_cast<std::uint8_t>(hex_value(b)));
      continue;
    }
    const int ha = hex_value(a), hb = hex_value(b);
    if (ha < 0 || hb < 0) return std::nullopt;
    bytes.push_back(static_cast<std::uint8_t>(ha * 16 + hb));
  }
  if (bytes.size() == 1) {
    const std::uint8_t b = bytes[0];
    // A lone control byte is no text, apart from tab and line feed: 09 is kept, 0D is refused.
    if ((b < 0x20 && b != 0x09 && b != 0x0A) || (b >= 0x7F && b <= 0x9F)) return std::nullopt;
    return std::u32string(1, static_cast<char32_t>(b));
  }
  if (bytes.size() % 2 != 0) return std::nullopt;
  std::u32string out;
  for (std::size_t i = 0; i < bytes.size(); i += 2) {
    const char32_t u = static_cast<char32_t>((bytes[i] << 8) | bytes[i + 1]);
    if (u >= 0xD800 && u <= 0xDBFF) {
      if (i + 3 >= bytes.size()) return std::nullopt;
      const char32_t l = static_cast<char32_t>((bytes[i + 2] << 8) | bytes[i + 3]);
      if (l < 0xDC00 || l > 0xDFFF) return std::nullopt;
      // D835 DC00 gives 10000 + (35 << 10) + 0 = 1D400, all in hexadecimal. The extra step of i
      // then passes over the low unit.
      out.push_back(0x10000 + ((u - 0xD800) << 10) + (l - 0xDC00));
      i += 2;
    } else if (u >= 0xDC00 && u <= 0xDFFF) {
      return std::nullopt;
    } else {
      out.push_back(u);
    }
  }
  if (out.size() < 2) return out;
  const bool all_space = std::all_of(out.begin(), out.end(), is_unicode_white_space);
  const bool has_break = out.find_first_of(U"\t\n\r") != std::u32string::npos;
  // White space holding a break shrinks to one character: 0020 000A becomes a space, 0009 000A a
  // tab. 0020 00A0 has no break and stays as it is.
  if (all_space && has_break) return std::u32string(1, out.find(U'\t') != std::u32string::npos ? U'\t' : U' ');
  const bool has_soft = out.find(U'\u00AD') != std::u32string::npos;
  const bool all_dash = std::all_of(out.begin(), out.end(), [](char32_t c) {
    return c == '-' || c == 0xAD || c == 0x2010 || c == 0x2011 || c == 0x2012 || c == 0x2013 || c == 0x2212;
  });
  // A soft hyphen among dashes collapses to "-", so 00AD 002D gives one hyphen, while 002D 002D
  // keeps both.
  if (has_soft && all_dash) return std::u32string(1, U'-');
  return out;
}

std::optional<ToUnicodeMap> parse_tounicode_cmap(std::span<const std::uint8_t> bytes) {
  // Plain ASCII text, the usual case, widens byte for byte.
  const bool ascii = std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b < 0x80; });
  const std::u32string owned =
      ascii ? std::u32string(bytes.begin(), bytes.end())
            : decode_utf8_lossy(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  // All cursors and tokens are views into `owned`, which therefore has to outlive the parsing.
  const std::u32string_view text = owned;
  const auto space = cmap_text::codespace_width(text);
  const auto use = usecmap_name(text);
  ParseState st;
  auto always = [] { return true; };
  // bfchar sections must be read before bfrange sections, wherever they stand in the text: array
  // entries then overwrite a bfchar of the same code, and one-code ligature ranges give way to it.
  cmap_text::for_each_section(text, U"beginbfchar", U"endbfchar", false, [&](SectionReader r) { read_bfchar(r, st); }, always);
  cmap_text::for_each_section(text, U"beginbfrange", U"endbfrange", false, [&](SectionReader r) { read_bfrange(r, st); },
                              always);
  // Tested before the base map is loaded, so a text that only names a base yields nothing.
  if (st.map.empty()) return std::nullopt;

  const auto& lens = st.source_lengths;
  const std::size_t longest = lens.empty() ? 0 : *std::max_element(lens.begin(), lens.end());
  if (space) {
    std::size_t w = *space;
    // A two-byte code space is overruled when no source is longer than two characters: <0000>
    // <FFFF> with the lone source <41> gives 1, but one <0042> among the sources keeps 2.
    if (w == 2 && !lens.empty() && longest <= 2) w = 1;
    st.map.code_byte_length = static_cast<std::uint8_t>(std::min<std::size_t>(w, 255));
  } else {
    st.map.code_byte_length = lens.empty() ? 2 : (longest <= 2 ? 1 : 2);
  }
  auto& rs = st.map.ranges;
  std::sort(rs.begin(), rs.end(), [](const CodeRange& a, const CodeRange& b) { return a.first_code < b.first_code; });

  ToUnicodeMap map = std::move(st.map);
  if (use) {
    if (auto base = load_predefined_unicode_cmap(*use)) {
      map = merge_tounicode_maps(std::move(*base), std::move(map));
    } else {
      font_logger(kToUnicodeLog)->warn("usecmap={} could not be loaded", *use);
    }
  }
  // Runs after the merge, so that it works on the base entries too.
  fill_code_map_gaps(map);
  return map;
}

}  // namespace pdf_kestrel
