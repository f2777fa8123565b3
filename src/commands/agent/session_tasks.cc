#include "commands/agent/session_tasks.h"

#include <array>
#include <filesystem>
#include <system_error>
#include <utility>

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/write.hpp>

#include "base/escaped_text.h"
#include "base/log.h"
#include "commands/agent/line_pump.h"
#include "store/text.h"

namespace zentrova::commands::agent {

namespace {

namespace asio = boost::asio;
using Strand = asio::strand<asio::io_context::executor_type>;

constexpr std::string_view kDeliveryFailed = "could not deliver message to harness";

class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(asio::io_context& io, SessionTask task)
      : strand_(asio::make_strand(io)), task_(std::move(task)), running_(task_.state->session_tasks.begin()) {
    // The writer task owns the input; the program reads end of file once it ends.
    task_.child.stdin_pipe.reset();
  }

  void start() {
    auto self = shared_from_this();
    asio::post(strand_, [self] {
      self->task_.child.async_wait(
          [self](base::ExitStatus status) { asio::post(self->strand_, [self, status] { self->on_exit(status); }); });
      self->task_.stop->async_wait([self] { asio::post(self->strand_, [self] { self->on_stop(); }); });
      auto send = std::make_shared<const LinePump::Send>(self->task_.sink);
      auto done = [self](PumpEnd) { self->on_pump_end(); };
      self->out_ = self->pump(std::move(self->task_.child.stdout_pipe), "line", send, done);
      self->err_ = self->pump(std::move(self->task_.child.stderr_pipe), "stderr", send, done);
    });
  }

 private:
  std::shared_ptr<LinePump> pump(std::optional<base::Pipe> pipe, std::string_view type,
                                 std::shared_ptr<const LinePump::Send> send, std::function<void(PumpEnd)> done) {
    if (!pipe || !pipe->is_open()) {
      asio::post(strand_, [done] { done(PumpEnd::finished); });
      return nullptr;
    }
    return LinePump::start(strand_, std::move(*pipe), type, std::move(send), task_.ready, std::move(done));
  }

  void on_pump_end() {
    --pumps_running_;
    if (pumps_running_ == 0 && exit_ && !stopping_) finish(exit_->code);
  }

  void on_exit(base::ExitStatus status) {
    exit_ = status;
    if (over_) return;
    if (stopping_) return finish(std::nullopt);
    if (pumps_running_ == 0) finish(status.code);
  }

  void on_stop() {
    if (over_ || stopping_) return;
    stopping_ = true;
    // Killed before its pipes close: a program whose output pipe closes under
    // it may end of that first, and what it left running (a descendant with a
    // session of its own) would then no longer hang below it for the kill to
    // find.
    const bool killed = !exit_ && task_.child.kill(9);
    // Output not yet read is dropped, mid-line if need be.
    if (out_) out_->stop();
    if (err_) err_->stop();
    if (!killed) finish(std::nullopt);
  }

  void finish(std::optional<int> code) {
    if (over_) return;
    over_ = true;
    // Cleaned up before the closing record: a front end that starts the id
    // again on "exit" is neither refused as still running nor has its new
    // folder deleted by this session.
    task_.state->remove_own(task_.session_id, task_.token);
    if (!task_.workspace) {
      std::error_code ignored;
      std::filesystem::remove_all(task_.state->root / task_.session_id, ignored);
    }
    base::logger(kAgentLogTarget)->info("[agent] harness session ended session={}", task_.session_id);
    task_.sink(exit_event(code));
    // The stop's stored waiter holds this session; letting go of the
    // notifier ends that cycle.
    task_.stop.reset();
    running_.release();
  }

  Strand strand_;
  SessionTask task_;
  base::WorkCount::Token running_;
  std::shared_ptr<LinePump> out_, err_;
  int pumps_running_ = 2;
  std::optional<base::ExitStatus> exit_;
  bool stopping_ = false;
  bool over_ = false;
};

struct StdinWriter : std::enable_shared_from_this<StdinWriter> {
  StdinWriter(asio::io_context& io, base::Pipe p, std::shared_ptr<LineQueue> q, EventSink s)
      : strand(asio::make_strand(io)), pipe(std::move(p)), lines(std::move(q)), sink(std::move(s)) {}

  void next() {
    auto self = shared_from_this();
    lines->async_pop([self](std::optional<std::string> line) {
      asio::post(self->strand, [self, line = std::move(line)]() mutable { self->write(std::move(line)); });
    });
  }

  void write(std::optional<std::string> line) {
    if (!line) return end();
    current = std::move(*line);
    current.push_back('\n');
    auto self = shared_from_this();
    asio::async_write(pipe, asio::buffer(current),
                      asio::bind_executor(strand, [self](const boost::system::error_code& ec, std::size_t) {
                        if (ec) {
                          // Closed first, so a send after this record already fails.
                          self->end();
                          self->sink(error_event(kDeliveryFailed));
                          return;
                        }
                        self->next();
                      }));
  }

  void end() {
    lines->close_for_senders();
    boost::system::error_code ignored;
    pipe.close(ignored);
  }

  Strand strand;
  base::Pipe pipe;
  std::shared_ptr<LineQueue> lines;
  EventSink sink;
  std::string current;
};

}  // namespace

std::string exit_event(std::optional<int> code) {
  return code ? R"({"type":"exit","code":)" + std::to_string(*code) + "}" : R"({"type":"exit","code":null})";
}

std::string error_event(std::string_view message) {
  std::string out = R"({"type":"error","message":)";
  base::append_json_string(out, store::lossy_utf8(message));
  out.push_back('}');
  return out;
}

void agent_stdin_task(asio::io_context& io, base::Pipe stdin_pipe, std::shared_ptr<LineQueue> lines, EventSink sink) {
  std::make_shared<StdinWriter>(io, std::move(stdin_pipe), std::move(lines), std::move(sink))->next();
}

void agent_session_task(asio::io_context& io, SessionTask task) {
  std::make_shared<Session>(io, std::move(task))->start();
}

}  // namespace zentrova::commands::agent
