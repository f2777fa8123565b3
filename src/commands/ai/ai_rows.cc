#include "commands/ai/ai_rows.h"

#include "commands/agent/command_line.h"
#include "commands/ai/ai_state.h"
#include "commands/ai/cli_run.h"
#include "commands/ai/proxy.h"
#include "shell/runtime.h"

namespace zentrova::commands::ai {

using namespace kit;

namespace {

// The page that made the call: the answer's channel lives there.
struct PageArg {
  using type = std::shared_ptr<shell::Page>;
  std::expected<type, std::string> read(Call& c) const { return c.request.page; }
  void document(kit::RowDoc&) const {}
};

// A read failure rejects the call; everything later travels on the channel
// and the call answers null once the request has ended.
void proxy_ai_request(RawArgs::type raw, std::shared_ptr<shell::Page> page, std::shared_ptr<AiState> ai,
                      std::shared_ptr<secrets::SecretsState> secrets, shell::Responder responder) {
  auto call = read_proxy_call(raw.first, raw.second);
  if (!call) return responder.reject(Json(call.error()));
  static const ProxyTargets targets = shipped_proxy_targets();
  start_proxy(std::move(*call), std::move(page), std::move(ai), std::move(secrets), targets,
              [responder]() mutable { responder.resolve(nullptr); });
}

// Answers null once the run has ended; only the request checks (kind,
// account, argument list, variables) reject.
void spawn_ai_cli_row(std::shared_ptr<AiState> ai, std::shared_ptr<harness::HarnessState> harness, std::string kind,
                      std::optional<std::string> account, std::string model, std::optional<std::string> system_prompt,
                      std::optional<std::vector<std::string>> args, std::optional<std::string> stdin_text,
                      std::optional<std::map<std::string, std::string>> env, std::optional<std::string> cancel_id,
                      std::shared_ptr<shell::Channel> channel, shell::Responder responder) {
  CliRunArgs run{std::move(kind),
                 std::move(account),
                 std::move(model),
                 std::move(system_prompt),
                 std::move(stdin_text),
                 std::move(env).value_or(std::map<std::string, std::string>{}),
                 std::move(cancel_id),
                 std::move(args)};
  auto started = spawn_ai_cli(
      shell::Runtime::get().io(), std::move(ai), *harness, agent::user_home_dir(), std::move(run),
      [channel](std::string record) { return channel->send_text(std::move(record)); },
      [channel, responder]() mutable {
        channel->end();
        responder.resolve(nullptr);
      },
      [channel](std::function<void()> resume) { channel->when_ready(std::move(resume)); });
  if (!started) responder.reject(Json(started.error()));
}

}  // namespace

std::vector<CommandRow> ai_rows() {
  return {
      // The transfer waits on the server for as long as its limits allow: it
      // runs on the HTTP client's own threads, never on the shared pool.
      row("proxy_ai_request", Mode::async,
          wrap_later(&proxy_ai_request, raw_args(), PageArg{}, state<AiState>("state"),
                     state<secrets::SecretsState>("secrets"))),
      // Only touches the map and the notifier: cheap enough for the main thread.
      row("cancel_ai_request", Mode::sync,
          wrap([](std::shared_ptr<AiState> s, const std::string& id) { cancel_ai_request(*s, id); },
               state<AiState>("state"), key<std::string>("id"))),
      // The kind is read as text so that the body, not the argument rules,
      // refuses an unknown one.
      row("spawn_ai_cli", Mode::async,
          wrap_later(&spawn_ai_cli_row, state<AiState>("state"), state<harness::HarnessState>("harness"),
                     key<std::string>("kind"), opt<std::string>("account"), key<std::string>("model"),
                     opt<std::string>("systemPrompt"), opt<std::vector<std::string>>("args"),
                     opt<std::string>("stdin"), opt<std::map<std::string, std::string>>("env"),
                     opt<std::string>("cancelId"), channel("onEvent"))),
      row("detect_ai_cli", Mode::async,
          wrap([](std::shared_ptr<harness::HarnessState> h, const std::string& kind) { return detect_ai_cli(*h, kind); },
               state<harness::HarnessState>("harness"), key<std::string>("kind"))),
  };
}

}  // namespace zentrova::commands::ai
