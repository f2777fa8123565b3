/*
 * Finds embedded assets by URL path and unpacks them. A request path is cut at its query, decoded
 * once, screened for ways around the folder structure and looked up in the index; a path without
 * an extension falls back to the index page, so the front end can route it. The result points at
 * the table's entry, still compressed, together with its MIME type. Unpacking is a separate step
 * that checks the size recorded in the entry.
 */
#include "shell/assets.h"

#include <algorithm>
#include <array>
#include <cctype>

#include <brotli/decode.h>

#include "base/ascii_text.h"

namespace zentrova::shell {

AssetTable::AssetTable(std::span<const AssetEntry> entries, std::span<const std::string_view> script_hashes)
    : entries_(entries), script_hashes_(script_hashes) {
  index_.reserve(entries.size());
  // The index holds pointers into the caller's array, which must therefore outlive the table and
  // every entry found through it. With duplicate keys the first entry stays, since emplace does
  // not overwrite.
  for (const auto& e : entries_) index_.emplace(e.key, &e);
}

const AssetEntry* AssetTable::find(std::string_view key) const {
  auto it = index_.find(key);
  return it == index_.end() ? nullptr : it->second;
}

std::string_view to_string(AssetError e) {
  switch (e) {
    case AssetError::not_found: return "asset not found";
    case AssetError::corrupt: return "embedded asset is corrupt";
  }
  return "asset error";
}

namespace {

// Percent-decodes; fails on a malformed escape.
std::expected<std::string, AssetError> percent_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      out.push_back(s[i]);
      continue;
    }
    // Both digits must lie inside the string: "%41" passes and gives "A", while "%4" at the end is
    // refused.
    if (i + 2 >= s.size()) return std::unexpected(AssetError::not_found);
    int hi = base::hex_digit_value(s[i + 1]), lo = base::hex_digit_value(s[i + 2]);
    if (hi < 0 || lo < 0) return std::unexpected(AssetError::not_found);
    out.push_back(static_cast<char>(hi * 16 + lo));
    i += 2;
  }
  return out;
}

bool has_extension(std::string_view path) {
  auto slash = path.rfind('/');
  auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  auto dot = name.rfind('.');
  // Only the last segment counts, so "/v1.2/settings" has no extension, and neither does a name
  // that ends in a dot.
  return dot != std::string_view::npos && dot + 1 < name.size();
}

}  // namespace

std::expected<ServedAsset, AssetError> resolve_asset(const AssetTable& table, std::string_view raw_path) {
  // The query and fragment never name a file.
  if (auto cut = raw_path.find_first_of("?#"); cut != std::string_view::npos) raw_path = raw_path.substr(0, cut);
  // Decoding comes after the cut, so an escaped "%3F" becomes a literal question mark in the name
  // and does not start a query.
  auto decoded = percent_decode(raw_path);
  if (!decoded) return std::unexpected(decoded.error());
  std::string path = decoded->starts_with('/') ? std::move(*decoded) : "/" + *decoded;
  // Checked on the decoded text so that "%2e%2e" is caught as well. The test is broad: a name such
  // as "a..b" is refused too.
  if (path.find("..") != std::string::npos) return std::unexpected(AssetError::not_found);
  // A separator that arrived escaped ("%2F", "%5C") or a backslash at all is
  // an attempt to reach around the table's own folder structure.
  std::string lowered(raw_path);
  // The raw text is searched because a decoded "%2F" looks the same as a real slash; lowering it
  // lets one search cover both letter cases.
  std::ranges::transform(lowered, lowered.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (lowered.find("%2f") != std::string::npos || lowered.find("%5c") != std::string::npos ||
      path.find('\\') != std::string::npos || path.find('\0') != std::string::npos)
    return std::unexpected(AssetError::not_found);

  if (path == "/") path = "/index.html";
  if (const auto* e = table.find(path)) return ServedAsset{e, mime_type_for(e->key)};
  // A missing "/app.js" must fail here, or the caller would get HTML in place of a script.
  // "/settings" goes on to the index page, typed by that entry's key as text/html.
  if (has_extension(path)) return std::unexpected(AssetError::not_found);
  if (const auto* e = table.find("/index.html")) return ServedAsset{e, mime_type_for(e->key)};
  return std::unexpected(AssetError::not_found);
}

std::string_view mime_type_for(std::string_view key) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 18> kTypes{{
      {".html", "text/html"},
      {".js", "text/javascript"},
      {".mjs", "text/javascript"},
      {".css", "text/css"},
      {".json", "application/json"},
      {".wasm", "application/wasm"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".ico", "image/x-icon"},
      {".woff2", "font/woff2"},
      {".woff", "font/woff"},
      {".ttf", "font/ttf"},
      {".otf", "font/otf"},
      {".onnx", "application/octet-stream"},
      {".txt", "text/plain"},
      {".map", "application/json"},
      {".webmanifest", "application/manifest+json"},
  }};
  // The comparison is case-sensitive, and no listed suffix is the ending of another, so the order
  // of the table does not matter.
  for (const auto& [ext, type] : kTypes)
    if (key.ends_with(ext)) return type;
  return "application/octet-stream";
}

std::expected<std::string, AssetError> decompress(const AssetEntry& entry) {
  std::string out(entry.size, '\0');
  // Goes in as the buffer's capacity and comes back as the number of bytes written. A stream
  // longer than the recorded size fails to decode, and a shorter one is caught by the size
  // comparison.
  std::size_t out_size = out.size();
  auto result = BrotliDecoderDecompress(entry.length, entry.data, &out_size, reinterpret_cast<std::uint8_t*>(out.data()));
  if (result != BROTLI_DECODER_RESULT_SUCCESS || out_size != entry.size) return std::unexpected(AssetError::corrupt);
  return out;
}

}  // namespace zentrova::shell
