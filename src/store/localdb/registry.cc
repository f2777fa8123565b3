/*
 * Stores folders, databases and tags as SQLite rows, with the schema steps that create them, the
 * queries that list them and the operations that change them. Trashing is a soft delete: deletedAt
 * holds a timestamp while a row is in the trash and NULL while it is live. Trashing a folder gives
 * its live subtree one shared stamp, and restoring or purging compares against that stamp to pick
 * out the rows that went in together. Permanent folder removal takes several calls:
 * collect_folder_purge names the databases to remove and detaches what must survive, then the
 * database rows go, then delete_folder_row runs.
 */
#include "store/localdb/registry.h"

#include <algorithm>
#include <tuple>
#include <unordered_map>

#include "base/json_members.h"
#include "store/localdb/ids.h"
#include "store/state/open.h"

namespace zentrova::store {

// The steps depend on their order, since later ones alter tables that earlier ones create.
// Deleting a folder cascades to its child folders but is restricted while a database still points
// at it, so databases must be deleted or detached first. Columns added as NOT NULL carry a default
// because SQLite requires one when altering a table. The partial indexes hold just the trashed
// rows.
const std::array<std::string_view, 4> kRegistryMigrations = {
    R"sql(
CREATE TABLE folders (
  id TEXT PRIMARY KEY,
  name TEXT NOT NULL,
  parent TEXT REFERENCES folders(id) ON DELETE CASCADE,
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL
) STRICT;
CREATE TABLE databases (
  id TEXT PRIMARY KEY,
  name TEXT NOT NULL,
  parent TEXT REFERENCES folders(id) ON DELETE RESTRICT,
  pinned INTEGER NOT NULL DEFAULT 0,
  numPatents INTEGER NOT NULL DEFAULT 0,
  numProducts INTEGER NOT NULL DEFAULT 0,
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL
) STRICT;
CREATE INDEX by_parent ON databases(parent);
)sql",
    R"sql(
CREATE TABLE tags (
  id TEXT PRIMARY KEY,
  name TEXT NOT NULL,
  color TEXT NOT NULL,
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL
) STRICT;
CREATE TABLE tag_databases (
  tag TEXT NOT NULL REFERENCES tags(id) ON DELETE CASCADE,
  database TEXT NOT NULL REFERENCES databases(id) ON DELETE CASCADE,
  PRIMARY KEY (tag, database)
) STRICT;
CREATE INDEX by_database ON tag_databases(database);
)sql",
    R"sql(
ALTER TABLE databases ADD COLUMN numPapers INTEGER NOT NULL DEFAULT 0;
ALTER TABLE databases ADD COLUMN numStandards INTEGER NOT NULL DEFAULT 0;
)sql",
    R"sql(
ALTER TABLE databases ADD COLUMN deletedAt INTEGER;
ALTER TABLE folders ADD COLUMN deletedAt INTEGER;
CREATE INDEX databases_by_deleted_at ON databases(deletedAt) WHERE deletedAt IS NOT NULL;
CREATE INDEX folders_by_deleted_at ON folders(deletedAt) WHERE deletedAt IS NOT NULL;
)sql",
};

