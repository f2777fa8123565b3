/*
 * Runs real child processes through the session start and checks what reaches the session's record
 * channel, the registry and the process table. Most tests steer a fake agent through environment
 * variables, while the script tests put a shell script at the same path. Records arrive on other
 * threads, so a test first waits for a record that proves the program got far enough, then stops
 * the session or closes its input, and then collects everything up to the exit record. Process
 * ends are awaited separately, since descendants send no records of their own.
 */
#include "commands/agent/agent_state.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>

#include <future>

#include "commands/agent/agent_test_support.h"
#include "commands/agent/session_tasks.h"
#include "fake_agent.h"

namespace zentrova::commands::agent {
namespace {

namespace fs = std::filesystem;
using testing::AgentTest;
using testing::Records;

Json line(std::string_view type, std::string_view text) { return Json{{"type", type}, {"line", text}}; }

TEST_F(AgentTest, OneLineOnEachStreamThenTheExitStatus) {
  Records records;
  auto started = start(spawn("s1", {{"FAKE_AGENT_STDOUT_HEX", test::fake_agent_hex("out\n")},
                                    {"FAKE_AGENT_STDERR_HEX", test::fake_agent_hex("err\n")},
                                    {"FAKE_AGENT_EXIT", "3"}}),
                       records);
  ASSERT_TRUE(started) << started.error();
  EXPECT_GT(started->pid, 0u);
  EXPECT_EQ(started->workdir, (agents_->root / "s1").string());
  EXPECT_FALSE(started->skills_dir);
  EXPECT_EQ(spawn_result_json(*started).dump(),
            fmt::format(R"({{"pid":{},"workdir":"{}","skillsDir":null}})", started->pid, started->workdir));

  auto got = records.until_exit();
  ASSERT_EQ(got.size(), 3u);
  // The two streams are read independently, so either line may come first; only the exit record
  // has a fixed place, after both.
  std::vector<Json> lines(got.begin(), got.begin() + 2);
  EXPECT_TRUE(std::is_permutation(lines.begin(), lines.end(),
                                  std::vector<Json>{line("line", "out"), line("stderr", "err")}.begin()));
  EXPECT_EQ(got[2].dump(), R"({"type":"exit","code":3})");
  EXPECT_TRUE(testing::logged("[agent] harness session ended session=s1"));
}

TEST_F(AgentTest, LineEndingsAndBytesThatAreNotUtf8) {
  Records records;
  // A stray byte mid-stream is decoded lossily and the rest still arrives.
  std::string out = "a\r\nb\rc\n\xff\xfe ok\nafter\n\nlast";
  ASSERT_TRUE(start(spawn("s1", {{"FAKE_AGENT_STDOUT_HEX", test::fake_agent_hex(out)}}), records));
  auto got = records.until_exit();
  // Only "\n" ends a line and one "\r" before it is dropped, so the "\r" inside "b\rc" stays. Each
  // of the two stray bytes becomes its own U+FFFD, the blank line is still a record, and "last"
  // arrives without a line end.
  std::vector<Json> want = {line("line", "a"),          line("line", "b\rc"), line("line", "\xEF\xBF\xBD\xEF\xBF\xBD ok"),
                            line("line", "after"),      line("line", ""),     line("line", "last"),
                            Json{{"type", "exit"}, {"code", 0}}};
  EXPECT_EQ(got, want);
}

TEST_F(AgentTest, DeathBySignalGivesNullCode) {
  Records records;
  ASSERT_TRUE(start(spawn("s1", {{"FAKE_AGENT_SIGNAL", "9"}}), records));
  auto got = records.until_exit();
  ASSERT_FALSE(got.empty());
  // A program killed by a signal has no exit code, so null keeps it apart from any real code, 0
  // included.
  EXPECT_EQ(got.back().dump(), R"({"type":"exit","code":null})");
}

TEST_F(AgentTest, StopEndsTheWholeGroupOnceAndForgetsTheSession) {
  Records records;
  auto marker = dir_.path() / "grandchild";
  auto started = start(spawn("s1", {{"FAKE_AGENT_GRANDCHILD", marker.string()}, {"FAKE_AGENT_ECHO", "1"}}), records);
  ASSERT_TRUE(started) << started.error();
  EXPECT_TRUE(fs::is_directory(agents_->root / "s1"));
  // The stand-in notes its grandchild before it answers any line.
  ASSERT_TRUE(send_agent_line(*agents_, "s1", "ping"));
  // Waiting for the echo is what makes the marker file readable below: the grandchild's id is
  // written before the first answer.
  ASSERT_EQ(records.wait_for("line"), line("line", "echo:ping"));
  auto grandchild = static_cast<pid_t>(std::stoi(testing::read_text(marker)));

  stop_agent(*agents_, "s1");
  auto got = records.until_exit();
  // Exactly the echo and one exit record: the stop must not add a second exit or an error.
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[1].dump(), R"({"type":"exit","code":null})");
  EXPECT_TRUE(testing::wait_gone(static_cast<pid_t>(started->pid)));
  EXPECT_TRUE(testing::wait_gone(grandchild));
  EXPECT_TRUE(testing::logged("[agent] harness session ended session=s1"));
  // Already 0 when stop_agent returns, because it takes the entry out of the map before it wakes
  // the task.
  EXPECT_EQ(agents_->running_session_count(), 0u);

