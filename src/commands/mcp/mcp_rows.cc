/*
 * Binds three MCP commands to the command table, each with a name, a run mode and a wrapped
 * function whose parameters are filled in order from the shared McpState and from keys of the
 * argument object. The reader specialization hands the "tools" list to read_tool_descriptors, so a
 * malformed list comes back as an argument error before a session is started. The wrapped
 * functions hold no state of their own and pass straight on to the mcp_ functions.
 */
#include "commands/mcp/mcp_rows.h"

#include "commands/mcp/mcp_commands.h"

// The "tools" argument: a list of descriptors, each keeping its members.
template <>
struct zentrova::commands::kit::JsonReader<std::vector<zentrova::commands::mcp::ToolDescriptor>> {
  static constexpr std::string_view ts_type = "unknown[]";
  static std::expected<std::vector<zentrova::commands::mcp::ToolDescriptor>, std::string> read(const Json& j) {
    return zentrova::commands::mcp::read_tool_descriptors(j);
  }
};

namespace zentrova::commands::mcp {

using namespace kit;

namespace {

std::expected<Json, std::string> start(std::shared_ptr<McpState> state, std::vector<ToolDescriptor> tools,
                                       std::optional<std::string> instructions,
                                       std::shared_ptr<shell::Channel> on_call) {
  // The callback holds its own copy of the shared pointer, so the channel outlives this call for
  // as long as the callback is kept.
  return mcp_start(state, std::move(tools), std::move(instructions),
                   [on_call](const Json& record) { return on_call->send(record); });
}

}  // namespace

std::vector<CommandRow> mcp_rows() {
  return {
      row("mcp_start", Mode::async,
          wrap(&start, state<McpState>("state"), key<std::vector<ToolDescriptor>>("tools"), opt<std::string>("instructions"),
               channel("onCall"))),
      row("mcp_stop", Mode::sync,
          wrap([](std::shared_ptr<McpState> s, const std::string& token) { mcp_stop(*s, token); },
               state<McpState>("state"), key<std::string>("token"))),
      // Never blocks: the one-shot answer completes at once.
      row("mcp_resolve", Mode::inline_,
          wrap(
              [](std::shared_ptr<McpState> s, const std::string& id, std::optional<Json> value,
                 std::optional<Json> content, std::optional<Json> structured, std::optional<std::string> error) {
                // The optionals go on as they came; choosing the outcome among them is left to
                // mcp_resolve.
                mcp_resolve(*s, id, std::move(value), std::move(content), std::move(structured), std::move(error));
              },
              state<McpState>("state"), key<std::string>("id"), opt<Json>("value"), opt<Json>("content"),
              opt<Json>("structured"), opt<std::string>("error"))),
  };
}

}  // namespace zentrova::commands::mcp