namespace {

using base::json_member;
using base::WhenNone;

// The JSON keys are singular and differ from the column names, for example "patent" against
// numPatents, so a rename on one side does not carry over to the other.
constexpr auto kCountsMembers =
    std::tuple{json_member("patent", &RecordCounts::patent), json_member("product", &RecordCounts::product),
               json_member("paper", &RecordCounts::paper), json_member("standard", &RecordCounts::standard)};

// Optional keys are left out when absent, never written as null.
constexpr auto kDatabaseMembers = std::tuple{
    json_member("id", &DatabaseEntry::id), json_member("name", &DatabaseEntry::name),
    json_member("pinned", &DatabaseEntry::pinned), json_member("counts", &DatabaseEntry::counts),
    json_member("createdAt", &DatabaseEntry::created_at), json_member("updatedAt", &DatabaseEntry::updated_at),
    json_member("parent", &DatabaseEntry::parent, WhenNone::left_out),
    json_member("deletedAt", &DatabaseEntry::deleted_at, WhenNone::left_out)};

// A top-level folder has no "parent" key and a live one has no "deletedAt" key, so readers must
// test for presence rather than for null.
constexpr auto kFolderMembers = std::tuple{
    json_member("id", &FolderEntry::id), json_member("name", &FolderEntry::name),
    json_member("parent", &FolderEntry::parent, WhenNone::left_out),
    json_member("createdAt", &FolderEntry::created_at), json_member("updatedAt", &FolderEntry::updated_at),
    json_member("deletedAt", &FolderEntry::deleted_at, WhenNone::left_out)};

constexpr auto kTagMembers = std::tuple{
    json_member("id", &TagEntry::id), json_member("name", &TagEntry::name), json_member("color", &TagEntry::color),
    json_member("databases", &TagEntry::databases), json_member("createdAt", &TagEntry::created_at),
    json_member("updatedAt", &TagEntry::updated_at)};

}  // namespace

Json RecordCounts::to_json() const { return base::json_object<Json>(*this, kCountsMembers); }
Json DatabaseEntry::to_json() const { return base::json_object<Json>(*this, kDatabaseMembers); }
Json FolderEntry::to_json() const { return base::json_object<Json>(*this, kFolderMembers); }
Json TagEntry::to_json() const { return base::json_object<Json>(*this, kTagMembers); }