  // The second stop finds no entry, so it only logs and wakes nothing.
  stop_agent(*agents_, "s1");
  EXPECT_TRUE(testing::logged("[agent] stop for unknown session session_id=s1"));
  EXPECT_EQ(send_agent_line(*agents_, "s1", "x").error(), "session s1 is not running");
  EXPECT_FALSE(fs::exists(agents_->root / "s1")) << "the folder of a session without a workspace goes first";
}

// A descendant that set up a session of its own, as a daemon does, is out of
// the group's reach; the stop ends it all the same.
TEST_F(AgentTest, StopEndsADescendantThatLeftTheGroup) {
  Records records;
  auto marker = dir_.path() / "daemon";
  auto started = start(spawn("s1", {{"FAKE_AGENT_GRANDCHILD", marker.string()},
                                    {"FAKE_AGENT_GRANDCHILD_SETSID", "1"},
                                    {"FAKE_AGENT_ECHO", "1"}}),
                       records);
  ASSERT_TRUE(started) << started.error();
  ASSERT_TRUE(send_agent_line(*agents_, "s1", "ping"));
  ASSERT_EQ(records.wait_for("line"), line("line", "echo:ping"));
  auto daemon = static_cast<pid_t>(std::stoi(testing::read_text(marker)));
  // Confirms the setup: a process in another session is also in another process group, so a kill
  // aimed at the agent's group alone would miss it and the checks below would prove something.
  ASSERT_NE(::getsid(daemon), static_cast<pid_t>(started->pid));

  stop_agent(*agents_, "s1");
  records.until_exit();
  EXPECT_TRUE(testing::wait_gone(static_cast<pid_t>(started->pid)));
  EXPECT_TRUE(testing::wait_gone(daemon));
}

TEST_F(AgentTest, LinesReachTheProgramInOrder) {
  Records records;
  ASSERT_TRUE(start(spawn("s1", {{"FAKE_AGENT_ECHO", "1"}, {"FAKE_AGENT_CRLF", "1"}}), records));
  ASSERT_TRUE(send_agent_line(*agents_, "s1", "one"));
  ASSERT_TRUE(send_agent_line(*agents_, "s1", "two \xff"));
  // Closing the input (the entry's sender goes) lets the stand-in finish.
  auto entry = agents_->take("s1");
  // Drops the last sender, which closes the queue for the reader. The two lines sent before still
  // come out first, and only then does the program see the end of its input and exit with 0.
  entry.reset();
  auto got = records.until_exit();
  std::vector<Json> want = {line("line", "echo:one"), line("line", "echo:two \xEF\xBF\xBD"),
                            Json{{"type", "exit"}, {"code", 0}}};
  EXPECT_EQ(got, want);
}

TEST_F(AgentTest, ProgramThatClosedItsInputGetsOneErrorThenTheQueueIsClosed) {
  Records records;
  // Its first line comes after it closed its input.
  ASSERT_TRUE(start(spawn("s1", {{"FAKE_AGENT_CLOSE_STDIN", "1"}, {"FAKE_AGENT_HANG", "1"},
                                 {"FAKE_AGENT_STDOUT_HEX", test::fake_agent_hex("ready\n")}}),
                    records));
  ASSERT_EQ(records.wait_for("line"), line("line", "ready"));
  // The send itself succeeds, since the queue still has its reader; the failure shows only when
  // the line is written to the closed pipe, and so comes back as a record.
  ASSERT_TRUE(send_agent_line(*agents_, "s1", "lost"));
  auto error = records.wait_for("error");
  EXPECT_EQ(error.dump(), R"({"type":"error","message":"could not deliver message to harness"})");
  // The error differs from "is not running": the entry is still in the map, but the reader has
  // gone and push returns false.
  EXPECT_EQ(send_agent_line(*agents_, "s1", "later").error(), "session s1 has stopped");
  EXPECT_EQ(agents_->running_session_count(), 1u) << "the session itself goes on";
  stop_agent(*agents_, "s1");
  auto got = records.until_exit();
  // The refused "later" line must not add an error record; its sender was told directly.
  EXPECT_EQ(std::count_if(got.begin(), got.end(), [](const Json& r) { return r["type"] == "error"; }), 1);
}

// A program of the test's own, in place of the managed build.
class ScriptTest : public AgentTest {
 protected:
  // Overwrites the file that claude_ names, which spawn() passes as the binary, so the next start
  // runs this script. The permissions are set again so that it can be executed.
  void put_script(const std::string& body) {
    std::ofstream(claude_, std::ios::trunc) << "#!/bin/sh\n" << body;
    fs::permissions(claude_, fs::perms::owner_all);
  }
};

TEST_F(ScriptTest, ClosedOutputsKeepTheSessionUntilTheProgramEnds) {
  auto fifo = dir_.path() / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // The script closes both outputs before it reads, so text in the fifo proves they were closed by
  // then. The final exec keeps the same process id, so the program is still running while sleep
  // runs.
  put_script("exec >&- 2>&-\nread x\necho \"$x\" > \"$TEST_FIFO\"\nexec sleep 600\n");
  Records records;
  auto s = spawn("s1", {{"TEST_FIFO", fifo.string()}});
  ASSERT_TRUE(start(s, records));
  ASSERT_TRUE(send_agent_line(*agents_, "s1", "here"));
  EXPECT_EQ(testing::read_text(fifo), "here\n");  // blocks until the program has both outputs closed
  // The end of both output streams alone must produce no exit record; that waits for the program's
  // own end.
  EXPECT_TRUE(records.all().empty());
  EXPECT_EQ(agents_->running_session_count(), 1u);
  stop_agent(*agents_, "s1");
  auto got = records.until_exit();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0]["code"], nullptr);
}

