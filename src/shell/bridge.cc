#include "shell/bridge.h"

#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <fmt/format.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstring>

#include "base/log.h"
#include "shell/navigation.h"
#include "shell/runtime.h"
#include "shell/scheme.h"

namespace zentrova::shell {
namespace {

constexpr const char* kKeyHeader = "Zentrova-Invoke-Key";
// WebKit passes no Content-Length for a custom scheme's request, so the
// bridge script sends a raw body's byte length itself.
constexpr const char* kLengthHeader = "Zentrova-Body-Length";
constexpr std::size_t kFirstRead = 65536;

std::string random_key() {
  unsigned char raw[24];
  if (RAND_bytes(raw, sizeof raw) != 1) std::abort();
  std::string out;
  for (unsigned char c : raw) out += fmt::format("{:02x}", c);
  return out;
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// A page's length hint sizes the buffer only up to this; a larger body still
// arrives whole, by growing.
constexpr std::size_t kMaxSizeHint = std::size_t{1} << 30;

std::string read_body(WebKitURISchemeRequest* request, std::size_t size_hint) {
  GInputStream* stream = webkit_uri_scheme_request_get_http_body(request);
  if (!stream) return {};
  std::string out = read_stream(stream, size_hint);
  g_object_unref(stream);
  return out;
}

std::optional<std::size_t> parse_length(std::string_view text) {
  std::size_t v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return v;
}

// Must run on the main thread.
void finish(WebKitURISchemeRequest* request, const std::string& origin, int status, const std::string& type,
            std::string body) {
  finish_scheme_request(request, status, type, std::move(body),
                        {{"Access-Control-Allow-Origin", origin},
                         {"Access-Control-Allow-Methods", "POST"},
                         {"Access-Control-Allow-Headers", "*"},
                         {"Access-Control-Max-Age", "86400"}});
}

Bridge* g_bridge = nullptr;

}  // namespace

std::string json_text(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

std::string read_stream(GInputStream* stream, std::size_t size_hint) {
  // Copies of a large body into fresh memory were most of the bridge's own
  // share of a raw call, so the body is read straight into its final
  // buffer: sized once from the hint, grown by doubling only when the hint
  // is absent or short.
  std::string out;
  std::size_t used = 0;
  auto grow_to = [&](std::size_t size) {
    out.resize_and_overwrite(size, [](char*, std::size_t n) { return n; });
  };
  grow_to(size_hint > 0 ? std::min(size_hint, kMaxSizeHint) : kFirstRead);
  while (true) {
    if (used == out.size()) {
      // Full: a small read tells the end of the body from more of it
      // without doubling a buffer that is already the right size.
      char probe[4096];
      gssize n = g_input_stream_read(stream, probe, sizeof probe, nullptr, nullptr);
      if (n <= 0) break;
      grow_to(std::max(out.size() * 2, used + static_cast<std::size_t>(n)));
      std::memcpy(out.data() + used, probe, static_cast<std::size_t>(n));
      used += static_cast<std::size_t>(n);
      continue;
    }
    gssize n = g_input_stream_read(stream, out.data() + used, out.size() - used, nullptr, nullptr);
    if (n <= 0) break;
    used += static_cast<std::size_t>(n);
  }
  out.resize(used);
  // A hint far above the body must not pin its reservation for the call.
  if (out.capacity() > 2 * used + kFirstRead) out.shrink_to_fit();
  return out;
}

// ---- Responder ----

void Responder::finish(int status, std::string type, std::string body) {
  if (!state_ || state_->done.exchange(true)) return;
  state_->sink(status, std::move(type), std::move(body));
}

void Responder::resolve(const Json& value) { finish(200, "application/json", json_text(value)); }
void Responder::resolve_bytes(Bytes bytes) { finish(200, "application/octet-stream", std::move(bytes.data)); }
void Responder::resolve_json_text(std::string text) { finish(200, "application/json", std::move(text)); }
void Responder::reject(const Json& value) { finish(400, "application/json", json_text(value)); }

// ---- Page ----

namespace {

// Scripts for the web view: run there, and the answer (or the failure) says
// the page has taken them.
Page::Evaluate web_view_evaluate(WebKitWebView* view) {
  if (!view) return [](std::string, std::function<void()> done) { done(); };
  return [view](std::string script, std::function<void()> done) {
    auto* held = new std::function<void()>(std::move(done));
    webkit_web_view_evaluate_javascript(
        view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* res, gpointer data) {
          std::unique_ptr<std::function<void()>> done(static_cast<std::function<void()>*>(data));
          GError* error = nullptr;
          JSCValue* v = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), res, &error);
          if (v) g_object_unref(v);
          if (error) {
            base::logger("zentrova_desktop_lib::shell")->warn("[bridge] delivery failed: {}", error->message);
            g_error_free(error);
          }
          (*done)();
        },
        held);
  };
}

}  // namespace

