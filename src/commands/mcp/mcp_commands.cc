/*
 * Opens and closes agent sessions and passes the front end's answers to waiting tool calls.
 * Everything shared lives in McpState: sessions by token, waiting calls by id, and the one server
 * with its port. Stopping and resolving both take a call out of the state before answering it, and
 * do nothing for a call that is no longer there.
 */
#include "commands/mcp/mcp_commands.h"

#include <fmt/format.h>

#include "base/log.h"
#include "commands/mcp/mcp_rpc.h"
#include "commands/mcp/mcp_server.h"
#include "shell/bridge.h"
#include "shell/runtime.h"

namespace zentrova::commands::mcp {

namespace {

// What an agent program needs to reach this session, as compact JSON text.
std::string client_config(const std::string& url, const std::string& token) {
  Json server = Json::object();
  server["type"] = "http";
  server["url"] = url;
  server["timeout"] = 2147483647;
  server["headers"] = Json{{"Authorization", "Bearer " + token}};
  return shell::json_text(Json{{"mcpServers", Json{{"zentrova", std::move(server)}}}});
}

}  // namespace

std::expected<Json, std::string> mcp_start(const std::shared_ptr<McpState>& state, std::vector<ToolDescriptor> tools,
                                           std::optional<std::string> instructions, CallChannel on_call) {
  auto log = base::logger(kLogTarget);
  const std::string token = new_mcp_token();
  state->put_session(token, McpSession{std::move(tools), std::move(instructions), std::move(on_call)});

  // Held across the test and the bind, so that concurrent first starts bind one server. Port 0
  // means not bound yet; a failed start leaves it at 0 and the next one tries again.
  std::lock_guard lock(state->port_lock);
  if (state->port == 0) {
    auto server = McpServer::start(shell::Runtime::get().io(), state, state->settings.listen_address);
    if (!server) {
      // The token was never handed out: nothing can reach the session.
      state->remove_session(token);
      return std::unexpected(server.error());
    }
    state->server = *server;
    state->port = state->server->port();
    log->info("[mcp] local server listening port={}", state->port);
  }
  log->info("[mcp] sessions={}", state->session_count());

  const std::string url = fmt::format("http://127.0.0.1:{}/mcp", state->port);
  Json info = Json::object();
  info["url"] = url;
  info["config"] = client_config(url, token);
  info["token"] = token;
  return info;
}

void mcp_stop(McpState& state, const std::string& token) {
  // With the session removed first, a second stop of the same token ends here and logs nothing.
  if (!state.remove_session(token)) return;
  for (const auto& id : state.pending_ids_of(token))
    if (auto call = state.take_pending(id)) call->responder.send(ResolvedError{std::string(kCancelledText)});
  base::logger(kLogTarget)->info("[mcp] session closed, remaining={}", state.session_count());
}

void mcp_resolve(McpState& state, const std::string& id, std::optional<Json> value, std::optional<Json> content,
                 std::optional<Json> structured, std::optional<std::string> error) {
  // An answer that arrives after the time limit finds no call and is dropped.
  auto call = state.take_pending(id);
  if (!call) return;
  if (error)
    call->responder.send(ResolvedError{std::move(*error)});
  else if (content)
    call->responder.send(ResolvedStructured{std::move(*content), std::move(structured)});
  else
    call->responder.send(ResolvedValue{value ? std::move(*value) : Json(nullptr)});
}

}  // namespace zentrova::commands::mcp
