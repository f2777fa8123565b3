#pragma once
// Integers too long for 64 bits make the reader drop the object holding them;
// for form /BBox arrays that loses the form's text. These repairs overwrite such
// numerals with a saturated value of the same length and bring the objects back.

#include <optional>
#include <vector>

#include "pdf_kestrel/bytes.h"
#include "pdf_kestrel/reader/document.h"

namespace pdf_kestrel {

struct OverlongNumeral {
  std::size_t start = 0;
  std::size_t length = 0;
  bool negative = false;
  bool operator==(const OverlongNumeral&) const = default;
};

std::vector<OverlongNumeral> find_overlong_numerals(ByteView text);
// Whether `bytes` hold a run of digits that starts a token (after a delimiter, white space
// or a sign) and overflows 64 bits: every numeral `find_overlong_numerals` finds in masked
// object text taken from `bytes` is one, so without one there is nothing to saturate.
bool may_hold_overlong_numeral(ByteView bytes);
// "1000000" ("-1000000" when negative) padded with spaces to `length`.
void saturate_numeral(Bytes& buffer, std::size_t offset, std::size_t length, bool negative);

// Object text with comments, string contents and hex strings blanked.
Bytes mask_object_text(ByteView text);
struct ObjectHeader {
  Bytes masked;
  std::size_t after_obj = 0;
};
std::optional<ObjectHeader> parse_object_header(ByteView window, int expected_number);
std::optional<std::size_t> find_top_level_key(ByteView dict_text, std::string_view key);
std::optional<std::pair<std::size_t, std::size_t>> array_extent(ByteView text, std::size_t start);
bool resolves_to_form(int number, int generation, const Document& document);

struct PatchedBytes {
  Bytes bytes;
  std::size_t saturated = 0;
};
std::optional<PatchedBytes> repair_bbox_numerals(ByteView bytes, const Document& document);
std::size_t saturate_object_stream_numerals(Document& document);

struct RecoveredDocument {
  Document document;
  std::size_t saturated = 0;
};
RecoveredDocument recover_overlong_bboxes(Document document, ByteView bytes);
// The same with may_hold_overlong_numeral(bytes) already known.
RecoveredDocument recover_overlong_bboxes(Document document, ByteView bytes, bool file_may_overflow);

}  // namespace pdf_kestrel