namespace {

using OptStamp = std::optional<std::int64_t>;

// Drops the number from a successful statement and passes an error through, for callers that
// report just success or failure.
StoreResult<void> ok_or(StoreResult<std::int64_t> r) {
  if (!r) return std::unexpected(r.error());
  return {};
}

// Turns a COUNT(*) query into a precondition check: a count of zero, or no value at all, becomes
// an error with the given message, while a failed query keeps its own error.
StoreResult<void> require_count(Connection& reg, std::string_view sql, std::string_view id,
                                std::string_view message) {
  auto n = query_int(reg, sql, {id});
  if (!n) return std::unexpected(n.error());
  if (n->value_or(0) == 0) return io_error(std::string(message));
  return {};
}

// Shared by both folder checks below, so a trashed target and a nonexistent one give the same
// message.
constexpr std::string_view kFolderMissing = "Target folder not found.";

// Accepts trashed folders as well as live ones, which restoring and walking up a parent chain both
// need.
StoreResult<void> require_folder(Connection& reg, std::string_view id) {
  return require_count(reg, "SELECT COUNT(*) FROM folders WHERE id = ?1", id, kFolderMissing);
}

// The stricter check for a folder that is about to receive something: a trashed one is refused, so
// new or moved items do not land inside the trash.
StoreResult<void> require_live_folder(Connection& reg, std::string_view id) {
  return require_count(reg, "SELECT COUNT(*) FROM folders WHERE id = ?1 AND deletedAt IS NULL",
                       id, kFolderMissing);
}

// Same test as require_live_folder, but a missing or trashed folder is an ordinary false here,
// because the restore operations react to it instead of failing.
StoreResult<bool> folder_is_live(Connection& reg, std::string_view id) {
  auto n = query_int(reg, "SELECT COUNT(*) FROM folders WHERE id = ?1 AND deletedAt IS NULL", {id});
  if (!n) return std::unexpected(n.error());
  return n->value_or(0) > 0;
}

StoreResult<void> require_tag(Connection& reg, std::string_view id) {
  return require_count(reg, "SELECT COUNT(*) FROM tags WHERE id = ?1", id, "Tag not found.");
}

struct Child {
  std::string id;
  // Empty while the row is live.
  OptStamp deleted_at;
};

// Lists direct children, live and trashed alike, from one of the two tables. The rows are copied
// out before returning, so callers can update those same rows while looping over the result.
StoreResult<std::vector<Child>> child_rows(Connection& reg, bool folders, std::string_view parent) {
  std::vector<Child> out;
  auto r = for_each_row(reg,
                        folders ? "SELECT id, deletedAt FROM folders WHERE parent = ?1"
                                : "SELECT id, deletedAt FROM databases WHERE parent = ?1",
                        {parent}, [&](Statement& s) { out.push_back({s.text(0), s.opt_int64(1)}); });
  if (!r) return std::unexpected(r.error());
  return out;
}

// A row's (deletedAt, parent), or none when there is no row.
StoreResult<std::optional<std::pair<OptStamp, std::optional<std::string>>>> stamp_and_parent(
    Connection& reg, std::string_view sql, std::string_view id) {
  // Stays empty when no row matches, which callers must tell apart from a row whose stamp and
  // parent are both NULL.
  std::optional<std::pair<OptStamp, std::optional<std::string>>> out;
  auto r = for_each_row(reg, sql, {id}, [&](Statement& s) {
    if (!out) out.emplace(s.opt_int64(0), s.opt_text(1));
  });
  if (!r) return std::unexpected(r.error());
  return out;
}

// The two optional layers mean different things: an empty outer one says there is no such row, an
// empty inner one says the row is live. A row trashed at 100 gives 100 inside both layers, so
// callers test the outer layer before reading the inner.
StoreResult<std::optional<OptStamp>> stamp_of(Connection& reg, std::string_view sql,
                                              std::string_view id) {
  std::optional<OptStamp> out;
  auto r = for_each_row(reg, sql, {id}, [&](Statement& s) {
    if (!out) out = s.opt_int64(0);
  });
  if (!r) return std::unexpected(r.error());
  return out;
}

bool listed(const std::vector<std::string>& v, const std::string& id) {
  return std::find(v.begin(), v.end(), id) != v.end();
}

// Breadth-first walk of a folder's subtree, descending only into child
// folders that `take` accepts.
template <class Take>
StoreResult<std::vector<std::string>> collect_subtree(Connection& reg, std::string_view root,
                                                      Take take) {
  // The root goes in without being offered to `take`, so the result is never empty and callers
  // must check the root's own state themselves.
  std::vector<std::string> folders{std::string(root)};
  // The vector is both queue and result and grows during the loop, so it is walked by index; a
  // push_back could invalidate iterators. The view of folders[i] handed to child_rows is no longer
  // used once that call returns.
  for (std::size_t i = 0; i < folders.size(); ++i) {
    auto children = child_rows(reg, true, folders[i]);
    if (!children) return std::unexpected(children.error());
    for (auto& c : *children) {
      // The listed check makes the walk end even if the stored parents form a loop, because no
      // folder is queued twice.
      if (take(c) && !listed(folders, c.id)) folders.push_back(std::move(c.id));
    }
  }
  return folders;
}

}  // namespace

// Returns trashed rows too, with deleted_at set, so separating live from trashed is left to the
// caller. The column numbers below follow the SELECT list and must change with it.
StoreResult<std::vector<DatabaseEntry>> list_databases(Connection& reg) {
  std::vector<DatabaseEntry> out;
  auto r = for_each_row(
      reg,
      "SELECT id, name, pinned, numPatents, numProducts, numPapers, numStandards, created_at, "
      "updated_at, parent, deletedAt FROM databases ORDER BY created_at DESC",
      {}, [&](Statement& s) {
        DatabaseEntry e;
        e.id = s.text(0);
        e.name = s.text(1);
        e.pinned = s.int64(2) != 0;
        // Filled by position, so the selected count columns must stay in the order of the fields
        // in RecordCounts.
        e.counts = {s.int64(3), s.int64(4), s.int64(5), s.int64(6)};
        e.created_at = s.int64(7);
        e.updated_at = s.int64(8);
        e.parent = s.opt_text(9);
        e.deleted_at = s.opt_int64(10);
        out.push_back(std::move(e));
      });
  if (!r) return std::unexpected(r.error());
  return out;
}

