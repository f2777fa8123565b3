/*
 * Exports small SQL fixtures with export_database_archive and checks the resulting bytes from
 * several sides: the project's own ZipReader, Python's zipfile, unzip and, for the limits,
 * read_database_archive. A test fills db_ through exec, exports it, and usually passes the bytes
 * to entries_of, whose result names_of and entry then query by name. Expected text is spelled out
 * byte for byte, so a change in row order, key order or fallback values shows up as a failure
 * here. The export time differs on each run, so it is read back from the manifest instead of being
 * fixed. Two tests run python3, and one of them unzip, so those tools must be installed.
 */
#include "store/archive/archive_export.h"

#include <ctime>
#include <sstream>

#include <fmt/format.h>

#include <gtest/gtest.h>

#include "store/archive/archive_format.h"
#include "store/archive/archive_import.h"
#include "store/archive/archive_testing.h"
#include "store/archive/zip_reader.h"
#include "store/localdb/json.h"
#include "store/testing/local_db_test.h"
#include "store/testing/temp_dir.h"

namespace zentrova::store {
namespace {

using testing::as_bytes;

struct Entry {
  std::string name;
  std::string content;
};

// Lists every entry with its decoded content, in the reader's order. Failures are recorded with
// EXPECT because ASSERT cannot be used in a function that returns a value: an archive that does
// not open gives an empty list, and the caller's comparison then fails as well.
std::vector<Entry> entries_of(const std::string& zip) {
  std::vector<Entry> out;
  auto reader = ZipReader::open(as_bytes(zip), {1000, 1ull << 32});
  EXPECT_TRUE(reader);
  if (!reader) return out;
  for (const ZipEntry& e : reader->entries()) {
    auto content = reader->read(e);
    EXPECT_TRUE(content) << e.name << ": " << (content ? "" : content.error().message);
    // An entry that does not decode still takes its place, with empty content, so the list of
    // names stays complete and the failure points at that one entry.
    out.push_back({e.name, content ? *content : ""});
  }
  return out;
}

std::vector<std::string> names_of(const std::vector<Entry>& entries) {
  std::vector<std::string> names;
  for (const Entry& e : entries) names.push_back(e.name);
  return names;
}

// Looks an entry up by its full name. The result refers into `entries`, so the vector must outlive
// it. A missing name records a failure and yields an empty stand-by entry, which lets the
// remaining checks of the test run.
const Entry& entry(const std::vector<Entry>& entries, std::string_view name) {
  for (const Entry& e : entries)
    if (e.name == name) return e;
  // Static because it is returned by reference; a local would be gone by the time the caller reads
  // it.
  static const Entry kMissing{"(missing)", ""};
  ADD_FAILURE() << "no entry " << name;
  return kMissing;
}

class ArchiveExportTest : public testing::LocalDbTest {};

// Rows in and out of the trash, with every way a row hangs on a trashed one.
constexpr const char* kFixture = R"sql(
INSERT INTO databases (id, doc) VALUES ('d1', '{"zeta":1,"_id":"d1","name":"Prior art","alpha":{"b":2,"a":1}}');
INSERT INTO attributes (id, object, doc) VALUES
  ('a1', 'patent', '{"_id":"a1","name":"Notes"}'),
  ('a2', 'patent', '{"_id":"a2","deletedAt":5}');
INSERT INTO products (id, doc) VALUES ('p1', '{"_id":"p1","deletedAt":null}'), ('p2', '{"_id":"p2","deletedAt":7}');
INSERT INTO patents (seq, pub, added_at, corpus, deletedAt) VALUES
  (3, 'EP3', 30, 'cached', NULL), (1, 'EP1', 10, 'pending', NULL), (2, 'EP2', 20, 'missing', 9);
INSERT INTO papers (seq, id, added_at, deletedAt) VALUES (1, 'doi:1', 1, 4);
INSERT INTO standards (seq, id, added_at) VALUES (5, 'ietf:RFC 9114', 50);
INSERT INTO pages (id, doc) VALUES
  ('pg1', '{"_id":"pg1","type":"table"}'),
  ('pg2', '{"_id":"pg2","deletedAt":3}'),
  ('pg3', '{"_id":"pg3","settings":{"record":"p2"}}');
INSERT INTO charts (id, page, doc) VALUES
  ('c1', 'pg1', '{"_id":"c1","page":"pg1"}'),
  ('c2', 'pg3', '{"_id":"c2","page":"pg3"}'),
  ('c3', 'pg1', '{"_id":"c3","page":"pg1","deletedAt":1}');
INSERT INTO "values" (id, record, attribute, doc) VALUES
  ('v1', 'p1', 'a1', '{"_id":"v1","record":"p1","attribute":"a1"}'),
  ('v2', 'p2', 'a1', '{"_id":"v2","record":"p2","attribute":"a1"}'),
  ('v3', 'p1', 'a2', '{"_id":"v3","record":"p1","attribute":"a2"}'),
  ('v4', 'EP3', 'EP1+EP2', '{"_id":"v4","record":"EP3","attribute":"EP1+EP2"}'),
  ('v5', 'EP1', 'EP1+EP3', '{"_id":"v5","record":"EP1","attribute":"EP1+EP3"}'),
  ('v6', 'EP1', 'p2', '{"_id":"v6","record":"EP1","attribute":"p2"}');
INSERT INTO snapshots (key, version, content) VALUES
  ('v1', 1, '{"z":1,"a":2}'), ('v2', 1, '{}'), ('pg3', 1, '{}'), ('c2', 1, '{}'), ('n1', 2, 'plain text');
INSERT INTO deltas (key, version, clientId, steps) VALUES
  ('v1', 1, '"abc"', '[1]'), ('v3', 1, '"x"', '[]'), ('n1', 1, 'not json', 'nope');
INSERT INTO events (id, created_at, doc) VALUES
  ('e1', '2024-01-02', '{"id":"e1","kind":"b"}'), ('e0', '2024-01-01', 'not json');
INSERT INTO media (key, name, mime, bytes, created_at) VALUES
  ('m1', 'photo.png', 'image/png', X'89504E47', 11),
  ('m2', 'photo.png', 'image/png', X'00FF', 12),
  ('m3', '', 'image/jpeg', X'', 13);
)sql";

// What stays out, and why: pg2 and c3 are trashed themselves; pg3 goes because its settings name
// trashed p2, and c2 goes with pg3. v2 has a trashed record, v3 a trashed attribute, v4 the
// trashed EP2 inside "EP1+EP2", and v6 the trashed p2 as its attribute. Snapshots of v2, pg3 and
// c2 and the delta of v3 follow their owners. v5 stays, since EP1 and EP3 are both live, and so do
// the rows of n1, a key that no other fixture row has.
TEST_F(ArchiveExportTest, WritesTheLiveRowsInOrderAndLeavesTheTrashOut) {
  exec(kFixture);
  auto zip = export_database_archive(db_);
  ASSERT_TRUE(zip) << zip.error().display();
  ASSERT_TRUE(zip->starts_with("PK\x03\x04"));
  auto entries = entries_of(*zip);
  // There is no papers.ndjson, because the only paper is trashed. The two attachments called
  // photo.png get distinct names, and m3, which has no name, takes its key plus the extension of
  // image/jpeg.
  EXPECT_EQ(names_of(entries),
            (std::vector<std::string>{"README.md", "manifest.json", "databases.ndjson", "pages.ndjson",
                                      "charts.ndjson", "attributes.ndjson", "products.ndjson", "values.ndjson",
                                      "patents.ndjson", "standards.ndjson", "snapshots.ndjson", "deltas.ndjson",
                                      "events.ndjson", "media.ndjson", "files/photo.png", "files/photo-2.png",
                                      "files/m3.jpg"}));

  Json manifest = Json::parse(entry(entries, "manifest.json").content);
  // Milliseconds since the epoch. The value is used twice below: for the time expected on every
  // entry and inside the expected manifest.
  std::int64_t exported_at = manifest["exportedAt"];
  // Text deflated and attachments stored, every entry at the export's UTC
  // time (in two-second steps), the first entry at the start.
  testing::TempDir tmp;
  testing::write_file(tmp / "a.zip", *zip);
  // Prints name, method number, time and, only for an entry whose local header lies at offset 0,
  // that offset. Other lines end in the space that print puts before the empty last argument.
  auto listed = testing::run_command(
      "python3 -c 'import sys, zipfile\n"
      "for i in zipfile.ZipFile(sys.argv[1]).infolist(): print(i.filename, i.compress_type, "
      "\"%04d-%02d-%02d %02d:%02d:%02d\" % i.date_time, i.header_offset if i.header_offset == 0 else \"\")' " +
      (tmp / "a.zip").string());
  ASSERT_EQ(listed.status, 0) << listed.text;
  std::time_t seconds = static_cast<std::time_t>(exported_at / 1000);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char when[32];
  std::strftime(when, sizeof when, "%Y-%m-%d %H:%M:", &utc);
  std::string expected_listing;
  // Builds the same lines by hand: method 0 is stored and 8 is Deflate. ZIP times hold even
  // seconds only, so an export at second 37 is expected as 36. The space before the optional "0"
  // is always added, to match the trailing space of the script's output.
  for (const Entry& e : entries)
    expected_listing += e.name + (e.name.starts_with("files/") ? " 0 " : " 8 ") + when +
                        fmt::format("{:02d}", utc.tm_sec / 2 * 2) + " " + (e.name == "README.md" ? "0" : "") + "\n";
  EXPECT_EQ(listed.text, expected_listing);
  // Both sides are parsed and dumped again, so indentation is not compared. The counts are of rows
  // written: events has 2 because the row that is not JSON still gets a line, and patents has 2 of
  // 3 because EP2 is trashed.
  EXPECT_EQ(manifest.dump(), Json::parse(R"({"database":{"id":"d1","name":"Prior art"},
      "entries":{"attributes.ndjson":1,"charts.ndjson":1,"databases.ndjson":1,"deltas.ndjson":2,"events.ndjson":2,
                 "files":3,"media.ndjson":3,"pages.ndjson":1,"patents.ndjson":2,"products.ndjson":1,
                 "snapshots.ndjson":2,"standards.ndjson":1,"values.ndjson":2},
      "exportedAt":)" + std::to_string(exported_at) + R"(,"format":"zentrova-db","schemaVersion":"2"})")
                               .dump());
  // The long README is due to the live standard alone; the trashed paper would not bring it.
  EXPECT_EQ(entry(entries, "README.md").content, archive_readme(true));

