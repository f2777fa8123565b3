#include "base/child_process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <set>
#include <sstream>
#include <future>
#include <thread>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "fake_agent.h"
#include "test_support.h"

namespace zentrova::base {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// A private folder and an io_context run by two threads, as the shared runtime is.
class ChildProcessTest : public ::testing::Test {
 protected:
  ChildProcessTest() : guard_(io_.get_executor()), dir_(temp_.path()) {
    for (int i = 0; i < 2; ++i) threads_.emplace_back([this] { io_.run(); });
  }
  ~ChildProcessTest() override {
    guard_.reset();
    io_.stop();
    for (auto& t : threads_) t.join();
  }

  ChildOptions fake(std::map<std::string, std::string> vars = {}) {
    ChildOptions o;
    o.program = test::fake_agent_script();
    o.env = Environment::inherited();
    for (auto& [k, v] : vars) o.env.set(k, v);
    return o;
  }

  std::expected<RunOutput, RunFailure> run(ChildOptions o, std::string input = {},
                                           std::optional<std::chrono::milliseconds> limit = test::kHangLimit,
                                           bool kill_on_timeout = true) {
    std::promise<std::expected<RunOutput, RunFailure>> p;
    run_to_end(io_, std::move(o), std::move(input), limit, kill_on_timeout,
               [&p](std::expected<RunOutput, RunFailure> r) { p.set_value(std::move(r)); });
    return p.get_future().get();
  }

  static bool wait_for_file(const fs::path& p) {
    return test::wait_until([&] { return fs::exists(p); });
  }
  // Gone, or a zombie nobody has reaped yet (its parent's business, not ours).
  static bool process_ended(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    if (!std::getline(stat, text)) return true;
    auto close = text.rfind(')');
    return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z';
  }
  static bool process_gone(pid_t pid) { return !fs::exists("/proc/" + std::to_string(pid)); }
  static bool eventually(const std::function<bool()>& f) { return test::wait_until(f); }

  boost::asio::io_context io_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard_;
  std::vector<std::thread> threads_;
  test::TempDataDir temp_;
  fs::path dir_;
};

TEST_F(ChildProcessTest, ChildGetsExactlyTheBuiltEnvironmentArgumentsAndFolder) {
  auto o = fake({{"FAKE_AGENT_RECORD", (dir_ / "record.json").string()}, {"ADDED_BY_CALLER", "a b=c"}});
  o.env.remove("HOME");
  o.env.set("PARENT_ONLY", "");
  ::setenv("SET_IN_PARENT_LATER", "x", 1);  // not in the built environment
  o.args = {"-p", "", "two words", "ü"};
  o.work_dir = dir_;
  auto r = run(o);
  ::unsetenv("SET_IN_PARENT_LATER");
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->status, (ExitStatus{0, 0}));
  std::ifstream f(dir_ / "record.json");
  auto rec = nlohmann::json::parse(f, nullptr, false);
  ASSERT_FALSE(rec.is_discarded());
  EXPECT_EQ(rec["argv"], (nlohmann::json{"-p", "", "two words", "ü"}));
  EXPECT_EQ(rec["cwd"], fs::canonical(dir_).string());
  EXPECT_EQ(rec["env"]["ADDED_BY_CALLER"], "a b=c");
  EXPECT_EQ(rec["env"]["PARENT_ONLY"], "");
  EXPECT_FALSE(rec["env"].contains("HOME"));
  EXPECT_FALSE(rec["env"].contains("SET_IN_PARENT_LATER"));
}

TEST_F(ChildProcessTest, PipesCarryBytesBothWaysAndTheExitCodeComesBack) {
  auto o = fake({{"FAKE_AGENT_ECHO", "1"},
                 {"FAKE_AGENT_ECHO_STDERR", "1"},
                 {"FAKE_AGENT_STDOUT_HEX", "ff00fe0a"},
                 {"FAKE_AGENT_EXIT", "3"}});
  auto r = run(o, "one\ntwo\n");
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->out, std::string("\xff\x00\xfe\n", 4) + "echo:one\necho:two\n");
  EXPECT_EQ(r->err, "echo:one\necho:two\n");
  EXPECT_EQ(r->status.code, 3);
}

TEST_F(ChildProcessTest, SignalledChildHasNoExitCode) {
  auto r = run(fake({{"FAKE_AGENT_SIGNAL", "15"}}));
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->status.code, std::nullopt);
  EXPECT_EQ(r->status.signal, 15);
}