// Includes trashed folders, as list_databases does for databases. The entry is built by position,
// so the SELECT order has to match the field order of FolderEntry.
StoreResult<std::vector<FolderEntry>> list_folders(Connection& reg) {
  std::vector<FolderEntry> out;
  auto r = for_each_row(
      reg, "SELECT id, name, parent, created_at, updated_at, deletedAt FROM folders ORDER BY created_at DESC",
      {}, [&](Statement& s) {
        out.push_back({s.text(0), s.text(1), s.opt_text(2), s.int64(3), s.int64(4), s.opt_int64(5)});
      });
  if (!r) return std::unexpected(r.error());
  return out;
}

StoreResult<std::vector<TagEntry>> list_tags(Connection& reg) {
  // Links are grouped by tag in one pass first, which avoids a separate query for every tag.
  std::unordered_map<std::string, std::vector<std::string>> members;
  auto m = for_each_row(reg, "SELECT tag, database FROM tag_databases", {},
                        [&](Statement& s) { members[s.text(0)].push_back(s.text(1)); });
  if (!m) return std::unexpected(m.error());
  std::vector<TagEntry> out;
  auto r = for_each_row(
      reg, "SELECT id, name, color, created_at, updated_at FROM tags ORDER BY created_at DESC", {},
      [&](Statement& s) {
        TagEntry t{s.text(0), s.text(1), s.text(2), {}, s.int64(3), s.int64(4)};
        // Moving the list out is fine because tag ids are a primary key, so no later row will look
        // up the same entry. A tag without links keeps an empty list.
        if (auto it = members.find(t.id); it != members.end()) t.databases = std::move(it->second);
        out.push_back(std::move(t));
      });
  if (!r) return std::unexpected(r.error());
  return out;
}

// Inserts a new row or refreshes the name, counts and updated_at of an existing one. On conflict,
// parent, pinned, created_at and deletedAt keep their stored values: passing pinned = false for a
// database already pinned leaves it pinned. The entry's deleted_at is never written, so this call
// neither trashes nor restores.
StoreResult<void> upsert_database_row(Connection& reg, const DatabaseEntry& e) {
  return ok_or(execute_cached(
      reg,
      "INSERT INTO databases (id, name, parent, pinned, numPatents, numProducts, numPapers, "
      "numStandards, created_at, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10) "
      "ON CONFLICT(id) DO UPDATE SET name = excluded.name, updated_at = excluded.updated_at, "
      "numPatents = excluded.numPatents, numProducts = excluded.numProducts, "
      "numPapers = excluded.numPapers, numStandards = excluded.numStandards",
      {std::string_view(e.id), std::string_view(e.name), sql_opt(e.parent),
       std::int64_t{e.pinned ? 1 : 0}, e.counts.patent, e.counts.product, e.counts.paper,
       e.counts.standard, e.created_at, e.updated_at}));
}

// A trashed database still counts as present.
StoreResult<bool> registry_has_database(Connection& reg, std::string_view id) {
  auto n = query_int(reg, "SELECT COUNT(*) FROM databases WHERE id = ?1", {id});
  if (!n) return std::unexpected(n.error());
  return n->value_or(0) > 0;
}

// Outer none means an unknown id, inner none a live database.
StoreResult<std::optional<OptStamp>> registry_database_deleted_at(Connection& reg,
                                                                  std::string_view id) {
  return stamp_of(reg, "SELECT deletedAt FROM databases WHERE id = ?1", id);
}

// Deletes the row for good, and its tag links go through the schema's cascade. A fence makes the
// delete conditional on the row still carrying that exact deletedAt. With fence 100, a row stamped
// 100 is deleted, while one since restored, or trashed again at 200, is kept and the result is
// false.
StoreResult<bool> registry_delete_database(Connection& reg, std::string_view id,
                                           std::optional<std::int64_t> fence) {
  auto row = registry_database_deleted_at(reg, id);
  if (!row) return std::unexpected(row.error());
  // A row that is already gone counts as success without a fence, but as a mismatch with one.
  if (!*row) return !fence.has_value();
  // Compares two optionals, so a live row (no stamp) never equals a fence that has a value.
  if (fence && **row != fence) return false;
  if (auto r = execute_cached(reg, "DELETE FROM databases WHERE id = ?1", {id}); !r)
    return std::unexpected(r.error());
  return true;
}

