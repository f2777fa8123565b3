/*
 * Checks data URLs on literal bytes and the media table functions against the fixture's database.
 * Rows that put_keyed_media cannot produce, such as one with an ordinary key, a hash or a chosen
 * creation time, are inserted with plain SQL.
 */
#include "store/localdb/media.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "store/testing/local_db_test.h"

namespace zentrova::store {
namespace {

std::vector<std::uint8_t> bytes_of(std::string_view s) { return {s.begin(), s.end()}; }

TEST(MediaDataUrl, Base64OfTheBytes) {
  EXPECT_EQ(media_data_url("text/plain", bytes_of("abc")), "data:text/plain;base64,YWJj");
  // No bytes still give a complete URL, which ends right after the comma.
  EXPECT_EQ(media_data_url("image/png", {}), "data:image/png;base64,");
}

class KeyedMediaTest : public testing::LocalDbTest {};

TEST_F(KeyedMediaTest, OnlyDerivedDocumentSuffixesAreAccepted) {
  // A bare suffix is a valid key, so ".md.json" passes. Upper case, a cut-off suffix and the empty
  // key are refused.
  struct Case {
    std::string_view key;
    bool accepted;
  } cases[] = {
      {"report.md.json", true}, {"x.layout.json", true}, {".layout.json", true}, {".md.json", true},
      {"report.MD.JSON", false}, {"report.json", false}, {".md.jso", false},    {"", false},
  };
  for (const auto& c : cases) {
    auto r = put_keyed_media(db_.conn, c.key, c.key, "application/json", bytes_of("{}"));
    EXPECT_EQ(r.has_value(), c.accepted) << c.key;
    if (!c.accepted) {
      EXPECT_EQ(r.error().kind, StoreError::Kind::Io);
      EXPECT_EQ(r.error().message,
                "media_put_keyed only accepts .layout.json or .md.json keys, got " + std::string(c.key));
      // Reads the key back after the refusal, which would expose a suffix check made only after
      // the write.
      auto stored = media_bytes(db_.conn, c.key);
      ASSERT_TRUE(stored);
      EXPECT_FALSE(*stored) << "a refused key wrote a row: " << c.key;
    }
  }
}

TEST_F(KeyedMediaTest, RewriteKeepsOneRowItsCreationTimeAndHash) {
  // Creation time 7 and hash h1 are values the rewrite below would not produce itself, so finding
  // them afterwards proves that the row was updated in place.
  exec("INSERT INTO media (key, name, mime, bytes, created_at, hash) "
       "VALUES ('p.md.json', 'old', 'text/plain', x'00', 7, 'h1')");
  ASSERT_TRUE(put_keyed_media(db_.conn, "p.md.json", "p.md.json", "application/json", bytes_of("{\"a\":1}")));
  auto stmt = db_.conn.prepare("SELECT count(*), name, mime, created_at, hash FROM media");
  ASSERT_TRUE(stmt);
  ASSERT_TRUE(*stmt->step());
  EXPECT_EQ(stmt->int64(0), 1);
  EXPECT_EQ(stmt->text(1), "p.md.json");
  EXPECT_EQ(stmt->text(2), "application/json");
  EXPECT_EQ(stmt->int64(3), 7);
  EXPECT_EQ(stmt->text(4), "h1");
  auto stored = media_bytes(db_.conn, "p.md.json");
  ASSERT_TRUE(stored && *stored);
  EXPECT_EQ(**stored, bytes_of("{\"a\":1}"));
}

TEST_F(KeyedMediaTest, BytesOfMissingAndEmptyRows) {
  exec("INSERT INTO media (key, name, mime, bytes, created_at) VALUES ('empty', 'e', 'text/plain', x'', 1)");
  auto missing = media_bytes(db_.conn, "nope");
  ASSERT_TRUE(missing);
  // The outer result says that the read worked, the inner optional whether a row exists. A missing
  // key is therefore a success without bytes.
  EXPECT_FALSE(*missing);
  auto empty = media_bytes(db_.conn, "empty");
  ASSERT_TRUE(empty);
  ASSERT_TRUE(*empty);
  EXPECT_TRUE((*empty)->empty());
}

}  // namespace
}  // namespace zentrova::store
