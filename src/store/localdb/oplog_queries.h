#pragma once
// The named queries of the operation log and the trash.
#include <optional>
#include <string_view>

#include "store/localdb/sqlite.h"

namespace zentrova::store {

// Runs the query when `name` is one of these eight; none for any other name.
std::optional<StoreResult<Json>> run_oplog_query(Connection& conn, std::string_view name, const Json& params);

}  // namespace zentrova::store
