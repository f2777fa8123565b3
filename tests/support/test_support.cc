/*
 * Helpers that give tests real surroundings and fakes: child processes and servers, X window
 * lookups, main loop pumping and timing, script evaluation in a web view, and a window that only
 * records what it is asked. Servers are forked by spawn_server, which waits for one line on a
 * pipe, and ended by stop. The polling waits measure against a deadline on the steady clock and
 * report a time-out through their result, so the caller has to check it.
 */
#include "test_support.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <sys/resource.h>
#include <sys/un.h>
#include <sys/socket.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <poll.h>
#include <unistd.h>

#include <glib.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>
#include <utility>

namespace zentrova::test {

TempDataDir::TempDataDir() {
  std::string templ = (std::filesystem::temp_directory_path() / "zentrova-test-XXXXXX").string();
  // mkdtemp replaces the X's inside the string itself, so the real path can be taken from templ
  // only after this call.
  if (!mkdtemp(templ.data())) std::abort();
  path_ = templ;
}

TempDataDir::~TempDataDir() {
  // The error code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

namespace {

// Reads one line from a pipe, giving up after the time-out.
std::optional<std::string> read_line(int fd, std::chrono::milliseconds timeout) {
  // Reads a byte at a time so that nothing past the newline is consumed. End of file or a read
  // error before the newline gives nullopt at once, and a partial line is discarded.
  std::string out;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    char c;
    // Waits in slices of 100 ms so that the deadline is looked at again even when the pipe stays
    // silent; an interrupted poll simply goes round once more.
    GPollFD p{fd, G_IO_IN, 0};
    if (g_poll(&p, 1, 100) <= 0) continue;
    ssize_t n = ::read(fd, &c, 1);
    if (n <= 0) return std::nullopt;
    if (c == '\n') return out;
    out.push_back(c);
  }
  return std::nullopt;
}

void stop(int& pid) {
  // Does nothing for a pid of -1, the value left behind after a stop. Otherwise it blocks until
  // the process has ended and been reaped, so no zombie remains.
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  int status = 0;
  ::waitpid(pid, &status, 0);
  pid = -1;
}

// Starts a server that reports its address as one line on a pipe once it is
// ready; `exec` runs in the child with the pipe's write end. Returns the pid
// and the line, or pid -1.
std::pair<int, std::string> spawn_server(const std::function<void(int write_fd)>& exec) {
  int fds[2];
  if (pipe(fds) != 0) return {-1, {}};
  const pid_t parent = getpid();
  pid_t pid = fork();
  if (pid == 0) {
    ::close(fds[0]);
    // A server shared by the whole test program is never stopped by hand: it
    // ends with the program, however the program ends.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    // The parent may have died between fork and prctl, in which case the death signal would never
    // come; a changed parent pid reveals that.
    if (getppid() != parent) _exit(127);
    exec(fds[1]);
    _exit(127);
  }
  ::close(fds[1]);
  if (pid < 0) {
    ::close(fds[0]);
    return {-1, {}};
  }
  // The parent's copy of the write end is closed by now, so a child that exits without reporting
  // causes end of file here instead of a wait for the full limit.
  auto line = read_line(fds[0], kHangLimit);
  ::close(fds[0]);
  if (!line || line->empty()) {
    int p = pid;
    stop(p);
    return {-1, {}};
  }
  return {pid, *line};
}

}  // namespace

// Listens on a Unix socket but never accepts: clients can connect through the backlog of 16, yet
// nothing answers them. On any failure the constructor returns before setting fd_.
SilentBus::SilentBus(const std::filesystem::path& dir) : path_(dir / "silent-bus") {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The size must be strictly smaller than sun_path, which leaves room for the terminating null
  // that strcpy writes.
  if (path_.string().size() >= sizeof addr.sun_path) return;
  std::strcpy(addr.sun_path, path_.c_str());
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 16) != 0) {
    ::close(fd);
    return;
  }
  fd_ = fd;
}

SilentBus::~SilentBus() {
  if (fd_ >= 0) ::close(fd_);
}

