#pragma once
// Child processes of the application: a vfork-style clone and execve with an
// environment built in full by the caller, an optional new session, standard streams as
// pipes on the caller's io_context, and the exit watched through a pidfd.
//
// The pidfd is what keeps signals safe: the child is reaped only by the exit
// watcher, under the same lock that `kill` takes, so a signal never reaches a
// process that has already been reaped (whose id the system may reuse).
//
// Nothing here knows the shared runtime: callers pass its io_context, so this
// stays usable from every layer above base.
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>

namespace zentrova::base {

// The whole environment of a child, by name.
class Environment {
 public:
  Environment() = default;
  // This process's environment as it is now.
  static Environment inherited();

  void set(std::string name, std::string value) { vars_[std::move(name)] = std::move(value); }
  void remove(std::string_view name);
  std::optional<std::string> get(std::string_view name) const;
  const std::map<std::string, std::string, std::less<>>& vars() const { return vars_; }
  // "NAME=value" entries in name order, as execve takes them.
  std::vector<std::string> entries() const;

 private:
  std::map<std::string, std::string, std::less<>> vars_;
};

enum class Stdio { pipe, null, inherit };
// A pipe at descriptor 3, 4, ... of the child: one the child reads, or one it
// writes.
enum class ExtraPipe { to_child, from_child };

struct ChildOptions {
  std::filesystem::path program;
  // The arguments after the program (argv[0] is the program's path).
  std::vector<std::string> args;
  Environment env;
  // The child's current folder; none keeps ours.
  std::optional<std::filesystem::path> work_dir;
  // setsid() in the child, so that it leads a process group that can be
  // signalled as a whole (with its own children). When the child ends,
  // whatever it left running in its group is killed before the child is
  // reaped, while its id still names the group: nothing it started outlives it.
  bool new_session = false;
  Stdio stdin_mode = Stdio::pipe;
  Stdio stdout_mode = Stdio::pipe;
  Stdio stderr_mode = Stdio::pipe;
  // Dropping the handle kills a child still running (its group when it has
  // one); otherwise the child runs on and is still reaped when it ends.
  bool kill_on_drop = false;
  // Pipes placed at descriptors 3, 4, ... in this order (at most 4).
  std::vector<ExtraPipe> extra_pipes;
  // The child is tied to this program: it gets SIGKILL when the program ends,
  // even by SIGKILL, and so does its group when it has one. The kernel's
  // parent-death signal ends the child itself (it is started from a thread
  // that lives as long as the program, since the signal follows the starting
  // thread); a watcher process ends its group, which the signal cannot reach.
  // A group leader's parent-death signal only stops it while the watcher
  // runs: the watcher then ends its whole tree, the leader last.
  // `end_tied_children` ends them all at an orderly exit. A child whose parent
  // is already gone does not start.
  bool die_with_parent = false;
};

// How a child ended: its exit code, or none when a signal ended it.
struct ExitStatus {
  std::optional<int> code;
  int signal = 0;
  bool operator==(const ExitStatus&) const = default;
};

struct SpawnError {
  enum class Stage { pipe, clone, work_dir, exec, watch };
  Stage stage;
  int error_number;
  // The system's text for the error ("No such file or directory"), prefixed
  // with the stage where it is not the start of the program itself.
  std::string display() const;
};

using Pipe = boost::asio::posix::stream_descriptor;

class Child {
 public:
  static std::expected<Child, SpawnError> spawn(boost::asio::io_context& io, const ChildOptions& options);

  Child(Child&&) noexcept;
  Child& operator=(Child&&) noexcept;
  ~Child();

  pid_t pid() const;

  // The parent's ends of the piped streams; a caller may move them out.
  std::optional<Pipe> stdin_pipe, stdout_pipe, stderr_pipe;
  // The parent's ends of `extra_pipes`, in the same order.
  std::vector<Pipe> extra_pipes;

  // Calls `done` once, on an io thread, when the child has ended and been
  // reaped (at once when it already has).
  void async_wait(std::function<void(ExitStatus)> done);
  // The same with a time limit: none when the limit passed first. The child is
  // left running; the caller decides whether to kill it.
  void async_wait_for(std::chrono::milliseconds limit, std::function<void(std::optional<ExitStatus>)> done);
  // Blocks until the child has been reaped, or the limit passed (none). The
  // io_context must be run by another thread meanwhile.
  std::optional<ExitStatus> wait_for(std::chrono::milliseconds limit);
  ExitStatus wait();
  // The status once reaped, without waiting.
  std::optional<ExitStatus> status() const;

  // Sends a signal to the child (or to its whole process group) while it has
  // not been reaped; false once it has, or when the system refused.
  bool kill(int signal = 9);
  bool kill_group(int signal = 9);

  struct State;

 private:
  explicit Child(std::shared_ptr<State> state);
  static std::expected<Child, SpawnError> spawn_now(boost::asio::io_context& io, const ChildOptions& options);
  std::shared_ptr<State> state_;
  bool kill_on_drop_ = false;
};

// What a run to the end collected.
struct RunOutput {
  std::string out;
  std::string err;
  ExitStatus status;
};
enum class RunFailure { start, timed_out };

// Starts a program, writes `input` to its standard input and closes it, reads
// both outputs whole and waits for the exit, all within `limit` when one is
// given. A time-out leaves the program running unless `kill_on_timeout`.
void run_to_end(boost::asio::io_context& io, ChildOptions options, std::string input,
                std::optional<std::chrono::milliseconds> limit, bool kill_on_timeout,
                std::function<void(std::expected<RunOutput, RunFailure>)> done);

// Starts the watcher process that ends the tied children's groups once this
// program has gone. It starts by itself with the first tied child; a program
// calls this first thing, while it is small and has no other threads, since
// the watcher is a copy of it.
void start_child_watcher();

// The orderly exit's sweep: SIGKILL to every tied child still running (to its
// group when it has one), then waits until each has been reaped or the
// deadline passes; false when some were still running then.
bool end_tied_children(std::chrono::steady_clock::time_point deadline);

// Marks one of this program's own descriptors (a listening socket, a log
// file) close-on-exec, for the programs started other than through `Child`
// (by a library, by posix_spawn); `Child` closes everything it was not given.
void keep_from_children(int fd);

// A write to a pipe whose reader has gone would otherwise end the whole
// program with SIGPIPE; with it ignored the write fails with EPIPE. Start-up
// calls this before any child is started.
void ignore_broken_pipe_signal();

}  // namespace zentrova::base
