#pragma once
// The commands that fill and read a generation of the columnar cache: the
// sync of a whole manifest, the read of one column, and the revalidation of
// the columns that change after an export (status, legal events, ...).
// Each blocks its thread until done; the rows run them on the blocking pool.
#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "columnar/cache_files.h"
#include "columnar/columnar_state.h"
#include "columnar/error.h"
#include "columnar/records.h"
#include "columnar/sync_records.h"

namespace zentrova::commands::columnar {

namespace col = zentrova::columnar;

// The only columns a revalidation looks at, in this order: those an export
// may change without a new version.
inline constexpr std::array<std::string_view, 10> kRevalidatedAttributes = {
    "status",       "grant_date", "legal_events",      "family",           "citations",
    "assignees",    "designated_states", "extension_states", "validation_states", "figures"};

// At most this many columns of one sync download at once.
inline constexpr std::size_t kSyncParallel = 4;

// The clock and the throttle between two revalidations of one database.
struct ColumnarClock {
  std::function<std::int64_t()> now = col::now_millis;
  std::int64_t revalidate_interval_ms = 900000;
};

// Under the generation's meta lock: re-reads "meta.json" (a new record when
// there is none), applies `change` to it, and on success makes `copy` that
// record. A command thus writes only its own change over whatever other
// commands recorded meanwhile.
col::ColumnarResult<void> update_generation_meta(col::ColumnarState& state, std::string_view database,
                                                 std::int64_t version, col::GenerationMeta& copy,
                                                 const std::function<col::ColumnarResult<void>(col::GenerationMeta&)>& change);

// Brings the generation up to date with the manifest: "index" first and
// alone, then at most four columns at a time, the prefetch ones first. Each
// column ends in one "attributeComplete" or "syncError" record; when the
// generation then holds every column it is made current and
// "generationComplete" is sent. Fails only on a bad name, on the
// generation's files and at completion; a failed column is an event and a
// count.
col::ColumnarResult<col::SyncManifestResult> sync_manifest(col::ColumnarState& state, const std::string& database,
                                                           std::int64_t version,
                                                           const std::vector<col::ManifestEntry>& entries,
                                                           const std::vector<std::string>& prefetch,
                                                           const col::EventSink& sink,
                                                           const ColumnarClock& clock = {});

// The column file exactly as stored, from the cache when the generation
// records it (and `fresh` is false), otherwise downloaded, checked and stored.
col::ColumnarResult<std::string> get_column(col::ColumnarState& state, const std::string& database,
                                            std::int64_t version, const std::string& attribute,
                                            const std::string& key, const std::optional<std::string>& url,
                                            bool fresh);

// Asks the server, with the stored entity tags, whether the recorded
// changeable columns are still current, and replaces those that changed.
// Runs at most once per interval per database unless forced.
col::ColumnarResult<col::RevalidateResult> revalidate(col::ColumnarState& state, const std::string& database,
                                                      std::int64_t version,
                                                      const std::vector<col::ManifestEntry>& entries, bool force,
                                                      const col::EventSink& sink, const ColumnarClock& clock = {});

}  // namespace zentrova::commands::columnar