TEST_F(ChildProcessTest, TimeLimitPassesAndKillReachesOnlyAnUnreapedChild) {
  auto child = Child::spawn(io_, fake({{"FAKE_AGENT_HANG", "1"}}));
  ASSERT_TRUE(child.has_value()) << child.error().display();
  std::promise<std::optional<ExitStatus>> limited;
  child->async_wait_for(50ms, [&](std::optional<ExitStatus> s) { limited.set_value(s); });
  EXPECT_EQ(limited.get_future().get(), std::nullopt);
  EXPECT_EQ(child->status(), std::nullopt);

  EXPECT_TRUE(child->kill());
  EXPECT_EQ(child->wait(), (ExitStatus{std::nullopt, SIGKILL}));
  // Reaped: its id may belong to another process by now, so nothing is sent.
  EXPECT_FALSE(child->kill());
  EXPECT_FALSE(child->kill_group());
  std::promise<ExitStatus> late;
  child->async_wait([&](ExitStatus s) { late.set_value(s); });
  EXPECT_EQ(late.get_future().get().signal, SIGKILL);
}

TEST_F(ChildProcessTest, RunToEndTimesOutAndKillsWhenAsked) {
  auto started = std::chrono::steady_clock::now();
  auto r = run(fake({{"FAKE_AGENT_HANG", "1"}, {"FAKE_AGENT_RECORD", (dir_ / "rec.json").string()}}), "", 300ms, true);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), RunFailure::timed_out);
  EXPECT_LT(std::chrono::steady_clock::now() - started, test::kHangLimit);
}

TEST_F(ChildProcessTest, NewSessionLeadsAGroupThatGroupKillEndsWithItsChildren) {
  auto pidfile = dir_ / "grandchild";
  auto o = fake({{"FAKE_AGENT_GRANDCHILD", pidfile.string()}, {"FAKE_AGENT_HANG", "1"}});
  o.new_session = true;
  auto child = Child::spawn(io_, o);
  ASSERT_TRUE(child.has_value());
  EXPECT_EQ(::getpgid(child->pid()), child->pid());
  EXPECT_EQ(::getsid(child->pid()), child->pid());
  ASSERT_TRUE(wait_for_file(pidfile));
  std::string text;
  ASSERT_TRUE(eventually([&] {
    std::ifstream(pidfile) >> text;
    return !text.empty();
  }));
  pid_t grandchild = std::stoi(text);
  EXPECT_TRUE(child->kill_group());
  EXPECT_EQ(child->wait().signal, SIGKILL);
  EXPECT_TRUE(eventually([&] { return process_ended(grandchild); }));

  auto plain = Child::spawn(io_, fake());
  ASSERT_TRUE(plain.has_value());
  EXPECT_EQ(::getpgid(plain->pid()), ::getpgrp());
  plain->wait();
}

// What a group's leader left running ends with it, whether it closed the
// streams or holds them (then only the leader's end lets them close); the
// leader's own exit code still comes back.
TEST_F(ChildProcessTest, AGroupEndsWithItsLeader) {
  struct Case {
    const char* name;
    const char* background;  // how the left child is started
  };
  for (auto c : {Case{"streams closed", "sleep 600 </dev/null >/dev/null 2>&1 &"}, Case{"streams held", "sleep 600 &"}}) {
    SCOPED_TRACE(c.name);
    auto marker = dir_ / (std::string(c.name) + ".pid");
    ChildOptions o;
    o.program = "/bin/sh";
    o.args = {"-c", std::string(c.background) + " echo $! > '" + marker.string() + "'; read x; exit 5"};
    o.env = Environment::inherited();
    o.new_session = true;
    auto child = Child::spawn(io_, o);
    ASSERT_TRUE(child.has_value());
    std::string text;
    ASSERT_TRUE(eventually([&] {
      std::ifstream(marker) >> text;
      return !text.empty();
    }));
    test::ProcessWatch left(std::stoi(text));
    child->stdin_pipe->close();  // the leader's `read` ends, and so does the leader
    EXPECT_EQ(child->wait().code, 5);
    ASSERT_TRUE(left.ended());
    // The output reaches its end once the group has gone.
    std::array<char, 64> buf{};
    boost::system::error_code ec;
    while (!ec) child->stdout_pipe->read_some(boost::asio::buffer(buf), ec);
    EXPECT_EQ(ec, boost::asio::error::eof);
  }
}

