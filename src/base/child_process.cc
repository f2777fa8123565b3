#include "base/child_process.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <fstream>
#include <set>
#include <sstream>
#include <future>
#include <mutex>
#include <thread>

#include <boost/asio/post.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>

#include "base/private_files.h"

extern char** environ;

namespace zentrova::base {

void Environment::remove(std::string_view name) {
  if (auto it = vars_.find(name); it != vars_.end()) vars_.erase(it);
}

std::optional<std::string> Environment::get(std::string_view name) const {
  if (auto it = vars_.find(name); it != vars_.end()) return it->second;
  return std::nullopt;
}

Environment Environment::inherited() {
  Environment env;
  for (char** e = environ; e && *e; ++e) {
    std::string_view entry(*e);
    auto eq = entry.find('=');
    // An entry without "=" or with an empty name cannot be passed on faithfully.
    if (eq == std::string_view::npos || eq == 0) continue;
    env.vars_.emplace(std::string(entry.substr(0, eq)), std::string(entry.substr(eq + 1)));
  }
  return env;
}

std::vector<std::string> Environment::entries() const {
  std::vector<std::string> out;
  out.reserve(vars_.size());
  for (const auto& [name, value] : vars_) out.push_back(name + "=" + value);
  return out;
}

std::string SpawnError::display() const {
  std::string text = std::strerror(error_number);
  switch (stage) {
    case Stage::exec: return text;
    case Stage::work_dir: return "cannot enter the working folder: " + text;
    case Stage::pipe: return "cannot create pipes: " + text;
    case Stage::clone: return "cannot create the process: " + text;
    case Stage::watch: return "cannot watch the child: " + text;
  }
  return text;
}

namespace {
void tied_state_gone(pid_t pid);
}  // namespace

struct Child::State {
  explicit State(boost::asio::io_context& io) : io(io), watcher(io) {}
  // Gone unreaped (its io_context went first): nobody will reap it now, so
  // the exit's sweep stops waiting for it.
  ~State() {
    if (tied && !reaped) tied_state_gone(pid);
  }
  boost::asio::io_context& io;
  pid_t pid = 0;
  bool group = false;  // it leads a process group of its own
  bool tied = false;   // it ends with this program
  Pipe watcher;  // the pidfd
  mutable std::mutex m;
  std::condition_variable cv;
  bool reaped = false;
  ExitStatus status;
  std::vector<std::function<void(ExitStatus)>> waiters;
};

namespace {

class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  Fd& operator=(Fd&& o) noexcept {
    reset(std::exchange(o.fd_, -1));
    return *this;
  }
  ~Fd() { reset(); }
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

constexpr int kMaxExtraPipes = 4;

// What the child needs, prepared before it exists, and where it leaves why
// it could not start. The child shares our memory until it execs.
struct ChildPlan {
  const char* program;
  char* const* argv;
  char* const* envp;
  const char* work_dir;  // null: keep ours
  bool new_session;
  bool die_with_parent;
  // The parent-death signal: SIGKILL, or SIGSTOP for a group leader while the
  // watcher runs, so that the leader still holds its descendants when the
  // watcher reads its tree (ended, they would go to the system).
  int death_signal;
  pid_t parent;
  int fds[3];  // -1: inherit
  int extra[kMaxExtraPipes];
  int extra_count;
  // Where the loop that closes what the child was not given stops, when
  // close_range is not there.
  int fd_limit;
  // The umask the program was started with: this program keeps its own files
  // private, what a child makes is the user's business.
  mode_t umask;
  SpawnError::Stage stage;
  int error_number;  // 0 while the start succeeds
};

// Places `fd` at `target` in the child, without close-on-exec.
bool place_fd(int fd, int target) {
  if (fd == target) {
    int flags = ::fcntl(fd, F_GETFD);
    return flags >= 0 && ::fcntl(fd, F_SETFD, flags & ~FD_CLOEXEC) == 0;
  }
  return ::dup2(fd, target) >= 0;
}

// Through syscall(2): this C library's <sys/pidfd.h> lacks C linkage for C++.
int open_pidfd(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }
int send_pidfd_signal(int pidfd, int signal) { return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0)); }

// Closes every descriptor from `first` up; the loop is for kernels without
// close_range (before 5.9), up to the limit read before the child existed.
void close_from(int first, int limit) {
  if (::close_range(static_cast<unsigned>(first), ~0U, 0) == 0) return;
  for (int fd = first; fd < limit; ++fd) ::close(fd);
}

int open_descriptor_limit() {
  long limit = ::sysconf(_SC_OPEN_MAX);
  return limit > 0 && limit < (1L << 20) ? static_cast<int>(limit) : (1 << 20);
}

[[noreturn]] void child_failed(ChildPlan* plan, SpawnError::Stage stage) {
  plan->stage = stage;
  plan->error_number = errno;
  ::_exit(127);
}

