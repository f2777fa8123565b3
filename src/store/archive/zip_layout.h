/*
 * Builds each wider integer from two halves, low half first, down to single bytes, so the bytes
 * come out the same whatever the host's byte order or alignment. ZipBytes appends to a string it
 * only refers to, and the read functions undo that coding.
 */
#pragma once
// The record signatures and little-endian fields of the ZIP layout, shared by
// the writer and the reader.
#include <cstdint>
#include <cstring>
#include <string>

namespace zentrova::store {

// Signatures are held as numbers: written low byte first, this one gives the bytes 50 4B 03 04.
inline constexpr std::uint32_t kLocalHeaderSignature = 0x04034b50;
inline constexpr std::uint32_t kCentralHeaderSignature = 0x02014b50;
inline constexpr std::uint32_t kEndSignature = 0x06054b50;
inline constexpr std::uint32_t kZip64EndSignature = 0x06064b50;
inline constexpr std::uint32_t kZip64LocatorSignature = 0x07064b50;
inline constexpr std::uint16_t kZip64ExtraId = 0x0001;
inline constexpr std::uint16_t kUtf8NameFlag = 1u << 11;
inline constexpr std::uint16_t kEncryptedFlag = 1u << 0;
inline constexpr std::uint16_t kDataDescriptorFlag = 1u << 3;
inline constexpr std::uint32_t kZip32Max = 0xFFFFFFFFu;

// Appends little-endian fields to a byte string.
struct ZipBytes {
  // Borrowed, so the string must outlive this object.
  std::string& out;
  void u16(std::uint16_t v) {
    char b[2] = {static_cast<char>(v), static_cast<char>(v >> 8)};
    out.append(b, 2);
  }
  void u32(std::uint32_t v) {
    u16(static_cast<std::uint16_t>(v));
    u16(static_cast<std::uint16_t>(v >> 16));
  }
  void u64(std::uint64_t v) {
    u32(static_cast<std::uint32_t>(v));
    u32(static_cast<std::uint32_t>(v >> 32));
  }
};

// The caller must have two readable bytes at p; 50 4B reads as 0x4B50.
inline std::uint16_t read_u16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
inline std::uint32_t read_u32(const std::uint8_t* p) {
  // Widened before the shift, since a half of 0x8000 or more would not fit a signed int once
  // shifted by 16.
  return static_cast<std::uint32_t>(read_u16(p)) | (static_cast<std::uint32_t>(read_u16(p + 2)) << 16);
}
inline std::uint64_t read_u64(const std::uint8_t* p) {
  return static_cast<std::uint64_t>(read_u32(p)) | (static_cast<std::uint64_t>(read_u32(p + 4)) << 32);
}

}  // namespace zentrova::store
