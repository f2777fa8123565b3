#pragma once
// The bodies of the store commands. Each runs one holder operation of the
// store state and, where the front end must refetch, reports a
// "store://changed" payload to `emit` after that operation succeeded.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/store/raw_request.h"
#include "store/state/store_state.h"

namespace zentrova::store {

inline constexpr std::string_view kStoreChangedEvent = "store://changed";

using ChangedSink = std::function<void(const Json& payload)>;

// {"db": ..., "registry": ...}; no "db" member for a registry-only change.
Json store_changed(std::optional<std::string_view> db, bool registry);

// The payload after a successful mutation, or none when it changes nothing
// the views show.
std::optional<Json> mutation_changed_payload(std::string_view db, std::string_view name, const Json& result);

// The query's answer as compact JSON text, the form it is sent to the window in.
StoreResult<std::string> local_query(StoreState& s, std::string_view db, std::string_view name, const Json& params);
StoreResult<Json> local_mutate(StoreState& s, const ChangedSink& emit, std::string_view db, std::string_view fn_name,
                               const Json& args, std::optional<bool> silent, std::optional<std::string> step,
                               std::optional<std::string> agent);

// The registry: databases, folders and tags.
StoreResult<Json> local_db_list(StoreState& s);
StoreResult<Json> local_db_create(StoreState& s, const ChangedSink& emit, std::string_view name, std::string_view org);
StoreResult<void> local_db_move(StoreState& s, const ChangedSink& emit, std::string_view id,
                                const std::optional<std::string>& parent);
StoreResult<Json> local_db_trash(StoreState& s, const ChangedSink& emit, std::string_view id);
StoreResult<Json> local_db_restore(StoreState& s, const ChangedSink& emit, std::string_view id);
StoreResult<bool> local_db_purge(StoreState& s, const ChangedSink& emit, std::string_view id,
                                 std::optional<std::int64_t> fence);
StoreResult<Json> local_folder_list(StoreState& s);
StoreResult<Json> local_folder_create(StoreState& s, const ChangedSink& emit, std::string_view name,
                                      const std::optional<std::string>& parent);
StoreResult<void> local_folder_rename(StoreState& s, const ChangedSink& emit, std::string_view id,
                                      std::string_view name);
StoreResult<void> local_folder_move(StoreState& s, const ChangedSink& emit, std::string_view id,
                                    const std::optional<std::string>& parent);
StoreResult<Json> local_folder_trash(StoreState& s, const ChangedSink& emit, std::string_view id);
StoreResult<Json> local_folder_restore(StoreState& s, const ChangedSink& emit, std::string_view id);
StoreResult<std::vector<std::string>> local_folder_purge(StoreState& s, const ChangedSink& emit, std::string_view id,
                                                         std::optional<std::int64_t> fence);
StoreResult<Json> local_tag_list(StoreState& s);
StoreResult<Json> local_tag_create(StoreState& s, const ChangedSink& emit, std::string_view name,
                                   std::string_view color);
StoreResult<void> local_tag_update(StoreState& s, const ChangedSink& emit, std::string_view id,
                                   const std::optional<std::string>& name, const std::optional<std::string>& color);
StoreResult<void> local_tag_delete(StoreState& s, const ChangedSink& emit, std::string_view id);
StoreResult<void> local_database_set_tags(StoreState& s, const ChangedSink& emit, std::string_view database,
                                          const std::vector<std::string>& tags);

// Media. `local_media_put` reads headers "db", "name" (base64 UTF-8), "mime",
// optional "hash", and the raw body.
StoreResult<Json> local_media_put(StoreState& s, const RawRequest& request);
// Headers "db" and "key" (a ".layout.json" or ".md.json" key), raw body.
StoreResult<void> local_media_put_keyed(StoreState& s, const RawRequest& request);
StoreResult<std::vector<std::uint8_t>> local_media_get_bytes(StoreState& s, std::string_view db,
                                                             std::string_view key);
// Writes the media row to <store>/blobs/media/<db>/<key>[.<ext>] (unless a
// file of the same size is there) and answers {"path": ...}.
StoreResult<Json> local_media_file(StoreState& s, std::string_view db, std::string_view key);
// Takes the file, its layout and markdown and its copy on disk out of the
// database; a key no file has is not an error (the file is gone either way).
StoreResult<void> local_media_delete(StoreState& s, std::string_view db, std::string_view key);
// The file's extension from its name, else from the mime type; none when
// neither gives a plain ASCII alphanumeric one.
std::optional<std::string> media_file_extension(std::string_view name, std::string_view mime);

// Settings and optimistic inserts.
StoreResult<std::optional<std::string>> store_kv_get(StoreState& s, std::string_view key);
StoreResult<void> store_kv_set(StoreState& s, std::string_view key, std::string_view value);
StoreResult<void> store_kv_delete(StoreState& s, std::string_view key);
StoreResult<Json> optimistic_get(StoreState& s, std::string_view database);
StoreResult<void> optimistic_set(StoreState& s, std::string_view database, const std::vector<std::string>& inserts);

// The stored patent document, or null (never a failure).
Json corpus_get(StoreState& s, std::string_view publication);

}  // namespace zentrova::store
