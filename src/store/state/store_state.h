#pragma once
// The store's managed state: one connection per file (the settings database,
// the registry, each local database), each opened on first use and kept for
// the life of the process, each behind its own lock. No caller ever holds a
// connection outside the holder's lock.
//
// Lock order: the map of local databases, then the registry inside it; the
// registry lock is never held while the map lock is taken, and the settings
// lock is never held with either.
#include <exception>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>

#include "base/log.h"
#include "store/localdb/database.h"
#include "store/localdb/export_state.h"
#include "store/localdb/mutation.h"
#include "store/localdb/query.h"
#include "store/localdb/registry.h"
#include "store/localdb/rows.h"
#include "store/localdb/sqlite.h"
#include "store/state/open.h"
#include "store/state/settings.h"

namespace zentrova::store {

// One path component: non-empty, not "." or "..", only ASCII letters, digits,
// "-" and "_". Fails with "invalid path segment: " and the text.
StoreResult<std::string_view> check_path_segment(std::string_view text);

// The segment rule for an id that names a local database file. "registry" is
// refused as well: that name is the registry's own file, which no database
// call may open, migrate or delete.
StoreResult<std::string_view> check_database_id(std::string_view id);

namespace detail {
template <class R>
struct is_store_result : std::false_type {};
template <class T>
struct is_store_result<StoreResult<T>> : std::true_type {};

void log_abnormal_end(std::string_view holder, std::string_view what);
}  // namespace detail

// A value behind a mutex that is marked poisoned when an operation ends
// abnormally (throws) while holding it; from then on every call answers Lock.
// An operation that returns an error does not poison it.
template <class T>
class PoisoningHolder {
 public:
  explicit PoisoningHolder(std::string_view name) : name_(name) {}

  template <class F>
  auto with(F&& op) -> std::invoke_result_t<F, T&> {
    using R = std::invoke_result_t<F, T&>;
    static_assert(detail::is_store_result<R>::value, "holder operations return StoreResult");
    std::lock_guard lock(mutex_);
    if (poisoned_) return std::unexpected(StoreError::lock());
    try {
      return op(value_);
    } catch (const std::exception& e) {
      poisoned_ = true;
      detail::log_abnormal_end(name_, e.what());
    } catch (...) {
      poisoned_ = true;
      detail::log_abnormal_end(name_, "unknown exception");
    }
    return std::unexpected(StoreError::lock());
  }

 private:
  std::mutex mutex_;
  bool poisoned_ = false;
  std::string_view name_;
  T value_{};
};

// Where an import fills a local database before it takes its name.
inline std::filesystem::path local_db_staging_path(const std::filesystem::path& file) {
  std::filesystem::path p = file;
  p += ".importing";
  return p;
}

class StoreState {
 public:
  // Creates the store folder (errors ignored), removes the obsolete
  // blobs/corpus folder and what imports cut short left under their staging
  // names; opens nothing.
  explicit StoreState(std::filesystem::path root);
  StoreState(const StoreState&) = delete;
  StoreState& operator=(const StoreState&) = delete;

  const std::filesystem::path& root() const { return root_; }
  const std::optional<std::filesystem::path>& columnar_root() const { return columnar_root_; }
  // Recorded once at start-up.
  void set_columnar_root(std::filesystem::path root) { columnar_root_ = std::move(root); }

  std::filesystem::path app_db_path() const { return root_ / "app.sqlite"; }
  std::filesystem::path registry_path() const { return root_ / "local" / "registry.sqlite"; }
  // The id must already have passed check_database_id or come from the registry.
  std::filesystem::path local_db_path(std::string_view id) const {
    return root_ / "local" / (std::string(id) + ".sqlite");
  }
  std::filesystem::path patents_blob_dir() const { return root_ / "blobs" / "patents"; }
  std::filesystem::path media_blob_dir() const { return root_ / "blobs" / "media"; }
  std::filesystem::path database_media_dir(std::string_view id) const {
    return media_blob_dir() / std::string(id);
  }
  std::filesystem::path skills_dir() const { return root_ / "skills"; }

  // Runs op(Connection&) on the settings database.
  template <class F>
  auto with_app_db(F&& op) {
    return app_db_.with([&](std::optional<Connection>& slot) -> std::invoke_result_t<F, Connection&> {
      if (!slot) {
        auto c = open_store_db(app_db_path(), kAppMigrations);
        if (!c) return std::unexpected(c.error());
        slot = std::move(*c);
      }
      return op(*slot);
    });
  }

  // Runs op(Connection&) on the registry.
  template <class F>
  auto with_registry(F&& op) {
    return registry_.with([&](std::optional<Connection>& slot) -> std::invoke_result_t<F, Connection&> {
      if (!slot) {
        auto c = open_store_db(registry_path(), kRegistryMigrations);
        if (!c) return std::unexpected(c.error());
        slot = std::move(*c);
      }
      return op(*slot);
    });
  }

  // Checks the id, takes the map lock, checks the registry (on every call, a
  // trashed database included), opens and caches the database on first use,
  // and runs op(LocalDb&) with the map lock held.
  template <class F>
  auto with_local_db(std::string_view id, F&& op) -> std::invoke_result_t<F, LocalDb&> {
    if (auto ok = check_database_id(id); !ok) return std::unexpected(ok.error());
    return local_dbs_.with([&](LocalMap& map) -> std::invoke_result_t<F, LocalDb&> {
      auto known = with_registry([&](Connection& reg) { return registry_has_database(reg, id); });
      if (!known) return std::unexpected(known.error());
      if (!*known) return std::unexpected(StoreError::io("unknown local database: " + std::string(id)));
      auto it = map.find(std::string(id));
      if (it == map.end()) {
        auto db = open_local_database(local_db_path(id));
        if (!db) return std::unexpected(db.error());
        it = map.emplace(std::string(id), std::move(*db)).first;
      }
      return op(it->second);
    });
  }

