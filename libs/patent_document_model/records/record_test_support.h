#pragma once
// Helpers for the record tests: read a JSON text as one value and compare
// the outcome with the message and path the reader should report.

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

#include "patent_document_model/document.h"
#include "patent_document_model/records.h"

namespace pdm::record_tests {

// "ok", or the reader's message followed by " at " and the failing path.
template <class T>
std::string outcome(std::string_view json) {
  auto read = read_document<T>(json);
  if (read) return "ok";
  return read.error().reader_error.message + " at " + read.error().path.display();
}

// The full error text with line and column, or "ok".
template <class T>
std::string full_outcome(std::string_view json) {
  auto read = read_document<T>(json);
  return read ? std::string("ok") : read.error().message;
}

template <class T>
T read_ok(std::string_view json) {
  auto read = read_document<T>(json);
  if (!read) {
    ADD_FAILURE() << json << " failed: " << read.error().message;
    return T{};
  }
  return std::move(*read);
}

struct Case {
  std::string_view json;
  std::string_view want;  // "ok" or "<message> at <path>"
};

template <class T>
void expect_outcomes(std::initializer_list<Case> cases) {
  for (const Case& c : cases) EXPECT_EQ(outcome<T>(c.json), c.want) << c.json;
}

}  // namespace pdm::record_tests
