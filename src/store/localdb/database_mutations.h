#pragma once
// Mutations of the database's own document.
#include "store/localdb/mutation.h"

namespace zentrova::store {

// databases:customize: the icon (missing or null leaves it) and further
// coloured attribute ids (appended once each); the registry row's time is
// refreshed after the commit.
StoreResult<void> databases_customize(MutationContext& ctx, const Json& args);

}  // namespace zentrova::store
