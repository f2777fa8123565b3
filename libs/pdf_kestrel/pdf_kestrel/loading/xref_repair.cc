/*
 * Repairs damaged PDF cross-reference data by appending new tables behind the original bytes,
 * which stay in place so that object offsets remain valid. One path starts at the last usable
 * "startxref", follows /Prev from newest to oldest table, and writes the chain again from oldest
 * to newest if an entry had a one-byte line end. The other path ignores existing tables, searches
 * the bytes for object headers and builds a single table from them. The dictionary helpers step
 * over PDF tokens in raw text, so that keys are found without a full parser.
 */
#include "pdf_kestrel/loading/xref_repair.h"

#include <charconv>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace pdf_kestrel {

namespace dict_text {

namespace {
bool is_tok_delim(std::uint8_t c) { return is_file_space(c) || is_delimiter(c); }
}  // namespace

// A comment is skipped up to its line end, which the next round then takes as white space, so runs
// of comments and blanks are passed in one call. Returns the size of the input when nothing else
// follows.
std::size_t skip_space_and_comments(ByteView b, std::size_t pos) {
  while (pos < b.size()) {
    if (is_file_space(b[pos])) {
      ++pos;
    } else if (b[pos] == '%') {
      while (pos < b.size() && b[pos] != '\r' && b[pos] != '\n') ++pos;
    } else {
      break;
    }
  }
  return pos;
}

// Counts nested parentheses: for "(a(b)c)" the depth goes 1, 2, 1, 0 and the result is 7, just
// after the last one.
std::optional<std::size_t> skip_literal_string(ByteView b, std::size_t pos) {
  if (pos >= b.size() || b[pos] != '(') return std::nullopt;
  int depth = 0;
  for (std::size_t i = pos; i < b.size(); ++i) {
    if (b[i] == '\\') {
      // Steps over the escaped byte, so "\)" and "\(" do not change the depth.
      ++i;
    } else if (b[i] == '(') {
      ++depth;
    } else if (b[i] == ')') {
      if (--depth == 0) return i + 1;
    }
  }
  return std::nullopt;
}

// Matches brackets without checking that keys and values pair up. Comments and strings are passed
// over whole, because a ">>" inside them must not close the dictionary.
std::optional<std::pair<std::size_t, std::size_t>> dictionary_extent(ByteView b, std::size_t pos) {
  if (pos + 1 >= b.size() || b[pos] != '<' || b[pos + 1] != '<') return std::nullopt;
  int depth = 0;
  std::size_t i = pos;
  while (i < b.size()) {
    const std::uint8_t c = b[i];
    if (c == '%') {
      while (i < b.size() && b[i] != '\r' && b[i] != '\n') ++i;
    } else if (c == '(') {
      auto after = skip_literal_string(b, i);
      if (!after) return std::nullopt;
      i = *after;
    } else if (c == '<' && i + 1 < b.size() && b[i + 1] == '<') {
      // The double bracket has to be tested before the single one, or a nested dictionary would be
      // read as a hex string.
      ++depth;
      i += 2;
    } else if (c == '>' && i + 1 < b.size() && b[i + 1] == '>') {
      i += 2;
      if (--depth == 0) return std::pair{pos, i};
    } else if (c == '<') {
      while (i < b.size() && b[i] != '>') ++i;
      if (i >= b.size()) return std::nullopt;
      // Moves past just one ">". In "<</A <41>>>" the hex string ends at index 8, and the ">>" at
      // 9 closes the dictionary, giving the extent 0 to 11.
      ++i;
    } else {
      ++i;
    }
  }
  return std::nullopt;
}

// Handles arrays and dictionaries by calling itself for their items with a greater depth, and
// other values by finding where their token ends.
std::optional<std::size_t> skip_value(ByteView b, std::size_t pos, int depth) {
  // Bounds the recursion, so deeply nested input gives no result instead of exhausting the stack.
  if (depth > 32) return std::nullopt;
  pos = skip_space_and_comments(b, pos);
  if (pos >= b.size()) return std::nullopt;
  const std::uint8_t c = b[pos];
  if (c == '/') {
    std::size_t i = pos + 1;
    while (i < b.size() && !is_tok_delim(b[i])) ++i;
    return i;
  }
  if (c == '[') {
    std::size_t i = pos + 1;
    while (true) {
      i = skip_space_and_comments(b, i);
      if (i >= b.size()) return std::nullopt;
      if (b[i] == ']') return i + 1;
      auto next = skip_value(b, i, depth + 1);
      if (!next) return std::nullopt;
      i = *next;
    }
  }
  if (c == '<' && pos + 1 < b.size() && b[pos + 1] == '<') {
    std::size_t i = pos + 2;
    while (true) {
      i = skip_space_and_comments(b, i);
      if (i + 1 >= b.size()) return std::nullopt;
      if (b[i] == '>' && b[i + 1] == '>') return i + 2;
      // Keys and values are both skipped as plain values here, so an odd number of items is
      // accepted.
      auto next = skip_value(b, i, depth + 1);
      if (!next) return std::nullopt;
      i = *next;
    }
  }
  if (c == '<') {
    std::size_t i = pos + 1;
    while (i < b.size() && b[i] != '>') ++i;
    if (i >= b.size()) return std::nullopt;
    return i + 1;
  }
  if (c == '(') return skip_literal_string(b, pos);
  // A delimiter left at this point, such as a stray "]", cannot start a value. Refusing it also
  // means the token scan below moves at least one byte, so the array and dictionary loops make
  // progress.
  if (is_delimiter(c)) return std::nullopt;
  std::size_t i = pos;
  while (i < b.size() && !is_tok_delim(b[i])) ++i;
  // "12 0 R" is one value.
  auto all_digits = [&](std::size_t s, std::size_t e) {
    if (s == e) return false;
    for (std::size_t k = s; k < e; ++k)
      if (!is_digit(b[k])) return false;
    return true;
  };
  // A number may begin a reference, so look ahead for a second number and "R". For "12 0 R" the
  // scan stops at i=2, j=3, g=4, k=5 and returns 6; for "12 0 5" it returns 2, the end of the
  // first number.
  if (all_digits(pos, i)) {
    std::size_t j = i;
    while (j < b.size() && is_file_space(b[j])) ++j;
    std::size_t g = j;
    while (g < b.size() && is_digit(b[g])) ++g;
    if (j > i && g > j) {
      std::size_t k = g;
      while (k < b.size() && is_file_space(b[k])) ++k;
      // The byte after "R" must end the token, so a longer word starting with "R" does not make a
      // reference.
      if (k > g && k < b.size() && b[k] == 'R' && (k + 1 == b.size() || is_tok_delim(b[k + 1]))) return k + 1;
    }
  }
  return i;
}

// Walks the pairs of the outer dictionary and skips each value whole, so a key of the same name in
// a nested dictionary is not found. In "<< /A << /Prev 1 >> /Prev 7 >>" the key /Prev gives 26,
// the position of the 7. The first match wins, and names are compared byte by byte without
// decoding "#" escapes.
std::optional<std::size_t> lookup_key(ByteView dict, std::string_view key) {
  if (dict.size() < 2 || dict[0] != '<' || dict[1] != '<') return std::nullopt;
  std::size_t i = 2;
  while (true) {
    i = skip_space_and_comments(dict, i);
    if (i >= dict.size() || dict[i] != '/') return std::nullopt;
    std::size_t e = i + 1;
    while (e < dict.size() && !is_tok_delim(dict[e])) ++e;
    if (as_text(dict.subspan(i, e - i)) == key) return skip_space_and_comments(dict, e);
    auto next = skip_value(dict, e);
    if (!next) return std::nullopt;
    i = *next;
  }
}

}  // namespace dict_text

