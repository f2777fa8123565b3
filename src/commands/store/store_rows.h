#pragma once
// The store family's rows of the command table: argument keys, state and
// answers of every store, archive and skill file command.
#include <functional>
#include <vector>

#include "commands/kit/dispatch.h"

namespace zentrova::store {

// How a row tells every view that the store changed; by default a broadcast
// of "store://changed" through the application's bridge.
using AppChangedSink = std::function<void(commands::kit::CommandHost&, const commands::kit::Json&)>;
void broadcast_store_changed(commands::kit::CommandHost& host, const commands::kit::Json& payload);

std::vector<commands::kit::CommandRow> store_rows(AppChangedSink emit = broadcast_store_changed);

}  // namespace zentrova::store