// A program that ends by itself takes with it what it left running in its
// group, whether that still holds the output streams (the session could not
// end otherwise) or not; the session ends with the program's own code.
TEST_F(ScriptTest, ProgramThatEndsByItselfTakesItsGroupWithIt) {
  struct Case {
    const char* name;
    const char* background;
    int code;
  };
  // The first background process gives up the output streams, so only the group's end can stop it;
  // the second inherits them and would keep them open for 600 seconds. The different codes 3 and 4
  // show that the reported code is the program's own.
  for (auto c : {Case{"streams closed", "sleep 600 </dev/null >/dev/null 2>&1 &", 3},
                 Case{"streams held", "sleep 600 &", 4}}) {
    SCOPED_TRACE(c.name);
    auto marker = dir_.path() / (std::string(c.name) + ".pid");
    // The script notes the background process's id in the marker and then blocks in read, so the
    // test can start watching that process before the program ends.
    put_script(fmt::format("{} echo $! > \"$TEST_MARK\"\nread x\nexit {}\n", c.background, c.code));
    Records records;
    ASSERT_TRUE(start(spawn(c.name, {{"TEST_MARK", marker.string()}}), records));
    ASSERT_TRUE(test::wait_until([&] { return !testing::read_text(marker).empty(); }));
    test::ProcessWatch left(std::stoi(testing::read_text(marker)));
    ASSERT_TRUE(send_agent_line(*agents_, c.name, "go"));  // the program's `read` ends, and then the program
    auto got = records.until_exit();
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.back().dump(), fmt::format(R"({{"type":"exit","code":{}}})", c.code));
    EXPECT_TRUE(left.ended());
    EXPECT_EQ(agents_->running_session_count(), 0u);
  }
}