  // Runs op(forget) with the map lock held; forget() closes and drops the
  // cached connection of id, so that a database removed inside op leaves no
  // connection behind for a later database of the same id.
  template <class F>
  auto with_local_db_lock(std::string_view id, F&& op) {
    return local_dbs_.with([&](LocalMap& map) { return op([&] { map.erase(std::string(id)); }); });
  }

  // The settings database.
  StoreResult<std::optional<std::string>> app_kv_get(std::string_view key) {
    return with_app_db([&](Connection& c) { return kv_get(c, key); });
  }
  StoreResult<void> app_kv_set(std::string_view key, std::string_view value) {
    return with_app_db([&](Connection& c) { return kv_set(c, key, value); });
  }
  StoreResult<void> app_kv_delete(std::string_view key) {
    return with_app_db([&](Connection& c) { return kv_delete(c, key); });
  }
  StoreResult<std::vector<std::string>> app_optimistic_get(std::string_view database) {
    return with_app_db([&](Connection& c) { return optimistic_get_inserts(c, database); });
  }
  StoreResult<void> app_optimistic_set(std::string_view database, const std::vector<std::string>& pubs) {
    return with_app_db([&](Connection& c) { return optimistic_replace_inserts(c, database, pubs); });
  }

  // A named query of one local database, run while the map lock is held.
  StoreResult<Json> local_run_query(std::string_view id, std::string_view name, const Json& params) {
    return with_local_db(id, [&](LocalDb& db) { return run_local_query(db, name, params); });
  }
  // The same answer as compact JSON text.
  StoreResult<std::string> local_run_query_text(std::string_view id, std::string_view name, const Json& params) {
    return with_local_db(id, [&](LocalDb& db) { return run_local_query_text(db, name, params); });
  }

  // A named mutation of one local database, holding the map lock and, inside
  // it, the registry lock for the whole mutation.
  StoreResult<Json> local_apply_mutation(const MutationRequest& request) {
    return with_local_db(request.database_id, [&](LocalDb& db) {
      return with_registry([&](Connection& reg) { return apply_local_mutation(db, reg, request); });
    });
  }

  // The steps of the rebuild commands, each one call under the map lock so
  // that no lock is held while a rebuild fetches or builds.
  // None when the kind's export is not dirty.
  StoreResult<std::optional<KindExportInput>> local_kind_export_input(std::string_view id, std::string_view kind) {
    return with_local_db(id, [&](LocalDb& db) -> StoreResult<std::optional<KindExportInput>> {
      auto state = kind_export_state(db.conn, kind);
      if (!state) return std::unexpected(state.error());
      if (!state->dirty) return std::nullopt;
      auto records = kind_records(db.conn, kind);
      if (!records) return std::unexpected(records.error());
      return KindExportInput{*state, std::move(*records)};
    });
  }
  StoreResult<std::vector<std::string>> local_pending_patent_pubs(std::string_view id) {
    return with_local_db(id, [](LocalDb& db) { return pending_patent_pubs(db.conn); });
  }
  StoreResult<PatentExportInput> local_patent_corpus_update(std::string_view id, const std::vector<std::string>& cached,
                                                            const std::vector<std::string>& missing,
                                                            const std::vector<std::string>& unreadable) {
    return with_local_db(id, [&](LocalDb& db) -> StoreResult<PatentExportInput> {
      if (auto r = set_patent_corpus(db.conn, cached, missing, unreadable); !r) return std::unexpected(r.error());
      auto dirty = patent_export_dirty(db.conn);
      if (!dirty) return std::unexpected(dirty.error());
      auto version = patent_export_version(db.conn);
      if (!version) return std::unexpected(version.error());
      auto pubs = all_patent_pubs(db.conn);
      if (!pubs) return std::unexpected(pubs.error());
      return PatentExportInput{*version, *dirty, std::move(*pubs)};
    });
  }
  StoreResult<void> local_finalize_patent_export(std::string_view id, std::int64_t version, std::int64_t started) {
    return with_local_db(id, [&](LocalDb& db) { return finalize_patent_export(db.conn, id, version, started); });
  }
  StoreResult<void> local_finalize_kind_export(std::string_view id, std::string_view kind, std::int64_t version,
                                               std::int64_t counter, std::int64_t started) {
    return with_local_db(
        id, [&](LocalDb& db) { return finalize_kind_export(db.conn, id, kind, version, counter, started); });
  }

  // The registry.
  StoreResult<std::vector<DatabaseEntry>> local_db_list() {
    return with_registry([](Connection& r) { return list_databases(r); });
  }
  StoreResult<std::vector<FolderEntry>> local_folder_list() {
    return with_registry([](Connection& r) { return list_folders(r); });
  }
  StoreResult<std::vector<TagEntry>> local_tag_list() {
    return with_registry([](Connection& r) { return list_tags(r); });
  }
  StoreResult<bool> registry_has(std::string_view id) {
    return with_registry([&](Connection& r) { return registry_has_database(r, id); });
  }
  StoreResult<void> registry_upsert_database(const DatabaseEntry& entry) {
    return with_registry([&](Connection& r) { return upsert_database_row(r, entry); });
  }

 private:
  using LocalMap = std::unordered_map<std::string, LocalDb>;

  std::filesystem::path root_;
  std::optional<std::filesystem::path> columnar_root_;
  PoisoningHolder<std::optional<Connection>> app_db_{"settings"};
  PoisoningHolder<LocalMap> local_dbs_{"local databases"};
  PoisoningHolder<std::optional<Connection>> registry_{"registry"};
};

}  // namespace zentrova::store