namespace {

constexpr std::size_t kMaxSections = 64;
constexpr std::size_t kMaxEntries = 5'000'000;
constexpr std::size_t kMaxSubsections = 4096;
constexpr std::size_t kMaxSpaceBeforeXref = 64;
// Leaves room for leading zeros; a value too large for 64 bits is still refused when it is
// converted.
constexpr std::size_t kMaxDigits = 64;

struct Entry {
  std::uint64_t offset;
  std::uint32_t generation;
  bool in_use;
};
// A run of consecutive object numbers: entry k describes object first + k, so the order of the
// entries must be kept.
struct Subsection {
  std::uint64_t first;
  std::vector<Entry> entries;
};
struct Section {
  std::vector<Subsection> subsections;
  // The raw text from "<<" to ">>", written back unchanged except for the number after /Prev.
  std::string trailer;
};

// Moves `pos` past the digits it read, even when the value overflows and nothing is returned.
// Without a digit `pos` stays where it was. Digits beyond `max_digits` are left unread.
std::optional<std::uint64_t> read_u64(ByteView b, std::size_t& pos, std::size_t max_digits = kMaxDigits) {
  const std::size_t start = pos;
  while (pos < b.size() && is_digit(b[pos]) && pos - start < max_digits) ++pos;
  if (pos == start) return std::nullopt;
  std::uint64_t v = 0;
  auto r = std::from_chars(reinterpret_cast<const char*>(b.data() + start),
                           reinterpret_cast<const char*>(b.data() + pos), v);
  if (r.ec != std::errc{}) return std::nullopt;
  return v;
}

// Blanks and tabs before the position are allowed, and the start of the data counts as a line
// start.
bool line_starts_before(ByteView b, std::size_t p) {
  std::size_t i = p;
  while (i > 0 && (b[i - 1] == ' ' || b[i - 1] == '\t')) --i;
  return i == 0 || b[i - 1] == '\r' || b[i - 1] == '\n';
}

// Offset named by the last acceptable "startxref" that starts before `search_from`.
std::optional<std::pair<std::uint64_t, std::size_t>> find_startxref(ByteView b, std::size_t search_from,
                                                                      std::size_t eof_point) {
  std::size_t before = search_from;
  while (true) {
    const std::size_t p = rfind_bytes(b, "startxref", before);
    if (p == std::string_view::npos) return std::nullopt;
    std::size_t i = p + 9;
    const std::size_t ws = i;
    while (i < b.size() && is_file_space(b[i])) ++i;
    if (line_starts_before(b, p) && i > ws) {
      std::size_t d = i;
      while (d < b.size() && is_digit(b[d]) && d - i <= kMaxDigits) ++d;
      // The digits must end by `eof_point`, so an offset that runs past the end marker is not
      // taken.
      if (d > i && d <= eof_point) {
        std::size_t pos = i;
        auto v = read_u64(b, pos);
        if (v && *v < b.size()) return std::pair{*v, p};
      }
    }
    // Stops here because p - 1 would wrap around for a match at position 0.
    if (p == 0) return std::nullopt;
    before = p - 1;
  }
}

// Recognises the form "12 0 obj", with white space required after both numbers. An offset leading
// here means the entry point is an object, not a classic table.
bool is_object_header(ByteView b, std::size_t pos) {
  std::size_t i = pos;
  if (!read_u64(b, i)) return false;
  const std::size_t w1 = i;
  while (i < b.size() && is_file_space(b[i])) ++i;
  if (i == w1 || !read_u64(b, i)) return false;
  const std::size_t w2 = i;
  while (i < b.size() && is_file_space(b[i])) ++i;
  return i > w2 && as_text(b.subspan(i)).starts_with("obj");
}

// One entry at `pos`; sets `short_line_end` for a lone CR or LF.
std::optional<Entry> read_entry(ByteView b, std::size_t& pos, bool& short_line_end) {
  // The fixed part takes 18 bytes: 10 offset digits, a space, 5 generation digits, a space and the
  // flag. The line end is judged separately.
  if (pos + 18 > b.size()) return std::nullopt;
  for (std::size_t k = 0; k < 10; ++k)
    if (!is_digit(b[pos + k])) return std::nullopt;
  if (b[pos + 10] != ' ') return std::nullopt;
  for (std::size_t k = 11; k < 16; ++k)
    if (!is_digit(b[pos + k])) return std::nullopt;
  if (b[pos + 16] != ' ') return std::nullopt;
  const std::uint8_t flag = b[pos + 17];
  if (flag != 'n' && flag != 'f') return std::nullopt;
  Entry e{};
  std::size_t p = pos;
  // The digit checks above make both reads succeed, and 10 and 5 digits fit their types, so the
  // results can be used without a test.
  e.offset = *read_u64(b, p, 10);
  p = pos + 11;
  e.generation = static_cast<std::uint32_t>(*read_u64(b, p, 5));
  e.in_use = flag == 'n';
  std::size_t i = pos + 18;
  // Gives -1 past the end of the data, so the comparisons below need no bounds checks.
  auto at = [&](std::size_t k) -> int { return k < b.size() ? b[k] : -1; };
  // Longer line ends are tried first. If a lone CR were tested before CR LF, a normal 20-byte
  // entry would be reported as short.
  if (at(i) == ' ' && at(i + 1) == '\r' && at(i + 2) == '\n') {
    i += 3;
  } else if (at(i) == ' ' && (at(i + 1) == '\r' || at(i + 1) == '\n')) {
    i += 2;
  } else if (at(i) == '\r' && at(i + 1) == '\n') {
    i += 2;
  } else if (at(i) == '\r' || at(i) == '\n') {
    i += 1;
    // This is set and not cleared, so one short entry marks the whole chain for rewriting. The 20-
    // and 21-byte forms are accepted without setting it.
    short_line_end = true;
  } else {
    return std::nullopt;
  }
  // The position moves only after the complete entry has been accepted.
  pos = i;
  return e;
}

void replace_prev_digits(std::string& trailer, std::uint64_t value) {
  const ByteView t = as_bytes(trailer);
  auto pos = dict_text::lookup_key(t, "/Prev");
  if (!pos) return;
  std::size_t e = *pos;
  while (e < trailer.size() && is_digit(static_cast<std::uint8_t>(trailer[e]))) ++e;
  // The new number may have more or fewer digits than the old one, so the trailer can change
  // length. That is harmless as long as it happens before the text is appended and later offsets
  // are measured. A trailer without /Prev is left alone.
  trailer.replace(*pos, e - *pos, std::to_string(value));
}

}  // namespace

