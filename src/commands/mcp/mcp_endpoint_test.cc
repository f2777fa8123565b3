// The endpoint against real HTTP clients on 127.0.0.1: starting sessions and
// the shared server, the routes, the bearer and header checks with their
// exact answers, and tool calls that the test answers as the front end would.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <future>
#include <regex>
#include <thread>

#include "commands/mcp/mcp_commands.h"
#include "commands/mcp/mcp_rpc.h"
#include "commands/mcp/mcp_test_support.h"

namespace zentrova::commands::mcp {
namespace {

using namespace std::chrono_literals;
using testing::Client;
using testing::connect_to;
using testing::LogLines;
using testing::Records;
using testing::Reply;
using testing::Rpc;

constexpr std::string_view kMeta =
    R"("resultType":"complete","_meta":{"io.modelcontextprotocol/serverInfo":{"name":"zentrova-local","title":"Zentrova","version":"1"}})";

std::string text_result(std::string_view id, std::string_view text_json, bool error) {
  return fmt::format(R"({{"jsonrpc":"2.0","id":{},"result":{{"content":[{{"type":"text","text":{}}}],"isError":{},{}}}}})",
                     id, text_json, error ? "true" : "false", kMeta);
}

std::vector<ToolDescriptor> tools(std::string_view json) { return *read_tool_descriptors(Json::parse(json)); }

struct Session {
  std::string url;
  std::string token;
  std::string config;
  std::shared_ptr<Records> records = std::make_shared<Records>();
};

class McpEndpoint : public ::testing::Test {
 protected:
  std::shared_ptr<LogLines> log = LogLines::install();
  std::shared_ptr<McpState> state = std::make_shared<McpState>();

  Session open(std::string_view tool_list = R"([{"name":"search"},{"name":"ask"},{"name":"wait"}])",
               std::optional<std::string> instructions = std::nullopt) {
    Session s;
    auto info = mcp_start(state, tools(tool_list), std::move(instructions), s.records->channel());
    EXPECT_TRUE(info.has_value()) << info.error();
    if (!info) return s;
    s.url = (*info)["url"];
    s.token = (*info)["token"];
    s.config = (*info)["config"];
    return s;
  }

  Reply call(const Session& s, const Rpc& rpc) {
    Client c;
    return c.request("POST", s.url, rpc.headers(s.token), rpc.body());
  }
  std::future<Reply> call_async(const Session& s, const Rpc& rpc) {
    return std::async(std::launch::async, [this, s, rpc] { return call(s, rpc); });
  }
};

TEST_F(McpEndpoint, StartsShareOneServerAndGiveEachSessionItsOwnToken) {
  auto first = open();
  std::smatch m;
  ASSERT_TRUE(std::regex_match(first.url, m, std::regex(R"(http://127\.0\.0\.1:(\d+)/mcp)"))) << first.url;
  EXPECT_EQ(std::to_string(state->port), m[1].str());
  EXPECT_TRUE(std::regex_match(first.token, std::regex("[0-9a-f]{64}"))) << first.token;
  EXPECT_EQ(first.config, R"({"mcpServers":{"zentrova":{"type":"http","url":")" + first.url +
                              R"(","timeout":2147483647,"headers":{"Authorization":"Bearer )" + first.token + R"("}}}})");

  auto second = open();
  EXPECT_EQ(second.url, first.url);
  EXPECT_NE(second.token, first.token);
  EXPECT_EQ(log->lines(), (std::vector<std::string>{"[mcp] local server listening port=" + std::to_string(state->port),
                                                    "[mcp] sessions=1", "[mcp] sessions=2"}));
  // Nothing logged names a token.
  for (const auto& line : log->lines()) EXPECT_EQ(line.find(first.token), std::string::npos);

  // Both tokens are usable on the one server.
  for (const auto* s : {&first, &second}) EXPECT_EQ(call(*s, Rpc{"tools/list"}).status, 200);
}