XvfbServer::XvfbServer() {
  auto [pid, line] = spawn_server([](int fd) {
    int devnull = ::open("/dev/null", O_WRONLY);
    dup2(devnull, 1);
    dup2(devnull, 2);
    // The pipe's write end stays open across exec, so Xvfb can be told its number as text and
    // write the display number to it.
    std::string fd_text = std::to_string(fd);
    // -displayfd picks a free display and reports it once the server is ready.
    execlp("Xvfb", "Xvfb", "-displayfd", fd_text.c_str(), "-screen", "0", "1920x1080x24", "-nolisten", "tcp",
           "-noreset", static_cast<char*>(nullptr));
  });
  pid_ = pid;
  // Xvfb reports a bare number, so a line of "5" becomes the display name ":5". After a failed
  // start the name is left as it was.
  if (pid > 0) display_ = ":" + line;
}

XvfbServer::~XvfbServer() { stop(pid_); }

void XvfbServer::activate() const {
  setenv("DISPLAY", display_.c_str(), 1);
  unsetenv("WAYLAND_DISPLAY");
  // GTK must not look for an accessibility bus in the test's session.
  setenv("NO_AT_BRIDGE", "1", 1);
  // Without a bus of the test's own, nothing may launch one on the display
  // (it would outlive the test).
  if (const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS"); !bus || !*bus)
    setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);
}

bool use_shared_xvfb() {
  // Started once, on the first call, and deliberately never deleted; later calls return the same
  // outcome, so a failed start is not tried again.
  static XvfbServer* server = [] {
    auto* s = new XvfbServer();
    if (s->ok()) s->activate();
    return s;
  }();
  return server->ok();
}

DbusSession::DbusSession() {
  auto [pid, line] = spawn_server([](int fd) {
    // The address is printed on descriptor 1, so the pipe takes the place of standard output and
    // the daemon's first line is what spawn_server reads.
    dup2(fd, 1);
    execlp("dbus-daemon", "dbus-daemon", "--session", "--nofork", "--print-address=1", static_cast<char*>(nullptr));
  });
  pid_ = pid;
  address_ = line;
}

DbusSession::~DbusSession() { stop(pid_); }

// Runs argv[0] with standard output and standard error going to one temporary log file, which
// output() can read at any time. The constructor does not wait for exec: a program that cannot be
// started shows up later as exit status 127.
ChildProcess::ChildProcess(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
                           const std::vector<std::string>& removals) {
  char templ[] = "/tmp/zentrova-child-XXXXXX";
  int fd = mkstemp(templ);
  log_ = templ;
  const pid_t parent = getpid();
  pid_t pid = fork();
  if (pid == 0) {
    // A process group of its own, numbered by the child's pid, lets kill_now reach processes the
    // child starts, while the test program stays outside that group.
    setpgid(0, 0);
    // A test that dies takes its child with it; the rest of the child's
    // group goes when the child object does.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(127);
    dup2(fd, 1);
    dup2(fd, 2);
    // Removals come before additions, so a name given in both ends up set to the value from env.
    for (const auto& name : removals) unsetenv(name.c_str());
    for (const auto& [k, v] : env) setenv(k.c_str(), v.c_str(), 1);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    // execv does not search PATH, so argv[0] has to be a path to the program, and argv must not be
    // empty.
    execv(args[0], args.data());
    _exit(127);
  }
  ::close(fd);
  pid_ = pid;
}

ChildProcess::~ChildProcess() {
  kill_now();
  std::error_code ec;
  std::filesystem::remove(log_, ec);
}

std::optional<int> ChildProcess::wait(std::chrono::milliseconds timeout) {
  // A process can be reaped only once, so the status is kept and repeated calls return it without
  // asking the kernel again.
  if (status_) return status_;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    int status = 0;
    pid_t r = ::waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      // Death by signal is folded into the exit code as shells do: SIGKILL, number 9, gives 137,
      // while a normal exit with 3 gives 3.
      status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      return status_;
    }
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

void ChildProcess::kill_now() {
  // Once the status is known the pid has been reaped and may belong to another process, so no
  // signal is sent. The group is signalled first, then the child alone, which covers a child that
  // has not yet reached setpgid.
  if (pid_ > 0 && !status_) {
    ::kill(-pid_, SIGKILL);
    ::kill(pid_, SIGKILL);
    wait(kHangLimit);
  }
}

std::string ChildProcess::output() const { return read_text_file(log_); }

// A pidfd keeps referring to the same process even if its number is reused later. ESRCH means that
// no such process existed any more, which ended() then reports as ended.
ProcessWatch::ProcessWatch(int pid) : fd_(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0))) {
  gone_ = fd_ < 0 && errno == ESRCH;
}

