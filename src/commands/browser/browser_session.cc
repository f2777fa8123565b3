#include "commands/browser/browser_session.h"

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include <fstream>
#include <thread>

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/write.hpp>
#include <fmt/format.h>

#include "base/child_process.h"
#include "base/log.h"
#include "commands/browser/devtools_gate.h"
#include "commands/browser/net_filter.h"
#include "shell/runtime.h"
#include "store/localdb/ids.h"
#include "store/text.h"

namespace zentrova::commands::browser {

namespace asio = boost::asio;
using Strand = asio::strand<asio::io_context::executor_type>;

namespace {

constexpr const char* kTarget = "zentrova_desktop_lib::commands::browser";
constexpr auto kExitWait = std::chrono::seconds(5);
constexpr auto kPipeEndGrace = std::chrono::seconds(1);
constexpr auto kDeletePause = std::chrono::milliseconds(200);
constexpr int kDeleteAttempts = 10;

struct Kind {
  std::string_view kind;
  std::vector<std::string_view> names;
};

const std::vector<Kind>& kinds() {
  static const std::vector<Kind> table{
      {"chrome", {"google-chrome", "google-chrome-stable", "chromium"}},
      {"edge", {"microsoft-edge", "microsoft-edge-stable"}},
      {"brave", {"brave-browser", "brave"}},
  };
  return table;
}

// Paths are bytes; the answers are JSON text.
std::string utf8_text(const std::filesystem::path& p) { return store::lossy_utf8(p.native()); }

std::string exit_text(const base::ExitStatus& s) {
  if (s.code) return fmt::format("exit status: {}", *s.code);
  return fmt::format("signal: {}", s.signal);
}

void make_private_dirs(const std::filesystem::path& root, const std::filesystem::path& leaf, std::error_code& ec) {
  std::filesystem::create_directories(leaf, ec);
  if (ec) return;
  for (auto p = leaf; !p.empty() && p != root.parent_path(); p = p.parent_path()) {
    ::chmod(p.c_str(), 0700);
    if (p == root) break;
  }
}

// The child killed with its group and given a moment to go before its folder
// is removed, so that nothing writes into the folder while it goes.
void abandon(BrowserState& state, const std::string& id, base::Child* child, const std::filesystem::path& dir,
             NetFilter* filter = nullptr) {
  if (filter) filter->stop();
  if (child && child->pid() != 0) {
    child->kill_group();
    child->wait_for(kExitWait);
  }
  state.remove(id);
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}

// The browser reads DevTools messages on its descriptor 3 and writes them on
// its descriptor 4, each ended by a NUL byte. A pipe, unlike a debugging
// port, is reachable by no other program or user on this computer.
constexpr char kMessageEnd = '\0';
// Asked once at the start: its answer says the browser is ready. The id is far
// above those the front end's client counts up from.
constexpr std::string_view kReadyProbe = R"({"id":2147483647,"method":"Browser.getVersion"})";
constexpr std::string_view kReadyAnswer = R"("id":2147483647)";
constexpr std::string_view kDiscoverTargets = R"({"id":2147483646,"method":"Target.setDiscoverTargets","params":{"discover":true}})";

// Writes the probe and waits for its answer (or the browser's end, or the
// deadline) on the raw descriptors, before the pipes go to the pump; what
// came after the answer is handed on.
enum class Ready { ready, ended, timed_out };
Ready wait_until_ready(int to_browser, int from_browser, std::chrono::steady_clock::time_point deadline,
                       std::string& rest) {
  auto left_ms = [&] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
  };
  std::string probe = std::string(kReadyProbe) + kMessageEnd;
  for (std::size_t done = 0; done < probe.size();) {
    if (left_ms() <= 0) return Ready::timed_out;
    pollfd p{to_browser, POLLOUT, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    auto n = ::write(to_browser, probe.data() + done, probe.size() - done);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n < 0) return Ready::ended;
    done += static_cast<std::size_t>(n);
  }
  std::string got;
  char chunk[16384];
  while (true) {
    auto left = left_ms();
    if (left <= 0) return Ready::timed_out;
    pollfd p{from_browser, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(std::min<long long>(left, 1000))) <= 0) continue;
    auto n = ::read(from_browser, chunk, sizeof chunk);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) return Ready::ended;
    got.append(chunk, static_cast<std::size_t>(n));
    for (auto end = got.find(kMessageEnd); end != std::string::npos; end = got.find(kMessageEnd)) {
      bool answer = std::string_view(got).substr(0, end).find(kReadyAnswer) != std::string_view::npos;
      got.erase(0, end + 1);
      if (answer) {
        rest = std::move(got);
        return Ready::ready;
      }
    }
  }
}

