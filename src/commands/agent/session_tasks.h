#pragma once
// The two tasks that keep a started agent session alive: the writer of its
// input lines, and the session task that carries both output streams to the
// front end, notices the program's end or a stop, sends the closing record and
// cleans up.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/io_context.hpp>

#include "base/child_process.h"
#include "commands/agent/agent_state.h"
#include "commands/agent/line_pump.h"
#include "commands/coding_agents/output_lines.h"

namespace zentrova::commands::agent {

// Where a session's records go, each as JSON text; false once the page that
// opened the channel has gone.
using EventSink = std::function<bool(std::string)>;

// The records, "type" first: {"type":"line"|"stderr","line":…} (`line_event`),
// {"type":"exit","code":…|null}, {"type":"error","message":…}. Output that is
// not UTF-8 is decoded lossily, so a stray byte never ends a stream.
std::string exit_event(std::optional<int> code);
std::string error_event(std::string_view message);

// Writes each queued line and one LF to the program's standard input, in
// order; a failed write sends one "error" record and ends the writer (later
// sends then fail). Ends when the queue closes, closing the input.
void agent_stdin_task(boost::asio::io_context& io, base::Pipe stdin_pipe, std::shared_ptr<LineQueue> lines,
                      EventSink sink);

struct SessionTask {
  base::Child child;
  std::string session_id;
  std::optional<std::string> workspace;
  std::uint64_t token = 0;
  EventSink sink;
  // Holds the output off while the front end is full (`LinePump`).
  ReadyGate ready;
  std::shared_ptr<StopSignal> stop;
  std::shared_ptr<AgentState> state;
};

// Races the output streams (until both end, then the program's exit) against
// the stop; removes this start's own entry and, without a workspace key, the
// session folder, logs the end, then sends "exit" with the code (null after a
// stop or a signal).
void agent_session_task(boost::asio::io_context& io, SessionTask task);

}  // namespace zentrova::commands::agent
