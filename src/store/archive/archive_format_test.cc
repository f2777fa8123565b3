/*
 * Pins the exact output of the archive's text and naming helpers, since these bytes end up in
 * files that people and later imports read. The README is checked by size, line count and selected
 * lines, the manifest by its whole text, and entry names by a table run in order against one
 * shared set. Reading rows back is not exercised here.
 */
#include "store/archive/archive_format.h"

#include <gtest/gtest.h>

namespace zentrova::store {
namespace {

TEST(ArchiveFormatTest, ReadmeHasItsFixedLines) {
  std::string base = archive_readme(false);
  std::string full = archive_readme(true);
  // Byte counts catch an accidental change anywhere in the text, including the parts that the line
  // checks below do not cover.
  EXPECT_EQ(base.size(), 2089u);
  EXPECT_EQ(full.size(), 2089u + 285u);
  EXPECT_TRUE(full.starts_with(base));
  EXPECT_EQ(std::count(base.begin(), base.end(), '\n'), 35);
  // Five more than the base: the line feed that opens the paragraph and one for each of its four
  // lines.
  EXPECT_EQ(std::count(full.begin(), full.end(), '\n'), 40);
  EXPECT_TRUE(base.starts_with("# Zentrova database export\n\nThis archive is one database exported from Zentrova.\n"));
  EXPECT_TRUE(base.ends_with("part of this archive; Zentrova refetches them from the public patent corpus on import.\n"));
  EXPECT_NE(base.find("\n  built-in field name such as `websites` or `features`, or an id from `attributes.ndjson`.\n"),
            std::string::npos);
  EXPECT_TRUE(full.ends_with("\n\n`papers.ndjson` lists paper ids and `standards.ndjson` lists standard ids such as\n"
                             "`ietf:RFC 9114`, each with its position and the time it was added. Their titles,\n"
                             "abstracts and dates are not part of this archive; Zentrova refetches them from the paper\n"
                             "and standard corpora on import.\n"));
}

TEST(ArchiveFormatTest, ManifestIsSortedIndentedAndEndsInALineFeed) {
  // The entries are given out of order and the name holds a non-ASCII letter, so the expected text
  // shows both the sorting and that UTF-8 is written unescaped.
  ArchiveManifest m{"l0c1", "Prior art é", {{"pages.ndjson", 2}, {"files", 0}, {"databases.ndjson", 1}}, 1700000000123};
  auto text = m.text();
  ASSERT_TRUE(text);
  EXPECT_EQ(*text,
            "{\n"
            "  \"database\": {\n"
            "    \"id\": \"l0c1\",\n"
            "    \"name\": \"Prior art é\"\n"
            "  },\n"
            "  \"entries\": {\n"
            "    \"databases.ndjson\": 1,\n"
            "    \"files\": 0,\n"
            "    \"pages.ndjson\": 2\n"
            "  },\n"
            "  \"exportedAt\": 1700000000123,\n"
            "  \"format\": \"zentrova-db\",\n"
            "  \"schemaVersion\": \"2\"\n"
            "}\n");
  // An empty map must still print as an object and not as null.
  EXPECT_NE(ArchiveManifest{}.text()->find("\"entries\": {},\n"), std::string::npos);
}

TEST(ArchiveFormatTest, MediaEntryNames) {
  struct Case {
    const char* name;
    const char* key;
    const char* mime;
    const char* entry;
  };
  // Reordering the cases changes the results: the last one gets "photo-2-2.png" only because the
  // second has already taken "photo-2.png".
  std::set<std::string> used;
  // In order: the set of names used so far is shared.
  for (const Case& c : std::initializer_list<Case>{
           {"photo.png", "k1", "image/png", "files/photo.png"},
           {"photo.png", "k2", "image/png", "files/photo-2.png"},
           {"photo.png", "k3", "image/png", "files/photo-3.png"},
           {"../x/y.pdf", "k4", "application/pdf", "files/_x_y.pdf"},
           {".env", "k5", "image/png", "files/env.png"},
           {"", "k6", "image/jpeg", "files/k6.jpg"},
           {"notes", "k7", "text/plain", "files/notes"},
           {"  \u00A0report.final.PDF\u3000 ", "k8", "image/png", "files/report.final.PDF"},
           {"a\\b", "k9", "", "files/a_b"},
           {"...", "k/10", "application/json", "files/k_10.json"},
           {"photo-2.png", "k11", "image/png", "files/photo-2-2.png"},
       }) {
    EXPECT_EQ(media_entry_name(c.name, c.key, c.mime, used), c.entry) << c.name;
  }
  // The last two pairs fix that the comparison is exact: neither another letter case nor a
  // parameter after the type is recognised.
  for (auto [mime, ext] : std::initializer_list<std::pair<const char*, const char*>>{
           {"image/png", ".png"}, {"image/gif", ".gif"}, {"image/jpeg", ".jpg"}, {"image/webp", ".webp"},
           {"application/pdf", ".pdf"}, {"application/json", ".json"}, {"IMAGE/PNG", ""}, {"image/png; q=1", ""}})
    EXPECT_EQ(extension_for_mime(mime), ext) << mime;
}

}  // namespace
}  // namespace zentrova::store
