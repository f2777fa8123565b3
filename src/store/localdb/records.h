#pragma once
// Adding records, trashing products and records, and taking records out of
// the trash again.
#include <string>
#include <string_view>
#include <vector>

#include "store/localdb/mutation.h"

namespace zentrova::store {

// records:insert: {"inserted", "duplicates"}; a trashed record asked for
// again comes back from the trash and counts as inserted.
StoreResult<void> records_insert(MutationContext& ctx, const Json& args);

// records:cache: stores the fetched documents of papers or standards (only
// their listed columns), or marks them missing; null.
StoreResult<void> records_cache(MutationContext& ctx, const Json& args);

// The key column followed by the export columns of a record kind; empty for
// any other word.
std::vector<std::string_view> record_kind_columns(std::string_view kind);

// products:remove, products:removeMany: the trash operation's id, or null
// when nothing was trashed.
StoreResult<void> products_remove(MutationContext& ctx, const Json& args);
StoreResult<void> products_remove_many(MutationContext& ctx, const Json& args);
// records:removeMany: {"removed": every existing row asked for, in request order}.
StoreResult<void> records_remove_many(MutationContext& ctx, const Json& args);

// After the rows of `ids` lost their deletedAt: their trash operations give
// back the record pages and page-setting fragments trashed with them, and
// shrink (or disappear when nothing is left in them).
StoreResult<void> restore_from_trash(Connection& conn, std::string_view kind, const std::vector<std::string>& ids);

// The trashed record keys of a kind, one group per trash operation and a last
// group of the other flagged rows, each cut into chunks of 8,000.
StoreResult<std::vector<std::vector<std::string>>> trashed_record_ids(Connection& conn, std::string_view kind);

}  // namespace zentrova::store