// Returns the stamp that is in force afterwards, which callers can later pass as a fence.
StoreResult<std::int64_t> trash_database_row(Connection& reg, std::string_view id, std::int64_t now) {
  auto row = registry_database_deleted_at(reg, id);
  if (!row) return std::unexpected(row.error());
  if (!*row) return io_error("unknown local database: " + std::string(id));
  // An already trashed row keeps its first stamp. Overwriting it would cut the row off from the
  // folder it was trashed with, since restore_folder_row matches on equal stamps.
  if (**row) return ***row;
  if (auto r = execute_cached(reg, "UPDATE databases SET deletedAt = ?2 WHERE id = ?1", {id, now}); !r)
    return std::unexpected(r.error());
  return now;
}

// The result says whether the database had to be moved to the top level, not whether a restore
// took place: a row that was already live and one restored in place both give false.
StoreResult<bool> restore_database_row(Connection& reg, std::string_view id) {
  auto row = stamp_and_parent(reg, "SELECT deletedAt, parent FROM databases WHERE id = ?1", id);
  if (!row) return std::unexpected(row.error());
  if (!*row) return io_error("unknown local database: " + std::string(id));
  const auto& [stamp, parent] = **row;
  if (!stamp) return false;
  // A database without a parent has nothing that could be trashed above it, so it is restored in
  // place.
  bool parent_live = true;
  if (parent) {
    auto live = folder_is_live(reg, *parent);
    if (!live) return std::unexpected(live.error());
    parent_live = *live;
  }
  if (parent_live) {
    if (auto r = execute_cached(reg, "UPDATE databases SET deletedAt = NULL WHERE id = ?1", {id}); !r)
      return std::unexpected(r.error());
    return false;
  }
  // The folder is still in the trash or gone, so the link is cleared in the same statement;
  // otherwise a live database would sit inside a trashed folder. This branch also bumps
  // updated_at, because the row's place has changed.
  if (auto r = execute_cached(
          reg, "UPDATE databases SET deletedAt = NULL, parent = NULL, updated_at = ?2 WHERE id = ?1",
          {id, now_millis()});
      !r)
    return std::unexpected(r.error());
  return true;
}

// No target means the top level, stored as a NULL parent. A given target must be a live folder.
StoreResult<void> move_database_row(Connection& reg, std::string_view id,
                                    const std::optional<std::string>& target) {
  if (target) {
    if (auto r = require_live_folder(reg, *target); !r) return r;
  }
  return ok_or(execute_cached(reg, "UPDATE databases SET parent = ?2, updated_at = ?3 WHERE id = ?1",
                              {id, sql_opt(target), now_millis()}));
}

StoreResult<FolderEntry> insert_folder(Connection& reg, std::string_view name,
                                       const std::optional<std::string>& parent) {
  if (parent) {
    if (auto r = require_live_folder(reg, *parent); !r) return std::unexpected(r.error());
  }
  // Read once so that created_at and updated_at start out equal, both in the row and in the
  // returned entry.
  std::int64_t now = now_millis();
  FolderEntry f{new_local_id(), std::string(name), parent, now, now, std::nullopt};
  auto r = execute_cached(
      reg, "INSERT INTO folders (id, name, parent, created_at, updated_at) VALUES (?1, ?2, ?3, ?4, ?5)",
      {std::string_view(f.id), name, sql_opt(parent), now, now});
  if (!r) return std::unexpected(r.error());
  return f;
}

StoreResult<void> rename_folder_row(Connection& reg, std::string_view id, std::string_view name) {
  if (auto r = require_folder(reg, id); !r) return r;
  return ok_or(execute_cached(reg, "UPDATE folders SET name = ?2, updated_at = ?3 WHERE id = ?1",
                              {id, name, now_millis()}));
}