TEST_F(McpEndpoint, ConcurrentFirstStartsBindOnce) {
  std::vector<std::future<std::string>> starts;
  for (int i = 0; i < 10; ++i)
    starts.push_back(std::async(std::launch::async, [this] {
      auto info = mcp_start(state, {}, std::nullopt, [](const Json&) { return true; });
      return info ? (*info)["url"].get<std::string>() : info.error();
    }));
  std::set<std::string> urls;
  for (auto& f : starts) urls.insert(f.get());
  EXPECT_EQ(urls.size(), 1u) << *urls.begin();
  auto lines = log->lines();
  EXPECT_EQ(std::ranges::count_if(lines, [](const std::string& l) { return l.starts_with("[mcp] local server"); }), 1);
  EXPECT_EQ(state->session_count(), 10u);
}

TEST_F(McpEndpoint, AFailedBindLeavesNoSessionAndTheNextStartBinds) {
  if (std::ifstream f("/proc/sys/net/ipv4/ip_nonlocal_bind"); f.get() == '1')
    GTEST_SKIP() << "this machine binds addresses it does not have";
  state->settings.listen_address = "192.0.2.1";  // an address this machine does not have
  auto failed = mcp_start(state, {}, std::nullopt, [](const Json&) { return true; });
  ASSERT_FALSE(failed.has_value());
  EXPECT_TRUE(failed.error().starts_with("could not bind local mcp server: ")) << failed.error();
  EXPECT_EQ(state->session_count(), 0u);
  EXPECT_EQ(state->port, 0);

  state->settings.listen_address = "127.0.0.1";
  auto s = open();
  EXPECT_NE(state->port, 0);
  EXPECT_EQ(call(s, Rpc{"tools/list"}).status, 200);
}

TEST_F(McpEndpoint, RoutesOtherThanPostOnMcpAnswerWithoutABody) {
  auto s = open();
  auto other = s.url.substr(0, s.url.size() - 3) + "other";
  struct Case {
    std::string method, url;
    long status;
  };
  const Case cases[] = {{"GET", s.url, 405}, {"DELETE", s.url, 405}, {"PUT", s.url, 405},
                        {"GET", other, 404}, {"POST", other, 404}};
  Client c;
  for (const auto& k : cases) {
    auto r = c.request(k.method, k.url);
    EXPECT_EQ(r.status, k.status) << k.method << " " << k.url;
    EXPECT_EQ(r.body, "") << k.method << " " << k.url;
    if (k.status == 405) EXPECT_EQ(r.headers["allow"], "POST") << k.method;
  }
  // One connection served them all.
  EXPECT_EQ(c.new_connections(), 1);

  Rpc list{"tools/list"};
  auto big = c.request("POST", s.url, list.headers(s.token), std::string(2 * 1024 * 1024 + 1, ' '));
  EXPECT_EQ(big.status, 413);
  // A body of exactly the limit is read (and is not JSON).
  auto at_limit = c.request("POST", s.url, list.headers(s.token), std::string(2 * 1024 * 1024, '['));
  EXPECT_EQ(at_limit.status, 400);
  EXPECT_EQ(at_limit.body, R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"malformed json"}})");
}

TEST_F(McpEndpoint, RequestsWithoutTheSessionsTokenGet401WithAnEmptyBody) {
  auto s = open();
  auto other = open();
  std::string wrong = s.token;
  wrong[17] = wrong[17] == 'a' ? 'b' : 'a';
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"Authorization: bearer " + s.token},
      {"Authorization: Bearer  " + s.token},
      {"Authorization: Bearer " + wrong},
      {"Authorization: Bearer " + s.token.substr(0, 63)},
      {"Authorization: Bearer"},
  };
  Client c;
  for (const auto& h : cases) {
    auto r = c.request("POST", s.url, h, "{");  // not even read
    EXPECT_EQ(r.status, 401) << ::testing::PrintToString(h);
    EXPECT_EQ(r.body, "");
  }
  mcp_stop(*state, s.token);
  EXPECT_EQ(call(s, Rpc{"tools/list"}).status, 401);
  EXPECT_EQ(call(other, Rpc{"tools/list"}).status, 200);
}

