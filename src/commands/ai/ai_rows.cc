#include "commands/ai/ai_rows.h"

#include "commands/ai/ai_state.h"
#include "commands/ai/proxy.h"

namespace zentrova::commands::ai {

using namespace kit;

namespace {

// The page that made the call: the answer's channel lives there.
struct PageArg {
  using type = std::shared_ptr<shell::Page>;
  std::expected<type, std::string> read(Call& c) const { return c.request.page; }
};

// A read failure rejects the call; everything later travels on the channel
// and the call answers null.
std::expected<void, std::string> proxy_ai_request(RawArgs::type raw, std::shared_ptr<shell::Page> page,
                                                  std::shared_ptr<AiState> ai,
                                                  std::shared_ptr<secrets::SecretsState> secrets) {
  auto call = read_proxy_call(raw.first, raw.second);
  if (!call) return std::unexpected(call.error());
  auto channel = std::make_shared<shell::Channel>(std::move(page), call->channel);
  static const ProxyTargets targets = shipped_proxy_targets();
  run_proxy(std::move(*call), *ai, *secrets, targets, [&](std::string record) { return channel->send_text(std::move(record)); });
  channel->end();
  return {};
}

}  // namespace

std::vector<CommandRow> ai_rows() {
  return {
      // The transfer blocks its thread while the answer streams: the blocking pool.
      row("proxy_ai_request", Mode::async,
          on_blocking_pool(wrap(&proxy_ai_request, raw_args(), PageArg{}, state<AiState>("state"),
                                state<secrets::SecretsState>("secrets")))),
      // Only touches the map and the notifier: cheap enough for the main thread.
      row("cancel_ai_request", Mode::sync,
          wrap([](std::shared_ptr<AiState> s, const std::string& id) { cancel_ai_request(*s, id); },
               state<AiState>("state"), key<std::string>("id"))),
  };
}

}  // namespace zentrova::commands::ai
