#pragma once
// The records of the cache's metadata files and of the manifest the page
// sends. Written as compact JSON in a fixed key order; read from either an
// object (keys in any order, unknown keys skipped, a repeated or missing
// field refused) or an array of exactly the values in that order.
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace zentrova::columnar {

using Json = nlohmann::ordered_json;

// "state.json" of a database: the generation it reads now and the one before.
struct DbState {
  std::optional<std::int64_t> current_version;
  std::optional<std::int64_t> previous_version;
  bool operator==(const DbState&) const = default;
};

// One stored column of a generation.
struct AttributeMeta {
  std::string key;
  std::optional<std::string> etag;
  std::int64_t fetched_at = 0;
  std::uint64_t size = 0;  // of the file as written; 0 for an empty column
  bool empty = false;
  bool operator==(const AttributeMeta&) const = default;
};

// "meta.json" of a generation folder.
struct GenerationMeta {
  std::int64_t export_version = 0;
  bool complete = false;
  std::optional<std::int64_t> last_synced_at;
  std::optional<std::int64_t> last_revalidated_at;
  std::map<std::string, AttributeMeta> attributes;
  bool operator==(const GenerationMeta&) const = default;
};

struct SnapshotEntry {
  std::string attribute;
  std::string key;
  bool operator==(const SnapshotEntry&) const = default;
};

// "manifest.json" of a generation folder: the manifest it was filled from.
struct ManifestSnapshot {
  std::int64_t export_version = 0;
  std::int64_t saved_at = 0;
  std::vector<SnapshotEntry> entries;
  bool operator==(const ManifestSnapshot&) const = default;
};

// One column of a remote export, as the page sends it.
struct ManifestEntry {
  std::string attribute;
  std::string key;
  std::optional<std::string> url;  // presigned download address; none cannot be fetched
  bool operator==(const ManifestEntry&) const = default;
};

Json to_json(const DbState& s);
Json to_json(const AttributeMeta& m);
Json to_json(const GenerationMeta& m);
Json to_json(const SnapshotEntry& e);
Json to_json(const ManifestSnapshot& s);
Json to_json(const ManifestEntry& e);

// Compact JSON text of a record, as the files hold it.
template <class R>
std::string record_text(const R& record) {
  return to_json(record).dump();
}

// Readers of the files' text. The error is the JSON reader's text, or the
// record's own ("missing field `size`", "duplicate field `key`",
// "invalid length 1, expected struct DbState with 2 elements", ...).
std::expected<DbState, std::string> parse_db_state(std::string_view text);
std::expected<GenerationMeta, std::string> parse_generation_meta(std::string_view text);
std::expected<ManifestSnapshot, std::string> parse_manifest_snapshot(std::string_view text);

// A value the page sent, already parsed by the bridge.
std::expected<ManifestEntry, std::string> read_manifest_entry(const Json& value);
std::expected<std::vector<ManifestEntry>, std::string> read_manifest_entries(const Json& value);

}  // namespace zentrova::columnar
