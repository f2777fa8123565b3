#pragma once
// The named queries of media, notes, agent conversations and activity events.
#include <optional>
#include <string_view>

#include "store/localdb/sqlite.h"

namespace zentrova::store {

// Runs the query when `name` is one of these sixteen; none for any other name.
std::optional<StoreResult<Json>> run_media_query(Connection& conn, std::string_view name, const Json& params);

}  // namespace zentrova::store
