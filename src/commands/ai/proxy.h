#pragma once
// The AI request proxy: the page hands over a provider request without its
// key; the back end adds the stored key, sends it, and streams the answer
// back as records ("status", "chunk"s, then "done" or one "error").
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/ai/ai_state.h"
#include "commands/secrets/secret_commands.h"
#include "shell/bridge.h"

namespace zentrova::commands::ai {

using Json = nlohmann::ordered_json;

struct AiProvider {
  std::string_view name;
  std::string_view key_entry;
  std::string_view auth_header;
  std::string_view auth_prefix;
  std::string_view default_base;
};
const AiProvider* find_provider(std::string_view name);

// One call as read from its headers and raw body.
struct ProxyCall {
  std::uint32_t channel = 0;
  std::string provider, path, method;
  std::vector<std::pair<std::string, std::string>> request_headers;
  std::optional<std::string> upstream, cancel;
  std::string body;
};

// The call's parameters, or the text that rejects the call (nothing is sent).
std::expected<ProxyCall, std::string> read_proxy_call(const shell::Payload& payload,
                                                      const std::map<std::string, std::string>& headers);

// The base an "upstream" names: scheme, host and a port other than the
// scheme's default; or the error text.
std::expected<std::string, std::string> upstream_base_url(std::string_view upstream);

// Where the providers' keys may go; tests put their stand-in server here.
struct ProxyTargets {
  std::map<std::string, std::string, std::less<>> default_bases;  // by provider name
  // A server that never answers must not keep a request forever. A local
  // model may think for minutes before its first byte, so the stall limit is
  // generous; tests shorten these.
  std::chrono::milliseconds connect_limit{30'000};
  std::chrono::seconds stall_limit{300};
  std::chrono::milliseconds total_limit{60 * 60 * 1000};
};
ProxyTargets shipped_proxy_targets();

// {"type":"chunk","bytes":[…]} for `bytes` as JSON text, written without a
// JSON tree: a tree of numbers costs a node per byte.
std::string chunk_record(std::string_view bytes);

// Runs a read call to its end on the calling thread (one of the HTTP
// client's). Setting `stop` from any thread ends it as a cancel does, without
// the abort record: whoever stops it no longer listens. A cancel raises
// `stop` and then calls `on_cancel`, for a sink that waits to wake.
void run_proxy(ProxyCall call, AiState& ai, secrets::SecretsState& secrets, const ProxyTargets& targets,
               const RecordSink& send, std::shared_ptr<std::atomic<bool>> stop = nullptr,
               std::function<void()> on_cancel = nullptr);

// The proxy as a command: the request runs on the HTTP client's own threads,
// reads its answer no faster than the page takes the records, and ends when
// the page that made it goes away; `done` is called once the records have
// ended and reached the page.
void start_proxy(ProxyCall call, std::shared_ptr<shell::Page> page, std::shared_ptr<AiState> ai,
                 std::shared_ptr<secrets::SecretsState> secrets, const ProxyTargets& targets,
                 std::function<void()> done);

}  // namespace zentrova::commands::ai
