// Runtime.evaluate round trips with Debian's chromium: through
// browser_cdp_send, the session's pump and its channel sink, beside a Beast
// WebSocket of our own to the same browser. Median of 300 each.
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <fmt/format.h>

#include "commands/browser/browser_session.h"

using namespace zentrova;
using commands::browser::Json;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;
namespace beast = boost::beast;
namespace asio = boost::asio;

namespace {

constexpr int kRuns = 300;

// Sorts its own copy and takes index size/2, the upper of the two middle values for an even count:
// index 150 of 300. The list must not be empty.
double median(std::vector<double> v) {
  std::ranges::sort(v);
  return v[v.size() / 2];
}

// The channel's records as they come.
struct Inbox {
  // Guards messages and closed, which the browser's sink fills while main waits on them.
  std::mutex m;
  std::condition_variable cv;
  std::deque<Json> messages;
  bool closed = false;
  bool take(const Json& r) {
    std::lock_guard lock(m);
    // A payload that does not parse becomes a discarded value instead of an exception, and the
    // is_object test in wait_id passes over it.
    if (r["type"] == "message") messages.push_back(Json::parse(r["data"].get<std::string>(), nullptr, false));
    if (r["type"] == "closed") closed = true;
    cv.notify_all();
    return true;
  }
  // Takes the reply with this id out of the queue and leaves all else there, since events and
  // other replies can arrive first. The 30 s limit restarts with each wake-up. A timeout gives a
  // null value, which the timed loop counts as a failure because it has no "result".
  Json wait_id(int id) {
    std::unique_lock lock(m);
    while (true) {
      for (auto it = messages.begin(); it != messages.end(); ++it)
        if (it->is_object() && it->value("id", -1) == id) {
          Json out = std::move(*it);
          messages.erase(it);
          return out;
        }
      if (cv.wait_for(lock, std::chrono::seconds(30)) == std::cv_status::timeout) return {};
    }
  }
};

// The sessionId sits at the top level of the message, which is the form a session attached with
// flatten expects.
Json evaluate(int id, const std::string& session) {
  return Json{{"id", id}, {"sessionId", session}, {"method", "Runtime.evaluate"}, {"params", {{"expression", "1+1"}}}};
}

}  // namespace