Page::Page(WebKitWebView* view) : evaluate_(web_view_evaluate(view)) {}

bool Page::alive() const {
  std::lock_guard lock(mutex_);
  return alive_;
}

std::size_t Page::waiting_bytes() const {
  std::lock_guard lock(mutex_);
  return waiting_;
}

void Page::close() {
  std::vector<std::pair<std::uint64_t, std::function<void()>>> hooks;
  std::vector<std::function<void()>> waiters;
  {
    std::lock_guard lock(mutex_);
    alive_ = false;
    outbox_.clear();
    waiting_ = 0;
    listeners_.clear();
    hooks.swap(on_close_);
    waiters.swap(ready_waiters_);
  }
  for (auto& [id, fn] : hooks) fn();
  for (auto& fn : waiters) fn();
}

std::uint64_t Page::on_close(std::function<void()> fn) {
  {
    std::lock_guard lock(mutex_);
    if (alive_) {
      auto id = next_hook_++;
      on_close_.emplace_back(id, std::move(fn));
      return id;
    }
  }
  fn();
  return 0;
}

void Page::forget_close(std::uint64_t hook) {
  std::lock_guard lock(mutex_);
  std::erase_if(on_close_, [hook](const auto& h) { return h.first == hook; });
}

void Page::when_ready(std::function<void()> resume) {
  {
    std::lock_guard lock(mutex_);
    if (alive_ && waiting_ >= kFullBytes) {
      ready_waiters_.push_back(std::move(resume));
      return;
    }
  }
  resume();
}

bool Page::deliver(std::uint64_t callback, const Json& message) {
  // Written out on the sender's thread: the main thread only joins texts.
  return deliver_text(callback, JsonText{{}, json_text(message), {}});
}

bool Page::deliver_text(std::uint64_t callback, JsonText message) {
  std::lock_guard lock(mutex_);
  if (!alive_) return false;
  waiting_ += message.size();
  outbox_.emplace_back(callback, std::move(message));
  schedule_flush();
  return true;
}

void Page::schedule_flush() {
  // One batch at a time: the next is made once the page has run this one.
  if (flush_scheduled_ || running_ || outbox_.empty()) return;
  flush_scheduled_ = true;
  run_on_main([self = shared_from_this()] { self->flush(); });
}

void Page::flush() {
  static constexpr std::string_view open = "window.__ZENTROVA_IPC__&&window.__ZENTROVA_IPC__.deliver([";
  std::string script;
  std::size_t bytes = 0;
  {
    std::lock_guard lock(mutex_);
    flush_scheduled_ = false;
    if (!alive_ || outbox_.empty()) return;
    std::size_t count = 0;
    for (const auto& [id, m] : outbox_) {
      if (count > 0 && bytes + m.size() > kBatchBytes) break;
      bytes += m.size();
      ++count;
    }
    script.reserve(open.size() + 2 + bytes);
    script += open;
    for (std::size_t i = 0; i < count; ++i) {
      auto& [id, m] = outbox_.front();
      if (i > 0) script += ',';
      fmt::format_to(std::back_inserter(script), "[{},", id);
      script += m.head;
      script += m.value;
      script += m.tail;
      script += ']';
      outbox_.pop_front();  // a large record is not held twice while the script exists
    }
    script += "])";
    running_ = true;
  }
  evaluate_(std::move(script), [self = shared_from_this(), bytes] { self->taken(bytes); });
}

void Page::taken(std::size_t bytes) {
  std::vector<std::function<void()>> waiters;
  {
    std::lock_guard lock(mutex_);
    running_ = false;
    if (!alive_) return;
    waiting_ -= std::min(waiting_, bytes);
    if (waiting_ <= kFullBytes / 2) waiters.swap(ready_waiters_);
    schedule_flush();
  }
  for (auto& fn : waiters) fn();
}

std::uint64_t Page::listen(std::string event, std::uint64_t handler, std::optional<std::string> target_label) {
  std::lock_guard lock(mutex_);
  auto id = next_event_id_++;
  listeners_.push_back({std::move(event), id, handler, std::move(target_label)});
  return id;
}

void Page::unlisten(const std::string& event, std::uint64_t event_id) {
  std::lock_guard lock(mutex_);
  std::erase_if(listeners_, [&](const Listener& l) { return l.event == event && l.id == event_id; });
}

