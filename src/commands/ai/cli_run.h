#pragma once
// One-shot runs of the outside coding-agent programs: the installed program
// of a kind started once with the caller's arguments, input text and
// variables, its output lines and exit code streamed as records, stoppable
// through `cancel_ai_request`; and whether a kind's program is installed.
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <nlohmann/json.hpp>

#include "commands/agent/line_pump.h"
#include "commands/ai/ai_state.h"
#include "commands/harness/harness_state.h"
#include "commands/kit/harness_kind.h"

namespace zentrova::commands::ai {

using kit::HarnessKind;

// What the caller asks of one run, as the front end sends it. The program's
// arguments are built here from the model and the system text.
struct CliRunArgs {
  std::string kind;
  std::optional<std::string> account;  // none or empty: no account
  std::string model;
  std::optional<std::string> system_prompt;
  std::optional<std::string> stdin_text;
  std::map<std::string, std::string> env;
  std::optional<std::string> cancel_id;
  // Only read to be refused: a list of the page's own is never run.
  std::optional<std::vector<std::string>> args;
};

// Checks the kind and finds the account's folder; a failure here rejects the
// call with its text and nothing is sent. Otherwise the run goes on `io` and
// answers through `send` alone: line and stderr records, then one exit
// record, or one error record; `done` runs once after the last record. The
// output pipes are not read while `ready` holds them off.
// `home` is the user's home folder, where a Codex run without an account
// finds ".codex".
std::expected<void, std::string> spawn_ai_cli(boost::asio::io_context& io, std::shared_ptr<AiState> ai,
                                              harness::HarnessState& harness,
                                              const std::optional<std::filesystem::path>& home, CliRunArgs args,
                                              RecordSink send, std::function<void()> done,
                                              agent::ReadyGate ready = {});

// {"installed","path","loggedIn"} for the kind's installed program, without
// starting it or asking whether it is signed in ("loggedIn" stays null).
std::expected<nlohmann::ordered_json, std::string> detect_ai_cli(const harness::HarnessState& harness,
                                                                 std::string_view kind);

}  // namespace zentrova::commands::ai
