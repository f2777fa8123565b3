#pragma once
// The application's restart after an update: the exit path runs as for every
// exit, then the process becomes a fresh start of the (new) program.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace zentrova::shell::updater {

// The fresh start's argument list: the program (the AppImage file when
// running from one, else the executable) followed by `arguments` without
// their first element.
std::vector<std::string> restart_command_line(const std::optional<std::filesystem::path>& appimage,
                                              const std::filesystem::path& executable,
                                              const std::vector<std::string>& arguments);

// This process's own arguments, argv[0] first.
std::vector<std::string> process_arguments();

// Runs `exit_path`, flushes the logs and replaces the process image with the
// same arguments; descriptors do not pass to the new image. Returns only when
// the new image could not be started, with the reason.
std::string restart_application(const std::function<void()>& exit_path,
                                const std::optional<std::filesystem::path>& appimage);

}  // namespace zentrova::shell::updater
