/*
 * Decodes PDF text strings into UTF-8, then normalizes, trims, splits, lower-cases and classifies
 * such text: page numbers, right-to-left letters, runs of digits or dots at an end. It also reads
 * number arrays out of PDF dictionaries and bytes out of hex. The functions keep no state between
 * calls. Trimming, splitting and prefix functions return views into the caller's text, which must
 * outlive them; functions that change characters return new strings. Tests that concern just ASCII
 * characters look at bytes, while characters beyond ASCII are decoded first and mostly judged by
 * ICU properties.
 */
#include "pdf_kestrel/text_utils.h"

#include <algorithm>
#include <array>
#include <charconv>

#include <qpdf/QUtil.hh>
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include "pdf_kestrel/fonts/glyph_names.h"
#include "pdf_kestrel/text/code_point_view.h"

namespace pdf_kestrel {

std::vector<char32_t> utf8_code_points(std::string_view text) {
  std::vector<char32_t> out;
  out.reserve(text.size());  // one allocation: never fewer bytes than characters
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  const std::int32_t n = static_cast<std::int32_t>(text.size());
  // U8_NEXT moves i past the sequence it reads, by at least one byte even when that is broken, so
  // the loop has no step of its own and still ends.
  for (std::int32_t i = 0; i < n;) {
    UChar32 c;
    U8_NEXT(s, i, n, c);
    out.push_back(c < 0 ? U'\uFFFD' : static_cast<char32_t>(c));
  }
  return out;
}

bool is_valid_utf8(std::string_view text) {
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  const std::int32_t n = static_cast<std::int32_t>(text.size());
  for (std::int32_t i = 0; i < n;) {
    UChar32 c;
    U8_NEXT(s, i, n, c);
    // ICU gives a negative value for a broken sequence: a lone continuation byte, an overlong
    // form, an encoded surrogate, or one cut short by the end.
    if (c < 0) return false;
  }
  return true;
}

// Counts characters but cuts at a byte offset, so a sequence is not split: "héllo" with n = 2
// gives the three bytes of "hé". A broken sequence counts as one character.
std::string_view truncate_chars(std::string_view text, std::size_t n) {
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  const std::int32_t size = static_cast<std::int32_t>(text.size());
  std::int32_t i = 0;
  for (std::size_t taken = 0; taken < n && i < size; ++taken) {
    UChar32 c;
    U8_NEXT(s, i, size, c);
    (void)c;
  }
  return text.substr(0, static_cast<std::size_t>(i));
}

std::string normalize_text(std::string_view text) {
  // Controls go first, so the character loop below deals just with the characters that need a
  // mapping.
  const std::string kept = strip_control_chars(text);
  std::string out;
  // Enough for the mappings below: a ligature takes three bytes of UTF-8 and its spelling at most
  // three, and the wide blanks shrink to one byte.
  out.reserve(text.size());
  for (char32_t c : CodePointView(kept)) {
    switch (c) {
      // Soft hyphen, zero-width characters, word joiner and byte order mark draw nothing but would
      // break comparisons of words. The `continue` belongs to the loop, so nothing is appended for
      // them.
      case 0x00AD: case 0x200B: case 0x200C: case 0x200D: case 0x2060: case 0xFEFF: continue;
      case 0xFB00: out += "ff"; continue;
      case 0xFB01: out += "fi"; continue;
      case 0xFB02: out += "fl"; continue;
      case 0xFB03: out += "ffi"; continue;
      case 0xFB04: out += "ffl"; continue;
      case 0xFB05: case 0xFB06: out += "st"; continue;
      default: break;
    }
    // Typographic blanks such as en space and thin space become a plain space. U+200B, next after
    // this range, was already dropped above; the no-break space U+00A0 lies outside it and stays.
    if (c >= 0x2000 && c <= 0x200A) {
      out.push_back(' ');
      continue;
    }
    append_utf8(out, c);
  }
  return out;
}

// The first two bytes choose the encoding: FE FF is UTF-16 big-endian, FF FE little-endian, and
// text with neither mark is read as PDFDocEncoding.
std::string decode_pdf_text_string(ByteView b) {
  const bool be = b.size() >= 2 && b[0] == 0xFE && b[1] == 0xFF;
  const bool le = b.size() >= 2 && b[0] == 0xFF && b[1] == 0xFE;
  if (!be && !le) return QUtil::pdf_doc_to_utf8(std::string(as_text(b)));
  std::string out;
  std::vector<char16_t> units;
  // Starts behind the byte order mark. The test on i + 1 leaves out an odd last byte, which has no
  // partner to form a unit.
  for (std::size_t i = 2; i + 1 < b.size(); i += 2)
    units.push_back(be ? static_cast<char16_t>(b[i] << 8 | b[i + 1]) : static_cast<char16_t>(b[i + 1] << 8 | b[i]));
  for (std::size_t i = 0; i < units.size(); ++i) {
    const char16_t u = units[i];
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
      // Each half of a surrogate pair carries ten bits. D83D DE00 gives 10000 + (3D << 10) + 200 =
      // 1F600, all in hex.
      append_utf8(out, 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (units[i + 1] - 0xDC00));
      // The low half is used up with the high one; without this step it would be read again as a
      // lone surrogate.
      ++i;
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      // A surrogate without its partner stands for no character. Just this unit is replaced, and
      // the next one is read on its own.
      append_utf8(out, 0xFFFD);
    } else {
      append_utf8(out, u);
    }
  }
  return out;
}