std::size_t Page::emit(const std::string& event, const Json& payload, std::optional<std::string_view> label) {
  std::vector<std::pair<std::uint64_t, std::uint64_t>> targets;
  {
    std::lock_guard lock(mutex_);
    for (const auto& l : listeners_) {
      if (l.event != event) continue;
      // A listener for one label hears only what is sent to that label.
      if (l.label && (!label || *l.label != *label)) continue;
      targets.emplace_back(l.handler, l.id);
    }
  }
  if (targets.empty()) return 0;
  // The payload is written out once, whatever the number of listeners.
  std::string text = json_text(payload);
  const std::string name = json_text(Json(event));
  for (std::size_t i = 0; i < targets.size(); ++i) {
    auto [handler, id] = targets[i];
    deliver_text(handler, {fmt::format("{{\"event\":{},\"id\":{},\"payload\":", name, id),
                           i + 1 == targets.size() ? std::move(text) : text, "}"});
  }
  return targets.size();
}

// ---- Channel ----

std::optional<std::uint64_t> Channel::parse_reference(std::string_view text) {
  if (!text.starts_with(kPrefix)) return std::nullopt;
  auto digits = text.substr(kPrefix.size());
  if (digits.empty() || digits.size() > 19) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return v;
}

bool Channel::send(const Json& message) { return send_text(json_text(message)); }

bool Channel::send_text(std::string message) {
  std::lock_guard lock(mutex_);
  if (!page_) return false;
  auto index = next_.fetch_add(1);
  return page_->deliver_text(id_, {fmt::format("{{\"index\":{},\"message\":", index), std::move(message), "}"});
}

bool Channel::end() {
  std::lock_guard lock(mutex_);
  if (!page_) return false;
  return page_->deliver(id_, Json{{"index", next_.load()}, {"end", true}});
}

void Channel::when_ready(std::function<void()> resume) {
  if (!page_) return resume();
  page_->when_ready(std::move(resume));
}

// ---- Bridge ----

std::string bridge_script(std::string_view key) {
  return fmt::format(R"JS((() => {{
  const key = "{}";
  const callbacks = new Map();
  let nextId = 1;
  function transformCallback(fn, once) {{
    const id = nextId++;
    callbacks.set(id, (m) => {{ if (once) callbacks.delete(id); fn(m); }});
    return id;
  }}
  function unregisterCallback(id) {{ callbacks.delete(id); }}
  async function invoke(cmd, args, options) {{
    const raw = args instanceof ArrayBuffer || ArrayBuffer.isView(args);
    const headers = Object.assign({{}}, (options && options.headers) || {{}});
    headers["Content-Type"] = raw ? "application/octet-stream" : "application/json";
    headers["{}"] = key;
    if (raw) headers["{}"] = String(args.byteLength);
    const res = await fetch("ipc://localhost/" + encodeURIComponent(cmd), {{
      method: "POST", body: raw ? args : JSON.stringify(args === undefined ? {{}} : args), headers }});
    const type = res.headers.get("Content-Type") || "";
    const value = type.startsWith("application/json") ? await res.json() : await res.arrayBuffer();
    if (!res.ok) throw value;
    return value;
  }}
  function deliver(batch) {{
    for (const [id, message] of batch) {{
      const cb = callbacks.get(id);
      if (!cb) continue;
      try {{ cb(message); }} catch (e) {{ setTimeout(() => {{ throw e; }}); }}
    }}
  }}
  Object.defineProperty(window, "__ZENTROVA_IPC__", {{
    value: Object.freeze({{ invoke, transformCallback, unregisterCallback, deliver }}),
    configurable: false, writable: false }});
}})();)JS",
                     key, kKeyHeader, kLengthHeader);
}

Bridge::Bridge(WebKitWebView* view, std::string app_origin, Dispatch dispatch, Dispatch plugins)
    : view_(view), app_origin_(std::move(app_origin)), key_(random_key()), dispatch_(std::move(dispatch)),
      plugins_(std::move(plugins)), page_(std::make_shared<Page>(view)) {
  g_bridge = this;
  auto* context = webkit_web_view_get_context(view);
  static bool scheme_registered = false;
  if (!scheme_registered) {
    scheme_registered = true;
    webkit_web_context_register_uri_scheme(
        context, "ipc",
        [](WebKitURISchemeRequest* request, gpointer) {
          if (g_bridge) {
            g_bridge->handle(request);
          } else {
            GError* e = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_CLOSED, "no bridge");
            webkit_uri_scheme_request_finish_error(request, e);
            g_error_free(e);
          }
        },
        nullptr, nullptr);
    auto* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "ipc");
    webkit_security_manager_register_uri_scheme_as_secure(security, "ipc");
  }
  // The script goes into our own origin's top frame only.
  auto* manager = webkit_web_view_get_user_content_manager(view);
  std::string pattern = app_origin_ + "/*";
  const char* allow[] = {pattern.c_str(), nullptr};
  auto source = bridge_script(key_);
  auto* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
  webkit_user_content_manager_add_script(manager, script);
  webkit_user_script_unref(script);
  g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer self) {
                     if (event == WEBKIT_LOAD_COMMITTED) static_cast<Bridge*>(self)->on_load_committed();
                   }),
                   this);
}

