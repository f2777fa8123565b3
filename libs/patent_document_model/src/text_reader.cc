/*
 * Reads JSON from a byte buffer on demand: the caller asks for the next key, element or typed
 * value, and the syntax is checked as the index i_ moves forward. A failure records a message, a
 * byte index and the path of open frames, and later failures don't replace that record. error()
 * turns the index into a line and column when asked. Objects and arrays are walked with next_key
 * or next_element until the result is no longer 1; at 0 the closing bracket is still unread and
 * the caller must eat it.
 */
#include "patent_document_model/text_reader.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <fmt/format.h>

namespace pdm {

std::string found_number(const JsonNumber& n) {
  switch (n.kind) {
    case JsonNumber::Kind::unsigned_int: return found_unsigned(n.u);
    case JsonNumber::Kind::signed_int: return found_integer(n.i);
    case JsonNumber::Kind::floating: break;
  }
  return found_float(n.f);
}

ReaderError TextReader::error() const {
  ReaderError e;
  e.message = message_;
  std::size_t line = 1;
  std::size_t line_start = 0;
  const std::size_t end = err_index_ < n_ ? err_index_ : n_;
  for (std::size_t k = 0; k < end; ++k) {
    if (b_[k] == '\n') {
      ++line;
      line_start = k + 1;
    }
  }
  e.line = line;
  e.column = end - line_start;
  return e;
}

// Returns false in both cases so callers can return its result directly. The path is copied from
// the frames open at this moment, so a failure must be reported before the frames that describe it
// are popped.
bool TextReader::fail_at(std::size_t index, bool placed, std::string message) {
  if (failed_) return false;
  failed_ = true;
  placed_ = placed;
  err_index_ = index;
  message_ = std::move(message);
  path_.segments.clear();
  path_.segments.reserve(frame_count_ + 1);
  for (std::size_t k = 0; k < frame_count_; ++k) {
    const Frame& f = frames_[k];
    path_.segments.push_back({f.kind, std::string(f.text), f.index});
  }
  if (reading_key_) path_.segments.push_back({PathSegment::Kind::unreadable_key, std::string(), 0});
  return false;
}

// fail_peek counts the byte still to be read, while fail_here stops at what has been consumed:
// with i_ at 4 in a longer text they record 5 and 4.
bool TextReader::fail_peek(std::string message) { return fail_at(i_ < n_ ? i_ + 1 : n_, true, std::move(message)); }
bool TextReader::fail_here(std::string message) { return fail_at(i_, true, std::move(message)); }
bool TextReader::fail_unplaced(std::string message) { return fail_at(0, false, std::move(message)); }

// Consumes a scalar so that the message can describe it; a malformed one therefore reports its own
// syntax error instead of the type mismatch. A sequence or map is named without being read, so the
// error index stays in front of its bracket. Callers deal with the end of input first.
bool TextReader::fail_invalid_type(std::string_view expected) {
  std::string found;
  const int c = peek();
  switch (c) {
    case 'n':
      eat();
      if (!read_ident("ull")) return false;
      found = "null";
      break;
    case 't':
      eat();
      if (!read_ident("rue")) return false;
      found = "boolean `true`";
      break;
    case 'f':
      eat();
      if (!read_ident("alse")) return false;
      found = "boolean `false`";
      break;
    case '"': {
      std::string_view s;
      bool scratch = false;
      if (!read_str(s, scratch)) return false;
      found = found_string(s);
      break;
    }
    case '[': found = "sequence"; break;
    case '{': found = "map"; break;
    default:
      if (c == '-' || (c >= '0' && c <= '9')) {
        JsonNumber num;
        if (!read_number(num)) return false;
        found = found_number(num);
        break;
      }
      return fail_peek("expected value");
  }
  return fail_here(fmt::format("invalid type: {}, expected {}", found, expected));
}

// The caller has eaten the first letter. A wrong byte is consumed before the failure, so the
// recorded index includes it.
bool TextReader::read_ident(const char* rest) {
  for (; *rest; ++rest) {
    if (i_ >= n_) return fail_here("EOF while parsing a value");
    if (b_[i_++] != static_cast<unsigned char>(*rest)) return fail_here("expected ident");
  }
  return true;
}

bool TextReader::parse_hex4(std::uint16_t& out) {
  // Byte by byte, so a bad digit is reported where it stands even when the
  // text ends before four bytes.
  unsigned v = 0;
  for (int k = 0; k < 4; ++k) {
    if (i_ >= n_) return fail_here("EOF while parsing a string");
    const unsigned char c = b_[i_++];
    unsigned d;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
    else return fail_here("invalid escape");
    v = v * 16 + d;
  }
  out = static_cast<std::uint16_t>(v);
  return true;
}

// Doesn't check cp for surrogates; parse_escape refuses unpaired ones and joins pairs before
// calling. For 0xE9 the two-byte branch gives 0xC0 | 3 and 0x80 | 0x29, that is C3 A9.
static void append_utf8(std::string& s, std::uint32_t cp) {
  if (cp < 0x80) {
    s += static_cast<char>(cp);
  } else if (cp < 0x800) {
    s += static_cast<char>(0xC0 | (cp >> 6));
    s += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    s += static_cast<char>(0xE0 | (cp >> 12));
    s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    s += static_cast<char>(0xF0 | (cp >> 18));
    s += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

bool TextReader::parse_escape(std::string& scratch) {
  if (i_ >= n_) return fail_here("EOF while parsing a string");
  const unsigned char c = b_[i_++];
  switch (c) {
    case '"': scratch += '"'; return true;
    case '\\': scratch += '\\'; return true;
    case '/': scratch += '/'; return true;
    case 'b': scratch += '\b'; return true;
    case 'f': scratch += '\f'; return true;
    case 'n': scratch += '\n'; return true;
    case 'r': scratch += '\r'; return true;
    case 't': scratch += '\t'; return true;
    case 'u': break;
    default: return fail_here("invalid escape");
  }
  std::uint16_t n1;
  if (!parse_hex4(n1)) return false;
  if (n1 >= 0xDC00 && n1 <= 0xDFFF) return fail_here("invalid unicode code point");
  if (n1 < 0xD800 || n1 > 0xDBFF) {
    append_utf8(scratch, n1);
    return true;
  }
  // A leading surrogate must be followed by an escaped trailing one.
  for (char want : {'\\', 'u'}) {
    if (i_ >= n_) return fail_here("EOF while parsing a string");
    if (b_[i_] != static_cast<unsigned char>(want)) {
      ++i_;
      return fail_here("unexpected end of hex escape");
    }
    ++i_;
  }
  std::uint16_t n2;
  if (!parse_hex4(n2)) return false;
  if (n2 < 0xDC00 || n2 > 0xDFFF) return fail_here("lone leading surrogate in hex escape");
  // Each half carries ten bits: D83D and DE00 give (0x3D << 10) | 0x200 = 0xF600, and adding
  // 0x10000 makes U+1F600.
  append_utf8(scratch, ((static_cast<std::uint32_t>(n1 - 0xD800) << 10) | (n2 - 0xDC00u)) + 0x10000u);
  return true;
}

// Length of the valid UTF-8 sequence at p (lead byte >= 0x80), or 0.
static std::size_t utf8_sequence(const unsigned char* p, std::size_t avail) {
  const unsigned char c = p[0];
  // Tests the index before reading, so a sequence cut off by the end of the text counts as invalid
  // and nothing is read beyond it.
  auto cont = [&](std::size_t k, unsigned char lo = 0x80, unsigned char hi = 0xBF) {
    return k < avail && p[k] >= lo && p[k] <= hi;
  };
  if (c >= 0xC2 && c <= 0xDF) return cont(1) ? 2 : 0;
  // The narrowed second bytes keep out overlong forms after E0 and F0, surrogates after ED, and
  // values above U+10FFFF after F4. Stray continuation bytes, C0, C1 and F5 upward end at 0.
  if (c == 0xE0) return cont(1, 0xA0) && cont(2) ? 3 : 0;
  if ((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF) return cont(1) && cont(2) ? 3 : 0;
  if (c == 0xED) return cont(1, 0x80, 0x9F) && cont(2) ? 3 : 0;
  if (c == 0xF0) return cont(1, 0x90) && cont(2) && cont(3) ? 4 : 0;
  if (c >= 0xF1 && c <= 0xF3) return cont(1) && cont(2) && cont(3) ? 4 : 0;
  if (c == 0xF4) return cont(1, 0x80, 0x8F) && cont(2) && cont(3) ? 4 : 0;
  return 0;
}

// Without escapes, out points straight into the input; otherwise the decoded text is built in
// scratch_ and out points there, which in_scratch reports. Such a view holds only until a later
// string with an escape reuses scratch_. For "a\nb" the run a is copied at the backslash, the
// newline is appended, and b is copied at the closing quote.
bool TextReader::read_str(std::string_view& out, bool& in_scratch) {
  eat();  // the opening quote
  std::size_t start = i_;
  bool escaped = false;
  for (;;) {
    // Fast scan over plain ASCII, sixteen or eight bytes at a time: stop at a
    // quote, a backslash, a control byte or a non-ASCII byte.
    bool stopped = false;
#if defined(__SSE2__)
    while (n_ - i_ >= 16) {
      const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b_ + i_));
      const __m128i quote = _mm_cmpeq_epi8(w, _mm_set1_epi8('"'));
      const __m128i slash = _mm_cmpeq_epi8(w, _mm_set1_epi8('\\'));
      // The minimum with 0x1F equals the byte exactly when the byte is at most 0x1F, which gives
      // an unsigned comparison that SSE2 lacks.
      const __m128i control = _mm_cmpeq_epi8(_mm_min_epu8(w, _mm_set1_epi8(0x1F)), w);
      // Bit k of the mask stands for byte k, so the lowest set bit is the first stop. The movemask
      // of w itself picks the non-ASCII bytes, whose top bit is set.
      const unsigned hits =
          static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(quote, slash), control))) |
          static_cast<unsigned>(_mm_movemask_epi8(w));
      if (hits) {
        i_ += static_cast<std::size_t>(__builtin_ctz(hits));
        stopped = true;
        break;
      }
      i_ += 16;
    }
#endif
    // Past a stop found sixteen at a time, the byte at i_ is the stop itself.
    while (!stopped && n_ - i_ >= 8) {
      std::uint64_t w;
      std::memcpy(&w, b_ + i_, 8);
      constexpr std::uint64_t kOnes = 0x0101010101010101ull;
      constexpr std::uint64_t kHigh = 0x8080808080808080ull;
      // XOR turns a matching byte into zero, and (x - 1) & ~x sets the top bit of a zero byte. A
      // borrow can raise false hits in higher bytes, but it starts at a true hit, so the lowest
      // one is exact.
      const std::uint64_t quote = w ^ (kOnes * '"');
      const std::uint64_t slash = w ^ (kOnes * '\\');
      const std::uint64_t stop = ((quote - kOnes) & ~quote) | ((slash - kOnes) & ~slash) | ((w - kOnes * 0x20) & ~w) | w;
      const std::uint64_t hits = stop & kHigh;
      if (hits) {
        // Taking the lowest bit as the earliest byte relies on little-endian loading. A hit in
        // byte 2 sets bit 23, and 23 / 8 gives 2.
        i_ += static_cast<std::size_t>(__builtin_ctzll(hits)) / 8;
        break;
      }
      i_ += 8;
    }
    while (!stopped && i_ < n_) {
      const unsigned char c = b_[i_];
      if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
      ++i_;
    }
    if (i_ >= n_) return fail_here("EOF while parsing a string");
    const unsigned char c = b_[i_];
    if (c == '"') {
      if (escaped) {
        scratch_.append(reinterpret_cast<const char*>(b_ + start), i_ - start);
        out = scratch_;
      } else {
        out = std::string_view(reinterpret_cast<const char*>(b_ + start), i_ - start);
      }
      in_scratch = escaped;
      ++i_;
      return true;
    }
    if (c == '\\') {
      if (!escaped) {
        scratch_.clear();
        escaped = true;
      }
      scratch_.append(reinterpret_cast<const char*>(b_ + start), i_ - start);
      ++i_;
      if (!parse_escape(scratch_)) return false;
      start = i_;
      continue;
    }
    if (c < 0x20) {
      ++i_;
      return fail_here("control character (\\u0000-\\u001F) found while parsing a string");
    }
    // A valid sequence stays in the current run, as start doesn't move. For a bad one the index
    // counts the lead byte, even if a later byte is the wrong one.
    const std::size_t len = utf8_sequence(b_ + i_, n_ - i_);
    if (len == 0) return fail_at(i_ + 1, true, "invalid unicode code point");
    i_ += len;
  }
}

