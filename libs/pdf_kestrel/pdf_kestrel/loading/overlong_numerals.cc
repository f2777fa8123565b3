/*
 * Brings back form /BBox arrays that the reader dropped because an integer in them does not fit 64
 * bits. Recovery works in two stages: first the raw file bytes are patched and loaded again, then
 * object streams are decoded, patched and their lost arrays put back into the document. Both
 * stages mask comments and strings before they search, and both rely on masking and patching
 * keeping every byte in place, so that a position found in masked text is also valid in the
 * original. Byte limits bound the work on large files.
 */
#include "pdf_kestrel/loading/overlong_numerals.h"

#include <algorithm>
#include <cstring>
#include <set>

#include "pdf_kestrel/loading/load_document.h"
#include "pdf_kestrel/loading/xref_repair.h"
#include "pdf_kestrel/log.h"

namespace pdf_kestrel {

namespace {

// At most 64 KiB of one object is looked at, which bounds the cost when the next object is far
// away or unknown.
constexpr std::size_t kWindow = 65'536;
// This 16 MiB limit applies once to the two passes over the file together, and again, counted from
// zero, to the decoded object streams.
constexpr std::size_t kScanBudget = 16'777'216;

// This is the token boundary used by all the scans here: white space or a PDF delimiter. Letters,
// signs and the dot do not count.
bool delim_or_space(std::uint8_t c) { return is_file_space(c) || is_delimiter(c); }

// Compares digits as text, so no number type has to hold the value. The sign matters at one value:
// 9223372036854775808 overflows when positive but fits when negative. `digits` must not include
// the sign.
bool overflows_i64(std::string_view digits, bool negative) {
  while (digits.size() > 1 && digits.front() == '0') digits.remove_prefix(1);
  const std::string_view limit = negative ? "9223372036854775808" : "9223372036854775807";
  // With leading zeros gone, a longer number is a larger one. At equal length, text order is the
  // same as numeric order.
  if (digits.size() != limit.size()) return digits.size() > limit.size();
  return digits > limit;
}

// Missing /BBox targets: numbers named by a loaded form's /BBox reference that the reader does not hold.
std::vector<int> missing_bbox_targets(const Document& doc) {
  // A set drops duplicates when several forms share one array and gives ascending order, which the
  // binary search in `saturate_object_stream_numerals` depends on.
  std::set<int> out;
  // If the walk throws, the numbers gathered so far are still returned, so recovery can go on with
  // a partial list.
  try {
    for (Object o : doc.qpdf().getAllObjects()) {
      if (!is_dict(o)) continue;
      auto subtype = dict_get(o, "/Subtype");
      if (!subtype || as_name(*subtype) != "Form") continue;
      auto bbox = dict_lookup(o, "/BBox");
      // An array written inside the form itself has no reference and needs no lookup, so just
      // references with a known target go on.
      if (!bbox || !bbox->reference || !bbox->target) continue;
      if (!doc.holds(bbox->target->number)) out.insert(bbox->target->number);
    }
  } catch (...) {
  }
  return {out.begin(), out.end()};
}

}  // namespace

bool may_hold_overlong_numeral(ByteView bytes) {
  // Only a run of 19 digits or more can overflow, and every such run holds one of every 19th
  // byte: the scan looks at those and reads the run around each digit it meets, so a file of
  // compressed streams is passed over mostly 19 bytes at a time.
  constexpr std::size_t kShortest = 19;
  std::size_t probe = kShortest - 1;
  while (probe < bytes.size()) {
    // The probes start at 18, 37 and 56. A run filling bytes 20 to 38 is met at 37 and then
    // widened both ways. Any stride above 19 could step over such a run.
    if (!is_digit(bytes[probe])) {
      probe += kShortest;
      continue;
    }
    // The run cannot reach back past the end of the last one read: a non-digit ended it.
    std::size_t from = probe, to = probe + 1;
    while (from > 0 && is_digit(bytes[from - 1])) --from;
    while (to < bytes.size() && is_digit(bytes[to])) ++to;
    // A run glued to other text, as in "W2W2999", is no numeral. What follows the run is not
    // checked, so the answer may be true where `find_overlong_numerals` finds nothing.
    const bool starts =
        from == 0 || delim_or_space(bytes[from - 1]) || bytes[from - 1] == '+' || bytes[from - 1] == '-';
    // A negative numeral overflows only past the positive limit too.
    if (starts && to - from >= kShortest && overflows_i64(as_text(bytes.subspan(from, to - from)), false))
      return true;
    // A long run after this one starts past `to` and so covers this probe.
    probe = to + kShortest;
  }
  return false;
}

// Returns matches in ascending order, with starts relative to `t` and lengths that include the
// sign. The text should be masked first, because digits inside a string are reported like any
// others.
std::vector<OverlongNumeral> find_overlong_numerals(ByteView t) {
  std::vector<OverlongNumeral> out;
  std::size_t i = 0;
  while (i < t.size()) {
    const std::uint8_t c = t[i];
    const bool starts = (c == '+' || c == '-' || is_digit(c)) && (i == 0 || delim_or_space(t[i - 1]));
    if (!starts) {
      ++i;
      continue;
    }
    std::size_t j = i + ((c == '+' || c == '-') ? 1 : 0);
    const std::size_t digits_start = j;
    while (j < t.size() && is_digit(t[j])) ++j;
    // A sign without digits is stepped over. `j` is already past it, so the loop still moves
    // forward.
    if (j == digits_start) {
      i = j;
      continue;
    }
    // The digits must end at a boundary or at the end of the text. This leaves out reals such as
    // "999.5" and words such as "999abc".
    const bool followed_ok = j == t.size() || (t[j] != '.' && delim_or_space(t[j]));
    // The first number of "n g R" is an object number, never a value.
    bool reference = false;
    if (followed_ok && c != '+' && c != '-') {
      std::size_t k = j;
      while (k < t.size() && is_file_space(t[k])) ++k;
      const std::size_t g = k;
      while (k < t.size() && is_digit(t[k])) ++k;
      // Both gaps must hold white space: "12 0 R" is a reference, while "12 0R" is not.
      if (k > g && g > j) {
        const std::size_t w = k;
        while (k < t.size() && is_file_space(t[k])) ++k;
        reference = k > w && k < t.size() && t[k] == 'R' && (k + 1 == t.size() || delim_or_space(t[k + 1]));
      }
    }
    if (followed_ok && !reference &&
        overflows_i64(as_text(t.subspan(digits_start, j - digits_start)), c == '-')) {
      out.push_back({i, j - i, c == '-'});
    }
    // Continue after the digits. When a dot follows, the whole fraction is passed too, so its
    // digits are not taken for a numeral of their own.
    i = j;
    if (i < t.size() && t[i] == '.') {
      while (i < t.size() && (is_digit(t[i]) || t[i] == '.')) ++i;
    }
  }
  return out;
}

void saturate_numeral(Bytes& buffer, std::size_t offset, std::size_t length, bool negative) {
  const std::string_view value = negative ? "-1000000" : "1000000";
  // A range outside the buffer, or a numeral shorter than its replacement, is left untouched,
  // because writing it would spill into the next token.
  if (offset + length > buffer.size() || length < value.size()) return;
  // Blanking the whole numeral first turns what the shorter value does not cover into spaces: 20
  // nines become "1000000" and 13 spaces. Later bytes do not move, so cross-reference offsets stay
  // right.
  std::memset(buffer.data() + offset, ' ', length);
  std::memcpy(buffer.data() + offset, value.data(), value.size());
}

// The result has the same length as the input, which lets callers search the masked copy and patch
// the real bytes at the same index.
Bytes mask_object_text(ByteView t) {
  Bytes m(t.begin(), t.end());
  std::size_t i = 0;
  while (i < t.size()) {
    if (t[i] == '%') {
      while (i < t.size() && t[i] != '\r' && t[i] != '\n') m[i++] = ' ';
    } else if (t[i] == '(') {
      // Strings may hold balanced parentheses, so the string ends when the depth is back at zero.
      // One that never closes is blanked to the end of the text.
      int depth = 0;
      while (i < t.size()) {
        const std::uint8_t c = t[i];
        m[i] = ' ';
        // An escaped byte is blanked along with its backslash and not counted, so "\)" does not
        // close the string. A backslash as the last byte moves `i` one past the end, which the
        // loop conditions allow for.
        if (c == '\\') {
          if (i + 1 < t.size()) m[i + 1] = ' ';
          i += 2;
          continue;
        }
        ++i;
        if (c == '(') ++depth;
        if (c == ')' && --depth == 0) break;
      }
    } else if (t[i] == '<' && i + 1 < t.size() && t[i + 1] == '<') {
      // Both brackets are passed together; otherwise the second would be read as the start of a
      // hex string and the dictionary would be blanked.
      i += 2;
    } else if (t[i] == '<') {
      while (i < t.size() && t[i] != '>') m[i++] = ' ';
      if (i < t.size()) m[i++] = ' ';
    } else {
      ++i;
    }
  }
  return m;
}

// Accepts a window that starts with "<number> <generation> obj" and gives nothing for anything
// else, which guards against offsets that point at some other object. The generation may be any
// number.
std::optional<ObjectHeader> parse_object_header(ByteView w, int expected) {
  std::size_t i = 0;
  while (i < w.size() && is_file_space(w[i])) ++i;
  const std::size_t n0 = i;
  while (i < w.size() && is_digit(w[i]) && i - n0 < 12) ++i;
  // The number is compared as text, so "012" does not match an expected 12.
  if (i == n0 || std::to_string(expected) != as_text(w.subspan(n0, i - n0))) return std::nullopt;
  const std::size_t s1 = i;
  while (i < w.size() && is_file_space(w[i])) ++i;
  if (i == s1) return std::nullopt;
  const std::size_t g0 = i;
  while (i < w.size() && is_digit(w[i])) ++i;
  if (i == g0) return std::nullopt;
  const std::size_t s2 = i;
  while (i < w.size() && is_file_space(w[i])) ++i;
  if (i == s2 || !as_text(w.subspan(i)).starts_with("obj")) return std::nullopt;
  // `after_obj` is the index just past "obj" and is valid in the masked copy and in the window
  // alike. For "  12 0 obj", `i` is 7 and the result is 10.
  return ObjectHeader{mask_object_text(w), i + 3};
}

// `d` must be the inside of a dictionary, without its outer brackets, so that its own keys lie at
// depth zero. Keys in nested dictionaries and arrays are passed over. The index returned is that
// of the key's slash.
std::optional<std::size_t> find_top_level_key(ByteView d, std::string_view key) {
  int depth = 0;
  for (std::size_t i = 0; i < d.size(); ++i) {
    if (d[i] == '<' && i + 1 < d.size() && d[i + 1] == '<') {
      ++depth;
      // Skipping the second bracket makes ">>>>" close two levels and not three.
      ++i;
    } else if (d[i] == '>' && i + 1 < d.size() && d[i + 1] == '>') {
      --depth;
      ++i;
    } else if (d[i] == '[') {
      ++depth;
    } else if (d[i] == ']') {
      --depth;
    } else if (depth == 0 && as_text(d.subspan(i)).starts_with(key) &&
               (i + key.size() == d.size() || delim_or_space(d[i + key.size()]))) {
      return i;
    }
  }
  return std::nullopt;
}

// Finds the first array at or after `start` and returns its opening index and the index one past
// its matching bracket. Nested arrays are included: "x [1 [2] 3] y" gives 2 and 11. An array that
// never closes gives nothing.
std::optional<std::pair<std::size_t, std::size_t>> array_extent(ByteView t, std::size_t start) {
  std::size_t open = start;
  while (open < t.size() && t[open] != '[') ++open;
  if (open >= t.size()) return std::nullopt;
  int depth = 0;
  for (std::size_t i = open; i < t.size(); ++i) {
    if (t[i] == '[') ++depth;
    if (t[i] == ']' && --depth == 0) return std::pair{open, i + 1};
  }
  return std::nullopt;
}

bool resolves_to_form(int number, int generation, const Document& doc) {
  // An object the document does not hold cannot be checked, so it counts as a form and the repair
  // is tried rather than missed.
  if (!doc.holds(number)) return true;
  auto o = doc.object(ObjectId{number, generation});
  return o && as_name(*o) == "Form";
}

namespace {

// After "/Subtype" at `p` in masked dictionary text: "/Form" or a reference that resolves to a form.
bool subtype_is_form(ByteView d, std::size_t p, const Document& doc) {
  // 8 is the length of "/Subtype", so `i` starts at the key's value.
  std::size_t i = p + 8;
  while (i < d.size() && is_file_space(d[i])) ++i;
  if (as_text(d.subspan(i)).starts_with("/Form") && (i + 5 == d.size() || delim_or_space(d[i + 5]))) return true;
  std::size_t n0 = i;
  while (i < d.size() && is_digit(d[i]) && i - n0 < 10) ++i;
  if (i == n0) return false;
  const int number = std::stoi(std::string(as_text(d.subspan(n0, i - n0))));
  const std::size_t s = i;
  while (i < d.size() && is_file_space(d[i])) ++i;
  const std::size_t g0 = i;
  while (i < d.size() && is_digit(d[i]) && i - g0 < 6) ++i;
  if (i == g0 || g0 == s) return false;
  const int gen = std::stoi(std::string(as_text(d.subspan(g0, i - g0))));
  const std::size_t s2 = i;
  while (i < d.size() && is_file_space(d[i])) ++i;
  if (i == s2 || i >= d.size() || d[i] != 'R') return false;
  return resolves_to_form(number, gen, doc);
}

}  // namespace

// `bytes` must be what `doc` was loaded from, since the offsets taken from `doc` are used as
// indexes into it. The result is a full copy of the file with the numerals overwritten, or nothing
// when none was found; `doc` itself is not changed.
std::optional<PatchedBytes> repair_bbox_numerals(ByteView bytes, const Document& doc) {
  const auto offsets = doc.direct_object_offsets();
  std::vector<std::uint64_t> sorted;
  for (const auto& [n, off] : offsets) sorted.push_back(off);
  std::sort(sorted.begin(), sorted.end());
  // A window ends at the next object's offset, after 64 KiB or at the end of the file, whichever
  // comes first. With objects at 100 and 400, the window of the first covers bytes 100 to 399. An
  // offset outside the file gives an empty window, which then fails the header check.
  auto window_of = [&](std::uint64_t off) -> ByteView {
    if (off >= bytes.size()) return {};
    std::uint64_t end = std::min<std::uint64_t>(bytes.size(), off + kWindow);
    auto next = std::upper_bound(sorted.begin(), sorted.end(), off);
    if (next != sorted.end()) end = std::min(end, *next);
    return bytes.subspan(static_cast<std::size_t>(off), static_cast<std::size_t>(end - off));
  };
  const std::vector<int> targets = missing_bbox_targets(doc);
  std::optional<PatchedBytes> patched;
  std::size_t budget = 0;
  bool first_pass_open = true;
  // `base` is where the window starts in the file, and `from` and `to` lie inside the window, so
  // the three parts add up to a file position. The search reads masked text, but the write goes to
  // the copy of the real bytes.
  auto saturate_in = [&](std::size_t base, ByteView text, std::size_t from, std::size_t to) {
    for (const OverlongNumeral& n : find_overlong_numerals(text.subspan(from, to - from))) {
      // The file is copied at the first numeral found, so a search that finds none costs no copy.
      if (!patched) patched = PatchedBytes{Bytes(bytes.begin(), bytes.end()), 0};
      saturate_numeral(patched->bytes, base + from + n.start, n.length, n.negative);
      ++patched->saturated;
    }
  };
  // Pass 1: unread forms stored directly in the file.
  for (const auto& [number, off] : offsets) {
    // An object the reader holds was not dropped, so there is nothing to bring back.
    if (doc.holds(number)) continue;
    ByteView w = window_of(off);
    if (budget + w.size() > kScanBudget) {
      first_pass_open = false;
      break;
    }
    budget += w.size();
    auto header = parse_object_header(w, number);
    if (!header) continue;
    const ByteView m = header->masked;
    const std::size_t open = find_bytes(m, "<<", header->after_obj);
    if (open == std::string_view::npos) continue;
    auto dict = dict_text::dictionary_extent(m, open);
    if (!dict) continue;
    // Taking off the two bytes at each end leaves the dictionary's own keys at depth zero, as
    // `find_top_level_key` needs.
    const ByteView inner = m.subspan(dict->first + 2, dict->second - dict->first - 4);
    const std::size_t inner_base = dict->first + 2;
    bool form = false;
    std::size_t search = 0;
    // A /Subtype that does not name a form does not end the search. It goes on 8 bytes further,
    // just past that key, and still at depth zero.
    while (auto p = find_top_level_key(inner.subspan(search), "/Subtype")) {
      if (subtype_is_form(inner, search + *p, doc)) {
        form = true;
        break;
      }
      search += *p + 8;
    }
    if (!form) continue;
    auto bbox = find_top_level_key(inner, "/BBox");
    if (!bbox) continue;
    std::size_t v = *bbox + 5;
    const std::size_t ws = v;
    while (v < inner.size() && is_file_space(inner[v])) ++v;
    if (v == ws || v >= inner.size() || inner[v] != '[') continue;
    auto arr = array_extent(inner, v);
    if (!arr) continue;
    saturate_in(static_cast<std::size_t>(off), m, inner_base + arr->first, inner_base + arr->second);
  }
  (void)first_pass_open;
  // Pass 2: /BBox arrays stored as their own objects.
  for (int number : targets) {
    auto it = offsets.find(number);
    // A target with no offset of its own in the file cannot be patched here;
    // `saturate_object_stream_numerals` looks for those that sit in object streams.
    if (it == offsets.end()) continue;
    ByteView w = window_of(it->second);
    if (budget + w.size() > kScanBudget) break;
    budget += w.size();
    auto header = parse_object_header(w, number);
    if (!header) continue;
    auto arr = array_extent(header->masked, header->after_obj);
    if (!arr) continue;
    saturate_in(static_cast<std::size_t>(it->second), header->masked, arr->first, arr->second);
  }
  return patched;
}

// Changes `doc` in place and returns how many numerals were overwritten in the streams that gave
// at least one object back.
std::size_t saturate_object_stream_numerals(Document& doc) {
  const std::vector<int> targets = missing_bbox_targets(doc);
  if (targets.empty()) return 0;
  const auto containers_of = doc.compressed_object_containers();
  std::set<int> containers;
  for (int t : targets) {
    if (auto it = containers_of.find(t); it != containers_of.end()) containers.insert(it->second);
  }
  // When the container map names none of the targets, every stream of type /ObjStm is tried
  // instead.
  if (containers.empty()) {
    try {
      for (Object o : doc.qpdf().getAllObjects()) {
        if (o.isStream() && dict_get(o, "/Type").and_then(as_name) == "ObjStm") containers.insert(o.getObjectID());
      }
    } catch (...) {
    }
  }
  std::size_t total = 0;
  std::size_t decompressed = 0;
  for (int number : containers) {
    auto stream = doc.object(number);
    if (!stream) continue;
    auto content = decode_stream(*stream, kObjectStreamBound);
    // Partly decoded data is not used, because member offsets could point at missing or wrong
    // bytes.
    if (!content || !content->decoded || content->truncated) continue;
    if (decompressed + content->bytes.size() > kScanBudget) break;
    decompressed += content->bytes.size();
    Bytes& data = content->bytes;
    auto first = as_int(dict_get(*stream, "/First").value_or(Object::newNull()));
    // /First separates the header from the members, so it must lie within the data before the
    // header view is made.
    if (!first || *first < 0 || static_cast<std::uint64_t>(*first) > data.size()) continue;
    const std::size_t first_off = static_cast<std::size_t>(*first);
    // Header pairs: object number, relative offset.
    std::vector<std::pair<int, std::size_t>> entries;
    {
      const ByteView h(data.data(), first_off);
      std::size_t i = 0;
      std::vector<std::uint64_t> nums;
      while (i < h.size() && nums.size() < 2'000'000) {
        while (i < h.size() && is_file_space(h[i])) ++i;
        const std::size_t s = i;
        while (i < h.size() && is_digit(h[i]) && i - s < 12) ++i;
        if (i == s) break;
        // At most 12 digits are taken at a time, which fits 64 bits, so the conversion cannot
        // overflow.
        nums.push_back(std::stoull(std::string(as_text(h.subspan(s, i - s)))));
      }
      // A last number without a partner is ignored, and so is a pair whose object number does not
      // fit an int.
      for (std::size_t k = 0; k + 1 < nums.size(); k += 2) {
        if (nums[k] > 0x7FFFFFFF) continue;
        entries.emplace_back(static_cast<int>(nums[k]), static_cast<std::size_t>(nums[k + 1]));
      }
    }
    std::vector<std::size_t> starts;
    for (const auto& e : entries) starts.push_back(first_off + e.second);
    // Pairs may come in any order, so the starts are sorted to find where a member ends. With
    // starts 4, 90 and 40, the member at 4 ends at 40.
    std::sort(starts.begin(), starts.end());
    std::size_t here = 0;
    std::vector<int> found;
    for (const auto& [obj, rel] : entries) {
      if (!std::binary_search(targets.begin(), targets.end(), obj)) continue;
      const std::size_t start = first_off + rel;
      // The first test catches a sum that wrapped around, the second a start past the data.
      if (start < first_off || start >= data.size()) continue;
      std::size_t end = std::min(data.size(), start + kWindow);
      auto next = std::upper_bound(starts.begin(), starts.end(), start);
      if (next != starts.end()) end = std::min(end, *next);
      const Bytes masked = mask_object_text(ByteView(data).subspan(start, end - start));
      auto arr = array_extent(masked, 0);
      if (!arr) continue;
      for (const OverlongNumeral& n : find_overlong_numerals(ByteView(masked).subspan(arr->first, arr->second - arr->first))) {
        saturate_numeral(data, start + arr->first + n.start, n.length, n.negative);
        ++here;
      }
      found.push_back(obj);
    }
    if (here == 0) continue;
    // The dictionary is copied because `data` is now decoded: its filter entries must go for the
    // new bytes, while the original stream keeps its own.
    Object dict = dict_of(*stream).shallowCopy();
    try {
      dict.removeKey("/Filter");
      dict.removeKey("/DecodeParms");
    } catch (...) {
      continue;
    }
    // The numerals count only when the document took in at least one of the objects.
    if (doc.insert_from_object_stream(dict, data, found) > 0) total += here;
  }
  return total;
}

RecoveredDocument recover_overlong_bboxes(Document document, ByteView bytes) {
  return recover_overlong_bboxes(std::move(document), bytes, may_hold_overlong_numeral(bytes));
}

// Takes the document over and hands back either the same one or the reloaded one, so callers must
// go on with the result. `saturated` is zero when no repair was kept.
RecoveredDocument recover_overlong_bboxes(Document document, ByteView bytes, bool file_may_overflow) {
  std::size_t total = 0;
  // Cheap exits for the common case: nothing in the file can overflow, nor in its object streams.
  if (!file_may_overflow && !document.object_streams_have_long_digit_runs()) return {std::move(document), 0};
  if (auto patched = file_may_overflow ? repair_bbox_numerals(bytes, document) : std::nullopt) {
    auto reloaded = load_pdf_document(std::make_shared<Bytes>(std::move(patched->bytes)));
    // The patched load replaces the document only if it holds more objects. Otherwise the first
    // one stays and its numerals are not counted.
    if (reloaded && reloaded->held_object_count() > document.held_object_count()) {
      // `bytes` may be the replaced document's own: nothing reads them past here.
      document = std::move(*reloaded);
      total += patched->saturated;
      logger()->debug("loaded PDF after saturating {} /BBox numeral(s) no parser holds", patched->saturated);
    }
  }
  // This runs on whichever document stands now, so arrays in object streams are also recovered
  // after a reload.
  if (const std::size_t n = saturate_object_stream_numerals(document); n != 0) {
    total += n;
    logger()->debug("recovered /BBox array(s) from object streams after saturating {} numeral(s) no parser holds", n);
  }
  return RecoveredDocument{std::move(document), total};
}

}  // namespace pdf_kestrel