TEST_F(McpEndpoint, EachRefusalHasItsCodeTextIdAndStatus) {
  auto s = open();
  struct Case {
    std::string name;
    std::string body;
    std::vector<std::string> headers;  // beside the token; "-" alone sends the standard ones
    long status;
    std::string answer;
  };
  const std::string version = "MCP-Protocol-Version: 2026-07-28";
  auto meta = [](std::string_view v) {
    return fmt::format(R"("_meta":{{"io.modelcontextprotocol/protocolVersion":{},"io.modelcontextprotocol/clientCapabilities":{{}}}})",
                       v);
  };
  const std::string good_meta = meta(R"("2026-07-28")");
  std::string deep(129, '[');
  deep += std::string(129, ']');
  const Case cases[] = {
      {"not json", "{", {}, 400, R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"malformed json"}})"},
      {"nested too deep", deep, {}, 400,
       R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"malformed json"}})"},
      {"notification", R"({"id":5,"method":"notifications/initialized"})", {}, 400,
       R"({"jsonrpc":"2.0","id":null,"error":{"code":-32602,"message":"Notifications are not supported: notifications/initialized"}})"},
      {"legacy method, no header checks", R"({"id":"a","method":"initialize"})", {}, 404,
       R"({"jsonrpc":"2.0","id":"a","error":{"code":-32601,"message":"Unknown method: initialize. This server supports MCP 2026-07-28 only."}})"},
      {"batch", R"([{"id":1,"method":"tools/list"}])", {}, 400,
       R"({"jsonrpc":"2.0","id":null,"error":{"code":-32602,"message":"Missing required _meta field io.modelcontextprotocol/protocolVersion"}})"},
      {"version as a number",
       R"({"id":2,"method":"tools/list","params":{"_meta":{"io.modelcontextprotocol/protocolVersion":20260728}}})",
       {},
       400,
       R"({"jsonrpc":"2.0","id":2,"error":{"code":-32022,"message":"Unsupported protocol version","data":{"supported":["2026-07-28"],"requested":20260728}}})"},
      {"capabilities not an object",
       R"({"id":2,"method":"tools/list","params":{"_meta":{"io.modelcontextprotocol/protocolVersion":"2026-07-28","io.modelcontextprotocol/clientCapabilities":[]}}})",
       {},
       400,
       R"({"jsonrpc":"2.0","id":2,"error":{"code":-32602,"message":"Missing required _meta field io.modelcontextprotocol/clientCapabilities"}})"},
      {"no version header", R"({"id":3,"method":"tools/list","params":{)" + good_meta + "}}", {}, 400,
       R"({"jsonrpc":"2.0","id":3,"error":{"code":-32020,"message":"Header mismatch: missing required MCP-Protocol-Version header"}})"},
      {"other version header", R"({"id":3,"method":"tools/list","params":{)" + good_meta + "}}",
       {"MCP-Protocol-Version: 2025-06-18"}, 400,
       R"({"jsonrpc":"2.0","id":3,"error":{"code":-32020,"message":"Header mismatch: MCP-Protocol-Version header value '2025-06-18' does not match body value '2026-07-28'"}})"},
      {"no method header", R"({"id":3,"method":"tools/list","params":{)" + good_meta + "}}", {version}, 400,
       R"({"jsonrpc":"2.0","id":3,"error":{"code":-32020,"message":"Header mismatch: missing required Mcp-Method header"}})"},
      {"method header of another method",
       R"({"id":3,"method":"tools/call","params":{"name":"search",)" + good_meta + "}}",
       {version, "Mcp-Method: tools/list", "Mcp-Name: search"}, 400,
       R"({"jsonrpc":"2.0","id":3,"error":{"code":-32020,"message":"Header mismatch: Mcp-Method header value 'tools/list' does not match body value 'tools/call'"}})"},
      {"no name header", R"({"id":3,"method":"tools/call","params":{"name":"search",)" + good_meta + "}}",
       {version, "Mcp-Method: tools/call"}, 400,
       R"({"jsonrpc":"2.0","id":3,"error":{"code":-32020,"message":"Header mismatch: missing required Mcp-Name header"}})"},
      {"name header in broken base64",
       R"({"id":3,"method":"tools/call","params":{"name":"search",)" + good_meta + "}}",
       {version, "Mcp-Method: tools/call", "Mcp-Name: =?base64?c2VhcmNo=?="}, 400,
       R"({"jsonrpc":"2.0","id":3,"error":{"code":-32020,"message":"Header mismatch: Mcp-Name header value '=?base64?c2VhcmNo=?=' does not match body value 'search'"}})"},
      {"name header of a value that is not visible text",
       R"({"id":3,"method":"tools/call","params":{"name":"search",)" + good_meta + "}}",
       {version, "Mcp-Method: tools/call", "Mcp-Name: s\xc3\xa9"}, 400,
       R"({"jsonrpc":"2.0","id":3,"error":{"code":-32020,"message":"Header mismatch: missing required Mcp-Name header"}})"},
      {"no name, name header null", R"({"id":3,"method":"tools/call","params":{)" + good_meta + "}}",
       {version, "Mcp-Method: tools/call", "Mcp-Name: null"}, 400,
       R"({"jsonrpc":"2.0","id":3,"error":{"code":-32602,"message":"tools/call requires a name"}})"},
      {"resources/read", R"({"id":4,"method":"resources/read","params":{"uri":"file:///a",)" + good_meta + "}}",
       {version, "Mcp-Method: resources/read", "Mcp-Name: file:///a"}, 404,
       R"({"jsonrpc":"2.0","id":4,"error":{"code":-32601,"message":"unknown method: resources/read"}})"},
  };
  Client c;
  for (const auto& k : cases) {
    std::vector<std::string> h{"Authorization: Bearer " + s.token, "Expect:"};
    h.insert(h.end(), k.headers.begin(), k.headers.end());
    auto r = c.request("POST", s.url, h, k.body);
    EXPECT_EQ(r.status, k.status) << k.name;
    EXPECT_EQ(r.body, k.answer) << k.name;
    EXPECT_EQ(r.headers["content-type"], "application/json") << k.name;
  }
  // Only the header checks leave a trace in the log.
  auto lines = log->lines();
  std::vector<std::string> rejected;
  for (const auto& l : lines)
    if (l.starts_with("[mcp] rejected")) rejected.push_back(l);
  EXPECT_EQ(rejected, (std::vector<std::string>{
                          "[mcp] rejected method= code=-32602",
                          "[mcp] rejected method=tools/list code=-32022",
                          "[mcp] rejected method=tools/list code=-32602",
                          "[mcp] rejected method=tools/list code=-32020",
                          "[mcp] rejected method=tools/list code=-32020",
                          "[mcp] rejected method=tools/list code=-32020",
                          "[mcp] rejected method=tools/call code=-32020",
                          "[mcp] rejected method=tools/call code=-32020",
                          "[mcp] rejected method=tools/call code=-32020",
                          "[mcp] rejected method=tools/call code=-32020",
                      }));
}

