/*
 * Runs an installed program's own sign-in or sign-out as a child process and relays a sign-in's
 * output as JSON records. A start spawns the child, registers a handle under the account's key and
 * then splits the work in two: a detached thread writes queued codes to standard input, while a
 * session on a strand reads both outputs and waits for the exit. The handle shares the code queue
 * with that thread, and the stop notifier and process id with the session. Both entry points go
 * through prepare first, so one key never keeps an older sign-in running beside a new command.
 */
#include "commands/harness/login.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <thread>
#include <variant>
#include <vector>

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>

#include "base/child_process.h"
#include "base/line_splitter.h"
#include "base/log.h"
#include "commands/harness/account_commands.h"
#include "commands/coding_agents/cli_env.h"
#include "commands/coding_agents/packages.h"
#include "store/localdb/values_text.h"
#include "store/text.h"

namespace zentrova::commands::harness {

namespace {

constexpr char kEsc = '\x1b';
constexpr char kBel = '\x07';
constexpr std::string_view kLinkOpener = "\x1b]8;;";
constexpr std::string_view kHttps = "https://";

// ASCII only, so no byte of a multi-byte UTF-8 character can end an address early.
bool is_ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }
bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// The length of the UTF-8 character at `i` (1 for a stray byte), so that a
// dropped character never leaves half of itself behind.
std::size_t char_length(std::string_view s, std::size_t i) {
  // Counts the continuation bytes (10xxxxxx) that follow instead of decoding the lead byte: for C3
  // A9 the loop steps once and the result is 2.
  std::size_t n = 1;
  while (i + n < s.size() && (static_cast<unsigned char>(s[i + n]) & 0xC0) == 0x80) ++n;
  return n;
}

std::vector<std::string> login_args(HarnessKind kind) {
  if (kind == HarnessKind::claude) return {"auth", "login", "--claudeai"};
  return {"login"};
}

struct Prepared {
  // Empty for a sign-in without an account; the program then keeps its usual configuration folder.
  std::optional<std::filesystem::path> account_dir;
  std::filesystem::path program;
};

// What sign-in and sign-out both do first: the account's folder, the
// installed program, and a running sign-in of the key stopped.
std::expected<Prepared, std::string> prepare(HarnessState& state, HarnessKind kind,
                                             const std::optional<std::string>& account) {
  auto account_dir = harness_account_dir(state, kind, account);
  if (!account_dir) return std::unexpected(account_dir.error());
  auto program = coding_agents::managed_harness_binary(state.dir, kind);
  if (!program) return std::unexpected(std::string(kit::kind_word(kind)) + " is not installed");
  // Comes last, after both checks, so that an unknown account or a program that is not installed
  // leaves a running sign-in untouched.
  cancel_harness_login(state, kind, account);
  return Prepared{std::move(*account_dir), std::move(*program)};
}

Json line_event(std::string text) {
  Json j = Json::object();
  j["type"] = "line";
  j["line"] = std::move(text);
  return j;
}

// Writes queued codes to the program's standard input until the queue
// closes (its handle went) or a write fails; then closes both, so a later
// code is refused as stopped.
void feed_codes(int fd, std::shared_ptr<CodeQueue> queue) {
  std::thread([fd, queue = std::move(queue)] {
    for (;;) {
      // An empty result means either that the hour passed or that the queue closed. Only the
      // second ends the thread, so a sign-in may wait for its code longer than an hour.
      auto code = queue->pop_for(std::chrono::hours(1));
      if (!code) {
        if (queue->closed()) break;
        continue;
      }
      *code += '\n';
      // A pipe may take only part of the code, so the loop goes on with the remainder; an
      // interrupted write is repeated rather than counted as a failure.
      std::string_view rest(*code);
      bool failed = false;
      while (!rest.empty()) {
        auto n = ::write(fd, rest.data(), rest.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
          failed = true;
          break;
        }
        rest.remove_prefix(static_cast<std::size_t>(n));
      }
      if (failed) break;
    }
    ::close(fd);
    queue->close();
  }).detach();
}

// One running sign-in's output and exit. Everything runs on one strand.
// Standard error is read from the start, so a program that fills it first
// never blocks, but its lines are held until standard output has ended: the
// front end hears the output first.
class LoginSession : public std::enable_shared_from_this<LoginSession> {
 public:
  using Strand = boost::asio::strand<boost::asio::io_context::executor_type>;

