/*
 * Checks the embedded assets from three sides: each entry against the file it was made from,
 * request paths against the entries they should reach, and decompression against bad input. The
 * first two tests share the table from test_assets(), while the last builds its own entry. Source
 * files are opened by relative path, so the working directory must hold testdata.
 */
#include "shell/assets.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace zentrova::shell {
const AssetTable& test_assets();
namespace {

// A file that cannot be opened gives an empty string, which shows only as a mismatch in the
// caller's comparison.
std::string read_source(const std::string& rel) {
  std::ifstream in("testdata/assets" + rel, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST(AssetTable, EveryEntryDecompressesToItsFile) {
  const auto& table = test_assets();
  ASSERT_EQ(table.entries().size(), 5u);
  for (const auto& e : table.entries()) {
    auto bytes = decompress(e);
    ASSERT_TRUE(bytes) << e.key;
    EXPECT_EQ(*bytes, read_source(std::string(e.key))) << e.key;
    // Compares addresses, so a duplicate key would fail here for one of its two entries.
    EXPECT_EQ(table.find(e.key), &e);
  }
  // One script, so one hash: the Base64 SHA-256 in CSP source form.
  ASSERT_EQ(table.script_hashes().size(), 1u);
  // 8 characters of 'sha256- with its opening quote, 44 of Base64 for 32 bytes, and the closing
  // quote make 53.
  EXPECT_EQ(table.script_hashes()[0].size(), 53u);
  EXPECT_TRUE(table.script_hashes()[0].starts_with("'sha256-"));
}

TEST(AssetTable, ResolvesPathsSafely) {
  const auto& table = test_assets();
  struct Case {
    const char* path;
    const char* key;  // nullptr: not found
  };
  // An escaped dot inside a name is accepted, but an escaped separator is refused even where
  // decoding it would name a real asset, as in "/assets%2Fapp.js".
  const Case cases[] = {
      {"/index.html", "/index.html"},
      {"/", "/index.html"},
      {"/assets/app.js", "/assets/app.js"},
      {"/assets/app%2Ejs", "/assets/app.js"},
      {"/assets/app.js?v=1#top", "/assets/app.js"},
      {"/databases/l0c123/pages", "/index.html"},
      {"/settings", "/index.html"},
      {"/assets/missing.js", nullptr},
      {"/favicon.ico", nullptr},
      {"/../index.html", nullptr},
      {"/assets/..%2Findex.html", nullptr},
      {"/%2e%2e/index.html", nullptr},
      {"/assets%2Fapp.js", nullptr},
      {"/assets%5capp.js", nullptr},
      {"/assets\\app.js", nullptr},
      {"/bad%zzescape", nullptr},
      {"/trailing%2", nullptr},
  };
  for (const auto& c : cases) {
    auto r = resolve_asset(table, c.path);
    if (c.key) {
      ASSERT_TRUE(r) << c.path;
      EXPECT_EQ(r->entry->key, c.key) << c.path;
    } else {
      EXPECT_FALSE(r) << c.path;
    }
  }
  EXPECT_EQ(resolve_asset(table, "/assets/app.js")->mime, "text/javascript");
  // The type follows the entry page served, not the requested path, which has no extension.
  EXPECT_EQ(resolve_asset(table, "/x")->mime, "text/html");
  // Streaming compilation of the script sandbox's interpreter accepts only this type.
  EXPECT_EQ(mime_type_for("/assets/emscripten-module-1a2b.wasm"), "application/wasm");
}

TEST(AssetTable, CorruptDataIsReportedNotServed) {
  const std::uint8_t garbage[] = {0xff, 0x00, 0x13, 0x37};
  AssetEntry bad{"/x.js", garbage, sizeof garbage, 10};
  auto r = decompress(bad);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), AssetError::corrupt);
}

}  // namespace
}  // namespace zentrova::shell