TEST_F(McpEndpoint, RefusalsAreLoggedAFewAWindowAndTheRestCounted) {
  state->settings.refusal_log_lines = 3;
  state->settings.refusal_log_window = std::chrono::hours(1);
  auto s = open();
  Rpc list{"tools/list"};
  auto headers = list.headers(s.token);
  headers[1] = "MCP-Protocol-Version: 2025-06-18";
  auto refuse = [&] {
    Client c;
    EXPECT_EQ(c.request("POST", s.url, headers, list.body()).status, 400);
  };
  auto rejected = [&] {
    std::vector<std::string> out;
    for (const auto& l : log->lines())
      if (l.starts_with("[mcp] rejected")) out.push_back(l);
    return out;
  };
  for (int i = 0; i < 5; ++i) refuse();
  EXPECT_EQ(rejected().size(), 3u);
  // A new window: the next refusal is logged with the count left out.
  state->settings.refusal_log_window = std::chrono::milliseconds(0);
  refuse();
  auto lines = rejected();
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[3], "[mcp] rejected requests not logged=2");
  EXPECT_EQ(lines[4], "[mcp] rejected method=tools/list code=-32020");
}

TEST_F(McpEndpoint, DiscoverAndListAnswerTheSessionsOwnData) {
  auto plain = open(R"([{"name":"search","description":"Find","inputSchema":{"type":"object"}},
                        {"title":"Ask","name":"ask","z":1,"a":2}])");
  auto told = open("[]", "Use the tools.");

  Rpc discover{"server/discover"};
  EXPECT_EQ(call(plain, discover).body,
            std::string(R"({"jsonrpc":"2.0","id":1,"result":{"supportedVersions":["2026-07-28"],"capabilities":{"tools":{}},"ttlMs":3600000,"cacheScope":"private",)") +
                std::string(kMeta) + "}}");
  discover.id = "d";
  EXPECT_EQ(call(told, discover).body,
            std::string(R"({"jsonrpc":"2.0","id":"d","result":{"supportedVersions":["2026-07-28"],"capabilities":{"tools":{}},"ttlMs":3600000,"cacheScope":"private","instructions":"Use the tools.",)") +
                std::string(kMeta) + "}}");

  EXPECT_EQ(call(plain, Rpc{"tools/list"}).body,
            std::string(R"({"jsonrpc":"2.0","id":1,"result":{"tools":[{"name":"search","description":"Find","inputSchema":{"type":"object"}},{"name":"ask","title":"Ask","z":1,"a":2}],"ttlMs":300000,"cacheScope":"private",)") +
                std::string(kMeta) + "}}");

  // No id: null in the answer.
  Client c;
  auto r = c.request(
      "POST", told.url,
      {"Authorization: Bearer " + told.token, "MCP-Protocol-Version: 2026-07-28", "Mcp-Method: tools/list", "Expect:"},
      R"({"method":"tools/list","params":{"_meta":{"io.modelcontextprotocol/protocolVersion":"2026-07-28","io.modelcontextprotocol/clientCapabilities":{}}}})");
  EXPECT_EQ(r.body, std::string(R"({"jsonrpc":"2.0","id":null,"result":{"tools":[],"ttlMs":300000,"cacheScope":"private",)") +
                        std::string(kMeta) + "}}");
}

