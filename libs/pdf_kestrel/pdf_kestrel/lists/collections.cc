#include "pdf_kestrel/lists/collections.h"

#include <unicode/uchar.h>

#include "pdf_kestrel/text/char_runs.h"
#include "pdf_kestrel/text/code_point_view.h"
#include "pdf_kestrel/text/utf8_text.h"
#include "pdf_kestrel/text/white_space.h"

namespace pdf_kestrel::lists {
namespace {

bool is_pdf_white_space(std::uint8_t b) { return b == 0x09 || b == 0x0A || b == 0x0C || b == 0x0D || b == 0x20; }

bool is_blank(std::string_view text) { return trim_white_space(text).empty(); }

// An indirect object in an array is a reference, not the value it names.
bool is_direct(Object o) {
  try {
    return !o.isIndirect();
  } catch (...) {
    return false;
  }
}

template <class Visit>
void each_cell(CellRows rows, Visit visit) {
  for (const auto& row : rows)
    for (const std::string& cell : row) visit(cell);
}

void push_trimmed_lengths(std::vector<std::uint64_t>& out, std::span<const std::string> cells) {
  for (const std::string& cell : cells) {
    const std::string_view t = trim_white_space(cell);
    if (!t.empty()) out.push_back(t.size());
  }
}

}  // namespace

Bytes collect_non_whitespace_bytes(ByteView bytes) {
  Bytes out;
  for (std::uint8_t b : bytes)
    if (!is_pdf_white_space(b)) out.push_back(b);
  return out;
}

std::vector<std::uint64_t> collect_normal_xref_offsets(const std::map<QPDFObjGen, QPDFXRefEntry>& entries) {
  std::vector<std::uint64_t> out;
  for (const auto& [id, entry] : entries) {
    if (entry.getType() != 1) continue;
    try {
      out.push_back(static_cast<std::uint64_t>(entry.getOffset()));
    } catch (...) {
    }
  }
  return out;
}

std::vector<std::uint32_t> collect_object_stream_numbers(std::span<const Object> objects) {
  std::vector<std::uint32_t> out;
  for (Object o : objects) {
    try {
      if (!o.isStream()) continue;
      const auto type = dict_get(dict_of(o), "/Type");
      if (type && as_name(*type) == "ObjStm") out.push_back(static_cast<std::uint32_t>(o.getObjectID()));
    } catch (...) {
    }
  }
  return out;
}

std::vector<std::uint64_t> absolute_member_offsets(std::span<const std::pair<std::uint32_t, std::uint32_t>> pairs,
                                                   std::uint64_t base) {
  std::vector<std::uint64_t> out;
  out.reserve(pairs.size());
  for (const auto& [number, offset] : pairs) out.push_back(base + offset);
  return out;
}

std::vector<float> collect_pdf_numbers(std::span<const Object> elements) {
  std::vector<float> out;
  for (Object o : elements)
    if (is_direct(o))
      if (auto v = as_f32(o)) out.push_back(*v);
  return out;
}

std::vector<std::string> collect_array_names(std::span<const Object> objects) {
  std::vector<std::string> out;
  for (Object o : objects)
    if (is_direct(o))
      if (auto name = as_name(o)) out.push_back(std::move(*name));
  return out;
}

std::vector<Object> collect_dicts_by_id(const Document& document, std::span<const ObjectId> ids) {
  std::vector<Object> out;
  for (const ObjectId& id : ids) {
    auto o = document.object(id);
    if (!o) continue;
    try {
      if (o->isDictionary()) out.push_back(*o);
    } catch (...) {
    }
  }
  return out;
}

std::vector<Object> collect_dicts_by_id_chain(const Document& document, const std::optional<Object>& first,
                                              std::span<const ObjectId> ids) {
  std::vector<Object> out;
  if (first) out.push_back(*first);
  auto rest = collect_dicts_by_id(document, ids);
  out.insert(out.end(), rest.begin(), rest.end());
  return out;
}

std::vector<float> collect_values_within_limit(std::span<const float> values, float a, float b) {
  std::vector<float> out;
  for (float v : values)
    if (v <= a + b) out.push_back(v);
  return out;
}

std::vector<bool> strong_directions(std::span<const char32_t> chars) {
  std::vector<bool> out;
  for (char32_t c : chars) {
    if (c == kGlueMarker) continue;
    switch (u_charDirection(static_cast<UChar32>(c))) {
      case U_LEFT_TO_RIGHT: out.push_back(false); break;
      case U_RIGHT_TO_LEFT:
      case U_RIGHT_TO_LEFT_ARABIC: out.push_back(true); break;
      default: break;
    }
  }
  return out;
}

std::vector<BidiEntry> chars_to_bidi_entries(std::string_view text) {
  std::vector<BidiEntry> out;
  for (char32_t c : CodePointView(text)) out.push_back(BidiEntry{std::nullopt, c});
  return out;
}

std::vector<std::pair<std::uint64_t, std::string>> collect_unfilled_slots(std::span<const std::uint64_t> slots,
                                                                          std::size_t lo, std::size_t hi) {
  std::vector<std::pair<std::uint64_t, std::string>> out;
  for (std::size_t p = lo; p < hi; ++p)
    if (slots[p] == 0) out.emplace_back(p, std::string());
  return out;
}

std::vector<std::size_t> collect_filled_slot_indices(std::span<const std::uint64_t> slots, std::size_t lo,
                                                     std::size_t hi) {
  std::vector<std::size_t> out;
  for (std::size_t p = lo; p < hi; ++p)
    if (slots[p] != 0) out.push_back(p);
  return out;
}

std::vector<std::pair<std::uint8_t, std::string>> collect_present_code_names(
    std::vector<std::optional<std::string>> names) {
  std::vector<std::pair<std::uint8_t, std::string>> out;
  for (std::size_t i = 0; i < names.size(); ++i)
    if (names[i]) out.emplace_back(static_cast<std::uint8_t>(i % 256), std::move(*names[i]));
  return out;
}

std::vector<std::uint16_t> collect_utf16be_units(std::span<const std::array<std::uint8_t, 2>> pairs) {
  std::vector<std::uint16_t> out;
  out.reserve(pairs.size());
  for (const auto& p : pairs) out.push_back(static_cast<std::uint16_t>(p[0] << 8 | p[1]));
  return out;
}

std::vector<std::vector<std::string_view>> collect_split_words(std::string_view text, std::string_view separators) {
  std::vector<std::vector<std::string_view>> out;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find_first_of(separators, start);
    if (end == std::string_view::npos) end = text.size();
    if (end > start) out.push_back(split_camel_case(text.substr(start, end - start)));
    start = end + 1;
  }
  return out;
}