// Runs in the child on a stack of its own, while the parent thread waits
// (CLONE_VFORK) for the exec: only async-signal-safe calls.
int child_main(void* arg) {
  auto* plan = static_cast<ChildPlan*>(arg);
  // Our handlers must not run in a process that shares our memory, and an
  // ignored SIGPIPE would survive exec: the program starts with the defaults.
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  for (int sig = 1; sig < NSIG; ++sig) {
    struct sigaction old {};
    if (sig == SIGKILL || sig == SIGSTOP || ::sigaction(sig, nullptr, &old) != 0) continue;
    if (old.sa_handler != SIG_DFL && (old.sa_handler != SIG_IGN || sig == SIGPIPE)) ::sigaction(sig, &dfl, nullptr);
  }
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  if (plan->new_session) {
    ::setsid();
    // What its descendants leave running stays below it, so that ending it
    // can end them: a double fork no longer hands them to the system.
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
  }
  if (plan->die_with_parent) {
    if (::prctl(PR_SET_PDEATHSIG, plan->death_signal) != 0) child_failed(plan, SpawnError::Stage::clone);
    // A parent that went before the call above sends no signal any more.
    if (::getppid() != plan->parent) {
      errno = ESRCH;
      child_failed(plan, SpawnError::Stage::clone);
    }
  }
  for (int i = 0; i < 3; ++i)
    if (plan->fds[i] >= 0 && !place_fd(plan->fds[i], i)) child_failed(plan, SpawnError::Stage::pipe);
  // The extra pipes' ends may sit at the very numbers they go to: moved above
  // them all first, so that placing one never closes another.
  int moved[kMaxExtraPipes];
  for (int i = 0; i < plan->extra_count; ++i) {
    moved[i] = ::fcntl(plan->extra[i], F_DUPFD_CLOEXEC, 3 + kMaxExtraPipes);
    if (moved[i] < 0) child_failed(plan, SpawnError::Stage::pipe);
  }
  for (int i = 0; i < plan->extra_count; ++i)
    if (::dup2(moved[i], 3 + i) < 0) child_failed(plan, SpawnError::Stage::pipe);
  // The child gets exactly the descriptors it was given: whatever this
  // program had open without close-on-exec (a listening socket, a log file,
  // one a library opened) would otherwise reach a program it does not trust.
  close_from(3 + plan->extra_count, plan->fd_limit);
  ::umask(plan->umask);
  if (plan->work_dir && ::chdir(plan->work_dir) != 0) child_failed(plan, SpawnError::Stage::work_dir);
  ::execve(plan->program, plan->argv, plan->envp);
  child_failed(plan, SpawnError::Stage::exec);
}

// ---- children tied to the program ----

// What the watcher process is told, one record at a time.
struct WatchRecord {
  std::int32_t op;
  std::int32_t pid;
};
constexpr std::int32_t kTieGroup = 1, kTieProcess = 2, kUntie = 3;
constexpr int kWatchedMax = 4096;

