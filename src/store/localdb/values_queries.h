#pragma once
// The named queries of attributes, values and claim mappings.
#include <optional>
#include <string_view>

#include "store/localdb/sqlite.h"

namespace zentrova::store {

// Runs the query when `name` is one of these fifteen; none for any other name.
std::optional<StoreResult<Json>> run_values_query(Connection& conn, std::string_view name, const Json& params);

}  // namespace zentrova::store