// A session task's end removes only the entry of its own start.
TEST_F(AgentTest, EndingTaskLeavesTheEntryOfALaterStart) {
  // Cat ends when its input closes, so holding its input pipe lets the test choose the moment the
  // first session ends.
  base::ChildOptions o;
  o.program = "/bin/cat";
  o.env = base::Environment::inherited();
  o.new_session = true;
  auto first = base::Child::spawn(io(), o);
  ASSERT_TRUE(first);
  auto first_stdin = std::move(*first->stdin_pipe);
  first->stdin_pipe.reset();
  auto old_stop = std::make_shared<StopSignal>();
  auto old_token = agents_->next_token();
  // Registered by hand under the first token. The sender feeds a queue of its own, not cat's
  // input, so taking the entry out later does not end cat.
  ASSERT_TRUE(agents_->insert_if_absent(
      "s1", AgentHandle{old_stop, std::make_shared<LineSender>(std::make_shared<LineQueue>()), 0, old_token}));
  Records old_records;
  agent_session_task(io(), SessionTask{std::move(*first), "s1", "ws", old_token, old_records.sink(), {}, old_stop, agents_});

  // As a stop would, then a second start of the same id.
  ASSERT_TRUE(agents_->take("s1"));
  Records records;
  ASSERT_TRUE(start(spawn("s1", {{"FAKE_AGENT_ECHO", "1"}}), records));

  first_stdin.close();  // the first program ends by itself
  // By now the map holds the second start's entry under the same id but with another token, so the
  // clean-up of the first task has to leave it alone.
  EXPECT_EQ(old_records.until_exit().back().dump(), R"({"type":"exit","code":0})");

  // Sending works only while the second entry is still in the map, and the echo shows that its
  // program runs on.
  ASSERT_TRUE(send_agent_line(*agents_, "s1", "still"));
  EXPECT_EQ(records.wait_for("line"), line("line", "echo:still"));
  stop_agent(*agents_, "s1");
  EXPECT_EQ(records.until_exit().back()["code"], nullptr);
}

TEST_F(AgentTest, KillAllEndsEverySessionAndNeverSignalsPidZero) {
  Records a, b;
  auto first = start(spawn("s1", {{"FAKE_AGENT_HANG", "1"}}), a);
  auto second = start(spawn("s2", {{"FAKE_AGENT_HANG", "1"}}), b);
  ASSERT_TRUE(first && second);
  // kill(-0) would end this test's own process group.
  auto stop = std::make_shared<StopSignal>();
  // A handle with pid 0 and no task behind it: kill_all wakes its stop, and the kill returns
  // before any signal.
  ASSERT_TRUE(agents_->insert_if_absent(
      "unknown-pid", AgentHandle{stop, std::make_shared<LineSender>(std::make_shared<LineQueue>()), 0, 0}));
  EXPECT_EQ(agents_->running_session_count(), 3u);

  agents_->kill_all();
  EXPECT_EQ(agents_->running_session_count(), 0u);
  EXPECT_EQ(a.until_exit().back()["code"], nullptr);
  EXPECT_EQ(b.until_exit().back()["code"], nullptr);
  EXPECT_TRUE(testing::wait_gone(static_cast<pid_t>(first->pid)));
  EXPECT_TRUE(testing::wait_gone(static_cast<pid_t>(second->pid)));
  bool woken = false;
  // With the wake-up pending, async_wait calls back before it returns, so woken is set by the next
  // line without any waiting.
  stop->async_wait([&] { woken = true; });
  EXPECT_TRUE(woken) << "the wake-up given before anyone waited is kept";
}

// Both orders must end the session: a waiting task is called at once, and a task that waits later
// finds the pending wake-up.
TEST_F(AgentTest, StopGivenBeforeTheTaskWaitsStillEndsTheSession) {
  Records records;
  auto s = spawn("s1", {{"FAKE_AGENT_HANG", "1"}});
  auto started = start(s, records);
  ASSERT_TRUE(started);
  stop_agent(*agents_, "s1");  // the task may not have begun waiting yet
  EXPECT_EQ(records.until_exit().back()["code"], nullptr);
  EXPECT_TRUE(testing::wait_gone(static_cast<pid_t>(started->pid)));
}

TEST_F(AgentTest, TwoStartsOfOneIdAtOnceLeaveOneSession) {
  Records a, b;
  auto s = spawn("s1", {{"FAKE_AGENT_HANG", "1"}});
  s.workspace = "ws";
  auto first = std::async(std::launch::async, [&] { return start(s, a); });
  auto second = std::async(std::launch::async, [&] { return start(s, b); });
  auto r1 = first.get();
  auto r2 = second.get();
  // Exactly one start may win. Checking for the id and inserting it happen under one lock, so both
  // cannot find it absent.
  ASSERT_NE(r1.has_value(), r2.has_value());
  EXPECT_EQ((r1 ? r2 : r1).error(), "session s1 is already running");
  EXPECT_EQ(agents_->running_session_count(), 1u);
  auto pid = (r1 ? r1 : r2)->pid;
  stop_agent(*agents_, "s1");
  // Each start has its own records, so the exit is read from the winner's; the loser's would only
  // time out.
  EXPECT_EQ((r1 ? a : b).until_exit().back()["code"], nullptr);
  EXPECT_TRUE(testing::wait_gone(static_cast<pid_t>(pid)));
}

}  // namespace
}  // namespace zentrova::commands::agent
