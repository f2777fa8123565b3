#include "commands/ai/ai_rows.h"

#include "commands/ai/ai_state.h"

namespace zentrova::commands::ai {

using namespace kit;

std::vector<CommandRow> ai_rows() {
  return {
      // Only touches the map and the notifier: cheap enough for the main thread.
      row("cancel_ai_request", Mode::sync,
          wrap([](std::shared_ptr<AiState> s, const std::string& id) { cancel_ai_request(*s, id); },
               state<AiState>("state"), key<std::string>("id"))),
  };
}

}  // namespace zentrova::commands::ai
