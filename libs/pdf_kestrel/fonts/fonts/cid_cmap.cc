/*
 * Builds three kinds of lookup: code to CID from an embedded CMap's text, CID to text for a
 * character collection, and code to text by chaining the two for a predefined CMap. parse_cid_cmap
 * passes one CidParse through both section readers, so they share the entries and the work limit.
 * The loaded maps are kept in two places, a CollectionMaps per holder and a process-wide table
 * behind a mutex. Both also keep null results.
 */
#include "fonts/cid_cmap.h"

#include <mutex>

#include <fmt/format.h>

#include "fonts/bcmap.h"
#include "fonts/bcmap_table.h"
#include "fonts/font_log.h"
#include "fonts/tounicode_cmap.h"
#include "fonts/utf8.h"

namespace pdf_kestrel {

namespace {

using cmap_text::trim;
// Bounds the work on one CMap text whatever its ranges claim.
constexpr std::size_t kMaxInsertions = 65536;

// Decimal with one optional leading plus: "+634" gives 634, while "+" and "-" give nothing. The
// limit is tested after each digit, so v is at most 65535 before the next multiplication and
// cannot overflow 32 bits.
std::optional<std::uint16_t> parse_cid(std::u32string_view t) {
  if (!t.empty() && t.front() == '+') t.remove_prefix(1);
  if (t.empty()) return std::nullopt;
  std::uint32_t v = 0;
  for (char32_t c : t) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<std::uint32_t>(c - '0');
    if (v > 0xFFFF) return std::nullopt;
  }
  return static_cast<std::uint16_t>(v);
}

struct CidParse {
  CidCMap map;
  std::size_t insertions = 0;
  std::optional<std::size_t> longest_code;
  bool full() const { return insertions >= kMaxInsertions; }
  // Counts writes, not distinct codes, so ranges that cover the same codes over and over still
  // reach the limit.
  void insert(std::uint16_t code, std::uint16_t cid) {
    map.entries.insert_or_assign(code, cid);
    ++insertions;
  }
  // Called before the entry is checked, so a code whose entry is dropped still counts toward the
  // width.
  void note_code(std::u32string_view code) {
    if (!code.empty()) longest_code = std::max(longest_code.value_or(0), code.size());
  }
};

using Cursor = cmap_text::SectionCursor;

void read_cidchar(Cursor c, CidParse& st) {
  while (!st.full()) {
    const auto open = c.open_token();
    if (!open) return;
    const auto code_tok = trim(*open);
    st.note_code(code_tok);
    c.skip_space();
    const auto cid_tok = c.until_space();
    const auto code = parse_hex_code(code_tok);
    const auto cid = parse_cid(cid_tok);
    if (code && cid) st.insert(*code, *cid);
  }
}

void read_cidrange(Cursor c, CidParse& st) {
  while (!st.full()) {
    const auto first_open = c.open_token();
    if (!first_open) return;
    const auto first_tok = trim(*first_open);
    st.note_code(first_tok);
    const auto last_open = c.open_token();
    if (!last_open) return;
    const auto last_tok = *last_open;
    c.skip_space();
    const auto cid_tok = c.until_space();
    const auto lo = parse_hex_code(first_tok);
    const auto hi = parse_hex_code(last_tok);
    const auto cid = parse_cid(cid_tok);
    // Drops this entry alone; the cursor is already past its three tokens, so reading goes on with
    // the next range.
    if (!lo || !hi || !cid || *lo > *hi) continue;
    std::uint32_t v = *cid;
    // The counter has 32 bits because a 16-bit one would wrap at a high code of 0xFFFF and never
    // end the loop. The CID stops at 65535 instead of wrapping: <0020> <0022> 65534 gives 65534,
    // 65535, 65535.
    for (std::uint32_t code = *lo; code <= *hi && !st.full(); ++code) {
      st.insert(static_cast<std::uint16_t>(code), static_cast<std::uint16_t>(v));
      if (v < 0xFFFF) ++v;
    }
  }
}

}  // namespace

