/*
 * Declares the function that supplies the browser commands' rows for dispatch.
 */
#pragma once
#include <vector>

#include "commands/kit/dispatch.h"

namespace zentrova::commands::browser {

std::vector<kit::CommandRow> browser_rows();

}  // namespace zentrova::commands::browser
