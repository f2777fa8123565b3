#pragma once
// What the page sees of the cache: the status of one database, the results
// of a sync and of a revalidation, the events streamed while they run, and
// the small rules of a sync (the order columns are fetched in, when a
// generation is complete, how progress and failed columns are reported).
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "columnar/error.h"
#include "columnar/records.h"

namespace zentrova::columnar {

struct ColumnarStatus {
  std::optional<std::int64_t> current_version;
  std::optional<std::int64_t> previous_version;
  bool complete = false;
  std::optional<std::int64_t> last_synced_at;
  std::optional<std::int64_t> last_revalidated_at;
  std::uint64_t total_bytes = 0;
  std::optional<ManifestSnapshot> snapshot;  // left out of the JSON when none
};
Json to_json(const ColumnarStatus& s);

// What the cache holds for a database. Reads files only: every file is
// replaced whole, so a sync writing the same generation does no harm.
ColumnarResult<ColumnarStatus> columnar_status(const std::filesystem::path& root, std::string_view database);

struct SyncManifestResult {
  std::int64_t export_version = 0;
  bool complete = false;
  std::uint32_t fetched = 0;
  std::uint32_t from_cache = 0;
  std::uint32_t empty = 0;
  std::uint32_t errors = 0;
};
Json to_json(const SyncManifestResult& r);

struct RevalidateResult {
  std::uint32_t checked = 0;
  std::vector<std::string> changed;
  bool throttled = false;
};
Json to_json(const RevalidateResult& r);

// The records of the "onEvent" channel, tagged by "type".
struct ProgressEvent {
  std::string attribute;
  std::uint64_t fetched_bytes = 0;
  std::optional<std::uint64_t> total_bytes;
};
struct AttributeCompleteEvent {
  std::string attribute;
  std::uint64_t bytes = 0;
  bool from_cache = false;
  bool empty = false;
};
struct ColumnChangedEvent {
  std::string attribute;
  std::optional<std::string> etag;
};
struct GenerationCompleteEvent {
  std::int64_t export_version = 0;
};
struct SyncErrorEvent {
  std::optional<std::string> attribute;
  std::string kind;  // a kind word of ColumnarFetchError
  std::string message;
};
using ColumnarEvent =
    std::variant<ProgressEvent, AttributeCompleteEvent, ColumnChangedEvent, GenerationCompleteEvent, SyncErrorEvent>;
Json to_json(const ColumnarEvent& e);

// Sends one record to the page; false once the page has gone (the record is
// then dropped and the work goes on).
using EventSink = std::function<bool(const Json&)>;

// The columns of a sync in the order they are worked through: "index", then
// the prefetch names, then the rest in manifest order; each attribute once
// (its first entry), names the manifest lacks left out.
std::vector<ManifestEntry> download_order(const std::vector<ManifestEntry>& entries,
                                          const std::vector<std::string>& prefetch);
// The attributes of a fetch list, in its order.
std::vector<std::string> fetch_attribute_names(const std::vector<ManifestEntry>& fetch_list);
// The manifest's entries as a snapshot keeps them: every entry, in order, without its address.
std::vector<SnapshotEntry> to_snapshot_entries(const std::vector<ManifestEntry>& entries);
// True when the generation holds "index" and every name.
bool has_required_columns(const GenerationMeta& meta, const std::vector<std::string>& names);

// The progress report of one column download: a record once at least
// 256 KiB more have arrived than at the last record.
class ProgressReporter {
 public:
  static constexpr std::uint64_t kStep = 262144;
  ProgressReporter(std::string attribute, EventSink sink) : attribute_(std::move(attribute)), sink_(std::move(sink)) {}
  void operator()(std::uint64_t fetched, std::optional<std::uint64_t> total);

 private:
  std::string attribute_;
  EventSink sink_;
  std::uint64_t last_sent_ = 0;
};

// The counts of one sync, shared by its parallel column tasks.
struct SyncCounters {
  std::mutex mutex;
  std::uint32_t fetched = 0;
  std::uint32_t from_cache = 0;
  std::uint32_t empty = 0;
  std::uint32_t errors = 0;
};

// Reports one failed column ("syncError") and counts it.
void report_sync_error(const EventSink& sink, SyncCounters& counters, std::optional<std::string> attribute,
                       std::string kind, std::string message);

}  // namespace zentrova::columnar
