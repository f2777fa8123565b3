#pragma once
// Collections over bytes, texts, cells, codes, PDF objects and run records.
//
// Each member reads its input once, in order, and yields a new list in input
// order; an input is changed only where it is taken by value ("consumed").
// A blank text is empty once the Unicode White_Space characters at both ends are
// removed; lengths count UTF-8 bytes, character counts Unicode scalar values.

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pdf_kestrel/bytes.h"
#include "pdf_kestrel/reader/document.h"
#include "pdf_kestrel/types.h"

#include <qpdf/QPDFXRefEntry.hh>

namespace pdf_kestrel::lists {

// ---- bytes and document structure ----

// Every byte except the PDF white space 09, 0A, 0C, 0D and 20 (NUL and 0B stay).
Bytes collect_non_whitespace_bytes(ByteView bytes);
// The byte offset of every in-use entry stored directly in the file, in entry order;
// free entries and entries inside object streams are skipped.
std::vector<std::uint64_t> collect_normal_xref_offsets(const std::map<QPDFObjGen, QPDFXRefEntry>& entries);
// The numbers of the stream objects whose dictionary's /Type is the name /ObjStm.
std::vector<std::uint32_t> collect_object_stream_numbers(std::span<const Object> objects);
// base + offset for every (object number, offset) pair of an object stream's header.
std::vector<std::uint64_t> absolute_member_offsets(std::span<const std::pair<std::uint32_t, std::uint32_t>> pairs,
                                                   std::uint64_t base);
// Integers and reals of a PDF array as f32; other objects are skipped.
std::vector<float> collect_pdf_numbers(std::span<const Object> elements);
// The byte strings of the name objects (without the slash); other objects are skipped.
std::vector<std::string> collect_array_names(std::span<const Object> objects);
// The objects of these ids that exist and are dictionaries.
std::vector<Object> collect_dicts_by_id(const Document& document, std::span<const ObjectId> ids);
// `first` (when present, no lookup) followed by `collect_dicts_by_id`.
std::vector<Object> collect_dicts_by_id_chain(const Document& document, const std::optional<Object>& first,
                                              std::span<const ObjectId> ids);

// ---- extraction ----

// For each window of two consecutive items that `joins(window, gap)` selects: gap ÷ s,
// s being the smaller font size (the other one when one is NaN), raised to 1 when
// below 1 or NaN. `gaps` holds one gap per window.
template <class Window, class Joins>
std::vector<float> collect_gap_ratios(std::span<const Window> windows, std::span<const float> gaps, Joins joins) {
  std::vector<float> out;
  const std::size_t n = windows.size() < gaps.size() ? windows.size() : gaps.size();
  for (std::size_t i = 0; i < n; ++i) {
    if (!joins(windows[i], gaps[i])) continue;
    const float a = windows[i][0]->font_size, b = windows[i][1]->font_size;
    float s = a != a ? b : b != b ? a : (b < a ? b : a);
    if (!(s >= 1.0f)) s = 1.0f;
    out.push_back(gaps[i] / s);
  }
  return out;
}
// Values v ≤ a + b.
std::vector<float> collect_values_within_limit(std::span<const float> values, float a, float b);

// Copies of the records whose flag byte is 1, from position `start` to the end of the shorter list.
template <class Record>
std::vector<Record> collect_flagged_20(std::span<const Record> records, std::span<const std::uint8_t> flags,
                                       std::size_t start = 0) {
  std::vector<Record> out;
  const std::size_t n = records.size() < flags.size() ? records.size() : flags.size();
  for (std::size_t i = start; i < n; ++i)
    if (flags[i] == 1) out.push_back(records[i]);
  return out;
}

// ---- right-to-left text ----

// A character with the position it came from; no source marks a character the bidi code inserted.
struct BidiEntry {
  std::optional<std::uint64_t> source;
  char32_t ch = 0;
  bool operator==(const BidiEntry&) const = default;
};

// The glue marker that keeps a glyph's characters together during reordering.
inline constexpr char32_t kGlueMarker = 0xFFFE;

// True for bidi classes R and AL, false for L; other classes and the glue marker yield nothing.
std::vector<bool> strong_directions(std::span<const char32_t> chars);
// One entry per character of the text, without a source.
std::vector<BidiEntry> chars_to_bidi_entries(std::string_view text);
// (p, "") for each position p in [lo, hi) whose slot word is 0.
std::vector<std::pair<std::uint64_t, std::string>> collect_unfilled_slots(std::span<const std::uint64_t> slots,
                                                                          std::size_t lo, std::size_t hi);
// Positions in [lo, hi) whose slot word is not 0.
std::vector<std::size_t> collect_filled_slot_indices(std::span<const std::uint64_t> slots, std::size_t lo,
                                                     std::size_t hi);
// Positions in [lo, hi) whose list is not empty.
template <class List>
std::vector<std::size_t> collect_nonempty_list_indices(std::span<const List> lists, std::size_t lo, std::size_t hi) {
  std::vector<std::size_t> out;
  for (std::size_t p = lo; p < hi; ++p)
    if (!lists[p].empty()) out.push_back(p);
  return out;
}
// start + i for each run i whose second flag byte (`second_flag(run)`) is 1.
template <class Run, class SecondFlag>
std::vector<std::size_t> collect_marked_run_positions(std::span<const Run> runs, std::size_t start,
                                                      SecondFlag second_flag) {
  std::vector<std::size_t> out;
  for (std::size_t i = 0; i < runs.size(); ++i)
    if (static_cast<std::uint8_t>(second_flag(runs[i])) == 1) out.push_back(start + i);
  return out;
}

// ---- fonts and character maps ----

// A code range as a plain pair; the font layer's own range record works as well.
struct U16CodeRange {
  std::uint16_t first_code = 0;
  std::uint16_t last_code = 0;
  bool operator==(const U16CodeRange&) const = default;
};

// (position modulo 256, name) for each present glyph name.
std::vector<std::pair<std::uint8_t, std::string>> collect_present_code_names(
    std::vector<std::optional<std::string>> names);
// (code, " ") for each code that `known(code)` accepts.
template <class Known>
std::vector<std::pair<std::uint16_t, std::string>> collect_codes_as_space(std::span<const std::uint16_t> codes,
                                                                          Known known) {
  std::vector<std::pair<std::uint16_t, std::string>> out;
  for (std::uint16_t code : codes)
    if (known(code)) out.emplace_back(code, " ");
  return out;
}
// The ranges whose first code is at most the last.
template <class Range>
std::vector<Range> collect_valid_code_ranges(std::span<const Range> ranges) {
  std::vector<Range> out;
  for (const Range& r : ranges)
    if (r.first_code <= r.last_code) out.push_back(r);
  return out;
}
// (k, k) for each code k.
template <class Range = U16CodeRange>
std::vector<Range> single_code_ranges(std::set<std::uint16_t> codes) {
  std::vector<Range> out;
  out.reserve(codes.size());
  for (std::uint16_t k : codes) out.push_back(Range{k, k});
  return out;
}
// Each pair of bytes as one big-endian 16-bit unit.
std::vector<std::uint16_t> collect_utf16be_units(std::span<const std::array<std::uint8_t, 2>> pairs);

// For each face index of [first, last): the face that `parse_face(bytes, index)` reads,
// with `reverse_map(face)`; faces that do not parse (an empty optional) are skipped.
template <class ParseFace, class ReverseMap>
auto collect_face_reverse_maps(ByteView bytes, std::uint32_t first, std::uint32_t last, ParseFace parse_face,
                               ReverseMap reverse_map) {
  using Face = typename std::decay_t<decltype(parse_face(bytes, first))>::value_type;
  using Map = std::decay_t<decltype(reverse_map(std::declval<const Face&>()))>;
  std::vector<std::pair<Face, Map>> out;
  for (std::uint32_t index = first; index < last; ++index) {
    auto face = parse_face(bytes, index);
    if (!face) continue;
    Map map = reverse_map(*face);
    out.emplace_back(std::move(*face), std::move(map));
  }
  return out;
}

// The parts of each piece of `text` split at the separators, as `split_camel_case`
// splits them; empty pieces are dropped.
std::vector<std::vector<std::string_view>> collect_split_words(std::string_view text, std::string_view separators);

// ---- cells and texts ----

using CellRows = std::span<const std::vector<std::string>>;

// Byte lengths of the trimmed non-blank texts of the leading list, the rows and the trailing list.
std::vector<std::uint64_t> collect_nonblank_cell_lengths(std::span<const std::string> leading, CellRows rows,
                                                         std::span<const std::string> trailing);
std::vector<std::uint64_t> collect_nonblank_cell_lengths(CellRows rows);
// The same after passing over the first n rows.
std::vector<std::uint64_t> collect_nonblank_cell_lengths_after_skip(CellRows rows, std::size_t n);

// A step over the cells of rows, row by row: the character count of the next non-blank
// cell's whole text, white space included.
class NonblankCharCountStep {
 public:
  explicit NonblankCharCountStep(CellRows rows) : rows_(rows) {}
  std::optional<std::uint64_t> next();

