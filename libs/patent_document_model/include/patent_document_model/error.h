#pragma once
// Errors of reading a patent document: the reader's error with its position,
// the path of the failing value, and the document-level error that joins them.

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace pdm {

// A message and a position in the text; line 0 means no position.
struct ReaderError {
  std::string message;
  std::size_t line = 0;
  std::size_t column = 0;

  // "{message}" or "{message} at line {line} column {column}".
  std::string display() const;
};

struct PathSegment {
  enum class Kind : unsigned char { member, element, word, unreadable_key };
  Kind kind = Kind::member;
  std::string text;         // member key or enumeration word
  std::size_t index = 0;    // element index

  bool operator==(const PathSegment&) const = default;
};

// Outermost segment first; displays as "." when empty, else like
// legal_events[3].date or ?.
struct FieldPath {
  std::vector<PathSegment> segments;
  std::string display() const;
};

// The error of reading a whole document: a message and the causes behind it,
// innermost last.
struct DocumentReadError {
  std::string message;
  std::vector<std::string> causes;
  // The pieces the message was built from, for callers that want them apart.
  ReaderError reader_error;
  FieldPath path;

  std::string display() const { return message; }
  // The message, then ": " and each cause in turn.
  std::string display_with_causes() const;
  // display_with_causes() with control characters escaped, safe for a log line.
  std::string display_for_log() const;
};

// Replaces control bytes (below 0x20 and 0x7f) by \u{..} so that text taken
// from a document cannot forge log lines.
std::string escape_control(std::string_view text);

// Texts from the document as error texts quote them: up to
// kQuotedTextLimit bytes, cut back to a UTF-8 boundary and ended with "…",
// so that a huge key or value cannot make a huge log line.
inline constexpr std::size_t kQuotedTextLimit = 200;
std::string quoted_excerpt(std::string_view text);

// `a`, `a` or `b`, one of `a`, `b`, `c`.
std::string expected_list(std::span<const std::string_view> names);

// Message builders shared by every reader.
std::string unknown_field_message(std::string_view key, std::span<const std::string_view> keys);
std::string unknown_variant_message(std::string_view word, std::span<const std::string_view> words);
std::string missing_field_message(std::string_view key);
std::string duplicate_field_message(std::string_view key);
std::string invalid_length_message(std::size_t count, std::string_view expected);
// "struct Name with N elements" (" element" for one).
std::string positional_expected(std::string_view record, std::size_t fields);

// What was found, as error texts write it.
std::string found_string(std::string_view text);   // string "..." escaped
std::string found_float(double value);             // floating point `1.0`
std::string found_integer(long long value);        // integer `-1`
std::string found_unsigned(unsigned long long value);

// Shortest text that reads back to the same double, in the compact form with
// ".0" for whole values and an exponent for very large or small magnitudes.
std::string format_double(double value);

}  // namespace pdm