// One connected session: the four sources (browser messages, queued texts,
// the stop notifier, the browser's exit) are handlers on one strand, so each
// is served in the order it fires and none can starve the others.
class Pump : public std::enable_shared_from_this<Pump> {
 public:
  Pump(Strand strand, base::Child child, base::Pipe to_browser, base::Pipe from_browser, std::string pending,
       std::shared_ptr<Outbound> queue, std::shared_ptr<StopNotifier> stop, EventSink sink,
       std::shared_ptr<BrowserState> state, std::string id, std::filesystem::path folder, std::uint32_t pid,
       base::WorkCount::Token in_flight, std::shared_ptr<NetFilter> filter, std::shared_ptr<TargetBook> targets)
      : strand_(std::move(strand)), child_(std::move(child)), to_browser_(std::move(to_browser)),
        from_browser_(std::move(from_browser)), pending_(std::move(pending)), queue_(std::move(queue)),
        stop_(std::move(stop)), sink_(std::move(sink)), state_(std::move(state)), id_(std::move(id)),
        folder_(std::move(folder)), pid_(pid), timer_(strand_), in_flight_(std::move(in_flight)),
        filter_(std::move(filter)), targets_(std::move(targets)) {}

  void start() {
    auto self = shared_from_this();
    queue_->on_change([self] { asio::post(self->strand_, [self] { self->drain(); }); });
    stop_wait_ = stop_->wait([self] { asio::post(self->strand_, [self] { self->end("closed"); }); });
    child_.async_wait([self](base::ExitStatus s) {
      asio::post(self->strand_, [self, s] {
        self->end(s.code ? fmt::format("browser exited with code {}", *s.code) : std::string("browser exited"));
      });
    });
    asio::post(strand_, [self] {
      self->read();
      self->drain();
    });
  }

 private:
  void send(const Json& record) {
    try {
      (void)sink_(record);
    } catch (...) {
    }
  }

  void read() {
    auto got = [self = shared_from_this()](boost::system::error_code ec, std::size_t n) { self->on_read(ec, n); };
    from_browser_.async_read_some(asio::buffer(chunk_), asio::bind_executor(strand_, std::move(got)));
  }

  void on_read(boost::system::error_code ec, std::size_t n) {
    if (ended_) return;
    pending_.append(chunk_.data(), n);
    if (!deliver()) return end("renderer channel closed");
    if (ec == asio::error::eof) {
      // The pipe ends as the browser exits: its exit, when it comes soon,
      // says more about why.
      timer_.expires_after(kPipeEndGrace);
      timer_.async_wait(asio::bind_executor(strand_, [self = shared_from_this()](boost::system::error_code ec) {
        if (!ec) self->end("devtools pipe ended");
      }));
      return;
    }
    if (ec) {
      send(Json{{"type", "error"}, {"message", "devtools pipe error: " + ec.message()}});
      return end("devtools pipe error");
    }
    read();
  }

  // Every whole message read so far goes to the page; false once it refuses one.
  bool deliver() {
    std::size_t from = 0;
    for (auto end = pending_.find(kMessageEnd); end != std::string::npos; end = pending_.find(kMessageEnd, from)) {
      bool taken = false;
      // What the page may attach to is learnt before the page hears of it.
      read_targets(std::string_view(pending_).substr(from, end - from),
                   [this](const std::string& target, bool web) { targets_->note(target, web); });
      try {
        taken = sink_(Json{{"type", "message"}, {"data", store::lossy_utf8(pending_.substr(from, end - from))}});
      } catch (...) {
      }
      from = end + 1;
      if (!taken) return false;
    }
    pending_.erase(0, from);
    return true;
  }

  void drain() {
    if (ended_ || writing_) return;
    bool closed = false;
    auto text = queue_->pop(closed);
    if (!text) {
      if (closed) end("outbound channel dropped");
      return;
    }
    writing_ = true;
    out_ = std::move(*text);
    out_ += kMessageEnd;
    auto written = [self = shared_from_this()](boost::system::error_code ec, std::size_t) {
      self->writing_ = false;
      if (self->ended_) return;
      if (ec) {
        self->send(Json{{"type", "error"}, {"message", "devtools pipe send failed: " + ec.message()}});
        return self->end("devtools pipe send failed");
      }
      self->drain();
    };
    asio::async_write(to_browser_, asio::buffer(out_), asio::bind_executor(strand_, std::move(written)));
  }

