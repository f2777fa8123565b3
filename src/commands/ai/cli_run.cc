#include "commands/ai/cli_run.h"

#include <signal.h>

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/write.hpp>
#include <fmt/format.h>

#include "base/child_process.h"
#include "commands/agent/line_pump.h"
#include "commands/coding_agents/codex_config.h"
#include "commands/coding_agents/cli_env.h"
#include "commands/coding_agents/one_shot.h"
#include "commands/coding_agents/packages.h"
#include "commands/harness/records.h"
#include "shell/bridge.h"
#include "store/text.h"

namespace zentrova::commands::ai {

namespace {

using Json = nlohmann::ordered_json;
using agent::LinePump;
using agent::PumpEnd;
using Strand = LinePump::Strand;

std::string exit_record(std::optional<int> code) {
  return code ? fmt::format(R"({{"type":"exit","code":{}}})", *code) : std::string(R"({"type":"exit","code":null})");
}

std::string error_record(const std::string& message) {
  return shell::json_text(Json{{"type", "error"}, {"message", message}});
}

// One started run. Its stdin writer, its two line pumps and the cancellation
// wait all go through one strand, so the run's state needs no lock; the
// first of the ways to end (both pumps done, a refused record, a failed
// write, a cancellation) decides what the channel hears.
class Run : public std::enable_shared_from_this<Run> {
 public:
  Run(boost::asio::io_context& io, base::Child child, std::shared_ptr<AiState> ai, std::optional<std::string> cancel_id,
      std::shared_ptr<CancelSignal> signal, std::shared_ptr<RecordSink> send, agent::ReadyGate ready,
      std::function<void()> done)
      : strand_(boost::asio::make_strand(io)), child_(std::move(child)), ai_(std::move(ai)),
        cancel_id_(std::move(cancel_id)), signal_(std::move(signal)), send_(std::move(send)), ready_(std::move(ready)),
        done_(std::move(done)) {}

  void start(std::optional<std::string> input) {
    boost::asio::post(strand_, [self = shared_from_this(), input = std::move(input)]() mutable {
      self->begin(std::move(input));
    });
  }

 private:
  void begin(std::optional<std::string> input) {
    if (signal_) {
      // A cancellation that came while the run was being prepared is pending
      // on the signal: this wait takes it at once, and the run ends now.
      wait_id_ = signal_->wait([self = shared_from_this()] {
        boost::asio::post(self->strand_, [self] { self->on_cancel(); });
      });
    }
    // The input is written while the pumps read: a program that writes much
    // before it has read all its input would otherwise wait on us forever.
    if (input) {
      input_ = std::move(*input);
      writing_ = true;
      boost::asio::async_write(*child_.stdin_pipe, boost::asio::buffer(input_),
                               boost::asio::bind_executor(strand_, [self = shared_from_this()](
                                                                       const boost::system::error_code& ec, std::size_t) {
                                 self->on_written(ec);
                               }));
    } else {
      close_stdin();
    }
    auto pump_done = [self = shared_from_this()](PumpEnd how) { self->on_pump_end(how); };
    out_ = LinePump::start(strand_, std::move(*child_.stdout_pipe), "line", send_, ready_, pump_done);
    err_ = LinePump::start(strand_, std::move(*child_.stderr_pipe), "stderr", send_, ready_, pump_done);
    maybe_wait_exit();
  }

  void close_stdin() {
    boost::system::error_code ignored;
    if (child_.stdin_pipe) child_.stdin_pipe->close(ignored);
  }

  void on_written(const boost::system::error_code& ec) {
    writing_ = false;
    close_stdin();
    if (ec && ec != boost::asio::error::operation_aborted && !halted_) {
      failure_ = ec.message();
      halt();
    }
    maybe_wait_exit();
  }

  void on_pump_end(PumpEnd how) {
    --pumps_running_;
    if (how == PumpEnd::abandoned) halt();
    maybe_wait_exit();
  }

  void on_cancel() {
    if (exited_) return;
    cancelled_ = true;
    halt();
    maybe_wait_exit();
  }

  // Stops reading and writing and kills the program (only that process: a
  // one-shot run has no group of its own).
  void halt() {
    halted_ = true;
    child_.kill(SIGKILL);  // a program already gone cannot be killed; that is fine
    out_->stop();
    err_->stop();
    close_stdin();
  }

  void maybe_wait_exit() {
    if (waiting_exit_ || pumps_running_ > 0 || writing_) return;
    waiting_exit_ = true;
    child_.async_wait([self = shared_from_this()](base::ExitStatus status) {
      boost::asio::post(self->strand_, [self, status] { self->on_exit(status); });
    });
  }

