#pragma once
// Page and chart mutations besides creation and renaming: moving, icons,
// chart sizes and orders, and taking a chart off its dashboard.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/localdb/mutation.h"

namespace zentrova::store {

// A document field update: read, change, stamp updated_at with the clock
// (not the mutation's time), write back; "doc not found: {table}/{id}" when
// the row is missing.
StoreResult<void> update_doc(Connection& conn, std::string_view table, std::string_view id,
                             const std::function<void(Json&)>& change);

// The list attributes a chart configuration colours, without repeats.
std::vector<std::string> chart_colored_attributes(const Json& config);

// The settings of a new table page showing records of `object`.
Json default_page_settings(const std::optional<std::string>& object);

StoreResult<void> pages_insert(MutationContext& ctx, const Json& args);
StoreResult<void> charts_insert(MutationContext& ctx, const Json& args);
StoreResult<void> charts_update(MutationContext& ctx, const Json& args);
StoreResult<void> pages_move(MutationContext& ctx, const Json& args);
StoreResult<void> pages_update(MutationContext& ctx, const Json& args);
StoreResult<void> pages_remove(MutationContext& ctx, const Json& args);
StoreResult<void> pages_customize(MutationContext& ctx, const Json& args);
StoreResult<void> charts_resize(MutationContext& ctx, const Json& args);
StoreResult<void> charts_move(MutationContext& ctx, const Json& args);
StoreResult<void> charts_remove(MutationContext& ctx, const Json& args);

}  // namespace zentrova::store