  void end(std::string reason) {
    if (ended_) return;
    ended_ = true;
    // The links back to this pump go, so that nothing keeps it alive.
    stop_->withdraw(stop_wait_);
    queue_->on_change(nullptr);
    timer_.cancel();
    if (pid_ != 0) child_.kill_group();
    filter_->stop();
    boost::system::error_code ignored;
    from_browser_.close(ignored);
    to_browser_.close(ignored);
    base::logger(kTarget)->info("[browser] session ended id={} reason={}", id_, reason);
    auto self = shared_from_this();
    child_.async_wait_for(std::chrono::duration_cast<std::chrono::milliseconds>(kExitWait),
                          [self, reason = std::move(reason)](std::optional<base::ExitStatus>) {
                            asio::post(self->strand_, [self, reason] { self->finish(reason); });
                          });
  }

  void finish(const std::string& reason) {
    state_->remove(id_);
    send(Json{{"type", "closed"}, {"reason", reason}});
    delete_folder(0);
  }

  void delete_folder(int attempt) {
    std::error_code ec;
    if (std::filesystem::exists(folder_, ec)) {
      std::filesystem::remove_all(folder_, ec);
      std::error_code still;
      if (ec && std::filesystem::exists(folder_, still) && attempt + 1 < kDeleteAttempts) {
        timer_.expires_after(kDeletePause);
        timer_.async_wait([self = shared_from_this(), attempt](boost::system::error_code) {
          self->delete_folder(attempt + 1);
        });
        return;
      }
    }
    if (state_->second_root()) std::filesystem::remove_all(*state_->second_root() / id_, ec);
    in_flight_.release();
  }

  Strand strand_;
  base::Child child_;
  base::Pipe to_browser_, from_browser_;
  std::string pending_;
  std::array<char, 65536> chunk_{};
  std::shared_ptr<Outbound> queue_;
  std::shared_ptr<StopNotifier> stop_;
  StopNotifier::WaitId stop_wait_ = 0;
  EventSink sink_;
  std::shared_ptr<BrowserState> state_;
  std::string id_;
  std::filesystem::path folder_;
  std::uint32_t pid_;
  asio::steady_timer timer_;
  base::WorkCount::Token in_flight_;
  std::shared_ptr<NetFilter> filter_;
  std::shared_ptr<TargetBook> targets_;
  std::string out_;
  bool writing_ = false;
  bool ended_ = false;
};

// The profile's own download folder is the session's: a download that starts
// before the page has set one lands there too, never in the user's folders.
void write_download_preferences(const std::filesystem::path& folder, const std::filesystem::path& downloads) {
  std::error_code ec;
  std::filesystem::create_directories(folder / "Default", ec);
  ::chmod((folder / "Default").c_str(), 0700);
  nlohmann::json prefs{{"download", {{"default_directory", utf8_text(downloads)}, {"prompt_for_download", false},
                                      {"directory_upgrade", true}}},
                       {"savefile", {{"default_directory", utf8_text(downloads)}}}};
  std::ofstream(folder / "Default" / "Preferences") << prefs.dump();
}

}  // namespace

std::optional<FoundBrowser> find_browser_executable(const std::vector<std::filesystem::path>& dirs) {
  for (const auto& k : kinds())
    for (auto name : k.names)
      for (const auto& dir : dirs) {
        auto path = dir / name;
        std::error_code ec;
        if (std::filesystem::is_regular_file(path, ec)) return FoundBrowser{std::string(k.kind), path};
      }
  return std::nullopt;
}

std::vector<std::string> browser_arguments(const std::filesystem::path& session_dir, std::uint16_t relay_port) {
  return {"--user-data-dir=" + utf8_text(session_dir),
          "--headless=new",
          "--remote-debugging-pipe",
          // Every connection goes through our relay by name, loopback ones
          // too (the browser would otherwise go straight to those), and the
          // browser resolves no name itself; WebRTC sends no UDP around it.
          fmt::format("--proxy-server=socks5://127.0.0.1:{}", relay_port),
          "--proxy-bypass-list=<-loopback>",
          "--host-resolver-rules=MAP * ~NOTFOUND , EXCLUDE 127.0.0.1",
          "--force-webrtc-ip-handling-policy=disable_non_proxied_udp",
          "--no-first-run",
          "--no-default-browser-check",
          "--disable-updater-scheduler",
          "--mute-audio",
          "--window-size=1440,900",
          "about:blank"};
}

Json BrowserSessionInfo::to_json() const {
  return Json{{"id", id}, {"kind", kind}, {"pid", pid}, {"downloadPath", download_path}};
}