// Expects i_ on a minus sign or a digit. The scan checks the grammar and gathers an integer in
// sig; a fraction, an exponent or a magnitude beyond 64 bits sets as_float, and the number is then
// converted from its text.
bool TextReader::read_number(JsonNumber& out) {
  const std::size_t start = i_;
  const bool positive = b_[i_] != '-';
  if (!positive) eat();
  if (i_ >= n_) return fail_here("EOF while parsing a value");
  const unsigned char first = b_[i_++];
  std::uint64_t sig = 0;
  bool as_float = false;
  if (first == '0') {
    if (i_ < n_ && b_[i_] >= '0' && b_[i_] <= '9') return fail_peek("invalid number");
  } else if (first >= '1' && first <= '9') {
    sig = first - '0';
    while (i_ < n_ && b_[i_] >= '0' && b_[i_] <= '9') {
      const unsigned d = b_[i_] - '0';
      // Tests before multiplying, so sig can't wrap: 1844674407370955161 followed by 5 is exactly
      // the 64-bit maximum, followed by 6 it no longer fits. From then on sig is stale and further
      // digits are just stepped over.
      if (!as_float && (sig > (std::numeric_limits<std::uint64_t>::max() - d) / 10)) as_float = true;
      if (!as_float) sig = sig * 10 + d;
      ++i_;
    }
  } else {
    return fail_here("invalid number");
  }
  if (i_ < n_ && b_[i_] == '.') {
    as_float = true;
    ++i_;
    if (i_ >= n_) return fail_peek("EOF while parsing a value");
    if (!(b_[i_] >= '0' && b_[i_] <= '9')) return fail_peek("invalid number");
    while (i_ < n_ && b_[i_] >= '0' && b_[i_] <= '9') ++i_;
  }
  if (i_ < n_ && (b_[i_] == 'e' || b_[i_] == 'E')) {
    as_float = true;
    ++i_;
    if (i_ < n_ && (b_[i_] == '+' || b_[i_] == '-')) ++i_;
    if (i_ >= n_) return fail_here("EOF while parsing a value");
    if (!(b_[i_] >= '0' && b_[i_] <= '9')) {
      ++i_;
      return fail_here("invalid number");
    }
    while (i_ < n_ && b_[i_] >= '0' && b_[i_] <= '9') ++i_;
  }
  if (!as_float) {
    if (positive) {
      out.kind = JsonNumber::Kind::unsigned_int;
      out.u = sig;
      return true;
    }
    constexpr std::uint64_t kMinMagnitude = std::uint64_t{1} << 63;
    if (sig != 0 && sig <= kMinMagnitude) {
      out.kind = JsonNumber::Kind::signed_int;
      // The magnitude 2^63 doesn't fit a positive int64, so it can't be cast and negated like the
      // others.
      out.i = sig == kMinMagnitude ? std::numeric_limits<std::int64_t>::min() : -static_cast<std::int64_t>(sig);
      return true;
    }
    // An integer can't hold the sign of -0, so it becomes a float, and read_unsigned_value and
    // read_i64 refuse it as a wrong type.
    if (sig == 0) {
      out.kind = JsonNumber::Kind::floating;
      out.f = -0.0;
      return true;
    }
    // Below the signed range: read as a float from the text.
  }
  const char* s = reinterpret_cast<const char*>(b_ + start);
  const char* e = reinterpret_cast<const char*>(b_ + i_);
  double v = 0.0;
  auto res = std::from_chars(s, e, v);
  if (res.ec == std::errc::result_out_of_range) {
    // Decide between overflow and underflow from the decimal magnitude.
    const char* p = s;
    if (*p == '-') ++p;
    // The range error doesn't tell which end was passed. mag places the first non-zero digit
    // relative to the point, 3 for 123.4 and -2 for 0.001, so the value is at least 0.1 and below
    // 1 times 10^(mag + ex).
    long long mag = 0;
    bool seen_nonzero = false, after_point = false;
    for (; p < e && *p != 'e' && *p != 'E'; ++p) {
      if (*p == '.') { after_point = true; continue; }
      if (!seen_nonzero) {
        if (*p != '0') { seen_nonzero = true; if (!after_point) ++mag; }
        else if (after_point) --mag;
      } else if (!after_point) {
        ++mag;
      }
    }
    long long ex = 0;
    if (p < e) {
      ++p;
      bool neg = false;
      if (*p == '+' || *p == '-') neg = *p++ == '-';
      for (; p < e; ++p) ex = ex > 100000000 ? ex : ex * 10 + (*p - '0');
      if (neg) ex = -ex;
    }
    // 1e400 gives 1 + 400 and is refused as too large; 1e-400 gives -399 and becomes a zero that
    // keeps its sign.
    if (seen_nonzero && mag + ex > 0) return fail_here("number out of range");
    v = positive ? 0.0 : -0.0;
  } else if (res.ec != std::errc() || std::isinf(v)) {
    return fail_here("number out of range");
  }
  out.kind = JsonNumber::Kind::floating;
  out.f = v;
  return true;
}