std::optional<CidCMap> parse_cid_cmap(std::span<const std::uint8_t> bytes) {
  const std::u32string owned =
      decode_utf8_lossy(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  const std::u32string_view text = owned;
  const auto space = cmap_text::codespace_width(text);
  CidParse st;
  auto room = [&] { return !st.full(); };
  // Char sections are read before range sections wherever they stand in the text, so a range
  // overwrites a single code: with <41> <42> 10 and <41> 99, code 0x41 ends as 10.
  cmap_text::for_each_section(text, U"begincidchar", U"endcidchar", true, [&](Cursor c) { read_cidchar(c, st); }, room);
  cmap_text::for_each_section(text, U"begincidrange", U"endcidrange", true, [&](Cursor c) { read_cidrange(c, st); }, room);
  if (st.map.entries.empty()) return std::nullopt;
  std::size_t width = 2;
  // The codespace decides when there is one. Otherwise the longest code does, at two hex digits a
  // byte: <20> gives 1 and <0020> gives 2.
  if (space) width = *space;
  else if (st.longest_code) width = *st.longest_code <= 2 ? 1 : 2;
  st.map.code_width = static_cast<std::uint8_t>(std::min<std::size_t>(width, 255));
  return std::move(st.map);
}

std::optional<ToUnicodeMap> load_predefined_ucs2_cmap(std::string_view ordering) {
  const std::string name = fmt::format("Adobe-{}-UCS2.bcmap", ordering);
  auto file = load_bcmap_file(name);
  if (!file) return std::nullopt;
  auto map = parse_bcmap(file->bytes());
  if (!map || map->empty()) return std::nullopt;
  map->code_byte_length = 2;
  font_logger(kToUnicodeLog)->debug("Built-in CMap {}: char_map={} ranges={}", name, map->char_map.size(),
                                    map->ranges.size());
  return std::move(*map);
}

std::optional<ToUnicodeMap> collection_code_map(std::string_view ordering) {
  if (ordering == "GB1" || ordering == "CNS1" || ordering == "Japan1") return load_predefined_ucs2_cmap(ordering);
  if (ordering != "Korea1") return std::nullopt;
  ToUnicodeMap map;
  const auto table = korea1_cid_unicode_table();
  map.char_map.reserve(table.size());
  for (const auto& p : table) map.char_map.insert_or_assign(p.cid, utf8_of(p.code));
  map.code_byte_length = 2;
  fill_code_map_gaps(map);
  font_logger(kToUnicodeLog)->debug("Adobe-Korea1 predefined CMap: {} entries", map.char_map.size());
  return map;
}

namespace {

// A null result is stored too, so an ordering without a map is loaded only once. Nothing here
// locks, so calls on one CollectionMaps must not overlap between threads.
template <class Load>
std::shared_ptr<const ToUnicodeMap> cached(std::map<std::string, std::shared_ptr<const ToUnicodeMap>, std::less<>>& cache,
                                           std::string_view ordering, Load load) {
  if (auto it = cache.find(ordering); it != cache.end()) return it->second;
  std::shared_ptr<const ToUnicodeMap> map;
  if (auto loaded = load(ordering)) map = std::make_shared<const ToUnicodeMap>(std::move(*loaded));
  cache.emplace(std::string(ordering), map);
  return map;
}

}  // namespace

std::shared_ptr<const ToUnicodeMap> CollectionMaps::ucs2(std::string_view ordering) {
  return cached(ucs2_, ordering, load_predefined_ucs2_cmap);
}

std::shared_ptr<const ToUnicodeMap> CollectionMaps::collection(std::string_view ordering) {
  return cached(collection_, ordering, collection_code_map);
}

std::optional<std::string> ordering_of_cmap_name(std::string_view name) {
  // Longest families first: "GB" would also take "GBK", which is the same collection anyway.
  static constexpr std::pair<std::string_view, std::string_view> kFamilies[] = {
      {"UniJIS", "Japan1"}, {"UniGB", "GB1"},   {"UniCNS", "CNS1"}, {"UniKS", "Korea1"}, {"KSC", "Korea1"},
      {"GB", "GB1"},        {"B5", "CNS1"},     {"ETen", "CNS1"},   {"ETHK", "CNS1"},    {"HK", "CNS1"},
      {"CNS", "CNS1"},      {"90ms", "Japan1"}, {"90p", "Japan1"},  {"83pv", "Japan1"},  {"78", "Japan1"},
      {"Add-", "Japan1"},   {"EUC-", "Japan1"}, {"Ext-", "Japan1"}, {"NWP-", "Japan1"},  {"RKSJ-", "Japan1"},
      {"H", "Japan1"},      {"V", "Japan1"},
  };
  if (name == "Identity-H" || name == "Identity-V") return std::nullopt;
  // The first matching prefix decides. "H" alone gives Japan1, but "Hankaku" fails the length test
  // and ends with nothing.
  for (const auto& [prefix, ordering] : kFamilies) {
    if (!name.starts_with(prefix)) continue;
    // "H" and "V" are CMaps of their own, not prefixes of others.
    if ((prefix == "H" || prefix == "V") && name.size() != 1) continue;
    return std::string(ordering);
  }
  return std::nullopt;
}

namespace {

// Takes each code to its CID through the CMap, then the CID to text through the collection. A code
// whose CID has no text is left out, so looking it up misses instead of giving an empty string.
std::optional<ToUnicodeMap> compose_predefined_cmap(std::string_view cmap_name, std::string_view ordering) {
  const std::optional<CidCMap> cids = read_bcmap_records(cmap_name);
  if (!cids || cids->identity || cids->entries.empty()) return std::nullopt;
  const std::optional<ToUnicodeMap> collection = collection_code_map(ordering);
  if (!collection) return std::nullopt;
  ToUnicodeMap map;
  map.code_byte_length = cids->code_width == 1 ? 1 : 2;
  map.char_map.reserve(cids->entries.size());
  for (const auto& [code, cid] : cids->entries) {
    if (auto text = code_map_lookup(*collection, cid); text && !text->empty()) map.char_map.emplace(code, *text);
  }
  if (map.char_map.empty()) return std::nullopt;
  font_logger(kToUnicodeLog)->debug("Predefined encoding CMap {} over Adobe-{}: char_map={}", cmap_name, ordering,
                                    map.char_map.size());
  return map;
}

}  // namespace

std::shared_ptr<const ToUnicodeMap> predefined_cmap_code_map(std::string_view cmap_name, std::string_view ordering) {
  // Few documents name more than a CMap or two; the bound keeps a hostile one from holding many.
  constexpr std::size_t kMaxKept = 32;
  static std::mutex mutex;
  static std::map<std::pair<std::string, std::string>, std::shared_ptr<const ToUnicodeMap>> kept;
  std::pair<std::string, std::string> key{std::string(cmap_name), std::string(ordering)};
  {
    std::lock_guard lock(mutex);
    if (auto it = kept.find(key); it != kept.end()) return it->second;
  }
  // Composed with the lock released, so a build does not hold up other callers. Two threads may
  // build the same pair at once; try_emplace then keeps the first, and each returns its own map.
  std::shared_ptr<const ToUnicodeMap> map;
  if (auto composed = compose_predefined_cmap(cmap_name, ordering))
    map = std::make_shared<const ToUnicodeMap>(std::move(*composed));
  std::lock_guard lock(mutex);
  // Nothing is evicted: once 32 pairs are kept, null results included, a new pair is composed
  // again on each call.
  if (kept.size() < kMaxKept) kept.try_emplace(std::move(key), map);
  return map;
}

}  // namespace pdf_kestrel