std::expected<BrowserSessionInfo, std::string> launch_browser(const std::shared_ptr<BrowserState>& state,
                                                              EventSink sink) {
  // Given back by a failed launch as it returns, by a session once its folder is gone.
  auto in_flight = state->sessions_in_flight.begin();
  auto id = store::new_local_id();
  auto stop = std::make_shared<StopNotifier>();
  auto queue = std::make_shared<Outbound>();
  auto targets = std::make_shared<TargetBook>();
  state->insert(id, BrowserSessionHandle{stop, std::make_shared<OutboundSender>(queue), 0, targets});

  auto found = find_browser_executable(state->settings.search_dirs);
  if (!found) {
    state->remove(id);
    return std::unexpected(std::string("no-browser"));
  }
  auto folder = state->profile_root() / id;
  auto downloads = folder / "downloads";
  std::error_code ec;
  make_private_dirs(state->profile_root(), downloads, ec);
  if (ec) {
    state->remove(id);
    return std::unexpected("could not create chrome profile dir: " + ec.message());
  }

  write_download_preferences(folder, downloads);
  auto filter = NetFilter::start(shell::Runtime::get().io(), NetRules{state->settings.resolve,
                                                                     state->settings.address_allowed,
                                                                     state->settings.let_through});
  if (!filter) {
    abandon(*state, id, nullptr, folder);
    return std::unexpected(std::string("could not start the browser's network relay"));
  }

  base::ChildOptions options;
  options.program = found->path;
  options.args = browser_arguments(folder, filter->port());
  options.env = base::Environment::inherited();
  // No session bus: through the user's, the browser would have the bus
  // start the accessibility launcher (asking whether accessibility is on),
  // which is the bus's child, not ours, and stays after the browser has gone;
  // and it would reach the user's keyring. An address that leads nowhere, so
  // that nothing starts a bus of its own either.
  options.env.set("DBUS_SESSION_BUS_ADDRESS", "unix:path=/dev/null");
  options.new_session = true;
  options.stdin_mode = options.stdout_mode = options.stderr_mode = base::Stdio::null;
  options.extra_pipes = {base::ExtraPipe::to_child, base::ExtraPipe::from_child};
  options.kill_on_drop = true;
  options.die_with_parent = true;
  auto& io = shell::Runtime::get().io();
  auto child = base::Child::spawn(io, options);
  if (!child) {
    abandon(*state, id, nullptr, folder, filter.get());
    return std::unexpected("could not launch browser: " + child.error().display());
  }
  auto pid = static_cast<std::uint32_t>(child->pid() > 0 ? child->pid() : 0);
  auto to_browser = std::move(child->extra_pipes[0]);
  auto from_browser = std::move(child->extra_pipes[1]);
  child->extra_pipes.clear();

  std::string pending;
  auto ready = wait_until_ready(to_browser.native_handle(), from_browser.native_handle(),
                                std::chrono::steady_clock::now() + state->settings.ready_timeout, pending);
  if (ready == Ready::ended) {
    // The pipe closes as the browser goes; it is reaped a moment later.
    if (auto status = child->wait_for(std::chrono::duration_cast<std::chrono::milliseconds>(kExitWait))) {
      abandon(*state, id, nullptr, folder, filter.get());
      return std::unexpected(fmt::format("browser exited before devtools was ready ({})", exit_text(*status)));
    }
    abandon(*state, id, &*child, folder, filter.get());
    return std::unexpected(std::string("browser closed its devtools pipe"));
  }
  if (ready == Ready::timed_out) {
    abandon(*state, id, &*child, folder, filter.get());
    return std::unexpected(std::string("timed out waiting for the browser devtools pipe"));
  }
  state->set_pid(id, pid);
  // The browser reports every target as it comes and changes, so that the
  // page can be kept to the web ones.
  queue->push(std::string(kDiscoverTargets));
  auto pump = std::make_shared<Pump>(asio::make_strand(io), std::move(*child), std::move(to_browser),
                                     std::move(from_browser), std::move(pending), queue, stop, std::move(sink), state,
                                     id, folder, pid, std::move(in_flight), std::move(filter), targets);
  pump->start();
  base::logger(kTarget)->info("[browser] session started id={} pid={} kind={}", id, pid, found->kind);
  return BrowserSessionInfo{id, found->kind, pid, utf8_text(downloads)};
}

std::expected<void, std::string> browser_cdp_send(BrowserState& state, const std::string& session_id,
                                                  std::string data) {
  auto handle = state.find(session_id);
  if (!handle) return std::unexpected(std::string("no-session"));
  auto checked = check_devtools_message(data, utf8_text(state.profile_root() / session_id / "downloads"),
                                       [&](const std::string& target) { return handle->targets->web(target); });
  if (!checked) {
    base::logger(kTarget)->warn("[browser] {} id={}", checked.error(), session_id);
    return std::unexpected(std::move(checked.error()));
  }
  if (!handle->outbound->send(std::move(*checked))) return std::unexpected(std::string("session closed"));
  return {};
}

void browser_close(BrowserState& state, const std::string& session_id) {
  if (auto handle = state.find(session_id)) handle->stop->signal();
}

}  // namespace zentrova::commands::browser
