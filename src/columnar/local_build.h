#pragma once
// Column generations of a local database, built on this computer from its
// own records rather than downloaded: on disk they look like a synced
// generation ("index" first, then one column per attribute, "meta.json",
// "manifest.json", and the version made current), except that their keys
// read "local/<segment>/<version>/<attribute>" and no column has an entity tag.
//
// A column's text is one line per record, joined with "\n" and no final
// "\n"; line i of every column belongs to line i of "index".
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "columnar/columnar_state.h"
#include "columnar/error.h"
#include "columnar/records.h"
#include "patent_document_model/columns.h"

namespace zentrova::columnar {

// The zlib stream (RFC 1950) of the bytes at level 6, a 15-bit window and
// memory level 8; the compressor's own text on failure.
ColumnarResult<std::string> deflate_bytes(std::string_view bytes);

// Where a build writes and who may not collect it meanwhile.
struct LocalBuildTarget {
  std::filesystem::path root;
  std::string segment;  // the database id, or "<id>_paper" / "<id>_standard"
  std::int64_t version = 0;
  GenerationUsers* users = nullptr;  // marks the generation in use while it is built
};

// What one build has written so far; every column shares its build time.
struct LocalBuild {
  std::filesystem::path dir;
  std::string segment;
  std::int64_t version = 0;
  std::int64_t built_at = 0;
  GenerationMeta meta;
  std::vector<SnapshotEntry> entries;
  // The last column's file, written and flushed to disk on a thread of its
  // own while the next column is compressed.
  std::future<ColumnarResult<void>> writing;
};

// Compresses one column, records it in the build and starts writing its
// file once the previous column's file is on disk; "meta.json" is left to
// the end of the build, after `finish_local_columns`.
ColumnarResult<void> write_local_column(LocalBuild& build, std::string_view name, std::string_view text);

// Waits for the last column's file.
ColumnarResult<void> finish_local_columns(LocalBuild& build);

// The lines joined with "\n".
std::string join_lines(std::span<const std::string_view> lines);

// Writes the text of the column at that position in `names` into `text`
// (given empty); asked for once each, in order. One buffer serves every
// column, so that only the first pays for fresh memory.
using LocalColumnText = std::function<void(std::size_t column, std::string& text)>;

// The whole build: "index", then each named column, then "meta.json"
// (complete, stamped with the build time), "manifest.json", the promotion
// of the version and a collection of older generations (whose failure is
// ignored). The first failure ends it; nothing written is undone, and
// "state.json" changes only at the promotion.
ColumnarResult<void> build_local_columns(const LocalBuildTarget& target, std::string_view index_text,
                                         std::span<const std::string_view> names, const LocalColumnText& text);

// A record of a paper or standard table: its id and its document (none
// when it is not JSON).
using LocalRecord = std::pair<std::string, std::optional<Json>>;

// The paper or standard build: "index" holds the record ids, then one
// column per catalogue entry in catalogue order, each record giving the
// column-kind text of its document's member of that name (absent when the
// document is no object or lacks it).
ColumnarResult<void> build_local_record_columns(const LocalBuildTarget& target, std::span<const LocalRecord> records,
                                                std::span<const pdm::ColumnSpec> columns);

}  // namespace zentrova::columnar
