/*
 * Carries out the store commands: each one passes its arguments to the store state, the registry
 * or one local database and shapes the result as JSON. Commands that take a ChangedSink report a
 * change after the operation succeeded, and a failed one sends nothing. Media content lives in the
 * database; a file copy is written in the database's media folder when a path is asked for and
 * removed again with the row. The media, key-value, optimistic and corpus commands send no events.
 */
#include "commands/store/store_commands.h"

#include <sys/stat.h>

#include <cctype>
#include <fstream>
#include <iterator>
#include <sstream>
#include <system_error>

#include "base/base64.h"
#include "store/state/lifecycle.h"
#include "commands/store/skill_files.h"
#include "store/text.h"
#include "store/localdb/json.h"
#include "store/localdb/media.h"
#include "store/localdb/rows.h"

namespace zentrova::store {
namespace fs = std::filesystem;

namespace {

// Starts from an explicit array, so an empty list becomes [] and not null.
template <class T>
Json json_array(const std::vector<T>& items) {
  Json out = Json::array();
  for (const auto& item : items) out.push_back(item.to_json());
  return out;
}

// A trash or restore result, emitted after success.
template <class T>
StoreResult<T> emitted(StoreResult<T> result, const ChangedSink& emit, const Json& payload) {
  // Tests whether the call succeeded, not the value inside: a restore or purge that returns false
  // still sends its event. The payload is built by the caller without the result, so it can hold
  // only what is known from the arguments.
  if (result && emit) emit(payload);
  return result;
}

// Gives the bare number a named field for the page and passes an error on unchanged;
// restore_result does the same for a bool.
StoreResult<Json> trash_result(StoreResult<std::int64_t> r) {
  if (!r) return std::unexpected(r.error());
  return Json{{"deletedAt", *r}};
}
StoreResult<Json> restore_result(StoreResult<bool> r) {
  if (!r) return std::unexpected(r.error());
  return Json{{"moved", *r}};
}

}  // namespace

// Without a database the "db" field is left out, not set to null. A tag change gives
// {"registry":true}, and a change inside a database gives its id with registry false.
Json store_changed(std::optional<std::string_view> db, bool registry) {
  Json out = Json::object();
  if (db) out["db"] = *db;
  out["registry"] = registry;
  return out;
}

// Decides from the mutation's name, and for one name from its result, whether the page is told.
// The first two names give no event; the remaining ones, apart from the snapshot, do, and
// mutation_changes_registry sets their registry field.
std::optional<Json> mutation_changed_payload(std::string_view db, std::string_view name, const Json& result) {
  if (name == "records:cache" || name == "notes:submitSteps") return std::nullopt;
  if (name == "notes:submitSnapshot") {
    const Json* values = result.is_object() ? json_member(result, "values") : nullptr;
    // A missing "values", or one that is not a boolean, counts as no change. The type is tested
    // before get<bool>, which throws on other types.
    if (!values || !values->is_boolean() || !values->get<bool>()) return std::nullopt;
    return store_changed(db, false);
  }
  return store_changed(db, mutation_changes_registry(name));
}

StoreResult<std::string> local_query(StoreState& s, std::string_view db, std::string_view name, const Json& params) {
  return s.local_run_query_text(db, name, params);
}

// silent goes to the store with the request, where a missing value means false. It does not hold
// back the event here, which depends on the sink, the success and the payload function.
StoreResult<Json> local_mutate(StoreState& s, const ChangedSink& emit, std::string_view db, std::string_view fn_name,
                               const Json& args, std::optional<bool> silent, std::optional<std::string> step,
                               std::optional<std::string> agent) {
  MutationRequest request{db, fn_name, args, std::move(step), std::move(agent), silent.value_or(false)};
  auto result = s.local_apply_mutation(request);
  // The payload needs the mutation's result, so it is built after the call and not through
  // emitted().
  if (result && emit)
    if (auto payload = mutation_changed_payload(db, fn_name, *result)) emit(*payload);
  return result;
}

StoreResult<Json> local_db_list(StoreState& s) {
  auto r = s.local_db_list();
  if (!r) return std::unexpected(r.error());
  return json_array(*r);
}

// The id for the event is known only once the database exists, so this command emits by itself
// instead of using emitted(). registry is true because the list of databases has grown.
StoreResult<Json> local_db_create(StoreState& s, const ChangedSink& emit, std::string_view name, std::string_view org) {
  auto entry = create_local_database(s, name, org);
  if (!entry) return std::unexpected(entry.error());
  if (emit) emit(store_changed(entry->id, true));
  return entry->to_json();
}

// The row that moves is in the registry, so the event has registry true and also names the
// database.
StoreResult<void> local_db_move(StoreState& s, const ChangedSink& emit, std::string_view id,
                                const std::optional<std::string>& parent) {
  return emitted(s.with_registry([&](Connection& r) { return move_database_row(r, id, parent); }), emit,
                 store_changed(id, true));
}

StoreResult<Json> local_db_trash(StoreState& s, const ChangedSink& emit, std::string_view id) {
  return emitted(trash_result(trash_local_database(s, id)), emit, store_changed(id, true));
}

StoreResult<Json> local_db_restore(StoreState& s, const ChangedSink& emit, std::string_view id) {
  return emitted(restore_result(restore_local_database(s, id)), emit, store_changed(id, true));
}

// Passes fence on as given, absent or not; the purge itself decides what it means.
StoreResult<bool> local_db_purge(StoreState& s, const ChangedSink& emit, std::string_view id,
                                 std::optional<std::int64_t> fence) {
  return emitted(purge_local_database(s, id, fence), emit, store_changed(id, true));
}

StoreResult<Json> local_folder_list(StoreState& s) {
  auto r = s.local_folder_list();
  if (!r) return std::unexpected(r.error());
  return json_array(*r);
}

// Folder events carry no database id: the change is in the registry, not in one database.
StoreResult<Json> local_folder_create(StoreState& s, const ChangedSink& emit, std::string_view name,
                                      const std::optional<std::string>& parent) {
  auto r = s.with_registry([&](Connection& c) { return insert_folder(c, name, parent); });
  if (!r) return std::unexpected(r.error());
  if (emit) emit(store_changed(std::nullopt, true));
  return r->to_json();
}

StoreResult<void> local_folder_rename(StoreState& s, const ChangedSink& emit, std::string_view id,
                                      std::string_view name) {
  return emitted(s.with_registry([&](Connection& c) { return rename_folder_row(c, id, name); }), emit,
                 store_changed(std::nullopt, true));
}

StoreResult<void> local_folder_move(StoreState& s, const ChangedSink& emit, std::string_view id,
                                    const std::optional<std::string>& parent) {
  return emitted(s.with_registry([&](Connection& c) { return move_folder_row(c, id, parent); }), emit,
                 store_changed(std::nullopt, true));
}

StoreResult<Json> local_folder_trash(StoreState& s, const ChangedSink& emit, std::string_view id) {
  // The time of deletion is taken inside the registry call, when the row is about to be changed.
  return emitted(trash_result(s.with_registry([&](Connection& c) { return trash_folder_row(c, id, now_millis()); })),
                 emit, store_changed(std::nullopt, true));
}

StoreResult<Json> local_folder_restore(StoreState& s, const ChangedSink& emit, std::string_view id) {
  return emitted(restore_result(s.with_registry([&](Connection& c) { return restore_folder_row(c, id); })), emit,
                 store_changed(std::nullopt, true));
}

// The strings returned by the purge go back to the caller as they are; the event does not list
// them.
StoreResult<std::vector<std::string>> local_folder_purge(StoreState& s, const ChangedSink& emit, std::string_view id,
                                                         std::optional<std::int64_t> fence) {
  return emitted(purge_folder(s, id, fence), emit, store_changed(std::nullopt, true));
}

StoreResult<Json> local_tag_list(StoreState& s) {
  auto r = s.local_tag_list();
  if (!r) return std::unexpected(r.error());
  return json_array(*r);
}

StoreResult<Json> local_tag_create(StoreState& s, const ChangedSink& emit, std::string_view name,
                                   std::string_view color) {
  // The event goes out before the row is turned into JSON, and an insert that fails returns above
  // without one.
  auto r = s.with_registry([&](Connection& c) { return insert_tag(c, name, color); });
  if (!r) return std::unexpected(r.error());
  if (emit) emit(store_changed(std::nullopt, true));
  return r->to_json();
}

StoreResult<void> local_tag_update(StoreState& s, const ChangedSink& emit, std::string_view id,
                                   const std::optional<std::string>& name, const std::optional<std::string>& color) {
  return emitted(s.with_registry([&](Connection& c) { return update_tag_row(c, id, name, color); }), emit,
                 store_changed(std::nullopt, true));
}

StoreResult<void> local_tag_delete(StoreState& s, const ChangedSink& emit, std::string_view id) {
  return emitted(s.with_registry([&](Connection& c) { return delete_tag_row(c, id); }), emit,
                 store_changed(std::nullopt, true));
}

// The tags of a database are kept through the registry, so the event says registry true and leaves
// the database id out, unlike a move or a trash.
StoreResult<void> local_database_set_tags(StoreState& s, const ChangedSink& emit, std::string_view database,
                                          const std::vector<std::string>& tags) {
  return emitted(s.with_registry([&](Connection& c) { return replace_database_tags(c, database, tags); }), emit,
                 store_changed(std::nullopt, true));
}

// Everything the request must carry is checked before the database is opened, in the order db,
// name, mime, body, so the first one missing is the one reported.
StoreResult<Json> local_media_put(StoreState& s, const RawRequest& request) {
  auto db = request_header_text(request, "db");
  if (!db) return std::unexpected(db.error());
  auto encoded = request_header_text(request, "name");
  if (!encoded) return std::unexpected(encoded.error());
  // File names may hold characters that header text cannot, so the name arrives in base64. The
  // decoded bytes must also be valid UTF-8, or the request is refused.
  auto name = base::base64_decode(*encoded);
  if (!name || !is_valid_utf8(*name)) return io_error("name header must be base64-encoded UTF-8");
  auto mime = request_header_text(request, "mime");
  if (!mime) return std::unexpected(mime.error());
  std::optional<std::string> hash;
  // The hash is optional: unlike the other headers, one that is missing or unreadable is treated
  // as not given.
  if (auto h = request_header_text(request, "hash")) hash = *h;
  auto body = request_raw_body(request);
  if (!body) return std::unexpected(body.error());
  auto key = s.with_local_db(*db, [&](LocalDb& d) { return insert_media(d.conn, *name, *mime, *body, hash); });
  if (!key) return std::unexpected(key.error());
  // The size is that of the body received, so the page can compare it with what it sent.
  return Json{{"key", *key}, {"size", body->size()}};
}

StoreResult<void> local_media_put_keyed(StoreState& s, const RawRequest& request) {
  auto db = request_header_text(request, "db");
  if (!db) return std::unexpected(db.error());
  auto key = request_header_text(request, "key");
  if (!key) return std::unexpected(key.error());
  auto body = request_raw_body(request);
  if (!body) return std::unexpected(body.error());
  // The caller picks the key, which also serves as the file's name, and the type is fixed to JSON.
  // There is nothing to return, as the caller has the key already.
  return s.with_local_db(*db, [&](LocalDb& d) { return put_keyed_media(d.conn, *key, *key, "application/json", *body); });
}

StoreResult<std::vector<std::uint8_t>> local_media_get_bytes(StoreState& s, std::string_view db,
                                                             std::string_view key) {
  auto found = s.with_local_db(db, [&](LocalDb& d) { return media_bytes(d.conn, key); });
  if (!found) return std::unexpected(found.error());
  // Two levels are checked: the outer result says whether the database could be read, the inner
  // optional whether the key exists. An absent row becomes an error here, not an empty file.
  if (!*found) return io_error("media " + std::string(key) + " not found");
  return std::move(**found);
}

// The name decides first, the MIME type only when the name has no extension. "scans/Page.JPG"
// gives "jpg"; "README" with image/png gives "png"; with an unlisted type it gives none.
std::optional<std::string> media_file_extension(std::string_view name, std::string_view mime) {
  std::optional<std::string> ext;
  // Only the part after the last slash counts, so the dot in "v1.2/readme" is not taken for an
  // extension.
  std::string_view last = name.substr(name.rfind('/') == std::string_view::npos ? 0 : name.rfind('/') + 1);
  std::size_t dot = last.rfind('.');
  // A dot at the start, as in ".hidden", does not begin an extension.
  if (dot != std::string_view::npos && dot != 0 && is_valid_utf8(last.substr(dot + 1))) {
    std::string e(last.substr(dot + 1));
    for (char& c : e) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    ext = e;
  } else if (mime == "application/pdf") {
    ext = "pdf";
  } else if (mime == "image/jpeg") {
    ext = "jpg";
  } else if (mime == "image/webp") {
    ext = "webp";
  } else if (mime == "image/png") {
    ext = "png";
  } else if (mime == "image/gif") {
    ext = "gif";
  }
  // The extension goes into a file name, so anything but ASCII letters and digits drops it, which
  // keeps out slashes and spaces. There is no second try with the MIME type: "a.x-y" gives none
  // even for image/png.
  if (ext)
    for (unsigned char c : *ext)
      if (!std::isalnum(c) || c > 0x7F) return std::nullopt;
  return ext;
}

StoreResult<Json> local_media_file(StoreState& s, std::string_view db, std::string_view key) {
  // The key becomes a file name below, so it must be a single path segment; a bad one is refused
  // before the database is opened.
  if (auto ok = check_path_segment(key); !ok) return std::unexpected(ok.error());
  auto row = s.with_local_db(db, [&](LocalDb& d) -> StoreResult<std::optional<MediaFile>> {
    return media_file_row(d.conn, key);
  });
  if (!row) return std::unexpected(row.error());
  if (!*row) return io_error("media " + std::string(key) + " not found");
  const MediaFile& media = **row;
  fs::path dir = s.database_media_dir(db);
  std::error_code ec;
  // The folder is made when the first copy is needed; one that exists is no error.
  fs::create_directories(dir, ec);
  if (ec) return io_error(ec.message());
  std::string file_name(key);
  if (auto ext = media_file_extension(media.name, media.mime)) file_name += "." + *ext;
  fs::path file = dir / file_name;
  struct stat st {};
  // lstat looks at the entry itself, so a symbolic link at this name does not pass as the copy,
  // and the write below then fails on it instead of following it. A regular file of the same
  // length is kept, which avoids rewriting it on each call.
  bool same = ::lstat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
              static_cast<std::uint64_t>(st.st_size) == media.bytes.size();
  if (!same)
    if (auto w = write_file_no_follow(file, media.bytes); !w) return std::unexpected(w.error());
  // JSON text must be UTF-8, while a path may hold other bytes, so it is converted before it goes
  // into the answer.
  return Json{{"path", lossy_utf8(file.string())}};
}

StoreResult<void> local_media_delete(StoreState& s, std::string_view db, std::string_view key) {
  // The row is read first: the copy on disk is named by the file's extension.
  auto row = s.with_local_db(db, [&](LocalDb& d) -> StoreResult<std::optional<MediaFile>> {
    return media_file_row(d.conn, key);
  });
  if (!row) return std::unexpected(row.error());
  // The row goes first. If this fails, the copy is left alone and the error is returned; if the
  // row was already absent, the call goes through and no copy is looked for.
  auto gone = s.with_local_db(db, [&](LocalDb& d) { return delete_media(d.conn, key); });
  if (!gone) return std::unexpected(gone.error());
  // Only a key that can name a file in the folder names the copy (a stored file's key always can).
  if (*row && check_path_segment(key)) {
    std::string file_name(key);
    // The name must be put together just as local_media_file does it, or the copy would not be
    // found.
    if (auto ext = media_file_extension((*row)->name, (*row)->mime)) file_name += "." + *ext;
    std::error_code ec;
    // A copy left behind is only disk space; the file is out of the database already.
    fs::remove(s.database_media_dir(db) / file_name, ec);
  }
  return {};
}

StoreResult<std::optional<std::string>> store_kv_get(StoreState& s, std::string_view key) { return s.app_kv_get(key); }
StoreResult<void> store_kv_set(StoreState& s, std::string_view key, std::string_view value) {
  return s.app_kv_set(key, value);
}
StoreResult<void> store_kv_delete(StoreState& s, std::string_view key) { return s.app_kv_delete(key); }

StoreResult<Json> optimistic_get(StoreState& s, std::string_view database) {
  auto r = s.app_optimistic_get(database);
  if (!r) return std::unexpected(r.error());
  // The list is wrapped in an object, so the page reads it from a named field.
  return Json{{"inserts", *r}};
}

StoreResult<void> optimistic_set(StoreState& s, std::string_view database, const std::vector<std::string>& inserts) {
  return s.app_optimistic_set(database, inserts);
}

// Gives null for a publication that cannot be a file name, for a file that cannot be opened and
// for text that is not JSON, so the caller sees one kind of "no document" and no error. The check
// comes first because the publication becomes part of the path.
Json corpus_get(StoreState& s, std::string_view publication) {
  if (!check_path_segment(publication)) return nullptr;
  std::ifstream in(s.patents_blob_dir() / (std::string(publication) + ".json"), std::ios::binary);
  if (!in) return nullptr;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto parsed = parse_json(text);
  if (!parsed) return nullptr;
  return std::move(*parsed);
}

}  // namespace zentrova::store
