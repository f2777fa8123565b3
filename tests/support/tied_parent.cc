// A program that starts children tied to it and then waits to be killed, so
// that a test can show that even SIGKILL of a program leaves none of them
// running. `tied_parent <folder>` starts, from a thread that ends at once, a
// group leader with a descendant that left its group, and a plain child; once that
// thread has ended it writes "<leader> <grandchild> <plain>" to <folder>/pids
// and sleeps until it is killed.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include "base/child_process.h"

namespace {

namespace base = zentrova::base;

std::string read_text(const std::filesystem::path& p) {
  std::ifstream f(p);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const std::filesystem::path folder = argv[1];
  boost::asio::io_context io;
  auto work = boost::asio::make_work_guard(io);
  std::thread runner([&] { io.run(); });

  const auto grandchild_file = folder / "grandchild";
  pid_t leader = 0, plain = 0;
  std::thread starter([&] {
    base::ChildOptions group;
    group.program = "/bin/sh";
    // The grandchild leaves the group as a daemon does: a child that calls
    // setsid starts it and ends.
    const std::string g = grandchild_file.string();
    group.args = {"-c", "setsid sh -c \"sleep 600 & echo \\$! > '" + g + ".part' && mv '" + g + ".part' '" + g +
                            "'\" </dev/null; exec sleep 600"};
    group.env = base::Environment::inherited();
    group.new_session = true;
    group.die_with_parent = true;
    group.stdin_mode = group.stdout_mode = group.stderr_mode = base::Stdio::null;
    base::ChildOptions single = group;
    single.program = "/bin/sleep";
    single.args = {"600"};
    single.new_session = false;
    auto a = base::Child::spawn(io, group);
    auto b = base::Child::spawn(io, single);
    if (!a || !b) return;
    leader = a->pid();
    plain = b->pid();
    // The handles go with this thread; the children must not.
  });
  starter.join();
  if (leader == 0 || plain == 0) return 1;
  std::string grandchild;
  while ((grandchild = read_text(grandchild_file)).empty()) ::usleep(10'000);
  {
    std::ofstream out(folder / "pids.part");
    out << leader << ' ' << std::stoi(grandchild) << ' ' << plain << '\n';
  }
  std::filesystem::rename(folder / "pids.part", folder / "pids");
  for (;;) ::pause();
}