// Calls one tool, answers it with `resolve` once its record arrives, and
// returns the record and the agent's answer.
struct Answered {
  Json record;
  Reply reply;
};

TEST_F(McpEndpoint, ToolCallsReachTheChannelAndTheResolutionAnswersThem) {
  auto s = open();
  struct Case {
    std::string name;
    Json params;
    std::function<void(const std::string& id)> resolve;
    Json arguments;  // as the channel got them
    std::string answer;
  };
  McpState& st = *state;
  const Case cases[] = {
      {"text value",
       {{"name", "search"}, {"arguments", {{"q", "x"}}}},
       [&](const std::string& id) { mcp_resolve(st, id, Json("done"), {}, {}, {}); },
       {{"q", "x"}},
       text_result("1", R"("done")", false)},
      {"object value, compact",
       {{"name", "search"}},
       [&](const std::string& id) { mcp_resolve(st, id, Json{{"a", 1}}, {}, {}, {}); },
       Json::object(),
       text_result("1", R"("{\"a\":1}")", false)},
      {"no value",
       {{"name", "search"}, {"arguments", {1, 2}}},
       [&](const std::string& id) { mcp_resolve(st, id, {}, {}, {}, {}); },
       {1, 2},
       text_result("1", R"("null")", false)},
      {"content beats value",
       {{"name", "search"}},
       [&](const std::string& id) {
         mcp_resolve(st, id, Json("v"), Json::array({{{"type", "text"}, {"text", "c"}}}), Json{{"n", 1}}, {});
       },
       Json::object(),
       std::string(R"({"jsonrpc":"2.0","id":1,"result":{"content":[{"type":"text","text":"c"}],"isError":false,"structuredContent":{"n":1},)") +
           std::string(kMeta) + "}}"},
      {"content without structured",
       {{"name", "search"}},
       [&](const std::string& id) { mcp_resolve(st, id, {}, Json("raw"), {}, {}); },
       Json::object(),
       std::string(R"({"jsonrpc":"2.0","id":1,"result":{"content":"raw","isError":false,)") + std::string(kMeta) + "}}"},
      {"error beats content",
       {{"name", "search"}},
       [&](const std::string& id) { mcp_resolve(st, id, {}, Json("c"), {}, std::string("no such patent")); },
       Json::object(),
       text_result("1", R"("no such patent")", true)},
  };
  std::size_t seen = 0;
  for (const auto& k : cases) {
    auto reply = call_async(s, Rpc{"tools/call", k.params});
    Json record = s.records->wait(++seen);
    ASSERT_TRUE(record.is_object()) << k.name;
    const std::string id = record["id"];
    EXPECT_TRUE(std::regex_match(id, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")));
    EXPECT_EQ(record.dump(), Json({{"kind", "call"}, {"id", id}, {"name", "search"}, {"arguments", k.arguments}}).dump())
        << k.name;
    k.resolve(id);
    auto r = reply.get();
    EXPECT_EQ(r.status, 200) << k.name;
    EXPECT_EQ(r.body, k.answer) << k.name;
  }
  EXPECT_EQ(state->pending_count(), 0u);
  EXPECT_EQ(s.records->all().size(), seen);  // no cancel record after an answer
}

TEST_F(McpEndpoint, CallsThatCannotReachATool) {
  auto s = open();
  // Names are compared byte for byte.
  EXPECT_EQ(call(s, Rpc{"tools/call", {{"name", "Search"}}}).body,
            text_result("1", R"("Search is not available here.")", true));
  // The Mcp-Name header may carry the name in base64.
  Rpc encoded{"tools/call", {{"name", "unknown tool"}}};
  auto h = encoded.headers(s.token);
  h.back() = "Mcp-Name: =?base64?dW5rbm93biB0b29s?=";
  Client c;
  EXPECT_EQ(c.request("POST", s.url, h, encoded.body()).body,
            text_result("1", R"("unknown tool is not available here.")", true));

  s.records->close();
  EXPECT_EQ(call(s, Rpc{"tools/call", {{"name", "search"}}}).body,
            text_result("1", R"("Zentrova could not run that tool.")", true));
  EXPECT_EQ(state->pending_count(), 0u);
}

TEST_F(McpEndpoint, ArgumentsThatDoNotFitTheToolsSchemaNeverReachTheFrontEnd) {
  auto s = open(R"([{"name":"search","inputSchema":{"type":"object","properties":{"query":{"type":"string"},
                     "limit":{"type":"integer"}},"required":["query"],"additionalProperties":false}}])");
  const std::pair<Json, std::string_view> wrong[] = {
      {Json{{"query", 1}}, R"("Wrong arguments for search: \"query\" must be of type string.")"},
      {Json::object(), R"("Wrong arguments for search: \"query\" is required.")"},
      {Json{{"query", "q"}, {"limit", "ten"}}, R"("Wrong arguments for search: \"limit\" must be of type integer.")"},
      {Json::array({1}), R"("Wrong arguments for search: the arguments must be of type object.")"},
  };
  for (const auto& [arguments, answer] : wrong)
    EXPECT_EQ(call(s, Rpc{"tools/call", {{"name", "search"}, {"arguments", arguments}}}).body,
              text_result("1", answer, true))
        << arguments.dump();
  EXPECT_TRUE(s.records->all().empty());
  EXPECT_EQ(state->pending_count(), 0u);

  auto fitting = call_async(s, Rpc{"tools/call", {{"name", "search"}, {"arguments", {{"query", "q"}}}}});
  Json record = s.records->wait(1);
  ASSERT_TRUE(record.is_object());
  EXPECT_EQ(record["arguments"].dump(), R"({"query":"q"})");
  mcp_resolve(*state, record["id"], Json("done"), {}, {}, {});
  EXPECT_EQ(fitting.get().body, text_result("1", R"("done")", false));
}

