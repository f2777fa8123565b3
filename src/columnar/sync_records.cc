/*
 * Turns the cache's state and the outcomes of a sync into JSON for the page, and holds the rules
 * for ordering columns and judging completeness. Status and result records are written from member
 * tables, events by one function per event type. columnar_status goes from the database's state to
 * the folder of its current generation and returns the first error it meets. Progress and failures
 * go to a sink that may be empty and whose answer is ignored, so a page that has gone does not
 * stop the work.
 */
#include "columnar/sync_records.h"

#include <algorithm>
#include <tuple>

#include "base/json_members.h"
#include "columnar/cache_files.h"

namespace zentrova::columnar {

namespace {

using base::json_member;

// The order here is the key order of the JSON. Optional members without a value are written as
// null, except snapshot, which is marked to be left out.
constexpr auto kStatusMembers = std::tuple{
    json_member("currentVersion", &ColumnarStatus::current_version),
    json_member("previousVersion", &ColumnarStatus::previous_version),
    json_member("complete", &ColumnarStatus::complete), json_member("lastSyncedAt", &ColumnarStatus::last_synced_at),
    json_member("lastRevalidatedAt", &ColumnarStatus::last_revalidated_at),
    json_member("totalBytes", &ColumnarStatus::total_bytes),
    json_member("snapshot", &ColumnarStatus::snapshot, base::WhenNone::left_out)};

constexpr auto kSyncMembers = std::tuple{
    json_member("exportVersion", &SyncManifestResult::export_version),
    json_member("complete", &SyncManifestResult::complete), json_member("fetched", &SyncManifestResult::fetched),
    json_member("fromCache", &SyncManifestResult::from_cache), json_member("empty", &SyncManifestResult::empty),
    json_member("errors", &SyncManifestResult::errors)};

constexpr auto kRevalidateMembers = std::tuple{json_member("checked", &RevalidateResult::checked),
                                               json_member("changed", &RevalidateResult::changed),
                                               json_member("throttled", &RevalidateResult::throttled)};

// Joins the lambdas into one object with all their call operators, so std::visit picks by event
// type. An event type added to the variant without a lambda here fails to compile.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};

}  // namespace

Json to_json(const ColumnarStatus& s) { return base::json_object<Json>(s, kStatusMembers); }

ColumnarResult<ColumnarStatus> columnar_status(const std::filesystem::path& root, std::string_view database) {
  // The name becomes part of a path below, so it is checked before any file is touched.
  if (auto ok = check_path_segment(database); !ok) return std::unexpected(ok.error());
  auto state = load_db_state(root, database);
  if (!state) return std::unexpected(state.error());
  ColumnarStatus status;
  status.current_version = state->current_version;
  status.previous_version = state->previous_version;
  // Without a current version there is no folder to look into; the remaining members keep their
  // defaults.
  if (!state->current_version) return status;
  const auto dir = generation_dir(root, database, *state->current_version);
  auto meta = read_generation_meta(dir);
  if (!meta) return std::unexpected(meta.error());
  // Two layers: the result above says whether reading failed, this optional whether there was
  // anything to read. With no metadata the generation counts as incomplete and its times stay
  // none.
  if (*meta) {
    status.complete = (*meta)->complete;
    status.last_synced_at = (*meta)->last_synced_at;
    status.last_revalidated_at = (*meta)->last_revalidated_at;
  }
  // This counts meta.json along with the column files, so it is more than the sum of the column
  // sizes.
  status.total_bytes = folder_file_bytes(dir);
  auto snapshot = read_manifest_snapshot(dir);
  // A snapshot that cannot be read fails the whole status, while a missing one just leaves the
  // member empty.
  if (!snapshot) return std::unexpected(snapshot.error());
  status.snapshot = std::move(*snapshot);
  return status;
}

Json to_json(const SyncManifestResult& r) { return base::json_object<Json>(r, kSyncMembers); }

Json to_json(const RevalidateResult& r) { return base::json_object<Json>(r, kRevalidateMembers); }

Json to_json(const ColumnarEvent& e) {
  return std::visit(
      Overloaded{
          [](const ProgressEvent& p) {
            Json j = {{"type", "progress"}, {"attribute", p.attribute}, {"fetchedBytes", p.fetched_bytes}};
            if (p.total_bytes) j["totalBytes"] = *p.total_bytes;
            return j;
          },
          [](const AttributeCompleteEvent& a) {
            return Json{{"type", "attributeComplete"},
                        {"attribute", a.attribute},
                        {"bytes", a.bytes},
                        {"fromCache", a.from_cache},
                        {"empty", a.empty}};
          },
          [](const ColumnChangedEvent& c) {
            Json j = {{"type", "columnChanged"}, {"attribute", c.attribute}};
            if (c.etag) j["etag"] = *c.etag;
            return j;
          },
          [](const GenerationCompleteEvent& g) {
            return Json{{"type", "generationComplete"}, {"exportVersion", g.export_version}};
          },
          [](const SyncErrorEvent& s) {
            // The attribute goes in before kind and message because ordered_json writes keys in
            // the order they were inserted.
            Json j = {{"type", "syncError"}};
            if (s.attribute) j["attribute"] = *s.attribute;
            j["kind"] = s.kind;
            j["message"] = s.message;
            return j;
          },
      },
      e);
}

std::vector<ManifestEntry> download_order(const std::vector<ManifestEntry>& entries,
                                          const std::vector<std::string>& prefetch) {
  std::vector<ManifestEntry> out;
  auto add = [&](const std::string& attribute) {
    // Looking in the output is what keeps the first place of a repeated name. Entries a(k0),
    // index(k1), a(k2) with prefetch {a} give index(k1), a(k0): the final pass finds both names
    // already taken.
    if (std::ranges::any_of(out, [&](const ManifestEntry& e) { return e.attribute == attribute; })) return;
    auto first = std::ranges::find_if(entries, [&](const ManifestEntry& e) { return e.attribute == attribute; });
    if (first != entries.end()) out.push_back(*first);
  };
  // If the manifest has no "index" this adds nothing, and the prefetch names come first.
  add("index");
  for (const auto& name : prefetch) add(name);
  for (const auto& e : entries) add(e.attribute);
  return out;
}

std::vector<std::string> fetch_attribute_names(const std::vector<ManifestEntry>& fetch_list) {
  std::vector<std::string> out;
  out.reserve(fetch_list.size());
  for (const auto& e : fetch_list) out.push_back(e.attribute);
  return out;
}

std::vector<SnapshotEntry> to_snapshot_entries(const std::vector<ManifestEntry>& entries) {
  std::vector<SnapshotEntry> out;
  out.reserve(entries.size());
  for (const auto& e : entries) out.push_back({e.attribute, e.key});
  return out;
}

// Looks for names only, so a column recorded as empty counts as held. "index" is needed even when
// the list is empty.
bool has_required_columns(const GenerationMeta& meta, const std::vector<std::string>& names) {
  if (!meta.attributes.contains("index")) return false;
  return std::ranges::all_of(names, [&](const std::string& n) { return meta.attributes.contains(n); });
}

void ProgressReporter::operator()(std::uint64_t fetched, std::optional<std::uint64_t> total) {
  // Expects the running total, not the size of a chunk. Adding the step to the last report,
  // instead of subtracting that report from the total, keeps a smaller total from wrapping round.
  if (fetched < last_sent_ + kStep) return;
  // The next step counts from the total actually reported: after a report at 400000 the next one
  // needs at least 662144.
  last_sent_ = fetched;
  if (sink_) (void)sink_(to_json(ColumnarEvent(ProgressEvent{attribute_, fetched, total})));
}

void report_sync_error(const EventSink& sink, SyncCounters& counters, std::optional<std::string> attribute,
                       std::string kind, std::string message) {
  // Sent before the lock is taken, so a slow sink does not hold up other tasks' counts. Tasks on
  // different threads can therefore be inside the sink at once.
  if (sink) (void)sink(to_json(ColumnarEvent(SyncErrorEvent{std::move(attribute), std::move(kind), std::move(message)})));
  // The failure is counted whether or not a sink took the record.
  std::lock_guard lock(counters.mutex);
  ++counters.errors;
}

}  // namespace zentrova::columnar
