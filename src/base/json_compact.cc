#include "base/json_compact.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

namespace zentrova::base {
namespace {

// Well-formed UTF-8 only: no overlong forms, no surrogates, nothing past
// U+10FFFF. The length of the sequence starting at `p` (before `end`), or 0.
inline std::size_t utf8_sequence_length(const char* p, const char* end) {
  auto b = [&](std::ptrdiff_t i) { return static_cast<unsigned char>(p[i]); };
  auto cont = [&](std::ptrdiff_t i) { return (b(i) & 0xC0) == 0x80; };
  const std::ptrdiff_t left = end - p;
  unsigned char c = b(0);
  if (c >= 0xC2 && c <= 0xDF) return left >= 2 && cont(1) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    if (left < 3 || !cont(1) || !cont(2)) return 0;
    if (c == 0xE0 && b(1) < 0xA0) return 0;
    if (c == 0xED && b(1) > 0x9F) return 0;
    return 3;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (left < 4 || !cont(1) || !cont(2) || !cont(3)) return 0;
    if (c == 0xF0 && b(1) < 0x90) return 0;
    if (c == 0xF4 && b(1) > 0x8F) return 0;
    return 4;
  }
  return 0;
}

// A number as the library keeps it: non-negative integers unsigned,
// negative ones signed, anything with a fraction or exponent a double.
using JsonNumber = std::variant<std::int64_t, std::uint64_t, double>;

// Reads the number token at `p` and moves `p` past it. None when the text is
// no number, or one the library would keep otherwise (an integer beyond 64
// bits, a double that overflows); `p` is then anywhere in the token.
inline std::optional<JsonNumber> read_json_number(const char*& p, const char* end) {
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  const char* start = p;
  bool negative = false;
  if (p != end && *p == '-') negative = true, ++p;
  if (p == end || !digit(*p)) return std::nullopt;
  if (*p == '0') ++p;
  else while (p != end && digit(*p)) ++p;
  bool integral = true;
  if (p != end && *p == '.') {
    integral = false;
    ++p;
    if (p == end || !digit(*p)) return std::nullopt;
    while (p != end && digit(*p)) ++p;
  }
  if (p != end && (*p == 'e' || *p == 'E')) {
    integral = false;
    ++p;
    if (p != end && (*p == '+' || *p == '-')) ++p;
    if (p == end || !digit(*p)) return std::nullopt;
    while (p != end && digit(*p)) ++p;
  }
  auto parsed = [&](auto v) -> std::optional<JsonNumber> {
    auto r = std::from_chars(start, p, v);
    if (r.ec != std::errc() || r.ptr != p) return std::nullopt;
    return JsonNumber(v);
  };
  if (integral) return negative ? parsed(std::int64_t{0}) : parsed(std::uint64_t{0});
  auto v = parsed(0.0);
  if (!v || !std::isfinite(std::get<double>(*v))) return std::nullopt;
  return v;
}


class CompactChecker {
 public:
  CompactChecker(std::string_view text, int max_depth)
      : p_(text.data()), end_(text.data() + text.size()), max_depth_(max_depth) {}

  bool check() { return value(0) && p_ == end_; }

 private:
  bool value(int depth) {
    if (p_ == end_) return false;
    switch (*p_) {
      case '{': return object(depth + 1);
      case '[': return array(depth + 1);
      case '"': return string();
      case 't': return literal("true");
      case 'f': return literal("false");
      case 'n': return literal("null");
      default: return number();
    }
  }

  bool literal(std::string_view word) {
    if (static_cast<std::size_t>(end_ - p_) < word.size() || std::string_view(p_, word.size()) != word) return false;
    p_ += word.size();
    return true;
  }

  bool object(int depth) {
    if (depth > max_depth_) return false;
    ++p_;
    if (p_ != end_ && *p_ == '}') return ++p_, true;
    const std::size_t first = keys_.size();
    for (;;) {
      const char* key = p_;
      if (p_ == end_ || *p_ != '"' || !string()) return false;
      // The writer's spelling of a string is unique, so equal keys have equal texts.
      keys_.emplace_back(key, static_cast<std::size_t>(p_ - key));
      if (p_ == end_ || *p_ != ':') return false;
      ++p_;
      if (!value(depth)) return false;
      if (p_ == end_) return false;
      if (*p_ == '}') break;
      if (*p_ != ',') return false;
      ++p_;
    }
    ++p_;
    // A repeated key: the reader keeps one member, so the writer would give
    // shorter text.
    auto mine = keys_.begin() + static_cast<std::ptrdiff_t>(first);
    std::sort(mine, keys_.end());
    const bool repeated = std::adjacent_find(mine, keys_.end()) != keys_.end();
    keys_.erase(mine, keys_.end());
    return !repeated;
  }

  bool array(int depth) {
    if (depth > max_depth_) return false;
    ++p_;
    if (p_ != end_ && *p_ == ']') return ++p_, true;
    for (;;) {
      if (!value(depth)) return false;
      if (p_ == end_) return false;
      if (*p_ == ']') return ++p_, true;
      if (*p_ != ',') return false;
      ++p_;
    }
  }

  static int hex_digit(char h) {
    if (h >= '0' && h <= '9') return h - '0';
    if (h >= 'a' && h <= 'f') return h - 'a' + 10;
    return -1;  // upper case is not the writer's spelling
  }

  // The writer escapes only the quote, the backslash and the control
  // characters: those with a short form by it, the rest as \u00xx in lower
  // case. Everything else stands as UTF-8.
  bool string() {
    ++p_;
    for (;;) {
      while (p_ != end_) {
        unsigned char c = static_cast<unsigned char>(*p_);
        if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
        ++p_;
      }
      if (p_ == end_) return false;
      unsigned char c = static_cast<unsigned char>(*p_);
      if (c == '"') return ++p_, true;
      if (c < 0x20) return false;
      if (c >= 0x80) {
        std::size_t n = utf8_sequence_length(p_, end_);
        if (n == 0) return false;
        p_ += n;
        continue;
      }
      if (end_ - p_ < 2) return false;
      char e = p_[1];
      if (e == '"' || e == '\\' || e == 'b' || e == 'f' || e == 'n' || e == 'r' || e == 't') {
        p_ += 2;
        continue;
      }
      if (e != 'u' || end_ - p_ < 6 || p_[2] != '0' || p_[3] != '0') return false;
      int high = hex_digit(p_[4]);
      int low = hex_digit(p_[5]);
      if (high < 0 || high > 1 || low < 0) return false;
      int code = high * 16 + low;
      if (code == '\b' || code == '\f' || code == '\n' || code == '\r' || code == '\t') return false;
      p_ += 6;
    }
  }

  // Integers the reader keeps as 64-bit integers are written as they stand,
  // except "-0"; a double must be the writer's shortest spelling of itself.
  bool number() {
    const char* start = p_;
    auto n = read_json_number(p_, end_);
    if (!n) return false;
    const std::string_view text(start, static_cast<std::size_t>(p_ - start));
    const auto* d = std::get_if<double>(&*n);
    if (!d) return text != "-0";
    std::array<char, 64> written{};
    char* written_end = nlohmann::detail::to_chars(written.data(), written.data() + written.size(), *d);
    return text == std::string_view(written.data(), static_cast<std::size_t>(written_end - written.data()));
  }

  const char* p_;
  const char* end_;
  int max_depth_;
  std::vector<std::string_view> keys_;  // the keys of the objects still open, outermost first
};

}  // namespace

bool is_compact_json(std::string_view text, int max_depth) { return CompactChecker(text, max_depth).check(); }

}  // namespace zentrova::base
