/*
 * Reads one pipe as a chain of asynchronous steps: a completed read feeds its bytes to the line
 * splitter, sends each finished line as a record, and only then leads to the next read, through
 * the gate if there is one. With a gate that resumes once per call, one read at most is pending,
 * so the single buffer is not overwritten while in use. Finish, refusal and stop all go through
 * `end`, which acts once.
 */
#include "commands/agent/line_pump.h"

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/post.hpp>

#include "commands/coding_agents/output_lines.h"

namespace zentrova::commands::agent {

LinePump::LinePump(Strand strand, base::Pipe pipe, std::string_view type, std::shared_ptr<const Send> send,
                   ReadyGate ready, std::function<void(PumpEnd)> done)
    : strand_(std::move(strand)), pipe_(std::move(pipe)), type_(type), send_(std::move(send)), ready_(std::move(ready)),
      done_(std::move(done)) {}

std::shared_ptr<LinePump> LinePump::start(Strand strand, base::Pipe pipe, std::string_view type,
                                          std::shared_ptr<const Send> send, ReadyGate ready,
                                          std::function<void(PumpEnd)> done) {
  auto pump = std::make_shared<LinePump>(strand, std::move(pipe), type, std::move(send), std::move(ready),
                                         std::move(done));
  // Posted, so the first read starts on the strand whichever thread called `start`.
  boost::asio::post(strand, [pump] { pump->read(); });
  return pump;
}

void LinePump::read() {
  if (ended_) return;
  pipe_.async_read_some(
      boost::asio::buffer(buffer_),
      boost::asio::bind_executor(strand_, [self = shared_from_this()](const boost::system::error_code& ec, std::size_t n) {
        if (self->ended_) return;
        auto deliver = [&](std::string_view line) { return (*self->send_)(coding_agents::line_event(self->type_, line)); };
        // A read can bring bytes together with an error, so they are fed before `ec` is looked at.
        if (n > 0 && !self->lines_.feed(std::string_view(self->buffer_.data(), n), deliver))
          return self->end(PumpEnd::abandoned);
        if (!ec) return self->next();
        // The end of the stream, or a read failure: what came last is a line too.
        if (auto rest = self->lines_.take_rest(); rest && !deliver(*rest)) return self->end(PumpEnd::abandoned);
        self->end(PumpEnd::finished);
      }));
}

void LinePump::next() {
  if (!ready_) return read();
  // The gate may answer at once, on this thread, or later from another.
  ready_([self = shared_from_this()] { boost::asio::post(self->strand_, [self] { self->read(); }); });
}

void LinePump::stop() { end(PumpEnd::stopped); }

void LinePump::end(PumpEnd how) {
  if (ended_) return;
  ended_ = true;
  boost::system::error_code ignored;
  pipe_.close(ignored);  // a pending read completes aborted and is ignored
  // Moved to a local so that what the callback captured is released here, not with the pump.
  auto done = std::move(done_);
  done(how);
}

}  // namespace zentrova::commands::agent
