/*
 * Connects the page's columnar commands to the cache operations that work on a shared
 * ColumnarState. Each handler receives arguments already decoded from the payload, calls one
 * operation, and turns its value into JSON or raw bytes; an error is passed on unchanged.
 * columnar_rows() ties each handler to its command name, to the payload keys that fill its
 * parameters and to the kind of thread it runs on. Sync and revalidation also take the page's
 * channel, which is wrapped as a sink for their progress records.
 */
#include "commands/columnar/columnar_rows.h"

#include "columnar/columnar_state.h"
#include "columnar/sync_records.h"
#include "commands/columnar/column_commands.h"

namespace zentrova::commands::kit {

// The manifest as the page sends it: a list of entries.
template <>
struct JsonReader<std::vector<zentrova::columnar::ManifestEntry>> {
  // `unknown[]` says nothing about an entry's fields, so their shape is enforced by read() below.
  static constexpr std::string_view ts_type = "unknown[]";
  // A malformed list fails while the arguments are decoded, before a handler has anything to run
  // with. The error text reaches the page: an entry holding only `key` is rejected with "missing
  // field `attribute`".
  static std::expected<std::vector<zentrova::columnar::ManifestEntry>, std::string> read(const Json& j) {
    return zentrova::columnar::read_manifest_entries(j);
  }
};

}  // namespace zentrova::commands::kit

namespace zentrova::commands::columnar {

using namespace kit;
using zentrova::columnar::ColumnarState;
using zentrova::columnar::ManifestEntry;

namespace {

zentrova::columnar::ColumnarResult<Json> columnar_status(std::shared_ptr<ColumnarState> state,
                                                         const std::string& database) {
  // The full qualification is needed: the bare name would find this handler, which hides the
  // function of the same name in zentrova::columnar.
  auto status = zentrova::columnar::columnar_status(state->root(), database);
  if (!status) return std::unexpected(status.error());
  return to_json(*status);
}

// The page's channel as the commands' event sink: a page that has gone only
// loses the records, the work goes on.
zentrova::columnar::EventSink channel_sink(std::shared_ptr<shell::Channel> channel) {
  // The sink owns its share of the channel, so the channel stays alive for as long as a copy of
  // the sink does, even after the handler's parameter is gone.
  return [channel = std::move(channel)](const Json& record) { return channel->send(record); };
}

zentrova::columnar::ColumnarResult<Json> columnar_sync_manifest(std::shared_ptr<ColumnarState> state,
                                                                const std::string& database, std::int64_t version,
                                                                const std::vector<ManifestEntry>& entries,
                                                                const std::vector<std::string>& prefetch,
                                                                std::shared_ptr<shell::Channel> on_event) {
  auto r = sync_manifest(*state, database, version, entries, prefetch, channel_sink(std::move(on_event)));
  if (!r) return std::unexpected(r.error());
  return to_json(*r);
}

zentrova::columnar::ColumnarResult<Bytes> columnar_get_column(std::shared_ptr<ColumnarState> state,
                                                              const std::string& database, std::int64_t version,
                                                              const std::string& attribute, const std::string& key,
                                                              const std::optional<std::string>& url,
                                                              const std::optional<bool>& fresh) {
  // A missing `fresh` counts as false, while a missing `url` is passed on as empty for get_column
  // to deal with.
  auto r = get_column(*state, database, version, attribute, key, url, fresh.value_or(false));
  if (!r) return std::unexpected(r.error());
  // Bytes instead of Json, so the column's body reaches the page byte for byte.
  return Bytes{std::move(*r)};
}

zentrova::columnar::ColumnarResult<Json> columnar_revalidate(std::shared_ptr<ColumnarState> state,
                                                             const std::string& database, std::int64_t version,
                                                             const std::vector<ManifestEntry>& entries,
                                                             const std::optional<bool>& force,
                                                             std::shared_ptr<shell::Channel> on_event) {
  auto r = revalidate(*state, database, version, entries, force.value_or(false), channel_sink(std::move(on_event)));
  if (!r) return std::unexpected(r.error());
  return to_json(*r);
}

}  // namespace

// The arguments given to wrap() must stand in the order of the handler's parameters; the key names
// are the page's own, so `exportVersion` fills `version`. A missing key() argument rejects the
// call, while a missing opt() one arrives as an empty optional.
std::vector<CommandRow> columnar_rows() {
  return {
      // Reads a few small files: short enough for a task thread.
      row("columnar_status", Mode::async,
          wrap(&columnar_status, state<ColumnarState>("state"), key<std::string>("database"))),
      // The three below wait on downloads: on the blocking pool, off the task threads.
      row("columnar_sync_manifest", Mode::async,
          on_blocking_pool(wrap(&columnar_sync_manifest, state<ColumnarState>("state"), key<std::string>("database"),
                                key<std::int64_t>("exportVersion"), key<std::vector<ManifestEntry>>("entries"),
                                key<std::vector<std::string>>("prefetch"), channel("onEvent")))),
      row("columnar_get_column", Mode::async,
          on_blocking_pool(wrap(&columnar_get_column, state<ColumnarState>("state"), key<std::string>("database"),
                                key<std::int64_t>("exportVersion"), key<std::string>("attribute"),
                                key<std::string>("key"), opt<std::string>("url"), opt<bool>("fresh")))),
      row("columnar_revalidate", Mode::async,
          on_blocking_pool(wrap(&columnar_revalidate, state<ColumnarState>("state"), key<std::string>("database"),
                                key<std::int64_t>("exportVersion"), key<std::vector<ManifestEntry>>("entries"),
                                opt<bool>("force"), channel("onEvent")))),
  };
}

}  // namespace zentrova::commands::columnar
