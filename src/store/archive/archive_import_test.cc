/*
 * Builds ZIP archives in memory, imports them into a store in a temporary directory, and compares
 * the rows, registry entries, progress steps and leftover files with exact expected text. Most
 * tests go through import_database_archive, by way of the helpers of ArchiveImportTest.
 * ArchiveRoundTripTest first creates and fills a database, dumps it, then exports it. Its tests
 * must purge that database before an import can succeed, because the registry refuses an id it
 * knows. Tests of refusals check both the error text and that no database file stays behind, so
 * one store can take several failing archives in a row.
 */
#include "store/archive/archive_import.h"

#include <sqlite3.h>
#include <zstd.h>

#include <fmt/format.h>

#include <random>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "store/archive/archive_export.h"
#include "store/archive/archive_testing.h"
#include "store/archive/zip_reader.h"
#include "store/state/lifecycle.h"
#include "store/testing/temp_dir.h"

namespace zentrova::store {
namespace {

namespace fs = std::filesystem;
using testing::as_bytes;
using testing::zip_of;

// The smallest manifest the import accepts. The schema version has to be a string: the cases below
// show the number 2 refused as "unknown".
constexpr const char* kManifest = R"({"format":"zentrova-db","schemaVersion":"2"})";

// Every row of a table as one text, columns joined by "|", blobs in hex.
std::vector<std::string> rows_of(Connection& conn, const std::string& sql) {
  std::vector<std::string> out;
  auto stmt = conn.prepare(sql);
  EXPECT_TRUE(stmt) << sql;
  // A function that returns a value cannot use a fatal ASSERT, so a statement that fails to
  // prepare is recorded as a test failure and yields no rows.
  if (!stmt) return out;
  while (*stmt->step()) {
    std::string row;
    for (int i = 0; i < sqlite3_column_count(stmt->raw()); ++i) {
      if (i) row += '|';
      // Blobs are tested for before text, so that arbitrary bytes come out readable and
      // comparable: the two bytes "AB" read as 4142.
      if (stmt->column_type(i) == SQLITE_BLOB) {
        for (std::uint8_t b : stmt->blob(i)) row += fmt::format("{:02x}", b);
      } else if (stmt->is_null(i)) {
        // Spelled out to keep NULL apart from an empty string, which adds nothing between its
        // bars: "a1|NULL" against "v1|||".
        row += "NULL";
      } else {
        row += stmt->text(i);
      }
    }
    out.push_back(std::move(row));
  }
  return out;
}

// Gives each test its own directory and store. The helpers turn import results and queries into
// strings, so that expectations can be written as plain text.
class ArchiveImportTest : public ::testing::Test {
 protected:
  // The bytes are a view of `zip`, which therefore has to live until the import returns.
  StoreResult<DatabaseEntry> import(std::string_view zip) { return import_database_archive(state_, as_bytes(zip)); }

  // The import's own error, checked to have left no database file behind.
  std::string import_error(std::string_view zip) {
    auto r = import(zip);
    EXPECT_FALSE(r);
    if (r) return "imported";
    // This holds just for a store with no other database in it. Tests that keep one under
    // store/local use import_error_keeping_files instead.
    EXPECT_EQ(local_files(), std::vector<std::string>{}) << r.error().display();
    return r.error().display();
  }

  // The files of store/local other than the registry's.
  std::vector<std::string> local_files() {
    std::vector<std::string> out;
    std::error_code ec;
    // With the error code, a directory that does not exist yet gives an empty walk instead of an
    // exception, which is the case when an import is refused before it writes. The prefix also
    // leaves out side files of SQLite such as registry.sqlite-wal.
    for (const auto& f : fs::directory_iterator(tmp_ / "store" / "local", ec))
      if (!f.path().filename().string().starts_with("registry.sqlite")) out.push_back(f.path().filename());
    return out;
  }

  // Runs the query inside the callback and hands out copied strings, so nothing refers to the
  // connection afterwards. The callback itself reports success; a bad statement is recorded by
  // rows_of, while `r` covers failure to reach the database.
  std::vector<std::string> rows(std::string_view db, const std::string& sql) {
    std::vector<std::string> out;
    auto r = state_.with_local_db(db, [&](LocalDb& d) -> StoreResult<void> {
      out = rows_of(d.conn, sql);
      return {};
    });
    EXPECT_TRUE(r) << r.error().display();
    return out;
  }

