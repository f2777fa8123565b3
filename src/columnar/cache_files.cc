/*
 * Reads and writes the cache's JSON records and column files, and turns failures of the base
 * helpers into Io errors. Reads pass through one helper that keeps a missing file apart from a
 * failed read; writes all end in the same atomic replacement. Storing or emptying a column touches
 * the column file first, then the caller's meta, then "meta.json". Nothing here takes a lock, so
 * keeping load-and-save sequences on one record apart is up to the caller.
 */
#include "columnar/cache_files.h"

#include <cerrno>
#include <chrono>
#include <cstring>

#include <fmt/format.h>

#include "base/atomic_file.h"
#include "base/path_segment.h"
#include "base/read_file.h"
#include "base/uuid.h"

namespace zentrova::columnar {

ColumnarResult<std::optional<std::string>> read_optional_file(const fs::path& path) {
  auto bytes = base::read_whole_file(path);
  if (bytes) return std::optional<std::string>(std::move(*bytes));
  // Absence alone becomes an empty result. Anything else, such as a folder at that path, stays an
  // error, or a caller would take an unreadable record for one never written.
  if (bytes.error() == ENOENT) return std::optional<std::string>();
  return io_error(std::strerror(bytes.error()));
}

namespace {

template <class R, class Parse>
ColumnarResult<std::optional<R>> read_record(const fs::path& path, Parse parse) {
  auto text = read_optional_file(path);
  if (!text) return std::unexpected(text.error());
  // The test above asks whether the read worked, this one whether there was a file. An empty file
  // passes both and goes to the parser.
  if (!*text) return std::optional<R>();
  auto record = parse(**text);
  if (!record) return io_error(std::move(record.error()));
  return std::optional<R>(std::move(*record));
}

}  // namespace

ColumnarResult<void> check_path_segment(std::string_view text) {
  if (auto ok = base::check_path_segment(text); !ok) return io_error(std::move(ok.error()));
  return {};
}

fs::path generation_dir(const fs::path& root, std::string_view database, std::int64_t version) {
  return root / database / std::to_string(version);
}

fs::path deflate_file_path(const fs::path& dir, std::string_view attribute) {
  return dir / fmt::format("{}.deflate", attribute);
}

fs::path state_file_path(const fs::path& root, std::string_view database) { return root / database / "state.json"; }

std::int64_t now_millis() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

ColumnarResult<void> write_file_atomic(const fs::path& path, std::string_view bytes) {
  // Named "tmp-<uuid>" so that the collection can tell an abandoned one from
  // everything else in a folder.
  auto temporary = path.parent_path() / ("tmp-" + base::random_uuid_v4());
  // The temporary shares the target's folder so that the rename stays within one file system;
  // between two it would fail.
  if (auto r = base::write_file_atomic(path, bytes, temporary); !r) return io_error(std::move(r.error().message));
  return {};
}

ColumnarResult<DbState> load_db_state(const fs::path& root, std::string_view database) {
  auto state = read_record<DbState>(state_file_path(root, database), parse_db_state);
  if (!state) return std::unexpected(state.error());
  return state->value_or(DbState{});
}

ColumnarResult<void> save_db_state(const fs::path& root, std::string_view database, const DbState& state) {
  return write_file_atomic(state_file_path(root, database), record_text(state));
}

ColumnarResult<DbState> promote_version(const fs::path& root, std::string_view database, std::int64_t version) {
  auto state = load_db_state(root, database);
  if (!state) return state;
  // This does more than spare a write: going on with {8, 7} and version 8 would store {8, 8}, and
  // the collection would no longer keep 7.
  if (state->current_version == version) return state;
  // From {8, 7}, promoting 9 gives {9, 8}; 7 is then named nowhere in the state and may be
  // collected.
  DbState next{version, state->current_version};
  if (auto r = save_db_state(root, database, next); !r) return std::unexpected(r.error());
  return next;
}

ColumnarResult<std::optional<GenerationMeta>> read_generation_meta(const fs::path& dir) {
  return read_record<GenerationMeta>(dir / "meta.json", parse_generation_meta);
}

ColumnarResult<void> write_generation_meta(const fs::path& dir, const GenerationMeta& meta) {
  return write_file_atomic(dir / "meta.json", record_text(meta));
}

ColumnarResult<std::optional<ManifestSnapshot>> read_manifest_snapshot(const fs::path& dir) {
  return read_record<ManifestSnapshot>(dir / "manifest.json", parse_manifest_snapshot);
}

ColumnarResult<void> write_manifest_snapshot(const fs::path& dir, const ManifestSnapshot& snapshot) {
  return write_file_atomic(dir / "manifest.json", record_text(snapshot));
}

ColumnarResult<void> store_column_file(const fs::path& dir, GenerationMeta& meta, std::string_view attribute,
                                       std::string_view key, std::string_view bytes,
                                       const std::optional<std::string>& etag) {
  if (auto ok = check_path_segment(attribute); !ok) return ok;
  // The column reaches the disk before its record, so a stop in between leaves a new attribute's
  // file unrecorded rather than a record without a file.
  if (auto r = write_file_atomic(deflate_file_path(dir, attribute), bytes); !r) return r;
  // Replaces an earlier entry whole, so no old etag or empty mark survives. The size is that of
  // the bytes as written, not unpacked.
  meta.attributes.insert_or_assign(std::string(attribute),
                                   AttributeMeta{std::string(key), etag, now_millis(), bytes.size(), false});
  return write_generation_meta(dir, meta);
}

ColumnarResult<void> record_empty_column(const fs::path& dir, GenerationMeta& meta, std::string_view attribute,
                                         std::string_view key) {
  if (auto ok = check_path_segment(attribute); !ok) return ok;
  std::error_code ignored;
  // The outcome is not looked at: the entry below says empty, with size 0, whether or not there
  // was a file.
  fs::remove(deflate_file_path(dir, attribute), ignored);
  meta.attributes.insert_or_assign(std::string(attribute),
                                   AttributeMeta{std::string(key), std::nullopt, now_millis(), 0, true});
  return write_generation_meta(dir, meta);
}

std::uint64_t folder_file_bytes(const fs::path& dir) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return 0;
  std::uint64_t total = 0;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::error_code e;
    // `is_regular_file` follows links, so a link to a file passes it; the second test is what
    // keeps links out of the sum.
    if (!it->is_regular_file(e) || it->is_symlink(e)) continue;
    auto size = it->file_size(e);
    // An entry whose size cannot be read is left out and the walk goes on.
    if (!e) total += size;
  }
  return total;
}

}  // namespace zentrova::columnar