// The orderly exit's sweep ends every tied child still running, a tied
// group with its members, and leaves the others alone.
TEST_F(ChildProcessTest, EndingTiedChildrenReachesOnlyThem) {
  auto pidfile = dir_ / "grandchild";
  auto group = fake({{"FAKE_AGENT_GRANDCHILD", pidfile.string()}, {"FAKE_AGENT_HANG", "1"}});
  group.new_session = true;
  group.die_with_parent = true;
  auto single = fake({{"FAKE_AGENT_HANG", "1"}});
  single.die_with_parent = true;
  auto loose = fake({{"FAKE_AGENT_HANG", "1"}});
  auto leader = Child::spawn(io_, group);
  auto plain = Child::spawn(io_, single);
  auto untied = Child::spawn(io_, loose);
  ASSERT_TRUE(leader && plain && untied);
  std::string text;
  ASSERT_TRUE(eventually([&] {
    std::ifstream(pidfile) >> text;
    return !text.empty();
  }));
  test::ProcessWatch grandchild(std::stoi(text));

  EXPECT_TRUE(end_tied_children(std::chrono::steady_clock::now() + test::kHangLimit));
  EXPECT_EQ(leader->status(), (ExitStatus{std::nullopt, SIGKILL})) << "reaped by the time the sweep returns";
  EXPECT_EQ(plain->status(), (ExitStatus{std::nullopt, SIGKILL}));
  EXPECT_TRUE(grandchild.ended());
  EXPECT_EQ(untied->status(), std::nullopt);
  EXPECT_TRUE(untied->kill());
  untied->wait();
  EXPECT_TRUE(end_tied_children(std::chrono::steady_clock::now())) << "nothing left to end";
}

// What this process holds open without close-on-exec (a listening socket, a
// file, as a library may leave them) never reaches a child: it holds its
// standard streams and the pipes it was given, nothing more.
TEST_F(ChildProcessTest, ChildHoldsOnlyTheDescriptorsItIsGiven) {
  int listening = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(listening, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listening, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listening, 4), 0);
  int file = ::open((dir_ / "open-file").c_str(), O_WRONLY | O_CREAT, 0600);
  ASSERT_GE(file, 0);
  // Placed high, where a loop over the first few numbers would not reach.
  int high = ::fcntl(file, F_DUPFD, 900);
  ASSERT_GE(high, 900);

  for (std::size_t extra : {0u, 2u}) {
    SCOPED_TRACE(extra);
    ChildOptions o;
    o.program = "/bin/sh";
    o.args = {"-c", "read x; exit 0"};
    o.env = Environment::inherited();
    o.extra_pipes.assign(extra, ExtraPipe::from_child);
    auto child = Child::spawn(io_, o);
    ASSERT_TRUE(child.has_value());
    std::set<int> held;
    for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(child->pid()) + "/fd"))
      held.insert(std::stoi(entry.path().filename().string()));
    std::set<int> given{0, 1, 2};
    for (std::size_t i = 0; i < extra; ++i) given.insert(3 + static_cast<int>(i));
    EXPECT_EQ(held, given);
    child->stdin_pipe->close();
    EXPECT_EQ(child->wait().code, 0);
  }
  ::close(listening);
  ::close(file);
  ::close(high);
}

// A descendant that leaves its group (setsid), once or by a double fork as a
// daemon does, is out of a group signal's reach; ending the leader, or the
// program's orderly exit, ends it all the same.
TEST_F(ChildProcessTest, DescendantsThatLeftTheGroupEndWithIt) {
  struct Case {
    const char* name;
    const char* start;  // how the descendant is started; it writes its id to $1
    bool by_exit;       // ended by the exit's sweep, not by killing the leader
  };
  const Case cases[] = {
      {"setsid, leader killed", "setsid sh -c 'echo $$ > \"$1\"; exec sleep 600' sh \"$1\" </dev/null >/dev/null 2>&1 &", false},
      {"setsid and double fork, leader killed",
       "setsid sh -c 'sleep 600 & echo $! > \"$1\"' sh \"$1\" </dev/null >/dev/null 2>&1 &", false},
      {"setsid and double fork, exit", "setsid sh -c 'sleep 600 & echo $! > \"$1\"' sh \"$1\" </dev/null >/dev/null 2>&1 &",
       true},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto marker = dir_ / ("daemon" + std::to_string(n++));
    ChildOptions o;
    o.program = "/bin/sh";
    o.args = {"-c", std::string(c.start) + " read x", "sh", marker.string()};
    o.env = Environment::inherited();
    o.new_session = true;
    o.die_with_parent = c.by_exit;
    auto child = Child::spawn(io_, o);
    ASSERT_TRUE(child.has_value());
    std::string text;
    ASSERT_TRUE(eventually([&] {
      std::ifstream(marker) >> text;
      return !text.empty();
    }));
    pid_t daemon = std::stoi(text);
    ASSERT_TRUE(eventually([&] { return ::getsid(daemon) != child->pid() && ::getsid(daemon) > 0; }));
    test::ProcessWatch left(daemon);
    if (c.by_exit)
      EXPECT_TRUE(end_tied_children(std::chrono::steady_clock::now() + test::kHangLimit));
    else
      EXPECT_TRUE(child->kill());
    EXPECT_EQ(child->wait().signal, SIGKILL);
    EXPECT_TRUE(left.ended());
  }
}

