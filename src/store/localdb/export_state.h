#pragma once
// Corpus states of records and the bookkeeping of each kind's column export:
// whether it lags behind its table, which version is current, and the trash
// entries a finished rebuild no longer needs.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "store/localdb/database.h"

namespace zentrova::store {

// The answer of a patent export rebuild.
struct RebuildResult {
  bool rebuilt = false;
  std::int64_t export_version = 0;
  std::uint32_t fetched = 0;
  std::uint32_t missing = 0;
  std::uint32_t unreadable = 0;
  std::uint32_t pending = 0;

  Json to_json() const;
};

struct KindExportState {
  bool dirty = false;
  std::int64_t counter = 0;  // the raw dirty counter, read before a rebuild
  std::int64_t version = 0;
};

// Publications still waiting for their document, trashed rows included.
StoreResult<std::vector<std::string>> pending_patent_pubs(Connection& conn);
// Applies the lists in the order cached, missing, unreadable; stops at the
// first failure, keeping the updates before it.
StoreResult<void> set_patent_corpus(Connection& conn, const std::vector<std::string>& cached,
                                    const std::vector<std::string>& missing,
                                    const std::vector<std::string>& unreadable);
StoreResult<bool> patent_export_dirty(Connection& conn);
// metadata.export_versions.patent of the database document, 0 when absent.
StoreResult<std::int64_t> patent_export_version(Connection& conn);
StoreResult<void> mark_patent_export_dirty(Connection& conn);

// "paper" or "standard" only.
StoreResult<KindExportState> kind_export_state(Connection& conn, std::string_view kind);
// Every row of the kind in seq order, trashed ones included; the document is
// none when it is NULL or not JSON.
StoreResult<std::vector<std::pair<std::string, std::optional<Json>>>> kind_records(Connection& conn,
                                                                                 std::string_view kind);

// What a record rebuild reads in one step: the kind's export state and,
// because it is dirty, every record of the kind.
struct KindExportInput {
  KindExportState state;
  std::vector<std::pair<std::string, std::optional<Json>>> records;
};

// What a patent rebuild reads after recording the corpus states.
struct PatentExportInput {
  std::int64_t version = 0;
  bool dirty = false;
  std::vector<std::string> publications;  // every one, in seq order
};

// Records version `version` of the patent export whose rebuild started at
// `started`. The export stays dirty when a patent trash entry was finalised
// or a patent was added at or after the start: the new files cannot hold it.
StoreResult<void> finalize_patent_export(Connection& conn, std::string_view database_id, std::int64_t version,
                                         std::int64_t started);
// As above for papers and standards; `counter` is the dirty counter read
// before the rebuild, so a change counted meanwhile keeps the kind dirty.
StoreResult<void> finalize_kind_export(Connection& conn, std::string_view database_id, std::string_view kind,
                                       std::int64_t version, std::int64_t counter, std::int64_t started);

}  // namespace zentrova::store