// Before writing, walks from the target up to the top level and refuses the move if it meets the
// folder being moved. With A containing B containing C, moving A into C visits C, then B, then A
// and fails; moving C into A visits A alone and goes ahead.
StoreResult<void> move_folder_row(Connection& reg, std::string_view id,
                                  const std::optional<std::string>& target) {
  if (auto r = require_folder(reg, id); !r) return r;
  if (target) {
    if (auto r = require_live_folder(reg, *target); !r) return r;
    std::optional<std::string> cur = target;
    std::vector<std::string> seen;
    while (cur) {
      // Tested first in each round, so choosing the folder itself as target is caught at once.
      if (*cur == id) return io_error("Cannot nest a folder inside itself.");
      // Ancestors merely have to exist; liveness was already required of the target itself.
      if (auto r = require_folder(reg, *cur); !r) return r;
      // A parent chain that loops back on itself (never made by these
      // operations, but possible in a damaged file) must not hang the walk.
      if (listed(seen, *cur)) break;
      seen.push_back(*cur);
      std::optional<std::string> next;
      auto r = for_each_row(reg, "SELECT parent FROM folders WHERE id = ?1",
                            {std::string_view(*cur)}, [&](Statement& s) { next = s.opt_text(0); });
      if (!r) return r;
      cur = std::move(next);
    }
  }
  return ok_or(execute_cached(reg, "UPDATE folders SET parent = ?2, updated_at = ?3 WHERE id = ?1",
                              {id, sql_opt(target), now_millis()}));
}

// Trashes a folder and whatever is live beneath it under the single stamp `now`, and returns the
// stamp in force. If a database inside was trashed at 100 and the folder follows at 200, that
// database stays at 100 and its live siblings get 200, so restoring the folder later brings back
// just the siblings.
StoreResult<std::int64_t> trash_folder_row(Connection& reg, std::string_view id, std::int64_t now) {
  if (auto r = require_folder(reg, id); !r) return std::unexpected(r.error());
  auto stamp = stamp_of(reg, "SELECT deletedAt FROM folders WHERE id = ?1", id);
  if (!stamp) return std::unexpected(stamp.error());
  // Trashing twice is a no-op that reports the first stamp.
  if (*stamp && **stamp) return ***stamp;
  auto tx = Transaction::begin(reg);
  if (!tx) return std::unexpected(tx.error());
  // Collected before the updates start, since the filter reads the same deletedAt column that they
  // set. A child folder already in the trash is skipped together with its contents.
  auto folders = collect_subtree(reg, id, [](const Child& c) { return !c.deleted_at; });
  if (!folders) return std::unexpected(folders.error());
  for (const auto& f : *folders) {
    std::string_view fid = f;
    if (auto r = execute_cached(reg, "UPDATE folders SET deletedAt = ?2 WHERE id = ?1 AND deletedAt IS NULL",
                                {fid, now});
        !r)
      return std::unexpected(r.error());
    // The NULL test keeps databases that were trashed earlier on their own stamps.
    if (auto r = execute_cached(
            reg, "UPDATE databases SET deletedAt = ?2 WHERE parent = ?1 AND deletedAt IS NULL", {fid, now});
        !r)
      return std::unexpected(r.error());
  }
  if (auto r = tx->commit(); !r) return std::unexpected(r.error());
  return now;
}