TEST_F(McpEndpoint, TimeLimitsEndCallsWithACancelRecordExceptForAsk) {
  state->settings.call_limit = 100ms;
  state->settings.wait_limit = 1000ms;
  auto s = open();
  auto ask = call_async(s, Rpc{"tools/call", {{"name", "ask"}}});
  Json ask_record = s.records->wait(1);
  // "wait" starts before "search": started after it, its call had to be recorded within search's 100 ms, or
  // search's cancel came first, which a busy machine made happen.
  auto wait = call_async(s, Rpc{"tools/call", {{"name", "wait"}}});
  Json wait_record = s.records->wait(2);
  auto search = call_async(s, Rpc{"tools/call", {{"name", "search"}}});
  Json search_record = s.records->wait(3);
  ASSERT_EQ(wait_record["name"], "wait");
  ASSERT_EQ(search_record["name"], "search");

  EXPECT_EQ(search.get().body, text_result("1", R"("That tool call timed out.")", true));
  EXPECT_EQ(s.records->wait(4).dump(),
            Json({{"kind", "cancel"}, {"id", search_record["id"]}, {"reason", "timeout"}}).dump());
  // "wait" has the longer limit: it is still waiting when "search" has ended.
  EXPECT_EQ(wait.wait_for(0s), std::future_status::timeout);
  EXPECT_EQ(wait.get().body, text_result("1", R"("That tool call timed out.")", true));
  EXPECT_EQ(s.records->wait(5)["id"], wait_record["id"]);

  // A late answer finds nothing and changes nothing.
  mcp_resolve(*state, search_record["id"], Json("late"), {}, {}, {});
  EXPECT_EQ(s.records->all().size(), 5u);

  // "ask" outlived both limits.
  EXPECT_EQ(ask.wait_for(0s), std::future_status::timeout);
  mcp_resolve(*state, ask_record["id"], Json("yes"), {}, {}, {});
  EXPECT_EQ(ask.get().body, text_result("1", R"("yes")", false));
}

