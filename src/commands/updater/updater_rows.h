#pragma once
// The update rows of the command table.
#include <vector>

#include "commands/kit/dispatch.h"

namespace zentrova::commands::updater {

std::vector<kit::CommandRow> updater_rows();

}  // namespace zentrova::commands::updater