// Reverses trash_folder_row for rows carrying the folder's own stamp; items trashed separately
// stay in the trash. Returns true when the folder had to move to the top level, and false when it
// was restored in place or was not trashed.
StoreResult<bool> restore_folder_row(Connection& reg, std::string_view id) {
  if (auto r = require_folder(reg, id); !r) return std::unexpected(r.error());
  auto row = stamp_and_parent(reg, "SELECT deletedAt, parent FROM folders WHERE id = ?1", id);
  if (!row) return std::unexpected(row.error());
  if (!*row || !(*row)->first) return false;
  // Kept in a local because the updates below clear the column, and the stamp is needed for
  // matching until the last of them.
  const std::int64_t s = *(*row)->first;
  const auto parent = (*row)->second;
  auto tx = Transaction::begin(reg);
  if (!tx) return std::unexpected(tx.error());
  // A live child has no stamp and so never equals s, which means the walk does not pass through
  // it.
  auto folders = collect_subtree(reg, id, [s](const Child& c) { return c.deleted_at == s; });
  if (!folders) return std::unexpected(folders.error());
  for (const auto& f : *folders) {
    std::string_view fid = f;
    if (auto r = execute_cached(reg, "UPDATE folders SET deletedAt = NULL WHERE id = ?1 AND deletedAt = ?2",
                                {fid, s});
        !r)
      return std::unexpected(r.error());
    if (auto r = execute_cached(
            reg, "UPDATE databases SET deletedAt = NULL WHERE parent = ?1 AND deletedAt = ?2", {fid, s});
        !r)
      return std::unexpected(r.error());
  }
  bool moved = false;
  // Just the root needs this check: the other restored folders were reached through parents that
  // are restored in the same transaction.
  if (parent) {
    auto live = folder_is_live(reg, *parent);
    if (!live) return std::unexpected(live.error());
    if (!*live) {
      if (auto r = execute_cached(reg, "UPDATE folders SET parent = NULL, updated_at = ?2 WHERE id = ?1",
                                  {id, now_millis()});
          !r)
        return std::unexpected(r.error());
      moved = true;
    }
  }
  if (auto r = tx->commit(); !r) return std::unexpected(r.error());
  return moved;
}

// Prepares a permanent folder delete without deleting anything. It returns the databases that
// belong to the purge and moves to the top level those children that do not, so that the folder
// cascade cannot take them along. The result is none when the folder is missing or its stamp
// differs from the fence. The stamp it returns can serve as the fence for the deletes that follow.
StoreResult<std::optional<FolderPurge>> collect_folder_purge(Connection& reg, std::string_view id,
                                                             std::optional<std::int64_t> fence) {
  auto row = stamp_of(reg, "SELECT deletedAt FROM folders WHERE id = ?1", id);
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::optional<FolderPurge>{};
  const OptStamp own = **row;
  if (fence && own != fence) return std::optional<FolderPurge>{};
  const OptStamp s = fence ? fence : own;
  const bool purged_is_live = !own.has_value();
  // Purging a live folder takes everything below it, trashed or not. Purging a folder trashed at
  // 200 takes rows stamped 200; a child stamped 100, or a live one, is detached instead.
  auto same_purge = [&](const Child& c) { return purged_is_live || c.deleted_at == s; };

  const std::int64_t t = now_millis();
  auto tx = Transaction::begin(reg);
  if (!tx) return std::unexpected(tx.error());
  std::vector<std::string> folders{std::string(id)};
  FolderPurge out{own, {}};
  for (std::size_t i = 0; i < folders.size(); ++i) {
    // A copy rather than a reference, because the push_back below may reallocate the vector while
    // this id is still needed for the database query.
    const std::string folder = folders[i];
    auto children = child_rows(reg, true, folder);
    if (!children) return std::unexpected(children.error());
    for (auto& c : *children) {
      if (same_purge(c)) {
        // Child folders are queued for the walk but not returned, as their rows disappear through
        // the cascade when the top folder is deleted.
        if (!listed(folders, c.id)) folders.push_back(std::move(c.id));
      } else if (auto r = execute_cached(reg, "UPDATE folders SET parent = NULL, updated_at = ?2 WHERE id = ?1",
                                         {std::string_view(c.id), t});
                 !r) {
        return std::unexpected(r.error());
      }
    }
    // Runs for every folder in the purge, because a database left pointing at any of them would
    // block the delete through the RESTRICT reference.
    auto dbs = child_rows(reg, false, folder);
    if (!dbs) return std::unexpected(dbs.error());
    for (auto& c : *dbs) {
      if (same_purge(c)) {
        if (!listed(out.databases, c.id)) out.databases.push_back(std::move(c.id));
      } else if (auto r = execute_cached(reg, "UPDATE databases SET parent = NULL, updated_at = ?2 WHERE id = ?1",
                                         {std::string_view(c.id), t});
                 !r) {
        return std::unexpected(r.error());
      }
    }
  }
  if (auto r = tx->commit(); !r) return std::unexpected(r.error());
  return std::optional<FolderPurge>(std::move(out));
}

