#pragma once
// Helpers of the archive tests: running the outside tools that make and
// check ZIP files, small archives built from (name, content) pairs, and
// hand-made archives whose headers declare what no writer of ours would.
#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <zlib.h>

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
  ZipWriter w(0);
  for (const auto& [name, content] : entries) {
    auto r = name.starts_with("files/") ? w.add_stored(name, as_bytes(content)) : w.add_deflated(name, content);
    EXPECT_TRUE(r) << r.error();
  }
  auto out = w.finish();
  EXPECT_TRUE(out);
  return out ? *out : std::string();
}

inline std::uint32_t crc_of(std::string_view bytes) {
  return static_cast<std::uint32_t>(crc32_z(0, reinterpret_cast<const Bytef*>(bytes.data()), bytes.size()));
}

// Raw Deflate (as ZIP entries hold it) of `text`.
inline std::string deflated(std::string_view text) {
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY), Z_OK);
  std::string out(deflateBound(&z, text.size()), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  z.avail_in = static_cast<uInt>(text.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

inline constexpr std::uint16_t kStored = 0;
inline constexpr std::uint16_t kDeflate = 8;
inline constexpr std::uint16_t kUtf8Flag = 1u << 11;
inline constexpr std::uint16_t kEncryptedFlag = 1u << 0;

// One entry of a hand-made archive: its bytes as they lie in the archive,
// coded as `method` says, and what its headers declare of them.
struct RawEntry {
  std::string name;
  std::uint16_t method = kStored;
  std::string data;
  std::uint32_t crc = 0;
  std::uint32_t declared = 0;  // the uncompressed size
  std::uint16_t flags = kUtf8Flag;
};

// The Deflate entry of `text`, declaring `declared` bytes (its own size when
// none).
inline RawEntry deflate_entry(std::string name, std::string_view text, std::optional<std::uint32_t> declared = {}) {
  return {std::move(name), kDeflate, deflated(text), crc_of(text),
          declared.value_or(static_cast<std::uint32_t>(text.size()))};
}

// Local headers, data and central directory of `entries`, as the headers say:
// no ZIP64 records, no data descriptors.
inline std::string raw_zip(const std::vector<RawEntry>& entries) {
  std::string out, central;
  auto u16 = [](std::string& s, std::uint32_t v) { s += static_cast<char>(v), s += static_cast<char>(v >> 8); };
  auto u32 = [&](std::string& s, std::uint32_t v) { u16(s, v), u16(s, v >> 16); };
  auto fields = [&](std::string& s, const RawEntry& e) {
    u16(s, 20), u16(s, e.flags), u16(s, e.method), u16(s, 0), u16(s, 0x21);  // 1980-01-01
    u32(s, e.crc), u32(s, static_cast<std::uint32_t>(e.data.size())), u32(s, e.declared);
    u16(s, static_cast<std::uint32_t>(e.name.size())), u16(s, 0);
  };
  for (const RawEntry& e : entries) {
    std::uint32_t offset = static_cast<std::uint32_t>(out.size());
    u32(out, 0x04034b50);
    fields(out, e);
    out += e.name + e.data;
    u32(central, 0x02014b50);
    u16(central, (3 << 8) | 20);
    fields(central, e);
    u16(central, 0), u16(central, 0), u16(central, 0), u32(central, 0100644u << 16), u32(central, offset);
    central += e.name;
  }
  std::uint32_t cd_offset = static_cast<std::uint32_t>(out.size());
  out += central;
  u32(out, 0x06054b50);
  u16(out, 0), u16(out, 0), u16(out, static_cast<std::uint32_t>(entries.size())),
      u16(out, static_cast<std::uint32_t>(entries.size()));
  u32(out, static_cast<std::uint32_t>(central.size())), u32(out, cd_offset), u16(out, 0);
  return out;
}

}  // namespace zentrova::store::testing
