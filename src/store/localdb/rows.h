#pragma once
// Single-document reads and writes on one local database. None of these takes
// a lock, opens a transaction or notifies anyone: the caller holds the store's
// locks and chose the transaction, and the journal triggers record the writes
// while journaling is on.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "store/localdb/sqlite.h"

namespace zentrova::store {

// The member `key` of a query's or mutation's arguments when it is a string
// (the empty string included); otherwise "missing string arg: {key}".
StoreResult<std::string_view> string_arg(const Json& args, std::string_view key);

// The SQL name of a document table. No caller text reaches SQL: any name
// outside the list maps to the databases table.
std::string_view doc_table_name(std::string_view table);

// The row's document, none when no row has the id (trashed rows included).
StoreResult<std::optional<Json>> read_doc(Connection& conn, std::string_view table, std::string_view id);
// Stores the canonical text of the document; an id without a row changes nothing.
StoreResult<void> write_doc(Connection& conn, std::string_view table, std::string_view id, const Json& doc);
// Sets deletedAt unless the document already carries one; true when stamped.
StoreResult<bool> stamp_doc_deleted(Connection& conn, std::string_view table, std::string_view id,
                                    std::int64_t stamp);

// Every publication number in the order the patents were added.
StoreResult<std::vector<std::string>> all_patent_pubs(Connection& conn);

struct MediaFile {
  std::string name;
  std::string mime;
  std::vector<std::uint8_t> bytes;
};
// None when there is no such row; read failures read as a missing row.
std::optional<MediaFile> media_file_row(Connection& conn, std::string_view key);
// Stores the bytes under a new key and returns the key.
StoreResult<std::string> insert_media(Connection& conn, std::string_view name, std::string_view mime,
                                      std::span<const std::uint8_t> bytes,
                                      const std::optional<std::string>& hash);

// A product's display name: none without a row, else its non-empty "name",
// else "Untitled product".
StoreResult<std::optional<std::string>> product_name(Connection& conn, std::string_view product);

// Stores an event object built by build_activity_event.
StoreResult<void> insert_event(Connection& conn, const Json& event);

}  // namespace zentrova::store
