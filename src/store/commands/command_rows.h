#pragma once
// The store's rows of the command table: argument keys, state and answers of
// every store and skill file command.
#include <functional>
#include <vector>

#include "app/dispatch.h"

namespace zentrova::store {

// How a row tells every view that the store changed; by default a broadcast
// of "store://changed" through the application's bridge.
using AppChangedSink = std::function<void(app::Application&, const app::Json&)>;
void broadcast_store_changed(app::Application& app, const app::Json& payload);

std::vector<app::CommandRow> store_command_rows(AppChangedSink emit = broadcast_store_changed);

}  // namespace zentrova::store
