#pragma once
// The columnar rows of the command table.
#include <vector>

#include "commands/kit/dispatch.h"

namespace zentrova::commands::columnar {

std::vector<kit::CommandRow> columnar_rows();

}  // namespace zentrova::commands::columnar
