#include "shell/bridge.h"

#include <sys/stat.h>

#include <gio/gunixfdlist.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <fmt/format.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstring>

#include "base/ascii_text.h"
#include "base/log.h"
#include "shell/navigation.h"
#include "shell/page_extension.h"
#include "shell/runtime.h"
#include "shell/scheme.h"

namespace zentrova::shell {
namespace {

constexpr const char* kKeyHeader = "Zentrova-Invoke-Key";
// WebKit passes no Content-Length for a custom scheme's request, so the
// bridge script sends a raw body's byte length itself.
constexpr const char* kLengthHeader = "Zentrova-Body-Length";
constexpr std::size_t kFirstRead = 65536;
// The most of a body read in one main-loop turn: a copy of this size takes
// well under a millisecond.
constexpr std::size_t kReadStep = std::size_t{1} << 20;
// A larger body comes in pieces of this size, each its own request (the
// bridge script's `piece`), and "Zentrova-Body-Part" numbers them.
constexpr const char* kPartHeader = "Zentrova-Body-Part";
constexpr std::size_t kPiece = std::size_t{4} << 20;
constexpr std::size_t kMaxPieced = std::size_t{4} << 30;
// Sent by a page whose extension can collect answers from shared memory.
constexpr const char* kSharedHeader = "Zentrova-Shared-Answers";
// The answer that says a large answer waits in shared memory: {id, length}.
constexpr const char* kSharedType = "application/x-zentrova-shared-answer";

std::string random_key() {
  unsigned char raw[24];
  if (RAND_bytes(raw, sizeof raw) != 1) std::abort();
  std::string out;
  for (unsigned char c : raw) out += fmt::format("{:02x}", c);
  return out;
}

// A page's length hint sizes the buffer only up to this; a larger body still
// arrives whole, by growing.
constexpr std::size_t kMaxSizeHint = std::size_t{1} << 30;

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

// GIO's worker threads: they grow when work blocks, so a long parse (or the
// copy of a large answer) never waits behind the runtime's blocking jobs.
void run_on_worker(std::function<void()> job) {
  GTask* task = g_task_new(nullptr, nullptr, nullptr, nullptr);
  g_task_set_task_data(task, new std::function<void()>(std::move(job)),
                       [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
  g_task_run_in_thread(task, [](GTask*, gpointer, gpointer data, GCancellable*) {
    (*static_cast<std::function<void()>*>(data))();
  });
  g_object_unref(task);
}

}  // namespace

std::string json_text(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

// ---- Responder ----

void Responder::finish(int status, std::string type, std::string body) {
  if (!state_ || state_->done.exchange(true)) return;
  state_->sink(status, std::move(type), std::move(body));
}

void Responder::resolve(const Json& value) { finish(200, "application/json", json_text(value)); }
void Responder::resolve_bytes(Bytes bytes) { finish(200, "application/octet-stream", std::move(bytes.data)); }
void Responder::resolve_json_text(std::string text) { finish(200, "application/json", std::move(text)); }
void Responder::reject(const Json& value) { finish(400, "application/json", json_text(value)); }

// ---- Bridge ----

std::string bridge_script(std::string_view key) {
  return fmt::format(R"JS((() => {{
  const piece = {piece};
  const key = "{key}";
  // The page's extension, when the web process has it, collects large
  // answers from shared memory; nothing else of the page may use it.
  const shared = window.{shared_global};
  if (shared) delete window.{shared_global};
  const collect = (ticket) => new Promise((resolve, reject) =>
    shared.collect(key, ticket.id, (v) => (typeof v === "string" ? reject(v) : resolve(v))));
  const callbacks = new Map();
  let nextId = 1;
  function transformCallback(fn, once) {{
    const id = nextId++;
    callbacks.set(id, (m) => {{ if (once) callbacks.delete(id); fn(m); }});
    return id;
  }}
  function unregisterCallback(id) {{ callbacks.delete(id); }}
  // A body larger than a piece goes as pieces, each a request of its own and
  // sent in order; the last carries the call. Only two are in flight at a
  // time: the main process takes every request that has reached it in one
  // turn of its loop, so a whole body sent at once would be copied there in
  // one long stretch on a busy machine.
  let nextBody = 1;
  async function invoke(cmd, args, options) {{
    const raw = args instanceof ArrayBuffer || ArrayBuffer.isView(args);
    const headers = Object.assign({{}}, (options && options.headers) || {{}});
    headers["Content-Type"] = raw ? "application/octet-stream" : "application/json";
    headers["{key_header}"] = key;
    if (shared) headers["{shared_header}"] = "1";
    const url = "ipc://localhost/" + encodeURIComponent(cmd);
    let body = raw ? args : JSON.stringify(args === undefined ? {{}} : args);
    // Large JSON goes as its bytes, whose length the bridge is told.
    if (!raw && body.length > piece / 3) body = new TextEncoder().encode(body);
    if (typeof body !== "string") headers["{length_header}"] = String(body.byteLength);
    if (typeof body !== "string" && body.byteLength > piece) {{
      const bytes = body instanceof ArrayBuffer ? new Uint8Array(body)
                                                : new Uint8Array(body.buffer, body.byteOffset, body.byteLength);
      const id = nextBody++;
      const count = Math.ceil(bytes.length / piece);
      const inFlight = [];
      for (let i = 0; i + 1 < count; i++) {{
        if (inFlight.length === 2) await inFlight.shift();
        // A piece that fails is reported by the call it belongs to.
        inFlight.push(fetch(url, {{ method: "POST", body: bytes.subarray(i * piece, (i + 1) * piece), headers: {{
          "Content-Type": "application/octet-stream", "{key_header}": key, "{length_header}": headers["{length_header}"],
          "{part_header}": `${{id}} ${{i}} ${{count}}` }} }}).then(() => {{}}, () => {{}}));
      }}
      await Promise.all(inFlight);
      headers["{part_header}"] = `${{id}} ${{count - 1}} ${{count}}`;
      body = bytes.subarray((count - 1) * piece);
    }}
    const res = await fetch(url, {{ method: "POST", body, headers }});
    const type = res.headers.get("Content-Type") || "";
    if (res.ok && type.startsWith("{shared_type}")) return collect(await res.json());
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
                     fmt::arg("piece", kPiece), fmt::arg("key", key), fmt::arg("key_header", kKeyHeader),
                     fmt::arg("length_header", kLengthHeader), fmt::arg("part_header", kPartHeader),
                     fmt::arg("shared_global", kPageExtensionGlobal), fmt::arg("shared_header", kSharedHeader),
                     fmt::arg("shared_type", kSharedType));
}

Bridge::Bridge(WebKitWebView* view, std::string app_origin, Dispatch dispatch, Dispatch plugins)
    : view_(view), app_origin_(std::move(app_origin)), key_(random_key()), dispatch_(std::move(dispatch)),
      plugins_(std::move(plugins)), parser_(run_on_worker), page_(std::make_shared<Page>(view)) {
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
  g_signal_connect(view, "user-message-received",
                   G_CALLBACK(+[](WebKitWebView*, WebKitUserMessage* message, gpointer self) -> gboolean {
                     return static_cast<Bridge*>(self)->on_user_message(message);
                   }),
                   this);
}

Bridge::~Bridge() {
  if (g_bridge == this) g_bridge = nullptr;
  order_->close();
  abandon_assemblies();
  std::lock_guard lock(mutex_);
  if (page_) page_->close();
  if (shared_) shared_->close();
}

void Bridge::on_load_committed() {
  // The calls the old page sent in full still run, in their order and before
  // the new page's; their answers and channels go nowhere, since the page
  // they hold is closed here.
  order_->leave();
  abandon_assemblies();
  std::lock_guard lock(mutex_);
  if (page_) page_->close();
  page_ = std::make_shared<Page>(view_);
  if (shared_) shared_->close();
  shared_ = std::make_shared<SharedAnswers>();
}

bool Bridge::on_user_message(void* raw) {
  auto* message = static_cast<WebKitUserMessage*>(raw);
  const char* name = webkit_user_message_get_name(message);
  if (!name || std::string_view(name) != kCollectMessage) return false;
  auto refuse = [message](std::string_view text) {
    webkit_user_message_send_reply(
        message, webkit_user_message_new(std::string(kCollectMessage).c_str(),
                                         g_variant_new("(ts)", guint64{0}, std::string(text).c_str())));
    return true;
  };
  GVariant* params = webkit_user_message_get_parameters(message);
  if (!params || !g_variant_is_of_type(params, G_VARIANT_TYPE("(ss)"))) return refuse("the collection is malformed");
  const char* key = nullptr;
  const char* id = nullptr;
  g_variant_get(params, "(&s&s)", &key, &id);
  // The same rule as for calls: only the bridge script of our own top frame.
  if (!key || key_ != key || !top_frame_is_ours()) {
    base::logger("zentrova_desktop_lib::shell")->warn("[bridge] refused a collection from outside the application page");
    return refuse("answers are collected only by the application's own page");
  }
  std::shared_ptr<SharedAnswers> shared;
  {
    std::lock_guard lock(mutex_);
    shared = shared_;
  }
  auto fd = shared->take(id ? id : "");
  struct stat st {};
  if (!fd || fstat(fd->get(), &st) != 0)
    return refuse(shared_answer_error_text(fd ? SharedAnswerError::unknown : fd.error()));
  int handed = fd->release();
  GUnixFDList* fds = g_unix_fd_list_new_from_array(&handed, 1);  // takes the descriptor
  webkit_user_message_send_reply(
      message, webkit_user_message_new_with_fd_list(std::string(kCollectMessage).c_str(),
                                                    g_variant_new("(ts)", guint64(st.st_size), ""), fds));
  g_object_unref(fds);
  return true;
}

bool use_page_extension(WebKitWebContext* context, const std::filesystem::path& dir, std::string_view app_origin) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(dir / kPageExtensionFile, ec)) {
    base::logger("zentrova_desktop_lib::shell")
        ->warn("[bridge] page extension missing dir={}; large answers cross the scheme", dir.string());
    return false;
  }
  webkit_web_context_set_web_extensions_directory(context, dir.c_str());
  webkit_web_context_set_web_extensions_initialization_user_data(context,
                                                                 g_variant_new_string(std::string(app_origin).c_str()));
  return true;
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
  return top_frame_is_ours();
}

bool Bridge::top_frame_is_ours() const {
  // The top frame must still show our own origin (not a blob: or outside page).
  const char* uri = webkit_web_view_get_uri(view_);
  auto top = parse_url(uri ? uri : "");
  auto ours = parse_url(app_origin_);
  return top && ours && same_origin(*top, *ours);
}

// One call from its arrival to its dispatch. Its body comes in one request
// or, when large, in pieces of `kPiece` bytes, each a request of its own:
// WebKit copies a request's whole body into fresh memory on the main thread
// before the handler sees it, which for one 64 MiB body held the loop for
// tens of milliseconds. Everything here but the parse runs on the main
// thread, which owns the requests and their body streams.
struct Bridge::Arrival {
  // Takes the call's place in its page's order.
  Arrival(Bridge* b, std::shared_ptr<CallOrder> o) : bridge(b), order(std::move(o)), place(order->arrive()) {}
  Bridge* bridge;
  std::shared_ptr<CallOrder> order;
  std::uint64_t place;
  CommandRequest request;  // from the request that carries the call (a body's last piece)
  bool has_call = false;
  bool json = false;
  std::string body;
  std::size_t pieces = 1;
  std::size_t pieces_seen = 0;
  std::size_t reads_open = 0;
  std::optional<std::string> failure;
  // Its page went while pieces were still due: dropped once no read is open.
  bool abandoned = false;

  void fail(std::string text) {
    if (!failure) failure = std::move(text);
  }

  static void grow(std::string& buffer, std::size_t size) {
    buffer.resize_and_overwrite(size, [](char*, std::size_t n) { return n; });
  }

  // Once every request's body has been read.
  static void body_read(Arrival* a) {
    // From here the call runs even if its page goes before its turn comes.
    bool kept = a->order->received(a->place);
    if (a->failure || !a->json || !kept) {
      if (!a->failure) a->request.payload = Bytes{std::move(a->body)};
      take_place(a);
      return;
    }
    a->bridge->parser_([a] {
      auto parsed = Json::parse(a->body, nullptr, false);
      std::string().swap(a->body);
      if (parsed.is_discarded())
        a->fail(fmt::format("invalid JSON payload for command `{}`", a->request.name));
      else
        a->request.payload = std::move(parsed);
      run_on_main([a] { take_place(a); });
    });
  }

  // The call waits for every call its page sent before it, then runs.
  static void take_place(Arrival* raw) {
    std::unique_ptr<Arrival> a(raw);
    Responder responder = a->request.responder;
    Bridge* bridge = a->bridge;
    auto run = [bridge, request = std::move(a->request), failure = std::move(a->failure)]() mutable {
      Responder responder = request.responder;
      if (failure) {
        responder.reject(Json(*failure));
        return;
      }
      std::string name = request.name;
      bool known = name.starts_with("plugin:") ? bridge->plugins_(std::move(request))
                                               : bridge->dispatch_(std::move(request));
      if (!known) responder.reject(Json(fmt::format("Command {} not found", name)));
    };
    // A call whose page went (reloaded, navigated away, closed) before its
    // body was all in never runs.
    if (!a->order->ready(a->place, std::move(run))) responder.reject(Json("the page that sent the call has gone"));
  }
};

// One request's body, read into its place in the call's body one bounded
// step per main-loop turn.
struct Bridge::BodyRead {
  Arrival* call = nullptr;
  GInputStream* stream = nullptr;
  std::size_t at = 0;
  std::size_t end = 0;
  // A whole body in one request may be longer than announced and grows; a
  // piece has its exact place.
  bool grows = true;
  WebKitURISchemeRequest* piece = nullptr;  // answered once read, when it does not carry the call
  std::string origin;
  char probe[4096] = {};

  static void start(BodyRead* r) {
    ++r->call->reads_open;
    if (!r->stream) {
      done(r);
      return;
    }
    step(r);
  }

  static void step(BodyRead* r) {
    char* into = r->probe;
    std::size_t room = sizeof r->probe;
    // Full: a small read tells the end of the body from more of it without
    // doubling a buffer that is already the right size.
    if (r->at < r->end) {
      into = r->call->body.data() + r->at;
      room = std::min(kReadStep, r->end - r->at);
    }
    g_input_stream_read_async(r->stream, into, room, G_PRIORITY_DEFAULT, nullptr, on_read, r);
  }

  static void on_read(GObject* source, GAsyncResult* result, gpointer data) {
    auto* r = static_cast<BodyRead*>(data);
    Arrival* a = r->call;
    GError* error = nullptr;
    gssize n = g_input_stream_read_finish(G_INPUT_STREAM(source), result, &error);
    if (n < 0) {
      base::logger("zentrova_desktop_lib::shell")->warn("[bridge] body read failed err={}", error->message);
      g_error_free(error);
      a->fail("the body of the call could not be read");
    } else if (n > 0 && !a->order->dropped(a->place)) {
      auto got = static_cast<std::size_t>(n);
      if (r->at == r->end) {
        if (!r->grows) {
          a->fail("the body of the call is longer than its announced length");
          done(r);
          return;
        }
        Arrival::grow(a->body, std::max(a->body.size() * 2, r->at + got));
        r->end = a->body.size();
        std::memcpy(a->body.data() + r->at, r->probe, got);
      }
      r->at += got;
      step(r);
      return;
    }
    done(r);
  }

  static void done(BodyRead* raw) {
    std::unique_ptr<BodyRead> r(raw);
    Arrival* a = r->call;
    if (r->stream) g_object_unref(r->stream);
    if (r->grows) {
      a->body.resize(r->at);
      // A hint far above the body must not pin its reservation for the call.
      if (a->body.capacity() > 2 * r->at + kFirstRead) a->body.shrink_to_fit();
    } else if (r->at != r->end) {
      a->fail("the body of the call is shorter than its announced length");
    }
    if (r->piece) {
      finish(r->piece, r->origin, 204, "", {});
      g_object_unref(r->piece);
    }
    if (--a->reads_open > 0) return;
    if (a->has_call)
      Arrival::body_read(a);
    else if (a->abandoned)
      delete a;
  }
};

void Bridge::abandon_assemblies() {
  for (auto& [id, a] : assemblies_) {
    a->abandoned = true;
    if (a->reads_open == 0) delete a;
  }
  assemblies_.clear();
  last_assembled_ = 0;
}

namespace {

// "<body id> <index> <count>" of a body sent in pieces.
struct Part {
  std::uint64_t id;
  std::size_t index, count;
};

std::optional<Part> parse_part(std::string_view text) {
  Part p{};
  const char* at = text.data();
  const char* end = text.data() + text.size();
  auto number = [&](auto& v) {
    auto [next, ec] = std::from_chars(at, end, v);
    if (ec != std::errc()) return false;
    at = next;
    return true;
  };
  auto space = [&] { return at < end && *at++ == ' '; };
  if (!number(p.id) || !space() || !number(p.index) || !space() || !number(p.count) || at != end) return std::nullopt;
  if (p.count == 0 || p.index >= p.count) return std::nullopt;
  return p;
}

}  // namespace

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
  std::map<std::string, std::string> call_headers;
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  std::string content_type;
  std::size_t size_hint = 0;
  std::optional<Part> part;
  bool part_malformed = false;
  bool accepts_shared = false;
  if (headers) {
    SoupMessageHeadersIter it;
    soup_message_headers_iter_init(&it, headers);
    const char *n = nullptr, *v = nullptr;
    while (soup_message_headers_iter_next(&it, &n, &v)) {
      auto key = base::ascii_lower(n);
      if (key == base::ascii_lower(kKeyHeader)) continue;
      if (key == base::ascii_lower(kLengthHeader)) {
        size_hint = parse_length(v).value_or(0);
        continue;
      }
      if (key == base::ascii_lower(kPartHeader)) {
        part = parse_part(v);
        part_malformed = !part;
        continue;
      }
      if (key == base::ascii_lower(kSharedHeader)) {
        accepts_shared = true;
        continue;
      }
      if (key == "content-type") content_type = v;
      call_headers[key] = v;
    }
  }

  Arrival* a = nullptr;
  auto read = std::make_unique<BodyRead>();
  read->stream = webkit_uri_scheme_request_get_http_body(request);
  read->origin = origin;
  if (!part) {
    a = new Arrival(this, order_);
    if (part_malformed) a->fail("the call's body piece is not numbered");
    Arrival::grow(a->body, size_hint > 0 ? std::min(size_hint, kMaxSizeHint) : kFirstRead);
    read->end = a->body.size();
  } else {
    auto found = assemblies_.find(part->id);
    if (found == assemblies_.end()) {
      if (part->id <= last_assembled_) {
        // A piece of a body whose call has already gone on (incomplete).
        if (read->stream) g_object_unref(read->stream);
        finish(request, origin, 204, "", {});
        return;
      }
      a = new Arrival(this, order_);
      a->pieces = part->count;
      if (size_hint <= (part->count - 1) * kPiece || size_hint > part->count * kPiece || size_hint > kMaxPieced)
        a->fail("the call's body pieces do not add up to its announced length");
      else
        Arrival::grow(a->body, size_hint);
      found = assemblies_.emplace(part->id, a).first;
    }
    a = found->second;
    ++a->pieces_seen;
    read->grows = false;
    read->at = part->index * kPiece;
    read->end = std::min(read->at + kPiece, a->body.size());
    if (part->count != a->pieces || read->at > read->end) {
      a->fail("the call's body pieces do not add up to its announced length");
      read->at = read->end = 0;
    }
    if (part->index + 1 < part->count) {
      g_object_ref(request);
      read->piece = request;
    } else {
      // The last piece carries the call. The script sends it once every
      // other piece has been answered, so one that has not arrived never will.
      if (a->pieces_seen != a->pieces) a->fail("the call's body arrived incomplete");
      assemblies_.erase(found);
      last_assembled_ = std::max(last_assembled_, part->id);
    }
  }
  read->call = a;
  if (!read->piece) {
    CommandRequest& req = a->request;
    req.name = name;
    req.headers = std::move(call_headers);
    a->json = content_type.starts_with("application/json");
    g_object_ref(request);
    std::shared_ptr<SharedAnswers> shared;
    if (accepts_shared) {
      std::lock_guard lock(mutex_);
      shared = shared_;
    }
    req.responder = Responder([request, origin, shared](int status, std::string type, std::string answer) {
      auto deliver = [request, origin](int status, std::string type, std::string answer) {
        run_on_main([request, origin, status, type = std::move(type), answer = std::move(answer)]() mutable {
          finish(request, origin, status, type, std::move(answer));
          g_object_unref(request);
        });
      };
      if (!shared || status != 200 || type != "application/octet-stream" || answer.size() <= SharedAnswers::kThreshold)
        return deliver(status, std::move(type), std::move(answer));
      // Copied into its memory file off the main loop; the page then
      // collects it through its extension.
      run_on_worker([shared, deliver, type = std::move(type), answer = std::move(answer)]() mutable {
        auto ticket = shared->put(answer);
        if (ticket)
          deliver(200, kSharedType, json_text(Json{{"id", ticket->id}, {"length", ticket->length}}));
        else if (ticket.error() == SharedAnswerError::gone)
          deliver(400, "application/json", json_text(Json(shared_answer_error_text(ticket.error()))));
        else
          deliver(200, std::move(type), std::move(answer));
      });
    });
    req.page = current_page();
    a->has_call = true;
  }
  BodyRead::start(read.release());
}

}  // namespace zentrova::shell