ProcessWatch::ProcessWatch(ProcessWatch&& o) noexcept : fd_(std::exchange(o.fd_, -1)), gone_(o.gone_) {}

ProcessWatch::~ProcessWatch() {
  if (fd_ >= 0) ::close(fd_);
}

bool ProcessWatch::ended(std::chrono::milliseconds limit) const {
  // Without a descriptor there is nothing to wait on: the answer is true only for ESRCH, and any
  // other failure to open reads as not ended.
  if (fd_ < 0) return gone_;
  // A pidfd becomes readable when its process terminates, so poll returns 1 then and 0 on
  // time-out. A limit of zero only looks at the present state.
  pollfd p{fd_, POLLIN, 0};
  return ::poll(&p, 1, static_cast<int>(limit.count())) == 1;
}

// Dispatches events of the default main context between checks, so it suits conditions that
// callbacks of that context bring about. The condition is tested before the deadline, so one that
// already holds succeeds even with a zero time-out.
bool pump_main_loop_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    // The iteration does not block; when it dispatched nothing, a sleep of 1 ms keeps the loop
    // from spinning.
    g_main_context_iteration(nullptr, FALSE) || (g_usleep(1000), true);
  }
  return true;
}

// Only sleeps between checks and runs no main loop, so the condition has to be brought about by
// another thread or process.
bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

namespace {
// Other test processes share the X server, so a window can vanish between
// listing it and asking about it. Xlib's default handler would end the test
// on that BadWindow; while our own connection walks the tree its errors only
// mean "no such window". The previous handler (GDK's, say) comes back after.
class IgnoreXErrors {
 public:
  explicit IgnoreXErrors(Display* d) : d_(d), previous_(XSetErrorHandler([](Display*, XErrorEvent*) { return 0; })) {}
  ~IgnoreXErrors() {
    // Xlib sends requests and receives errors asynchronously. The sync draws in outstanding errors
    // while the ignoring handler is still installed; without it they could reach the previous one.
    XSync(d_, False);
    XSetErrorHandler(previous_);
  }

 private:
  Display* d_;
  int (*previous_)(Display*, XErrorEvent*);
};

// Searches the tree depth first, the window itself before its children, and stops at the first
// viewable window whose name equals the title exactly. A window that does not match is still
// descended into, since a window manager may put the titled window inside a frame of its own.
bool find_mapped(Display* d, Window w, const std::string& title, Window* found_window = nullptr) {
  XWindowAttributes attrs;
  if (XGetWindowAttributes(d, w, &attrs) && attrs.map_state == IsViewable) {
    char* name = nullptr;
    if (XFetchName(d, w, &name) && name) {
      bool match = title == name;
      XFree(name);
      if (match) {
        if (found_window) *found_window = w;
        return true;
      }
    }
  }
  Window root, parent, *children = nullptr;
  unsigned n = 0;
  if (!XQueryTree(d, w, &root, &parent, &children, &n)) return false;
  bool found = false;
  for (unsigned i = 0; i < n && !found; ++i) found = find_mapped(d, children[i], title, found_window);
  if (children) XFree(children);
  return found;
}
}  // namespace

bool x_window_mapped(const std::string& display, const std::string& title) {
  Display* d = XOpenDisplay(display.c_str());
  if (!d) return false;
  bool found = false;
  {
    // The inner block ends this object before XCloseDisplay, because its destructor still syncs on
    // the connection.
    IgnoreXErrors ignore(d);
    found = find_mapped(d, DefaultRootWindow(d), title);
  }
  XCloseDisplay(d);
  return found;
}

std::optional<XGeometry> x_window_geometry(const std::string& display, const std::string& title) {
  Display* d = XOpenDisplay(display.c_str());
  if (!d) return std::nullopt;
  std::optional<XGeometry> out;
  {
    IgnoreXErrors ignore(d);
    Window w = 0;
    XWindowAttributes attrs;
    Window child;
    int rx = 0, ry = 0;
    // Attributes give a position relative to the parent window, which may be a frame. Translating
    // the window's own corner 0,0 to the root gives screen coordinates; width and height come from
    // the attributes.
    if (find_mapped(d, DefaultRootWindow(d), title, &w) && XGetWindowAttributes(d, w, &attrs) &&
        XTranslateCoordinates(d, w, DefaultRootWindow(d), 0, 0, &rx, &ry, &child))
      out = XGeometry{rx, ry, attrs.width, attrs.height};
  }
  XCloseDisplay(d);
  return out;
}