// Child folders go with the row through the cascade. Without a fence the delete is unconditional;
// with one, a folder restored or trashed again in the meantime does not match and stays, and that
// is not reported as an error.
StoreResult<void> delete_folder_row(Connection& reg, std::string_view id,
                                    std::optional<std::int64_t> fence) {
  return ok_or(execute_cached(reg, "DELETE FROM folders WHERE id = ?1 AND (?2 IS NULL OR deletedAt = ?2)",
                              {id, sql_opt(fence)}));
}

StoreResult<TagEntry> insert_tag(Connection& reg, std::string_view name, std::string_view color) {
  std::int64_t now = now_millis();
  // A new tag starts with no databases; links are made through replace_database_tags.
  TagEntry t{new_local_id(), std::string(name), std::string(color), {}, now, now};
  auto r = execute_cached(
      reg, "INSERT INTO tags (id, name, color, created_at, updated_at) VALUES (?1, ?2, ?3, ?4, ?5)",
      {std::string_view(t.id), name, color, now, now});
  if (!r) return std::unexpected(r.error());
  return t;
}

// Changes just the values that are given. COALESCE falls back to the stored column on NULL, so an
// absent name is kept, while an empty string is a value and does overwrite it. updated_at moves
// even when both are absent.
StoreResult<void> update_tag_row(Connection& reg, std::string_view id,
                                 const std::optional<std::string>& name,
                                 const std::optional<std::string>& color) {
  if (auto r = require_tag(reg, id); !r) return r;
  return ok_or(execute_cached(reg,
                              "UPDATE tags SET name = COALESCE(?2, name), color = COALESCE(?3, color), "
                              "updated_at = ?4 WHERE id = ?1",
                              {id, sql_opt(name), sql_opt(color), now_millis()}));
}

StoreResult<void> delete_tag_row(Connection& reg, std::string_view id) {
  if (auto r = require_tag(reg, id); !r) return r;
  // The tag's links go through the cascade; the databases themselves are untouched.
  return ok_or(execute_cached(reg, "DELETE FROM tags WHERE id = ?1", {id}));
}

// Makes `tags` the complete set for the database by clearing the old links and inserting the new
// ones in one transaction, so an empty list removes every tag from it. The list must not repeat an
// id, because (tag, database) is the primary key and a second insert fails.
StoreResult<void> replace_database_tags(Connection& reg, std::string_view database,
                                        const std::vector<std::string>& tags) {
  // Checked before the transaction begins, so an unknown tag is reported with its own message and
  // the existing links are left alone.
  for (const auto& t : tags) {
    if (auto r = require_tag(reg, t); !r) return r;
  }
  auto tx = Transaction::begin(reg);
  if (!tx) return std::unexpected(tx.error());
  if (auto r = execute_cached(reg, "DELETE FROM tag_databases WHERE database = ?1", {database}); !r)
    return std::unexpected(r.error());
  for (const auto& t : tags) {
    if (auto r = execute_cached(reg, "INSERT INTO tag_databases (tag, database) VALUES (?1, ?2)",
                                {std::string_view(t), database});
        !r)
      return std::unexpected(r.error());
  }
  // Reads the links just inserted, so it has to follow the loop. It stamps the tags in the new
  // set, including those that were linked before; a tag dropped by this call keeps its old
  // updated_at.
  if (auto r = execute_cached(
          reg, "UPDATE tags SET updated_at = ?1 WHERE id IN (SELECT tag FROM tag_databases WHERE database = ?2)",
          {now_millis(), database});
      !r)
    return std::unexpected(r.error());
  return tx->commit();
}

}  // namespace zentrova::store
