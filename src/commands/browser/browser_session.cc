#include "commands/browser/browser_session.h"

#include <sys/stat.h>

#include <charconv>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <fmt/format.h>

#include "base/child_process.h"
#include "base/http_client.h"
#include "base/log.h"
#include "shell/runtime.h"
#include "store/localdb/ids.h"
#include "store/text.h"

namespace zentrova::commands::browser {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using Strand = asio::strand<asio::io_context::executor_type>;
using Socket = websocket::stream<beast::tcp_stream>;

namespace {

constexpr const char* kTarget = "zentrova_desktop_lib::commands::browser";
constexpr auto kVersionLimit = std::chrono::seconds(10);
constexpr auto kConnectLimit = std::chrono::seconds(10);
constexpr auto kExitWait = std::chrono::seconds(5);
constexpr auto kPortPoll = std::chrono::milliseconds(100);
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

std::string_view trim(std::string_view s) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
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
void abandon(BrowserState& state, const std::string& id, base::Child* child, const std::filesystem::path& dir) {
  if (child && child->pid() != 0) {
    child->kill_group();
    child->wait_for(kExitWait);
  }
  state.remove(id);
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}

std::string discover_ws_url(const DevtoolsPort& port) {
  base::HttpRequest request;
  request.url = fmt::format("http://127.0.0.1:{}/json/version", port.port);
  base::HttpOptions options;
  options.total_limit = kVersionLimit;
  std::string body;
  base::HttpHandlers handlers;
  handlers.on_chunk = [&](std::string_view chunk) {
    body.append(chunk);
    return true;
  };
  if (base::http_perform(request, options, handlers)) {
    auto j = Json::parse(body, nullptr, false);
    if (j.is_object()) {
      auto it = j.find("webSocketDebuggerUrl");
      if (it != j.end() && it->is_string()) return it->get<std::string>();
    }
  }
  return fmt::format("ws://127.0.0.1:{}{}", port.port, port.target.empty() ? "/devtools/browser" : port.target);
}

struct WsTarget {
  std::string host;
  std::string port;
  std::string path;
};

std::expected<WsTarget, std::string> split_ws_url(std::string_view url) {
  std::string_view rest;
  std::string port;
  if (url.starts_with("ws://")) {
    rest = url.substr(5);
    port = "80";
  } else if (url.starts_with("wss://")) {
    return std::unexpected(std::string("URL error: TLS support not compiled in"));
  } else {
    return std::unexpected(std::string("URL error: URL scheme not supported"));
  }
  auto slash = rest.find('/');
  std::string_view authority = rest.substr(0, slash);
  std::string path = slash == std::string_view::npos ? "/" : std::string(rest.substr(slash));
  std::string host(authority);
  if (!authority.empty() && authority.front() == '[') {
    auto close = authority.find(']');
    if (close == std::string_view::npos) return std::unexpected(std::string("URL error: invalid host"));
    host = std::string(authority.substr(1, close - 1));
    if (close + 1 < authority.size() && authority[close + 1] == ':') port = std::string(authority.substr(close + 2));
  } else if (auto colon = authority.rfind(':'); colon != std::string_view::npos) {
    host = std::string(authority.substr(0, colon));
    port = std::string(authority.substr(colon + 1));
  }
  if (host.empty()) return std::unexpected(std::string("URL error: no host name in the URL"));
  return WsTarget{host, port, path};
}

std::expected<std::unique_ptr<Socket>, std::string> connect_ws(const Strand& strand, const std::string& url) {
  auto target = split_ws_url(url);
  if (!target) return std::unexpected(target.error());
  boost::system::error_code ec;
  tcp::resolver resolver(strand);
  auto addresses = resolver.resolve(target->host, target->port, ec);
  if (ec) return std::unexpected(ec.message());
  if (addresses.empty()) return std::unexpected(std::string("could not resolve to any address"));
  auto ws = std::make_unique<Socket>(strand);
  ws->read_message_max(0);
  websocket::stream_base::timeout limits{};
  limits.handshake_timeout = kConnectLimit;
  limits.idle_timeout = websocket::stream_base::none();
  limits.keep_alive_pings = false;
  ws->set_option(limits);
  std::promise<boost::system::error_code> done;
  auto* socket = ws.get();
  std::string host = target->host + ":" + target->port;
  std::string path = target->path;
  beast::get_lowest_layer(*socket).expires_after(kConnectLimit);
  beast::get_lowest_layer(*socket).async_connect(
      addresses, [socket, &done, host, path](boost::system::error_code ec, const tcp::endpoint&) {
        if (ec) return done.set_value(ec);
        beast::get_lowest_layer(*socket).expires_never();
        socket->async_handshake(host, path, [&done](boost::system::error_code ec) { done.set_value(ec); });
      });
  ec = done.get_future().get();
  if (ec) return std::unexpected(ec.message());
  return ws;
}

// One connected session: the four sources (browser frames, queued texts, the
// stop notifier, the browser's exit) are handlers on one strand, so each is
// served in the order it fires and none can starve the others.
class Pump : public std::enable_shared_from_this<Pump> {
 public:
  Pump(Strand strand, base::Child child, std::unique_ptr<Socket> ws, std::shared_ptr<Outbound> queue,
       std::shared_ptr<StopNotifier> stop, EventSink sink, std::shared_ptr<BrowserState> state, std::string id,
       std::filesystem::path folder, std::uint32_t pid)
      : strand_(std::move(strand)), child_(std::move(child)), ws_(std::move(ws)), queue_(std::move(queue)),
        stop_(std::move(stop)), sink_(std::move(sink)), state_(std::move(state)), id_(std::move(id)),
        folder_(std::move(folder)), pid_(pid), timer_(strand_) {}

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
    ws_->async_read(buffer_, [self = shared_from_this()](boost::system::error_code ec, std::size_t) {
      self->on_read(ec);
    });
  }