  void on_exit(base::ExitStatus status) {
    exited_ = true;
    if (signal_ && wait_id_) signal_->withdraw(*wait_id_);
    // A record the page no longer takes is dropped: there is nobody to tell.
    if (!failure_) (*send_)(exit_record(cancelled_ ? std::nullopt : status.code));
    if (cancel_id_) ai_->drop_cancel_signal(*cancel_id_);
    if (failure_) (*send_)(error_record(*failure_));
    auto done = std::move(done_);
    done();
  }

  Strand strand_;
  base::Child child_;
  std::shared_ptr<AiState> ai_;
  std::optional<std::string> cancel_id_;
  std::shared_ptr<CancelSignal> signal_;
  std::optional<CancelSignal::WaitId> wait_id_;
  std::shared_ptr<RecordSink> send_;
  agent::ReadyGate ready_;
  std::function<void()> done_;
  std::string input_;
  std::shared_ptr<LinePump> out_, err_;
  int pumps_running_ = 2;
  bool writing_ = false;
  bool halted_ = false;
  bool cancelled_ = false;
  bool waiting_exit_ = false;
  bool exited_ = false;
  std::optional<std::string> failure_;
};

}  // namespace

std::expected<void, std::string> spawn_ai_cli(boost::asio::io_context& io, std::shared_ptr<AiState> ai,
                                              harness::HarnessState& harness,
                                              const std::optional<std::filesystem::path>& home, CliRunArgs args,
                                              RecordSink send, std::function<void()> done, agent::ReadyGate ready) {
  auto kind = kit::parse_cli_kind(args.kind);
  if (!kind) return std::unexpected(kind.error());
  if (args.args) return std::unexpected(std::string("a free argument list is not accepted; the arguments are built from the fields"));
  if (auto r = coding_agents::check_page_env(*kind, args.env); !r) return std::unexpected(r.error());
  auto account_dir = harness::harness_account_dir(harness, *kind, args.account);
  if (!account_dir) return std::unexpected(account_dir.error());
  // From here on a cancellation is remembered, and every failure is a record.
  std::shared_ptr<CancelSignal> signal;
  if (args.cancel_id) signal = ai->cancel_signal(*args.cancel_id);
  auto sink = std::make_shared<RecordSink>(std::move(send));
  auto fail = [&](const std::string& message) {
    if (args.cancel_id) ai->drop_cancel_signal(*args.cancel_id);
    (*sink)(error_record(message));
    boost::asio::post(io, std::move(done));
    return std::expected<void, std::string>();
  };

  // Always the program the harness installed for the kind: the caller names
  // only its arguments.
  auto program = coding_agents::managed_harness_binary(harness.dir, *kind);
  if (!program) return fail(fmt::format("{} not found", kit::kind_word(*kind)));
  base::ChildOptions options;
  options.program = *program;
  options.args = coding_agents::one_shot_args(*kind, args.model, args.system_prompt);
  if (*kind == HarnessKind::codex)
    if (auto config = coding_agents::read_codex_config(*account_dir, home))
      for (auto& a : coding_agents::codex_config_overrides(*config)) options.args.push_back(std::move(a));
  options.work_dir = coding_agents::harness_work_dir(harness.dir);
  for (const auto& [name, value] : harness.stand_in_env) args.env[name] = value;
  options.env = coding_agents::harness_start_env(*kind, *account_dir, args.env);
  options.die_with_parent = true;
  auto child = base::Child::spawn(io, options);
  if (!child) return fail(child.error().display());
  auto run = std::make_shared<Run>(io, std::move(*child), std::move(ai), std::move(args.cancel_id), std::move(signal),
                                   std::move(sink), std::move(ready), std::move(done));
  run->start(coding_agents::one_shot_input(*kind, args.system_prompt, std::move(args.stdin_text)));
  return {};
}

std::expected<nlohmann::ordered_json, std::string> detect_ai_cli(const harness::HarnessState& harness,
                                                                 std::string_view kind) {
  auto parsed = kit::parse_cli_kind(kind);
  if (!parsed) return std::unexpected(parsed.error());
  harness::CliDetectResult result;
  if (auto program = coding_agents::managed_harness_binary(harness.dir, *parsed)) {
    result.installed = true;
    result.path = store::lossy_utf8(program->native());
  }
  return harness::detect_result_json(result);
}

}  // namespace zentrova::commands::ai
