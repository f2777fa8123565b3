#pragma once
// The front end's files, compressed into the program at build time and served
// from memory under the application's own scheme.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

namespace zentrova::shell {

struct AssetEntry {
  std::string_view key;        // path from the front-end folder, beginning with "/"
  const std::uint8_t* data;    // one brotli stream
  std::size_t length;          // compressed length
  std::size_t size;            // uncompressed length
};

// A generated table: entries sorted by key, the script hashes for the
// content-security policy, and a constant-time index built once.
class AssetTable {
 public:
  AssetTable(std::span<const AssetEntry> entries, std::span<const std::string_view> script_hashes);

  const AssetEntry* find(std::string_view key) const;
  std::span<const AssetEntry> entries() const { return entries_; }
  // "'sha256-...'" for every script asset.
  std::span<const std::string_view> script_hashes() const { return script_hashes_; }
  // Inline-script hashes of one HTML page; our pages have none.
  std::span<const std::string_view> page_script_hashes(std::string_view) const { return {}; }

 private:
  std::span<const AssetEntry> entries_;
  std::span<const std::string_view> script_hashes_;
  std::unordered_map<std::string_view, const AssetEntry*> index_;
};

enum class AssetError {
  not_found,
  corrupt,
};
std::string_view to_string(AssetError e);

struct ServedAsset {
  const AssetEntry* entry;
  std::string_view mime;
};

// Maps a request path (as it appears in the URL, still percent-encoded) to an
// asset. A path that tries to climb ("..") or hides a separator in an escape,
// or that names a file (it has an extension) the table lacks, is not found;
// every other unknown path is the entry page, so history URLs survive reloads.
std::expected<ServedAsset, AssetError> resolve_asset(const AssetTable& table, std::string_view raw_path);

std::string_view mime_type_for(std::string_view key);

// The decompressed bytes of one entry.
std::expected<std::string, AssetError> decompress(const AssetEntry& entry);

}  // namespace zentrova::shell
