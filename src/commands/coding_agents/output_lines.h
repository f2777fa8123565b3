#pragma once
// The output lines of an outside program, as the front end receives them: the
// record each line becomes. The agent sessions and the one-shot runs share it
// and the line splitting beneath it.
#include <string>
#include <string_view>

#include "base/line_splitter.h"

namespace zentrova::commands::coding_agents {

// {"type":<type>,"line":<line>}; bytes that are not UTF-8 become U+FFFD, so a
// program's stray byte costs that byte, not the rest of its output.
std::string line_event(std::string_view type, std::string_view line);

}  // namespace zentrova::commands::coding_agents
