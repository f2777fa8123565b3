#pragma once
// Trash operations: one operation document remembers what was trashed
// together (under one stamp), so undo can bring it back and finalisation can
// delete it for good.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/localdb/sqlite.h"

namespace zentrova::store {

// The member of a trash block that lists the trashed items of a kind
// ("pages", "values", "products", ...; "records" for the record kinds and
// every unknown word).
std::string_view trash_list_member(std::string_view kind);

// The stamp for a new batch of trash: with a step whose newest operation is
// an unfinished trash operation of the kind (and page), that operation's
// deletedAt; otherwise `fallback`. Consecutive trash of one step thus shares
// one operation, and trash after any other operation starts a new one.
StoreResult<std::int64_t> trash_stamp(Connection& conn, std::string_view kind,
                                      const std::optional<std::string>& page,
                                      const std::optional<std::string>& step, std::int64_t fallback);

// Grows the step's newest operation by the block when it is a matching trash
// operation, or creates a new one; returns the operation's id.
StoreResult<std::string> move_to_trash(Connection& conn, const Json& block, const std::vector<std::string>& names,
                                       std::int64_t stamp, const std::optional<std::string>& step,
                                       const std::optional<std::string>& agent);

}  // namespace zentrova::store
