#pragma once
// The registry of running agent sessions: the sessions folder, and the map
// from session id to what a command needs to reach a running session (its
// stop wake-up, the sender of its input lines, its process id).
#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/work_count.h"

namespace zentrova::commands::agent {

inline constexpr std::string_view kAgentLogTarget = "zentrova_desktop_lib::commands::agent";

// A wake-up for one waiter. Waking it while nobody waits keeps the wake-up,
// which the next wait consumes at once, so a stop given before the session
// task starts waiting is not lost.
class StopSignal {
 public:
  void notify();
  // Calls `woken` once, on the thread that wakes it (or at once when a
  // wake-up is pending). One waiter at a time.
  void async_wait(std::function<void()> woken);

 private:
  std::mutex mutex_;
  bool pending_ = false;
  std::function<void()> waiter_;
};

// The unbounded queue of lines for a session's standard input. It closes for
// the reader once every sender has gone (after the lines already queued), and
// for the senders once the reader has gone.
class LineQueue {
 public:
  // False when the reader has gone.
  bool push(std::string line);
  // Calls `next` once with the next line, or none when closed and drained;
  // on the pushing thread when no line is ready yet. One reader at a time.
  void async_pop(std::function<void(std::optional<std::string>)> next);
  void close_for_reader();
  void close_for_senders();

 private:
  std::mutex mutex_;
  std::deque<std::string> lines_;
  std::function<void(std::optional<std::string>)> reader_;
  bool senders_gone_ = false;
  bool reader_gone_ = false;
};

// The sending end; the last copy's end closes the queue for the reader.
class LineSender {
 public:
  explicit LineSender(std::shared_ptr<LineQueue> queue) : queue_(std::move(queue)) {}
  LineSender(const LineSender&) = delete;
  LineSender& operator=(const LineSender&) = delete;
  ~LineSender() { queue_->close_for_reader(); }
  bool send(std::string line) const { return queue_->push(std::move(line)); }

 private:
  std::shared_ptr<LineQueue> queue_;
};

struct AgentHandle {
  std::shared_ptr<StopSignal> stop;
  std::shared_ptr<LineSender> lines;
  // The child's id, also its process group's; 0 when unknown, and then no
  // signal is ever sent.
  std::uint32_t pid = 0;
  // Tells this start's entry from a later one under the same id, so a
  // session task never removes its successor's entry.
  std::uint64_t token = 0;
};

class AgentState {
 public:
  static std::shared_ptr<AgentState> create(std::filesystem::path sessions_dir);
  explicit AgentState(std::filesystem::path sessions_dir) : root(std::move(sessions_dir)) {}

  // <data>/harness/sessions.
  const std::filesystem::path root;
  // The session tasks still running: the exit waits for them to end their
  // sessions (the closing record, the folder of an unnamed session).
  base::WorkCount session_tasks;

  std::uint64_t next_token();
  bool contains(const std::string& id) const;
  // Inserts only when the id is absent: a start never replaces a running
  // session, which could then be neither stopped nor killed at exit.
  bool insert_if_absent(const std::string& id, AgentHandle handle);
  std::optional<AgentHandle> take(const std::string& id);
  // Removes the entry only when it is still the one with `token`.
  void remove_own(const std::string& id, std::uint64_t token);
  std::optional<AgentHandle> find(const std::string& id) const;

  // How many sessions are running now (any kind and account).
  std::size_t running_session_count() const;

  // The exit clean-up: empties the map, then wakes every session's stop and
  // kills its process group.
  void kill_all();

 private:
  mutable std::mutex mutex_;
  std::unordered_map<std::string, AgentHandle> sessions_;
  std::uint64_t tokens_ = 0;
};

// SIGKILL to the process group `pid`; nothing for 0.
void kill_process_group(std::uint32_t pid);

// Takes the session out of the map, wakes its task and kills its process
// group; an unknown id is only logged. Never fails.
void stop_agent(AgentState& state, const std::string& session_id);

// Queues the line for the session's standard input; "session <id> is not
// running" without a session, "session <id> has stopped" once its input
// writer has ended.
std::expected<void, std::string> send_agent_line(AgentState& state, const std::string& session_id, std::string line);

}  // namespace zentrova::commands::agent
