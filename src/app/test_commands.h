#pragma once
// Commands that exist only in test builds: they exercise the dispatch, the
// argument kinds, raw bodies, channels and events end to end.
#include "commands/kit/dispatch.h"

namespace zentrova::app {

// The shipped rows plus the test rows.
const commands::kit::CommandTable& test_command_table();

}  // namespace zentrova::app
