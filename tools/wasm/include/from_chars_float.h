// libc++ 19 has std::from_chars only for integers. This gives the floating-point overloads the
// same grammar (no leading blank or '+', no "0x" prefix, "inf"/"infinity"/"nan" in any case, the
// pointer past the longest match, the value left alone on a range error), reading the matched
// text with strtod in the C locale, which is the only locale of the WebAssembly build.
// Forced into the PDF package's sources in that build.
#pragma once
#ifdef __cplusplus
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string>

_LIBCPP_BEGIN_NAMESPACE_STD

namespace wasm_from_chars {

inline bool is_digit(char c) { return c >= '0' && c <= '9'; }
inline char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

inline bool starts_with_word(const char* p, const char* last, const char* word) {
  for (; *word; ++word, ++p)
    if (p == last || lower(*p) != *word) return false;
  return true;
}

// Length of the longest prefix of [p, last) from_chars would read, or 0.
inline std::size_t match(const char* first, const char* last, chars_format fmt) {
  const char* p = first;
  if (p != last && *p == '-') ++p;
  if (starts_with_word(p, last, "infinity")) return static_cast<std::size_t>(p + 8 - first);
  if (starts_with_word(p, last, "inf")) return static_cast<std::size_t>(p + 3 - first);
  if (starts_with_word(p, last, "nan")) {
    const char* q = p + 3;
    if (q != last && *q == '(') {
      const char* r = q + 1;
      while (r != last && (is_digit(*r) || (lower(*r) >= 'a' && lower(*r) <= 'z') || *r == '_')) ++r;
      if (r != last && *r == ')') q = r + 1;
    }
    return static_cast<std::size_t>(q - first);
  }
  const char* digits = p;
  while (p != last && is_digit(*p)) ++p;
  bool any = p != digits;
  if (p != last && *p == '.') {
    const char* frac = ++p;
    while (p != last && is_digit(*p)) ++p;
    any = any || p != frac;
    if (!any) return 0;
  }
  if (!any) return 0;
  const bool scientific = (static_cast<int>(fmt) & static_cast<int>(chars_format::scientific)) != 0;
  const bool fixed = (static_cast<int>(fmt) & static_cast<int>(chars_format::fixed)) != 0;
  if (scientific && p != last && lower(*p) == 'e') {
    const char* e = p + 1;
    if (e != last && (*e == '+' || *e == '-')) ++e;
    const char* exp_digits = e;
    while (e != last && is_digit(*e)) ++e;
    if (e != exp_digits) p = e;
    else if (!fixed) return 0;
  } else if (scientific && !fixed) {
    return 0;
  }
  return static_cast<std::size_t>(p - first);
}

template <class T>
from_chars_result parse(const char* first, const char* last, T& value, chars_format fmt) {
  const std::size_t n = match(first, last, fmt);
  if (n == 0) return {first, errc::invalid_argument};
  const std::string text(first, n);
  errno = 0;
  char* end = nullptr;
  const double v = std::strtod(text.c_str(), &end);
  const bool overflow = errno == ERANGE || (sizeof(T) < sizeof(double) && std::isfinite(v) && !std::isfinite(static_cast<T>(v)));
  if (overflow) return {first + n, errc::result_out_of_range};
  value = static_cast<T>(v);
  return {first + n, errc{}};
}

}  // namespace wasm_from_chars

inline from_chars_result from_chars(const char* first, const char* last, double& value,
                                    chars_format fmt = chars_format::general) {
  return wasm_from_chars::parse(first, last, value, fmt);
}
inline from_chars_result from_chars(const char* first, const char* last, float& value,
                                    chars_format fmt = chars_format::general) {
  return wasm_from_chars::parse(first, last, value, fmt);
}

_LIBCPP_END_NAMESPACE_STD
#endif