  struct Expected {
    const char* entry;
    const char* text;
  };
  // Object keys are sorted at every depth, as the databases row shows, and patents come by seq
  // although they were inserted as 3, 1, 2. Text that is not JSON has a fallback in some columns:
  // snapshot content becomes a JSON string, a delta's clientId becomes null and its steps an empty
  // list, and an event becomes a null line. Snapshots and deltas put v1 before n1, so they are not
  // sorted by key.
  for (const Expected& x : std::initializer_list<Expected>{
           {"databases.ndjson", "{\"_id\":\"d1\",\"alpha\":{\"a\":1,\"b\":2},\"name\":\"Prior art\",\"zeta\":1}\n"},
           {"pages.ndjson", "{\"_id\":\"pg1\",\"type\":\"table\"}\n"},
           {"charts.ndjson", "{\"_id\":\"c1\",\"page\":\"pg1\"}\n"},
           {"attributes.ndjson", "{\"_id\":\"a1\",\"name\":\"Notes\"}\n"},
           {"products.ndjson", "{\"_id\":\"p1\",\"deletedAt\":null}\n"},
           {"values.ndjson", "{\"_id\":\"v1\",\"attribute\":\"a1\",\"record\":\"p1\"}\n"
                             "{\"_id\":\"v5\",\"attribute\":\"EP1+EP3\",\"record\":\"EP1\"}\n"},
           {"patents.ndjson", "{\"added_at\":10,\"corpus\":\"pending\",\"pub\":\"EP1\",\"seq\":1}\n"
                              "{\"added_at\":30,\"corpus\":\"cached\",\"pub\":\"EP3\",\"seq\":3}\n"},
           {"standards.ndjson", "{\"added_at\":50,\"id\":\"ietf:RFC 9114\",\"seq\":5}\n"},
           {"snapshots.ndjson", "{\"content\":{\"a\":2,\"z\":1},\"key\":\"v1\",\"version\":1}\n"
                                "{\"content\":\"plain text\",\"key\":\"n1\",\"version\":2}\n"},
           {"deltas.ndjson", "{\"clientId\":\"abc\",\"key\":\"v1\",\"steps\":[1],\"version\":1}\n"
                             "{\"clientId\":null,\"key\":\"n1\",\"steps\":[],\"version\":1}\n"},
           {"events.ndjson", "null\n{\"id\":\"e1\",\"kind\":\"b\"}\n"},
           {"media.ndjson",
            "{\"created_at\":11,\"key\":\"m1\",\"mime\":\"image/png\",\"name\":\"photo.png\",\"path\":\"files/photo.png\"}\n"
            "{\"created_at\":12,\"key\":\"m2\",\"mime\":\"image/png\",\"name\":\"photo.png\",\"path\":\"files/photo-2.png\"}\n"
            "{\"created_at\":13,\"key\":\"m3\",\"mime\":\"image/jpeg\",\"name\":\"\",\"path\":\"files/m3.jpg\"}\n"},
           {"files/photo.png", "\x89PNG"},
       })
    EXPECT_EQ(entry(entries, x.entry).content, x.text) << x.entry;
  // Checked outside the table because the content begins with a zero byte: a plain C string would
  // end there, so the length 2 is given explicitly.
  EXPECT_EQ(entry(entries, "files/photo-2.png").content, std::string("\0\xFF", 2));
  // An attachment of no bytes still gets its own entry.
  EXPECT_EQ(entry(entries, "files/m3.jpg").content, "");
}

