#pragma once
// The window rows of the command table.
#include <vector>

#include "commands/kit/dispatch.h"

namespace zentrova::commands::window {

std::vector<kit::CommandRow> window_rows();

}  // namespace zentrova::commands::window
