/*
 * Pins the exact display and JSON texts of each error kind, since the front end depends on them.
 */
#include "store/error.h"

#include <gtest/gtest.h>

namespace zentrova::store {
namespace {

TEST(StoreError, DisplayAndJsonForms) {
  struct Case {
    StoreError error;
    const char* display;
    const char* json;
  };
  const Case cases[] = {
      {StoreError::io("expected raw body"), "io: expected raw body",
       R"({"kind":"io","message":"expected raw body"})"},
      {StoreError::sqlite("database is locked"), "sqlite: database is locked",
       R"({"kind":"sqlite","message":"database is locked"})"},
      {StoreError::lock(), "store connection lock poisoned", R"({"kind":"lock"})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.display(), c.display);
    // Compares text, so key order counts: the ordered Json type keeps "kind" before "message".
    EXPECT_EQ(c.error.to_json().dump(), c.json);
  }
}

}  // namespace
}  // namespace zentrova::store
