/*
 * Turns one POSTed JSON-RPC message into an HTTP answer or a waiting tool call. handle_mcp_post
 * matches the bearer token, parses the body, refuses notifications and legacy methods, compares
 * headers with body, and then picks the method. Discovery and the tool list are answered at once,
 * while a call that reaches its channel yields a ToolCallWait. That wait and the pending entry in
 * McpState share one slot, tied together by a fresh call id. tool_call_answer words the
 * resolution, and cancel_pending_call withdraws a call still pending.
 */
#include "commands/mcp/mcp_rpc.h"

#include <array>

#include <fmt/format.h>

#include "base/base64.h"
#include "base/json_parse.h"
#include "base/log.h"
#include "base/uuid.h"
#include "commands/mcp/mcp_arguments.h"
#include "shell/bridge.h"

namespace zentrova::commands::mcp {

namespace {

constexpr std::string_view kVersionField = "io.modelcontextprotocol/protocolVersion";
constexpr std::string_view kCapabilitiesField = "io.modelcontextprotocol/clientCapabilities";
// The id and the arguments are echoed by a recursive writer: deeper text is
// refused as it is read.
constexpr int kMaxNesting = 128;

// These are refused before the headers are checked, so a client that sends none of the required
// headers still learns which protocol version is served.
constexpr std::array<std::string_view, 5> kLegacyMethods = {
    "initialize", "ping", "logging/setLevel", "resources/subscribe", "resources/unsubscribe"};

struct RpcError {
  int code;
  std::string message;
  std::optional<Json> data;
};

HttpAnswer json_answer(unsigned status, const Json& value) { return {status, shell::json_text(value)}; }

// An unknown method (-32601) becomes HTTP 404 and all other codes 400, so a header mismatch
// (-32020) gives 400. "data" is left out when the error carries none.
HttpAnswer rpc_error_response(const Json& id, const RpcError& e) {
  Json error = Json::object();
  error["code"] = e.code;
  error["message"] = e.message;
  if (e.data) error["data"] = *e.data;
  Json out = Json::object();
  out["jsonrpc"] = "2.0";
  out["id"] = id;
  out["error"] = std::move(error);
  return json_answer(e.code == -32601 ? 404 : 400, out);
}

// The success answer around a result object given as the text of its
// members, which the two members every object result ends with follow.
HttpAnswer rpc_result_members(const Json& id, std::string_view members) {
  constexpr std::string_view kTail =
      R"("resultType":"complete","_meta":{"io.modelcontextprotocol/serverInfo":{"name":"zentrova-local","title":"Zentrova","version":"1"}})";
  // Doubled braces are literal ones. With id 7 and members "tools":[] the text is
  // {"jsonrpc":"2.0","id":7,"result":{"tools":[],"resultType":...}}; empty members drop the comma,
  // which would otherwise break the JSON. The members are spliced in unchecked, so they must
  // already be valid JSON without a trailing comma.
  return {200, fmt::format(R"({{"jsonrpc":"2.0","id":{},"result":{{{}{}{}}}}})", shell::json_text(id), members,
                           members.empty() ? "" : ",", kTail)};
}

HttpAnswer rpc_result_response(const Json& id, const Json& result) {
  if (result.is_object()) {
    auto text = shell::json_text(result);
    // Cuts off the outer braces: {"a":1} has 7 characters, and the 5 from index 1 are "a":1. An
    // empty object, {}, leaves an empty view.
    return rpc_result_members(id, std::string_view(text).substr(1, text.size() - 2));
  }
  Json out = Json::object();
  out["jsonrpc"] = "2.0";
  out["id"] = id;
  out["result"] = result;
  return json_answer(200, out);
}

// Gives null for a value that is not an object as well as for an absent key, so callers can look
// up without a type check first. The pointer leads into v and is good only while v lives
// unchanged.
const Json* member(const Json& v, std::string_view key) {
  if (!v.is_object()) return nullptr;
  auto it = v.find(key);
  return it == v.end() ? nullptr : &*it;
}

// The method's target parameter that "Mcp-Name" must repeat.
std::optional<std::string_view> name_target(std::string_view method) {
  if (method == "tools/call" || method == "prompts/get") return "name";
  if (method == "resources/read") return "uri";
  return std::nullopt;
}

RpcError header_missing(std::string_view header) {
  return {-32020, fmt::format("Header mismatch: missing required {} header", header), std::nullopt};
}

RpcError header_mismatch(std::string_view header, std::string_view value, std::string_view body) {
  return {-32020, fmt::format("Header mismatch: {} header value '{}' does not match body value '{}'", header, value,
                              body),
          std::nullopt};
}

// Returns the first refusal found, or nothing if the request may go on. The body's _meta fields
// are checked before the headers, so a request lacking both is told about _meta.
std::optional<RpcError> check_mcp_request_headers(const Json& body, const std::string& method,
                                                  const Headers& headers) {
  const Json* params = member(body, "params");
  const Json* meta = params ? member(*params, "_meta") : nullptr;
  const Json* version = meta ? member(*meta, kVersionField) : nullptr;
  if (!version) return RpcError{-32602, fmt::format("Missing required _meta field {}", kVersionField), std::nullopt};
  // The type is tested first because get_ref throws on a value that is not a string.
  if (!version->is_string() || version->get_ref<const std::string&>() != kProtocolVersion)
    return RpcError{-32022, "Unsupported protocol version",
                    Json{{"supported", Json::array({kProtocolVersion})}, {"requested", *version}}};
  const Json* capabilities = member(*meta, kCapabilitiesField);
  if (!capabilities || !capabilities->is_object())
    return RpcError{-32602, fmt::format("Missing required _meta field {}", kCapabilitiesField), std::nullopt};

  auto version_header = header_text(headers, "MCP-Protocol-Version");
  if (!version_header) return header_missing("MCP-Protocol-Version");
  if (*version_header != kProtocolVersion)
    return header_mismatch("MCP-Protocol-Version", *version_header, kProtocolVersion);
  auto method_header = header_text(headers, "Mcp-Method");
  if (!method_header) return header_missing("Mcp-Method");
  if (*method_header != method) return header_mismatch("Mcp-Method", *method_header, method);
  if (auto target = name_target(method)) {
    auto name_header = header_text(headers, "Mcp-Name");
    if (!name_header) return header_missing("Mcp-Name");
    // params cannot be null here, since the version above was found through it.
    const Json* value = member(*params, *target);
    // A missing or non-string target is compared as the text "null"; tools_call makes its own
    // check that the name is a string.
    std::string body_value = value && value->is_string() ? value->get<std::string>() : "null";
    // The decoded form is compared, but the error quotes the header as it was received.
    if (decode_mcp_name_header(*name_header) != body_value)
      return header_mismatch("Mcp-Name", *name_header, body_value);
  }
  return std::nullopt;
}

// The JSON writer's strict UTF-8 check (overlong forms and surrogates fail).
bool valid_utf8(const std::string& s) {
  try {
    (void)Json(s).dump();
    return true;
  } catch (const Json::exception&) {
    return false;
  }
}

}  // namespace

// The scheme must match exactly, case and single space included: "Bearer abc" passes "abc" to
// match_token. What that returns is the key used for all later session lookups.
std::optional<std::string> bearer_session_token(const McpState& state, const Headers& headers) {
  auto auth = header_text(headers, "Authorization");
  if (!auth || auth->size() < 7 || !auth->starts_with("Bearer ")) return std::nullopt;
  return state.match_token(std::string_view(*auth).substr(7));
}

namespace {

Json server_discover(const McpState& state, const std::string& token) {
  Json result = Json::object();
  result["supportedVersions"] = Json::array({kProtocolVersion});
  result["capabilities"] = Json{{"tools", Json::object()}};
  result["ttlMs"] = 3600000;
  result["cacheScope"] = "private";
  // The member is left out when the session has no instructions, instead of being sent as null.
  if (auto instructions = state.instructions_of(token)) result["instructions"] = *instructions;
  return result;
}

// The tool list is already JSON text and is spliced in as it stands, without being parsed and
// written again. The lifetime beside it is five minutes, against an hour for discovery.
HttpAnswer tools_list(const McpState& state, const std::string& token, const Json& id) {
  return rpc_result_members(id, fmt::format(R"("tools":{},"ttlMs":300000,"cacheScope":"private")",
                                            state.tools_text_of(token)));
}

// Either answers at once or leaves a pending call behind and returns its wait. A missing name is a
// JSON-RPC error with status 400, while an unavailable tool, wrong arguments or a failed send are
// results with isError set and status 200.
PostOutcome tools_call(McpState& state, const std::string& token, const Json& id, const Json& body) {
  const Json* params = member(body, "params");
  const Json* name_value = params ? member(*params, "name") : nullptr;
  if (!name_value || !name_value->is_string())
    return rpc_error_response(id, {-32602, "tools/call requires a name", std::nullopt});
  const std::string name = name_value->get<std::string>();
  const Json* given = member(*params, "arguments");
  // Absent arguments count as an empty object, but an explicit null is kept and goes to the schema
  // check as null.
  Json arguments = given ? *given : Json::object();

  auto route = state.route_for_tool(token, name);
  if (!route) return tool_text_result(id, name + " is not available here.", true);
  if (auto problem = argument_problem(route->input_schema, arguments))
    return tool_text_result(id, fmt::format("Wrong arguments for {}: {}.", name, *problem), true);

  // The channel is moved out of the route here, so the route's schema has to be used before this
  // point.
  ToolCallWait wait{id, base::random_uuid_v4(), std::move(route->channel), std::make_shared<ResolutionSlot>(),
                    std::nullopt};
  // "wait" has a limit of its own, "ask" keeps none, and other tools get the common call limit.
  if (name == "wait")
    wait.limit = state.settings.wait_limit;
  else if (name != "ask")
    wait.limit = state.settings.call_limit;
  // The entry must exist before the record is sent, because the front end may resolve the id at
  // once; sent first, an early answer would find nothing to resolve.
  state.add_pending(wait.call_id, PendingToolCall{token, ToolResponder(wait.slot)});
  Json record = Json::object();
  record["kind"] = "call";
  record["id"] = wait.call_id;
  record["name"] = name;
  record["arguments"] = std::move(arguments);
  // A failed send takes the entry out again, so no pending call stays behind that nobody was told
  // about.
  if (!wait.channel(record)) {
    state.take_pending(wait.call_id);
    return tool_text_result(id, "Zentrova could not run that tool.", true);
  }
  return wait;
}

}  // namespace

// A value holding a byte other than tab or 0x20 to 0x7E is treated as if the header were absent,
// so callers report it as missing. Beast compares field names without regard to case.
std::optional<std::string> header_text(const Headers& headers, std::string_view name) {
  auto it = headers.find(boost::beast::string_view(name.data(), name.size()));
  if (it == headers.end()) return std::nullopt;
  auto v = it->value();
  for (char c : v) {
    auto b = static_cast<unsigned char>(c);
    if (b != '\t' && (b < 0x20 || b > 0x7E)) return std::nullopt;
  }
  return std::string(v.data(), v.size());
}

std::string decode_mcp_name_header(const std::string& value) {
  constexpr std::string_view kOpen = "=?base64?", kClose = "?=";
  // The two markers are 9 and 2 characters long. "=?base64?=" passes both marker tests with only
  // 10, as they overlap on the "?", and the length computed below would then wrap around.
  // "=?base64?YWJj?=" leaves "YWJj", which decodes to "abc".
  if (value.size() < 11 || !value.starts_with(kOpen) || !value.ends_with(kClose)) return value;
  auto inner = std::string_view(value).substr(kOpen.size(), value.size() - kOpen.size() - kClose.size());
  auto decoded = base::base64_decode(inner);
  // A value that does not decode to valid UTF-8 is returned as received, so it is compared
  // literally instead of being refused here.
  if (!decoded || !valid_utf8(*decoded)) return value;
  return *decoded;
}

HttpAnswer tool_text_result(const Json& id, std::string_view text, bool is_error) {
  Json item = Json::object();
  item["type"] = "text";
  item["text"] = text;
  Json result = Json::object();
  result["content"] = Json::array({std::move(item)});
  result["isError"] = is_error;
  return rpc_result_response(id, result);
}

// An empty resolution means the call was cancelled and reads as a tool error. A plain string goes
// out without quotes, while other values are written as JSON text, so 3 becomes "3".
HttpAnswer tool_call_answer(const Json& id, const std::optional<ToolResolution>& resolution) {
  if (!resolution) return tool_text_result(id, kCancelledText, true);
  if (const auto* v = std::get_if<ResolvedValue>(&*resolution))
    return tool_text_result(id, v->value.is_string() ? v->value.get<std::string>() : shell::json_text(v->value),
                            false);
  if (const auto* s = std::get_if<ResolvedStructured>(&*resolution)) {
    Json result = Json::object();
    result["content"] = s->content;
    result["isError"] = false;
    if (s->structured) result["structuredContent"] = *s->structured;
    return rpc_result_response(id, result);
  }
  // The other kinds were handled above; a further alternative added to ToolResolution needs its
  // own branch, or std::get throws here.
  return tool_text_result(id, std::get<ResolvedError>(*resolution).message, true);
}

// Taking the entry comes first and decides who ends the call: if it is already gone, the result is
// false and no cancel record is sent. The send's own result is ignored, since the call is over
// either way.
bool cancel_pending_call(McpState& state, const CallChannel& channel, const std::string& call_id,
                         std::string_view reason) {
  if (!state.take_pending(call_id)) return false;
  Json record = Json::object();
  record["kind"] = "cancel";
  record["id"] = call_id;
  record["reason"] = reason;
  (void)channel(record);
  return true;
}

PostOutcome handle_mcp_post(McpState& state, const Headers& headers, std::string_view body_text) {
  // Nothing of the body is read before the caller has shown a token.
  auto token = bearer_session_token(state, headers);
  if (!token) return HttpAnswer{401, "", false};

  Json body;
  // A true result means parsing failed. No id could be read then, so the error carries a null one.
  if (base::parse_json_within(body_text, body, kMaxNesting))
    return rpc_error_response(nullptr, {-32700, "malformed json", std::nullopt});
  const Json* id_value = member(body, "id");
  const Json id = id_value ? *id_value : Json(nullptr);
  const Json* method_value = member(body, "method");
  // A missing or non-string method becomes empty text and is refused further down. A body that is
  // an array ends the same way, at the missing _meta field.
  const std::string method = method_value && method_value->is_string() ? method_value->get<std::string>() : "";

  if (method.starts_with("notifications/"))
    return rpc_error_response(nullptr,
                              {-32602, fmt::format("Notifications are not supported: {}", method), std::nullopt});
  if (std::ranges::find(kLegacyMethods, method) != kLegacyMethods.end())
    return rpc_error_response(
        id, {-32601, fmt::format("Unknown method: {}. This server supports MCP {} only.", method, kProtocolVersion),
             std::nullopt});
  if (auto refused = check_mcp_request_headers(body, method, headers)) {
    // An empty optional means this refusal is not logged. Otherwise the number tells how many went
    // unlogged before it, and that count is written first.
    if (auto left_out = state.take_refusal_log_line()) {
      if (*left_out > 0) base::logger(kLogTarget)->info("[mcp] rejected requests not logged={}", *left_out);
      base::logger(kLogTarget)->info("[mcp] rejected method={} code={}", method, refused->code);
    }
    return rpc_error_response(id, *refused);
  }
  if (method == "server/discover") return rpc_result_response(id, server_discover(state, *token));
  if (method == "tools/list") return tools_list(state, *token, id);
  if (method == "tools/call") return tools_call(state, *token, id, body);
  // Reached only with matching headers, so an unknown method with wrong headers gets the header
  // error instead of this one.
  return rpc_error_response(id, {-32601, fmt::format("unknown method: {}", method), std::nullopt});
}

}  // namespace zentrova::commands::mcp