Bridge::~Bridge() {
  if (g_bridge == this) g_bridge = nullptr;
  std::lock_guard lock(mutex_);
  if (page_) page_->close();
}

void Bridge::on_load_committed() {
  std::lock_guard lock(mutex_);
  if (page_) page_->close();
  page_ = std::make_shared<Page>(view_);
}

std::shared_ptr<Page> Bridge::current_page() const {
  std::lock_guard lock(mutex_);
  return page_;
}

void Bridge::emit(const std::string& event, const Json& payload) {
  if (auto page = current_page()) page->emit(event, payload, std::nullopt);
}

void Bridge::emit_to(std::string_view label, const std::string& event, const Json& payload) {
  if (auto page = current_page()) page->emit(event, payload, label);
}

bool Bridge::caller_allowed(void* raw) const {
  auto* request = static_cast<WebKitURISchemeRequest*>(raw);
  if (webkit_uri_scheme_request_get_web_view(request) != view_) return false;
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  if (!headers) return false;
  const char* key = soup_message_headers_get_one(headers, kKeyHeader);
  const char* origin = soup_message_headers_get_one(headers, "Origin");
  if (!key || key_ != key || !origin || app_origin_ != origin) return false;
  // The top frame must still show our own origin (not a blob: or outside page).
  const char* uri = webkit_web_view_get_uri(view_);
  auto top = parse_url(uri ? uri : "");
  auto ours = parse_url(app_origin_);
  return top && ours && same_origin(*top, *ours);
}

void Bridge::handle(void* raw) {
  auto* request = static_cast<WebKitURISchemeRequest*>(raw);
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  std::string origin = app_origin_;
  if (method && std::string_view(method) == "OPTIONS") {
    finish(request, origin, 204, "", {});
    return;
  }
  if (!caller_allowed(request)) {
    base::logger("zentrova_desktop_lib::shell")->warn("[bridge] refused a call from outside the application page");
    finish(request, origin, 403, "application/json",
           json_text(Json("commands are accepted only from the application's own page")));
    return;
  }
  const char* path = webkit_uri_scheme_request_get_path(request);
  std::string name = path ? path : "";
  if (name.starts_with('/')) name.erase(0, 1);
  {
    std::unique_ptr<char, decltype(&g_free)> decoded(g_uri_unescape_string(name.c_str(), nullptr), &g_free);
    name = decoded ? decoded.get() : "";
  }
  CommandRequest req;
  req.name = name;
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  std::string content_type;
  std::size_t size_hint = 0;
  if (headers) {
    SoupMessageHeadersIter it;
    soup_message_headers_iter_init(&it, headers);
    const char *n = nullptr, *v = nullptr;
    while (soup_message_headers_iter_next(&it, &n, &v)) {
      auto key = lower(n);
      if (key == lower(kKeyHeader)) continue;
      if (key == lower(kLengthHeader)) {
        size_hint = parse_length(v).value_or(0);
        continue;
      }
      if (key == "content-type") content_type = v;
      req.headers[key] = v;
    }
  }
  std::string body = read_body(request, size_hint);
  if (content_type.starts_with("application/json")) {
    auto parsed = Json::parse(body, nullptr, false);
    if (parsed.is_discarded()) {
      finish(request, origin, 400, "application/json",
             json_text(Json(fmt::format("invalid JSON payload for command `{}`", name))));
      return;
    }
    req.payload = std::move(parsed);
  } else {
    req.payload = Bytes{std::move(body)};
  }
  g_object_ref(request);
  req.responder = Responder([request, origin](int status, std::string type, std::string answer) {
    auto deliver = [request, origin, status, type = std::move(type), answer = std::move(answer)]() mutable {
      finish(request, origin, status, type, std::move(answer));
      g_object_unref(request);
    };
    run_on_main(std::move(deliver));
  });
  req.page = current_page();
  Responder responder = req.responder;
  bool known = name.starts_with("plugin:") ? plugins_(std::move(req)) : dispatch_(std::move(req));
  if (!known) responder.reject(Json(fmt::format("Command {} not found", name)));
}

}  // namespace zentrova::shell