  LoginSession(boost::asio::io_context& io, base::Child child, LoginSink sink, std::shared_ptr<StopNotifier> stop,
               std::shared_ptr<std::atomic<std::uint32_t>> pid, HarnessKind kind)
      : strand_(boost::asio::make_strand(io)), child_(std::move(child)), sink_(std::move(sink)),
        stop_(std::move(stop)), pid_(std::move(pid)), kind_(kind) {}

  // Kept apart from the constructor because shared_from_this needs an owning shared pointer to
  // exist already. The post puts begin on the strand, where the rest of the state is used.
  void start() {
    boost::asio::post(strand_, [self = shared_from_this()] { self->begin(); });
  }

 private:
  struct Stream {
    std::optional<base::Pipe> pipe;
    base::LineSplitter lines;
    std::array<char, 8192> buffer{};
    bool done = false;
  };

  void begin() {
    out_.pipe = std::move(child_.stdout_pipe);
    err_.pipe = std::move(child_.stderr_pipe);
    // A missing pipe counts as ended; otherwise the session would wait for its end without a
    // reader and never send the exit record.
    out_.done = !out_.pipe;
    err_.done = !err_.pipe;
    // Watched until the program has been reaped: a cancel after the output
    // ended still ends the program.
    stop_->watch([self = shared_from_this()] { boost::asio::post(self->strand_, [self] { self->on_stop(); }); });
    child_.async_wait([self = shared_from_this()](base::ExitStatus status) {
      // Reaped: its id may now name another process, which a cancel must not hit.
      self->pid_->store(0);
      // The wait is not bound to the strand, so only the atomic id is touched directly and the
      // status is handed over by a post.
      boost::asio::post(self->strand_, [self, status] { self->on_exit(status); });
    });
    read(out_, true);
    read(err_, false);
    // With neither pipe present no read handler would ever make this check.
    maybe_pumped();
  }

  // Reads one buffer and calls itself again until the stream ends. The handler keeps a reference
  // to the stream, which is a member, so the captured shared pointer must travel with it.
  void read(Stream& s, bool is_out) {
    if (s.done || !s.pipe) return;
    s.pipe->async_read_some(
        boost::asio::buffer(s.buffer),
        boost::asio::bind_executor(strand_, [self = shared_from_this(), &s, is_out](const boost::system::error_code& ec,
                                                                                    std::size_t n) {
          // Closing a pipe still completes its pending read, with an error. Without this check
          // that late handler would end the stream a second time or send lines after abandon.
          if (self->pumped_ || s.done) return;
          auto each = [&](std::string_view line) { return self->on_line(line, is_out); };
          bool more = n == 0 || s.lines.feed(std::string_view(s.buffer.data(), n), each);
          // The stream has ended, so an unfinished last line, one without a newline, is delivered
          // now.
          if (more && ec)
            if (auto rest = s.lines.take_rest()) more = each(*rest);
          if (!more) return self->abandon();
          if (!ec) return self->read(s, is_out);
          self->stream_ended(s, is_out);
        }));
  }

  // Returns false once the sink refuses a record, which makes read abandon both streams. The
  // address is searched for in the raw line, since stripping would remove a hyperlink's target.
  // The line that carries the first address becomes a "url" record only; later addresses on
  // standard output stay in ordinary "line" records.
  bool on_line(std::string_view raw, bool is_out) {
    auto line = store::lossy_utf8(raw);
    if (is_out && !url_sent_) {
      if (auto url = find_login_url(line)) {
        url_sent_ = true;
        return sink_(Json{{"type", "url"}, {"url", *url}});
      }
    }
    auto text = std::string(store::trim_unicode_white_space(strip_terminal_codes(line)));
    if (text.empty()) return true;
    if (!is_out && !out_.done) {
      held_err_.push_back(std::move(text));
      return true;
    }
    return sink_(line_event(std::move(text)));
  }