// Returns 0 at the closing brace and -1 on failure; otherwise read_key supplies the result. The
// caller sets first to true before the first call, and it is cleared here so that later members
// need a comma.
int TextReader::next_key_spaced(bool& first, std::string_view& key, bool& in_scratch) {
  int c = peek_ws();
  if (c == '}') return 0;
  if (c == ',' && !first) {
    eat();
    c = peek_ws();
  } else if (c < 0) {
    // fail_peek copies the open frames, so the placeholder for the missing key must be pushed
    // before it and popped after it.
    push_unreadable_key();
    fail_peek("EOF while parsing an object");
    pop();
    return -1;
  } else if (!first) {
    push_unreadable_key();
    fail_peek("expected `,` or `}`");
    pop();
    return -1;
  }
  first = false;
  if (c == '"') return read_key(key, in_scratch);
  push_unreadable_key();
  if (c == '}') fail_peek("trailing comma");
  else if (c < 0) fail_peek("EOF while parsing a value");
  else fail_peek("key must be a string");
  pop();
  return -1;
}

bool TextReader::expect_colon_spaced() {
  const int c = peek_ws();
  if (c == ':') {
    eat();
    return true;
  }
  if (c < 0) return fail_peek("EOF while parsing an object");
  return fail_peek("expected `:`");
}

