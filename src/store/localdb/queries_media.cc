/*
 * Answers named read-only queries about media, notes, agents and events as JSON. run_media_query
 * picks the helper by name; the helpers read their parameters, run a fixed or locally built SELECT
 * and shape the rows, and errors travel back through StoreResult. Where a query looks for one
 * thing that does not exist, the answer is usually JSON null and not an error. Queries that take a
 * list of keys share key_list, which removes repeats and limits the number of lookups.
 */
#include "store/localdb/queries_media.h"

#include <set>
#include <string>
#include <vector>

#include "store/localdb/database.h"
#include "store/localdb/json.h"
#include "store/localdb/media.h"
#include "store/localdb/notes.h"
#include "store/localdb/query.h"
#include "store/localdb/rows.h"

namespace zentrova::store {
namespace {

// Key lists are cut to this many distinct keys before any lookup.
constexpr std::size_t kMaxKeys = 100;

// The URL serves as both the full picture and the thumbnail. It is copied first and moved second;
// the other way round, url would be filled from a string already moved away. A negative size is
// reported as 0.
Json media_item(std::string key, std::string name, std::string mime, std::int64_t size, std::string url) {
  Json item = Json::object();
  item["key"] = std::move(key);
  item["name"] = std::move(name);
  item["type"] = std::move(mime);
  item["size"] = size < 0 ? 0 : size;
  item["url"] = url;
  item["thumbnailUrl"] = std::move(url);
  return item;
}

// created_first only decides whether createdAt is added before or after size. The members and
// their values are the same either way, so it can matter only where the order of keys is kept.
Json metadata(std::string key, std::string name, std::string mime, std::int64_t size, std::int64_t created,
              bool created_first) {
  Json m = Json::object();
  m["key"] = std::move(key);
  m["name"] = std::move(name);
  m["mime"] = std::move(mime);
  if (created_first) m["createdAt"] = created;
  m["size"] = size;
  if (!created_first) m["createdAt"] = created;
  return m;
}

// String elements in order, first occurrences only, at most kMaxKeys.
std::vector<std::string> key_list(const Json& params) {
  std::vector<std::string> keys;
  const Json* list = json_member(params, "keys");
  // A missing list, or one that is no array, counts as empty, so the caller answers with an empty
  // array instead of an error.
  if (!list || !list->is_array()) return keys;
  std::set<std::string> seen;
  for (const auto& k : *list) {
    // Measured on the keys kept, so repeats and non-strings do not use up the limit. The list
    // ["a","a",5,"b"] yields a and b and counts as two.
    if (keys.size() == kMaxKeys) break;
    if (!k.is_string()) continue;
    // insert reports true only for a key not seen before. The set finds repeats while the vector
    // keeps the order of the request.
    if (seen.insert(k.get<std::string>()).second) keys.push_back(k.get<std::string>());
  }
  return keys;
}

StoreResult<Json> media_list(Connection& conn) {
  Json out = Json::array();
  // length(bytes) lets SQLite report the size without handing the blob itself over.
  auto r = for_each_row(conn, "SELECT key, name, mime, created_at, length(bytes) FROM media ORDER BY created_at", {},
                        [&](Statement& s) {
                          // The last two columns are swapped here: created_at is column 3 and the
                          // length column 4, but metadata takes the size first.
                          out.push_back(metadata(s.text(0), s.text(1), s.text(2), s.int64(4), s.int64(3), true));
                        });
  if (!r) return std::unexpected(r.error());
  return out;
}

StoreResult<Json> media_meta(Connection& conn, const Json& params) {
  auto key = string_arg(params, "key");
  if (!key) return std::unexpected(key.error());
  // Stays null when no row has the key, which is how an unknown key is answered.
  Json out = nullptr;
  auto r = for_each_row(conn, "SELECT name, mime, created_at, length(bytes) FROM media WHERE key = ?1", {*key},
                        [&](Statement& s) {
                          out = metadata(std::string(*key), s.text(0), s.text(1), s.int64(3), s.int64(2), false);
                        });
  if (!r) return std::unexpected(r.error());
  return out;
}

StoreResult<Json> media_by_hash(Connection& conn, const Json& params) {
  auto hash = string_arg(params, "hash");
  if (!hash) return std::unexpected(hash.error());
  Json out = nullptr;
  // Several media can share a hash; the oldest one wins. Keys ending in .layout.json or .md.json
  // are passed over, so a hash found only on those gives null.
  auto r = for_each_row(conn,
                        "SELECT key, name, mime, length(bytes), created_at FROM media\n"
                        "WHERE hash = ?1 AND key NOT LIKE '%.layout.json' AND key NOT LIKE '%.md.json'\n"
                        "ORDER BY created_at LIMIT 1",
                        {*hash}, [&](Statement& s) {
                          out = metadata(s.text(0), s.text(1), s.text(2), s.int64(3), s.int64(4), false);
                        });
  if (!r) return std::unexpected(r.error());
  return out;
}

StoreResult<Json> media_names(Connection& conn, const Json& params) {
  Json out = Json::array();
  // Entries follow the order of the request. Unknown keys are left out, so the answer can be
  // shorter than the list, and callers must match by key and not by position.
  for (const auto& key : key_list(params)) {
    auto r = for_each_row(conn, "SELECT name FROM media WHERE key = ?1", {std::string_view(key)}, [&](Statement& s) {
      Json e = Json::object();
      e["key"] = key;
      e["name"] = s.text(0);
      out.push_back(std::move(e));
    });
    if (!r) return std::unexpected(r.error());
  }
  return out;
}

// The media item with its data URL, or null.
StoreResult<Json> attachment(Connection& conn, std::string_view key) {
  Json out = nullptr;
  auto r = for_each_row(conn, "SELECT name, mime, bytes FROM media WHERE key = ?1", {key}, [&](Statement& s) {
    auto bytes = s.blob(2);
    std::string mime = s.text(1);
    // Built before mime is moved into the item below; after that move the type would no longer be
    // available.
    std::string url = media_data_url(mime, bytes);
    out = media_item(std::string(key), s.text(0), std::move(mime), static_cast<std::int64_t>(bytes.size()),
                     std::move(url));
  });
  if (!r) return std::unexpected(r.error());
  return out;
}

StoreResult<Json> media_attachments(Connection& conn, const Json& params) {
  Json out = Json::array();
  for (const auto& key : key_list(params)) {
    auto item = attachment(conn, key);
    if (!item) return item;
    // An unknown key comes back as null and is dropped, so the array holds only media that exist.
    if (!item->is_null()) out.push_back(std::move(*item));
  }
  return out;
}

StoreResult<Json> data_url(Connection& conn, const Json& params) {
  auto key = string_arg(params, "key");
  if (!key) return std::unexpected(key.error());
  // The answer is a bare JSON string, or null when the key is unknown.
  Json out = nullptr;
  auto r = for_each_row(conn, "SELECT mime, bytes FROM media WHERE key = ?1", {*key},
                        [&](Statement& s) { out = media_data_url(s.text(0), s.blob(1)); });
  if (!r) return std::unexpected(r.error());
  return out;
}

StoreResult<Json> media_gallery(Connection& conn, const Json& params) {
  // The condition is one of three fixed texts; no caller text reaches SQL.
  std::string_view condition;
  // Without a string kind the condition stays empty and every type is listed. An unknown string is
  // an error, so a misspelt kind does not pass for the full list.
  if (const Json* kind = json_member(params, "kind"); kind && kind->is_string()) {
    const auto& k = kind->get_ref<const std::string&>();
    if (k == "files")
      condition = " AND mime NOT LIKE 'image/%'";
    else if (k == "screenshots" || k == "images")
      condition = " AND mime LIKE 'image/%'";
    else
      return io_error("unknown media kind: " + k);
  }
  const std::int64_t offset = offset_param(params, "offset");
  const std::int64_t limit = limit_param(params, "limit", 50);
  // The CASE hands over bytes for images only, since other files get no data URL. Their size still
  // comes from length(bytes).
  std::string sql =
      "SELECT key, name, mime, length(bytes),\n"
      "CASE WHEN mime LIKE 'image/%' THEN bytes END\n"
      "FROM media\n"
      "WHERE key NOT LIKE '%.layout.json' AND key NOT LIKE '%.md.json'";
  sql += condition;
  // The key settles the order of media created at the same time; without it, such rows could
  // repeat or go missing between pages.
  sql += "\nORDER BY created_at DESC, key LIMIT ?1 OFFSET ?2";
  Json files = Json::array();
  bool more = false;
  // Asks for one row more than the page holds to learn whether another page follows, without a
  // second count. With a limit of 50, a 51st row sets hasMore and is not added to files.
  auto r = for_each_row(conn, sql, {limit + 1, offset}, [&](Statement& s) {
    if (static_cast<std::int64_t>(files.size()) == limit) {
      more = true;
      return;
    }
    std::string mime = s.text(2);
    // Files that are not images get an empty URL.
    std::string url = mime.starts_with("image/") ? media_data_url(mime, s.blob(4)) : std::string();
    files.push_back(media_item(s.text(0), s.text(1), std::move(mime), s.int64(3), std::move(url)));
  });
  if (!r) return std::unexpected(r.error());
  Json out = Json::object();
  out["files"] = std::move(files);
  out["hasMore"] = more;
  return out;
}

StoreResult<Json> note_snapshot(Connection& conn, const Json& params) {
  auto id = string_arg(params, "id");
  if (!id) return std::unexpected(id.error());
  Json out = Json::object();
  // A note without a snapshot answers with content null and no version member. The answer is an
  // object in both cases.
  out["content"] = nullptr;
  // Only the snapshot with the highest version is read.
  auto r = for_each_row(conn, "SELECT content, version FROM snapshots WHERE key = ?1 ORDER BY version DESC LIMIT 1",
                        {*id}, [&](Statement& s) {
                          out["content"] = s.text(0);
                          out["version"] = s.int64(1);
                        });
  if (!r) return std::unexpected(r.error());
  return out;
}

StoreResult<Json> note_steps(Connection& conn, const Json& params) {
  auto id = string_arg(params, "id");
  if (!id) return std::unexpected(id.error());
  // Without a version the steps are read from 0.
  const std::int64_t since = int_param(params, "version").value_or(0);
  auto steps = read_steps_since(conn, *id, since);
  if (!steps) return std::unexpected(steps.error());
  // Null tells the caller that it is up to date, so an answer with steps is never empty.
  if (steps->steps.empty()) return Json(nullptr);
  Json out = Json::object();
  out["steps"] = steps->steps;
  out["clientIds"] = steps->client_ids;
  // Each step raises the version by one: a caller at version 4 who receives three steps ends at 7.
  // The next call should pass this number.
  out["version"] = since + static_cast<std::int64_t>(steps->steps.size());
  return out;
}

StoreResult<Json> note_latest_version(Connection& conn, const Json& params) {
  auto id = string_arg(params, "id");
  if (!id) return std::unexpected(id.error());
  auto v = latest_note_version(conn, *id);
  if (!v) return std::unexpected(v.error());
  // Version 0 stands for no version and is answered as null.
  return *v == 0 ? Json(nullptr) : Json(*v);
}

StoreResult<Json> agent_context(Connection& conn, const Json& params) {
  auto agent = string_arg(params, "agent");
  if (!agent) return std::unexpected(agent.error());
  auto doc = read_doc(conn, "agents", *agent);
  if (!doc) return std::unexpected(doc.error());
  if (!*doc) return Json(nullptr);
  const Json& d = **doc;
  Json out = Json::object();
  // Leaves out members that are missing or null, so a reader can take each one present as having a
  // value. An existing agent with none of them gives an empty object, while an unknown agent gives
  // null.
  auto put = [&](const char* key, const Json* v) {
    if (v && !v->is_null()) out[key] = *v;
  };
  const Json* context = json_member(d, "context");
  // The database sits one level down, inside context. Without a context a null pointer is passed,
  // which put ignores.
  put("database", context ? json_member(*context, "database") : nullptr);
  put("skills", json_member(d, "skills"));
  put("seed", json_member(d, "seed"));
  put("parent", json_member(d, "parent"));
  return out;
}

StoreResult<Json> agents_history(Connection& conn, const Json& params) {
  // Lists only agents that have a title and no parent, the latest message first. ->> turns a JSON
  // null into an SQL NULL, so a title stored as null is left out like a missing one.
  return query_docs(conn,
                    "SELECT json_object('_id', id, 'title', doc ->> '$.title',\n"
                    "'status', doc ->> '$.status', 'lastMessageAt', lastMessageAt,\n"
                    "'seed', doc ->> '$.seed', '_creationTime', doc ->> '$._creationTime',\n"
                    "'order', doc ->> '$.order') FROM agents\n"
                    "WHERE parent IS NULL AND doc ->> '$.title' IS NOT NULL\n"
                    "ORDER BY lastMessageAt DESC LIMIT ?1",
                    {limit_param(params, "limit", 30)});
}

}  // namespace

// Names are matched exactly. The optional and the result inside it say different things: no value
// means that the name is not handled here, while an error or a JSON null is the answer of a query
// that was.
std::optional<StoreResult<Json>> run_media_query(Connection& conn, std::string_view name, const Json& params) {
  if (name == "media_list") return media_list(conn);
  if (name == "media_meta") return media_meta(conn, params);
  if (name == "media_by_hash") return media_by_hash(conn, params);
  if (name == "media_names") return media_names(conn, params);
  if (name == "media_attachment") {
    auto key = string_arg(params, "key");
    // Converts to a filled optional holding an error, so a missing argument is not mistaken for an
    // unknown query.
    if (!key) return std::unexpected(key.error());
    return attachment(conn, *key);
  }
  if (name == "media_attachments") return media_attachments(conn, params);
  if (name == "media_data_url") return data_url(conn, params);
  if (name == "media_gallery") return media_gallery(conn, params);
  if (name == "note_snapshot") return note_snapshot(conn, params);
  if (name == "note_steps") return note_steps(conn, params);
  if (name == "note_latest_version") return note_latest_version(conn, params);
  if (name == "agent_ids") return query_docs(conn, "SELECT json_object('_id', id) FROM agents", {});
  if (name == "agent_context") return agent_context(conn, params);
  if (name == "agent_messages") {
    auto agent = string_arg(params, "agent");
    if (!agent) return std::unexpected(agent.error());
    // The messages come in the order of seq, not in the order of their rows.
    return query_docs(conn, "SELECT doc FROM messages WHERE agent = ?1 ORDER BY seq", {*agent});
  }
  if (name == "agents_history") return agents_history(conn, params);
  if (name == "events_by_db") return query_docs(conn, "SELECT doc FROM events ORDER BY created_at ASC", {});
  // Reached only when no name above matched, which leaves the caller free to look elsewhere.
  return std::nullopt;
}

}  // namespace zentrova::store
