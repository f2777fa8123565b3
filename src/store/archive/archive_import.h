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

// Reads and checks the archive; `bytes` must outlive the result. Compressed
// entries are inflated in bounded chunks into unnamed temporary files in
// `scratch` (the system's temporary folder when empty) and mapped from
// there, so that memory never holds what an entry declares, only pages of
// what it really holds.
StoreResult<DatabaseArchive> read_database_archive(std::span<const std::uint8_t> bytes,
                                                   ZipLimits limits = kArchiveLimits,
                                                   const std::filesystem::path& scratch = {});

// The content of one entry of the archive: stored entries in place,
// compressed ones decoded into a mapped temporary file in `scratch`.
StoreResult<EntryBytes> archive_entry_content(const ZipReader& zip, const ZipEntry& entry,
                                              const std::filesystem::path& scratch);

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
