#pragma once
// The rebuilds of a local database's column files in the columnar cache:
// after the page changed a database, it asks for a new generation of the
// patent columns (after fetching the patent documents still pending) or of
// a kind's record columns. Each rebuild writes the next export version on
// the blocking pool and only then records it in the database.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "columnar/columnar_state.h"
#include "columnar/local_build.h"
#include "commands/store/store_commands.h"
#include "store/localdb/export_state.h"
#include "store/progress.h"

namespace zentrova::store {

// Runs the job on the blocking pool and waits for it. A job that throws, or
// that the pool drops without running it, fails with "export build task
// failed: " and the text of what ended it.
StoreResult<void> await_build_job(std::function<StoreResult<void>()> job);

// The blocking jobs. <columnar>/<database id>/<version>: "index" holds the
// publication numbers, then the exporter's rows give the local patent columns.
StoreResult<void> write_local_patent_columns(columnar::ColumnarState& columnar, std::string_view database_id,
                                             const std::vector<std::string>& publications,
                                             const std::filesystem::path& patents, std::int64_t version);
// <columnar>/<segment>/<version> from the records of the kind ("paper" or "standard").
StoreResult<void> write_local_kind_columns(columnar::ColumnarState& columnar, std::string_view segment,
                                           std::span<const columnar::LocalRecord> records, std::int64_t version,
                                           std::string_view kind);

// True when the kind's columns were rebuilt; false (nothing written, no
// event) when its export was not dirty.
StoreResult<bool> local_records_rebuild(StoreState& s, columnar::ColumnarState& columnar, const ChangedSink& emit,
                                        std::string_view db, std::string_view kind);

// The steps a patent rebuild reports: each pending document as it is
// fetched (done of the pending ones), then the columns being written (all of
// the database's patents).
inline constexpr std::string_view kRebuildFetchStep = "documents";
inline constexpr std::string_view kRebuildColumnsStep = "columns";

// Fetches each pending patent document once from
// <base>/<publication>/<publication>.json, records what came of it, and
// rebuilds the patent columns when the export is dirty or a document was stored.
StoreResult<RebuildResult> local_export_rebuild(StoreState& s, columnar::ColumnarState& columnar,
                                                const ChangedSink& emit, std::string_view db,
                                                std::string_view base_url, const StepProgress& progress = {});

}  // namespace zentrova::store
