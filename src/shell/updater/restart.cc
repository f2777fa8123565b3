/*
 * Swaps the running process for a fresh start of the program while keeping its process id. The new
 * command line is built first, from /proc and the executable's path, so nothing has to be looked
 * up once the caller's exit path has run. Descriptors are marked last, directly before execv,
 * which comes back only on failure.
 */
#include "shell/updater/restart.h"

#include <fcntl.h>
#include <linux/close_range.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "shell/updater/updater.h"

namespace zentrova::shell::updater {
namespace {

// Sockets, database files and pipes opened without close-on-exec would
// otherwise stay open in the new image (holding locks and the bus name).
void close_descriptors_on_exec() {
  if (::syscall(SYS_close_range, 3u, ~0u, CLOSE_RANGE_CLOEXEC) == 0) return;
  std::error_code ec;
  // Reached when the system call fails, as on a kernel without it. Each open descriptor above 2 is
  // marked, not closed, so it stays usable should execv fail.
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
    int fd = std::atoi(entry.path().filename().c_str());
    if (fd > 2) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  }
}

}  // namespace

std::vector<std::string> restart_command_line(const std::optional<std::filesystem::path>& appimage,
                                              const std::filesystem::path& executable,
                                              const std::vector<std::string>& arguments) {
  std::vector<std::string> out{appimage ? appimage->string() : executable.string()};
  // The size test keeps begin() + 1 valid for an empty list.
  if (arguments.size() > 1) out.insert(out.end(), arguments.begin() + 1, arguments.end());
  return out;
}

std::vector<std::string> process_arguments() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> out;
  std::size_t start = 0;
  for (std::size_t i = 0; i < all.size(); ++i) {
    if (all[i] == '\0') {
      // Empty arguments survive: "a\0\0b\0" gives "a", "" and "b".
      out.push_back(all.substr(start, i - start));
      start = i + 1;
    }
  }
  if (start < all.size()) out.push_back(all.substr(start));
  return out;
}

std::string restart_application(const std::function<void()>& exit_path,
                                const std::optional<std::filesystem::path>& appimage) {
  auto command = restart_command_line(appimage, current_executable(), process_arguments());
  if (exit_path) exit_path();
  spdlog::apply_all([](const std::shared_ptr<spdlog::logger>& l) { l->flush(); });
  std::fflush(stdout);
  std::fflush(stderr);
  std::vector<char*> argv;
  // The pointers lead into the strings of `command`, which must stay unchanged until execv.
  for (auto& a : command) argv.push_back(a.data());
  argv.push_back(nullptr);
  close_descriptors_on_exec();
  ::execv(argv[0], argv.data());
  return fmt::format("cannot start {}: {}", command[0], std::strerror(errno));
}

}  // namespace zentrova::shell::updater
