#pragma once
// Products and the record counts kept in the database document and the registry.
#include <string_view>

#include "store/localdb/mutation.h"
#include "store/localdb/registry.h"

namespace zentrova::store {

StoreResult<void> products_insert(MutationContext& ctx, const Json& args);
StoreResult<void> products_rename(MutationContext& ctx, const Json& args);
// Writes the listed cells of a product as values:update writes one cell; the
// note cells it empties go to the trash together.
StoreResult<void> products_update(MutationContext& ctx, const Json& args);

// Sets a product's name; no updated_at is written.
StoreResult<void> set_product_name(Connection& conn, std::string_view product, std::string_view name);

// Counts the live records and products and stores them in the database
// document's metadata.counts and in the registry row.
StoreResult<RecordCounts> recount_record_counts(Connection& conn, Connection& registry, std::string_view database_id);

// The mutations after which the counts are recounted.
bool mutation_changes_counts(std::string_view name);

}  // namespace zentrova::store
