/*
 * Checks saving from the dialog's answer to the bytes on disk, with scripted dialogs and a
 * temporary folder in place of a user. The fixture turns each callback-style save into a call that
 * waits for its answer, so the tests read in sequence. They cover what counts as a usable path,
 * what a failed or refused save leaves behind, and how a stream behaves from opening to closing.
 * The last two tests look at threads: where a dialog runs, and that open dialogs do not keep other
 * work from running.
 */
#include "commands/files/save_file.h"

#include <glib.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <fstream>
#include <future>
#include <mutex>
#include <iterator>
#include <thread>

#include "commands/files/files_rows.h"
#include "commands/kit/test_host.h"
#include "shell/runtime.h"
#include "test_support.h"

namespace zentrova::commands::files {
namespace {

namespace fs = std::filesystem;

// A local path is an absolute path or a file URI whose host is empty or `localhost`, with its
// percent escapes decoded: `a%20b.txt` becomes `a b.txt`. An escape cut short is refused, and so
// is `%00`, since a zero byte would end the path early in a system call and name `/tmp/nul`
// instead.
TEST(LocalPathOf, AcceptsOnlyLocalFiles) {
  struct Case {
    const char* answer;
    std::optional<std::string> path;
  } cases[] = {
      {"file:///tmp/a%20b.txt", "/tmp/a b.txt"},
      {"file://localhost/tmp/x", "/tmp/x"},
      {"/home/u/report.pdf", "/home/u/report.pdf"},
      {"file:///tmp/%C3%A9t%C3%A9.zip", "/tmp/\xC3\xA9t\xC3\xA9.zip"},
      {"file://server/share/x", std::nullopt},
      {"https://example.com/x", std::nullopt},
      {"relative/x", std::nullopt},
      {"", std::nullopt},
      {"file:///tmp/bad%2", std::nullopt},
      {"file:///tmp/nul%00x", std::nullopt},
  };
  for (const auto& c : cases) {
    auto p = shell::local_path_of(c.answer);
    if (c.path)
      EXPECT_EQ(p, fs::path(*c.path)) << c.answer;
    else
      EXPECT_EQ(p, std::nullopt) << c.answer;
  }
}

class SaveFileTest : public ::testing::Test {
 protected:
  // A file that cannot be opened reads as an empty string, so a test of an empty file must also
  // check that the file exists.
  static std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  // Nothing is percent-encoded here, so the names passed in must not need it.
  std::string uri(const std::string& name) const { return "file://" + (dir_ / name).string(); }

  // The answer of a save, waited for here; the save itself answers later,
  // from the blocking pool.
  template <class Start>
  static std::expected<bool, AppError> answered(Start start) {
    // Shared because the callback is stored in a std::function, which must be copyable, and
    // because an answer that comes after the time limit still needs a live promise to write to.
    auto promise = std::make_shared<std::promise<std::expected<bool, AppError>>>();
    auto future = promise->get_future();
    start([promise](std::expected<bool, AppError> r) { promise->set_value(std::move(r)); });
    if (future.wait_for(test::kHangLimit) != std::future_status::ready) {
      ADD_FAILURE() << "the save never answered";
      return std::unexpected(AppError::io("no answer"));
    }
    return future.get();
  }
  std::expected<bool, AppError> save(const std::string& name, std::vector<std::uint8_t> data) {
    return answered([&](SaveDone done) { save_file(dialogs_, name, std::move(data), std::move(done)); });
  }
  std::expected<bool, AppError> open_stream(const std::shared_ptr<SaveStreamState>& state, const std::string& name) {
    return answered([&](SaveDone done) { save_stream_open_with_dialog(dialogs_, state, name, std::move(done)); });
  }