namespace {

// White_Space in ASCII is tab to carriage return and the space; only other text asks ICU.
bool is_unicode_space(char32_t c) {
  if (c < 0x80) return (c >= 9 && c <= 13) || c == ' ';
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE);
}

std::string_view trim(std::string_view s) {
  // Trims Unicode White_Space at both ends.
  const auto* p = reinterpret_cast<const std::uint8_t*>(s.data());
  std::int32_t start = 0, end = static_cast<std::int32_t>(s.size());
  while (start < end) {
    std::int32_t i = start;
    UChar32 c;
    U8_NEXT(p, i, end, c);
    // A broken sequence counts as text and stops the trim, so its bytes are kept.
    if (c < 0 || !is_unicode_space(static_cast<char32_t>(c))) break;
    start = i;
  }
  // Reads backwards but no further than `start`. For a text of white space alone the first loop
  // has already brought `start` to `end`, and the result is empty.
  while (end > start) {
    std::int32_t i = end;
    UChar32 c;
    U8_PREV(p, start, i, c);
    if (c < 0 || !is_unicode_space(static_cast<char32_t>(c))) break;
    end = i;
  }
  return s.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start));
}

// Splits at ASCII white space only: a no-break space stays inside its word, unlike in
// split_white_space.
std::vector<std::string_view> split_space(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (i < s.size()) {
    while (i < s.size() && space(s[i])) ++i;
    const std::size_t start = i;
    while (i < s.size() && !space(s[i])) ++i;
    if (i > start) out.push_back(s.substr(start, i - start));
  }
  return out;
}

// Changes A-Z and leaves other bytes alone, so the length and the byte offsets stay those of the
// input.
std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

}  // namespace

std::string_view trim_white_space(std::string_view text) { return trim(text); }

// Trims both ends, then takes back the tail: the distance between the two data pointers is the
// number of leading bytes removed. "  ab " trims to "ab" at offset 2, and the result is "ab ".
std::string_view trim_white_space_start(std::string_view text) {
  const std::string_view trimmed = trim(text);
  return trimmed.empty() ? trimmed : text.substr(static_cast<std::size_t>(trimmed.data() - text.data()));
}

std::string_view trim_white_space_end(std::string_view text) {
  const std::string_view trimmed = trim(text);
  // Leading bytes plus trimmed length is where the text ends: for "  ab " that is 2 + 2 = 4,
  // giving "  ab".
  return trimmed.empty() ? trimmed : text.substr(0, static_cast<std::size_t>(trimmed.data() - text.data()) + trimmed.size());
}