// A file that cannot be opened yields an empty string, the same as an empty file. Reading the
// stream to its end, without asking for a size, also works for /proc files, which report a size of
// zero.
std::string read_text_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The entry is a whole "NAME=value" string and must match exactly. Linux shows in environ the
// environment a process was started with, so later setenv calls are normally not seen, and an
// unreadable environ counts as no match.
std::vector<int> processes_with_env(const std::string& entry) {
  std::vector<int> found;
  std::error_code ec;
  for (const auto& dir : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = dir.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    // A zombie has ended; only its parent's reaping is left.
    std::string stat = read_text_file(dir.path() / "stat");
    // The command name stands in parentheses and may itself contain spaces or parentheses, so the
    // last one is sought. In "12 (a) b) S 1" the state S is two characters after it.
    auto close = stat.rfind(')');
    if (close == std::string::npos || close + 2 >= stat.size() || stat[close + 2] == 'Z') continue;
    std::string environ = read_text_file(dir.path() / "environ");
    for (std::size_t at = 0; at < environ.size();) {
      auto end = environ.find('\0', at);
      if (end == std::string::npos) end = environ.size();
      if (std::string_view(environ).substr(at, end - at) == entry) {
        found.push_back(std::stoi(name));
        break;
      }
      at = end + 1;
    }
  }
  return found;
}

MainLoopHeartbeat::MainLoopHeartbeat() : last_(now()), source_(g_timeout_add(2, beat, this)) {}

MainLoopHeartbeat::~MainLoopHeartbeat() { g_source_remove(source_); }

// Includes the stretch since the last beat, so a block that is still going on, or has just ended
// without a beat since, is counted. The clocks are per thread, so it has to be called on the
// thread that runs the beats.
MainLoopHeartbeat::Gap MainLoopHeartbeat::longest() const { return longer(longest_, last_, now()); }

MainLoopHeartbeat::Gap MainLoopHeartbeat::longer(Gap so_far, const Clocks& from, const Clocks& to) {
  so_far.wall = std::max(so_far.wall, to.wall - from.wall);
  // Kernel time and faults describe the gap with the most CPU time and are not maxima of their
  // own. With gaps of 5 ms CPU and 1 fault, then 3 ms and 9 faults, the result keeps 5 ms and 1
  // fault; wall may come from another gap.
  if (to.cpu - from.cpu > so_far.held) {
    so_far.held = to.cpu - from.cpu;
    so_far.held_in_kernel = to.kernel - from.kernel;
    so_far.faults = to.faults - from.faults;
  }
  return so_far;
}

MainLoopHeartbeat::Clocks MainLoopHeartbeat::now() {
  timespec cpu{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu);
  rusage usage{};
  getrusage(RUSAGE_THREAD, &usage);
  // All times are brought to microseconds: a CPU time of 1 s and 2500000 ns becomes 1002500.
  return {std::chrono::microseconds(g_get_monotonic_time()),
          std::chrono::microseconds(cpu.tv_sec * 1000000 + cpu.tv_nsec / 1000),
          std::chrono::microseconds(usage.ru_stime.tv_sec * 1000000 + usage.ru_stime.tv_usec),
          usage.ru_minflt + usage.ru_majflt};
}

int MainLoopHeartbeat::beat(void* data) {
  auto* self = static_cast<MainLoopHeartbeat*>(data);
  auto t = now();
  // The gap is measured before last_ moves on, as each beat ends one gap and starts the next.
  self->longest_ = longer(self->longest_, self->last_, t);
  self->last_ = t;
  return G_SOURCE_CONTINUE;
}