// Leaves the element unread when it returns 1, and doesn't check that a value starts there: for
// [,1] it returns 1 and the value reader then fails on the comma.
int TextReader::next_element(bool& first) {
  int c = peek_ws();
  if (c == ']') return 0;
  if (c == ',' && !first) {
    eat();
    c = peek_ws();
  } else if (c < 0) {
    fail_peek("EOF while parsing a list");
    return -1;
  } else if (!first) {
    fail_peek("expected `,` or `]`");
    return -1;
  }
  first = false;
  if (c == ']') {
    fail_peek("trailing comma");
    return -1;
  }
  if (c < 0) {
    fail_peek("EOF while parsing a value");
    return -1;
  }
  return 1;
}

// Closes an array whose elements were read by position, and consumes the bracket, unlike
// next_element. A comma fails either way; the look past it chooses between the messages for a
// trailing comma and for an extra element.
bool TextReader::end_positional() {
  const int c = peek_ws();
  if (c == ']') {
    eat();
    return true;
  }
  if (c == ',') {
    eat();
    if (peek_ws() == ']') return fail_peek("trailing comma");
    return fail_peek("trailing characters");
  }
  if (c < 0) return fail_peek("EOF while parsing a list");
  return fail_peek("trailing characters");
}

// The scratch flag is dropped here, so a caller that keeps the text should copy it before another
// string is read, as read_string does.
bool TextReader::read_string_view(std::string_view& out) {
  const int c = peek_ws();
  if (c == '"') {
    bool scratch = false;
    return read_str(out, scratch);
  }
  if (c < 0) return fail_peek("EOF while parsing a value");
  return fail_invalid_type("a string");
}

