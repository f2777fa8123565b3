#pragma once
// Writing one local database as a database archive, in memory. What is in
// the trash stays out: trashed records and attributes, and the pages, charts,
// values, snapshots and note steps that hang on them.
#include <string>
#include <string_view>

#include "store/archive/archive_format.h"
#include "store/archive/zip_writer.h"
#include "store/localdb/database.h"
#include "store/state/store_state.h"

namespace zentrova::store {

// The archive's bytes. Only reads the database; opens no transaction, so the
// caller must keep writers away (the store's map lock does). A database
// whose archive would hold more entries or bytes than `limits` is refused
// before the archive is written, with a message naming the limit.
StoreResult<std::string> export_database_archive(LocalDb& db, ZipLimits limits = kArchiveLimits);

// export_database_archive of database `id`, run while the store's map lock
// is held.
StoreResult<std::string> local_export_archive(StoreState& state, std::string_view id);

// The same archive handed to `sink` piece by piece instead of built in
// memory: at most one attachment is held at a time.
StoreResult<void> export_database_archive_to(LocalDb& db, const ZipWriter::Sink& sink,
                                             ZipLimits limits = kArchiveLimits);
StoreResult<void> local_export_archive_to(StoreState& state, std::string_view id, const ZipWriter::Sink& sink);

}  // namespace zentrova::store
