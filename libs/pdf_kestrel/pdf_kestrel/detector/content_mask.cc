/*
 * Blanks the parts of a content stream that could be mistaken for operators, and reads operands
 * backwards from a position in such a stream. The masked copy keeps the length of its input, so an
 * offset found in one is valid in the other. Inline images need the most work: their dictionary is
 * tokenized to compute the data size, and a search for EI confirms or replaces that size. The
 * operand readers step left from an end offset and give none or 0 when the bytes do not fit.
 */
#include "pdf_kestrel/detector/content_mask.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <variant>
#include <vector>

namespace pdf_kestrel {

namespace {

constexpr std::uint64_t kOnes = 0x0101010101010101ull, kHighs = 0x8080808080808080ull;

// Copied rather than cast, since the address may be unaligned; eight bytes from `p` must be
// readable.
std::uint64_t word_at(const std::uint8_t* p) {
  std::uint64_t word;
  std::memcpy(&word, p, 8);
  return word;
}

// Whether a word holds a zero byte; the borrow test is exact for the word as a whole.
bool has_zero_byte(std::uint64_t word) { return ((word - kOnes) & ~word & kHighs) != 0; }

}  // namespace

// Searches the range from `floor` up to but not including `before`; `before` must not exceed the
// size, since it is not clamped here.
std::optional<std::size_t> last_byte_before(ByteView bytes, std::uint8_t want, std::size_t before,
                                            std::size_t floor) {
  // The wanted byte repeated eight times: XOR with a word turns each matching byte into zero,
  // which the borrow test finds.
  const std::uint64_t pattern = kOnes * want;
  std::size_t k = before;
  // Whole words without the byte are passed; the word that holds it is read byte by byte.
  while (k >= floor + 8 && !has_zero_byte(word_at(bytes.data() + k - 8) ^ pattern)) k -= 8;
  for (; k > floor; --k)
    if (bytes[k - 1] == want) return k - 1;
  return std::nullopt;
}

// The caller must make sure that `at` + 8 does not pass the end.
bool eight_spaces(ByteView bytes, std::size_t at) { return word_at(bytes.data() + at) == kOnes * ' '; }

// Bytes that may directly follow an operator: white space or the opening of a next token. Closing
// brackets are left out, as they cannot start one.
bool is_token_boundary(std::uint8_t b) {
  return is_content_space(b) || b == '%' || b == '(' || b == '/' || b == '<' || b == '[';
}

// The counterpart on the left: white space, or the closing byte of a string, hex string,
// dictionary or array. The start of the stream counts as a boundary.
bool follows_token_boundary(ByteView bytes, std::size_t pos) {
  if (pos == 0) return true;
  const std::uint8_t p = bytes[pos - 1];
  return is_content_space(p) || p == ')' || p == '>' || p == ']';
}

bool is_pdf_delimiter_or_whitespace(std::uint8_t b) { return is_content_space(b) || is_delimiter(b); }

namespace {

int hex_value(std::uint8_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Tokens of an inline image dictionary.
enum class Tok { Name, Number, Keyword, ArrayOpen, ArrayClose, DictOpen, DictClose, Other };
struct DictToken {
  Tok kind;
  Bytes text;  // decoded name or keyword bytes
  double number = 0;
};

// The whole token must be a number, so "8x" gives none and becomes a keyword. std::from_chars
// takes no leading plus, hence the skip.
std::optional<double> parse_float(ByteView t) {
  if (t.empty()) return std::nullopt;
  double v = 0;
  auto first = reinterpret_cast<const char*>(t.data());
  auto last = first + t.size();
  if (*first == '+') ++first;
  auto r = std::from_chars(first, last, v);
  if (r.ec != std::errc{} || r.ptr != last) return std::nullopt;
  return v;
}

// Strings become one `Other` token each, so that a key inside a string is never matched and the
// token after a key remains its value.
std::vector<DictToken> tokenize_inline_dict(ByteView b) {
  std::vector<DictToken> out;
  std::size_t i = 0;
  while (i < b.size()) {
    const std::uint8_t c = b[i];
    if (is_content_space(c)) {
      ++i;
    } else if (c == '%') {
      while (i < b.size() && b[i] != '\r' && b[i] != '\n') ++i;
    } else if (c == '(') {
      // Starts at 0 because the loop's first pass stands on the opening parenthesis and counts it.
      int depth = 0;
      for (; i < b.size(); ++i) {
        if (b[i] == '\\') {
          // Passes the escaped byte, so that \) does not close the string.
          ++i;
        } else if (b[i] == '(') {
          ++depth;
        } else if (b[i] == ')' && --depth == 0) {
          ++i;
          break;
        }
      }
      out.push_back({Tok::Other, {}});
    } else if (c == '/') {
      std::size_t e = i + 1;
      while (e < b.size() && !is_pdf_delimiter_or_whitespace(b[e])) ++e;
      out.push_back({Tok::Name, decode_pdf_name_escapes(b.subspan(i + 1, e - i - 1))});
      i = e;
    } else if (c == '<' && i + 1 < b.size() && b[i + 1] == '<') {
      // Must be tested before the single '<' below, which would read a dictionary's opening as a
      // hex string.
      out.push_back({Tok::DictOpen, {}});
      i += 2;
    } else if (c == '>' && i + 1 < b.size() && b[i + 1] == '>') {
      out.push_back({Tok::DictClose, {}});
      i += 2;
    } else if (c == '[') {
      out.push_back({Tok::ArrayOpen, {}});
      ++i;
    } else if (c == ']') {
      out.push_back({Tok::ArrayClose, {}});
      ++i;
    } else if (c == '<') {
      while (i < b.size() && b[i] != '>') ++i;
      if (i < b.size()) ++i;
      out.push_back({Tok::Other, {}});
    } else if (is_delimiter(c)) {
      // A stray delimiter still takes one byte, or the scan would stand still.
      out.push_back({Tok::Other, {}});
      ++i;
    } else {
      std::size_t e = i;
      while (e < b.size() && !is_pdf_delimiter_or_whitespace(b[e])) ++e;
      ByteView t = b.subspan(i, e - i);
      if (auto v = parse_float(t)) {
        out.push_back({Tok::Number, {}, *v});
      } else {
        out.push_back({Tok::Keyword, Bytes(t.begin(), t.end())});
      }
      i = e;
    }
  }
  return out;
}

// Value token of the first depth-0 key equal to `a` or `b`.
const DictToken* key_value(const std::vector<DictToken>& toks, std::string_view a, std::string_view b,
                           bool& found_key, std::size_t* index = nullptr) {
  int depth = 0;
  found_key = false;
  for (std::size_t i = 0; i < toks.size(); ++i) {
    const DictToken& t = toks[i];
    if (t.kind == Tok::ArrayOpen || t.kind == Tok::DictOpen) {
      ++depth;
    } else if (t.kind == Tok::ArrayClose || t.kind == Tok::DictClose) {
      // Held at 0, so a stray closing bracket does not hide the keys after it.
      depth = std::max(0, depth - 1);
    } else if (t.kind == Tok::Name && depth == 0) {
      std::string_view name = as_text(t.text);
      if (name == a || name == b) {
        found_key = true;
        if (index) *index = i + 1;
        // A key that is the last token has no value: `found_key` is then true while the result is
        // null.
        return i + 1 < toks.size() ? &toks[i + 1] : nullptr;
      }
    }
  }
  return nullptr;
}

// Takes a null token, so a look-up can be passed in directly. Negative and fractional values give
// none; 8.0 counts as 8.
std::optional<std::uint64_t> usable_integer(const DictToken* t) {
  if (!t || t->kind != Tok::Number || t->number < 0 || t->number != std::floor(t->number)) return std::nullopt;
  // The constant rounds to 2^64 as a double; casting a value that large to 64 bits would be
  // undefined, so it saturates.
  if (t->number >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(t->number);
}

// Saturates instead of wrapping: a huge product then reaches past the stream's end and is clamped
// there, where a wrapped one could look like a small size.
std::uint64_t sat_mul(std::uint64_t a, std::uint64_t b) {
  std::uint64_t r;
  if (__builtin_mul_overflow(a, b, &r)) return std::numeric_limits<std::uint64_t>::max();
  return r;
}

std::optional<std::uint64_t> inline_image_size(ByteView dict, const ColorSpaceResolver& resolver) {
  const auto toks = tokenize_inline_dict(dict);
  bool found = false;
  // A stated length wins over everything else, with or without a filter.
  if (auto n = usable_integer(key_value(toks, "L", "Length", found))) return *n;
  std::size_t value_index = 0;
  const DictToken* filter = key_value(toks, "F", "Filter", found, &value_index);
  if (filter) {
    // Filtered data has no length that follows from the image's dimensions. Only an empty filter
    // array counts as no filter.
    if (filter->kind == Tok::Name) return std::nullopt;
    if (filter->kind == Tok::ArrayOpen &&
        (value_index + 1 >= toks.size() || toks[value_index + 1].kind != Tok::ArrayClose)) {
      return std::nullopt;
    }
  }
  auto width = usable_integer(key_value(toks, "W", "Width", found));
  if (!width) return std::nullopt;
  auto height = usable_integer(key_value(toks, "H", "Height", found));
  if (!height) return std::nullopt;
  std::uint64_t bpc = 0, components = 0;
  const DictToken* mask = key_value(toks, "IM", "ImageMask", found);
  // A mask is one bit per pixel whatever else the dictionary says, so its colour space and depth
  // are not asked for.
  if (mask && mask->kind == Tok::Keyword && as_text(mask->text) == "true") {
    bpc = 1;
    components = 1;
  } else {
    auto b = usable_integer(key_value(toks, "BPC", "BitsPerComponent", found));
    if (!b) return std::nullopt;
    bpc = *b;
    std::size_t cs_index = 0;
    const DictToken* cs = key_value(toks, "CS", "ColorSpace", found, &cs_index);
    if (!cs) return std::nullopt;
    if (cs->kind == Tok::Name) {
      auto n = inline_color_space_components(cs->text);
      // The fixed names go first; the resolver, which may be empty, is asked only for names they
      // do not cover.
      if (!n && resolver) n = resolver(cs->text);
      if (!n) return std::nullopt;
      components = *n;
    } else if (cs->kind == Tok::ArrayOpen) {
      // Of the array forms only an indexed space is counted here, at one index per pixel.
      if (cs_index + 1 < toks.size() && toks[cs_index + 1].kind == Tok::Name &&
          (as_text(toks[cs_index + 1].text) == "I" || as_text(toks[cs_index + 1].text) == "Indexed")) {
        components = 1;
      } else {
        return std::nullopt;
      }
    } else {
      return std::nullopt;
    }
  }
  const std::uint64_t row_bits = sat_mul(sat_mul(*width, components), bpc);
  // Each row is padded to a whole byte: width 10 at 1 bit is 10 bits, so 2 bytes, and 5 rows take
  // 10. Adding the remainder separately avoids the overflow that adding 7 to a saturated count
  // would cause.
  const std::uint64_t row_bytes = row_bits / 8 + (row_bits % 8 != 0 ? 1 : 0);
  return sat_mul(row_bytes, *height);
}

}  // namespace

std::optional<std::uint32_t> inline_color_space_components(ByteView name) {
  const std::string_view n = as_text(name);
  if (n == "G" || n == "I" || n == "DeviceGray" || n == "CalGray" || n == "Indexed") return 1;
  if (n == "RGB" || n == "Lab" || n == "CalRGB" || n == "DeviceRGB") return 3;
  if (n == "CMYK" || n == "DeviceCMYK") return 4;
  return std::nullopt;
}

// Returns the position just after EI. Binary data can hold these two letters by chance, so one
// after white space is preferred and the first without it is kept only as a fallback: in "xEI yy
// EI Q" the result is 9, not 3.
std::optional<std::size_t> find_inline_image_end(ByteView b, std::size_t start) {
  if (start + 1 >= b.size()) return std::nullopt;
  std::optional<std::size_t> first_any;
  for (std::size_t p = start; p + 1 < b.size(); ++p) {
    if (b[p] != 'E' || b[p + 1] != 'I') continue;
    if (p + 2 != b.size() && !is_token_boundary(b[p + 2])) continue;
    if (p > 0 && is_content_space(b[p - 1])) return p + 2;
    if (!first_any) first_any = p + 2;
  }
  return first_any;
}

// Delimiters of strings stay and their insides become spaces: "(a(b)c) Tj" turns into "(     )
// Tj". Of an inline image, BI and the dictionary remain, while everything from ID through EI is
// blanked.
Bytes mask_content_stream(ByteView in, const ColorSpaceResolver& resolver) {
  Bytes out(in.begin(), in.end());
  const std::size_t n = in.size();
  bool in_image = false;
  std::size_t dict_start = 0;
  std::size_t i = 0;
  // Only these bytes open what is blanked; every other byte is passed with one look-up.
  static constexpr std::array<bool, 256> kOpeners = byte_table("%(<BI");
  while (i < n) {
    const std::uint8_t c = in[i];
    if (!kOpeners[c]) {
      ++i;
      continue;
    }
    if (c == '%') {
      while (i < n && in[i] != '\n' && in[i] != '\r') out[i++] = ' ';
      continue;
    }
    if (c == '(') {
      // Nested parentheses are counted, since only the one that balances the opening ends the
      // string; the inner ones are blanked as well.
      int depth = 1;
      std::size_t j = i + 1;
      while (j < n) {
        // The bytes up to the next backslash or parenthesis are blanked whole.
        const std::size_t plain = next_string_mark(in, j);
        if (plain > j) {
          std::memset(out.data() + j, ' ', plain - j);
          j = plain;
          if (j == n) break;
        }
        if (in[j] == '\\') {
          out[j] = ' ';
          if (j + 1 < n) out[j + 1] = ' ';
          // May step one past the end after a trailing backslash; the loop test and the choice of
          // `i` below both allow for it.
          j += 2;
          continue;
        }
        if (in[j] == '(') {
          ++depth;
          out[j++] = ' ';
          continue;
        }
        if (in[j] == ')') {
          if (--depth == 0) break;
          out[j++] = ' ';
          continue;
        }
        out[j++] = ' ';
      }
      i = j < n ? j + 1 : n;
      continue;
    }
    if (c == '<') {
      if (i + 1 < n && in[i + 1] != '<' && in[i + 1] != '>') {
        std::size_t j = i + 1;
        while (j < n && in[j] != '>') out[j++] = ' ';
        i = j < n ? j + 1 : n;
        continue;
      }
      if (i + 1 < n) {
        // "<<" or "<>": neither byte opens a hex string.
        i += 2;
        continue;
      }
      ++i;
      continue;
    }
    if (c == 'B' && i + 1 < n && in[i + 1] == 'I' && follows_token_boundary(in, i) &&
        (i + 2 >= n || is_token_boundary(in[i + 2]))) {
      // Remembered until ID, because ID is an operator only after BI. A further BI before it
      // restarts the dictionary.
      in_image = true;
      dict_start = i + 2;
      i += 2;
      continue;
    }
    if (c == 'I' && in_image && i + 1 < n && in[i + 1] == 'D' && follows_token_boundary(in, i) &&
        (i + 2 >= n || is_content_space(in[i + 2]))) {
      // Passes "ID" and exactly one white-space byte; any further one already belongs to the data.
      // Clamped for a stream that ends at ID.
      const std::size_t data_start = std::min(i + 3, n);
      std::size_t end;
      if (auto size = inline_image_size(in.subspan(dict_start, i - dict_start), resolver)) {
        std::uint64_t s64 = data_start + *size;
        // The sum can wrap when the size is saturated; a wrapped sum is smaller than its start.
        if (s64 < data_start) s64 = std::numeric_limits<std::uint64_t>::max();
        std::size_t s = static_cast<std::size_t>(std::min<std::uint64_t>(s64, std::numeric_limits<std::size_t>::max()));
        std::size_t k = std::min(s, n);
        while (k < n && is_content_space(in[k])) ++k;
        // The computed size is accepted only if EI follows it, after optional white space. For
        // width 4, height 2, 8 bits and /G it is 8 bytes, so EI is expected right behind those.
        if (k + 2 <= n && in[k] == 'E' && in[k + 1] == 'I' && (k + 2 == n || is_token_boundary(in[k + 2]))) {
          end = k + 2;
        } else if (auto f = find_inline_image_end(in, std::min(s, n))) {
          end = *f;
        } else {
          end = std::min(s, n);
        }
      } else if (auto f = find_inline_image_end(in, data_start)) {
        end = *f;
      } else {
        // With neither a size nor an EI, at most 4096 bytes are given up, so that one broken image
        // does not blank the rest of a long stream.
        end = data_start + std::min<std::size_t>(n - data_start, 4096);
      }
      for (std::size_t k = i; k < end; ++k) out[k] = ' ';
      in_image = false;
      i = std::max(end, i + 1);
      continue;
    }
    ++i;
  }
  return out;
}

// "A#20B" becomes "A B". A '#' without two hex digits after it is kept as an ordinary byte.
Bytes decode_pdf_name_escapes(ByteView b) {
  Bytes out;
  out.reserve(b.size());
  for (std::size_t i = 0; i < b.size(); ++i) {
    if (b[i] == '#' && i + 2 < b.size()) {
      const int hi = hex_value(b[i + 1]), lo = hex_value(b[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<std::uint8_t>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(b[i]);
  }
  return out;
}

// White space and other non-digits are skipped, and an odd last digit counts as a byte of its own:
// <48656> has five digits and gives 3.
std::size_t hex_string_byte_count(ByteView b, std::size_t open, std::size_t close) {
  std::size_t digits = 0;
  for (std::size_t i = open + 1; i < close && i < b.size(); ++i)
    if (hex_value(b[i]) >= 0) ++digits;
  return (digits + 1) / 2;
}

// Steps back over white space, then to the slash: for "/F1 " with `end` 4 the result is "F1". An
// empty name, another delimiter first, or no slash at or after `lower` gives none.
std::optional<Bytes> name_operand_before(ByteView b, std::size_t end, std::size_t lower) {
  end = std::min(end, b.size());
  std::size_t p = end;
  while (p > lower && is_content_space(b[p - 1])) --p;
  const std::size_t name_end = p;
  while (p > lower) {
    const std::uint8_t c = b[p - 1];
    if (is_pdf_delimiter_or_whitespace(c)) {
      if (c == '/' && name_end > p) return decode_pdf_name_escapes(b.subspan(p, name_end - p));
      return std::nullopt;
    }
    --p;
  }
  return std::nullopt;
}

std::size_t text_operand_byte_count(ByteView b, std::size_t op_pos, std::size_t lower) {
  return text_operand_byte_count(b, b, op_pos, lower);
}

// Brackets are located in `b` and hex digits counted in `digits`. With a masked stream as `b` its
// hex strings are blank, so the unmasked bytes must supply the digits.
std::size_t text_operand_byte_count(ByteView b, ByteView digits, std::size_t op_pos, std::size_t lower) {
  // Both views share offsets, which only equal lengths make possible; otherwise `b` serves for
  // both.
  if (digits.size() != b.size()) digits = b;
  op_pos = std::min(op_pos, b.size());
  std::size_t p = op_pos;
  while (p > lower && is_content_space(b[p - 1])) --p;
  if (p <= lower) return 0;
  const std::size_t close = p - 1;
  auto rfind_from = [&](std::uint8_t want, std::size_t before) { return last_byte_before(b, want, before, 0); };
  switch (b[close]) {
    case ')': {
      auto open = rfind_from('(', close);
      // Counts bytes as written, so an escape such as \n counts as 2.
      return open ? close - *open - 1 : 0;
    }
    case '>': {
      auto open = rfind_from('<', close);
      return open ? hex_string_byte_count(digits, *open, close) : 0;
    }
    case ']': {
      auto open = rfind_from('[', close);
      if (!open) return 0;
      std::size_t total = 0;
      // Sums the strings and passes the numbers between them: [(AB) -20 <4142>] gives 2 + 2 = 4. A
      // string left open inside the array makes the whole result 0.
      for (std::size_t k = *open + 1; k < close; ++k) {
        if (b[k] == '(') {
          std::size_t e = k + 1;
          while (e < close && b[e] != ')') ++e;
          if (e >= close) return 0;
          total += e - k - 1;
          k = e;
        } else if (b[k] == '<') {
          std::size_t e = k + 1;
          while (e < close && b[e] != '>') ++e;
          if (e >= close) return 0;
          total += hex_string_byte_count(digits, k, e);
          k = e;
        }
      }
      return total;
    }
    default: return 0;
  }
}

namespace {

// Ten to the powers a double holds exactly.
constexpr std::array<double, 23> kExactPowersOfTen{1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                                   1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                                   1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

}  // namespace

// For "-12.50" the digits gather to 1250 with two after the point, and 1250 / 100 gives -12.5 once
// the sign is applied.
ShortDecimal read_short_decimal(ByteView t) {
  std::size_t i = 0;
  const bool negative = i < t.size() && t[i] == '-';
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
  std::size_t before = 0, after = 0;
  std::uint64_t digits = 0;
  bool point = false;
  for (; i < t.size(); ++i) {
    if (is_digit(t[i])) {
      (point ? after : before)++;
      // Unsigned, so a very long run wraps without harm: past 15 digits the value is dropped and
      // only the shape is reported.
      digits = digits * 10 + static_cast<std::uint64_t>(t[i] - '0');
    } else if (t[i] == '.' && !point) {
      point = true;
    } else {
      return {};
    }
  }
  // A lone sign or point holds no digit and is no number.
  if (before + after == 0) return {};
  if (before + after > 15) return {DecimalShape::Long, 0};
  // Up to 15 digits the value is a whole number below 2^53 over an exact power of ten, and that
  // one division rounds as the full parse does.
  const double v = static_cast<double>(digits) / kExactPowersOfTen[after];
  return {DecimalShape::Short, negative ? -v : v};
}

namespace {

bool is_number_byte(std::uint8_t c) { return is_digit(c) || c == '+' || c == '-' || c == '.'; }

std::optional<double> parse_decimal(ByteView t) {
  const ShortDecimal d = read_short_decimal(t);
  if (d.shape == DecimalShape::Other) return std::nullopt;
  if (d.shape == DecimalShape::Short) return d.value;
  // Read in place: every operand of the page passes here, and a copy of each cost more than its
  // parse.
  std::string_view s = as_text(t);
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  if (!s.empty() && s.back() == '.') s.remove_suffix(1);
  if (s.empty() || s == "-") return 0.0;
  double v = 0;
  auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  // A number out of range is still accepted; std::from_chars leaves `v` untouched then, so it
  // reads as 0.
  if (r.ec != std::errc{} && r.ec != std::errc::result_out_of_range) return std::nullopt;
  return v;
}

// Moves `p` to the number's first byte only on success, so that the next call goes on with the
// operand to its left. Bytes before `bound` are not read.
std::optional<double> read_one_backwards(ByteView b, std::size_t& p, std::size_t bound) {
  if (bound >= p) return std::nullopt;
  while (is_content_space(b[p - 1])) {
    if (bound >= p - 1) return std::nullopt;
    --p;
  }
  std::size_t s = p;
  while (s > bound && is_number_byte(b[s - 1])) --s;
  if (s == p) return std::nullopt;
  auto v = parse_decimal(b.subspan(s, p - s));
  if (!v) return std::nullopt;
  p = s;
  return v;
}

}  // namespace

std::optional<double> read_trailing_number(ByteView bytes, std::size_t end, std::size_t bound) {
  std::size_t p = std::min(end, bytes.size());
  return read_one_backwards(bytes, p, bound);
}

// Operands are met last first, so the slots fill from the back and the array comes out in written
// order: "1 0 0 1 72 700" gives {1, 0, 0, 1, 72, 700}. One missing number gives none for the whole
// set.
template <std::size_t N>
std::optional<std::array<double, N>> read_trailing_numbers(ByteView bytes, std::size_t end, std::size_t bound) {
  std::array<double, N> out{};
  std::size_t p = std::min(end, bytes.size());
  for (std::size_t slot = N; slot > 0; --slot) {
    auto v = read_one_backwards(bytes, p, bound);
    if (!v) return std::nullopt;
    out[slot - 1] = *v;
  }
  return out;
}

// The template's body is in this source file, so a caller elsewhere can link only to the sizes
// instantiated here; another size needs its own line.
template std::optional<std::array<double, 2>> read_trailing_numbers<2>(ByteView, std::size_t, std::size_t);
template std::optional<std::array<double, 4>> read_trailing_numbers<4>(ByteView, std::size_t, std::size_t);
template std::optional<std::array<double, 6>> read_trailing_numbers<6>(ByteView, std::size_t, std::size_t);

}  // namespace pdf_kestrel