TEST_F(McpEndpoint, StopCancelsTheSessionsWaitingCallsWithoutCancelRecords) {
  auto s = open();
  auto other = open();
  auto a = call_async(s, Rpc{"tools/call", {{"name", "search"}}});
  s.records->wait(1);
  auto b = call_async(s, Rpc{"tools/call", {{"name", "ask"}}});
  s.records->wait(2);
  auto kept = call_async(other, Rpc{"tools/call", {{"name", "search"}}});
  Json kept_record = other.records->wait(1);
  log->clear();

  mcp_stop(*state, s.token);
  EXPECT_EQ(a.get().body, text_result("1", R"("That tool call was cancelled.")", true));
  EXPECT_EQ(b.get().body, text_result("1", R"("That tool call was cancelled.")", true));
  EXPECT_EQ(s.records->all().size(), 2u);
  EXPECT_EQ(log->lines(), std::vector<std::string>{"[mcp] session closed, remaining=1"});

  // The other session's call is untouched; a stop of an unknown token logs nothing.
  mcp_stop(*state, s.token);
  mcp_stop(*state, "nobody");
  EXPECT_EQ(log->lines().size(), 1u);
  EXPECT_EQ(kept.wait_for(0s), std::future_status::timeout);
  mcp_resolve(*state, kept_record["id"], Json("ok"), {}, {}, {});
  EXPECT_EQ(kept.get().body, text_result("1", R"("ok")", false));
}

