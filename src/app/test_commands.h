#pragma once
// Commands that exist only in test builds: they exercise the dispatch, the
// argument kinds, raw bodies, channels and events end to end.
#include <string>
#include <vector>

#include "commands/kit/dispatch.h"

namespace zentrova::app {

// The shipped rows plus the test rows.
const commands::kit::CommandTable& test_command_table();

// The tags of the `test_record_call` calls in the order they were dispatched
// (main thread only; a test clears it before it sends).
std::vector<std::string>& recorded_calls();

}  // namespace zentrova::app
