/*
 * Builds the wording of reading errors: what was expected, what was found and where. Small
 * functions each return a message or a fragment of one, and the display methods combine such texts
 * with position, path and causes. Keys, words and strings quoted from the input are cut at one
 * common limit. format_double also writes the floats of the JSON columns, so a change to its
 * layout changes that output as well as the messages.
 */
#include "patent_document_model/error.h"

#include <charconv>
#include <cmath>
#include <fmt/format.h>

namespace pdm {

std::string ReaderError::display() const {
  if (line == 0) return message;
  return fmt::format("{} at line {} column {}", message, line, column);
}

// An index attaches without a dot, and other segments get one unless they come first: member
// "claims", element 2, member "text" give "claims[2].text". The empty path is ".".
std::string FieldPath::display() const {
  if (segments.empty()) return ".";
  std::string out;
  bool first = true;
  for (const auto& s : segments) {
    switch (s.kind) {
      case PathSegment::Kind::element:
        out += fmt::format("[{}]", s.index);
        break;
      case PathSegment::Kind::member:
      case PathSegment::Kind::word:
        if (!first) out += '.';
        out += quoted_excerpt(s.text);
        break;
      case PathSegment::Kind::unreadable_key:
        if (!first) out += '.';
        out += '?';
        break;
    }
    first = false;
  }
  return out;
}

std::string DocumentReadError::display_with_causes() const {
  std::string out = message;
  for (const auto& c : causes) {
    out += ": ";
    out += c;
  }
  return out;
}

std::string DocumentReadError::display_for_log() const { return escape_control(display_with_causes()); }

std::string escape_control(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7f) {
      out += fmt::format("\\u{{{:x}}}", c);
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

namespace {

constexpr std::string_view kEllipsis = "\u2026";

// The bytes of `text` an error quotes: all, or at most the limit without
// splitting a UTF-8 sequence.
std::size_t excerpt_length(std::string_view text) {
  if (text.size() <= kQuotedTextLimit) return text.size();
  // text[cut] is the first byte left out, and it exists because the text is longer than the limit.
  // While it is a continuation byte (10xxxxxx), the cut would split a character and moves back.
  std::size_t cut = kQuotedTextLimit;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return cut;
}

}  // namespace

// The ellipsis comes on top of the limit and shows that something was cut.
std::string quoted_excerpt(std::string_view text) {
  const std::size_t keep = excerpt_length(text);
  std::string out(text.substr(0, keep));
  if (keep < text.size()) out += kEllipsis;
  return out;
}

// Gives `a`, then `a` or `b`, then one of `a`, `b`, `c`. An empty list would leave a bare "one of
// ", so the two callers below test for it first.
std::string expected_list(std::span<const std::string_view> names) {
  if (names.size() == 1) return fmt::format("`{}`", names[0]);
  if (names.size() == 2) return fmt::format("`{}` or `{}`", names[0], names[1]);
  std::string out = "one of ";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i) out += ", ";
    out += '`';
    out += names[i];
    out += '`';
  }
  return out;
}

std::string unknown_field_message(std::string_view key, std::span<const std::string_view> keys) {
  if (keys.empty()) return fmt::format("unknown field `{}`, there are no fields", quoted_excerpt(key));
  return fmt::format("unknown field `{}`, expected {}", quoted_excerpt(key), expected_list(keys));
}

std::string unknown_variant_message(std::string_view word, std::span<const std::string_view> words) {
  if (words.empty()) return fmt::format("unknown variant `{}`, there are no variants", quoted_excerpt(word));
  return fmt::format("unknown variant `{}`, expected {}", quoted_excerpt(word), expected_list(words));
}

std::string missing_field_message(std::string_view key) { return fmt::format("missing field `{}`", key); }
std::string duplicate_field_message(std::string_view key) { return fmt::format("duplicate field `{}`", key); }
std::string invalid_length_message(std::size_t count, std::string_view expected) {
  return fmt::format("invalid length {}, expected {}", count, expected);
}
// Gives for instance "struct X with 1 element" or "struct X with 2 elements".
std::string positional_expected(std::string_view record, std::size_t fields) {
  return fmt::format("struct {} with {} element{}", record, fields, fields == 1 ? "" : "s");
}

std::string found_string(std::string_view text) {
  std::string out = "string \"";
  // The cut is made before escaping, so the limit counts input bytes and the escaped text can be
  // longer. The ellipsis goes inside the quotes.
  const std::size_t keep = excerpt_length(text);
  const bool cut = keep < text.size();
  text = text.substr(0, keep);
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          out += fmt::format("\\u{{{:x}}}", c);
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  if (cut) out += kEllipsis;
  out += '"';
  return out;
}

std::string found_float(double value) { return fmt::format("floating point `{}`", format_double(value)); }
std::string found_integer(long long value) { return fmt::format("integer `{}`", value); }
std::string found_unsigned(unsigned long long value) { return fmt::format("integer `{}`", value); }

std::string format_double(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  // Shortest round-trip digits and decimal exponent, then laid out the way
  // the error texts have always shown floats.
  char buf[64];
  // Without a precision, to_chars writes the fewest digits that read back as the same double, such
  // as "1.25e+02".
  auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
  std::string out;
  if (sci.front() == '-') {
    out += '-';
    sci.remove_prefix(1);
  }
  auto epos = sci.find('e');
  // Splits "1.25e+02" into the digits "125" and the exponent 2; stoi accepts the plus sign.
  std::string digits;
  for (char c : sci.substr(0, epos))
    if (c != '.') digits += c;
  int exp10 = std::stoi(std::string(sci.substr(epos + 1)));
  // Returns after the sign was written, so negative zero gives "-0.0".
  if (digits == "0") return out + "0.0";
  const int length = static_cast<int>(digits.size());
  const int kk = exp10 + 1;  // value = 0.digits * 10^kk
  // `k` counts the zeros needed after the digits; below zero it means that some digits belong
  // after the point.
  const int k = kk - length;
  if (k >= 0 && kk <= 16) {
    // Whole numbers below 1e16: 1500 has digits "15", kk 4 and k 2, which gives "1500.0". 1e16 has
    // kk 17 and ends up as "1e16".
    out += digits;
    out.append(static_cast<std::size_t>(k), '0');
    out += ".0";
  } else if (kk > 0 && kk <= 16) {
    // The point falls inside the digits: 2.5 has digits "25" and kk 1.
    out += digits.substr(0, static_cast<std::size_t>(kk));
    out += '.';
    out += digits.substr(static_cast<std::size_t>(kk));
  } else if (kk > -5 && kk <= 0) {
    // Small values down to 1e-5: 0.00025 has digits "25" and kk -3, so three zeros follow the
    // point. 1e-6 has kk -5 and takes the exponent form.
    out += "0.";
    out.append(static_cast<std::size_t>(-kk), '0');
    out += digits;
  } else if (length == 1) {
    out += digits;
    // kk - 1 is the exponent to_chars gave. A single digit gets no point, as in "1e-7".
    out += fmt::format("e{}", kk - 1);
  } else {
    // With more digits the point follows the first one, as in "1.25e-9".
    out += digits.substr(0, 1);
    out += '.';
    out += digits.substr(1);
    out += fmt::format("e{}", kk - 1);
  }
  return out;
}

}  // namespace pdm