  void on_read(boost::system::error_code ec) {
    if (ended_) return;
    if (ec == websocket::error::closed) return end("browser closed the devtools socket");
    if (ec == asio::error::eof || ec == beast::http::error::end_of_stream) return end("websocket ended");
    if (ec) {
      send(Json{{"type", "error"}, {"message", "websocket error: " + ec.message()}});
      return end("websocket error");
    }
    bool text = ws_->got_text();
    std::string data = text ? beast::buffers_to_string(buffer_.data()) : std::string();
    buffer_.consume(buffer_.size());
    if (text) {
      bool taken = false;
      try {
        taken = sink_(Json{{"type", "message"}, {"data", std::move(data)}});
      } catch (...) {
      }
      if (!taken) return end("renderer channel closed");
    }
    read();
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
    ws_->text(true);
    ws_->async_write(asio::buffer(out_), [self = shared_from_this()](boost::system::error_code ec, std::size_t) {
      self->writing_ = false;
      if (self->ended_) return;
      if (ec) {
        self->send(Json{{"type", "error"}, {"message", "websocket send failed: " + ec.message()}});
        return self->end("websocket send failed");
      }
      self->drain();
    });
  }

  void end(std::string reason) {
    if (ended_) return;
    ended_ = true;
    // The links back to this pump go, so that nothing keeps it alive.
    stop_->withdraw(stop_wait_);
    queue_->on_change(nullptr);
    if (pid_ != 0) child_.kill_group();
    boost::system::error_code ignored;
    beast::get_lowest_layer(*ws_).socket().close(ignored);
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
  }

