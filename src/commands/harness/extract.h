#pragma once
// Unpacking a downloaded package (a gzip tar) into the staging folder: only
// the executable, or only the vendor folder, of the tree under "package".
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace zentrova::commands::harness {

// Only regular files and folders are written, each beneath `staging`: links,
// devices and FIFOs are skipped, nothing is written through a link, and no
// mode bit beyond the permission bits survives. Blocking.
std::expected<void, std::string> extract_harness_archive(const std::filesystem::path& archive,
                                                         const std::filesystem::path& staging,
                                                         const std::filesystem::path& binary,
                                                         const std::optional<std::filesystem::path>& vendor);

}  // namespace zentrova::commands::harness