TEST_F(ArchiveExportTest, StandardToolsAcceptTheArchive) {
  exec(kFixture);
  auto zip = export_database_archive(db_);
  ASSERT_TRUE(zip);
  testing::TempDir tmp;
  testing::write_file(tmp / "db.zip", *zip);

  auto tested = testing::run_command("python3 -m zipfile -t " + (tmp / "db.zip").string());
  EXPECT_EQ(tested.status, 0) << tested.text;

  // unzip -v: one line per entry with its method; Deflate at the normal level.
  auto listed = testing::run_command("unzip -v " + (tmp / "db.zip").string());
  ASSERT_EQ(listed.status, 0) << listed.text;
  std::vector<std::string> lines;
  std::istringstream in(listed.text);
  // Keeps only the lines with a method column, which drops the heading and the totals. The name is
  // whatever follows the last space, so this works only while no entry name in the fixture
  // contains one. An entry deflated at another level would show a different code than Defl:N, be
  // skipped, and make the comparison fail.
  for (std::string line; std::getline(in, line);)
    if (line.find("  Defl:N ") != std::string::npos || line.find("  Stored ") != std::string::npos)
      lines.push_back(line.substr(line.find_last_of(' ') + 1) +
                      (line.find("Defl:N") != std::string::npos ? " deflate" : " stored"));
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "README.md deflate", "manifest.json deflate", "databases.ndjson deflate",
                       "pages.ndjson deflate", "charts.ndjson deflate", "attributes.ndjson deflate",
                       "products.ndjson deflate", "values.ndjson deflate", "patents.ndjson deflate",
                       "standards.ndjson deflate", "snapshots.ndjson deflate", "deltas.ndjson deflate",
                       "events.ndjson deflate", "media.ndjson deflate", "files/photo.png stored",
                       "files/photo-2.png stored", "files/m3.jpg stored"}));
  EXPECT_EQ(listed.text.find("zipfile comment"), std::string::npos);
}

