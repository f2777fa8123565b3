#pragma once
// The operation lifecycle on the store side. Undo and redo are planned by the
// front end from the operation log; the store only checks that every write
// still finds the state it expects and then applies all of them, or none.
#include "store/localdb/mutation.h"

namespace zentrova::store {

// operations:apply: {"status":"applied"} or {"status":"conflict","reason":...}.
StoreResult<void> operations_apply(MutationContext& ctx, const Json& args);
// operations:retire: takes operations off the undo history.
StoreResult<void> operations_retire(MutationContext& ctx, const Json& args);
// operations:finalize: purges what a trash operation trashed.
StoreResult<void> operations_finalize(MutationContext& ctx, const Json& args);

// Whether a stored document (none: no row) satisfies an expectation. With
// `expect` absent, `absent_wants_row` says whether a row must exist or must not.
bool expectation_met(const Json* expect, const std::optional<Json>& doc, bool absent_wants_row);

}  // namespace zentrova::store
