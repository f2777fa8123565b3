#pragma once
// One JSON-RPC request on the endpoint: the bearer check, the protocol and
// header checks, "server/discover", "tools/list", and the start of a
// "tools/call" that then waits for the front end.
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <boost/beast/http/fields.hpp>

#include "commands/mcp/mcp_state.h"

namespace zentrova::commands::mcp {

using Headers = boost::beast::http::fields;

struct HttpAnswer {
  unsigned status = 200;
  std::string body;   // JSON text, or empty
  bool json = true;   // content-type application/json
  bool allow_post = false;
};

// A call handed to the front end: the request waits for its slot, bounded by
// `limit` (none: until answered or cancelled).
struct ToolCallWait {
  Json request_id;
  std::string call_id;
  CallChannel channel;
  std::shared_ptr<ResolutionSlot> slot;
  std::optional<std::chrono::milliseconds> limit;
};

using PostOutcome = std::variant<HttpAnswer, ToolCallWait>;

PostOutcome handle_mcp_post(McpState& state, const Headers& headers, std::string_view body);

// The registered token the request's "Authorization: Bearer …" presents.
// The server asks it as soon as the header is in, before any body is read.
std::optional<std::string> bearer_session_token(const McpState& state, const Headers& headers);

// The first value of a header when every byte is a tab or visible ASCII.
std::optional<std::string> header_text(const Headers& headers, std::string_view name);
// "=?base64?…?=" decoded when it holds canonical base64 of UTF-8; else the value.
std::string decode_mcp_name_header(const std::string& value);

HttpAnswer tool_text_result(const Json& id, std::string_view text, bool is_error);
// The answer of a waiting call once its slot completed; none means the
// responder went away unanswered (the caller has removed the entry).
HttpAnswer tool_call_answer(const Json& id, const std::optional<ToolResolution>& resolution);

// Ends a pending call from the endpoint's side: when the entry is still
// there, removes it and tells the front end why (true); false when another
// party has already taken it.
bool cancel_pending_call(McpState& state, const CallChannel& channel, const std::string& call_id,
                         std::string_view reason);

inline constexpr std::string_view kCancelledText = "That tool call was cancelled.";
inline constexpr std::string_view kTimedOutText = "That tool call timed out.";

}  // namespace zentrova::commands::mcp
