#include "pdf_kestrel/loading/structure_tree.h"

#include <optional>

#include "pdf_kestrel/log.h"

namespace pdf_kestrel {

namespace {

bool ends_bare_name(ByteView data, std::size_t at) {
  if (at == data.size()) return true;
  const std::uint8_t b = data[at];
  return b == '\n' || b == '\r' || b == ' ' || b == '/' || b == '>';
}

std::optional<std::string_view> bare_type_at(ByteView data, std::size_t v) {
  const std::string_view rest = as_text(data.subspan(v));
  for (std::string_view name : kStandardStructureTypes) {
    if (rest.starts_with(name) && ends_bare_name(data, v + name.size())) return name;
  }
  return std::nullopt;
}

// The keyword "stream" standing as a token at `k`.
bool stream_keyword_at(ByteView data, std::size_t k) {
  if (k > 0 && !is_content_space(data[k - 1]) && data[k - 1] != '>') return false;
  const std::size_t e = k + 6;
  return e == data.size() || data[e] == '\r' || data[e] == '\n';
}

// Where the stream data that starts after the "stream" keyword at `k` ends: just after
// its "endstream", or the end of the file when there is none.
std::size_t skip_stream_data(ByteView data, std::size_t k) {
  std::size_t p = k + 6;
  if (p < data.size() && data[p] == '\r') ++p;
  if (p < data.size() && data[p] == '\n') ++p;
  const std::size_t end = find_bytes(data, "endstream", p);
  return end == std::string_view::npos ? data.size() : end + 9;
}

// The next "stream" keyword (not the end of "endstream") at or after `from`.
std::size_t next_stream_keyword(ByteView data, std::size_t from) {
  for (std::size_t k = find_bytes(data, "stream", from); k != std::string_view::npos;
       k = find_bytes(data, "stream", k + 6)) {
    if (stream_keyword_at(data, k)) return k;
  }
  return std::string_view::npos;
}

}  // namespace

Bytes fix_bare_struct_names(Bytes bytes) {
  const ByteView data(bytes);
  constexpr std::size_t npos = std::string_view::npos;
  if (data.size() < 4 || find_bytes(data, "/StructTreeRoot") == npos) return bytes;
  Bytes out;
  bool patched = false;
  std::size_t copied = 0;  // input before this position is already in `out`
  std::size_t c = 0;
  // Both searches are kept ahead of the cursor, so the file is read about once.
  std::size_t s = find_bytes(data, "/S ");
  std::size_t stream = next_stream_keyword(data, 0);
  while (c + 3 < data.size()) {
    if (s != npos && s < c) s = find_bytes(data, "/S ", c);
    if (s == npos) break;
    if (stream != npos && stream < c) stream = next_stream_keyword(data, c);
    if (stream < s) {
      c = skip_stream_data(data, stream);
      stream = next_stream_keyword(data, c);
      continue;
    }
    const std::size_t v = s + 3;
    c = v;
    if (v < data.size() && data[v] == '/') continue;
    const auto name = bare_type_at(data, v);
    if (!name) continue;
    if (!patched) out.reserve(data.size() + 64);
    patched = true;
    out.insert(out.end(), data.begin() + static_cast<std::ptrdiff_t>(copied),
               data.begin() + static_cast<std::ptrdiff_t>(v));
    out.push_back('/');
    copied = v;
    c = v + name->size();
    logger("pdf_kestrel::structure_tree")->debug("fix_bare_struct_names: patched /S {} → /S /{}", *name, *name);
  }
  if (!patched) return bytes;
  out.insert(out.end(), data.begin() + static_cast<std::ptrdiff_t>(copied), data.end());
  return out;
}

}  // namespace pdf_kestrel
