#pragma once
// Parsing JSON text from outside with a bound on nesting. The JSON library's
// writer and our own walkers recurse, so text such as 2 MiB of "[" must be
// refused while it is read, before any of them sees the value.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

namespace zentrova::base {

struct JsonParseFailure {
  bool too_deep = false;  // nesting beyond the bound; otherwise a syntax error
  std::string message;    // the reader's text for a syntax error
};

namespace detail {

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

// The library's own tree builder, writing into a given value, with the depth
// held to the bound as it goes instead of in a scan of its own.
template <class Json>
class DepthLimitedBuilder : public nlohmann::detail::json_sax_dom_parser<Json> {
 public:
  using Base = nlohmann::detail::json_sax_dom_parser<Json>;
  DepthLimitedBuilder(Json& into, int max_depth) : Base(into, false), max_depth_(max_depth) {}

  bool start_object(std::size_t n) { return deeper() && Base::start_object(n); }
  bool end_object() { return --depth_, Base::end_object(); }
  bool start_array(std::size_t n) { return deeper() && Base::start_array(n); }
  bool end_array() { return --depth_, Base::end_array(); }
  template <class Exception>
  bool parse_error(std::size_t position, const std::string& token, const Exception& ex) {
    failure_.message = ex.what();
    return Base::parse_error(position, token, ex);
  }

  JsonParseFailure failure() const { return failure_; }

 private:
  bool deeper() {
    if (++depth_ <= max_depth_) return true;
    failure_.too_deep = true;
    return false;
  }
  int max_depth_;
  int depth_ = 0;
  JsonParseFailure failure_;
};

// A reader for the common case: well-formed text read straight from a
// contiguous buffer into the value, without the library lexer's per-byte
// input adapter and token buffer. It gives up (returns false) on anything it
// is not certain to read exactly as the library would: then the library's
// own parser reads the text again and decides, so its results and messages
// stay the only ones callers ever see.
template <class Json>
class FastReader {
 public:
  FastReader(std::string_view text, int max_depth)
      : p_(text.data()), end_(text.data() + text.size()), max_depth_(max_depth) {}

  bool read(Json& into) {
    skip_space();
    if (!value(into, 0)) return false;
    skip_space();
    return p_ == end_;
  }

 private:
  void skip_space() {
    while (p_ != end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
  }

  bool value(Json& into, int depth) {
    if (p_ == end_) return false;
    switch (*p_) {
      case '{': return object(into, depth + 1);
      case '[': return array(into, depth + 1);
      case '"': {
        std::string_view plain;
        if (plain_string(plain)) {
          into = typename Json::string_t(plain);
          return true;
        }
        into = Json(Json::value_t::string);
        return string(into.template get_ref<typename Json::string_t&>());
      }
      case 't': return literal("true", 4) && (into = true, true);
      case 'f': return literal("false", 5) && (into = false, true);
      case 'n': return literal("null", 4) && (into = nullptr, true);
      default: return number(into);
    }
  }

  bool literal(const char* word, std::size_t n) {
    if (static_cast<std::size_t>(end_ - p_) < n || std::string_view(p_, n) != std::string_view(word, n)) return false;
    p_ += n;
    return true;
  }

  // Members are gathered on the reader's stack first and moved into the
  // object once it is closed, with its storage sized exactly: growing the
  // object member by member would copy every member made so far (its keys
  // are const, so the library's vector cannot move them), nested values and
  // all.
  bool object(Json& into, int depth) {
    if (depth > max_depth_) return false;
    ++p_;
    if (members_.capacity() == 0) members_.reserve(16);
    const std::size_t first = members_.size();
    Unwind unwind{members_, first};
    skip_space();
    if (p_ != end_ && *p_ == '}') {
      ++p_;
      into = Json(Json::value_t::object);
      return true;
    }
    for (;;) {
      if (p_ == end_ || *p_ != '"') return false;
      const std::size_t at = members_.size();
      std::string_view plain;
      if (plain_string(plain)) members_.emplace_back(std::piecewise_construct, std::forward_as_tuple(plain), std::tuple<>());
      else if (!string(members_.emplace_back().first)) return false;
      skip_space();
      if (p_ == end_ || *p_ != ':') return false;
      ++p_;
      skip_space();
      Json v;
      if (!value(v, depth)) return false;
      // A repeated key keeps its first place and takes the later value, as
      // the library's own builder does. Containers nested in the value have
      // given their members back by now, so this key is the last one gathered.
      auto self = members_.begin() + static_cast<std::ptrdiff_t>(at);
      auto repeat = std::find_if(members_.begin() + static_cast<std::ptrdiff_t>(first), self,
                                 [&](const Member& m) { return m.first == self->first; });
      if (repeat != self) {
        repeat->second = std::move(v);
        members_.pop_back();
      } else {
        self->second = std::move(v);
      }
      skip_space();
      if (p_ == end_) return false;
      if (*p_ == '}') {
        ++p_;
        break;
      }
      if (*p_ != ',') return false;
      ++p_;
      skip_space();
    }
    into = Json(Json::value_t::object);
    auto& object = into.template get_ref<typename Json::object_t&>();
    object.reserve(members_.size() - first);
    for (auto m = members_.begin() + static_cast<std::ptrdiff_t>(first); m != members_.end(); ++m)
      object.emplace_back(std::move(m->first), std::move(m->second));
    return true;
  }

  bool array(Json& into, int depth) {
    if (depth > max_depth_) return false;
    ++p_;
    // Elements are gathered on the same stack as members (their keys left
    // empty), so the array too is sized once.
    if (members_.capacity() == 0) members_.reserve(16);
    const std::size_t first = members_.size();
    Unwind unwind{members_, first};
    into = Json(Json::value_t::array);
    skip_space();
    if (p_ != end_ && *p_ == ']') return ++p_, true;
    for (;;) {
      Json v;
      if (!value(v, depth)) return false;
      members_.emplace_back().second = std::move(v);
      skip_space();
      if (p_ == end_) return false;
      if (*p_ == ']') {
        ++p_;
        break;
      }
      if (*p_ != ',') return false;
      ++p_;
      skip_space();
    }
    auto& elements = into.template get_ref<typename Json::array_t&>();
    elements.reserve(members_.size() - first);
    for (auto m = members_.begin() + static_cast<std::ptrdiff_t>(first); m != members_.end(); ++m)
      elements.push_back(std::move(m->second));
    return true;
  }

  // A string without escapes or bytes beyond ASCII, the common case: its
  // text is taken as it stands and the reader moves past it. Otherwise the
  // reader stays put and `string` reads it.
  bool plain_string(std::string_view& text) {
    const char* q = p_ + 1;
    while (q != end_) {
      unsigned char c = static_cast<unsigned char>(*q);
      if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
      ++q;
    }
    if (q == end_ || *q != '"') return false;
    text = std::string_view(p_ + 1, static_cast<std::size_t>(q - p_ - 1));
    p_ = q + 1;
    return true;
  }

  bool string(std::string& out) {
    ++p_;
    for (;;) {
      const char* run = p_;
      while (p_ != end_) {
        unsigned char c = static_cast<unsigned char>(*p_);
        if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
        ++p_;
      }
      out.append(run, p_);
      if (p_ == end_) return false;
      unsigned char c = static_cast<unsigned char>(*p_);
      if (c == '"') return ++p_, true;
      if (c < 0x20) return false;
      if (c >= 0x80) {
        std::size_t n = utf8_sequence_length(p_, end_);
        if (n == 0) return false;
        out.append(p_, n);
        p_ += n;
        continue;
      }
      // A backslash.
      if (end_ - p_ < 2) return false;
      char e = p_[1];
      p_ += 2;
      switch (e) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': if (!escaped_code_point(out)) return false; break;
        default: return false;
      }
    }
  }

