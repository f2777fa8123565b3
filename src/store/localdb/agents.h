#pragma once
// Agent conversations (one agents row and its numbered messages) and the
// import of activity events.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "store/localdb/mutation.h"

namespace zentrova::store {

StoreResult<void> agents_insert(MutationContext& ctx, const Json& args);
StoreResult<void> agents_append(MutationContext& ctx, const Json& args);
StoreResult<void> agents_update_order(MutationContext& ctx, const Json& args);
StoreResult<void> events_import(MutationContext& ctx, const Json& args);

StoreResult<std::int64_t> max_message_seq(Connection& conn, std::string_view agent);

// After an append: lastMessageAt = time, a blank title filled, an error marks
// the conversation failed.
StoreResult<void> touch_agent(Connection& conn, std::string_view agent, std::int64_t time,
                              const std::optional<std::string>& title, const std::optional<std::string>& error);

// Sets the order when one is given; updated_at is set either way.
StoreResult<void> set_agent_order(Connection& conn, std::string_view agent, const std::optional<Json>& order);

}  // namespace zentrova::store
