#pragma once
// Bringing a database archive onto this computer as a new local database
// under the id it was exported with. An archive comes from outside and is
// untrusted: it is held to entry and size limits before anything is decoded,
// its entry names never become paths, and its id must be one path segment.
#include <cstdint>
#include <span>

#include "store/archive/archive_format.h"
#include "store/localdb/database.h"
#include "store/localdb/registry.h"
#include "store/progress.h"
#include "store/state/store_state.h"

namespace zentrova::store {

inline constexpr std::string_view kArchiveLimitsMessage = "archive exceeds the import limits";

// Reads and checks the archive; `bytes` must outlive the result. Only the
// manifest and the first databases row are decoded here; each table is
// decoded while it is imported, a line at a time, and each attachment straight
// into its row, so that memory holds one row and one chunk, never what an
// entry declares.
StoreResult<DatabaseArchive> read_database_archive(std::span<const std::uint8_t> bytes,
                                                   ZipLimits limits = kArchiveLimits);

// Copies every row of the archive into a freshly created database in one
// transaction (foreign keys checked at the commit), then marks the database
// local with recounted records, zero export versions and every export dirty.
// Progress counts the tables and then the files as steps, each reported as
// it begins (the step is the table's name, or "files"), and "done" once all
// committed.
StoreResult<void> import_database_rows(LocalDb& db, const DatabaseArchive& archive,
                                       const StepProgress& progress = {});

// Every row of patents, products, papers and standards, trashed ones included.
StoreResult<RecordCounts> count_records(LocalDb& db);

// The whole import: read, refuse an id the registry knows, create and fill
// the file (deleted again when filling fails), register it and cache its
// connection. Progress reports "reading" (0 of 1) while the archive is read
// and checked, then the steps of import_database_rows.
StoreResult<DatabaseEntry> import_database_archive(StoreState& state, std::span<const std::uint8_t> bytes,
                                                   const StepProgress& progress = {});

// An unnamed read-write file in `dir`, gone with its last descriptor: the
// caller owns the descriptor.
StoreResult<int> open_unnamed_file(const std::filesystem::path& dir);

}  // namespace zentrova::store