  // Standard output is marked done before the held lines go out, so standard error lines that
  // arrive afterwards are sent directly and keep their order.
  void stream_ended(Stream& s, bool is_out) {
    s.done = true;
    close(s);
    if (is_out) {
      for (auto& text : held_err_)
        if (!sink_(line_event(std::move(text)))) return abandon();
      held_err_.clear();
    }
    maybe_pumped();
  }

  static void close(Stream& s) {
    boost::system::error_code ignored;
    if (s.pipe) s.pipe->close(ignored);
  }

  // No further lines are read or sent.
  void abandon() {
    // Setting both flags lets the session count as pumped at once. The child is not killed here,
    // so the exit record still waits until the program has ended.
    out_.done = err_.done = true;
    close(out_);
    close(err_);
    held_err_.clear();
    maybe_pumped();
  }

  // The session finishes when the outputs are done and the exit is known, in whichever order they
  // come; each side calls maybe_finish and the later one gets through.
  void maybe_pumped() {
    if (!out_.done || !err_.done) return;
    pumped_ = true;
    maybe_finish();
  }

  void on_stop() {
    if (finished_) return;
    // Set before abandon, which may finish the session on the spot when the exit is already known;
    // the record must then carry a null code.
    stopped_ = true;
    abandon();
    child_.kill(SIGKILL);  // refused once reaped; the exit is then known already
  }

  void on_exit(base::ExitStatus status) {
    exit_ = status;
    maybe_finish();
  }

  void maybe_finish() {
    if (finished_ || !pumped_ || !exit_) return;
    finished_ = true;
    // The watching callback owns a shared pointer to this session, so leaving it registered could
    // keep the session alive as long as the notifier.
    stop_->unwatch();
    // Null both for a cancelled sign-in and for a child that ended without an exit code.
    Json code = stopped_ || !exit_->code ? Json(nullptr) : Json(*exit_->code);
    (void)sink_(Json{{"type", "exit"}, {"code", code}});
    base::logger(kHarnessLogTarget)->info("[harness] sign-in ended kind={}", kit::kind_display(kind_));
  }

  Strand strand_;
  base::Child child_;
  LoginSink sink_;
  std::shared_ptr<StopNotifier> stop_;
  std::shared_ptr<std::atomic<std::uint32_t>> pid_;
  HarnessKind kind_;
  Stream out_, err_;
  std::vector<std::string> held_err_;
  bool url_sent_ = false;
  bool pumped_ = false;
  bool stopped_ = false;
  bool finished_ = false;
  std::optional<base::ExitStatus> exit_;
};

}  // namespace

std::optional<std::string> find_login_url(std::string_view line) {
  if (auto at = line.find(kLinkOpener); at != std::string_view::npos) {
    auto target = line.substr(at + kLinkOpener.size());
    target = target.substr(0, target.find(kLinkOpener));
    target = target.substr(0, target.find(kBel));
    target = store::trim_unicode_white_space(target);
    // Another scheme falls through to the plain search, which starts again from the beginning of
    // the line.
    if (target.starts_with(kHttps)) return std::string(target);
  }
  auto at = line.find(kHttps);
  if (at == std::string_view::npos) return std::nullopt;
  // Stops at a bell or ESC as well as at white space, so a colour reset right behind the address
  // does not become part of it.
  auto end = at;
  while (end < line.size() && !is_ascii_space(line[end]) && line[end] != kBel && line[end] != kEsc) ++end;
  return std::string(line.substr(at, end - at));
}

std::string strip_terminal_codes(std::string_view line) {
  std::string out;
  out.reserve(line.size());
  std::size_t i = 0;
  while (i < line.size()) {
    char c = line[i];
    if (c == kBel) {
      ++i;
      continue;
    }
    if (c != kEsc) {
      out.push_back(c);
      ++i;
      continue;
    }
    if (i + 1 >= line.size()) break;  // a lone ESC at the end
    char next = line[i + 1];
    if (next == '[') {
      // Skips parameters up to and including the first letter: ESC[1;32m loses all seven bytes.
      // Without a letter the rest of the line goes.
      i += 2;
      while (i < line.size() && !is_letter(line[i])) ++i;
      if (i < line.size()) ++i;
    } else if (next == ']') {
      i += 2;
      while (i < line.size() && line[i] != kBel && line[i] != kEsc) ++i;
      if (i < line.size() && line[i] == kBel) ++i;
      else if (i < line.size()) i += 1 + (i + 1 < line.size() ? char_length(line, i + 1) : 0);
    } else {
      // Drops ESC and one whole character: ESC(B leaves B, and ESC before the two-byte C3 A9 drops
      // three bytes.
      i += 1 + char_length(line, i + 1);
    }
  }
  return out;
}