bool all_ascii_digits(std::string_view text) {
  // The test for empty is needed because all_of is true of an empty range, and callers take a true
  // answer to mean that there is a number.
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Has entries for ASCII bytes only, so a byte must be tested to be below 80 hex before it is used
// as an index.
constexpr std::array<bool, 128> kAsciiSpace = [] {
  std::array<bool, 128> t{};
  for (char c : std::string_view(" \t\n\v\f\r")) t[static_cast<std::uint8_t>(c)] = true;
  return t;
}();

std::vector<std::string_view> split_white_space(std::string_view text) {
  std::vector<std::string_view> out;
  out.reserve(16);  // a line's words in one allocation, most of the time
  const auto* p = reinterpret_cast<const std::uint8_t*>(text.data());
  const std::int32_t n = static_cast<std::int32_t>(text.size());
  // The byte offset where the current word began, or -1 between words. This way a run of several
  // white space characters yields no empty words.
  std::int32_t start = -1;
  for (std::int32_t i = 0; i < n;) {
    const std::int32_t at = i;
    bool space;
    if (p[i] < 0x80) {  // most text is ASCII: settled without decoding
      space = kAsciiSpace[p[i]];
      ++i;
    } else {
      UChar32 c;
      U8_NEXT(p, i, n, c);
      // A broken sequence is not white space, so its bytes stay in the word around them.
      space = c >= 0 && is_unicode_space(static_cast<char32_t>(c));
    }
    if (space && start >= 0) {
      out.push_back(text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(at - start)));
      start = -1;
    } else if (!space && start < 0) {
      start = at;
    }
  }
  // A word that reaches the end of the text has no white space after it to close it in the loop.
  if (start >= 0) out.push_back(text.substr(static_cast<std::size_t>(start)));
  return out;
}

std::string unicode_lower(std::string_view text) {
  // ASCII lower-cases byte by byte under every locale rule; only other text needs ICU.
  if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
    return ascii_lower(text);
  std::string out;
  icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())))
      .toLower(icu::Locale::getRoot())
      .toUTF8String(out);
  return out;
}

bool is_page_number_text(std::string_view text) {
  const std::string_view t = trim(text);
  if (t.empty()) return false;
  // Bare digits pass up to four of them: "2024" does, "12345" does not.
  if (t.size() <= 4 && all_ascii_digits(t)) return true;
  if (t.size() > 2 && t.front() == '-' && t.back() == '-') {
    // Digits between hyphens, as in "- 12 -", may have any length.
    if (all_ascii_digits(trim(t.substr(1, t.size() - 2)))) return true;
  }
  const std::string l = ascii_lower(t);
  if (l.size() > 3 && l.starts_with("page")) {
    // Splits what follows "page", so "page12" and "Page 12" read alike, while "pages 3" leaves "s"
    // as its first word and fails.
    const auto w = split_space(std::string_view(l).substr(4));
    if (w.empty()) return true;
    if (w.size() == 1) return w[0] == "of" || all_ascii_digits(w[0]);
    if (w.size() == 2) return w[0] == "of" && all_ascii_digits(w[1]);
    // Looks at the first three words at most; "page 3 of 10" passes by the first form.
    return (all_ascii_digits(w[0]) && w[1] == "of" && all_ascii_digits(w[2])) || (w[0] == "of" && all_ascii_digits(w[1]));
  }
  const auto w = split_space(l);
  return w.size() == 3 && all_ascii_digits(w[0]) && w[1] == "of" && all_ascii_digits(w[2]);
}

// Wider than is_page_number_text: it also takes a line that goes on after the number, as in "Page
// 7 Annual Report".
bool is_page_number_line(std::string_view text) {
  if (is_page_number_text(text)) return true;
  const std::string l = ascii_lower(trim(text));
  if (l.size() < 4 || !l.starts_with("page")) return false;
  std::string_view rest = std::string_view(l).substr(4);
  while (!rest.empty() && (rest[0] == ' ' || rest[0] == '\t' || rest[0] == '\n' || rest[0] == '\r')) rest.remove_prefix(1);
  if (rest.empty() || !(rest[0] >= '0' && rest[0] <= '9')) return false;
  std::size_t i = 0;
  while (i < rest.size() && rest[i] >= '0' && rest[i] <= '9') ++i;
  // The number must end at white space or at the end of the line, so "page 7a" is refused.
  return i == rest.size() || rest[i] == ' ' || rest[i] == '\t' || rest[i] == '\n' || rest[i] == '\r';
}

