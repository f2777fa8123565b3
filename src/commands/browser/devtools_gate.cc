/*
 * Decides which DevTools messages may go to the browser, and reads from the browser's own messages
 * which targets are web content. A message has to pass in turn the size limit, the JSON parse, the
 * top-level fields, the method table, the parameter names and the rule's own check; the first
 * failure returns a refusal text, and success returns the message written out anew. The target
 * reports feed a callback of the caller's, and the caller's web_target predicate later answers for
 * attach requests, so reports have to be read before attaching can pass.
 */
#include "commands/browser/devtools_gate.h"

#include <algorithm>
#include <cctype>
#include <functional>
#include <initializer_list>
#include <map>
#include <optional>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace zentrova::commands::browser {

namespace {

using Message = nlohmann::json;

// Borrows both arguments of check_devtools_message, so a check must not keep it beyond its call.
struct Context {
  std::string_view downloads;
  const WebTarget& web_target;
};

// A refusal's text, or none when the parameters pass.
using Check = std::function<std::optional<std::string>(const Message& params, const Context& context)>;

struct Rule {
  // Parameter names the method may carry; empty with `any` for methods whose
  // every parameter is harmless.
  std::vector<std::string_view> keys;
  // With no keys and `any` false a rule accepts no parameters at all: Page.enable with {"x":1} is
  // refused. `any` skips only the name test; a check, if set, would still run.
  bool any = false;
  Check check;
};

// Only `text` is lowered, so `head` must be given in lower case. The cast keeps bytes above 127
// from reaching tolower as negative values, which it does not accept.
bool starts_with_lower(std::string_view text, std::string_view head) {
  if (text.size() < head.size()) return false;
  for (std::size_t i = 0; i < head.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(text[i])) != head[i]) return false;
  return true;
}

// Returns the refusal, so an empty result means the parameter passes. A missing optional parameter
// passes, but one that is present as null or a number is refused.
std::optional<std::string> url_param(const Message& params, const char* name, bool required) {
  auto it = params.find(name);
  if (it == params.end()) return required ? std::optional<std::string>(fmt::format("{} is required", name)) : std::nullopt;
  if (!it->is_string() || !web_address(it->get_ref<const std::string&>()))
    return fmt::format("only http and https addresses can be opened ({})", name);
  return std::nullopt;
}

// The names are views of string literals, which outlive the static table that stores them.
Rule keys(std::initializer_list<std::string_view> names, Check check = nullptr) {
  return Rule{names, false, std::move(check)};
}
Rule any() { return Rule{{}, true, nullptr}; }

