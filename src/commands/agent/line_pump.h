#pragma once
// The line reader of one output pipe of an outside program, shared by the
// agent sessions and the one-shot runs: every line goes out as one record as
// soon as it has been read, and while the receiver is full the pipe is not
// read at all, so a program that floods its output waits on its own writes
// instead of growing our memory.
#include <array>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>

#include "base/child_process.h"
#include "base/line_splitter.h"

namespace zentrova::commands::agent {

// Runs `resume` once the receiver of a program's records can take more: at
// once when it can now. Empty: it always can.
using ReadyGate = std::function<void(std::function<void()> resume)>;

// Lines longer than this are cut, with `kLineCutMarker` after them; the rest
// of such a line is dropped and the reader goes on with the next one.
inline constexpr std::size_t kMaxLineBytes = std::size_t{4} << 20;
inline constexpr std::string_view kLineCutMarker = "...[line truncated at 4 MiB]";

enum class PumpEnd {
  finished,   // end of the stream, or a read error
  abandoned,  // the receiver refused a record
  stopped,    // the owner stopped it
};

// Reads one pipe through an 8,192-byte buffer and sends each line as a
// record of `type` ("line" or "stderr"). Everything runs on `strand`, which
// the owner shares, so that `stop` and `done` need no lock of their own.
class LinePump : public std::enable_shared_from_this<LinePump> {
 public:
  using Strand = boost::asio::strand<boost::asio::io_context::executor_type>;
  using Send = std::function<bool(std::string record)>;

  // `done` runs once on the strand; the pipe is closed by then.
  static std::shared_ptr<LinePump> start(Strand strand, base::Pipe pipe, std::string_view type,
                                         std::shared_ptr<const Send> send, ReadyGate ready,
                                         std::function<void(PumpEnd)> done);

  // On the strand: no record goes out after it, and the pipe closes.
  void stop();

  LinePump(Strand strand, base::Pipe pipe, std::string_view type, std::shared_ptr<const Send> send, ReadyGate ready,
           std::function<void(PumpEnd)> done);

 private:
  void read();
  void next();
  void end(PumpEnd how);

  Strand strand_;
  base::Pipe pipe_;
  std::string_view type_;
  std::shared_ptr<const Send> send_;
  ReadyGate ready_;
  std::function<void(PumpEnd)> done_;
  base::LineSplitter lines_{kMaxLineBytes, kLineCutMarker};
  bool ended_ = false;
  std::array<char, 8192> buffer_{};
};

}  // namespace zentrova::commands::agent
