#pragma once
// The window rows of the command table.
#include <vector>

#include "commands/kit/dispatch.h"

namespace zentrova::commands::window {

std::vector<kit::CommandRow> window_rows();

// The window plugin's commands that have bodies of their own (the title bar's
// and full screen's), answered before the shell's plugin host.
std::vector<kit::CommandRow> window_plugin_rows();

}  // namespace zentrova::commands::window