// Adds to the counts it is given and does not reset them, so one count can gather several texts.
// CJK letters go to neither side and do not sway the direction.
void count_rtl_letters(std::string_view text, RtlLetterCount& count) {
  for (char32_t c : CodePointView(text)) {
    if (!is_letter(c)) continue;
    if (is_rtl_char(c)) ++count.rtl;
    else if (!is_cjk_char(c)) ++count.other;
  }
}

bool text_is_rtl_dominant(std::string_view text) {
  RtlLetterCount count;
  count_rtl_letters(text, count);
  return count.reads_right_to_left();
}

std::optional<char32_t> mirror_bracket_char(char32_t c) {
  const UChar32 m = u_charMirror(static_cast<UChar32>(c));
  // ICU returns the character itself when it has no mirror image: "(" gives ")", a letter gives
  // nothing.
  if (m == static_cast<UChar32>(c)) return std::nullopt;
  return static_cast<char32_t>(m);
}

std::optional<StrongDirection> find_last_strong_bidi_class(std::u32string_view chars) {
  // The index is tested before it is lowered, so the first character is reached and an empty text
  // skips the loop. Digits, blanks and punctuation have no strong direction and are passed over:
  // "abc 12." is settled by its "c".
  for (std::size_t i = chars.size(); i-- > 0;) {
    if (chars[i] == 0xFFFE) continue;
    switch (u_charDirection(static_cast<UChar32>(chars[i]))) {
      case U_LEFT_TO_RIGHT: return StrongDirection::LeftToRight;
      case U_RIGHT_TO_LEFT:
      case U_RIGHT_TO_LEFT_ARABIC: return StrongDirection::RightToLeft;
      default: break;
    }
  }
  return std::nullopt;
}

bool is_letter(char32_t c) {
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) return true;
  // U+00AA is the first letter after ASCII, so no property lookup is needed below it.
  if (c <= 0xA9) return false;
  const UChar32 u = static_cast<UChar32>(c);
  // Some combining marks, such as Arabic vowel signs, are alphabetic too; leaving out the mark
  // categories keeps a vowelled letter from counting twice.
  return u_hasBinaryProperty(u, UCHAR_ALPHABETIC) && (U_GET_GC_MASK(u) & U_GC_M_MASK) == 0;
}

bool contains_rtl(std::string_view text) {
  for (char32_t c : CodePointView(text))
    if (is_letter(c) && is_rtl_char(c)) return true;
  return false;
}

// Stops at the second letter found, so a long right-to-left text is not read through.
bool has_two_rtl_letters(std::string_view text) {
  int seen = 0;
  for (char32_t c : CodePointView(text))
    if (is_letter(c) && is_rtl_char(c) && ++seen == 2) return true;
  return false;
}

std::vector<std::string_view> split_camel_case(std::string_view word) {
  std::vector<std::string_view> out;
  const auto* p = reinterpret_cast<const std::uint8_t*>(word.data());
  const std::int32_t n = static_cast<std::int32_t>(word.size());
  std::int32_t piece = 0;
  bool prev_lower = false;
  for (std::int32_t i = 0; i < n;) {
    const std::int32_t at = i;
    UChar32 c;
    U8_NEXT(p, i, n, c);
    const bool lower = (c >= 'a' && c <= 'z') || (c >= 0xAA && u_isULowercase(c));
    const bool upper = (c >= 'A' && c <= 'Z') || (c >= 0xC0 && u_isUUppercase(c));
    // Cuts just where a capital directly follows a small letter: "camelCase" gives "camel" and
    // "Case", while "PDFFile" and "Phone5S" stay whole.
    if (upper && prev_lower && at > piece) {
      out.push_back(word.substr(static_cast<std::size_t>(piece), static_cast<std::size_t>(at - piece)));
      piece = at;
    }
    prev_lower = lower;
  }
  if (n > piece) out.push_back(word.substr(static_cast<std::size_t>(piece)));
  return out;
}