 private:
  CellRows rows_;
  std::size_t row_ = 0, cell_ = 0;
};
inline NonblankCharCountStep next_nonblank_char_count(CellRows rows) { return NonblankCharCountStep(rows); }
std::vector<std::uint64_t> collect_nonblank_cell_char_counts(CellRows rows);

// References to the cell texts that are not empty (white space counts as content).
std::vector<const std::string*> collect_nonempty_cell_text_refs(CellRows rows);
// References to the texts that are not blank.
std::vector<const std::string*> collect_nonblank_string_refs(std::span<const std::string> texts);
// Cells that are lists: references to the non-empty ones of the leading list, the rows and the trailing list.
template <class Cell>
std::vector<const Cell*> collect_nonempty_cell_refs(std::span<const Cell> leading,
                                                    std::span<const std::vector<Cell>> rows,
                                                    std::span<const Cell> trailing) {
  std::vector<const Cell*> out;
  auto visit = [&](std::span<const Cell> cells) {
    for (const Cell& c : cells)
      if (!c.empty()) out.push_back(&c);
  };
  visit(leading);
  for (const auto& row : rows) visit(row);
  visit(trailing);
  return out;
}

// Every entry except the one at position k (all of them when k is past the end).
template <class Entry>
std::vector<Entry> collect_except_index(std::span<const Entry> entries, std::size_t k) {
  std::vector<Entry> out;
  for (std::size_t i = 0; i < entries.size(); ++i)
    if (i != k) out.push_back(entries[i]);
  return out;
}

// Indices i in [start, end) with flags[i] == 0.
std::vector<std::size_t> collect_unflagged_indices(std::span<const std::uint8_t> flags, std::size_t start,
                                                   std::size_t end);
// (key, list) of each group with at least `min_members` members; the others are freed.
// The order is the map's iteration order.
template <class Map>
auto collect_groups_of_min_size(Map groups, std::size_t min_members) {
  std::vector<std::pair<typename Map::key_type, typename Map::mapped_type>> out;
  for (auto& [key, members] : groups)
    if (members.size() >= min_members) out.emplace_back(key, std::move(members));
  return out;
}

// ---- character tests ----

// ASCII letters and digits, and characters that are Alphabetic or of category Nd, Nl or No.
bool is_alphanumeric(char32_t c);
// Each byte taken as the character of the same code point.
std::u32string collect_alphanumeric_bytes(ByteView bytes);
std::u32string collect_alphanumeric_chars(std::string_view text);

// ---- heading sizes ----

// A step over lines: the first item's font size of the next line whose rendered text
// holds an alphabetic character (ASCII, or U+00AA and above with the Alphabetic
// property), whose first item is bold, and whose first size ÷ r is at least 1.05.
// `render(line)` gives the line's plain text and `first_item(line)` its first item.
bool text_holds_alphabetic(std::string_view text);

template <class Line, class Render, class FirstItem>
class BoldEnlargedLineSizeStep {
 public:
  BoldEnlargedLineSizeStep(std::span<const Line> lines, float r, Render render, FirstItem first_item)
      : lines_(lines), r_(r), render_(std::move(render)), first_item_(std::move(first_item)) {}

  std::optional<float> next() {
    while (pos_ < lines_.size()) {
      const Line& line = lines_[pos_++];
      if (!text_holds_alphabetic(render_(line))) continue;
      const TextItem& first = first_item_(line);
      if (!first.bold || !(first.font_size / r_ >= 1.05f)) continue;
      return first.font_size;
    }
    return std::nullopt;
  }

 private:
  std::span<const Line> lines_;
  float r_;
  Render render_;
  FirstItem first_item_;
  std::size_t pos_ = 0;
};

template <class Line, class Render, class FirstItem>
auto next_bold_enlarged_line_size(std::span<const Line> lines, float r, Render render, FirstItem first_item) {
  return BoldEnlargedLineSizeStep<Line, Render, FirstItem>(lines, r, std::move(render), std::move(first_item));
}

template <class Line, class Render, class FirstItem>
std::vector<float> collect_bold_enlarged_line_sizes(std::span<const Line> lines, float r, Render render,
                                                    FirstItem first_item) {
  auto step = next_bold_enlarged_line_size(lines, r, std::move(render), std::move(first_item));
  std::vector<float> out;
  while (auto size = step.next()) out.push_back(*size);
  return out;
}

}  // namespace pdf_kestrel::lists
