// Raw bodies into and out of the page in the real web view under Xvfb: the
// command bridge beside a bare echo scheme (a handler that does nothing but
// take the bytes or give them), one whole body and eight chunks at once, and
// the longest main-loop gap while each crossed. The bridge's answers go
// through the page's extension and shared memory as shipped; a second run of
// this program without the extension ("--scheme") times them through the
// scheme alone.
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gio/gunixfdlist.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <filesystem>
#include <span>
#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "bridge_window.h"
#include "app/app.h"
#include "app/test_commands.h"
#include "shell/page_extension.h"
#include "shell/scheme.h"
#include "test_support.h"

using namespace zentrova;

namespace {

constexpr const char* kEchoScheme = "bench-echo";

const std::vector<std::pair<std::string, std::string>> kCors = {{"Access-Control-Allow-Origin", "*"},
                                                                 {"Access-Control-Allow-Headers", "*"}};

// The bare peer: POST takes the body and answers its length, GET answers
// `n` bytes, both on the main thread as plainly as the scheme allows.
void echo(WebKitURISchemeRequest* request, gpointer) {
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  if (method && std::string_view(method) == "POST") {
    std::size_t total = 0;
    if (GInputStream* body = webkit_uri_scheme_request_get_http_body(request)) {
      std::string buffer(1 << 20, '\0');
      gssize n;
      while ((n = g_input_stream_read(body, buffer.data(), buffer.size(), nullptr, nullptr)) > 0)
        total += static_cast<std::size_t>(n);
      g_object_unref(body);
    }
    shell::finish_scheme_request(request, 200, "application/json", fmt::format("{{\"length\":{}}}", total), kCors);
    return;
  }
  std::string_view uri = webkit_uri_scheme_request_get_uri(request);
  std::size_t n = 0;
  if (auto at = uri.find("n="); at != std::string_view::npos)
    std::from_chars(uri.data() + at + 2, uri.data() + uri.size(), n);
  shell::finish_scheme_request(request, 200, "application/octet-stream", std::string(n, 'x'), kCors);
}

// The UI side of the shared-memory path: a memfd in, copied into a buffer of
// ours as a command would get it; n bytes out, written into a fresh memfd.
gboolean on_user_message(WebKitWebView*, WebKitUserMessage* message, gpointer) {
  std::string_view name = webkit_user_message_get_name(message);
  if (name == "zentrova-bulk-in") {
    GUnixFDList* fds = webkit_user_message_get_fd_list(message);
    int fd = fds ? g_unix_fd_list_get(fds, 0, nullptr) : -1;
    struct stat st {};
    std::string body;
    if (fd >= 0 && fstat(fd, &st) == 0) {
      body.resize(static_cast<std::size_t>(st.st_size));
      std::size_t at = 0;
      ssize_t n;
      while (at < body.size() && (n = pread(fd, body.data() + at, body.size() - at, static_cast<off_t>(at))) > 0)
        at += static_cast<std::size_t>(n);
      body.resize(at);
    }
    if (fd >= 0) close(fd);
    webkit_user_message_send_reply(message,
                                   webkit_user_message_new("zentrova-bulk-in", g_variant_new("(t)", guint64{body.size()})));
    return TRUE;
  }
  if (name == "zentrova-bulk-out") {
    guint64 n = 0;
    g_variant_get(webkit_user_message_get_parameters(message), "(t)", &n);
    std::string answer(n, 'x');
    int fd = memfd_create("zentrova-bulk", MFD_CLOEXEC);
    std::size_t at = 0;
    ssize_t w;
    while (at < answer.size() && (w = write(fd, answer.data() + at, answer.size() - at)) > 0)
      at += static_cast<std::size_t>(w);
    GUnixFDList* fds = g_unix_fd_list_new_from_array(&fd, 1);
    webkit_user_message_send_reply(message, webkit_user_message_new_with_fd_list("zentrova-bulk-out", nullptr, fds));
    g_object_unref(fds);
    return TRUE;
  }
  return FALSE;
}

// What the page runs: `cross(n)` moves n bytes once; best of three.
constexpr const char* kPrelude = R"JS(
  const ipc = window.__ZENTROVA_IPC__;
  const body = (n) => { const b = new Uint8Array(n); for (let i = 0; i < n; i++) b[i] = i & 255; return b; };
  const check = (got, n) => { if (got !== n) throw `moved ${got} of ${n} bytes`; };
  const ways = {
    bridgeIn: async (b) => check((await ipc.invoke('test_record_call', b, {headers: {'x-tag': 'in'}})).length, b.length),
    bridgeOut: async (b) => check((await ipc.invoke('test_bytes', {size: b.length})).byteLength, b.length),
    bareIn: async (b) => check((await (await fetch('bench-echo://localhost/in', {method: 'POST', body: b})).json()).length, b.length),
    bareOut: async (b) => check((await (await fetch('bench-echo://localhost/out?n=' + b.length)).arrayBuffer()).byteLength, b.length),
  };
  if (window.__zentrovaBulk) {
    ways.extensionIn = async (b) => check(await new Promise((done) => window.__zentrovaBulk.send(b, done)), b.length);
    ways.extensionOut = async (b) => check((await new Promise((done) => window.__zentrovaBulk.take(b.length, done))).byteLength, b.length);
  }
  const chunked = (way) => async (b) => {
    const size = b.length / 8;
    await Promise.all(Array.from({length: 8}, (_, i) => ways[way](b.subarray(i * size, (i + 1) * size))));
  };
)JS";

}  // namespace

