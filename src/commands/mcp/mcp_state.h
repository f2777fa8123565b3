#pragma once
// The local MCP endpoint's shared state: the sessions the front end opened
// (one token each), the tool calls waiting for the front end's answer, and
// the one loopback server every session shares.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

namespace zentrova::commands::mcp {

using Json = nlohmann::ordered_json;

inline constexpr std::string_view kLogTarget = "zentrova_desktop_lib::commands::mcp";
inline constexpr std::string_view kProtocolVersion = "2026-07-28";

// One tool as the agent sees it: "name" and every other member the front end
// gave, in the order it gave them.
struct ToolDescriptor {
  std::string name;
  Json rest = Json::object();  // the other members, in their order
  Json to_json() const;       // "name" first
};

// The argument reader's texts: "invalid type: …, expected struct
// ToolDescriptor", "missing field `name`", and so on.
std::expected<std::vector<ToolDescriptor>, std::string> read_tool_descriptors(const Json& value);
// The same over JSON text, where a repeated "name" can still be seen
// ("duplicate field `name`").
std::expected<std::vector<ToolDescriptor>, std::string> read_tool_descriptors_text(std::string_view text);

struct ResolvedValue {
  Json value;
};
struct ResolvedStructured {
  Json content;
  std::optional<Json> structured;
};
struct ResolvedError {
  std::string message;
};
using ToolResolution = std::variant<ResolvedValue, ResolvedStructured, ResolvedError>;

// Where one waiting call's answer lands: completed once, by the first of a
// resolution or the responder's drop (none).
class ResolutionSlot {
 public:
  using Done = std::function<void(std::optional<ToolResolution>)>;
  // Runs `done` once, now when the slot has already completed.
  void on_complete(Done done);
  void complete(std::optional<ToolResolution> r);

 private:
  std::mutex mutex_;
  bool completed_ = false;
  std::optional<ToolResolution> result_;
  Done done_;
};

// The sending half: sends at most once; dropping it unsent completes the
// slot with none, which the waiter sees.
class ToolResponder {
 public:
  explicit ToolResponder(std::shared_ptr<ResolutionSlot> slot) : slot_(std::move(slot)) {}
  ToolResponder(ToolResponder&&) noexcept = default;
  ToolResponder& operator=(ToolResponder&& other) noexcept;
  ToolResponder(const ToolResponder&) = delete;
  ToolResponder& operator=(const ToolResponder&) = delete;
  ~ToolResponder();
  void send(ToolResolution r);

 private:
  std::shared_ptr<ResolutionSlot> slot_;
};

// Sends one record to the front end; false once its side is gone.
using CallChannel = std::function<bool(const Json&)>;

struct McpSession {
  std::vector<ToolDescriptor> tools;
  std::optional<std::string> instructions;
  CallChannel on_call;
  // The tools as "tools/list" writes them, made once: agents list often.
  std::string tools_text;
};

struct ToolRoute {
  CallChannel channel;
  Json input_schema;  // true (anything goes) when the tool has none
};

struct PendingToolCall {
  std::string token;
  ToolResponder responder;
};

struct McpSettings {
  std::string listen_address = "127.0.0.1";
  std::chrono::milliseconds call_limit = std::chrono::seconds(300);
  std::chrono::milliseconds wait_limit = std::chrono::seconds(1620);  // the "wait" tool
  std::size_t body_limit = 2 * 1024 * 1024;
  // A client has this long to send a whole header, from connecting or from
  // the first byte of a later request on the same connection.
  std::chrono::milliseconds header_limit = std::chrono::seconds(5);
  // A kept connection that starts no new request for this long is closed.
  std::chrono::milliseconds idle_limit = std::chrono::seconds(60);
  // A whole request, header and body, from its first byte: a client that
  // sends a byte now and then cannot stretch it.
  std::chrono::milliseconds request_limit = std::chrono::seconds(30);
  // Writing an answer to a client that does not read.
  std::chrono::milliseconds transfer_limit = std::chrono::seconds(30);
  // Connections served at once, and from one client address. At either cap
  // a new connection takes the place of the oldest one that has not yet
  // shown a session's token; when every one has, it is answered 503.
  std::size_t connection_cap = 256;
  std::size_t address_cap = 128;
  // Refused requests logged per window; the rest are counted, and the count
  // is logged with the next one.
  std::size_t refusal_log_lines = 20;
  std::chrono::milliseconds refusal_log_window = std::chrono::seconds(60);
  // How long the server waits before accepting again after the system
  // refused it a socket (out of descriptors or memory).
  std::chrono::milliseconds accept_pause = std::chrono::milliseconds(100);
};

class McpServer;

class McpState {
 public:
  explicit McpState(McpSettings settings = {});
  ~McpState();
  McpState(const McpState&) = delete;
  McpState& operator=(const McpState&) = delete;

  // Read by the server and the commands; tests change it before a start.
  McpSettings settings;

  // ---- sessions ----
  void put_session(const std::string& token, McpSession session);
  bool remove_session(const std::string& token);
  std::size_t session_count() const;
  // The registered token equal to `presented`, compared with every session's
  // token in constant time.
  std::optional<std::string> match_token(std::string_view presented) const;
  // Copies of one session's members, taken under the map's lock.
  std::optional<std::string> instructions_of(const std::string& token) const;
  // The JSON text of the session's tool list; "[]" once it is gone.
  std::string tools_text_of(const std::string& token) const;
  // The session's channel and the tool's input schema when the session has a
  // tool of exactly this name.
  std::optional<ToolRoute> route_for_tool(const std::string& token, const std::string& name) const;

  // ---- pending calls ----
  void add_pending(const std::string& id, PendingToolCall call);
  // The one removal that decides who answers a call.
  std::optional<PendingToolCall> take_pending(const std::string& id);
  std::vector<std::string> pending_ids_of(const std::string& token) const;
  std::size_t pending_count() const;

  // ---- the refusal log ----
  // Whether one more refused request may be logged in the current window;
  // when it may, how many were left out before it.
  std::optional<std::size_t> take_refusal_log_line();

  // ---- the server ----
  // Held while a start checks, binds and records the port, so that only one
  // start ever binds.
  std::mutex port_lock;
  std::uint16_t port = 0;  // 0 until the first bind succeeds
  std::shared_ptr<McpServer> server;

 private:
  mutable std::mutex sessions_mutex_;
  std::unordered_map<std::string, McpSession> sessions_;
  mutable std::mutex pending_mutex_;
  std::unordered_map<std::string, PendingToolCall> pending_;
  std::mutex refusal_log_mutex_;
  std::chrono::steady_clock::time_point refusal_window_{};
  std::size_t refusal_lines_ = 0;
  std::size_t refusals_left_out_ = 0;
};

// 64 lower-case hexadecimal characters: two random version-4 UUIDs without
// their hyphens.
std::string new_mcp_token();

}  // namespace zentrova::commands::mcp