// Returns the result as JSON text, so a page string x comes back with its quotation marks. Script
// errors and time-outs are also returned as JSON strings, beginning with "error: " or reading
// "timeout", so the caller has to compare the text.
std::string evaluate_in_page(WebKitWebView* view, const std::string& expression, std::chrono::milliseconds timeout) {
  std::optional<std::string> out;
  // The await lets the expression be a promise as well as a plain value: 1 + 1 becomes "return
  // await (1 + 1);" and gives 2.
  std::string body = "return await (" + expression + ");";
  webkit_web_view_call_async_javascript_function(
      view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
      [](GObject* v, GAsyncResult* res, gpointer data) {
        auto* o = static_cast<std::optional<std::string>*>(data);
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(v), res, &error);
        if (!value) {
          std::string text = std::string("error: ") + error->message;
          g_error_free(error);
          std::string quoted = "\"";
          for (char c : text) quoted += (c == '"' || c == '\\') ? std::string("\\") + c : std::string(1, c);
          *o = quoted + "\"";
          return;
        }
        char* json = jsc_value_to_json(value, 0);
        *o = json ? json : "null";
        g_free(json);
        g_object_unref(value);
      },
      &out);
  // The callback is dispatched by the main loop, so the loop has to be pumped here for an answer
  // to arrive.
  pump_main_loop_until([&] { return out.has_value(); }, timeout);
  return out.value_or("\"timeout\"");
}

std::filesystem::path built_program(const char* env_name) {
  const char* v = std::getenv(env_name);
  return v ? std::filesystem::path(v) : std::filesystem::path();
}

// The request is recorded even when it is set to fail, so tests can see attempts as well as
// successes. Callers change their state fields before this and only when fail_requests is off.
std::expected<void, shell::ShellError> FakeWindow::req(std::string what) {
  requests.push_back(std::move(what));
  if (fail_requests) return std::unexpected(shell::ShellError{"request failed"});
  return {};
}

std::expected<void, shell::ShellError> FakeWindow::set_inner_size(shell::Size s) {
  if (!fail_requests) size = s;
  return req("set_inner_size " + std::to_string(s.width) + "x" + std::to_string(s.height));
}
std::expected<void, shell::ShellError> FakeWindow::set_outer_position(shell::Point p) {
  if (!fail_requests) position = p;
  return req("set_outer_position " + std::to_string(p.x) + "," + std::to_string(p.y));
}
std::expected<void, shell::ShellError> FakeWindow::maximize() {
  if (!fail_requests) maximized = true;
  return req("maximize");
}
std::expected<void, shell::ShellError> FakeWindow::unminimize() {
  if (!fail_requests) minimized = false;
  return req("unminimize");
}
std::expected<void, shell::ShellError> FakeWindow::show() {
  if (!fail_requests) visible = true;
  return req("show");
}
std::expected<void, shell::ShellError> FakeWindow::set_focus() { return req("focus"); }
std::expected<void, shell::ShellError> FakeWindow::minimize() {
  if (!fail_requests) minimized = true;
  return req("minimize");
}
std::expected<void, shell::ShellError> FakeWindow::unmaximize() {
  if (!fail_requests) maximized = false;
  return req("unmaximize");
}
std::expected<void, shell::ShellError> FakeWindow::close() { return req("close"); }
std::expected<void, shell::ShellError> FakeWindow::center() { return req("center"); }
std::expected<void, shell::ShellError> FakeWindow::start_dragging() { return req("drag"); }
std::expected<void, shell::ShellError> FakeWindow::set_fullscreen(bool on) {
  if (!fail_requests) fullscreen = on;
  return req(on ? "fullscreen true" : "fullscreen false");
}
std::expected<void, shell::ShellError> FakeWindow::set_logical_size(int width, int height) {
  // Only recorded: unlike set_inner_size, this leaves the size field untouched.
  return req("size " + std::to_string(width) + "x" + std::to_string(height));
}
std::expected<void, shell::ShellError> FakeWindow::set_theme(std::optional<shell::Theme> theme) {
  return req(!theme ? "theme system" : *theme == shell::Theme::dark ? "theme dark" : "theme light");
}

// Counts descriptors of this process, not distinct files: two descriptors for one memory file
// count as two.
int open_memory_files(std::string_view name) {
  const std::string wanted = "memfd:" + std::string(name);
  int n = 0;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
    auto target = std::filesystem::read_symlink(entry.path(), ec);
    // Linux shows such a link as "/memfd:name (deleted)", hence the comparison of the beginning
    // only. A name of "buf" therefore also counts "buffer". A descriptor whose link cannot be read
    // is passed over.
    if (!ec && target.string().starts_with("/" + wanted)) ++n;
  }
  return n;
}

}  // namespace zentrova::test