TEST_F(ChildProcessTest, DroppedHandleKillsOnlyWhenAskedAndTheChildIsReapedEitherWay) {
  auto o = fake({{"FAKE_AGENT_HANG", "1"}});
  o.kill_on_drop = true;
  pid_t killed = 0;
  {
    auto child = Child::spawn(io_, o);
    ASSERT_TRUE(child.has_value());
    killed = child->pid();
  }
  EXPECT_TRUE(eventually([&] { return process_gone(killed); }));

  // Without the request the child runs on: here it ends by itself once its
  // input closes with the dropped handle, and is still reaped.
  auto echo = fake({{"FAKE_AGENT_ECHO", "1"}, {"FAKE_AGENT_RECORD", (dir_ / "alive.json").string()}});
  pid_t left = 0;
  {
    auto child = Child::spawn(io_, echo);
    ASSERT_TRUE(child.has_value());
    left = child->pid();
    ASSERT_TRUE(wait_for_file(dir_ / "alive.json"));
  }
  EXPECT_TRUE(eventually([&] { return process_gone(left); }));
}

TEST_F(ChildProcessTest, WritingToAChildThatClosedItsInputFailsWithBrokenPipe) {
  auto child = Child::spawn(io_, fake({{"FAKE_AGENT_CLOSE_STDIN", "1"}, {"FAKE_AGENT_HANG", "1"}}));
  ASSERT_TRUE(child.has_value());
  std::string chunk(65536, 'x');
  boost::system::error_code ec;
  for (int i = 0; i < 200 && !ec; ++i) boost::asio::write(*child->stdin_pipe, boost::asio::buffer(chunk), ec);
  EXPECT_EQ(ec, boost::asio::error::broken_pipe);
  child->kill();
  child->wait();
}

TEST_F(ChildProcessTest, StartFailuresNameTheirCause) {
  auto missing = fake();
  missing.program = dir_ / "no-such-program";
  auto r = Child::spawn(io_, missing);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().stage, SpawnError::Stage::exec);
  EXPECT_EQ(r.error().display(), "No such file or directory");

  auto bad_dir = fake();
  bad_dir.work_dir = dir_ / "missing-folder";
  r = Child::spawn(io_, bad_dir);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().stage, SpawnError::Stage::work_dir);

  auto failed = run(missing);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), RunFailure::start);
}

TEST_F(ChildProcessTest, ChildStartsWithDefaultSignalsWhateverThisProcessIgnoresOrBlocks) {
  ignore_broken_pipe_signal();
  sigset_t block, old;
  sigemptyset(&block);
  sigaddset(&block, SIGTERM);
  ::pthread_sigmask(SIG_BLOCK, &block, &old);
  ChildOptions o;
  o.program = "/bin/grep";
  o.args = {"-E", "^Sig(Ign|Blk)", "/proc/self/status"};
  o.env = Environment::inherited();
  auto r = run(o);
  ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
  ASSERT_TRUE(r.has_value());
  std::istringstream lines(r->out);
  int seen = 0;
  for (std::string line; std::getline(lines, line); ++seen) {
    auto mask = std::stoull(line.substr(line.find(':') + 1), nullptr, 16);
    EXPECT_EQ((mask >> (SIGPIPE - 1)) & 1, 0u) << line;
    EXPECT_EQ((mask >> (SIGTERM - 1)) & 1, 0u) << line;
  }
  EXPECT_EQ(seen, 2) << r->out;
}

// Even SIGKILL of a program ends what it tied to itself: the children it
// started from a thread that ended long before, and the child of one of them,
// which the kernel's parent-death signal alone would leave running.
TEST(TiedChildren, EndWithTheirProgramEvenWhenItIsKilled) {
  test::TempDataDir dir;
  test::ChildProcess parent({ZENTROVA_TIED_PARENT, dir.path().string()}, {});
  ASSERT_TRUE(test::wait_until([&] { return fs::exists(dir.path() / "pids"); })) << parent.output();
  int leader = 0, grandchild = 0, plain = 0;
  std::ifstream(dir.path() / "pids") >> leader >> grandchild >> plain;
  ASSERT_TRUE(leader > 0 && grandchild > 0 && plain > 0);
  std::vector<test::ProcessWatch> watches;
  for (int pid : {leader, grandchild, plain}) watches.emplace_back(pid);
  for (const auto& w : watches) EXPECT_FALSE(w.ended(0ms)) << "the starting thread's end took nothing with it";

  ASSERT_EQ(::kill(parent.pid(), SIGKILL), 0);
  for (const auto& w : watches) EXPECT_TRUE(w.ended());
}

TEST(BrokenPipeSignal, IgnoredSignalTurnsIntoAnError) {
  ignore_broken_pipe_signal();
  int p[2];
  ASSERT_EQ(::pipe(p), 0);
  ::close(p[0]);
  errno = 0;
  EXPECT_EQ(::write(p[1], "x", 1), -1);
  EXPECT_EQ(errno, EPIPE);
  ::close(p[1]);
}

}  // namespace
}  // namespace zentrova::base
