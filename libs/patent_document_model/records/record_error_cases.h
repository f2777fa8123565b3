#pragma once
// Shared fixture of the record tests: reading one record (or a list of
// them) as a whole text, and comparing a failure's message and path.

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <string_view>

#include "patent_document_model/document.h"
#include "patent_document_model/records.h"

namespace pdm::testing {

struct ErrorCase {
  std::string json;
  std::string message;  // the reader's message, without its position
  std::string path;     // the failing value's path as displayed
};

// "`a`", "`a` or `b`", "one of `a`, `b`, ..." from keys written out in the
// order the record declares them.
inline std::string expected_keys(std::initializer_list<std::string_view> keys) {
  std::string out = keys.size() > 2 ? "one of " : "";
  std::size_t i = 0;
  for (auto k : keys) {
    if (i++ > 0) out += keys.size() == 2 ? " or " : ", ";
    out.append("`").append(k).append("`");
  }
  return out;
}

template <class T>
void expect_errors(std::initializer_list<ErrorCase> cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    auto read = read_document<T>(c.json);
    if (read.has_value()) {
      ADD_FAILURE() << "read without error; wanted: " << c.message;
      continue;
    }
    EXPECT_EQ(read.error().reader_error.message, c.message);
    EXPECT_EQ(read.error().path.display(), c.path);
  }
}

template <class T>
T read_ok(std::string_view json) {
  auto read = read_document<T>(json);
  EXPECT_TRUE(read.has_value()) << (read ? "" : read.error().display()) << "\n  in " << json;
  return read ? std::move(*read) : T{};
}

}  // namespace pdm::testing