std::optional<Bytes> rebuild_xref_table(ByteView b) {
  std::size_t eof_point = rfind_bytes(b, "%%EOF");
  if (eof_point == std::string_view::npos) eof_point = b.size();
  // Steps back by the length of "startxref" so that the keyword fits before the end marker, with 0
  // as the floor to avoid wrapping.
  std::size_t search_from = eof_point >= 9 ? eof_point - 9 : 0;
  if (b.size() < 9) return std::nullopt;
  auto start = find_startxref(b, search_from, eof_point);
  if (!start) return std::nullopt;

  std::vector<Section> chain;
  std::set<std::uint64_t> visited;
  std::size_t total_entries = 0;
  bool rewrite = false;
  std::uint64_t offset = start->first;
  while (true) {
    // An offset seen before means the chain loops, or an earlier "startxref" names the same place;
    // either way the repair gives up.
    if (!visited.insert(offset).second) return std::nullopt;
    std::size_t pos = static_cast<std::size_t>(offset);
    for (std::size_t k = 0; k < kMaxSpaceBeforeXref && pos < b.size() && is_file_space(b[pos]); ++k) ++pos;
    if (!as_text(b.subspan(std::min(pos, b.size()))).starts_with("xref")) {
      if (is_object_header(b, pos)) return std::nullopt;
      // Falling back to an earlier "startxref" is possible only while no table has been read. A
      // /Prev that misses its table ends the repair, as the chain would be incomplete.
      if (!chain.empty() || start->second == 0) return std::nullopt;
      start = find_startxref(b, start->second - 1, eof_point);
      if (!start) return std::nullopt;
      offset = start->first;
      continue;
    }
    pos += 4;
    Section section;
    while (true) {
      pos = [&] {
        while (pos < b.size() && is_file_space(b[pos])) ++pos;
        return pos;
      }();
      if (as_text(b.subspan(pos)).starts_with("trailer")) break;
      if (section.subsections.size() >= kMaxSubsections) return std::nullopt;
      auto first = read_u64(b, pos);
      if (!first) return std::nullopt;
      const std::size_t ws = pos;
      while (pos < b.size() && is_file_space(b[pos])) ++pos;
      if (pos == ws) return std::nullopt;
      auto count = read_u64(b, pos);
      if (!count) return std::nullopt;
      while (pos < b.size() && is_file_space(b[pos])) ++pos;
      // Comparing with the remaining allowance avoids overflow in a sum with a huge count. With
      // 4,999,990 entries already read, a count of 11 is refused.
      if (*count > kMaxEntries - total_entries) return std::nullopt;
      Subsection sub{*first, {}};
      for (std::uint64_t k = 0; k < *count; ++k) {
        // Passes `rewrite` as the short-line flag, which is how one damaged entry anywhere decides
        // the outcome at the end.
        auto e = read_entry(b, pos, rewrite);
        if (!e) return std::nullopt;
        sub.entries.push_back(*e);
      }
      total_entries += sub.entries.size();
      section.subsections.push_back(std::move(sub));
    }
    pos += 7;
    while (pos < b.size() && is_file_space(b[pos])) ++pos;
    auto extent = dict_text::dictionary_extent(b, pos);
    if (!extent) return std::nullopt;
    const ByteView trailer = b.subspan(extent->first, extent->second - extent->first);
    // Such a trailer also points to a cross-reference stream, which this classic-table rewrite
    // does not handle.
    if (dict_text::lookup_key(trailer, "/XRefStm")) return std::nullopt;
    section.trailer = std::string(as_text(trailer));
    if (chain.size() + 1 > kMaxSections || total_entries > kMaxEntries) return std::nullopt;
    chain.push_back(std::move(section));
    auto prev = dict_text::lookup_key(trailer, "/Prev");
    // No /Prev means the oldest table has been reached and the chain is complete.
    if (!prev) break;
    std::size_t p = *prev;
    auto v = read_u64(trailer, p);
    if (!v || *v >= b.size()) return std::nullopt;
    offset = *v;
  }
  // Tables whose entries have full line ends need no copy, so the caller gets nothing rather than
  // a longer file.
  if (!rewrite) return std::nullopt;

  Bytes out;
  out.reserve(b.size() + 20 * total_entries + 64);
  // The original bytes come first and unmoved, because the copied entries still hold offsets into
  // them.
  out.assign(b.begin(), b.end());
  if (out.empty() || out.back() != '\n') out.push_back('\n');
  auto append = [&](std::string_view s) { out.insert(out.end(), s.begin(), s.end()); };
  std::optional<std::size_t> previous_xref;
  // The chain was collected newest first. Writing it in reverse means the new position of an older
  // table is known when the next newer trailer needs it for /Prev. With two tables and the first
  // written at 1000, the second gets /Prev 1000 and the final "startxref" names the second.
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    const std::size_t here = out.size();
    append("xref\n");
    for (const Subsection& sub : it->subsections) {
      append(std::to_string(sub.first) + " " + std::to_string(sub.entries.size()) + "\n");
      for (const Entry& e : sub.entries) {
        char line[32];
        // Prints exactly 20 bytes with a space and line feed at the end. The remainders hold the
        // fields to 10 and 5 digits.
        std::snprintf(line, sizeof line, "%010llu %05u %c \n", static_cast<unsigned long long>(e.offset % 10000000000ULL),
                      static_cast<unsigned>(e.generation % 100000U), e.in_use ? 'n' : 'f');
        append(line);
      }
    }
    std::string trailer = it->trailer;
    if (previous_xref) replace_prev_digits(trailer, *previous_xref);
    append("trailer\n");
    append(trailer);
    append("\n");
    previous_xref = here;
  }
  // The walk above can only end normally after storing a section, so `previous_xref` is set here
  // and names the newest table.
  append("\nstartxref\n" + std::to_string(*previous_xref) + "\n%%EOF\n");
  return out;
}