  // Declared before dir_, which is initialized from it.
  test::TempDataDir tmp_;
  fs::path dir_ = tmp_.path();
  shell::ScriptedFileDialogs dialogs_;
};

TEST_F(SaveFileTest, WritesTheBytesWhereTheDialogSays) {
  dialogs_.push_answer(uri("out.bin"));
  dialogs_.push_answer(uri("empty.bin"));
  // The page suggests one name and the dialog answers another; the bytes must go to the dialog's.
  // The values include a zero, a newline and 255, which text handling could damage.
  EXPECT_EQ(save("suggested.bin", {0, 1, 255, 10}), true);
  EXPECT_EQ(save("empty.bin", {}), true);
  // The explicit length keeps the leading zero byte, which would otherwise make the expected
  // string empty.
  EXPECT_EQ(read(dir_ / "out.bin"), std::string("\0\1\xFF\n", 4));
  ASSERT_TRUE(fs::exists(dir_ / "empty.bin"));
  EXPECT_EQ(fs::file_size(dir_ / "empty.bin"), 0u);
  auto asked = dialogs_.asked();
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_TRUE(asked[0].save);
  EXPECT_EQ(asked[0].suggested_name, "suggested.bin");
}

TEST_F(SaveFileTest, CancelUnusableAnswerAndWriteFailure) {
  EXPECT_EQ(save("a.txt", {65}), false);  // nothing scripted: cancelled
  dialogs_.push_answer("https://example.com/a.txt");
  EXPECT_EQ(save("a.txt", {65}).error().display(), "save dialog returned an unusable path");
  // The missing target alone is no error, since lstat's ENOENT just means a new file. The save
  // fails one step later, when the temporary sibling cannot be created in a folder that does not
  // exist.
  dialogs_.push_answer(uri("missing-folder/a.txt"));
  EXPECT_EQ(save("a.txt", {65}).error().display(), "No such file or directory");
  EXPECT_TRUE(fs::is_empty(dir_));
}

TEST_F(SaveFileTest, TheDialogIsOfferedOnlyTheLastSegmentOfTheName) {
  // Nothing follows the last slash of `dir/`, so the offered name is empty. `a/..` is first cut to
  // `..`, which is then dropped because it names a folder.
  struct Case {
    const char* given;
    const char* offered;
  } cases[] = {
      {"report.pdf", "report.pdf"},
      {"../../escape.txt", "escape.txt"},
      {"/etc/cron.d/evil", "evil"},
      {"dir/", ""},
      {"a/..", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(save(c.given, {65}), false);  // cancelled
  auto asked = dialogs_.asked();
  ASSERT_EQ(asked.size(), std::size(cases));
  for (std::size_t i = 0; i < asked.size(); ++i) EXPECT_EQ(asked[i].suggested_name, cases[i].offered) << cases[i].given;
}

// A FIFO without a reader would block the opener forever; a device, a folder
// or a symbolic link is not where a save belongs either.
TEST_F(SaveFileTest, PlacesThatAreNotRegularFilesAreRefusedByBothWays) {
  ASSERT_EQ(::mkfifo((dir_ / "fifo").c_str(), 0600), 0);
  fs::create_directory(dir_ / "folder");
  { std::ofstream(dir_ / "real.txt") << "keep"; }
  fs::create_symlink(dir_ / "real.txt", dir_ / "link.txt");
  // Each target is tried both ways. save_file refuses it by lstat, which does not follow the link.
  // For a stream the exclusive create finds something there and the plain open follows: the FIFO
  // fails with ENXIO, the folder with EISDIR and the link with ELOOP, while `/dev/null` does open
  // and is caught by fstat.
  for (fs::path target : {dir_ / "fifo", dir_ / "folder", dir_ / "link.txt", fs::path("/dev/null")}) {
    std::string expected = target.string() + " is not a regular file";
    dialogs_.push_answer("file://" + target.string());
    auto saved = save("x.txt", {65});
    ASSERT_FALSE(saved) << target;
    EXPECT_EQ(saved.error().display(), expected);
    auto state = std::make_shared<SaveStreamState>();
    dialogs_.push_answer("file://" + target.string());
    auto opened = open_stream(state, "x.txt");
    ASSERT_FALSE(opened) << target;
    EXPECT_EQ(opened.error().display(), expected);
    // A refused open must not leave a stream in the state, or later opens would be turned away.
    EXPECT_FALSE(state->stream.has_value());
  }
  EXPECT_EQ(read(dir_ / "real.txt"), "keep");
  // The four are the FIFO, the folder, the file and the link; a leftover temporary file would make
  // five.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 4);
}

// A write that fails part way (here the file size limit stands in for a full
// disk) reports the error and leaves the old file as it was.
TEST_F(SaveFileTest, AFailedWriteLeavesTheOldFileWhole) {
  { std::ofstream(dir_ / "doc.txt") << "old text"; }
  ::chmod((dir_ / "doc.txt").c_str(), 0640);
  rlimit before{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
  // Passing the limit raises SIGXFSZ, which ends the process by default. With the signal ignored,
  // write() fails with EFBIG instead, and that is the error the save reports.
  auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = before;
  small.rlim_cur = 4096;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  dialogs_.push_answer(uri("doc.txt"));
  // Of the 100000 bytes at most 4096 fit, so the failure comes after part of the temporary file
  // has been written.
  auto saved = save("doc.txt", std::vector<std::uint8_t>(100000, 'n'));
  ::setrlimit(RLIMIT_FSIZE, &before);
  // The limit and the handler belong to the whole process, so both are put back before the first
  // check that could leave the test.
  std::signal(SIGXFSZ, old_handler);
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().display(), "File too large");
  EXPECT_EQ(read(dir_ / "doc.txt"), "old text");
  // Only doc.txt remains: the half-written temporary file has been removed.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);

  // A replacement that succeeds keeps the file's permission bits.
  dialogs_.push_answer(uri("doc.txt"));
  ASSERT_EQ(save("doc.txt", {'n', 'e', 'w'}), true);
  EXPECT_EQ(read(dir_ / "doc.txt"), "new");
  // The rename puts a new file in place of the old one, so the mode lasts only because it is read
  // beforehand and set on the new file before the rename.
  EXPECT_EQ(fs::status(dir_ / "doc.txt").permissions(), fs::perms(0640));
}

TEST_F(SaveFileTest, StreamOpenShowsTheDialogThenRefusesASecondStream) {
  auto state = std::make_shared<SaveStreamState>();
  // Nothing is scripted yet, so this dialog is cancelled; the state stays free for the open that
  // follows.
  EXPECT_EQ(open_stream(state, "big.bin"), false);
  dialogs_.push_answer(uri("first.bin"));
  ASSERT_EQ(open_stream(state, "big.bin"), true);
  dialogs_.push_answer(uri("second.bin"));
  EXPECT_EQ(open_stream(state, "big.bin").error().display(),
            "another save stream is already open");
  EXPECT_EQ(open_stream(state, "big.bin"), false);  // cancel leaves it open
  // Four dialogs for four calls: even the refused open showed one, because the state is looked at
  // only after the user has chosen. The refusal comes before the file is created, so second.bin
  // does not exist.
  EXPECT_EQ(dialogs_.asked().size(), 4u);
  EXPECT_FALSE(fs::exists(dir_ / "second.bin"));
  std::vector<std::uint8_t> chunk{'o', 'k'};
  ASSERT_TRUE(save_stream_write(*state, std::span<const std::uint8_t>(chunk)));
  ASSERT_TRUE(save_stream_close(*state));
  // Read after the close, which flushes whatever the write left in its buffer.
  EXPECT_EQ(read(dir_ / "first.bin"), "ok");
}

// A command running off the main thread hands the dialog to the thread that
// runs the main loop and waits there for the answer.
TEST(AwaitDialog, OffTheMainThreadTheDialogRunsOnTheLoopThread) {
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  std::thread::id loop_thread = std::this_thread::get_id();
  // This and `answer` are set while the loop runs and read after the join, so they need no lock.
  std::thread::id dialog_thread;
  shell::DialogAnswer answer;
  std::thread worker([&] {
    // Wait until the loop runs (and so owns the default context).
    while (!g_main_loop_is_running(loop)) std::this_thread::yield();
    answer = shell::await_dialog([&](shell::DialogDone done) {
      dialog_thread = std::this_thread::get_id();
      done(std::string("file:///tmp/x"));
    });
    // Quits only once the answer is in; without this g_main_loop_run below would not return.
    g_main_loop_quit(loop);
  });
  g_main_loop_run(loop);
  worker.join();
  g_main_loop_unref(loop);
  EXPECT_EQ(dialog_thread, loop_thread);
  EXPECT_EQ(answer, std::optional<std::string>("file:///tmp/x"));
}

// Dialogs that stay open until the test answers them, the way a user who
// walked away leaves them.
class OpenDialogs final : public shell::FileDialogs {
 public:
  void save(const std::string&, shell::DialogDone done) override {
    std::lock_guard lock(mutex_);
    open_.push_back(std::move(done));
  }
  void open(const std::vector<shell::FileFilter>&, shell::DialogDone done) override { done(std::nullopt); }
  // Dialogs open on the thread that runs the main loop: this one, here.
  bool wait_for_open(std::size_t n) {
    return test::pump_main_loop_until(
        [&] {
          std::lock_guard lock(mutex_);
          return open_.size() >= n;
        });
  }
  void cancel_all() {
    // The callbacks are taken out under the lock but called without it, so one that opened another
    // dialog would not block on the mutex this thread already holds.
    std::vector<shell::DialogDone> open;
    {
      std::lock_guard lock(mutex_);
      open.swap(open_);
    }
    for (auto& done : open) done(std::nullopt);
  }

 private:
  std::mutex mutex_;
  std::vector<shell::DialogDone> open_;
};

// More open save dialogs than the runtime has task threads: the calls still
// waiting on them hold no thread, so other work goes on, and each call is
// answered once its dialog closes.
TEST(SaveRows, OpenDialogsHoldNoTaskThread) {
  auto dialogs = std::make_shared<OpenDialogs>();
  kit::TestHost host;
  host.dialogs = dialogs;
  // The save_stream_open row looks this state up when its arguments are read.
  host.states.manage(std::make_shared<SaveStreamState>());
  kit::CommandTable table(files_rows());
  constexpr int kOpen = 32;
  std::vector<std::future<std::string>> answers;
  for (int i = 0; i < kOpen; ++i) {
    auto promise = std::make_shared<std::promise<std::string>>();
    answers.push_back(promise->get_future());
    kit::CommandRequest r;
    // Half the calls go to each command. Both get the same payload; save_stream_open has no
    // argument for `data`.
    r.name = i % 2 ? "save_file" : "save_stream_open";
    r.payload = kit::Json{{"fileName", "x.bin"}, {"data", kit::Json::array({1, 2})}};
    r.responder = shell::Responder([promise](int, std::string, std::string body) { promise->set_value(body); });
    ASSERT_TRUE(kit::dispatch_command(table, host, std::move(r)));
  }
  // Sixteen of these are stream opens on one state, yet none is refused, because an open claims
  // the state only after its dialog has been answered.
  ASSERT_TRUE(dialogs->wait_for_open(kOpen));
  std::promise<void> ran;
  // A small task has to run while all 32 dialogs are still open; it would time out if the waiting
  // calls used up the task threads.
  shell::Runtime::get().spawn([&ran] { ran.set_value(); });
  EXPECT_EQ(ran.get_future().wait_for(test::kHangLimit), std::future_status::ready);
  dialogs->cancel_all();
  for (auto& a : answers) {
    ASSERT_EQ(a.wait_for(test::kHangLimit), std::future_status::ready);
    // A cancelled dialog is a normal answer, the JSON value false, and not a rejection.
    EXPECT_EQ(a.get(), "false");
  }
}

}  // namespace
}  // namespace zentrova::commands::files
