#include "base/json_compact.h"

#include <algorithm>
#include <array>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/json_parse.h"

namespace zentrova::base {
namespace {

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
        std::size_t n = detail::utf8_sequence_length(p_, end_);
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
    auto n = detail::read_json_number(p_, end_);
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