bool TextReader::read_string(std::string& out) {
  std::string_view s;
  if (!read_string_view(s)) return false;
  out.assign(s);
  return true;
}

// out is set before the rest of the word is checked, so it means nothing when the result is false.
bool TextReader::read_bool(bool& out) {
  const int c = peek_ws();
  if (c == 't') {
    eat();
    out = true;
    return read_ident("rue");
  }
  if (c == 'f') {
    eat();
    out = false;
    return read_ident("alse");
  }
  if (c < 0) return fail_peek("EOF while parsing a value");
  return fail_invalid_type("a boolean");
}

// A negative or too large integer is an invalid value, while a float is an invalid type, even a
// whole one such as 3.0. Integers of 2^64 and more arrive as floats and so fail as a type. The
// number has been consumed by then, so the error index lies after its last digit.
bool TextReader::read_unsigned_value(std::uint64_t max, std::string_view expected, std::uint64_t& out) {
  const int c = peek_ws();
  if (c < 0) return fail_peek("EOF while parsing a value");
  if (c != '-' && !(c >= '0' && c <= '9')) return fail_invalid_type(expected);
  JsonNumber num;
  if (!read_number(num)) return false;
  switch (num.kind) {
    case JsonNumber::Kind::unsigned_int:
      if (num.u <= max) {
        out = num.u;
        return true;
      }
      return fail_here(fmt::format("invalid value: {}, expected {}", found_number(num), expected));
    case JsonNumber::Kind::signed_int:
      return fail_here(fmt::format("invalid value: {}, expected {}", found_number(num), expected));
    case JsonNumber::Kind::floating: break;
  }
  return fail_here(fmt::format("invalid type: {}, expected {}", found_number(num), expected));
}

