#pragma once
// The read side of a local database: fifty named queries, the same names and
// result shapes the cloud backend answers. A query never writes.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/localdb/database.h"

namespace zentrova::store {

StoreResult<Json> run_local_query(LocalDb& db, std::string_view name, const Json& params);
// The same answer as compact JSON text, the form it travels to the window in:
// byte for byte what writing run_local_query's value out gives, or its error.
// Lists of stored documents are copied from the stored texts where those are
// already in that form, without a tree per document.
StoreResult<std::string> run_local_query_text(LocalDb& db, std::string_view name, const Json& params);

// The record keys of a kind ("patent", "paper", "standard") that are in the
// trash: one group per trash operation (oldest first), then one group of the
// rows flagged deleted that no operation lists.
StoreResult<std::vector<std::vector<std::string>>> removed_record_groups(Connection& conn, std::string_view kind);

// Parameter readers shared by the queries. An integer is a JSON number
// written without fraction or exponent within the signed 64-bit range.
std::optional<std::int64_t> int_param(const Json& params, std::string_view key);
// A limit: the default when absent or not an integer, else clamped to 1..100.
std::int64_t limit_param(const Json& params, std::string_view key, std::int64_t fallback);
// An offset: 0 when absent or not an integer, negative values as 0.
std::int64_t offset_param(const Json& params, std::string_view key);

// The store's in-memory orderings ("less than" of two documents; use with a
// stable sort).
bool compare_by_creation_time(const Json& a, const Json& b);
bool compare_by_order(const Json& a, const Json& b);
int settings_field_rank(const Json& entry);
std::int64_t index_position(const Json& doc);

}  // namespace zentrova::store
