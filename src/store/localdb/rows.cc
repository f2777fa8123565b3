/*
 * Reads and writes single rows of one local database: JSON documents, media, patent numbers and
 * events. Document calls take a table word, turn it into a fixed SQL name and run a cached
 * statement for that table. Documents and events are turned into canonical text before their
 * write, so a value that cannot be serialized fails without touching the database. Errors travel
 * up unchanged as StoreResult values, except in media_file_row, which reports them as a missing
 * row.
 */
#include "store/localdb/rows.h"

#include <limits>

#include "store/localdb/ids.h"
#include "store/localdb/json.h"
#include "store/state/open.h"

namespace zentrova::store {
namespace {

// One statement text per table, so each stays in the statement cache.
std::string with_table(std::string_view before, std::string_view table, std::string_view after) {
  // A table name cannot be bound as a parameter, so it is spliced in, and it always comes from the
  // fixed list in doc_table_name.
  std::string s(before);
  s += doc_table_name(table);
  s += after;
  return s;
}

}  // namespace

// The view points into args, so the arguments must outlive the result.
StoreResult<std::string_view> string_arg(const Json& args, std::string_view key) {
  if (args.is_object()) {
    auto it = args.find(key);
    if (it != args.end() && it->is_string()) return std::string_view(it->get_ref<const std::string&>());
  }
  return io_error("missing string arg: " + std::string(key));
}

// Returns the matching literal and not the caller's view, so the result stays valid after the
// argument is gone.
std::string_view doc_table_name(std::string_view table) {
  for (std::string_view t : {"pages", "charts", "agents", "products", "attributes"}) {
    if (table == t) return t;
  }
  // VALUES is an SQL keyword, so this table name needs its quotes.
  if (table == "values") return "\"values\"";
  return "databases";
}

StoreResult<std::optional<Json>> read_doc(Connection& conn, std::string_view table, std::string_view id) {
  auto stmt = conn.cached(with_table("SELECT doc FROM ", table, " WHERE id = ?1"));
  if (!stmt) return std::unexpected(stmt.error());
  Statement& s = **stmt;
  SqlValue args[] = {id};
  if (auto b = s.bind_all(args); !b) return std::unexpected(b.error());
  auto row = s.step();
  if (!row) return std::unexpected(row.error());
  if (!*row) {
    // The statement stays in the cache after this call, so it is reset here to end the read.
    s.reset();
    return std::optional<Json>{};
  }
  // The column must be read while the row is current. The reset comes before the error check so
  // that unreadable text leaves the cached statement reset too.
  auto text = s.strict_text(0);
  s.reset();
  if (!text) return std::unexpected(text.error());
  auto doc = parse_json(*text);
  if (!doc) return std::unexpected(doc.error());
  return std::optional<Json>(std::move(*doc));
}

StoreResult<void> write_doc(Connection& conn, std::string_view table, std::string_view id, const Json& doc) {
  auto text = canonical_json_text(doc);
  if (!text) return std::unexpected(text.error());
  StoreResult<std::int64_t> r;
  if (table == "agents") {
    // Zero is stored when the member is absent, a string, a fraction such as 1.5 or too large.
    std::int64_t last = 0;
    if (doc.is_object()) {
      auto it = doc.find("lastMessageAt");
      if (it != doc.end()) {
        // Unsigned numbers also count as integers, so they are tested first. Otherwise
        // 18446744073709551615 would be converted without the range check below.
        if (it->is_number_unsigned()) {
          auto u = it->get<std::uint64_t>();
          if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            last = static_cast<std::int64_t>(u);
        } else if (it->is_number_integer()) {
          last = it->get<std::int64_t>();
        }
      }
    }
    // One statement sets both columns, so lastMessageAt cannot drift from the document.
    r = execute_cached(conn, "UPDATE agents SET doc = ?2, lastMessageAt = ?3 WHERE id = ?1",
                       {id, std::string_view(*text), last});
  } else {
    r = execute_cached(conn, with_table("UPDATE ", table, " SET doc = ?2 WHERE id = ?1"),
                       {id, std::string_view(*text)});
  }
  if (!r) return std::unexpected(r.error());
  return {};
}

// The ->> operator gives SQL NULL for a missing key and for a JSON null, so both get stamped,
// while a stored 0 counts as a stamp. Test and write are one statement, and the number of changed
// rows tells whether it stamped.
StoreResult<bool> stamp_doc_deleted(Connection& conn, std::string_view table, std::string_view id,
                                    std::int64_t stamp) {
  auto r = execute_cached(conn,
                          with_table("UPDATE ", table,
                                     " SET doc = json_set(doc, '$.deletedAt', ?2) WHERE id = ?1 AND "
                                     "doc ->> '$.deletedAt' IS NULL"),
                          {id, stamp});
  if (!r) return std::unexpected(r.error());
  return *r > 0;
}

// There is no filter on deletedAt, so trashed patents are listed too.
StoreResult<std::vector<std::string>> all_patent_pubs(Connection& conn) {
  std::vector<std::string> out;
  auto r = for_each_row(conn, "SELECT pub FROM patents ORDER BY seq", {},
                        [&](Statement& s) { out.push_back(s.text(0)); });
  if (!r) return std::unexpected(r.error());
  return out;
}

std::optional<MediaFile> media_file_row(Connection& conn, std::string_view key) {
  auto stmt = conn.prepare("SELECT name, mime, bytes FROM media WHERE key = ?1");
  if (!stmt) return std::nullopt;
  SqlValue args[] = {key};
  if (!stmt->bind_all(args)) return std::nullopt;
  auto row = stmt->step();
  // A failed step and an empty result end alike here; callers cannot tell them apart.
  if (!row || !*row) return std::nullopt;
  return MediaFile{stmt->text(0), stmt->text(1), stmt->blob(2)};
}

StoreResult<std::string> insert_media(Connection& conn, std::string_view name, std::string_view mime,
                                      std::span<const std::uint8_t> bytes,
                                      const std::optional<std::string>& hash) {
  // The key is made here and not by the database, so it can be returned without reading the row
  // back.
  std::string key = new_local_id();
  auto r = execute_statement(
      conn, "INSERT INTO media (key, name, mime, bytes, created_at, hash) VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
      {std::string_view(key), name, mime, Blob{bytes}, now_millis(), sql_opt(hash)});
  if (!r) return std::unexpected(r.error());
  return key;
}

StoreResult<std::optional<std::string>> product_name(Connection& conn, std::string_view product) {
  auto doc = read_doc(conn, "products", product);
  if (!doc) return std::unexpected(doc.error());
  if (!*doc) return std::optional<std::string>{};
  std::string name = json_string_or_empty(**doc, "name");
  // An empty name is treated like an absent one.
  return std::optional<std::string>(name.empty() ? "Untitled product" : std::string(name));
}

StoreResult<void> insert_event(Connection& conn, const Json& event) {
  auto text = canonical_json_text(event);
  if (!text) return std::unexpected(text.error());
  const std::string id = json_string_or_empty(event, "id");
  const std::string created_at = json_string_or_empty(event, "created_at");
  // Both columns repeat members of the document. An event with a known id replaces the stored one,
  // and events lacking an id share the empty string, so a later one replaces an earlier one.
  auto r = execute_cached(conn, "INSERT OR REPLACE INTO events (id, created_at, doc) VALUES (?1, ?2, ?3)",
                          {std::string_view(id), std::string_view(created_at), std::string_view(*text)});
  if (!r) return std::unexpected(r.error());
  return {};
}

}  // namespace zentrova::store
