#pragma once
// One copy of the program per user session. The first start claims a
// well-known name on the D-Bus session bus and serves one method there; a
// later start finds the name taken, sends its arguments and working
// directory through that method, and exits. Without a usable session bus
// every start runs on its own.
//
// Trust: the session bus is the user's own (the daemon admits only the
// user's processes, and the method refuses callers of another user), which
// is the boundary here. Whatever arrives is still only data: the arguments
// are handed to deep-link handling, which keeps nothing but links of our
// scheme, and nothing is run or opened because of them.
#include <atomic>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/window.h"

namespace zentrova::shell {

struct SingleInstanceNames {
  std::string bus_name;     // the identifier and ".SingleInstance"
  std::string object_path;  // the identifier with "." -> "/" and "-" -> "_", rooted
};
SingleInstanceNames single_instance_names(std::string_view identifier);

inline constexpr std::string_view kSingleInstanceInterface = "org.SingleInstance.DBus";
inline constexpr std::string_view kSingleInstanceMethod = "ExecuteCallback";

// A later start's arguments (the program first) and working directory (empty
// when it had none). Runs on the guard's own thread, not the main thread.
// False refuses the start: the later copy then fails with an error rather
// than exit as if its arguments had arrived.
using SecondStartHandler = std::function<bool(std::vector<std::string> argv, std::string cwd)>;

// A handler that runs `on_main` on the main thread, with at most `limit`
// starts waiting there; beyond that a start is refused (and logged), so a
// flood of later starts while the window is busy cannot grow the queue.
SecondStartHandler hand_to_main(std::size_t limit, std::function<void(std::vector<std::string>, std::string)> on_main);

// The first copy's side: the connection that holds the name and the thread
// that serves the method. Dropping it releases the name.
class SingleInstance {
 public:
  struct Impl;  // defined where the guard is made
  SingleInstance(std::unique_ptr<Impl> impl, SingleInstanceNames names);
  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;
  const SingleInstanceNames& names() const { return names_; }

 private:
  std::unique_ptr<Impl> impl_;
  SingleInstanceNames names_;
};

struct SingleInstanceStart {
  enum class Role { owner, forwarded, unguarded };
  Role role = Role::unguarded;
  std::shared_ptr<SingleInstance> guard;  // the owner's
  std::string warning;                    // unguarded: the warning that was logged
};

// DBUS_SESSION_BUS_ADDRESS, when set and not empty. Nothing else is tried (no
// guessed socket, no bus launched for us): a start whose environment names no
// bus is an instance of its own, which is also what keeps test runs apart.
std::optional<std::string> session_bus_address();

// Claims the name on the bus at `bus_address`, or forwards `argv` and `cwd`
// to the copy that holds it (role forwarded: this process should exit with
// status 0). Bus trouble gives role unguarded and one warning in the log; a
// forward that fails is the error "failed to forward arguments to the
// running instance: ...". Call on the main thread, before any window.
std::expected<SingleInstanceStart, ShellError> start_single_instance(std::string_view identifier,
                                                                     const std::optional<std::string>& bus_address,
                                                                     const std::vector<std::string>& argv,
                                                                     const std::string& cwd,
                                                                     SecondStartHandler on_second_start);

// The window half of a second start, on the main thread: unminimize, show,
// the pending maximize (taken with one exchange), focus. A failing call does
// not stop the next; no window means nothing to do.
void bring_to_front(WindowOps* main, std::atomic<bool>& maximize_pending);

}  // namespace zentrova::shell