// Papers and standards get an entry only when a live row exists; the other tables get theirs even
// with no rows.
TEST_F(ArchiveExportTest, AnEmptyDatabaseHasEveryAlwaysPresentEntry) {
  // Every paper trashed and no standard: neither entry, and the short README.
  exec(R"sql(INSERT INTO databases (id, doc) VALUES ('d2', '{"_id":"d2"}');
             INSERT INTO papers (seq, id, added_at, deletedAt) VALUES (1, 'doi:1', 1, 4);)sql");
  auto zip = export_database_archive(db_);
  ASSERT_TRUE(zip);
  auto entries = entries_of(*zip);
  EXPECT_EQ(names_of(entries), (std::vector<std::string>{
                                   "README.md", "manifest.json", "databases.ndjson", "pages.ndjson", "charts.ndjson",
                                   "attributes.ndjson", "products.ndjson", "values.ndjson", "patents.ndjson",
                                   "snapshots.ndjson", "deltas.ndjson", "events.ndjson", "media.ndjson"}));
  for (const Entry& e : entries) {
    // No rows means no bytes at all, not an empty line. The databases entry is skipped because it
    // holds the d2 row.
    if (e.name.ends_with(".ndjson") && e.name != "databases.ndjson") {
      EXPECT_EQ(e.content, "") << e.name;
    }
  }
  EXPECT_EQ(entry(entries, "README.md").content, archive_readme(false));
  Json manifest = Json::parse(entry(entries, "manifest.json").content);
  // The row has no name, so the manifest falls back to the default one.
  EXPECT_EQ(manifest["database"], (Json{{"id", "d2"}, {"name", "Untitled database"}}));
  // The count of attachments is given even when it is 0, whereas a table without an entry, such as
  // papers, has no count at all.
  EXPECT_EQ(manifest["entries"]["files"], 0);
  EXPECT_EQ(manifest["entries"]["pages.ndjson"], 0);
  EXPECT_FALSE(manifest["entries"].contains("papers.ndjson"));
}