std::vector<std::uint64_t> collect_nonblank_cell_lengths(std::span<const std::string> leading, CellRows rows,
                                                         std::span<const std::string> trailing) {
  std::vector<std::uint64_t> out;
  push_trimmed_lengths(out, leading);
  for (const auto& row : rows) push_trimmed_lengths(out, row);
  push_trimmed_lengths(out, trailing);
  return out;
}

std::vector<std::uint64_t> collect_nonblank_cell_lengths(CellRows rows) {
  return collect_nonblank_cell_lengths({}, rows, {});
}

std::vector<std::uint64_t> collect_nonblank_cell_lengths_after_skip(CellRows rows, std::size_t n) {
  return collect_nonblank_cell_lengths(rows.subspan(n < rows.size() ? n : rows.size()));
}

std::optional<std::uint64_t> NonblankCharCountStep::next() {
  while (row_ < rows_.size()) {
    const auto& row = rows_[row_];
    if (cell_ >= row.size()) {
      ++row_;
      cell_ = 0;
      continue;
    }
    const std::string& cell = row[cell_++];
    if (!is_blank(cell)) return utf8_char_count(cell);
  }
  return std::nullopt;
}

std::vector<std::uint64_t> collect_nonblank_cell_char_counts(CellRows rows) {
  NonblankCharCountStep step(rows);
  std::vector<std::uint64_t> out;
  while (auto count = step.next()) out.push_back(*count);
  return out;
}

std::vector<const std::string*> collect_nonempty_cell_text_refs(CellRows rows) {
  std::vector<const std::string*> out;
  each_cell(rows, [&](const std::string& cell) {
    if (!cell.empty()) out.push_back(&cell);
  });
  return out;
}

std::vector<const std::string*> collect_nonblank_string_refs(std::span<const std::string> texts) {
  std::vector<const std::string*> out;
  for (const std::string& t : texts)
    if (!is_blank(t)) out.push_back(&t);
  return out;
}

std::vector<std::size_t> collect_unflagged_indices(std::span<const std::uint8_t> flags, std::size_t start,
                                                   std::size_t end) {
  std::vector<std::size_t> out;
  for (std::size_t i = start; i < end; ++i)
    if (flags[i] == 0) out.push_back(i);
  return out;
}

bool is_alphanumeric(char32_t c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  const UChar32 u = static_cast<UChar32>(c);
  if (u_hasBinaryProperty(u, UCHAR_ALPHABETIC)) return true;
  return (U_GET_GC_MASK(u) & (U_GC_ND_MASK | U_GC_NL_MASK | U_GC_NO_MASK)) != 0;
}

std::u32string collect_alphanumeric_bytes(ByteView bytes) {
  std::u32string out;
  for (std::uint8_t b : bytes)
    if (is_alphanumeric(b)) out.push_back(b);
  return out;
}

std::u32string collect_alphanumeric_chars(std::string_view text) {
  std::u32string out;
  for (char32_t c : CodePointView(text))
    if (is_alphanumeric(c)) out.push_back(c);
  return out;
}

bool text_holds_alphabetic(std::string_view text) {
  for (char32_t c : CodePointView(text)) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
    if (c >= 0xAA && u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC)) return true;
  }
  return false;
}

}  // namespace pdf_kestrel::lists
