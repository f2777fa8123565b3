#pragma once
// Helpers of the archive tests: running the outside tools that make and
// check ZIP files, and small archives built from (name, content) pairs.
#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "store/archive/zip_writer.h"

namespace zentrova::store::testing {

struct CommandOutput {
  int status = -1;
  std::string text;  // standard output and standard error
};

inline CommandOutput run_command(const std::string& command) {
  CommandOutput out;
  FILE* p = ::popen((command + " 2>&1").c_str(), "r");
  if (!p) return out;
  std::array<char, 4096> buf;
  while (std::size_t n = std::fread(buf.data(), 1, buf.size(), p)) out.text.append(buf.data(), n);
  out.status = ::pclose(p);
  return out;
}

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

inline void write_file(const std::filesystem::path& path, std::string_view bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::span<const std::uint8_t> as_bytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Every entry Deflate-compressed, except names under files/, which are stored.
inline std::string zip_of(const std::vector<std::pair<std::string, std::string>>& entries) {
  ZipWriter w(dos_time_of(0));
  for (const auto& [name, content] : entries) {
    auto r = name.starts_with("files/") ? w.add_stored(name, as_bytes(content)) : w.add_deflated(name, content);
    EXPECT_TRUE(r) << r.error();
  }
  auto out = w.finish();
  EXPECT_TRUE(out);
  return out ? *out : std::string();
}

}  // namespace zentrova::store::testing
