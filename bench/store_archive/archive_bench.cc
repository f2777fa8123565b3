// Database archive export and import on a generated database of 100,000 rows
// (patents, values, products, events, pages, snapshots) and 200 MiB of media
// (200 incompressible attachments of 1 MiB by default), beside Info-ZIP on the same
// content:
//  - export (rows read from SQLite, NDJSON, Deflate level 6, attachments
//    stored) against `zip -6 -n .bin` of the unpacked archive, which makes
//    the same choices (text deflated, attachments stored); `zip -6`, which
//    also deflates the attachments, is printed for reference;
//  - import (read, decode, CRC checks, every row into SQLite in one
//    transaction) against `unzip` of the same archive into a folder.
// Ratio = our time / the peer's; the target is 1.5 or less. Export and import
// each run in a fresh process, whose peak resident size is printed beside the
// archive's size (target: well under twice the archive). Last, an archive of
// a few KB whose entry declares 3.9 GiB is imported in a fresh process too,
// and must be refused quickly in under 100 MB, beside `unzip -t` of it.
// `import-file <archive> <folder>` imports one given archive and prints its
// outcome, time and memory (for tools/hostile-inputs/make_archives.py's).
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench_run.h"
#include "store/archive/archive_export.h"
#include "store/archive/archive_import.h"
#include "store/archive/zip_writer.h"
#include "store/state/lifecycle.h"

using namespace zentrova::store;
namespace fs = std::filesystem;
using namespace zentrova::bench;

namespace {

void must_write(const std::expected<void, std::string>& r) {
  if (!r) fail("bomb: " + r.error());
}

double timed_shell(const std::string& command) {
  auto t0 = Clock::now();
  if (std::system(command.c_str()) != 0) fail("failed: " + command);
  return seconds_since(t0);
}

constexpr const char* kGenerate = R"sql(
BEGIN;
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 40000)
  INSERT INTO patents (seq, pub, added_at, corpus) SELECT i, 'EP' || (1000000 + i), 1700000000000 + i,
    CASE WHEN i % 3 = 0 THEN 'cached' ELSE 'pending' END FROM n;
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 10000)
  INSERT INTO products (id, doc) SELECT 'p' || i,
    json_object('_id', 'p' || i, 'name', 'Product ' || i, 'websites', json_array('https://example.com/' || i),
                'features', 'A product description of some length, number ' || i) FROM n;
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 30000)
  INSERT INTO "values" (id, record, attribute, doc) SELECT 'v' || i, 'EP' || (1000000 + i), 'a' || (i % 9),
    json_object('_id', 'v' || i, 'attribute', 'a' || (i % 9), 'record', 'EP' || (1000000 + i),
                'value', json_object('kind', 'product', 'claim', i % 20, 'matched', 3, 'total', 5,
                                     'references', json_array(1, 2), 'score', 0.6)) FROM n;
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 5000)
  INSERT INTO pages (id, doc) SELECT 'pg' || i,
    json_object('_id', 'pg' || i, 'name', 'Page ' || i, 'type', 'note', 'order', i * 1024) FROM n;
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 5000)
  INSERT INTO snapshots (key, version, content) SELECT 'pg' || i, 1,
    json_object('type', 'doc', 'content', json_array(json_object('type', 'paragraph', 'text',
                'A note body that says something about patent EP' || (1000000 + i) || ' and its claims.'))) FROM n;
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 10000)
  INSERT INTO events (id, created_at, doc) SELECT 'e' || i, printf('2024-01-01T00:00:%05d.000Z', i),
    json_object('id', 'e' || i, 'created_at', printf('2024-01-01T00:00:%05d.000Z', i), 'action', 'update_value',
                'category', 'value', 'description', 'Value changed', 'scope_type', 'database') FROM n;
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < @MEDIA@)
  INSERT INTO media (key, name, mime, bytes, created_at) SELECT 'm' || i, 'scan' || i || '.bin',
    'application/octet-stream', randomblob(1048576), 1700000000000 + i FROM n;
COMMIT;
)sql";

std::string read_whole(const fs::path& p) {
  std::string bytes(fs::file_size(p), '\0');
  std::ifstream(p, std::ios::binary).read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return bytes;
}

// A child process: export the database and write the archive to a file.
int run_export(const fs::path& dir, const std::string& id) {
  StoreState state(dir / "store");
  auto t0 = Clock::now();
  auto zip = local_export_archive(state, id);
  double secs = seconds_since(t0);
  if (!zip) fail("export: " + zip.error().display());
  std::ofstream(dir / "ours.zip", std::ios::binary).write(zip->data(), static_cast<std::streamsize>(zip->size()));
  std::printf("%.4f %ld %zu\n", secs, peak_rss_kib(), zip->size());
  return 0;
}