namespace {

template <std::size_t N>
std::optional<std::array<double, N>> read_numbers(const Document& doc, Object dict, const std::string& key) {
  auto lookup = dict_lookup(dict, key);
  if (!lookup) return std::nullopt;
  Object value = lookup->value;
  if (lookup->reference) {
    auto resolved = doc.object(*lookup->target);
    if (!resolved) return std::nullopt;
    value = *resolved;
  }
  auto items = as_array(value);
  // A longer array is accepted and its extra items ignored; a shorter one gives no result.
  if (!items || items->size() < N) return std::nullopt;
  std::array<double, N> out{};
  for (std::size_t i = 0; i < N; ++i) {
    Object e = (*items)[i];
    // An item may itself be a reference, which is followed before its type is tested.
    if (auto id = id_of(e)) {
      auto r = doc.object(*id);
      if (!r) return std::nullopt;
      e = *r;
    }
    try {
      if (e.isInteger()) {
        out[i] = static_cast<double>(e.getIntValue());
      } else if (e.isReal()) {
        // Reals are rounded to single precision before being widened again, so 0.1 comes out as
        // about 0.100000001. Code comparing these values must expect that.
        out[i] = static_cast<double>(static_cast<float>(e.getNumericValue()));
      } else {
        return std::nullopt;
      }
    } catch (...) {
      // An exception from reading a value counts as a missing array and does not reach the caller.
      return std::nullopt;
    }
  }
  return out;
}

}  // namespace

std::optional<std::array<double, 4>> read_number_array_4(const Document& d, Object dict, const std::string& key) {
  return read_numbers<4>(d, dict, key);
}
std::optional<std::array<double, 6>> read_number_array_6(const Document& d, Object dict, const std::string& key) {
  return read_numbers<6>(d, dict, key);
}

std::optional<std::size_t> find_subslice(ByteView haystack, ByteView needle) {
  if (needle.size() > haystack.size()) return std::nullopt;
  // An empty needle is found at the start, even in an empty haystack.
  if (needle.empty()) return 0;
  auto it = std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end());
  if (it == haystack.end()) return std::nullopt;
  return static_cast<std::size_t>(it - haystack.begin());
}

std::optional<Bytes> collect_hex_bytes(std::string_view hex) {
  Bytes out;
  std::size_t cursor = 0;
  bool error = false;
  while (auto b = next_hex_byte(hex, cursor, error)) out.push_back(*b);
  // The loop ends both at the end of the input and at a bad pair; the flag tells them apart. After
  // an error the bytes already read are dropped.
  if (error) return std::nullopt;
  return out;
}

// Reads one pair at the cursor. An empty result with `error` unset means the end of the input. The
// flag is set but not cleared here, so the caller must start it at false.
std::optional<std::uint8_t> next_hex_byte(std::string_view hex, std::size_t& cursor, bool& error) {
  if (cursor >= hex.size()) return std::nullopt;
  // A single digit left over is an error, and the cursor moves to the end so that a further call
  // finds nothing.
  if (cursor + 2 > hex.size()) {
    error = true;
    cursor = hex.size();
    return std::nullopt;
  }
  std::string_view pair = hex.substr(cursor, 2);
  // The cursor moves on before the pair is checked, so a bad pair is passed as well.
  cursor += 2;
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  int value;
  // A plus sign may take the place of the first digit: "+A" is 10, while "4F" is 4 * 16 + 15 = 79.
  if (pair[0] == '+') {
    value = digit(pair[1]);
  } else {
    const int hi = digit(pair[0]), lo = digit(pair[1]);
    value = (hi < 0 || lo < 0) ? -1 : hi * 16 + lo;
  }
  if (value < 0) {
    error = true;
    return std::nullopt;
  }
  return static_cast<std::uint8_t>(value);
}