bool read_record(int fd, WatchRecord& record) {
  auto* into = reinterpret_cast<char*>(&record);
  std::size_t got = 0;
  while (got < sizeof record) {
    auto n = ::read(fd, into + got, sizeof record - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    got += static_cast<std::size_t>(n);
  }
  return true;
}

void close_all_but(int keep) {
  if (keep > 0 && ::close_range(0, static_cast<unsigned>(keep - 1), 0) != 0)
    for (int fd = 0; fd < keep; ++fd) ::close(fd);
  close_from(keep + 1, open_descriptor_limit());
}

// ---- the watcher's own sweep, without allocation ----

// Appends the decimal digits of `n` at `out`; answers the end.
char* put_number(char* out, long n) {
  char digits[24];
  int count = 0;
  do digits[count++] = static_cast<char>('0' + n % 10);
  while ((n /= 10) > 0);
  while (count > 0) *out++ = digits[--count];
  return out;
}

// Calls `found(pid)` for each child of every thread of `pid`, read from
// /proc with plain system calls.
template <class Found>
void each_child(pid_t pid, Found found) {
  char path[96] = "/proc/";
  char* task = put_number(path + 6, pid);
  std::memcpy(task, "/task", 6);
  int dir = ::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return;
  alignas(8) static char entries[4096];
  static char text[8192];
  for (long n; (n = ::syscall(SYS_getdents64, dir, entries, sizeof entries)) > 0;) {
    for (long at = 0; at < n;) {
      // struct linux_dirent64: inode (8), offset (8), record length (2), type (1), name.
      unsigned short length;
      std::memcpy(&length, entries + at + 16, sizeof length);
      const char* name = entries + at + 19;
      at += length;
      std::size_t name_length = std::strlen(name);
      if (name[0] < '0' || name[0] > '9' || name_length > 20) continue;
      std::memcpy(task + 5, "/", 1);
      std::memcpy(task + 6, name, name_length);
      std::memcpy(task + 6 + name_length, "/children", 10);
      int file = ::open(path, O_RDONLY | O_CLOEXEC);
      if (file < 0) continue;
      long value = -1;
      for (ssize_t got; (got = ::read(file, text, sizeof text)) > 0;) {
        for (ssize_t i = 0; i < got; ++i) {
          if (text[i] >= '0' && text[i] <= '9') {
            value = (value < 0 ? 0 : value * 10) + (text[i] - '0');
          } else if (value >= 0) {
            found(static_cast<pid_t>(value));
            value = -1;
          }
        }
      }
      if (value >= 0) found(static_cast<pid_t>(value));
      ::close(file);
    }
  }
  ::close(dir);
}

// Stops `leader`'s descendants, then kills them: a leader is its descendants'
// subreaper, so even one that left the group hangs below it.
void end_tree_of(pid_t leader) {
  constexpr int kMax = 16384;
  static pid_t found[kMax];
  int count = 0, next = 0;
  auto add = [&](pid_t pid) {
    for (int i = 0; i < count; ++i)
      if (found[i] == pid) return;
    if (count == kMax) return;
    ::kill(pid, SIGSTOP);
    found[count++] = pid;
  };
  each_child(leader, add);
  while (next < count) each_child(found[next++], add);
  for (int i = 0; i < count; ++i) ::kill(found[i], SIGKILL);
}

// The watcher's whole life, in a copy of this process made by fork. The copy
// may come from a process with many threads, so only async-signal-safe calls
// and no allocation. It learns which children to end and which have ended
// already, until its end of the socket reads end of file: the system closes
// the program's end when the program ends, however it ends.
[[noreturn]] void watcher_main(int fd) {
  // Neither the terminal's signals nor one sent to the program's group reach it.
  ::setsid();
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  for (int sig : {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGPIPE}) ::sigaction(sig, &ignore, nullptr);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  // Nothing of the program's stays open in it: not its sockets, not the
  // output pipes that whoever started the program waits on.
  close_all_but(fd);
  if (::chdir("/") != 0) {
  }
  ::prctl(PR_SET_NAME, "zentrova-watch");
  static struct {
    pid_t pid;
    bool group;
  } watched[kWatchedMax];
  int used = 0;  // slots from here on have never held a child
  WatchRecord record;
  while (read_record(fd, record)) {
    if (record.pid <= 0) continue;
    if (record.op == kUntie) {
      for (int i = 0; i < used; ++i)
        if (watched[i].pid == record.pid) watched[i].pid = 0;
      continue;
    }
    for (int i = 0; i < kWatchedMax; ++i) {
      if (watched[i].pid != 0) continue;
      watched[i] = {record.pid, record.op == kTieGroup};
      if (i >= used) used = i + 1;
      break;
    }
  }
  for (int i = 0; i < used; ++i) {
    if (watched[i].pid <= 0) continue;
    if (watched[i].group) end_tree_of(watched[i].pid);
    ::kill(watched[i].group ? -watched[i].pid : watched[i].pid, SIGKILL);
  }
  ::_exit(0);
}

void end_below_leader(pid_t leader);
void end_loose_descendants();

// The children that end with this program: the ones still running, for the
// orderly exit's sweep, and the watcher process that ends their groups when
// the program goes without one. Never destroyed: children outlive statics.
class TiedChildren {
 public:
  static TiedChildren& get() {
    static auto* tied = new TiedChildren;
    return *tied;
  }

  void start_watcher() {
    std::lock_guard lock(watcher_mutex_);
    start_watcher_locked();
  }

  // Before the child's exit can be noticed, so that its end always comes after.
  void tie(const std::shared_ptr<Child::State>& state) {
    {
      std::lock_guard lock(mutex_);
      running_[state->pid] = state;
    }
    tell(state->group ? kTieGroup : kTieProcess, state->pid);
  }
  // While the ended child is unreaped: its id names nobody else yet.
  void forget(pid_t pid) { tell(kUntie, pid); }
  pid_t watcher_pid() const { return watcher_pid_.load(); }
  void reaped(pid_t pid) {
    std::lock_guard lock(mutex_);
    running_.erase(pid);
    changed_.notify_all();
  }

  bool end_all(std::chrono::steady_clock::time_point deadline) {
    std::vector<std::shared_ptr<Child::State>> states;
    {
      std::lock_guard lock(mutex_);
      for (const auto& [pid, weak] : running_)
        if (auto state = weak.lock()) states.push_back(std::move(state));
    }
    for (const auto& state : states) {
      // Under the child's lock: a reaped child's id may name another process.
      std::lock_guard lock(state->m);
      if (state->reaped) continue;
      if (state->group) {
        end_below_leader(state->pid);
        ::kill(-state->pid, SIGKILL);
      } else {
        send_pidfd_signal(state->watcher.native_handle(), SIGKILL);
      }
    }
    end_loose_descendants();
    std::unique_lock lock(mutex_);
    return changed_.wait_until(lock, deadline, [&] { return running_.empty(); });
  }

 private:
  void tell(std::int32_t op, pid_t pid) {
    std::lock_guard lock(watcher_mutex_);
    start_watcher_locked();
    if (socket_ < 0) return;
    WatchRecord record{op, static_cast<std::int32_t>(pid)};
    const auto* from = reinterpret_cast<const char*>(&record);
    std::size_t left = sizeof record;
    while (left > 0) {
      auto n = ::send(socket_, from, left, MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        // The watcher has gone: the parent-death signal is what is left.
        ::close(socket_);
        socket_ = -1;
        return;
      }
      from += n;
      left -= static_cast<std::size_t>(n);
    }
  }

  void start_watcher_locked() {
    if (watcher_tried_) return;
    watcher_tried_ = true;
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return;
    // Ours from here on: a descendant whose parent ends comes to us, not to
    // the system's first process, so that the sweeps below can still end it.
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    pid_t pid = ::fork();
    if (pid == 0) watcher_main(ends[1]);
    ::close(ends[1]);
    if (pid < 0) {
      ::close(ends[0]);
      return;
    }
    watcher_pid_.store(pid);
    socket_ = ends[0];
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<pid_t, std::weak_ptr<Child::State>> running_;
  std::mutex watcher_mutex_;
  bool watcher_tried_ = false;
  int socket_ = -1;
  std::atomic<pid_t> watcher_pid_{0};
};

void tied_state_gone(pid_t pid) { TiedChildren::get().reaped(pid); }

// ---- descendants that left their group ----
//
// A group ends with its leader, but a descendant may leave the group (setsid,
// setpgid) and with it the reach of a group signal. A leader is its own
// descendants' subreaper, so while it lives every one of them hangs below it,
// even one whose parent has gone; and this program is the subreaper of what
// the leaders leave, which its exit ends. A sweep stops every process it finds
// before it reads what hangs below it, so that none starts another unseen, and
// then kills them all.

struct ProcessStat {
  char state = 0;  // 'Z' once it has ended, until its parent reaps it
  pid_t ppid = 0, group = 0, session = 0;
};

std::optional<ProcessStat> read_stat(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  if (!std::getline(in, text)) return std::nullopt;
  // The command name may hold anything, spaces and parentheses too.
  auto close = text.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream fields(text.substr(close + 1));
  ProcessStat st;
  fields >> st.state >> st.ppid >> st.group >> st.session;
  if (!fields) return std::nullopt;
  return st;
}

// The children of every thread of `pid`.
std::vector<pid_t> children_of(pid_t pid) {
  std::vector<pid_t> out;
  auto tasks = "/proc/" + std::to_string(pid) + "/task";
  DIR* dir = ::opendir(tasks.c_str());
  if (!dir) return out;
  while (auto* entry = ::readdir(dir)) {
    if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
    std::ifstream in(tasks + "/" + entry->d_name + "/children");
    for (long n; in >> n;)
      if (n > 0) out.push_back(static_cast<pid_t>(n));
  }
  ::closedir(dir);
  return out;
}

std::vector<pid_t> processes_where(const std::function<bool(pid_t, const ProcessStat&)>& keep) {
  std::vector<pid_t> out;
  DIR* dir = ::opendir("/proc");
  if (!dir) return out;
  while (auto* entry = ::readdir(dir)) {
    char* end = nullptr;
    long pid = std::strtol(entry->d_name, &end, 10);
    if (pid <= 0 || *end != '\0') continue;
    if (auto st = read_stat(static_cast<pid_t>(pid)); st && keep(static_cast<pid_t>(pid), *st))
      out.push_back(static_cast<pid_t>(pid));
  }
  ::closedir(dir);
  return out;
}

// The group leaders started here and not yet reaped: each is ended through
// its own handle, never as another's leftover.
class Leaders {
 public:
  static Leaders& get() {
    static auto* leaders = new Leaders;
    return *leaders;
  }
  void add(pid_t pid) {
    std::lock_guard lock(m_);
    pids_.insert(pid);
  }
  void remove(pid_t pid) {
    std::lock_guard lock(m_);
    pids_.erase(pid);
  }
  bool has(pid_t pid) {
    std::lock_guard lock(m_);
    return pids_.contains(pid);
  }

 private:
  std::mutex m_;
  std::set<pid_t> pids_;
};

bool spared(pid_t pid) {
  static const pid_t self = ::getpid();
  return pid == self || pid == TiedChildren::get().watcher_pid() || Leaders::get().has(pid);
}

// Stops `roots` and everything below them, adding them to `found`; answers
// whether it found any process not found before.
bool stop_trees(std::vector<pid_t> roots, std::map<pid_t, Fd>& found) {
  bool added = false;
  for (int depth = 0; depth < 256 && !roots.empty(); ++depth) {
    std::vector<pid_t> below;
    for (pid_t pid : roots) {
      if (found.contains(pid) || spared(pid)) continue;
      Fd fd(open_pidfd(pid));
      if (fd.get() < 0) continue;  // gone already
      send_pidfd_signal(fd.get(), SIGSTOP);
      for (pid_t c : children_of(pid)) below.push_back(c);
      found.emplace(pid, std::move(fd));
      added = true;
    }
    roots = std::move(below);
  }
  return added;
}

// Waits, briefly, until every process of `found` has stopped or ended. One
// that was ending when it was found cannot be stopped, and until its end is
// through, its children are on their way to their new parent and in nobody's
// list of children.
void wait_settled(const std::map<pid_t, Fd>& found) {
  for (int tries = 0; tries < 200; ++tries) {
    bool settled = true;
    for (const auto& [pid, fd] : found) {
      auto st = read_stat(pid);
      if (st && st->state != 'T' && st->state != 't' && st->state != 'Z' && st->state != 'X') settled = false;
    }
    if (settled) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// Kills what `found` holds. The ones that were our own children are reaped
// here; the others by their parents, which end too.
void kill_found(std::map<pid_t, Fd>& found) {
  for (auto& [pid, fd] : found) send_pidfd_signal(fd.get(), SIGKILL);
  static const pid_t self = ::getpid();
  for (auto& [pid, fd] : found) {
    auto st = read_stat(pid);
    if (!st || st->ppid != self) continue;
    // Not for long: SIGKILL is not something a process can hold off.
    pollfd ended{fd.get(), POLLIN, 0};
    ::poll(&ended, 1, 1000);
    siginfo_t info{};
    ::waitid(P_PIDFD, static_cast<id_t>(fd.get()), &info, WEXITED | WNOHANG);
  }
}

// Stops and kills `roots` and everything below them.
void end_trees(std::vector<pid_t> roots) {
  std::map<pid_t, Fd> found;
  stop_trees(std::move(roots), found);
  kill_found(found);
}

// Everything below a leader and every member of its group and session,
// wherever it hangs; the leader itself is left to its handle. A process that
// was ending while the tree was read hands its children to the leader, their
// subreaper, after the leader's list was read: the tree is read again once
// all it found has settled, until a reading finds nothing new.
void end_below_leader(pid_t leader) {
  std::map<pid_t, Fd> found;
  for (int round = 0; round < 16; ++round) {
    auto roots = children_of(leader);
    for (pid_t pid : processes_where([&](pid_t pid, const ProcessStat& st) {
           return pid != leader && (st.group == leader || st.session == leader);
         }))
      roots.push_back(pid);
    if (!stop_trees(std::move(roots), found)) break;
    wait_settled(found);
  }
  kill_found(found);
}

// Below this program and out of its session: what a leader left when it
// ended (it set up a session of its own, or a group in the leader's session).
// Nothing the program starts itself other than through `Child` is such a
// process, and every leader `Child` starts is spared.
bool is_loose(pid_t pid, const ProcessStat& st) {
  static const pid_t self = ::getpid();
  static const pid_t our_session = ::getsid(0);
  return st.ppid == self && st.session != our_session && !spared(pid);
}

// The exit's sweep of what the leaders left.
void end_loose_descendants() { end_trees(processes_where(is_loose)); }

// What the leaders left that has ended since is reaped, so that it does not
// stay a zombie for the rest of the program's life.
void reap_loose_zombies() {
  auto ended = [](pid_t pid, const ProcessStat& st) { return st.state == 'Z' && is_loose(pid, st); };
  for (pid_t pid : processes_where(ended)) {
    int status;
    ::waitpid(pid, &status, WNOHANG);
  }
}

// Starts the tied children. The parent-death signal follows the thread that
// started a child, not the process: started from a caller's short-lived
// thread, a child would die with that thread. This thread never ends, and it
// blocks every signal, so none of the program's is handled here.
class SpawnerThread {
 public:
  static SpawnerThread& get() {
    static auto* spawner = new SpawnerThread;
    return *spawner;
  }

  void run(const std::function<void()>& job) {
    if (std::this_thread::get_id() == id_) return job();
    // Held by the queued job too, so that it outlives the wake-up it gives.
    auto done = std::make_shared<std::promise<void>>();
    auto finished = done->get_future();
    {
      std::lock_guard lock(mutex_);
      jobs_.push_back([&job, done] {
        job();
        done->set_value();
      });
    }
    ready_.notify_one();
    finished.wait();
  }

 private:
  SpawnerThread() {
    sigset_t all, old;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &old);
    std::thread thread([this] { loop(); });
    ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
    id_ = thread.get_id();
    thread.detach();
  }

  [[noreturn]] void loop() {
    for (;;) {
      std::function<void()> job;
      {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [&] { return !jobs_.empty(); });
        job = std::move(jobs_.front());
        jobs_.pop_front();
      }
      job();
    }
  }

  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> jobs_;
  std::thread::id id_;
};

void reap(const std::shared_ptr<Child::State>& state);

void watch(const std::shared_ptr<Child::State>& state) {
  state->watcher.async_wait(Pipe::wait_read, [state](const boost::system::error_code& ec) {
    if (ec) return;  // the io_context is going away
    reap(state);
  });
}

void reap(const std::shared_ptr<Child::State>& state) {
  const auto pidfd = static_cast<id_t>(state->watcher.native_handle());
  siginfo_t info{};
  int rc;
  // A first look that leaves the child unreaped: while it is, its id names
  // its group and nobody else.
  do rc = ::waitid(P_PIDFD, pidfd, &info, WEXITED | WNOHANG | WNOWAIT);
  while (rc < 0 && errno == EINTR);
  if (rc == 0 && info.si_pid == 0) return watch(state);  // woken early: not ended yet
  // Seen unreaped only: a child reaped by someone else may have passed its id on.
  if (rc == 0 && state->group) {
    end_below_leader(state->pid);
    ::kill(-state->pid, SIGKILL);
    reap_loose_zombies();
  }
  if (state->tied) TiedChildren::get().forget(state->pid);
  siginfo_t ignored{};
  int reaped;
  do reaped = ::waitid(P_PIDFD, pidfd, &ignored, WEXITED | WNOHANG);
  while (reaped < 0 && errno == EINTR);
  ExitStatus status;
  if (rc == 0 && info.si_code == CLD_EXITED)
    status.code = info.si_status;
  else if (rc == 0)
    status.signal = info.si_status;
  std::vector<std::function<void(ExitStatus)>> waiters;
  {
    std::lock_guard lock(state->m);
    state->reaped = true;
    state->status = status;
    waiters.swap(state->waiters);
    boost::system::error_code ignored_close;
    state->watcher.close(ignored_close);
  }
  if (state->group) Leaders::get().remove(state->pid);
  if (state->tied) TiedChildren::get().reaped(state->pid);
  state->cv.notify_all();
  for (auto& w : waiters) w(status);
}

}  // namespace

std::expected<Child, SpawnError> Child::spawn(boost::asio::io_context& io, const ChildOptions& options) {
  if (!options.die_with_parent) return spawn_now(io, options);
  std::optional<std::expected<Child, SpawnError>> out;
  SpawnerThread::get().run([&] { out.emplace(spawn_now(io, options)); });
  return std::move(*out);
}

std::expected<Child, SpawnError> Child::spawn_now(boost::asio::io_context& io, const ChildOptions& options) {
  using Stage = SpawnError::Stage;
  // Pipe writes go through write(2), which raises SIGPIPE once the child has
  // closed its input; the program as a whole ignores it, and so does any
  // other process (a test) that starts children through here. Any pipe the
  // child reads counts, its input or an extra one.
  bool writes_to_child = options.stdin_mode == Stdio::pipe;
  for (auto direction : options.extra_pipes) writes_to_child = writes_to_child || direction == ExtraPipe::to_child;
  if (writes_to_child) {
    static std::once_flag once;
    std::call_once(once, ignore_broken_pipe_signal);
  }
  auto fail = [](Stage stage, int error_number) { return std::unexpected(SpawnError{stage, error_number}); };

  // Everything the child needs is prepared before it exists: between its
  // start and exec only async-signal-safe calls are allowed.
  std::string program = options.program.string();
  std::vector<std::string> env_entries = options.env.entries();
  std::vector<char*> argv, envp;
  argv.push_back(program.data());
  for (const auto& a : options.args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  for (auto& e : env_entries) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string work_dir = options.work_dir ? options.work_dir->string() : std::string();

  // child_end[i] goes to fd i in the child; parent_end[i] stays here.
  std::array<Fd, 3> child_end, parent_end;
  const Stdio modes[3] = {options.stdin_mode, options.stdout_mode, options.stderr_mode};
  for (int i = 0; i < 3; ++i) {
    if (modes[i] == Stdio::pipe) {
      int p[2];
      if (::pipe2(p, O_CLOEXEC) != 0) return fail(Stage::pipe, errno);
      // A pipe's read end is p[0]: the child reads its input, we read its output.
      child_end[i].reset(i == 0 ? p[0] : p[1]);
      parent_end[i].reset(i == 0 ? p[1] : p[0]);
    } else if (modes[i] == Stdio::null) {
      int fd = ::open("/dev/null", (i == 0 ? O_RDONLY : O_WRONLY) | O_CLOEXEC);
      if (fd < 0) return fail(Stage::pipe, errno);
      child_end[i].reset(fd);
    }
  }
  if (options.extra_pipes.size() > static_cast<std::size_t>(kMaxExtraPipes)) return fail(Stage::pipe, EINVAL);
  std::vector<Fd> extra_child, extra_parent;
  for (auto direction : options.extra_pipes) {
    int p[2];
    if (::pipe2(p, O_CLOEXEC) != 0) return fail(Stage::pipe, errno);
    bool child_reads = direction == ExtraPipe::to_child;
    extra_child.emplace_back(child_reads ? p[0] : p[1]);
    extra_parent.emplace_back(child_reads ? p[1] : p[0]);
  }
  int death_signal = SIGKILL;
  if (options.die_with_parent && options.new_session) {
    TiedChildren::get().start_watcher();
    if (TiedChildren::get().watcher_pid() > 0) death_signal = SIGSTOP;
  }
  ChildPlan plan{program.c_str(), argv.data(), envp.data(), work_dir.empty() ? nullptr : work_dir.c_str(),
                 options.new_session, options.die_with_parent, death_signal, ::getpid(),
                 {child_end[0].get(), child_end[1].get(), child_end[2].get()}, {-1, -1, -1, -1},
                 static_cast<int>(extra_child.size()), open_descriptor_limit(), user_umask(), Stage::exec, 0};
  for (std::size_t i = 0; i < extra_child.size(); ++i) plan.extra[i] = extra_child[i].get();
  // The child shares our memory and this thread waits until it has exec'd
  // (or failed): unlike fork, nothing of this large process is copied, which
  // is what makes a start cost about what posix_spawn's does. Every signal
  // stays blocked meanwhile, so none is handled in the child by our code.
  constexpr std::size_t kChildStack = 64 * 1024;
  std::unique_ptr<char[]> stack(new char[kChildStack]);
  sigset_t all, old_mask;
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &old_mask);
  pid_t pid = ::clone(child_main, stack.get() + kChildStack, CLONE_VM | CLONE_VFORK | SIGCHLD, &plan);
  int clone_errno = errno;
  ::pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  if (pid < 0) return fail(Stage::clone, clone_errno);
  for (auto& fd : child_end) fd.reset();
  extra_child.clear();
  if (plan.error_number != 0) {
    int status;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return fail(plan.stage, plan.error_number);
  }

  int pidfd = open_pidfd(pid);
  if (pidfd < 0) {
    int e = errno;
    ::kill(pid, SIGKILL);
    int status;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return fail(Stage::watch, e);
  }
  auto state = std::make_shared<State>(io);
  state->pid = pid;
  state->group = options.new_session;
  state->tied = options.die_with_parent;
  state->watcher.assign(pidfd);
  if (state->group) Leaders::get().add(pid);
  if (state->tied) TiedChildren::get().tie(state);
  Child child(state);
  child.kill_on_drop_ = options.kill_on_drop;
  if (parent_end[0].get() >= 0) child.stdin_pipe.emplace(io, parent_end[0].release());
  if (parent_end[1].get() >= 0) child.stdout_pipe.emplace(io, parent_end[1].release());
  if (parent_end[2].get() >= 0) child.stderr_pipe.emplace(io, parent_end[2].release());
  for (auto& fd : extra_parent) child.extra_pipes.emplace_back(io, fd.release());
  watch(state);
  return child;
}

Child::Child(std::shared_ptr<State> state) : state_(std::move(state)) {}
Child::Child(Child&&) noexcept = default;
Child& Child::operator=(Child&& o) noexcept {
  if (this != &o) {
    if (state_ && kill_on_drop_) state_->group ? kill_group() : kill();
    stdin_pipe = std::move(o.stdin_pipe);
    stdout_pipe = std::move(o.stdout_pipe);
    stderr_pipe = std::move(o.stderr_pipe);
    extra_pipes = std::move(o.extra_pipes);
    state_ = std::move(o.state_);
    kill_on_drop_ = o.kill_on_drop_;
  }
  return *this;
}

Child::~Child() {
  // The exit watcher holds the state: a child left running is still reaped.
  if (state_ && kill_on_drop_) state_->group ? kill_group() : kill();
}

pid_t Child::pid() const { return state_->pid; }

void Child::async_wait(std::function<void(ExitStatus)> done) {
  std::unique_lock lock(state_->m);
  if (state_->reaped) {
    auto status = state_->status;
    lock.unlock();
    boost::asio::post(state_->io, [done = std::move(done), status] { done(status); });
    return;
  }
  state_->waiters.push_back(std::move(done));
}

void Child::async_wait_for(std::chrono::milliseconds limit, std::function<void(std::optional<ExitStatus>)> done) {
  auto timer = std::make_shared<boost::asio::steady_timer>(state_->io, limit);
  auto fired = std::make_shared<std::atomic<bool>>(false);
  auto callback = std::make_shared<std::function<void(std::optional<ExitStatus>)>>(std::move(done));
  async_wait([timer, fired, callback](ExitStatus status) {
    if (fired->exchange(true)) return;
    timer->cancel();
    (*callback)(status);
  });
  timer->async_wait([timer, fired, callback](const boost::system::error_code& ec) {
    if (ec || fired->exchange(true)) return;
    (*callback)(std::nullopt);
  });
}

std::optional<ExitStatus> Child::wait_for(std::chrono::milliseconds limit) {
  std::unique_lock lock(state_->m);
  if (!state_->cv.wait_for(lock, limit, [&] { return state_->reaped; })) return std::nullopt;
  return state_->status;
}

ExitStatus Child::wait() {
  std::unique_lock lock(state_->m);
  state_->cv.wait(lock, [&] { return state_->reaped; });
  return state_->status;
}

std::optional<ExitStatus> Child::status() const {
  std::lock_guard lock(state_->m);
  if (!state_->reaped) return std::nullopt;
  return state_->status;
}

bool Child::kill(int signal) {
  std::lock_guard lock(state_->m);
  if (state_->reaped) return false;
  if (state_->group && signal == SIGKILL) end_below_leader(state_->pid);
  return send_pidfd_signal(state_->watcher.native_handle(), signal) == 0;
}

bool Child::kill_group(int signal) {
  // While the leader is unreaped its id cannot be reused, so the group named
  // by it is still the child's.
  std::lock_guard lock(state_->m);
  if (state_->reaped) return false;
  if (signal == SIGKILL) end_below_leader(state_->pid);
  return ::kill(-state_->pid, signal) == 0;
}

namespace {

struct Run : std::enable_shared_from_this<Run> {
  Run(boost::asio::io_context& io, Child child) : child(std::move(child)), timer(io) {}
  Child child;
  boost::asio::steady_timer timer;
  std::string input;
  std::array<char, 8192> out_buf{}, err_buf{};
  std::mutex m;
  RunOutput output;
  int pending = 3;  // standard output, standard error, the exit
  bool reported = false;
  bool kill_on_timeout = false;
  std::function<void(std::expected<RunOutput, RunFailure>)> done;

  void finish_one() {
    std::unique_lock lock(m);
    if (--pending > 0 || reported) return;
    reported = true;
    lock.unlock();
    timer.cancel();
    done(std::move(output));
  }

  void read(Pipe& pipe, std::array<char, 8192>& buf, std::string RunOutput::*into) {
    pipe.async_read_some(boost::asio::buffer(buf),
                         [self = shared_from_this(), &pipe, &buf, into](const boost::system::error_code& ec, std::size_t n) {
                           if (n > 0) {
                             std::lock_guard lock(self->m);
                             (self->output.*into).append(buf.data(), n);
                           }
                           if (ec) return self->finish_one();  // end of stream or a read failure
                           self->read(pipe, buf, into);
                         });
  }
};

}  // namespace

void run_to_end(boost::asio::io_context& io, ChildOptions options, std::string input,
                std::optional<std::chrono::milliseconds> limit, bool kill_on_timeout,
                std::function<void(std::expected<RunOutput, RunFailure>)> done) {
  options.stdin_mode = options.stdout_mode = options.stderr_mode = Stdio::pipe;
  auto child = Child::spawn(io, options);
  if (!child) {
    boost::asio::post(io, [done = std::move(done)] { done(std::unexpected(RunFailure::start)); });
    return;
  }
  auto run = std::make_shared<Run>(io, std::move(*child));
  run->input = std::move(input);
  run->kill_on_timeout = kill_on_timeout;
  run->done = std::move(done);
  if (limit) {
    run->timer.expires_after(*limit);
    run->timer.async_wait([run](const boost::system::error_code& ec) {
      if (ec) return;
      {
        std::lock_guard lock(run->m);
        if (run->reported) return;
        run->reported = true;
      }
      if (run->kill_on_timeout) run->child.kill();
      run->done(std::unexpected(RunFailure::timed_out));
    });
  }
  // A program that does not read its input gets EPIPE, not a signal: either
  // way the input is closed and the run goes on.
  boost::asio::async_write(*run->child.stdin_pipe, boost::asio::buffer(run->input),
                           [run](const boost::system::error_code&, std::size_t) {
                             boost::system::error_code ignored;
                             run->child.stdin_pipe->close(ignored);
                           });
  run->read(*run->child.stdout_pipe, run->out_buf, &RunOutput::out);
  run->read(*run->child.stderr_pipe, run->err_buf, &RunOutput::err);
  run->child.async_wait([run](ExitStatus status) {
    {
      std::lock_guard lock(run->m);
      run->output.status = status;
    }
    run->finish_one();
  });
}

void start_child_watcher() { TiedChildren::get().start_watcher(); }

bool end_tied_children(std::chrono::steady_clock::time_point deadline) {
  return TiedChildren::get().end_all(deadline);
}

void keep_from_children(int fd) {
  if (int flags = ::fcntl(fd, F_GETFD); flags >= 0 && (flags & FD_CLOEXEC) == 0) ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
}

void ignore_broken_pipe_signal() {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  ::sigaction(SIGPIPE, &ignore, nullptr);
}

}  // namespace zentrova::base