// A child process: export the database straight into a file, as the
// library's export does, holding one attachment at a time.
int run_export_stream(const fs::path& dir, const std::string& id) {
  StoreState state(dir / "store");
  std::ofstream out(dir / "streamed.zip", std::ios::binary);
  std::size_t size = 0;
  auto t0 = Clock::now();
  auto r = local_export_archive_to(state, id, [&](std::string_view bytes) -> std::expected<void, std::string> {
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    size += bytes.size();
    if (!out) return std::unexpected(std::string("write failed"));
    return {};
  });
  out.close();
  double secs = seconds_since(t0);
  must(r, "streamed export");
  std::printf("%.4f %ld %zu\n", secs, peak_rss_kib(), size);
  return 0;
}

// A child process: purge the database, then import the archive file.
int run_import(const fs::path& dir, const std::string& id) {
  StoreState state(dir / "store");
  if (auto r = purge_local_database(state, id, std::nullopt); !r || !*r) fail("purge failed");
  std::string bytes = read_whole(dir / "ours.zip");
  auto t0 = Clock::now();
  auto entry =
      import_database_archive(state, {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
  double secs = seconds_since(t0);
  if (!entry) fail("import: " + entry.error().display());
  std::printf("%.4f %ld %zu\n", secs, peak_rss_kib(), bytes.size());
  return 0;
}

// An archive of a few KB whose pages.ndjson declares 3.9 GiB but holds a
// thousandth of it: the reader must refuse it quickly and in little memory.
void write_declared_size_bomb(const fs::path& file) {
  ZipWriter w(0);
  must_write(w.add_deflated("manifest.json", R"({"format":"zentrova-db","schemaVersion":"2"})"));
  must_write(w.add_deflated("databases.ndjson", "{\"_id\":\"bomb\"}\n"));
  must_write(w.add_deflated("pages.ndjson", std::string(7'500'000, '\n')));
  auto zip = w.finish();
  if (!zip) fail("bomb: " + zip.error());
  // pages.ndjson then declares 3.9 GiB in its local header, whose sizes the
  // reader goes by.
  std::size_t local = zip->find("pages.ndjson") - 30;
  for (int i = 0; i < 4; ++i) (*zip)[local + 22 + i] = static_cast<char>(4'187'593'113u >> (8 * i));
  std::ofstream(file, std::ios::binary).write(zip->data(), static_cast<std::streamsize>(zip->size()));
}

// Resident memory now, in KiB.
long rss_kib() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return 0;
}

// `archive_bench import-file <archive> <folder>`: imports one archive (such as
// those tools/hostile-inputs/make_archives.py makes) into a fresh store in
// the folder and prints the outcome with the resident memory before and the
// peak during.
int run_import_file(const fs::path& archive, const fs::path& dir) {
  StoreState state(dir / "store");
  std::string bytes = read_whole(archive);
  long before = rss_kib();
  auto t0 = Clock::now();
  auto entry =
      import_database_archive(state, {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
  double secs = seconds_since(t0);
  std::printf("%s: %s in %.2f s, RSS %.0f MiB before, peak %.0f MiB\n", archive.filename().c_str(),
              entry ? "imported" : ("refused (" + entry.error().display() + ")").c_str(), secs, before / 1024.0,
              peak_rss_kib() / 1024.0);
  return 0;
}

// A child process: import the bomb, which must be refused.
int run_bomb(const fs::path& dir) {
  StoreState state(dir / "store");
  std::string bytes = read_whole(dir / "bomb.zip");
  auto t0 = Clock::now();
  auto entry =
      import_database_archive(state, {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
  double secs = seconds_since(t0);
  if (entry) fail("the declared-size bomb was imported");
  std::printf("%.4f %ld %zu\n", secs, peak_rss_kib(), bytes.size());
  return 0;
}

struct ChildResult {
  double seconds = 0;
  long rss_kib = 0;
  std::size_t archive = 0;
};

ChildResult child(const std::string& args) {
  ChildResult r;
  if (std::sscanf(run_self(args).c_str(), "%lf %ld %zu", &r.seconds, &r.rss_kib, &r.archive) != 3)
    fail(args.substr(0, args.find(' ')) + " failed");
  return r;
}

ChildResult child(const char* mode, const fs::path& dir, const std::string& id) {
  return child(std::string(mode) + " " + dir.string() + " " + id);
}

// MiB of attachments (1 MiB each): ZENTROVA_BENCH_MEDIA_MIB, else 200.
int media_mib() { return zentrova::bench::media_mib(200); }

// The database under <dir>/store; answers its id.
std::string generate(const fs::path& dir) {
  StoreState state(dir / "store");
  auto entry = create_local_database(state, "Bench", "org");
  if (!entry) fail("create: " + entry.error().display());
  std::string sql = kGenerate;
  sql.replace(sql.find("@MEDIA@"), 7, std::to_string(media_mib()));
  must(state.with_local_db(entry->id, [&](LocalDb& db) { return db.conn.exec(sql); }), "generate");
  return entry->id;
}

}  // namespace

// With "generate <dir>", "export <dir> <id>" or "import <dir> <id>" it runs
// one step (for profiling, and as the measured child processes).
int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "generate") return std::printf("%s\n", generate(argv[2]).c_str()) < 0;
  if (argc == 4 && std::string(argv[1]) == "export") return run_export(argv[2], argv[3]);
  if (argc == 4 && std::string(argv[1]) == "import") return run_import(argv[2], argv[3]);
  if (argc == 4 && std::string(argv[1]) == "export-stream") return run_export_stream(argv[2], argv[3]);
  if (argc == 3 && std::string(argv[1]) == "bomb") return run_bomb(argv[2]);
  if (argc == 4 && std::string(argv[1]) == "import-file") return run_import_file(argv[2], argv[3]);

  const fs::path dir = fresh_folder("zentrova-archive-bench");
  std::string id = generate(dir);

  const int kRounds = 3;
  ChildResult exp, imp;
  // The size of the last round's archive: each import rewrites the database
  // row, so only the last export saw the database the streamed one sees.
  std::size_t last_archive = 0;
  double zip_stored = 1e9, unzip = 1e9;
  exp.seconds = imp.seconds = 1e9;
  for (int round = 0; round < kRounds; ++round) {
    ChildResult e = child("export", dir, id);
    last_archive = e.archive;
    if (e.seconds < exp.seconds) exp = e;
    fs::remove_all(dir / "content");
    fs::create_directories(dir / "content");
    unzip = std::min(unzip, timed_shell("unzip -q -o " + (dir / "ours.zip").string() + " -d " + (dir / "content").string()));
    fs::remove(dir / "peer.zip");
    zip_stored = std::min(zip_stored, timed_shell("cd " + (dir / "content").string() + " && zip -q -6 -r -n .bin " +
                                                  (dir / "peer.zip").string() + " ."));
    ChildResult i = child("import", dir, id);
    if (i.seconds < imp.seconds) imp = i;
  }
  fs::remove(dir / "peer-all.zip");
  double zip_all = timed_shell("cd " + (dir / "content").string() + " && zip -q -6 -r " + (dir / "peer-all.zip").string() + " .");

  ChildResult streamed = child("export-stream", dir, id);
  // Within a few bytes: the manifest's export time, deflated, may take one
  // more or less.
  std::size_t streamed_size = read_whole(dir / "streamed.zip").size();
  if (std::max(streamed_size, last_archive) - std::min(streamed_size, last_archive) > 64)
    fail("the streamed archive differs in size: " + std::to_string(streamed_size) + " and " +
         std::to_string(last_archive) + " bytes");

  double mb = static_cast<double>(exp.archive) / 1e6;
  std::printf("archive: %.1f MB (100,000 rows, %d MiB of media); best of %d\n", mb, media_mib(), kRounds);
  std::printf("export  ours %6.3f s %7.1f MB/s | zip -6 -n .bin %6.3f s %7.1f MB/s | ratio %.2f (target <= 1.5)\n",
              exp.seconds, mb / exp.seconds, zip_stored, mb / zip_stored, exp.seconds / zip_stored);
  std::printf("        (zip -6 deflating the attachments too: %.3f s, %.1f MB/s)\n", zip_all, mb / zip_all);
  std::printf("import  ours %6.3f s %7.1f MB/s | unzip          %6.3f s %7.1f MB/s | ratio %.2f (target <= 1.5)\n",
              imp.seconds, mb / imp.seconds, unzip, mb / unzip, imp.seconds / unzip);
  std::printf("peak RSS: export %.1f MB, import %.1f MB = %.2fx and %.2fx the archive (target well under 2x)\n",
              exp.rss_kib * 1024.0 / 1e6, imp.rss_kib * 1024.0 / 1e6, exp.rss_kib * 1024.0 / exp.archive,
              imp.rss_kib * 1024.0 / imp.archive);

  std::printf("export straight into a file (the library's export): %.3f s, peak RSS %.1f MB = %.2fx the archive "
              "(target < 200 MiB with 100 MiB of media) | in memory %.1f MB\n",
              streamed.seconds, streamed.rss_kib * 1024.0 / 1e6, streamed.rss_kib * 1024.0 / exp.archive,
              exp.rss_kib * 1024.0 / 1e6);

  write_declared_size_bomb(dir / "bomb.zip");
  ChildResult bomb = child("bomb " + dir.string());
  // unzip's test mode refuses it too; its status is not ours to check.
  double unzip_bomb = timed_shell("unzip -tq " + (dir / "bomb.zip").string() + " > /dev/null 2>&1 || true");
  std::printf("bomb    %.1f KB declaring 3.9 GiB: refused in %.3f s, peak RSS %.1f MB (target < 100) | "
              "unzip -t %.3f s | ratio %.2f\n",
              bomb.archive / 1e3, bomb.seconds, bomb.rss_kib * 1024.0 / 1e6, unzip_bomb, bomb.seconds / unzip_bomb);
  fs::remove_all(dir);
  return 0;
}