// The controls, blanks, digits and dots these look at are ASCII, and an ASCII byte of UTF-8
// is always a whole character, so they work on bytes and pass other bytes through untouched.
namespace {
// `keep` is given an unsigned byte: as a signed char, the bytes of non-ASCII characters would be
// negative and fail a test such as c >= 0x20.
template <class Keep>
std::string keep_bytes(std::string_view text, Keep keep) {
  std::string out;
  out.reserve(text.size());
  for (char c : text)
    if (keep(static_cast<unsigned char>(c))) out.push_back(c);
  return out;
}
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ascii_letter(char32_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_alphabetic_above_a9(char32_t c) {
  return c >= 0xAA && u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC);
}
bool is_numeric_above_a9(char32_t c) {
  // Covers decimal digits of other scripts, letter-like numbers such as Roman numerals, and others
  // such as ½.
  return c >= 0xAA && (U_GET_GC_MASK(static_cast<UChar32>(c)) & (U_GC_ND_MASK | U_GC_NL_MASK | U_GC_NO_MASK)) != 0;
}
// The prefix up to the first character for which `keep` fails (invalid bytes end it).
template <class Keep>
std::string_view leading_run(std::string_view text, Keep keep) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(text.data());
  const std::int32_t n = static_cast<std::int32_t>(text.size());
  std::int32_t end = 0;
  while (end < n) {
    std::int32_t i = end;
    UChar32 c;
    U8_NEXT(p, i, n, c);
    if (c < 0 || !keep(static_cast<char32_t>(c))) break;
    // Moves on only once the whole character has passed, so the prefix ends between characters.
    end = i;
  }
  return text.substr(0, static_cast<std::size_t>(end));
}
}  // namespace

std::optional<std::uint32_t> parse_u32(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  // Checked after the one plus sign is gone, so "+", "++5" and "-5" all fail.
  if (!all_ascii_digits(text)) return std::nullopt;
  std::uint32_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Digits alone may still be too large: 4294967295 is read, 4294967296 gives nothing.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::string strip_control_chars(std::string_view text) {
  // Delete (7F) is kept, as are controls from U+0080 on, whose bytes are all above 20.
  return keep_bytes(text, [](unsigned char c) { return c >= 0x20 || c == '\t' || c == '\n' || c == '\r'; });
}

std::string remove_blanks(std::string_view text) {
  return keep_bytes(text, [](unsigned char c) { return c != ' '; });
}

std::string remove_ascii_white_space(std::string_view text) {
  // Vertical tab is not in this set, though split_space treats it as white space.
  return keep_bytes(text, [](unsigned char c) { return c != '\t' && c != '\n' && c != '\f' && c != '\r' && c != ' '; });
}

std::string letters_only(std::string_view text) {
  std::string out;
  // Broken sequences arrive as U+FFFD, which is not alphabetic, and so vanish. Unlike is_letter,
  // this keeps combining marks that are alphabetic.
  for (char32_t c : utf8_code_points(text))
    if (is_ascii_letter(c) || is_alphabetic_above_a9(c)) append_utf8(out, c);
  return out;
}

std::string_view leading_ascii_digits(std::string_view text) {
  std::size_t n = 0;
  while (n < text.size() && is_ascii_digit(text[n])) ++n;
  return text.substr(0, n);
}

// Numbers of any kind count: "12½ cups" gives "12½".
std::string_view leading_alphanumerics(std::string_view text) {
  return leading_run(text, [](char32_t c) {
    return is_ascii_letter(c) || (c >= '0' && c <= '9') || is_alphabetic_above_a9(c) || is_numeric_above_a9(c);
  });
}

// The index counts back from the last byte and is formed only while n is below the size, so it
// cannot wrap on an empty text. "fig12" gives 2.
std::size_t trailing_ascii_digit_count(std::string_view text) {
  std::size_t n = 0;
  while (n < text.size() && is_ascii_digit(text[text.size() - 1 - n])) ++n;
  return n;
}

std::size_t trailing_dot_count(std::string_view text) {
  std::size_t n = 0;
  while (n < text.size() && text[text.size() - 1 - n] == '.') ++n;
  return n;
}

// Blanks among or after the dots are passed over without being counted: "Intro . . . " gives 3,
// where trailing_dot_count gives 0.
std::size_t trailing_leader_dot_count(std::string_view text) {
  std::size_t dots = 0;
  for (auto it = text.rbegin(); it != text.rend() && (*it == '.' || *it == ' '); ++it)
    if (*it == '.') ++dots;
  return dots;
}

}  // namespace pdf_kestrel