std::expected<void, std::string> start_harness_login(HarnessState& state, HarnessKind kind,
                                                     const std::optional<std::string>& account, LoginSink sink,
                                                     boost::asio::io_context& io) {
  auto prepared = prepare(state, kind, account);
  if (!prepared) return std::unexpected(prepared.error());
  base::ChildOptions options;
  options.program = prepared->program;
  options.args = login_args(kind);
  options.work_dir = coding_agents::harness_work_dir(state.dir);
  options.env = coding_agents::harness_start_env(kind, prepared->account_dir);
  options.die_with_parent = true;
  auto child = base::Child::spawn(io, options);
  if (!child)
    return std::unexpected("could not start " + std::string(kit::kind_word(kind)) + " sign-in: " +
                           child.error().display());
  if (!child->stdin_pipe) return std::unexpected(std::string("sign-in stdin was unavailable"));
  // Ownership of the descriptor moves to the writer thread, which closes it; the emptied pipe
  // object must not close it too.
  int stdin_fd = child->stdin_pipe->release();
  child->stdin_pipe.reset();
  // The writer blocks on its own thread; the pipe came non-blocking.
  if (int flags = ::fcntl(stdin_fd, F_GETFL); flags >= 0) ::fcntl(stdin_fd, F_SETFL, flags & ~O_NONBLOCK);

  auto queue = std::make_shared<CodeQueue>();
  auto stop = std::make_shared<StopNotifier>();
  // Taken before the child is moved into the session. The session later sets it to 0, and holders
  // of the handle see that.
  auto pid = std::make_shared<std::atomic<std::uint32_t>>(child->pid() > 0 ? static_cast<std::uint32_t>(child->pid()) : 0);
  // Registered only after the spawn has succeeded, so a failed start leaves no entry under the
  // key.
  state.logins.insert(harness_account_key(kind, account), LoginHandle{std::make_shared<CodeSender>(queue), stop, pid});
  feed_codes(stdin_fd, queue);
  // No one keeps this pointer: the session's pending handlers hold it alive until the exit has
  // been reported.
  std::make_shared<LoginSession>(io, std::move(*child), std::move(sink), stop, pid, kind)->start();
  return {};
}

std::expected<void, std::string> submit_harness_login_code(HarnessState& state, HarnessKind kind,
                                                           const std::optional<std::string>& account,
                                                           std::string_view code) {
  auto handle = state.logins.get(harness_account_key(kind, account));
  const std::string word(kit::kind_word(kind));
  // A missing handle means nothing was started or it was cancelled; a refused send below means the
  // writer has already closed the queue.
  if (!handle || !handle->codes) return std::unexpected("no " + word + " sign-in is running");
  if (!handle->codes->send(std::string(store::trim_unicode_white_space(code))))
    return std::unexpected("the " + word + " sign-in has stopped");
  return {};
}

std::expected<void, std::string> logout_harness(HarnessState& state, HarnessKind kind,
                                                const std::optional<std::string>& account,
                                                boost::asio::io_context& io) {
  auto prepared = prepare(state, kind, account);
  if (!prepared) return std::unexpected(prepared.error());
  auto outcome = run_harness_sign_out(io, prepared->program, kind, prepared->account_dir, state.dir,
                                      state.probe_settings.sign_out_limit);
  // Erased whatever the outcome, because a sign-out that timed out may still have taken effect and
  // the cached answer could be out of date.
  state.auth_cache.erase(harness_account_key(kind, account));
  const std::string word(kit::kind_word(kind));
  if (std::holds_alternative<SignOutTimedOut>(outcome)) return std::unexpected(word + " sign-out did not answer");
  if (auto* failed = std::get_if<SignOutNotStarted>(&outcome))
    return std::unexpected("could not start " + word + " sign-out: " + failed->error);
  return {};
}

}  // namespace zentrova::commands::harness