int main() {
  if (!fs::exists("/usr/bin/chromium")) {
    fmt::print("skipped: /usr/bin/chromium is not installed\n");
    return 0;
  }
  // mkdtemp replaces the X's in place, so this has to be a writable array.
  char tmpl[] = "/tmp/zentrova-cdp-bench-XXXXXX";
  if (!mkdtemp(tmpl)) return 1;
  const fs::path dir = tmpl;
  fs::create_directories(dir / "bin");
  fs::create_directories(dir / "home");
  {
    std::ofstream f(dir / "bin" / "chromium");
    // The wrapper gives the browser a throwaway HOME and passes on the launcher's own arguments
    // through "$@". Because of exec the browser takes over the shell's process, so the pid that
    // was started is the browser's. The enclosing block closes the stream, so the script is
    // complete before it is run.
    f << "#!/bin/sh\nexport HOME='" << (dir / "home").string() << "'\nexec /usr/bin/chromium --no-sandbox --disable-gpu "
      << "--disable-background-networking --disable-component-update --disable-sync --no-first-run \"$@\"\n";
  }
  fs::permissions(dir / "bin" / "chromium", fs::perms::owner_all);
  auto state = commands::browser::make_browser_state(dir / "chrome");
  state->settings.search_dirs = {dir / "bin"};
  // Shared with the sink's lambda, so records that arrive late still find a live inbox.
  auto inbox = std::make_shared<Inbox>();
  auto info = commands::browser::launch_browser(state, [inbox](const Json& r) { return inbox->take(r); });
  if (!info) {
    fmt::print("launch failed: {}\n", info.error());
    return 1;
  }
  auto ours_send = [&](const Json& j) { return commands::browser::browser_cdp_send(*state, info->id, j.dump()).has_value(); };
  int failures = 0;
  std::vector<double> ours, theirs;
  ours_send(Json{{"id", 1}, {"method", "Target.createTarget"}, {"params", {{"url", "about:blank"}}}});
  auto target = inbox->wait_id(1)["result"].value("targetId", "");
  // Not const, because the direct socket below sends the same request again under id 3.
  Json attach{{"id", 2}, {"method", "Target.attachToTarget"}, {"params", {{"targetId", target}, {"flatten", true}}}};
  ours_send(attach);
  auto session = inbox->wait_id(2)["result"].value("sessionId", "");
  for (int i = 0; i < kRuns; ++i) {
    auto start = Clock::now();
    // The send's result is dropped here; a failed send shows up as a missing reply in wait_id.
    ours_send(evaluate(100 + i, session));
    if (!inbox->wait_id(100 + i).contains("result")) ++failures;
    ours.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  }

  try {
    asio::io_context io;
    beast::websocket::stream<asio::ip::tcp::socket> ws(io);
    // Drops the five characters of the scheme. From a rest of localhost:9222/x, slash is 14 and
    // colon is 9, so the host is the first 9 characters and the port the 4 after the colon.
    auto rest = info->ws_url.substr(5);
    auto slash = rest.find('/');
    auto colon = rest.rfind(':', slash);
    asio::ip::tcp::resolver resolver(io);
    asio::connect(ws.next_layer(), resolver.resolve(rest.substr(0, colon), rest.substr(colon + 1, slash - colon - 1)));
    ws.handshake(rest.substr(0, slash), rest.substr(slash));
    ws.text(true);
    beast::flat_buffer buf;
    // Sends one request and reads until the message with its id comes, skipping events. The buffer
    // is cleared each time because read appends to it. There is no time limit; a socket error
    // throws to the catch below.
    auto round = [&](const Json& j) {
      ws.write(asio::buffer(j.dump()));
      while (true) {
        buf.clear();
        ws.read(buf);
        auto m = Json::parse(beast::buffers_to_string(buf.data()), nullptr, false);
        if (m.is_object() && m.value("id", -1) == j["id"]) return m;
      }
    };
    attach["id"] = 3;
    // A session id belongs to the connection that attached, so this socket needs its own rather
    // than the one from above.
    auto direct_session = round(attach)["result"].value("sessionId", "");
    for (int i = 0; i < kRuns; ++i) {
      auto start = Clock::now();
      if (!round(evaluate(1000 + i, direct_session)).contains("result")) ++failures;
      theirs.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    ws.close(beast::websocket::close_code::normal);
  } catch (const std::exception& e) {
    fmt::print("direct socket failed: {}\n", e.what());
    // Forces the failure exit below, which also keeps median from being called on an empty list
    // when the socket never connected.
    failures = kRuns;
  }

  commands::browser::browser_close(*state, info->id);
  {
    std::unique_lock lock(inbox->m);
    // The predicate covers a "closed" record that came before this wait began.
    inbox->cv.wait_for(lock, std::chrono::seconds(20), [&] { return inbox->closed; });
  }
  // Gives the browser's folder up to 5 s (50 times 100 ms) to disappear, so that remove_all does
  // not race with files still changing.
  for (int i = 0; i < 50 && fs::exists(dir / "chrome" / info->id); ++i) usleep(100000);
  std::error_code ec;
  fs::remove_all(dir, ec);
  if (failures) {
    fmt::print("{} round trips failed\n", failures);
    return 1;
  }
  const double a = median(ours), b = median(theirs);
  fmt::print("Runtime.evaluate round trip, median of {}: browser_cdp_send and the channel {:.1f} us, direct Beast "
             "socket {:.1f} us, ratio {:.2f} (target <= 1.5)\n",
             kRuns, a, b, a / b);
  return 0;
}
