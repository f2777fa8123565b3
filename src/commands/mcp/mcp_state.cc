/*
 * Holds the shared state behind the MCP endpoint and the one-shot answers that its tool calls wait
 * for. Tool lists are checked and split into descriptors, stored per token by put_session, and
 * later looked up through match_token and route_for_tool. A waiting call sits in the pending map
 * with a ToolResponder, and whoever takes it out either sends a resolution or drops it; both end
 * in ResolutionSlot::complete. Sessions, pending calls and refusal counters each have their own
 * mutex, and lookups return copies so callers work without the lock.
 */
#include "commands/mcp/mcp_state.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <utility>

#include "base/json_repeats.h"
#include "base/uuid.h"
#include "commands/kit/dispatch.h"
#include "commands/mcp/mcp_server.h"
#include "shell/bridge.h"

namespace zentrova::commands::mcp {

Json ToolDescriptor::to_json() const {
  Json out = Json::object();
  out["name"] = name;
  for (const auto& [k, v] : rest.items()) out[k] = v;
  return out;
}

std::expected<std::vector<ToolDescriptor>, std::string> read_tool_descriptors(const Json& value) {
  if (!value.is_array()) return std::unexpected(kit::invalid_type(value, "a sequence"));
  std::vector<ToolDescriptor> out;
  out.reserve(value.size());
  // One bad item rejects the whole list; an empty array gives an empty vector.
  for (const auto& item : value) {
    if (!item.is_object()) return std::unexpected(kit::invalid_type(item, "struct ToolDescriptor"));
    ToolDescriptor d;
    bool named = false;
    for (const auto& [k, v] : item.items()) {
      if (k != "name") {
        // "name" never enters rest, so to_json can write rest after the name without overwriting
        // it.
        d.rest[k] = v;
        continue;
      }
      auto name = kit::JsonReader<std::string>::read(v);
      if (!name) return std::unexpected(name.error());
      d.name = std::move(*name);
      named = true;
    }
    if (!named) return std::unexpected(std::string("missing field `name`"));
    out.push_back(std::move(d));
  }
  return out;
}

std::expected<std::vector<ToolDescriptor>, std::string> read_tool_descriptors_text(std::string_view text) {
  // A descriptor (an object directly in the list) naming itself twice is
  // refused; other repeats are the descriptor's own business.
  auto value = base::parse_json_refusing_repeats<Json>(
      text, [](std::size_t depth, std::string_view key) { return depth == 1 && key == "name"; });
  if (!value) return std::unexpected(value.error().repeated ? value.error().message : std::string("expected value"));
  return read_tool_descriptors(*value);
}

// ---- one-shot answer ----

void ResolutionSlot::on_complete(Done done) {
  std::unique_lock lock(mutex_);
  if (!completed_) {
    done_ = std::move(done);
    return;
  }
  auto r = std::move(result_);
  // Unlocked before the callback runs, so it may use the slot again without deadlocking.
  lock.unlock();
  done(std::move(r));
}

void ResolutionSlot::complete(std::optional<ToolResolution> r) {
  Done done;
  {
    std::lock_guard lock(mutex_);
    if (completed_) return;
    completed_ = true;
    // Whichever side comes second runs the callback: with none registered yet, the result is kept
    // for on_complete.
    if (!done_) {
      result_ = std::move(r);
      return;
    }
    done = std::move(done_);
  }
  done(std::move(r));
}

ToolResponder& ToolResponder::operator=(ToolResponder&& other) noexcept {
  if (this != &other) {
    // The slot being replaced is completed with none first, otherwise its waiter would never hear
    // back.
    if (slot_) slot_->complete(std::nullopt);
    slot_ = std::move(other.slot_);
  }
  return *this;
}

ToolResponder::~ToolResponder() {
  if (slot_) slot_->complete(std::nullopt);
}

void ToolResponder::send(ToolResolution r) {
  // Moving slot_ out leaves it null, so a second send does nothing and the destructor does not
  // complete the slot again.
  if (auto slot = std::move(slot_)) slot->complete(std::move(r));
}

// ---- state ----

McpState::McpState(McpSettings s) : settings(std::move(s)) {}

McpState::~McpState() {
  if (server) server->close();
}

void McpState::put_session(const std::string& token, McpSession session) {
  // The text is built before locking, so serialising a long list does not hold up other sessions.
  // It replaces any tools_text the caller set.
  Json tools = Json::array();
  for (const auto& t : session.tools) tools.push_back(t.to_json());
  session.tools_text = shell::json_text(tools);
  std::lock_guard lock(sessions_mutex_);
  sessions_.insert_or_assign(token, std::move(session));
}

bool McpState::remove_session(const std::string& token) {
  std::lock_guard lock(sessions_mutex_);
  return sessions_.erase(token) > 0;
}

std::size_t McpState::session_count() const {
  std::lock_guard lock(sessions_mutex_);
  return sessions_.size();
}

std::optional<std::string> McpState::match_token(std::string_view presented) const {
  std::lock_guard lock(sessions_mutex_);
  for (const auto& [token, session] : sessions_) {
    // Lengths must match first, since CRYPTO_memcmp reads token.size() bytes from both buffers.
    if (token.size() != presented.size()) continue;
    if (CRYPTO_memcmp(token.data(), presented.data(), token.size()) == 0) return token;
  }
  return std::nullopt;
}

std::optional<std::string> McpState::instructions_of(const std::string& token) const {
  std::lock_guard lock(sessions_mutex_);
  auto it = sessions_.find(token);
  return it == sessions_.end() ? std::nullopt : it->second.instructions;
}

std::string McpState::tools_text_of(const std::string& token) const {
  std::lock_guard lock(sessions_mutex_);
  auto it = sessions_.find(token);
  return it == sessions_.end() ? std::string("[]") : it->second.tools_text;
}

std::optional<ToolRoute> McpState::route_for_tool(const std::string& token, const std::string& name) const {
  std::lock_guard lock(sessions_mutex_);
  auto it = sessions_.find(token);
  if (it == sessions_.end()) return std::nullopt;
  const auto& tools = it->second.tools;
  auto tool = std::ranges::find_if(tools, [&](const ToolDescriptor& t) { return t.name == name; });
  if (tool == tools.end()) return std::nullopt;
  auto schema = tool->rest.find("inputSchema");
  // The channel is copied, so the caller can invoke it after the lock is released, even if the
  // session is removed meanwhile.
  return ToolRoute{it->second.on_call, schema == tool->rest.end() ? Json(true) : *schema};
}

void McpState::add_pending(const std::string& id, PendingToolCall call) {
  std::lock_guard lock(pending_mutex_);
  // Reusing an id assigns over the old call, whose responder then completes its slot with none
  // while pending_mutex_ is still held.
  pending_.insert_or_assign(id, std::move(call));
}

std::optional<PendingToolCall> McpState::take_pending(const std::string& id) {
  std::lock_guard lock(pending_mutex_);
  // Finding and removing happen under one lock, so of two callers racing for an id, just one gets
  // the responder.
  auto node = pending_.extract(id);
  if (node.empty()) return std::nullopt;
  return std::move(node.mapped());
}

std::vector<std::string> McpState::pending_ids_of(const std::string& token) const {
  std::lock_guard lock(pending_mutex_);
  std::vector<std::string> ids;
  for (const auto& [id, call] : pending_)
    if (call.token == token) ids.push_back(id);
  return ids;
}

std::size_t McpState::pending_count() const {
  std::lock_guard lock(pending_mutex_);
  return pending_.size();
}

std::optional<std::size_t> McpState::take_refusal_log_line() {
  std::lock_guard lock(refusal_log_mutex_);
  auto now = std::chrono::steady_clock::now();
  // The window opens at the first refusal counted, not at fixed intervals. refusals_left_out_ is
  // not reset here, so the count carries into the next window.
  if (refusal_lines_ == 0 || now - refusal_window_ >= settings.refusal_log_window) {
    refusal_window_ = now;
    refusal_lines_ = 0;
  }
  if (refusal_lines_ >= settings.refusal_log_lines) {
    ++refusals_left_out_;
    return std::nullopt;
  }
  ++refusal_lines_;
  // With a limit of 20, 25 refusals in one window give 20 zeros and five nullopts; the first
  // refusal after the window returns 5.
  return std::exchange(refusals_left_out_, 0);
}

std::string new_mcp_token() {
  // Two 36-character UUIDs make 72 characters; erasing four hyphens from each leaves 64.
  std::string token = base::random_uuid_v4() + base::random_uuid_v4();
  std::erase(token, '-');
  return token;
}

}  // namespace zentrova::commands::mcp