TEST_F(McpEndpoint, AClientThatHangsUpEndsItsCallWithReasonClosed) {
  auto s = open();
  Rpc rpc{"tools/call", {{"name", "ask"}}};
  std::string request = "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(state->port) + "\r\nContent-Length: " + std::to_string(rpc.body().size()) +
                        "\r\n";
  for (const auto& h : rpc.headers(s.token))
    if (h != "Expect:") request += h + "\r\n";
  request += "\r\n" + rpc.body();
  int fd = connect_to(state->port);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
  Json record = s.records->wait(1);
  ASSERT_TRUE(record.is_object());
  ::close(fd);
  EXPECT_EQ(s.records->wait(2).dump(), Json({{"kind", "cancel"}, {"id", record["id"]}, {"reason", "closed"}}).dump());
  EXPECT_EQ(state->pending_count(), 0u);
}

TEST_F(McpEndpoint, AWaitingCallHoldsUpNoOtherRequest) {
  auto s = open();
  auto waiting = call_async(s, Rpc{"tools/call", {{"name", "ask"}}});
  Json record = s.records->wait(1);
  Client c;
  for (int i = 0; i < 20; ++i) {
    Rpc list{"tools/list"};
    EXPECT_EQ(c.request("POST", s.url, list.headers(s.token), list.body()).status, 200);
  }
  EXPECT_EQ(c.new_connections(), 1);
  mcp_resolve(*state, record["id"], Json("done"), {}, {}, {});
  EXPECT_EQ(waiting.get().status, 200);
}

TEST(McpNameHeader, DecodesOnlyCanonicalBase64OfUtf8) {
  const std::pair<std::string, std::string> cases[] = {
      {"=?base64?c2VhcmNo?=", "search"},
      {"=?base64?w6k=?=", "\xc3\xa9"},
      {"=?base64?c2VhcmNo=?=", "=?base64?c2VhcmNo=?="},    // not a multiple of four
      {"=?base64?w6l=?=", "=?base64?w6l=?="},              // stray bits after the last byte
      {"=?base64?/w==?=", "=?base64?/w==?="},              // 0xFF is not UTF-8
      {"=?base64??=", ""},                                 // the empty name
      {"search", "search"},
  };
  for (const auto& [value, decoded] : cases) EXPECT_EQ(decode_mcp_name_header(value), decoded) << value;
}

TEST(ToolDescriptors, KeepTheirMembersAndRefuseWhatIsNoDescriptor) {
  auto read = read_tool_descriptors_text(R"([{"description":"d","name":"a","x":[1]},{"name":"b"}])");
  ASSERT_TRUE(read.has_value()) << read.error();
  ASSERT_EQ(read->size(), 2u);
  EXPECT_EQ((*read)[0].to_json().dump(), R"({"name":"a","description":"d","x":[1]})");

  const std::pair<std::string_view, std::string_view> refused[] = {
      {R"([{"name":"a","name":"b"}])", "duplicate field `name`"},
      {R"([{"description":"d"}])", "missing field `name`"},
      {R"([{"name":1}])", "invalid type: integer `1`, expected a string"},
      {R"(["a"])", R"(invalid type: string "a", expected struct ToolDescriptor)"},
      {R"({"name":"a"})", "invalid type: a map, expected a sequence"},
  };
  for (const auto& [text, error] : refused) {
    auto r = read_tool_descriptors_text(text);
    ASSERT_FALSE(r.has_value()) << text;
    EXPECT_EQ(r.error(), error) << text;
  }
  // A "name" inside another member is no second name.
  EXPECT_TRUE(read_tool_descriptors_text(R"([{"name":"a","inputSchema":{"name":"q"}}])").has_value());
}

TEST(McpTokens, AreSixtyFourHexDigitsAndNeverRepeat) {
  std::set<std::string> seen;
  for (int i = 0; i < 1000; ++i) {
    auto t = new_mcp_token();
    ASSERT_TRUE(std::regex_match(t, std::regex("[0-9a-f]{64}"))) << t;
    EXPECT_EQ(t[12], '4');
    EXPECT_EQ(t[44], '4');
    seen.insert(t);
  }
  EXPECT_EQ(seen.size(), 1000u);
}

}  // namespace
}  // namespace zentrova::commands::mcp