  bool hex4(std::uint32_t& v) {
    if (end_ - p_ < 4) return false;
    v = 0;
    for (int i = 0; i < 4; ++i) {
      char h = *p_++;
      v <<= 4;
      if (h >= '0' && h <= '9') v |= static_cast<std::uint32_t>(h - '0');
      else if (h >= 'a' && h <= 'f') v |= static_cast<std::uint32_t>(h - 'a' + 10);
      else if (h >= 'A' && h <= 'F') v |= static_cast<std::uint32_t>(h - 'A' + 10);
      else return false;
    }
    return true;
  }

  bool escaped_code_point(std::string& out) {
    std::uint32_t cp = 0;
    if (!hex4(cp)) return false;
    if (cp >= 0xDC00 && cp <= 0xDFFF) return false;
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      std::uint32_t low = 0;
      if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u') return false;
      p_ += 2;
      if (!hex4(low) || low < 0xDC00 || low > 0xDFFF) return false;
      cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
    }
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
    return true;
  }

  bool number(Json& into) {
    auto n = read_json_number(p_, end_);
    if (!n) return false;
    if (const auto* i = std::get_if<std::int64_t>(&*n)) into = static_cast<typename Json::number_integer_t>(*i);
    else if (const auto* u = std::get_if<std::uint64_t>(&*n))
      into = static_cast<typename Json::number_unsigned_t>(*u);
    else into = static_cast<typename Json::number_float_t>(std::get<double>(*n));
    return true;
  }

  using Member = std::pair<typename Json::object_t::key_type, Json>;
  // Gives back the members an object or array gathered, however it ends.
  struct Unwind {
    std::vector<Member>& members;
    std::size_t first;
    ~Unwind() { members.resize(first); }
  };

  const char* p_;
  const char* end_;
  int max_depth_;
  std::vector<Member> members_;  // what the containers still open have gathered, outermost first
};

}  // namespace detail

// Parses one JSON text into `into` (in place, so that an array's new element
// is built where it stays), with arrays and objects nested at most
// `max_depth` deep, the root container counting as the first level. On
// failure `into` is null. Never throws.
template <class Json>
std::optional<JsonParseFailure> parse_json_within(std::string_view text, Json& into, int max_depth) {
  if (detail::FastReader<Json>(text, max_depth).read(into)) return std::nullopt;
  into = nullptr;
  detail::DepthLimitedBuilder<Json> builder(into, max_depth);
  bool ok = false;
  try {
    ok = Json::sax_parse(text.begin(), text.end(), &builder);
  } catch (const typename Json::exception& e) {
    into = nullptr;
    return JsonParseFailure{false, e.what()};
  }
  if (ok) return std::nullopt;
  into = nullptr;
  return builder.failure();
}

}  // namespace zentrova::base
