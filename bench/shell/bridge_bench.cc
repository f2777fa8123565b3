// The command bridge in the real web view under Xvfb: raw-body round trips
// (beside memcpy of the same bytes), channel records per second, and the
// command round trip of `vibrancy`.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstring>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "bridge_window.h"
#include "app/app.h"
#include "app/test_commands.h"
#include "shell/scheme.h"
#include "test_support.h"

using namespace zentrova;

// Opens the bridge page in a real web view and times three kinds of traffic from script inside it:
// large binary bodies echoed back, a long stream of channel records, and many small commands. The
// scripts do their own timing with performance.now() and return numbers, which arrive here as
// JSON. The virtual X server must be up before GTK is initialised, and the scheme is registered
// before the window loads a page from it.
int main() {
  if (!test::use_shared_xvfb() || !gtk_init_check(nullptr, nullptr)) {
    fmt::print("bridge: no X server\n");
    return 1;
  }
  shell::register_app_scheme(webkit_web_context_get_default(), shell::e2e_pages(),
                             "default-src 'self'; script-src 'self'; connect-src 'self' ipc:");
  app::Application app;
  bench::open_bridge_window(app, shell::frontend_assets());
  auto eval = [&](const std::string& e) { return bench::evaluate(app, e); };

  for (std::size_t mib : {1, 64}) {
    std::size_t n = mib << 20;
    // The script keeps the fastest of five echoes and throws if the reply's length differs from
    // what was sent.
    auto r = eval(fmt::format(
        "(async () => {{ const b = new Uint8Array({}); let best = 1e9; for (let i = 0; i < 5; i++) {{ const t0 = "
        "performance.now(); const r = await window.__ZENTROVA_IPC__.invoke('test_raw_echo', b, {{headers: "
        "{{'x-tag': ''}}}}); best = Math.min(best, performance.now() - t0); if (r.byteLength !== b.length) throw "
        "'size'; }} return best; }})()",
        n));
    std::string a(n, 'x'), b(n, '\0');
    auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < 10; ++i) std::memcpy(b.data(), a.data(), n);
    double memcpy_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() / 10;
    double ms = r.get<double>();
    // Both directions: the body goes in and comes back.
    double mbs = 2.0 * n / 1e6 / (ms / 1000);
    fmt::print("raw body {:2} MiB round trip: {:8.1f} MB/s (memcpy {:8.1f} MB/s, ratio {:.3f}; target >= 200 MB/s)\n",
               mib, mbs, n / 1e6 / memcpy_s, mbs / (n / 1e6 / memcpy_s));
  }

  // The end message only records the index to reach. The promise resolves once that many records
  // have been counted, so an end that overtakes the last records does not stop the clock early.
  auto ch = eval(
      "(async () => { const ipc = window.__ZENTROVA_IPC__; const count = 100000; let next = 0; const t0 = "
      "performance.now(); await new Promise((resolve) => { let end = null; const id = ipc.transformCallback((m) => { "
      "if ('end' in m) end = m.index; else next++; if (end !== null && next >= end) resolve(); }); "
      "ipc.invoke('test_channel', {count, onEvent: `__CHANNEL__:${id}`}); }); return [next, performance.now() - t0]; "
      "})()");
  double rps = ch[0].get<double>() / (ch[1].get<double>() / 1000);
  fmt::print("channel: {:.0f} records/s in order ({} records; target >= 50,000/s)\n", rps, ch[0].get<int>());

  // The comparator is needed because JavaScript sorts numbers as text by default. Of 500 sorted
  // times, index 250 serves as the median and 495 as the 99th percentile.
  auto rt = eval(
      "(async () => { const t = []; for (let i = 0; i < 500; i++) { const t0 = performance.now(); await "
      "window.__ZENTROVA_IPC__.invoke('vibrancy'); t.push(performance.now() - t0); } t.sort((a, b) => a - b); "
      "return [t[250], t[495]]; })()");
  fmt::print("vibrancy round trip: median {:.3f} ms, p99 {:.3f} ms\n", rt[0].get<double>(), rt[1].get<double>());
  // _Exit runs no destructors and need not flush stdio, so buffered results are written out first.
  std::fflush(stdout);
  std::_Exit(0);
}
