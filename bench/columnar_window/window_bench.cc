// A 20 MB column file in the real web view under Xvfb: `columnar_get_column`
// answered from the column cache over the command bridge, beside `fetch` of
// the same bytes from the app's own scheme.
#include <brotli/encode.h>
#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "../shell/bridge_window.h"
#include "app/app.h"
#include "app/test_commands.h"
#include "columnar/columnar_state.h"
#include "http_stub.h"
#include "shell/assets.h"
#include "shell/scheme.h"
#include "test_support.h"

using namespace zentrova;

namespace {

constexpr std::size_t kFileBytes = 20u << 20;
// The same string is the key in the asset table and the path the page fetches, which resolves
// against the page's own origin.
constexpr std::string_view kAssetKey = "/assets/column.ndjson.z";

std::string text_of(std::size_t size) {
  static const char* words[] = {"method", "device", "layer", "signal", "wireless", "composition", "polymer",
                                "battery", "electrode", "vehicle", "sensor", "control", "image", "network"};
  std::mt19937 rng(42);
  std::string text;
  // Lines are added whole and never cut, so the text can run past `size` by part of a line.
  while (text.size() < size)
    text += fmt::format("\"A {} {} {} of {} {}\"\n", words[rng() % 14], words[rng() % 14], words[rng() % 14],
                        words[rng() % 14], rng());
  return text;
}

std::string zlib(const std::string& text) {
  uLongf size = compressBound(text.size());
  std::string out(size, '\0');
  compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(text.data()), text.size(), 1);
  out.resize(size);
  return out;
}

// Abstract-like lines, as many as make a zlib file of about 20 MB.
std::string column_file() {
  // A 1 MiB sample gives the ratio of text to compressed bytes, which scales the full text. If the
  // sample shrank to 256 KiB, the ratio would be 4 and 80 MiB of text would be made. The result is
  // only near 20 MiB, so later checks compare with the real length.
  const double ratio = static_cast<double>(1u << 20) / static_cast<double>(zlib(text_of(1u << 20)).size());
  return zlib(text_of(static_cast<std::size_t>(kFileBytes * ratio)));
}

std::string brotli(const std::string& bytes) {
  std::string out(BrotliEncoderMaxCompressedSize(bytes.size()), '\0');
  std::size_t size = out.size();
  BrotliEncoderCompress(1, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, bytes.size(),
                        reinterpret_cast<const std::uint8_t*>(bytes.data()), &size,
                        reinterpret_cast<std::uint8_t*>(out.data()));
  out.resize(size);
  return out;
}

}  // namespace

int main() {
  // The display has to be set up before GTK starts, since GTK connects to it on initialisation.
  if (!test::use_shared_xvfb() || !gtk_init_check(nullptr, nullptr)) {
    fmt::print("columnar window: no X server\n");
    return 1;
  }
  const std::string whole = column_file();
  const std::string packed = brotli(whole);

  // The test pages plus the column file, under the app's scheme.
  std::vector<shell::AssetEntry> entries(shell::e2e_pages().entries().begin(), shell::e2e_pages().entries().end());
  // The entry points into `packed`, which must therefore stay alive and unchanged while the scheme
  // serves it. It carries both the brotli length and the length once unpacked.
  entries.push_back({kAssetKey, reinterpret_cast<const std::uint8_t*>(packed.data()), packed.size(), whole.size()});
  // The column was appended at the end, so the entries are put back in key order before the table
  // is built.
  std::ranges::sort(entries, {}, &shell::AssetEntry::key);
  const shell::AssetTable table(entries, shell::e2e_pages().script_hashes());
  // The scheme is registered before the window opens and loads its page from it. In the policy,
  // `connect-src 'self'` is what lets that page fetch the column.
  shell::register_app_scheme(webkit_web_context_get_default(), table,
                             "default-src 'self'; script-src 'self'; connect-src 'self' ipc:");

  test::HttpStub files([&](const test::StubRequest&) {
    test::StubAnswer a;
    a.chunks = {whole};
    return a;
  });
  const auto cache = std::filesystem::temp_directory_path() / fmt::format("zentrova-bench-columnar-{}", ::getpid());

  app::Application app;
  // The cache state is handed over before the window opens, so it is there when the page makes its
  // first call.
  app.states.manage(std::make_shared<columnar::ColumnarState>(cache));
  bench::open_bridge_window(app, shell::frontend_assets());
  auto eval = [&](const std::string& e) { return bench::evaluate(app, e); };

  // The first call downloads the file into the cache; the timed ones read it from there.
  const std::string args = fmt::format(
      "{{database: 'bench', exportVersion: 1, attribute: 'abstract', key: 'bench/v1/abstract.ndjson.z', fresh: false}}");
  // Only this call adds a `url` to the arguments. The timed calls leave it out, so they depend on
  // the file this one put in the cache.
  auto first = eval(fmt::format(
      "(async () => {{ const r = await window.__ZENTROVA_IPC__.invoke('columnar_get_column', {{...{}, url: '{}/abstract'}}); "
      "return r.byteLength; }})()",
      args, files.base()));
  // The command returns the file still compressed, so its length must equal that of the zlib
  // stream and not of the text.
  if (first.get<std::size_t>() != whole.size()) {
    fmt::print("columnar window: the first download gave {} bytes, not {}\n", first.dump(), whole.size());
    return 1;
  }
  // The page does the timing itself, which keeps the cost of evaluating the script out of the
  // figures. Each way runs seven times and its fastest run counts, and an answer of the wrong size
  // throws instead of passing as a quick one.
  auto r = eval(fmt::format(
      "(async () => {{ const best = async (f) => {{ let b = 1e9; for (let i = 0; i < 7; i++) {{ const t0 = "
      "performance.now(); const n = await f(); b = Math.min(b, performance.now() - t0); if (n !== {}) throw "
      "'size ' + n; }} return b; }}; "
      "const column = await best(async () => (await window.__ZENTROVA_IPC__.invoke('columnar_get_column', {})).byteLength); "
      "const scheme = await best(async () => (await (await fetch('{}')).arrayBuffer()).byteLength); "
      "return [column, scheme]; }})()",
      whole.size(), args, kAssetKey));
  const double column_ms = r[0].get<double>(), scheme_ms = r[1].get<double>();
  fmt::print(
      "columnar_get_column of a {:.1f} MB file: {:.1f} ms, fetch from the app scheme {:.1f} ms (ratio {:.2f}; target "
      "<= 2)\n",
      whole.size() / 1e6, column_ms, scheme_ms, column_ms / scheme_ms);
  std::filesystem::remove_all(cache);
  // `_Exit` runs no destructors and does not flush the standard streams, so the cache is removed
  // and the output flushed by hand first.
  std::fflush(stdout);
  std::_Exit(0);
}
