#pragma once
// The code points of UTF-8 text read in place, exactly as utf8_code_points reads them
// (invalid bytes become U+FFFD), for the per-item tests that only walk or count them:
// no list is allocated for each item.

#include <unicode/utf8.h>

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>
#include <string_view>

namespace pdf_kestrel {

class CodePointView {
 public:
  explicit CodePointView(std::string_view text) : text_(text) {}

  class iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = char32_t;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = char32_t;

    iterator() = default;
    iterator(std::string_view text, std::int32_t at) : text_(text), at_(at) { read(); }
    char32_t operator*() const { return c_; }
    iterator& operator++() {
      at_ = next_;
      read();
      return *this;
    }
    iterator operator++(int) {
      iterator before = *this;
      ++*this;
      return before;
    }
    bool operator==(const iterator& other) const { return at_ == other.at_; }

   private:
    void read() {
      const auto n = static_cast<std::int32_t>(text_.size());
      next_ = at_;
      if (at_ >= n) return;
      UChar32 c;
      U8_NEXT(reinterpret_cast<const std::uint8_t*>(text_.data()), next_, n, c);
      c_ = c < 0 ? U'\uFFFD' : static_cast<char32_t>(c);
    }
    std::string_view text_;
    std::int32_t at_ = 0, next_ = 0;
    char32_t c_ = 0;
  };

  iterator begin() const { return {text_, 0}; }
  iterator end() const { return {text_, static_cast<std::int32_t>(text_.size())}; }
  // Every byte starts at most one code point, so text holds some exactly when it is not empty.
  bool empty() const { return text_.empty(); }
  std::size_t size() const { return static_cast<std::size_t>(std::distance(begin(), end())); }

 private:
  std::string_view text_;
};

// The first and the last code point as utf8_code_points reads them, without reading the
// rest: a byte outside 80-BF is never taken into the character before it, so the last
// character is read from the last such byte on.
inline std::optional<char32_t> first_code_point(std::string_view text) {
  if (text.empty()) return std::nullopt;
  return *CodePointView(text).begin();
}
inline std::optional<char32_t> last_code_point(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::size_t at = text.size() - 1;
  while (at > 0 && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) --at;
  std::optional<char32_t> last;
  for (char32_t c : CodePointView(text.substr(at))) last = c;
  return last;
}

}  // namespace pdf_kestrel