const std::map<std::string, Rule, std::less<>>& rules() {
  static const std::map<std::string, Rule, std::less<>> table{
      {"Browser.getVersion", keys({})},
      {"Browser.setDownloadBehavior",
       keys({"behavior", "browserContextId", "downloadPath", "eventsEnabled"},
            [](const Message& p, const Context& context) -> std::optional<std::string> {
              const auto downloads = context.downloads;
              auto behavior = p.find("behavior");
              if (behavior == p.end() || !behavior->is_string()) return "behavior is required";
              const auto& b = behavior->get_ref<const std::string&>();
              if (b != "deny" && b != "allow" && b != "allowAndName")
                return "downloads go only to the session's downloads folder";
              auto path = p.find("downloadPath");
              bool ours = path != p.end() && path->is_string() && path->get_ref<const std::string&>() == downloads;
              // With "deny" the path may be left out, but if given it must be the session's
              // folder; "allow" and "allowAndName" require it. The comparison is of exact text, so
              // the same folder with a trailing slash is refused.
              if (b == "deny" ? (path != p.end() && !ours) : !ours)
                return "downloads go only to the session's downloads folder";
              return std::nullopt;
            })},
      {"Browser.cancelDownload", keys({"guid", "browserContextId"})},
      {"DOM.enable", keys({"includeWhitespace"})},
      {"DOM.focus", keys({"nodeId", "backendNodeId", "objectId"})},
      {"DOM.getContentQuads", keys({"nodeId", "backendNodeId", "objectId"})},
      {"DOM.getFrameOwner", keys({"frameId"})},
      {"DOM.scrollIntoViewIfNeeded", keys({"nodeId", "backendNodeId", "objectId", "rect"})},
      {"Emulation.setDeviceMetricsOverride", any()},
      {"Emulation.setUserAgentOverride", keys({"userAgent", "acceptLanguage", "platform", "userAgentMetadata"})},
      // The request stage only, and continued as it was asked: a changed
      // address, method or body is the page's own request, not the site's.
      {"Fetch.enable", keys({"patterns", "handleAuthRequests"})},
      {"Fetch.continueRequest", keys({"requestId"})},
      {"Fetch.failRequest", keys({"requestId", "errorReason"})},
      {"Input.dispatchKeyEvent", any()},
      {"Input.dispatchMouseEvent", any()},
      {"Input.insertText", keys({"text"})},
      {"Network.enable", any()},
      {"Overlay.enable", keys({})},
      {"Overlay.setShowViewportSizeOnResize", keys({"show"})},
      {"Page.captureScreenshot", any()},
      // Without universal access: such a world reads what its page may not.
      {"Page.createIsolatedWorld", keys({"frameId", "worldName"})},
      {"Page.enable", keys({})},
      {"Page.getFrameTree", keys({})},
      {"Page.getLayoutMetrics", keys({})},
      {"Page.navigate", keys({"url", "referrer", "transitionType", "frameId", "referrerPolicy"},
                             [](const Message& p, const Context&) -> std::optional<std::string> {
                               // The address is mandatory and judged first; the referrer may be
                               // missing or empty, as web_address accepts an empty text.
                               if (auto bad = url_param(p, "url", true)) return bad;
                               return url_param(p, "referrer", false);
                             })},
      {"Page.screencastFrameAck", keys({"sessionId"})},
      {"Page.startScreencast", keys({"format", "quality", "maxWidth", "maxHeight", "everyNthFrame"})},
      {"Page.stopLoading", keys({})},
      {"Page.stopScreencast", keys({})},
      {"Runtime.callFunctionOn", any()},
      {"Runtime.evaluate", any()},
      {"Runtime.releaseObjectGroup", keys({"objectGroup"})},
      {"Runtime.runIfWaitingForDebugger", keys({})},
      {"Target.attachToTarget", keys({"targetId", "flatten"},
                                     [](const Message& p, const Context& context) -> std::optional<std::string> {
                                       auto id = p.find("targetId");
                                       if (id == p.end() || !id->is_string() ||
                                           !context.web_target(id->get_ref<const std::string&>()))
                                         return "only web pages, frames and workers can be attached to";
                                       return std::nullopt;
                                     })},
      {"Target.createTarget", keys({"url", "width", "height", "newWindow", "background"},
                                   [](const Message& p, const Context&) { return url_param(p, "url", true); })},
      {"Target.getTargets", keys({"filter"})},
      {"Target.setAutoAttach", keys({"autoAttach", "waitForDebuggerOnStart", "flatten", "filter"})},
  };
  return table;
}

std::string refused(std::string_view why) { return fmt::format("devtools message refused: {}", why); }

constexpr std::string_view kWebTypes[] = {"page", "iframe", "worker", "shared_worker", "service_worker"};

void read_info(const Message& info, const std::function<void(const std::string& id, bool web)>& note) {
  if (!info.is_object()) return;
  auto id = info.find("targetId");
  if (id == info.end() || !id->is_string()) return;
  auto type = info.value("type", "");
  auto url = info.find("url");
  // Type and address must both fit: a "page" at a chrome: address is noted as false. The false is
  // reported too, so a target that moves away from web content loses its earlier true.
  bool web = std::ranges::find(kWebTypes, type) != std::end(kWebTypes) && url != info.end() && url->is_string() &&
             web_address(url->get_ref<const std::string&>());
  note(id->get_ref<const std::string&>(), web);
}

}  // namespace

bool web_address(std::string_view url) {
  // The blank page counts only exactly or with a fragment: "about:blank#a" passes, "about:blankx"
  // does not. Other schemes, such as file: or data:, fall through to the prefix test and fail.
  if (url.empty() || url == "about:blank" || url.starts_with("about:blank#")) return true;
  return starts_with_lower(url, "http://") || starts_with_lower(url, "https://");
}

