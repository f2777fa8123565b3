/*
 * Reads one pipe in chunks, cuts the bytes into lines and passes each line to the sink as a JSON
 * record. The first read is posted to the strand and each completed read starts the next, until
 * the stream ends, a record is refused or the owner stops it; the pipe is then closed and `done`
 * is told which it was. The pending handler holds a shared pointer to the pump, which keeps it
 * alive between reads.
 */
#include "commands/ai/cli_line_pump.h"

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/post.hpp>

#include "shell/bridge.h"

namespace zentrova::commands::ai {

std::string line_record(std::string_view type, std::string_view line) {
  std::string out;
  out.reserve(line.size() + type.size() + 24);
  out += R"({"type":")";
  out += type;
  out += R"(","line":)";
  out += shell::json_text(shell::Json(line));
  out += '}';
  return out;
}

CliLinePump::CliLinePump(Strand strand, base::Pipe pipe, std::string_view type, std::shared_ptr<RecordSink> send,
                         std::function<void(PumpEnd)> done)
    : strand_(std::move(strand)), pipe_(std::move(pipe)), type_(type), send_(std::move(send)), done_(std::move(done)) {}

std::shared_ptr<CliLinePump> CliLinePump::start(Strand strand, base::Pipe pipe, std::string_view type,
                                                std::shared_ptr<RecordSink> send, std::function<void(PumpEnd)> done) {
  auto pump = std::make_shared<CliLinePump>(strand, std::move(pipe), type, std::move(send), std::move(done));
  boost::asio::post(strand, [pump] { pump->read(); });
  return pump;
}

void CliLinePump::read() {
  if (ended_) return;
  pipe_.async_read_some(
      boost::asio::buffer(buffer_),
      boost::asio::bind_executor(strand_, [self = shared_from_this()](const boost::system::error_code& ec, std::size_t n) {
        if (self->ended_) return;
        auto deliver = [&](std::string_view line) { return (*self->send_)(line_record(self->type_, line)); };
        if (n > 0 && !self->lines_.feed(std::string_view(self->buffer_.data(), n), deliver))
          return self->end(PumpEnd::abandoned);
        if (!ec) return self->read();
        // The end of the stream, or a read failure: what came last is a line too.
        if (auto rest = self->lines_.take_rest(); rest && !deliver(*rest)) return self->end(PumpEnd::abandoned);
        self->end(PumpEnd::finished);
      }));
}

void CliLinePump::stop() { end(PumpEnd::stopped); }

void CliLinePump::end(PumpEnd how) {
  if (ended_) return;
  ended_ = true;
  boost::system::error_code ignored;
  pipe_.close(ignored);  // a pending read completes aborted and is ignored
  // Moved out so that whatever the callback holds is released when this returns, not when the pump
  // is destroyed.
  auto done = std::move(done_);
  done(how);
}

}  // namespace zentrova::commands::ai