bool TextReader::read_u8(std::uint8_t& out) {
  std::uint64_t v = 0;
  if (!read_unsigned_value(0xFF, "u8", v)) return false;
  out = static_cast<std::uint8_t>(v);
  return true;
}

bool TextReader::read_u32(std::uint32_t& out) {
  std::uint64_t v = 0;
  if (!read_unsigned_value(0xFFFFFFFFu, "u32", v)) return false;
  out = static_cast<std::uint32_t>(v);
  return true;
}

bool TextReader::read_i64(std::int64_t& out) {
  const int c = peek_ws();
  if (c < 0) return fail_peek("EOF while parsing a value");
  if (c != '-' && !(c >= '0' && c <= '9')) return fail_invalid_type("i64");
  JsonNumber num;
  if (!read_number(num)) return false;
  switch (num.kind) {
    case JsonNumber::Kind::unsigned_int:
      if (num.u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        out = static_cast<std::int64_t>(num.u);
        return true;
      }
      return fail_here(fmt::format("invalid value: {}, expected i64", found_number(num)));
    case JsonNumber::Kind::signed_int:
      out = num.i;
      return true;
    case JsonNumber::Kind::floating: break;
  }
  return fail_here(fmt::format("invalid type: {}, expected i64", found_number(num)));
}

bool TextReader::read_f64(double& out) {
  const int c = peek_ws();
  if (c < 0) return fail_peek("EOF while parsing a value");
  if (c != '-' && !(c >= '0' && c <= '9')) return fail_invalid_type("f64");
  JsonNumber num;
  if (!read_number(num)) return false;
  switch (num.kind) {
    case JsonNumber::Kind::unsigned_int: out = static_cast<double>(num.u); break;
    case JsonNumber::Kind::signed_int: out = static_cast<double>(num.i); break;
    case JsonNumber::Kind::floating: out = num.f; break;
  }
  return true;
}

// Returns 1 when a null was consumed, 0 when something else stands there and is left for the
// caller, and -1 when a word starting with n is not null.
int TextReader::take_null() {
  if (peek_ws() != 'n') return 0;
  eat();
  return read_ident("ull") ? 1 : -1;
}

bool TextReader::skip_value() {
  const int c = peek_ws();
  switch (c) {
    case -1: return fail_peek("EOF while parsing a value");
    case 'n': eat(); return read_ident("ull");
    case 't': eat(); return read_ident("rue");
    case 'f': eat(); return read_ident("alse");
    case '"': {
      std::string_view s;
      bool scratch = false;
      return read_str(s, scratch);
    }
    case '[': {
      if (!enter()) return false;
      bool first = true;
      int r;
      while ((r = next_element(first)) == 1) {
        if (!skip_value()) break;
      }
      // leave() matches enter() after success and failure alike. The loop can end either way, so
      // failed_ decides whether a closing bracket is there to be eaten.
      leave();
      if (failed_) return false;
      eat();
      return true;
    }
    case '{': {
      if (!enter()) return false;
      bool first = true;
      std::string_view key;
      bool scratch = false;
      int r;
      while ((r = next_key(first, key, scratch)) == 1) {
        if (!expect_colon() || !skip_value()) break;
      }
      leave();
      if (failed_) return false;
      eat();
      return true;
    }
    default:
      if (c == '-' || (c >= '0' && c <= '9')) {
        JsonNumber num;
        return read_number(num);
      }
      return fail_peek("expected value");
  }
}

}  // namespace pdm
