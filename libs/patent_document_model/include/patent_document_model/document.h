#pragma once
// Reading a whole document: the top-level value, then nothing but white space.

#include <expected>
#include <string_view>

#include <fmt/format.h>

#include "patent_document_model/read.h"

namespace pdm {

inline constexpr std::string_view kTrailingAfterDocument = "Trailing characters after the patent document";

// Builds the reading error from a failed reader.
DocumentReadError reading_error(TextReader& r);
// Checks that only white space follows the top-level value.
std::expected<void, DocumentReadError> check_document_end(TextReader& r, std::string_view trailing_message);

// Reads `text` as one T (a record, list or other readable value). Gives T or
// the first error; never a partial value.
template <class T>
std::expected<T, DocumentReadError> read_document(std::string_view text,
                                                  std::string_view trailing_message = kTrailingAfterDocument) {
  TextReader r(text);
  T value{};
  if (!read_value(r, value)) return std::unexpected(reading_error(r));
  if (auto end = check_document_end(r, trailing_message); !end) return std::unexpected(std::move(end.error()));
  return value;
}

// Reads any JSON value and discards it: the strict reader's syntax check.
std::expected<void, ReaderError> check_json(std::string_view text);

}  // namespace pdm
