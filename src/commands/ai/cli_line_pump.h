#pragma once
// The line reader of one output pipe of an outside program: every line goes
// out as one channel record as soon as it has been read, never collected.
#include <array>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>

#include "base/child_process.h"
#include "commands/agent/output_lines.h"
#include "commands/ai/ai_state.h"

namespace zentrova::commands::ai {

enum class PumpEnd {
  finished,   // end of the stream, or a read error
  abandoned,  // the channel refused a record
  stopped,    // the owner stopped it
};

// Reads one pipe through an 8,192-byte buffer and sends each line as a
// record of `type` ("line" or "stderr"). Everything runs on `strand`, which
// the owner shares, so that `stop` and `done` need no lock of their own.
class CliLinePump : public std::enable_shared_from_this<CliLinePump> {
 public:
  using Strand = boost::asio::strand<boost::asio::io_context::executor_type>;

  // `done` runs once on the strand; the pipe is closed by then.
  static std::shared_ptr<CliLinePump> start(Strand strand, base::Pipe pipe, std::string_view type,
                                            std::shared_ptr<RecordSink> send, std::function<void(PumpEnd)> done);

  // On the strand: no record goes out after it, and the pipe closes.
  void stop();

  CliLinePump(Strand strand, base::Pipe pipe, std::string_view type, std::shared_ptr<RecordSink> send,
              std::function<void(PumpEnd)> done);

 private:
  void read();
  void end(PumpEnd how);

  Strand strand_;
  base::Pipe pipe_;
  std::string_view type_;
  std::shared_ptr<RecordSink> send_;
  std::function<void(PumpEnd)> done_;
  base::LineSplitter lines_;
  bool ended_ = false;
  std::array<char, 8192> buffer_{};
};

}  // namespace zentrova::commands::ai
