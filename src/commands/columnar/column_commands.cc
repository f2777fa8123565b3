/*
 * Fills and refreshes the stored columns of a generation, which is one version of one database.
 * sync_manifest records the manifest, downloads columns through sync_column on a few threads and
 * promotes the version once its required columns are there; get_column serves a single column from
 * disk or the network; revalidate asks again about columns already recorded. All three change
 * metadata through update_generation_meta, which re-reads it from disk, so they hold the
 * generation's meta lock around it. A column's lock, where one is needed, is taken before the meta
 * lock.
 */
#include "commands/columnar/column_commands.h"

#include <algorithm>
#include <mutex>
#include <thread>
#include <utility>

#include "columnar/collect.h"
#include "columnar/fetch.h"

namespace zentrova::commands::columnar {

using col::AttributeCompleteEvent;
using col::ColumnarEvent;
using col::ColumnarFetchError;
using col::ColumnarResult;
using col::FetchOutcome;
using col::GenerationMeta;
using col::ManifestEntry;

namespace {

GenerationMeta new_meta(std::int64_t version) {
  GenerationMeta m;
  m.export_version = version;
  return m;
}

// Absent metadata is the normal start of a generation, but a failed read is returned as an error:
// taking it for a new generation would lose the columns already recorded.
ColumnarResult<GenerationMeta> read_meta_or_new(const std::filesystem::path& dir, std::int64_t version) {
  auto meta = col::read_generation_meta(dir);
  if (!meta) return std::unexpected(meta.error());
  return meta->has_value() ? std::move(**meta) : new_meta(version);
}

// An empty sink means nobody listens. The sink's answer is ignored, so a lost listener does not
// stop the work.
void send(const col::EventSink& sink, ColumnarEvent event) {
  if (sink) (void)sink(col::to_json(event));
}

// What one sync's column tasks share.
struct SyncContext {
  col::ColumnarState& state;
  std::filesystem::path dir;
  std::string database;
  std::int64_t version;
  std::shared_ptr<std::mutex> meta_mutex;
  GenerationMeta meta;  // guarded by meta_mutex
  col::SyncCounters counters;
  // A reference to the caller's sink; the context must not outlive the call that made it.
  const col::EventSink& sink;
};

// The member pointer picks the counter, and the lock is needed because several workers count at
// once.
void count(col::SyncCounters& counters, std::uint32_t col::SyncCounters::*which) {
  std::lock_guard lock(counters.mutex);
  ++(counters.*which);
}

// Brings one column into the generation, or finds it recorded there. Nothing is returned: a
// failure goes to report_sync_error, and the other columns carry on.
void sync_column(SyncContext& ctx, const ManifestEntry& entry) {
  const auto& attribute = entry.attribute;
  auto column = ctx.state.column_lock(col::ColumnarState::column_key(ctx.database, ctx.version, attribute));
  // Held across the download, so two tasks do not fetch the same column at once. If an attribute
  // is listed twice, the second task waits here and then finds the first one's record.
  std::lock_guard column_held(*column);
  {
    std::lock_guard meta_held(*ctx.meta_mutex);
    if (auto it = ctx.meta.attributes.find(attribute); it != ctx.meta.attributes.end()) {
      // Read with the lock still held, since `it` points into ctx.meta, which another worker's
      // update replaces.
      send(ctx.sink, AttributeCompleteEvent{attribute, it->second.size, true, it->second.empty});
      count(ctx.counters, &col::SyncCounters::from_cache);
      return;
    }
  }
  auto fail = [&](std::string kind, std::string message) {
    col::report_sync_error(ctx.sink, ctx.counters, attribute, std::move(kind), std::move(message));
  };
  auto fail_with = [&](const ColumnarFetchError& e) { fail(std::string(e.kind_word()), e.display()); };
  if (!entry.url) return fail("offline", "manifest entry has no url");

  col::ProgressReporter progress(attribute, ctx.sink);
  // No etag is sent, as nothing is recorded yet; a 304 would therefore leave no bytes to use and
  // is treated as an error below.
  auto fetched = col::fetch_column(ctx.state.client(), *entry.url, attribute, std::nullopt,
                                   [&](std::uint64_t so_far, std::optional<std::uint64_t> total) { progress(so_far, total); });
  if (!fetched) return fail_with(fetched.error());
  switch (fetched->kind) {
    case FetchOutcome::Kind::NotModified:
      return fail("http", "unexpected 304");
    case FetchOutcome::Kind::Expired:
      return fail("urlExpired", "presigned url expired");
    case FetchOutcome::Kind::NotFound: {
      // Taken after the download, so a slow transfer does not hold up the other columns' metadata.
      std::lock_guard meta_held(*ctx.meta_mutex);
      // A missing column is recorded as empty, which is a result and not an error: a later sync
      // finds the record and does not ask again.
      auto r = update_generation_meta(ctx.state, ctx.database, ctx.version, ctx.meta, [&](GenerationMeta& m) {
        return col::record_empty_column(ctx.dir, m, attribute, entry.key);
      });
      if (!r) return fail_with(r.error());
      send(ctx.sink, AttributeCompleteEvent{attribute, 0, false, true});
      return count(ctx.counters, &col::SyncCounters::empty);
    }
    case FetchOutcome::Kind::NotZlib:
      return fail("http", "zlib validation failed");
    case FetchOutcome::Kind::Fetched: {
      auto bytes = fetched->bytes.view();
      std::lock_guard meta_held(*ctx.meta_mutex);
      auto r = update_generation_meta(ctx.state, ctx.database, ctx.version, ctx.meta, [&](GenerationMeta& m) {
        return col::store_column_file(ctx.dir, m, attribute, entry.key, bytes, fetched->etag);
      });
      if (!r) return fail_with(r.error());
      send(ctx.sink, AttributeCompleteEvent{attribute, bytes.size(), false, false});
      return count(ctx.counters, &col::SyncCounters::fetched);
    }
  }
}

// Works through the entries in order with at most four in progress: each
// worker takes the next entry not yet started as soon as it is free.
void sync_columnar_entries(SyncContext& ctx, const std::vector<ManifestEntry>& entries) {
  std::mutex next_mutex;
  std::size_t next = 0;
  auto worker = [&] {
    for (;;) {
      std::size_t i;
      {
        std::lock_guard lock(next_mutex);
        // Tested under the same lock as the increment, so no two workers get the same index and
        // none runs past the end.
        if (next == entries.size()) return;
        i = next++;
      }
      sync_column(ctx, entries[i]);
    }
  };
  // Declared last, so it is destroyed first: the jthreads join there while the mutex, the index
  // and the lambda they refer to still exist.
  std::vector<std::jthread> workers;
  // Two entries start two threads, and an empty list starts none.
  for (std::size_t n = 0; n < std::min(kSyncParallel, entries.size()); ++n) workers.emplace_back(worker);
}

}  // namespace

// Applies `change` to the metadata as it is on disk now, not to the caller's older copy, which
// would undo what others have recorded since. The caller must hold the generation's meta lock.
// Writing is left to `change`.
ColumnarResult<void> update_generation_meta(col::ColumnarState& state, std::string_view database,
                                            std::int64_t version, GenerationMeta& copy,
                                            const std::function<ColumnarResult<void>(GenerationMeta&)>& change) {
  auto dir = col::generation_dir(state.root(), database, version);
  auto current = read_meta_or_new(dir, version);
  if (!current) return std::unexpected(current.error());
  if (auto r = change(*current); !r) return r;
  // Reached only on success, so a failed change leaves the caller's copy as it was.
  copy = std::move(*current);
  return {};
}

// Returns an error when the snapshot, the metadata or the promotion fails. Columns that could not
// be downloaded show up in the counts and in `complete` being false.
ColumnarResult<col::SyncManifestResult> sync_manifest(col::ColumnarState& state, const std::string& database,
                                                      std::int64_t version, const std::vector<ManifestEntry>& entries,
                                                      const std::vector<std::string>& prefetch,
                                                      const col::EventSink& sink, const ColumnarClock& clock) {
  // The names become parts of file paths, so they are all checked before anything is written.
  if (auto ok = col::check_path_segment(database); !ok) return std::unexpected(ok.error());
  for (const auto& e : entries)
    if (auto ok = col::check_path_segment(e.attribute); !ok) return std::unexpected(ok.error());
  // Taken before the first write and held until the return, past the collection at the end, which
  // is handed the same generations() to look at.
  auto in_use = state.generations().use(database, version);
  auto dir = col::generation_dir(state.root(), database, version);
  if (auto r = col::write_manifest_snapshot(dir, {version, clock.now(), col::to_snapshot_entries(entries)}); !r)
    return std::unexpected(r.error());
  auto meta = read_meta_or_new(dir, version);
  if (!meta) return std::unexpected(meta.error());

  SyncContext ctx{state, dir, database, version, state.meta_lock(database, version), std::move(*meta), {}, sink};
  auto order = col::download_order(entries, prefetch);
  // Taken before "index" is removed from the list below, so that it still counts towards
  // completeness.
  auto required = col::fetch_attribute_names(order);
  auto index = std::ranges::find(order, std::string_view("index"), &ManifestEntry::attribute);
  if (index != order.end()) {
    // Runs alone, before the workers start, so this column is dealt with first. The entry is
    // erased afterwards because sync_column holds a reference to it.
    sync_column(ctx, *index);
    order.erase(index);
  }
  sync_columnar_entries(ctx, order);

  bool complete = false;
  {
    std::lock_guard meta_held(*ctx.meta_mutex);
    auto r = update_generation_meta(state, database, version, ctx.meta, [&](GenerationMeta& m) -> ColumnarResult<void> {
      complete = col::has_required_columns(m, required);
      // An incomplete generation is no error: its metadata is left unwritten here, and the version
      // is not promoted.
      if (!complete) return {};
      m.complete = true;
      m.last_synced_at = clock.now();
      return col::write_generation_meta(dir, m);
    });
    if (!r) return std::unexpected(r.error());
  }
  if (complete) {
    // Comes after the complete mark is on disk, so a promoted version is one already recorded as
    // complete.
    if (auto r = col::promote_version(state.root(), database, version); !r) return std::unexpected(r.error());
    // Sent once the promotion has worked. The collection that follows is an extra whose failure
    // does not spoil a finished sync.
    send(sink, col::GenerationCompleteEvent{version});
    (void)col::collect_database_generations(state.root(), database, &state.generations());
  }
  std::lock_guard counted(ctx.counters.mutex);
  return col::SyncManifestResult{version,
                                 complete,
                                 ctx.counters.fetched,
                                 ctx.counters.from_cache,
                                 ctx.counters.empty,
                                 ctx.counters.errors};
}

// Returns the column's stored bytes, downloading and recording them when they are not there.
// `fresh` passes over the stored copy and goes to the network.
ColumnarResult<std::string> get_column(col::ColumnarState& state, const std::string& database, std::int64_t version,
                                       const std::string& attribute, const std::string& key,
                                       const std::optional<std::string>& url, bool fresh) {
  if (auto ok = col::check_path_segment(database); !ok) return std::unexpected(ok.error());
  if (auto ok = col::check_path_segment(attribute); !ok) return std::unexpected(ok.error());
  auto in_use = state.generations().use(database, version);
  auto dir = col::generation_dir(state.root(), database, version);
  auto column = state.column_lock(col::ColumnarState::column_key(database, version, attribute));
  // A second request for the same column waits here and then reads the metadata, so it can use
  // what the first one stored.
  std::lock_guard column_held(*column);
  auto meta = read_meta_or_new(dir, version);
  if (!meta) return std::unexpected(meta.error());
  if (auto it = meta->attributes.find(attribute); !fresh && it != meta->attributes.end()) {
    // Answered from the record alone, without a download.
    if (it->second.empty) return std::unexpected(ColumnarFetchError::empty());
    auto bytes = col::read_optional_file(col::deflate_file_path(dir, attribute));
    if (!bytes) return std::unexpected(bytes.error());
    // A recorded column whose file is gone falls through to the download.
    if (*bytes) return std::move(**bytes);
  }
  // Reached without a usable stored copy, so a missing url leaves no way to get the column.
  if (!url) return std::unexpected(ColumnarFetchError::offline(attribute));
  auto fetched = col::fetch_column(state.client(), *url, attribute, std::nullopt);
  if (!fetched) return std::unexpected(fetched.error());
  auto meta_mutex = state.meta_lock(database, version);
  switch (fetched->kind) {
    case FetchOutcome::Kind::NotModified:
      return std::unexpected(ColumnarFetchError::http(304, "unexpected 304 for " + attribute));
    case FetchOutcome::Kind::Expired:
      return std::unexpected(ColumnarFetchError::url_expired());
    case FetchOutcome::Kind::NotFound: {
      std::lock_guard meta_held(*meta_mutex);
      auto r = update_generation_meta(state, database, version, *meta, [&](GenerationMeta& m) {
        return col::record_empty_column(dir, m, attribute, key);
      });
      if (!r) return std::unexpected(r.error());
      // The same error as for a column already recorded as empty, so the caller sees no difference
      // between the first request and later ones.
      return std::unexpected(ColumnarFetchError::empty());
    }
    case FetchOutcome::Kind::NotZlib:
      return std::unexpected(ColumnarFetchError::http(200, "zlib validation failed for " + attribute));
    case FetchOutcome::Kind::Fetched: {
      auto bytes = fetched->bytes.view();
      std::lock_guard meta_held(*meta_mutex);
      auto r = update_generation_meta(state, database, version, *meta, [&](GenerationMeta& m) {
        return col::store_column_file(dir, m, attribute, key, bytes, fetched->etag);
      });
      if (!r) return std::unexpected(r.error());
      // Copied, because `bytes` is a view into `fetched`, which ends with this function.
      return std::string(bytes);
    }
  }
  return std::unexpected(ColumnarFetchError::io("unknown download outcome"));
}

ColumnarResult<col::RevalidateResult> revalidate(col::ColumnarState& state, const std::string& database,
                                                 std::int64_t version, const std::vector<ManifestEntry>& entries,
                                                 bool force, const col::EventSink& sink, const ColumnarClock& clock) {
  if (auto ok = col::check_path_segment(database); !ok) return std::unexpected(ok.error());
  // Read once, so the claim and the time written at the end are the same moment.
  const auto now = clock.now();
  // Claimed before any work, so that a revalidation failing later still
  // holds the next one off.
  if (!state.claim_revalidation(database, now, clock.revalidate_interval_ms, force))
    return col::RevalidateResult{0, {}, true};
  auto in_use = state.generations().use(database, version);
  auto dir = col::generation_dir(state.root(), database, version);
  auto read = col::read_generation_meta(dir);
  if (!read) return std::unexpected(read.error());
  // With no metadata there is nothing to compare. The last value is false here and true above,
  // which tells this case from a call that was held off.
  if (!*read) return col::RevalidateResult{0, {}, false};
  GenerationMeta meta = std::move(**read);
  auto meta_mutex = state.meta_lock(database, version);
  // Locks for one update at a time, so the downloads in the loop run without the meta lock.
  auto change = [&](const std::function<ColumnarResult<void>(GenerationMeta&)>& apply) {
    std::lock_guard meta_held(*meta_mutex);
    return update_generation_meta(state, database, version, meta, apply);
  };

  col::RevalidateResult result;
  for (const auto& entry : entries) {
    const auto& attribute = entry.attribute;
    if (std::ranges::find(kRevalidatedAttributes, std::string_view(attribute)) == kRevalidatedAttributes.end())
      continue;
    auto recorded = meta.attributes.find(attribute);
    if (recorded == meta.attributes.end() || !entry.url) continue;
    // A copy, because `change` assigns to `meta` and would leave `recorded` dangling.
    const col::AttributeMeta before = recorded->second;
    auto column = state.column_lock(col::ColumnarState::column_key(database, version, attribute));
    std::lock_guard column_held(*column);
    // Counted before the request, so a column whose download fails is included, while one without
    // a record or a url is not.
    ++result.checked;
    // The recorded etag goes along, so an unchanged column can be answered with NotModified and no
    // bytes.
    auto fetched = col::fetch_column(state.client(), *entry.url, attribute, before.etag);
    // A failed download is reported and the loop goes on; a failed metadata update further down
    // ends the call.
    if (!fetched) {
      send(sink, col::SyncErrorEvent{attribute, std::string(fetched.error().kind_word()), fetched.error().display()});
      continue;
    }
    switch (fetched->kind) {
      case FetchOutcome::Kind::NotModified:
        break;
      case FetchOutcome::Kind::Expired:
        send(sink, col::SyncErrorEvent{attribute, "urlExpired", "presigned url expired"});
        break;
      case FetchOutcome::Kind::NotFound: {
        // Already known to be empty, so nothing has changed and no event is due.
        if (before.empty) break;
        auto r = change([&](GenerationMeta& m) { return col::record_empty_column(dir, m, attribute, entry.key); });
        if (!r) return std::unexpected(r.error());
        result.changed.push_back(attribute);
        send(sink, col::ColumnChangedEvent{attribute, std::nullopt});
        break;
      }
      case FetchOutcome::Kind::NotZlib:
        send(sink, col::SyncErrorEvent{attribute, "http", "zlib validation failed"});
        break;
      case FetchOutcome::Kind::Fetched: {
        auto bytes = fetched->bytes.view();
        auto r = change([&](GenerationMeta& m) {
          return col::store_column_file(dir, m, attribute, entry.key, bytes, fetched->etag);
        });
        if (!r) return std::unexpected(r.error());
        result.changed.push_back(attribute);
        send(sink, col::ColumnChangedEvent{attribute, fetched->etag});
        break;
      }
    }
  }
  // Runs even if no column changed or all downloads failed: the time records that the check took
  // place.
  auto r = change([&](GenerationMeta& m) {
    m.last_revalidated_at = now;
    return col::write_generation_meta(dir, m);
  });
  if (!r) return std::unexpected(r.error());
  return result;
}

}  // namespace zentrova::commands::columnar