namespace {

bool is_digit_byte(std::uint8_t c) { return c >= '0' && c <= '9'; }
bool is_space_byte(std::uint8_t c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\f' || c == 0; }

// The number, generation and start of the object header whose "obj" keyword is at `at`.
std::optional<std::tuple<std::uint64_t, std::uint32_t, std::size_t>> object_header_before(ByteView b, std::size_t at) {
  // Reads backwards from the keyword. For "12 0 obj" with `at` = 5, the generation is found at 3
  // to 4 and the number at 0 to 2, so the object starts at 0.
  std::size_t p = at;
  auto back_space = [&] {
    const std::size_t from = p;
    while (p > 0 && is_space_byte(b[p - 1])) --p;
    return p < from;
  };
  auto back_digits = [&](std::size_t& start, std::size_t& end) {
    end = p;
    while (p > 0 && is_digit_byte(b[p - 1]) && end - p < 10) --p;
    start = p;
    return start < end;
  };
  std::size_t g0, g1, n0, n1;
  // Requiring white space directly before the keyword also rejects the "obj" inside "endobj".
  if (!back_space() || !back_digits(g0, g1) || !back_space() || !back_digits(n0, n1)) return std::nullopt;
  // Rejects a number glued to other text, and one with more than 10 digits, where the backward
  // scan stopped early.
  if (n0 > 0 && !is_space_byte(b[n0 - 1])) return std::nullopt;
  std::uint64_t number = 0;
  std::uint32_t generation = 0;
  const char* base = reinterpret_cast<const char*>(b.data());
  // Overflow in either field is refused, and so is object 0. The upper limit bounds the table
  // built later: 8,388,608 rows of 20 bytes come to 160 MiB.
  if (std::from_chars(base + n0, base + n1, number).ec != std::errc() ||
      std::from_chars(base + g0, base + g1, generation).ec != std::errc() || number == 0 || number > 8'388'607)
    return std::nullopt;
  return std::make_tuple(number, generation, n0);
}

}  // namespace

std::optional<Bytes> scan_objects_xref_table(ByteView b) {
  const std::string_view text = as_text(b);
  std::map<std::uint64_t, std::pair<std::size_t, std::uint32_t>> objects;
  std::optional<std::pair<std::uint64_t, std::uint32_t>> root;
  for (std::size_t at = text.find("obj"); at != std::string_view::npos; at = text.find("obj", at + 3)) {
    const std::size_t after = at + 3;
    // The keyword must be followed by white space, the end of the data, or one of three opening
    // bytes, so a word like "objects" is skipped.
    if (after < b.size() && !is_space_byte(b[after]) && b[after] != '<' && b[after] != '[' && b[after] != '%') continue;
    auto header = object_header_before(b, at);
    if (!header) continue;
    const auto [number, generation, start] = *header;
    // Overwrites an earlier position for the same number, so the definition nearest the end of the
    // file remains.
    objects[number] = {start, generation};
    // A catalog says so near the start of its dictionary.
    const std::string_view body = text.substr(after, 1024);
    const std::size_t end = body.find("endobj");
    // If "endobj" is not within the 1024 bytes, `end` is npos and the whole window is kept.
    const std::string_view dict = body.substr(0, end);
    const std::size_t type = dict.find("/Type");
    // The 24-byte window leaves up to 11 bytes between "/Type" and "/Catalog", while a /Catalog
    // much further on is not taken as the type.
    if (type != std::string_view::npos && dict.substr(type, 24).find("/Catalog") != std::string_view::npos)
      root = std::make_pair(number, generation);
  }
  if (!root || objects.empty()) return std::nullopt;
  // The map is sorted, so its last key is the highest number. Objects 1, 2 and 5 give a size of 6,
  // counting entry 0.
  const std::uint64_t size = objects.rbegin()->first + 1;
  std::string table = "\nxref\n0 " + std::to_string(size) + "\n";
  char entry[24];
  // The table is one run from 0, so it needs a row for each number. Numbers without an object
  // become free entries, and entry 0 gets generation 65535 as head of the free list.
  for (std::uint64_t n = 0; n < size; ++n) {
    auto it = objects.find(n);
    if (it == objects.end())
      std::snprintf(entry, sizeof entry, "%010u %05u f \n", 0u, n == 0 ? 65535u : 0u);
    else
      std::snprintf(entry, sizeof entry, "%010zu %05u n \n", it->second.first, it->second.second);
    table += entry;
  }
  Bytes out(b.begin(), b.end());
  // The table text begins with a line feed, so "xref" itself stands one byte after the end of the
  // original data.
  const std::size_t xref_at = out.size() + 1;
  // Just /Size and /Root are written; other keys of a former trailer are not carried over.
  table += "trailer\n<< /Size " + std::to_string(size) + " /Root " + std::to_string(root->first) + " " +
           std::to_string(root->second) + " R >>\nstartxref\n" + std::to_string(xref_at) + "\n%%EOF\n";
  out.insert(out.end(), table.begin(), table.end());
  return out;
}

}  // namespace pdf_kestrel