// Unlike an event or a snapshot, a page has no fallback for text that does not parse: the whole
// export fails instead of leaving the row out.
TEST_F(ArchiveExportTest, AStoredDocumentThatIsNotJsonFailsTheExport) {
  exec("INSERT INTO pages (id, doc) VALUES ('pg1', '{broken')");
  auto zip = export_database_archive(db_);
  ASSERT_FALSE(zip);
  EXPECT_EQ(zip.error().kind, StoreError::Kind::Io);
}

TEST_F(ArchiveExportTest, TheExportAndTheImportShareTheirLimits) {
  exec(R"sql(
    INSERT INTO databases (id, doc) VALUES ('d1', '{"_id":"d1"}');
    INSERT INTO media (key, name, mime, bytes, created_at) VALUES
      ('m1', 'a', '', zeroblob(1000), 1), ('m2', 'b', '', zeroblob(2000), 2);
  )sql");
  // Exported once under the default limits to measure it. The 13 entries that are always present
  // and 2 attachments make 15.
  auto zip = export_database_archive(db_);
  ASSERT_TRUE(zip) << zip.error().display();
  // What this database's archive declares, counted as the reader counts it.
  auto reader = ZipReader::open(as_bytes(*zip), kArchiveLimits);
  ASSERT_TRUE(reader);
  std::uint64_t entries = reader->entries().size(), bytes = 0;
  for (const ZipEntry& e : reader->entries()) bytes += e.uncompressed_size;

  struct Case {
    const char* name;
    ZipLimits limits;
    std::string export_error;  // empty: exported, and imported back under the same limits
  };
  // Limits are inclusive, so 15 entries pass under a limit of 15 and fail under 14. Each failing
  // case lowers one limit by one and keeps the other exact, so the message must name the lowered
  // one.
  std::vector<Case> cases = {
      {"exactly at both limits", {entries, bytes}, ""},
      {"one entry too many", {entries - 1, bytes},
       "io: this database is too large for an archive: it needs " + std::to_string(entries) +
           " entries, and an archive holds at most " + std::to_string(entries - 1)},
      {"one byte too many", {entries, bytes - 1},
       "io: this database is too large for an archive: it holds " + std::to_string(bytes) +
           " bytes, and an archive holds at most " + std::to_string(bytes - 1)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The manifest carries a new export time on every run, but the number of its digits stays the
    // same, so the byte total measured above still holds exactly.
    auto exported = export_database_archive(db_, c.limits);
    if (!c.export_error.empty()) {
      ASSERT_FALSE(exported);
      EXPECT_EQ(exported.error().display(), c.export_error);
      // The archive it refused to write is one the import would refuse too.
      auto read = read_database_archive(as_bytes(*zip), c.limits);
      // The import gives one message for both limits, while the export says which was exceeded and
      // by what numbers.
      ASSERT_FALSE(read);
      EXPECT_EQ(read.error().display(), "io: archive exceeds the import limits");
      continue;
    }
    ASSERT_TRUE(exported) << exported.error().display();
    auto read = read_database_archive(as_bytes(*exported), c.limits);
    ASSERT_TRUE(read) << read.error().display();
    EXPECT_EQ(read->id, "d1");
  }
}

}  // namespace
}  // namespace zentrova::store
