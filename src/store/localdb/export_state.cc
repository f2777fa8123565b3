/*
 * Reads and updates the export bookkeeping kept in the database row: a dirty column for each kind,
 * and version numbers inside its document. A rebuild reads state and records first; a finalize
 * call then clears the dirty column if nothing changed meanwhile, drops trash entries finalised
 * before the start and stores the new version. Patents detect changes by comparing times with the
 * start, papers and standards by comparing a counter. The statements run one after another and the
 * first error ends the call; no transaction is opened here.
 */
#include "store/localdb/export_state.h"

#include "base/json_members.h"
#include "store/localdb/json.h"
#include "store/localdb/rows.h"
#include "store/state/open.h"

namespace zentrova::store {
namespace {

// The two kinds with a counted export; the only texts formatted into SQL.
StoreResult<std::string_view> counted_kind(std::string_view kind) {
  // The result views a literal and not the argument, so it does not depend on the caller's string.
  // Any other kind is an error, "patent" included.
  if (kind == "paper") return std::string_view("paper");
  if (kind == "standard") return std::string_view("standard");
  return io_error("unknown record kind: " + std::string(kind));
}

// Sets one kind's version by reading the whole database document, changing it and writing it back,
// so the versions of other kinds survive.
StoreResult<void> store_export_version(Connection& conn, std::string_view database_id, std::string_view kind,
                                       std::int64_t version) {
  auto doc = read_doc(conn, "databases", database_id);
  if (!doc) return std::unexpected(doc.error());
  // Two layers are checked: the result holds a failed read, the optional inside it a row that does
  // not exist. Both end the call with an error.
  if (!*doc) return io_error("doc not found: databases/" + std::string(database_id));
  Json& d = **doc;
  if (d.is_object()) {
    // The version is recorded only when metadata is an object and export_versions is an object or
    // absent. Otherwise just updated_at changes, and the call still succeeds.
    if (d.contains("metadata") && d["metadata"].is_object()) {
      Json& meta = d["metadata"];
      if (!meta.contains("export_versions")) meta["export_versions"] = Json::object();
      if (meta["export_versions"].is_object()) meta["export_versions"][std::string(kind)] = version;
    }
    d["updated_at"] = now_millis();
  }
  return write_doc(conn, "databases", database_id, d);
}

// Drops the statement's value and keeps its error, so that callers can chain steps that return
// nothing.
StoreResult<void> exec(Connection& conn, std::string_view sql, std::initializer_list<SqlValue> values) {
  auto r = execute_cached(conn, sql, values);
  if (!r) return std::unexpected(r.error());
  return {};
}

}  // namespace

Json RebuildResult::to_json() const {
  // These names are the keys of the answer; exportVersion is spelled differently from its field.
  static constexpr auto kMembers = std::tuple{
      base::json_member("rebuilt", &RebuildResult::rebuilt),
      base::json_member("exportVersion", &RebuildResult::export_version),
      base::json_member("fetched", &RebuildResult::fetched), base::json_member("missing", &RebuildResult::missing),
      base::json_member("unreadable", &RebuildResult::unreadable),
      base::json_member("pending", &RebuildResult::pending)};
  return base::json_object<Json>(*this, kMembers);
}

StoreResult<std::vector<std::string>> pending_patent_pubs(Connection& conn) {
  std::vector<std::string> pubs;
  auto r = for_each_row(conn, "SELECT pub FROM patents WHERE corpus = 'pending'", {},
                        [&](Statement& s) { pubs.push_back(s.text(0)); });
  if (!r) return std::unexpected(r.error());
  return pubs;
}

StoreResult<void> set_patent_corpus(Connection& conn, const std::vector<std::string>& cached,
                                    const std::vector<std::string>& missing,
                                    const std::vector<std::string>& unreadable) {
  // A publication in two lists ends with the later state: one that is both cached and unreadable
  // becomes unreadable.
  const std::pair<const std::vector<std::string>*, std::string_view> lists[] = {
      {&cached, "UPDATE patents SET corpus = 'cached' WHERE pub = ?1"},
      {&missing, "UPDATE patents SET corpus = 'missing' WHERE pub = ?1"},
      {&unreadable, "UPDATE patents SET corpus = 'unreadable' WHERE pub = ?1"},
  };
  for (const auto& [pubs, sql] : lists)
    for (const auto& pub : *pubs)
      if (auto r = exec(conn, sql, {std::string_view(pub)}); !r) return r;
  return {};
}

StoreResult<bool> patent_export_dirty(Connection& conn) {
  auto v = query_int(conn, "SELECT patentExportDirty FROM databases", {});
  if (!v) return std::unexpected(v.error());
  // A result without a value reads as not dirty and is no error.
  return v->value_or(0) != 0;
}

StoreResult<std::int64_t> patent_export_version(Connection& conn) {
  // Each arrow step yields NULL when its key is absent, and COALESCE turns that into 0.
  auto v = query_int(conn, "SELECT COALESCE(doc -> 'metadata' -> 'export_versions' ->> 'patent', 0) FROM databases", {});
  if (!v) return std::unexpected(v.error());
  return v->value_or(0);
}

StoreResult<void> mark_patent_export_dirty(Connection& conn) {
  return exec(conn, "UPDATE databases SET patentExportDirty = 1", {});
}

StoreResult<KindExportState> kind_export_state(Connection& conn, std::string_view kind) {
  auto k = counted_kind(kind);
  if (!k) return std::unexpected(k.error());
  const std::string w(*k);
  KindExportState state;
  // One statement reads both values, so counter and version belong to the same moment. Without a
  // database row the callback does not run, and the state stays not dirty at version 0.
  auto r = for_each_row(conn,
                        "SELECT " + w + "ExportDirty, COALESCE(doc -> 'metadata' -> 'export_versions' ->> '" + w +
                            "', 0) FROM databases",
                        {}, [&](Statement& s) {
                          state.counter = s.int64(0);
                          state.version = s.int64(1);
                        });
  if (!r) return std::unexpected(r.error());
  state.dirty = state.counter != 0;
  return state;
}

StoreResult<std::vector<std::pair<std::string, std::optional<Json>>>> kind_records(Connection& conn,
                                                                                 std::string_view kind) {
  auto k = counted_kind(kind);
  if (!k) return std::unexpected(k.error());
  std::vector<std::pair<std::string, std::optional<Json>>> rows;
  // The kind plus "s" names the table. A document that cannot be parsed leaves the optional empty,
  // so its id still reaches the caller and the walk goes on.
  auto r = for_each_row(conn, "SELECT id, doc FROM " + std::string(*k) + "s ORDER BY seq", {}, [&](Statement& s) {
    std::optional<Json> doc;
    if (!s.is_null(1)) {
      if (auto parsed = parse_json(s.text(1))) doc = std::move(*parsed);
    }
    rows.emplace_back(s.text(0), std::move(doc));
  });
  if (!r) return std::unexpected(r.error());
  return rows;
}

StoreResult<void> finalize_patent_export(Connection& conn, std::string_view database_id, std::int64_t version,
                                         std::int64_t started) {
  // With started = 100, a trash entry finalised at 90 does not hold the flag and is deleted below;
  // one at 150, or a patent added at exactly 100, keeps it set. The bounds `>=` here and `<` in
  // the deletion do not overlap, so an entry that keeps the export dirty also stays for the next
  // rebuild.
  if (auto r = exec(conn,
                    "UPDATE databases SET patentExportDirty = 0 WHERE NOT EXISTS (SELECT 1 FROM operations WHERE "
                    "doc ->> '$.trash.kind' = 'patent' AND doc ->> '$.finalizingAt' >= ?1) AND NOT EXISTS "
                    "(SELECT 1 FROM patents WHERE added_at >= ?1)",
                    {started});
      !r)
    return r;
  if (auto r = exec(conn,
                    "DELETE FROM operations WHERE doc ->> '$.trash.kind' = 'patent' AND doc ->> '$.finalizingAt' < ?1",
                    {started});
      !r)
    return r;
  // The version is stored even when the flag stayed set: the export is new, though it already lags
  // behind the table.
  return store_export_version(conn, database_id, "patent", version);
}

StoreResult<void> finalize_kind_export(Connection& conn, std::string_view database_id, std::string_view kind,
                                       std::int64_t version, std::int64_t counter, std::int64_t started) {
  auto k = counted_kind(kind);
  if (!k) return std::unexpected(k.error());
  const std::string w(*k);
  // Compares and clears in one statement. If the counter was read as 2 and has since gone to 3, no
  // row matches, the column keeps 3 and the call goes on without an error.
  if (auto r = exec(conn, "UPDATE databases SET " + w + "ExportDirty = 0 WHERE " + w + "ExportDirty = ?1", {counter});
      !r)
    return r;
  // Runs whether or not the counter matched, as it depends only on the start time. The kind is
  // bound as a value here, while above it is part of a column name.
  if (auto r = exec(conn, "DELETE FROM operations WHERE doc ->> '$.trash.kind' = ?1 AND doc ->> '$.finalizingAt' < ?2",
                    {*k, started});
      !r)
    return r;
  return store_export_version(conn, database_id, *k, version);
}

}  // namespace zentrova::store