// The quick text search leaves off the closing quote so that it finds both "targetInfo" and
// "targetInfos". It can match by chance inside other text, which costs only a parse.
void read_targets(std::string_view message, const std::function<void(const std::string& id, bool web)>& note) {
  // Most messages (screencast frames among them) say nothing of targets.
  if (message.find("\"targetInfo") == std::string_view::npos) return;
  // With exceptions turned off, broken JSON gives a discarded value, which the object test below
  // turns away.
  auto m = Message::parse(message.begin(), message.end(), nullptr, false);
  if (!m.is_object()) return;
  // Events carry their data in "params", replies to commands in "result"; either may hold one
  // target or a list.
  for (const char* part : {"params", "result"}) {
    auto at = m.find(part);
    if (at == m.end() || !at->is_object()) continue;
    if (auto info = at->find("targetInfo"); info != at->end()) read_info(*info, note);
    if (auto infos = at->find("targetInfos"); infos != at->end() && infos->is_array())
      for (const auto& info : *infos) read_info(info, note);
  }
}

std::expected<std::string, std::string> check_devtools_message(std::string_view text, std::string_view download_folder,
                                                               const WebTarget& web_target) {
  // Measured before parsing, so an oversized text costs no parse.
  if (text.size() > kMaxDevtoolsMessage) return std::unexpected(refused("too large"));
  auto message = Message::parse(text.begin(), text.end(), nullptr, false);
  if (message.is_discarded() || !message.is_object()) return std::unexpected(refused("not a JSON object"));
  // A known name with a value of the wrong type falls through to the refusal just like an unknown
  // name: an id of -1 or 1.5 is refused, 0 passes. The accesses further down rely on the types
  // settled here.
  for (const auto& [name, value] : message.items()) {
    if (name == "id" && (value.is_number_unsigned() || (value.is_number_integer() && value.get<long long>() >= 0))) continue;
    if (name == "method" && value.is_string()) continue;
    if (name == "params" && value.is_object()) continue;
    if (name == "sessionId" && value.is_string()) continue;
    return std::unexpected(refused(fmt::format("unexpected field {}", Message(name).dump())));
  }
  if (!message.contains("id") || !message.contains("method")) return std::unexpected(refused("id and method are required"));
  // get_ref throws on any other type; the loop above let only a string through.
  const auto& method = message["method"].get_ref<const std::string&>();
  // The match is exact and case-sensitive, so "page.enable" is not found and is refused.
  auto rule = rules().find(method);
  if (rule == rules().end())
    return std::unexpected(refused(fmt::format("method {} is not allowed", Message(method).dump(-1, ' ', false, Message::error_handler_t::replace))));
  // Stands in for missing params so that the rule still runs: Page.navigate without any is refused
  // with "url is required". It is static because `params` is only a reference.
  static const Message empty = Message::object();
  const Message& params = message.contains("params") ? message["params"] : empty;
  // Looks at the top-level names only; values, and names nested inside them, are left to the
  // rule's check.
  if (!rule->second.any)
    for (const auto& [name, value] : params.items())
      if (std::ranges::find(rule->second.keys, name) == rule->second.keys.end())
        return std::unexpected(refused(fmt::format("{} takes no parameter {}", method,
                                                   Message(name).dump(-1, ' ', false, Message::error_handler_t::replace))));
  // Attaching on its own: at the browser's level it would attach to every
  // target, the browser's own pages too.
  if (method == "Target.setAutoAttach" && !message.contains("sessionId"))
    return std::unexpected(refused("Target.setAutoAttach needs the session of a page"));
  if (rule->second.check)
    if (auto bad = rule->second.check(params, Context{download_folder, web_target})) return std::unexpected(refused(*bad));
  // Sends on what was checked, not the text that came in. If a name occurs twice in the input, the
  // parsed object holds it once, so the browser can't read a different value from the one judged
  // here.
  return message.dump(-1, ' ', false, Message::error_handler_t::replace);
}

}  // namespace zentrova::commands::browser