int main(int argc, char** argv) {
  const bool scheme_only = argc > 1 && std::string_view(argv[1]) == "--scheme";
  if (!test::use_shared_xvfb() || !gtk_init_check(nullptr, nullptr)) {
    fmt::print("bulk: no X server\n");
    return 1;
  }
  auto* context = webkit_web_context_get_default();
#ifdef ZENTROVA_BULK_EXTENSION_DIR
  if (!scheme_only && !shell::use_page_extension(context, ZENTROVA_BULK_EXTENSION_DIR, shell::kAppOrigin))
    fmt::print("bulk: the page extension is missing; the bridge answers through the scheme\n");
#endif
  shell::register_app_scheme(context, shell::e2e_pages(),
                             "default-src 'self'; script-src 'self'; connect-src 'self' ipc: bench-echo:");
  webkit_web_context_register_uri_scheme(context, kEchoScheme, echo, nullptr, nullptr);
  auto* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kEchoScheme);
  webkit_security_manager_register_uri_scheme_as_secure(security, kEchoScheme);
  app::Application app;
  bench::open_bridge_window(app, shell::frontend_assets());
  g_signal_connect(app.main_window->web_view(), "user-message-received", G_CALLBACK(on_user_message), nullptr);

  constexpr std::size_t kBytes = std::size_t{64} << 20;
  struct Way {
    const char* label;
    const char* call;
  };
  const Way scheme_ways[] = {{"bridge out, scheme", "ways.bridgeOut"}};
  const Way shipped_ways[] = {
      {"bridge in", "ways.bridgeIn"},           {"bare in", "ways.bareIn"},
      {"bare in, 8 chunks", "chunked('bareIn')"}, {"bridge out", "ways.bridgeOut"},
      {"bare out", "ways.bareOut"},             {"bare out, 8 chunks", "chunked('bareOut')"},
      {"shared memory in", "ways.extensionIn"}, {"shared memory out", "ways.extensionOut"},
  };
  std::map<std::string, double> mbs;
  std::span<const Way> ways = shipped_ways;
  if (scheme_only) ways = scheme_ways;
  for (const auto& way : ways) {
    test::MainLoopHeartbeat heartbeat;
    auto r = bench::evaluate(app, fmt::format("(async () => {{ {} const b = body({}); const f = {}; await f(b); let best = "
                                              "1e9; for (let i = 0; i < 3; i++) {{ const t0 = performance.now(); await "
                                              "f(b); best = Math.min(best, performance.now() - t0); }} return best; }})()",
                                              kPrelude, kBytes, way.call));
    if (!r.is_number()) {
      fmt::print("{}: {}\n", way.label, r.dump());
      std::fflush(stdout);
      continue;
    }
    mbs[way.label] = kBytes / 1e6 / (r.get<double>() / 1000);
    auto gap = heartbeat.longest();
    fmt::print("{:20} 64 MiB: {:8.1f} MB/s, longest main-loop gap {:6.1f} ms (worked {:5.1f} ms)\n", way.label,
               mbs[way.label], gap.wall.count() / 1000.0, gap.held.count() / 1000.0);
    std::fflush(stdout);
  }
  if (scheme_only) std::_Exit(0);
  // The same answers through the scheme alone, in a process without the extension.
  std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  char* child_argv[] = {self.data(), const_cast<char*>("--scheme"), nullptr};
  char* out = nullptr;
  if (g_spawn_sync(nullptr, child_argv, nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, &out, nullptr, nullptr, nullptr)) {
    fmt::print("{}", out ? out : "");
    g_free(out);
  }
  for (const char* dir : {"in", "out"}) {
    auto bridge = mbs[fmt::format("bridge {}", dir)], bare = mbs[fmt::format("bare {}", dir)];
    if (bridge > 0 && bare > 0)
      fmt::print("bridge {} / bare echo {}: ratio {:.3f} (target >= 200 MB/s)\n", dir, dir, bridge / bare);
  }
  std::fflush(stdout);
  std::_Exit(0);
}