  // Declared before state_, whose initializer uses it. Members are destroyed in reverse order, so
  // the store goes before its directory does.
  testing::TempDir tmp_;
  StoreState state_{tmp_ / "store"};
};

// A database with a row in every table it exports, and media bytes. The
// documents are canonical, as the store writes them.
class ArchiveRoundTripTest : public ArchiveImportTest {
 protected:
  // The order matters: the database is created and filled, dumped while it still exists, then
  // exported. The tests purge it later, and before_ is then the record of what it held.
  void SetUp() override {
    auto created = create_local_database(state_, "Prior art", "org1");
    ASSERT_TRUE(created);
    id_ = created->id;
    // A fixed seed gives the same bytes on each run. 300,000 random bytes hardly compress and
    // include zeros, so the attachment exercises more than the four bytes of m1 can.
    std::mt19937 rng(3);
    big_.resize(300'000);
    for (char& c : big_) c = static_cast<char>(rng());
    auto filled = state_.with_local_db(id_, [&](LocalDb& db) -> StoreResult<void> {
      // Several values are set to differ from what an import must produce: export version 4, a
      // stray num_patents of 9, a cleared dirty flag, and corpus states "cached" and "missing".
      // The patents take seq 1 and 4, so renumbering them without the gap would show in the dump.
      if (auto r = db.conn.exec(R"sql(
        UPDATE databases SET doc = json_set(doc, '$.metadata.export_versions.patent', 4,
                                            '$.metadata.num_patents', 9), patentExportDirty = 0;
        INSERT INTO pages (id, doc) VALUES ('pg2', '{"_id":"pg2","name":"Notes","type":"note"}');
        INSERT INTO charts (id, page, doc) VALUES ('c1', 'pg2', '{"_id":"c1","kind":"bar","page":"pg2"}');
        INSERT INTO attributes (id, object, doc) VALUES ('a1', 'patent', '{"_id":"a1","object":"patent"}');
        INSERT INTO products (id, doc) VALUES ('p1', '{"_id":"p1","name":"Widget"}');
        INSERT INTO "values" (id, record, attribute, doc)
          VALUES ('v1', 'EP1', 'a1', '{"_id":"v1","attribute":"a1","record":"EP1","value":"é"}');
        INSERT INTO patents (seq, pub, added_at, corpus) VALUES (1, 'EP1', 5, 'cached'), (4, 'EP4', 6, 'missing');
        INSERT INTO papers (seq, id, added_at, corpus) VALUES (2, 'doi:10/1', 7, 'cached');
        INSERT INTO standards (seq, id, added_at) VALUES (3, 'ietf:RFC 9114', 8);
        INSERT INTO snapshots (key, version, content) VALUES ('v1', 1, '{"doc":[1,2]}'), ('pg2', 3, 'plain');
        INSERT INTO deltas (key, version, clientId, steps) VALUES ('pg2', 1, '"c9"', '[{"s":1}]');
        INSERT INTO media (key, name, mime, bytes, created_at) VALUES ('m1', 'scan.pdf', 'application/pdf', X'25504446', 9);
      )sql");
          !r)
        return r;
      // The large attachment is bound as a parameter, since a hex literal like that of m1 would
      // need 600,000 digits in the SQL. Its empty name also has to survive the round trip.
      auto stmt = db.conn.prepare("INSERT INTO media (key, name, mime, bytes, created_at) VALUES ('m2', '', 'image/png', ?1, 10)");
      if (!stmt) return std::unexpected(stmt.error());
      SqlValue v[] = {Blob{as_bytes(big_)}};
      if (auto b = stmt->bind_all(v); !b) return b;
      return stmt->run();
    });
    ASSERT_TRUE(filled) << filled.error().display();
    before_ = dump();
    auto zip = local_export_archive(state_, id_);
    ASSERT_TRUE(zip) << zip.error().display();
    zip_ = std::move(*zip);
  }

  // What the import must bring back unchanged: every table but the
  // databases row, which the import rewrites, and the corpus states.
  std::map<std::string, std::vector<std::string>> dump() {
    // Keyed by the query text, so that a mismatch names the table it concerns. The queries are
    // ordered because SQLite promises no row order otherwise, and two dumps must compare equal.
    std::map<std::string, std::vector<std::string>> out;
    for (const char* sql : {"SELECT id, doc FROM pages ORDER BY id", "SELECT * FROM charts ORDER BY id",
                            "SELECT * FROM attributes ORDER BY id", "SELECT * FROM products ORDER BY id",
                            "SELECT * FROM \"values\" ORDER BY id", "SELECT seq, pub, added_at FROM patents ORDER BY seq",
                            "SELECT seq, id, added_at FROM papers ORDER BY seq",
                            "SELECT seq, id, added_at FROM standards ORDER BY seq", "SELECT * FROM snapshots ORDER BY key",
                            "SELECT * FROM deltas ORDER BY key", "SELECT * FROM events ORDER BY id",
                            "SELECT key, name, mime, created_at, length(bytes) FROM media ORDER BY key"})
      out[sql] = rows(id_, sql);
    // The bytes themselves, without printing them on a mismatch.
    out["media bytes"] = {rows(id_, "SELECT bytes FROM media WHERE key = 'm2'") ==
                                  std::vector<std::string>{fmt::format("{:02x}", fmt::join(as_bytes(big_), ""))}
                              ? "same"
                              : "different"};
    return out;
  }

  // Removes the database for good, which frees its id for an import, also when it is in the trash
  // already. A failed ASSERT leaves this helper but not the test that called it.
  void purge() { ASSERT_TRUE(purge_local_database(state_, id_, std::nullopt)); }

  // Skips the check for leftover files that import_error makes, because here the existing database
  // keeps its own file whether or not the import is refused.
  std::string import_error_keeping_files() {
    auto r = import(zip_);
    return r ? "imported" : r.error().display();
  }

  // Compares the store with what SetUp recorded. It expects exactly one registered database, so it
  // is meant for a store where the original was purged and the archive imported once.
  void expect_imported() {
    auto entry = state_.local_db_list();
    ASSERT_TRUE(entry);
    ASSERT_EQ(entry->size(), 1u);
    EXPECT_EQ((*entry)[0].id, id_);
    EXPECT_EQ((*entry)[0].name, "Prior art");
    // In the order patents, products, papers, standards: SetUp inserted two patents and one of
    // each other kind.
    EXPECT_EQ((*entry)[0].counts, (RecordCounts{2, 1, 1, 1}));
    EXPECT_EQ(dump(), before_);
    // A successful import may not leave a file with this marker in its name beside the database.
    for (const std::string& f : local_files()) EXPECT_EQ(f.find(".importing"), std::string::npos) << f;
    // UNION drops duplicates across the three tables, so a single "pending" row proves that no
    // record kept another state, although the source held "cached" and "missing".
    EXPECT_EQ(rows(id_, "SELECT DISTINCT corpus FROM patents UNION SELECT DISTINCT corpus FROM papers "
                        "UNION SELECT DISTINCT corpus FROM standards"),
              std::vector<std::string>{"pending"});
    // Shows the rewritten databases row against its source: the patent dirty flag goes from 0 to
    // 1, the export version from 4 to 0, and num_patents is gone in favour of the recounted 2. The
    // metadata is compared as text, so the order of its keys counts too.
    EXPECT_EQ(rows(id_, "SELECT patentExportDirty, paperExportDirty, standardExportDirty, "
                        "doc -> '$.metadata', doc ->> '$.name' FROM databases"),
              std::vector<std::string>{"1|1|1|{\"counts\":{\"patent\":2,\"product\":1,\"paper\":1,\"standard\":1},"
                                       "\"export_versions\":{\"patent\":0,\"paper\":0,\"standard\":0},"
                                       "\"local\":true}|Prior art"});
  }

  // Set once by SetUp and left alone by the tests. dump() reads id_ and big_ again after the
  // import, so a change to either would break the comparison with before_.
  std::string id_;
  std::string big_;
  std::string zip_;
  std::map<std::string, std::vector<std::string>> before_;
};

TEST_F(ArchiveRoundTripTest, ExportPurgeImportBringsEveryRowAndByteBack) {
  purge();
  auto entry = import(zip_);
  ASSERT_TRUE(entry) << entry.error().display();
  // A fresh registration carries one time for both fields; nothing has modified the database
  // since.
  EXPECT_EQ(entry->created_at, entry->updated_at);
  EXPECT_FALSE(entry->parent);
  EXPECT_FALSE(entry->deleted_at);
  expect_imported();
}

TEST_F(ArchiveRoundTripTest, ProgressNamesEachStepInOrderAndEndsDone) {
  purge();
  std::vector<std::string> steps;
  auto entry = import_database_archive(state_, as_bytes(zip_), [&](std::uint64_t done, std::uint64_t total,
                                                                   std::string_view step) {
    // The step name is copied, because the view need not stay valid once the callback has
    // returned.
    steps.push_back(std::to_string(done) + "/" + std::to_string(total) + " " + std::string(step));
  });
  ASSERT_TRUE(entry) << entry.error().display();
  // The total of 15 is 14 tables plus the step for the files. Tables into which SetUp put no rows,
  // such as agents and messages, are reported as well, so the total does not depend on the
  // content.
  EXPECT_EQ(steps, (std::vector<std::string>{
                       "0/1 reading",    "0/15 databases", "1/15 pages",      "2/15 charts",     "3/15 attributes",
                       "4/15 products",  "5/15 values",    "6/15 agents",     "7/15 messages",   "8/15 patents",
                       "9/15 papers",    "10/15 standards", "11/15 snapshots", "12/15 deltas",   "13/15 events",
                       "14/15 files",    "15/15 done"}));
  expect_imported();
}

TEST_F(ArchiveRoundTripTest, TheRegistryDecidesWhetherTheIdIsFree) {
  // The same archive meets three states of its id: in use, in the trash, and gone. The first two
  // are refused with different messages, and only after the purge does the import go through.
  EXPECT_EQ(import_error_keeping_files(), "io: this database already exists on this device");
  ASSERT_TRUE(trash_local_database(state_, id_));
  EXPECT_EQ(import_error_keeping_files(), "io: This database is in the trash. Restore it or delete it permanently first.");
  purge();
  ASSERT_TRUE(import(zip_));
  expect_imported();
}

TEST_F(ArchiveRoundTripTest, ArchivesOfOtherToolsAndMethodsImportAlike) {
  testing::TempDir tmp;
  // The exported archive is unpacked with unzip and packed again by other programs. unzip, python3
  // and 7z have to be installed, because a command that exits with another status fails the test.
  testing::write_file(tmp / "ours.zip", zip_);
  auto unpacked = testing::run_command("cd " + tmp.path().string() + " && mkdir x && cd x && unzip -q ../ours.zip");
  ASSERT_EQ(unpacked.status, 0) << unpacked.text;
  // The names come from the original listing, so the new archive keeps the order of entries. Each
  // case completes the command with two arguments, the output file and the number of the
  // compression method: "../bzip2.zip 12" for bzip2.
  std::string python = "cd " + (tmp / "x").string() +
                       " && python3 -c 'import sys, zipfile\n"
                       "names = zipfile.ZipFile(\"../ours.zip\").namelist()\n"
                       "with zipfile.ZipFile(sys.argv[1], \"w\", int(sys.argv[2])) as z:\n"
                       "  [z.write(n) for n in names]' ";
  struct Case {
    const char* name;
    std::string command;
  };
  std::vector<Case> cases = {
      {"bzip2", python + "../bzip2.zip 12"},
      {"lzma", python + "../lzma.zip 14"},
      // 7z also writes a directory entry for files/.
      {"ppmd", "cd " + (tmp / "x").string() + " && 7z a -tzip -mm=PPMd ../ppmd.zip . > /dev/null"},
      {"zstd", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string zip;
    // The case without a command is packed in this process: each entry is read from the export,
    // compressed with the zstd library and written under method 93, the number ZIP assigns to
    // Zstandard.
    if (c.command.empty()) {
      auto reader = ZipReader::open(as_bytes(zip_), {100, 1ull << 32});
      ASSERT_TRUE(reader);
      std::vector<testing::RawEntry> entries;
      for (const ZipEntry& e : reader->entries()) {
        auto content = reader->read(e);
        ASSERT_TRUE(content);
        // Sized for the worst case that zstd can produce, then cut to the length it reports, so
        // that no padding ends up in the entry.
        std::string packed(ZSTD_compressBound(content->size()), '\0');
        std::size_t n = ZSTD_compress(packed.data(), packed.size(), content->data(), content->size(), 3);
        ASSERT_FALSE(ZSTD_isError(n));
        packed.resize(n);
        // The checksum and the last size describe the content before compression, which is what a
        // ZIP entry declares and what a reader checks after decoding.
        entries.push_back({e.name, 93, packed, testing::crc_of(*content), static_cast<std::uint32_t>(content->size())});
      }
      zip = testing::raw_zip(entries);
    } else {
      auto made = testing::run_command(c.command);
      ASSERT_EQ(made.status, 0) << made.text;
      // Ties the name of a case to the file its command writes: "lzma" reads back lzma.zip. A new
      // case has to keep the two alike.
      zip = testing::read_file(tmp / (std::string(c.name) + ".zip"));
    }
    // Needed in each round: the first has to remove the database from SetUp, and each later one
    // the database imported by the round before.
    purge();
    auto entry = import(zip);
    ASSERT_TRUE(entry) << entry.error().display();
    expect_imported();
  }
}

TEST_F(ArchiveImportTest, RefusalsNameTheirCauseAndWriteNothing) {
  // Builds an archive of just a manifest and a databases table, with the valid manifest unless a
  // case passes another.
  auto with = [](std::string databases, std::string manifest = kManifest) {
    return zip_of({{"manifest.json", manifest}, {"databases.ndjson", databases}});
  };
  // Two entries that declare 3 GiB each: 6 GiB in all.
  std::string huge = testing::raw_zip({testing::deflate_entry("manifest.json", kManifest),
                                       testing::deflate_entry("files/big", "x", 3u << 30),
                                       testing::deflate_entry("files/big2", "x", 3u << 30)});
  // Deflate data of `real` bytes under an entry that declares `declared`.
  auto lying = [](std::string name, std::size_t real, std::uint32_t declared) {
    // The third argument of deflate_entry replaces the true size. 1 << 20 bytes declared as 3 GiB
    // end too early, and 100 bytes declared as 10 run over. The content is all line feeds, so no
    // row can fail first.
    return testing::raw_zip({testing::deflate_entry("manifest.json", kManifest),
                             testing::deflate_entry("databases.ndjson", "{\"_id\":\"d1\"}\n"),
                             testing::deflate_entry(name, std::string(real, '\n'), declared)});
  };
  std::string damaged = testing::raw_zip({testing::deflate_entry("manifest.json", kManifest),
                                          testing::deflate_entry("databases.ndjson", "{\"_id\":\"d1\"}\n")});
  // The first entry starts at offset 0 with a fixed header of 30 bytes, followed by the 13 bytes
  // of "manifest.json". Two further in is byte 45, where one bit is flipped.
  damaged[30 + 13 + 2] ^= 0x20;  // inside the manifest's Deflate data

  struct Case {
    const char* name;
    std::string zip;
    std::string error;
  };
  // Ordered roughly as the checks run: the ZIP itself, the manifest, then the first databases row.
  // Lines that are not JSON are passed over, so "\n\nnot json\n" counts as no row. A first row
  // that parses but has no id is refused, even though the next one has the id d2.
  std::vector<Case> cases = {
      {"too short", "PK\x03", "io: not a Zentrova database file"},
      {"no ZIP start", "%PDF-1.7 PK\x03\x04", "io: not a Zentrova database file"},
      {"no central directory", "PK\x03\x04 nothing else", "io: not a Zentrova database file"},
      {"no manifest", zip_of({{"databases.ndjson", "{\"_id\":\"d1\"}\n"}}), "io: not a Zentrova database file"},
      {"manifest not JSON", with("{\"_id\":\"d1\"}\n", "{nope"), "io: not a Zentrova database file"},
      {"manifest not an object", with("{\"_id\":\"d1\"}\n", "[]"), "io: not a Zentrova database file"},
      {"other format", with("{\"_id\":\"d1\"}\n", R"({"format":"other","schemaVersion":"2"})"),
       "io: not a Zentrova database file"},
      {"schema 3", with("{\"_id\":\"d1\"}\n", R"({"format":"zentrova-db","schemaVersion":"3"})"),
       "io: this database file uses schema version 3, but this version of Zentrova reads 2"},
      {"schema as a number", with("{\"_id\":\"d1\"}\n", R"({"format":"zentrova-db","schemaVersion":2})"),
       "io: this database file uses schema version unknown, but this version of Zentrova reads 2"},
      {"no schema", with("{\"_id\":\"d1\"}\n", R"({"format":"zentrova-db"})"),
       "io: this database file uses schema version unknown, but this version of Zentrova reads 2"},
      {"no databases", zip_of({{"manifest.json", kManifest}}), "io: not a Zentrova database file"},
      {"empty databases", with("\n\nnot json\n"), "io: not a Zentrova database file"},
      {"first row without id", with("{\"name\":\"x\"}\n{\"_id\":\"d2\"}\n"), "io: this database file has no id"},
      {"first row not an object", with("[1]\n"), "io: this database file has no id"},
      {"id with a slash", with("{\"_id\":\"../d1\"}\n"), "io: invalid path segment: ../d1"},
      {"the registry's name", with("{\"_id\":\"registry\"}\n"), "io: invalid path segment: registry"},
      {"too many bytes", huge, "io: archive exceeds the import limits"},
      {"damaged entry", damaged, "io: manifest.json: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string error = import_error(c.zip);
    // A prefix is compared because the damaged entry is held to its name alone; what the decoder
    // says after it is left open.
    EXPECT_TRUE(error.starts_with(c.error)) << error;
  }
  // These archives are refused before the registry is asked about an id, so its file does not even
  // exist. The check has to stay ahead of the copies and the listing below, which do reach the
  // registry.
  EXPECT_FALSE(fs::exists(state_.registry_path()));
  // The entry count is held to its limit as the entries are listed.
  auto counted = read_database_archive(as_bytes(with("{\"_id\":\"d1\"}\n")), {1, kArchiveLimits.max_total_uncompressed});
  // The archive has two entries against a limit of one. It was a temporary that ended with the
  // statement above, so nothing but the error may be read from the result.
  ASSERT_FALSE(counted);
  EXPECT_EQ(counted.error().display(), "io: archive exceeds the import limits");

  // A table is decoded while it is copied, after the registry was asked
  // about the id: what it refuses is rolled back, and no database is known.
  const Case at_copy[] = {
      {"an entry declaring more than it holds", lying("pages.ndjson", 1 << 20, 3ull << 30),
       "io: pages.ndjson: less data than its declared size"},
      {"an entry holding more than it declares", lying("pages.ndjson", 100, 10),
       "io: pages.ndjson: more data than its declared size"},
  };
  for (const Case& c : at_copy) {
    SCOPED_TRACE(c.name);
    std::string error = import_error(c.zip);
    EXPECT_TRUE(error.starts_with(c.error)) << error;
  }
  auto listed = state_.local_db_list();
  ASSERT_TRUE(listed);
  EXPECT_TRUE(listed->empty());
}

TEST_F(ArchiveImportTest, AFailedCopyRollsBackAndDeletesTheNewFile) {
  struct Case {
    const char* name;
    std::string pages;
    std::string charts;
    std::string error;
  };
  // The duplicate fails at its own INSERT, but foreign keys are checked at the commit, after all
  // rows are in. In the third case the page exists in the archive, yet pages of type "app" are not
  // imported, so its chart points at nothing.
  std::vector<Case> cases = {
      {"duplicate page id", "{\"_id\":\"pg1\"}\n{\"_id\":\"pg1\"}\n", "", "sqlite: UNIQUE constraint failed: pages.id"},
      {"chart on a missing page", "", "{\"_id\":\"c1\",\"page\":\"pg9\"}\n", "sqlite: FOREIGN KEY constraint failed"},
      {"chart on an app page", "{\"_id\":\"pg1\",\"type\":\"app\"}\n", "{\"_id\":\"c1\",\"page\":\"pg1\"}\n",
       "sqlite: FOREIGN KEY constraint failed"},
  };
  ASSERT_TRUE(state_.local_db_list());  // the registry exists, and stays empty
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share the id d1, so a file or a registry entry left by one would also upset the
    // next.
    std::string zip = zip_of({{"manifest.json", kManifest},
                              {"databases.ndjson", "{\"_id\":\"d1\"}\n"},
                              {"pages.ndjson", c.pages},
                              {"charts.ndjson", c.charts}});
    EXPECT_EQ(import_error(zip), c.error);
    EXPECT_EQ(state_.local_db_list()->size(), 0u);
  }
}

TEST_F(ArchiveImportTest, AttachmentsAreDecodedOnlyWhenAMediaRowNamesThem) {
  // files/lying is in both archives and only the media rows differ, so the outcome depends on
  // whether a row names the entry. Its declared 3 GiB alone stay within the total limit.
  auto archive = [](std::string media) {
    return testing::raw_zip({testing::deflate_entry("manifest.json", kManifest),
                             testing::deflate_entry("databases.ndjson", "{\"_id\":\"d1\"}\n"),
                             testing::deflate_entry("media.ndjson", media),
                             testing::deflate_entry("files/named", std::string(200'000, 'b')),
                             // Fails its size check when decoded.
                             testing::deflate_entry("files/lying", "x", 3u << 30)});
  };
  // Named, the lying entry fails the import, which leaves nothing behind.
  ASSERT_TRUE(state_.local_db_list());
  EXPECT_EQ(import_error(archive("{\"key\":\"m1\",\"path\":\"files/named\"}\n"
                                 "{\"key\":\"m2\",\"path\":\"files/lying\"}\n")),
            "io: files/lying: less data than its declared size");
  EXPECT_EQ(state_.local_db_list()->size(), 0u);

  // The id d1 is free again because the failed import before left neither a file nor a registry
  // entry.
  auto entry = import(archive("{\"key\":\"m1\",\"path\":\"files/named\"}\n"));
  ASSERT_TRUE(entry) << entry.error().display();
  // SQLite's printf repeats the character as often as the precision says, here 200,000 times.
  // Comparing inside the query yields a single 1 instead of 400,000 hex digits.
  EXPECT_EQ(rows("d1", "SELECT key, length(bytes), bytes = CAST(printf('%.*c', 200000, 'b') AS BLOB) FROM media"),
            std::vector<std::string>{"m1|200000|1"});
}

// Rows may name their entries in any order, and one entry more than once.
TEST_F(ArchiveImportTest, MediaRowsGetTheirOwnEntrysBytesInAnyOrder) {
  // m2 names an entry that lies before the one m1 used, and m1 and m3 share files/c. An import
  // that walked the entries once, in order, or used each one up would give some row the wrong
  // bytes or none.
  auto entry = import(zip_of({{"manifest.json", kManifest},
                              {"databases.ndjson", "{\"_id\":\"d1\"}\n"},
                              {"media.ndjson", "{\"key\":\"m1\",\"path\":\"files/c\"}\n{\"key\":\"m2\",\"path\":\"files/a\"}\n"
                                               "{\"key\":\"m3\",\"path\":\"files/c\"}\n{\"key\":\"m4\",\"path\":\"files/b.txt\"}\n"},
                              {"files/a", "first"},
                              {"files/b.txt", "second"},
                              {"files/c", "third"}}));
  ASSERT_TRUE(entry) << entry.error().display();
  EXPECT_EQ(rows("d1", "SELECT key, CAST(bytes AS TEXT) FROM media ORDER BY rowid"),
            (std::vector<std::string>{"m1|third", "m2|first", "m3|third", "m4|second"}));
}

TEST_F(ArchiveImportTest, LeftoverFilesOfAnEarlierImportDoNotMixIn) {
  // A file under the id that the registry does not know, with a row that
  // would collide.
  {
    // Opened by path rather than through state_, so the registry does not learn of d1. The inner
    // scope closes the connection before the import replaces the file.
    auto db = open_local_database(state_.local_db_path("d1"));
    ASSERT_TRUE(db);
    ASSERT_TRUE(db->conn.exec("INSERT INTO pages (id, doc) VALUES ('pg1', '{}')"));
  }
  auto entry = import(zip_of({{"manifest.json", kManifest},
                              {"databases.ndjson", "{\"_id\":\"d1\"}\n"},
                              {"pages.ndjson", "{\"_id\":\"pg1\",\"name\":\"new\"}\n"}}));
  ASSERT_TRUE(entry) << entry.error().display();
  // If the old file were reused, inserting pg1 again would break the unique id. One row with the
  // new document shows that the import began with an empty database.
  EXPECT_EQ(rows("d1", "SELECT doc FROM pages"), std::vector<std::string>{"{\"_id\":\"pg1\",\"name\":\"new\"}"});
}

TEST_F(ArchiveImportTest, RowsAreReadLenientlyAndOnlyTheKnownTablesImported) {
  // Each entry mixes good rows with damaged or odd ones, and the table of expectations below
  // states what remains. The id comes from the databases row, not from the "other" in the
  // manifest, and files outside the known names, such as operations.ndjson and sub/pages.ndjson,
  // add nothing.
  std::string zip = zip_of({
      {"README.md", "ignored"},
      {"manifest.json", R"({"format":"zentrova-db","schemaVersion":"2","database":{"id":"other"}})"},
      {"databases.ndjson",
       R"({"_id":"d9","name":5,"metadata":{"num_patents":4,"export_version":3,"paper_export_version":1,"counts":{"x":1}}})"},
      {"pages.ndjson", "{\"_id\":\"pg1\"}\r\n\r\nnot json\n{\"_id\":\"app1\",\"type\":\"app\"}\n7\n{\"no\":\"id\"}"},
      {"charts.ndjson", R"({"page":"pg1","_id":"c1"})"},
      {"attributes.ndjson", "{\"_id\":\"a1\",\"object\":3}\n{\"_id\":\"a2\",\"object\":\"patent\"}\n"},
      {"products.ndjson", "{\"_id\":\"p1\"}\n{\"_id\":\"p2\",\"deletedAt\":5}\n"},
      {"values.ndjson", "{\"_id\":\"v1\"}\n"},
      {"agents.ndjson", "{\"_id\":\"ag2\",\"parent\":\"ag1\"}\n{\"_id\":\"ag1\",\"lastMessageAt\":5}\n"},
      {"messages.ndjson", "{\"agent\":\"ag1\",\"seq\":1,\"doc\":{\"b\":1,\"a\":0}}\n"
                          "{\"agent\":\"ag1\",\"seq\":2,\"messageId\":\"mid\",\"doc\":\"x\"}\n{\"agent\":\"ag1\",\"seq\":3}\n"},
      {"patents.ndjson", "{\"pub\":\"EP1\",\"seq\":7,\"added_at\":3,\"corpus\":\"cached\"}\n{\"pub\":\"EP2\"}\n"
                         "{\"nopub\":1}\n{\"pub\":\"EP4\",\"seq\":1.5}\n{\"pub\":\"EP5\",\"seq\":18446744073709551615}\n"},
      {"papers.ndjson", "{\"id\":\"doi:1\",\"seq\":0.5}\n"},
      {"standards.ndjson", "{\"id\":\"s1\",\"added_at\":\"x\"}\n"},
      {"snapshots.ndjson", "{\"key\":\"n1\",\"version\":1,\"content\":\"text\"}\n{\"key\":\"n2\",\"version\":1}\n"
                           "{\"key\":\"n3\",\"version\":1,\"content\":{\"b\":1,\"a\":2}}\n{\"key\":\"n4\"}\n"},
      {"deltas.ndjson", "{\"key\":\"n1\",\"version\":1}\n"},
      {"events.ndjson", "{\"id\":\"e1\",\"created_at\":\"1\",\"v\":1}\nnull\n{\"id\":\"e1\",\"created_at\":\"2\",\"v\":2}\n"
                        "{\"noid\":1}\n"},
      {"media.ndjson", "{\"key\":\"m1\",\"path\":\"files/a.bin\",\"name\":\"a.bin\",\"mime\":\"x/y\",\"created_at\":4}\n"
                       "{\"key\":\"m2\",\"path\":\"files/none\"}\n{\"key\":\"m3\"}\n"
                       "{\"key\":\"m4\",\"path\":\"files/x.ndjson\"}\n{\"key\":\"m5\",\"path\":\"files/../up\"}\n"
                       "{\"key\":\"m6\",\"path\":\"files/link\"}\n"},
      {"files/a.bin", "AB"},
      {"files/x.ndjson", "{\"_id\":\"zz\"}\n"},
      {"files/../up", "climbed"},
      {"operations.ndjson", "{\"id\":\"o1\",\"doc\":{}}\n"},
      {"sub/pages.ndjson", "{\"_id\":\"pgX\"}\n"},
      {"files/link", "/etc/passwd"},
  });
  // The last entry becomes a symbolic link by its Unix mode.
  std::size_t cd = zip.rfind("PK\x01\x02");
  // The Unix mode takes the upper 16 bits of the external attributes. 0120777 is a symbolic link
  // with full permissions, or 0xA1FF, which makes the field 0xA1FF0000.
  std::uint32_t link_mode = 0120777u << 16;
  // The external attributes are at offset 38 of a central directory header, lowest byte first, so
  // the four bytes written are 00 00 FF A1.
  for (int i = 0; i < 4; ++i) zip[cd + 38 + i] = static_cast<char>(link_mode >> (8 * i));

  auto entry = import(zip);
  ASSERT_TRUE(entry) << entry.error().display();
  EXPECT_EQ(entry->id, "d9");
  // The name in the archive is the number 5, and one that is not a string falls back to this
  // default.
  EXPECT_EQ(entry->name, "Untitled database");
  // The registry counts two products, since p2 is included despite its deletedAt. The counts
  // inside the document, checked below, leave it out and give one.
  EXPECT_EQ(entry->counts, (RecordCounts{4, 2, 1, 1}));

  struct Expected {
    const char* sql;
    std::vector<std::string> rows;
  };
  // A patent without a usable seq takes the number of its line: EP2 gets 2, EP4 with 1.5 gets 4,
  // and EP5, too large for a signed 64-bit integer, gets 5. The skipped third line still counts. A
  // repeated event id keeps the later row. Media rows whose path is missing, climbs or names a
  // link stay, with empty bytes.
  for (const Expected& x : std::initializer_list<Expected>{
           {"SELECT doc -> '$.metadata' FROM databases",
            {R"({"counts":{"patent":4,"product":1,"paper":1,"standard":1},"local":true,)"
             R"("export_versions":{"patent":0,"paper":0,"standard":0}})"}},
           {"SELECT id FROM pages", {"pg1"}},
           {"SELECT * FROM charts", {"c1|pg1|{\"_id\":\"c1\",\"page\":\"pg1\"}"}},
           {"SELECT id, object FROM attributes ORDER BY id", {"a1|NULL", "a2|patent"}},
           {"SELECT * FROM \"values\"", {"v1|||{\"_id\":\"v1\"}"}},
           {"SELECT id, parent, lastMessageAt FROM agents ORDER BY id", {"ag1|NULL|5", "ag2|ag1|0"}},
           {"SELECT * FROM messages ORDER BY seq", {"ag1|1|ag1:1|{\"a\":0,\"b\":1}", "ag1|2|mid|\"x\""}},
           {"SELECT seq, pub, added_at, corpus FROM patents ORDER BY seq",
            {"2|EP2|0|pending", "4|EP4|0|pending", "5|EP5|0|pending", "7|EP1|3|pending"}},
           {"SELECT seq, id, added_at, corpus FROM papers", {"1|doi:1|0|pending"}},
           {"SELECT seq, id, added_at FROM standards", {"1|s1|0"}},
           {"SELECT * FROM snapshots ORDER BY key", {"n1|1|text", "n2|1|", "n3|1|{\"a\":2,\"b\":1}"}},
           {"SELECT * FROM deltas", {"n1|1|null|[]"}},
           {"SELECT * FROM events", {"e1|2|{\"created_at\":\"2\",\"id\":\"e1\",\"v\":2}"}},
           {"SELECT key, name, mime, bytes, created_at FROM media ORDER BY key",
            {"m1|a.bin|x/y|4142|4", "m2||||0", "m3||||0", "m4|||7b225f6964223a227a7a227d0a|0", "m5||||0",
             "m6||||0"}},
           {"SELECT COUNT(*) FROM operations", {"0"}},
       })
    EXPECT_EQ(rows("d9", x.sql), x.rows) << x.sql;
}

// A table is decoded a line at a time while it is imported: a line beyond
// the row limit is refused before it is parsed (deflated or stored, in the
// first table or a later one), a line just within it imports, and bad UTF-8
// is mended line by line.
TEST_F(ArchiveImportTest, TablesAreReadLineByLineAndAnOversizedRowIsRefused) {
  const std::string databases = "{\"_id\":\"d1\"}\n";
  // Builds a row whose line is exactly `line_bytes` long. For the id "big" and 100 bytes, the head
  // takes 21, the filler 77 and the closing quote and brace 2. A length below the head plus 2
  // would wrap around.
  auto row_of = [](std::string id, std::size_t line_bytes) {
    std::string head = "{\"_id\":\"" + id + "\",\"text\":\"";
    return head + std::string(line_bytes - head.size() - 2, 'a') + "\"}";
  };
  // One byte beyond the limit. The line feed is not part of the measured line, as the row of
  // exactly the limit further down imports with one after it.
  const std::string over = row_of("big", kArchiveMaxRowBytes + 1) + "\n";
  struct Case {
    const char* name;
    std::string zip;
  };
  ZipWriter stored(0);
  ASSERT_TRUE(stored.add_deflated("manifest.json", kManifest));
  ASSERT_TRUE(stored.add_deflated("databases.ndjson", databases));
  // A small valid row comes first, so the limit has to hold for a later line too, and the row
  // before it must not survive the refusal.
  ASSERT_TRUE(stored.add_stored("pages.ndjson", as_bytes("{\"_id\":\"p0\"}\n" + over)));
  // The databases row is decoded while the archive is read, the others while tables are copied, so
  // both paths need the limit. The last case ends without a line feed, where the end of the entry
  // closes the line.
  const Case refused[] = {
      {"deflated", zip_of({{"manifest.json", kManifest}, {"databases.ndjson", databases}, {"pages.ndjson", over}})},
      {"stored", *stored.finish()},
      {"the first databases row", zip_of({{"manifest.json", kManifest}, {"databases.ndjson", over}})},
      {"a last line without a line feed",
       zip_of({{"manifest.json", kManifest}, {"databases.ndjson", databases}, {"events.ndjson", over.substr(0, over.size() - 1)}})},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.name);
    EXPECT_THAT(import_error(c.zip), ::testing::HasSubstr("a row is larger than 16 MiB"));
  }

  // The literals are split because a hex escape takes in every hex digit that follows, so "\xff1"
  // would be read as one escape. Each bad byte becomes one replacement character: one in the first
  // id, two in the second.
  std::string pages = row_of("within", kArchiveMaxRowBytes) + "\n{\"_id\":\"p\xff" "1\"}\r\n{\"_id\":\"p\xfe\xff" "2\"}";
  auto entry = import(zip_of({{"manifest.json", kManifest}, {"databases.ndjson", databases}, {"pages.ndjson", pages}}));
  ASSERT_TRUE(entry) << entry.error().display();
  EXPECT_EQ(rows("d1", "SELECT id FROM pages ORDER BY id"),
            (std::vector<std::string>{"p\uFFFD1", "p\uFFFD\uFFFD2", "within"}));
}


// The attachment of the archive in testdata/: 4,096 bytes, byte i being i * 7 + 3.
std::string fixture_attachment() {
  std::string bytes(4096, '\0');
  // The cast keeps the low eight bits: i = 36 gives 255, and i = 37 gives 262, stored as 6. The
  // pattern repeats after 256 bytes and takes each byte value once in that span.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 + 3);
  return bytes;
}

// testdata/earlier-export.zip was written by an earlier version's export (its
// own ZIP writer): two tables of records, a note whose text is not ASCII
// (deflated) and an attachment (stored). What it holds imports unchanged.
TEST_F(ArchiveImportTest, AnArchiveOfAnEarlierVersionImports) {
  // The path is relative, so the test has to run from the directory that holds testdata/. Stopping
  // on empty content keeps an unread fixture from looking like a refused import.
  std::string zip = testing::read_file("testdata/earlier-export.zip");
  ASSERT_FALSE(zip.empty());
  auto entry = import(zip);
  ASSERT_TRUE(entry) << entry.error().display();
  EXPECT_EQ(entry->name, "Prüfung – Fixture");
  EXPECT_EQ(entry->counts, (RecordCounts{2, 2, 0, 0}));
  struct Expected {
    const char* sql;
    std::vector<std::string> rows;
  };
  for (const Expected& x : std::initializer_list<Expected>{
           {"SELECT id, doc FROM products ORDER BY id",
            {R"(p1|{"_id":"p1","name":"Widget"})", R"(p2|{"_id":"p2","name":"Gerät Ø 5"})"}},
           {"SELECT seq, pub, added_at, corpus FROM patents ORDER BY seq", {"1|EP1|5|pending", "2|US7|6|pending"}},
           {"SELECT id, doc FROM pages WHERE id = 'pg1'",
            {R"(pg1|{"_id":"pg1","name":"Notiz über Ansprüche","type":"note"})"}},
           {"SELECT * FROM snapshots",
            {R"(pg1|2|{"content":[{"text":"Größe: 5 µm — 特許請求の範囲","type":"paragraph"}],"type":"doc"})"}},
           {"SELECT key, name, mime, length(bytes), created_at FROM media", {"m1|figure 1.png|image/png|4096|9"}},
       })
    EXPECT_EQ(rows(entry->id, x.sql), x.rows) << x.sql;
  // SQLite's hex() writes capitals, hence {:02X}, where rows_of would print lower case.
  // EXPECT_TRUE on the comparison avoids printing 8,192 digits when the bytes differ.
  EXPECT_TRUE(rows(entry->id, "SELECT hex(bytes) FROM media") ==
              std::vector<std::string>{fmt::format("{:02X}", fmt::join(as_bytes(fixture_attachment()), ""))});
}

}  // namespace
}  // namespace zentrova::store
