#pragma once
// The cache's folders and files below its root:
//
//   DATABASE/state.json                   which generation the database reads
//   DATABASE/VERSION/meta.json            the columns the generation holds
//   DATABASE/VERSION/manifest.json        the manifest it was filled from
//   DATABASE/VERSION/ATTRIBUTE.deflate    one column, a zlib stream as fetched or built
//   any folder: "tmp-" + a UUID           a write in progress (or left by a crash)
//
// Every file is replaced whole by a rename in its own folder, so a reader
// never sees part of one. The database and attribute names come from the
// page: they pass `check_path_segment` before any path is formed.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "columnar/error.h"
#include "columnar/records.h"

namespace zentrova::columnar {

namespace fs = std::filesystem;

// Io "invalid path segment: <text>" unless the text is one plain component.
ColumnarResult<void> check_path_segment(std::string_view text);

// root / database / the version in decimal (-3 is the folder "-3").
fs::path generation_dir(const fs::path& root, std::string_view database, std::int64_t version);
fs::path deflate_file_path(const fs::path& dir, std::string_view attribute);
fs::path state_file_path(const fs::path& root, std::string_view database);

// The whole file; none when it does not exist, Io with the system's text
// for any other failure.
ColumnarResult<std::optional<std::string>> read_optional_file(const fs::path& path);

// Milliseconds since 1970-01-01 UTC.
std::int64_t now_millis();

// The parent folder (and its ancestors) is created; the bytes go to
// parent / ("tmp-" + a random UUID), are synced, and the file is renamed over
// the target. Every failure is Io with the system's text ("no parent
// directory for <path>" without a parent); the target is then untouched.
ColumnarResult<void> write_file_atomic(const fs::path& path, std::string_view bytes);

// A missing "state.json" is the state of a database never synced.
ColumnarResult<DbState> load_db_state(const fs::path& root, std::string_view database);
ColumnarResult<void> save_db_state(const fs::path& root, std::string_view database, const DbState& state);
// Makes the version current and the current one previous; writes nothing
// when it is already current.
ColumnarResult<DbState> promote_version(const fs::path& root, std::string_view database, std::int64_t version);

// None when the folder has no such file.
ColumnarResult<std::optional<GenerationMeta>> read_generation_meta(const fs::path& dir);
ColumnarResult<void> write_generation_meta(const fs::path& dir, const GenerationMeta& meta);
ColumnarResult<std::optional<ManifestSnapshot>> read_manifest_snapshot(const fs::path& dir);
ColumnarResult<void> write_manifest_snapshot(const fs::path& dir, const ManifestSnapshot& snapshot);

// Writes the column file, then records it in `meta` and writes "meta.json".
// The attribute names the file: one that is not a path segment is refused.
// A failed column write leaves `meta` as it was; a failed meta write leaves
// the column file written.
ColumnarResult<void> store_column_file(const fs::path& dir, GenerationMeta& meta, std::string_view attribute,
                                       std::string_view key, std::string_view bytes,
                                       const std::optional<std::string>& etag);
// Removes any column file of the attribute and records it as empty.
ColumnarResult<void> record_empty_column(const fs::path& dir, GenerationMeta& meta, std::string_view attribute,
                                         std::string_view key);

// The sizes of the regular files directly in the folder (links are not
// followed, sub-folders not entered); 0 when it cannot be read.
std::uint64_t folder_file_bytes(const fs::path& dir);

}  // namespace zentrova::columnar