  Strand strand_;
  base::Child child_;
  std::unique_ptr<Socket> ws_;
  std::shared_ptr<Outbound> queue_;
  std::shared_ptr<StopNotifier> stop_;
  StopNotifier::WaitId stop_wait_ = 0;
  EventSink sink_;
  std::shared_ptr<BrowserState> state_;
  std::string id_;
  std::filesystem::path folder_;
  std::uint32_t pid_;
  asio::steady_timer timer_;
  beast::flat_buffer buffer_;
  std::string out_;
  bool writing_ = false;
  bool ended_ = false;
};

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

std::optional<std::uint16_t> parse_port_line(std::string_view line) {
  line = trim(line);
  if (line.starts_with('+')) line.remove_prefix(1);
  if (line.empty()) return std::nullopt;
  std::uint16_t port = 0;
  auto [end, ec] = std::from_chars(line.data(), line.data() + line.size(), port);
  if (ec != std::errc() || end != line.data() + line.size()) return std::nullopt;
  return port;
}

std::optional<DevtoolsPort> read_devtools_active_port(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream ss;
  ss << in.rdbuf();
  std::string text = ss.str();
  auto nl = text.find('\n');
  auto port = parse_port_line(std::string_view(text).substr(0, nl));
  if (!port) return std::nullopt;
  DevtoolsPort out{*port, {}};
  if (nl != std::string::npos) {
    std::string_view rest = std::string_view(text).substr(nl + 1);
    out.target = std::string(trim(rest.substr(0, rest.find('\n'))));
  }
  return out;
}

std::vector<std::string> browser_arguments(const std::filesystem::path& session_dir) {
  return {"--user-data-dir=" + utf8_text(session_dir),
          "--headless=new",
          "--remote-debugging-port=0",
          "--no-first-run",
          "--no-default-browser-check",
          "--disable-updater-scheduler",
          "--mute-audio",
          "--window-size=1440,900",
          "about:blank"};
}

Json BrowserSessionInfo::to_json() const {
  return Json{{"id", id}, {"wsUrl", ws_url}, {"kind", kind}, {"pid", pid}, {"downloadPath", download_path}};
}

std::expected<BrowserSessionInfo, std::string> launch_browser(const std::shared_ptr<BrowserState>& state,
                                                              EventSink sink) {
  auto id = store::new_local_id();
  auto stop = std::make_shared<StopNotifier>();
  auto queue = std::make_shared<Outbound>();
  state->insert(id, BrowserSessionHandle{stop, std::make_shared<OutboundSender>(queue), 0});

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

  base::ChildOptions options;
  options.program = found->path;
  options.args = browser_arguments(folder);
  options.env = base::Environment::inherited();
  options.new_session = true;
  options.stdin_mode = options.stdout_mode = options.stderr_mode = base::Stdio::null;
  options.kill_on_drop = true;
  auto& io = shell::Runtime::get().io();
  auto child = base::Child::spawn(io, options);
  if (!child) {
    abandon(*state, id, nullptr, folder);
    return std::unexpected("could not launch browser: " + child.error().display());
  }
  auto pid = static_cast<std::uint32_t>(child->pid() > 0 ? child->pid() : 0);

  auto port_file = folder / "DevToolsActivePort";
  auto deadline = std::chrono::steady_clock::now() + state->settings.port_timeout;
  std::optional<DevtoolsPort> port;
  while (true) {
    if ((port = read_devtools_active_port(port_file))) break;
    if (auto status = child->status()) {
      abandon(*state, id, nullptr, folder);
      return std::unexpected(fmt::format("browser exited before devtools was ready ({})", exit_text(*status)));
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      abandon(*state, id, &*child, folder);
      return std::unexpected(std::string("timed out waiting for the browser devtools port"));
    }
    std::this_thread::sleep_for(kPortPoll);
  }

  auto ws_url = discover_ws_url(*port);
  Strand strand = asio::make_strand(io);
  auto ws = connect_ws(strand, ws_url);
  if (!ws) {
    abandon(*state, id, &*child, folder);
    return std::unexpected("could not connect to the browser: " + ws.error());
  }
  state->set_pid(id, pid);
  auto pump = std::make_shared<Pump>(strand, std::move(*child), std::move(*ws), queue, stop, std::move(sink), state,
                                     id, folder, pid);
  pump->start();
  base::logger(kTarget)->info("[browser] session started id={} pid={} kind={}", id, pid, found->kind);
  return BrowserSessionInfo{id, ws_url, found->kind, pid, utf8_text(downloads)};
}

std::expected<void, std::string> browser_cdp_send(BrowserState& state, const std::string& session_id,
                                                  std::string data) {
  auto handle = state.find(session_id);
  if (!handle) return std::unexpected(std::string("no-session"));
  if (!handle->outbound->send(std::move(data))) return std::unexpected(std::string("session closed"));
  return {};
}

void browser_close(BrowserState& state, const std::string& session_id) {
  if (auto handle = state.find(session_id)) handle->stop->signal();
}

}  // namespace zentrova::commands::browser
