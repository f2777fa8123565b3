#pragma once
// A masked copy of a content stream, of the same length, in which comments,
// string contents and inline image data are blanked, so that a byte scan for
// operators sees operators and non-string operands only. Also the operand
// readers such a scan applies to the unmasked bytes.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "pdf_kestrel/bytes.h"

namespace pdf_kestrel {

// A table of the 256 byte values, true for those in `bytes`: one look-up tells a byte the scans
// pass over from one they act on.
constexpr std::array<bool, 256> byte_table(std::string_view bytes) {
  std::array<bool, 256> t{};
  for (char c : bytes) t[static_cast<std::uint8_t>(c)] = true;
  return t;
}

// Maps a colour-space resource name to its component count, or none.
using ColorSpaceResolver = std::function<std::optional<std::uint32_t>(ByteView name)>;

Bytes mask_content_stream(ByteView bytes, const ColorSpaceResolver& resolver);

std::optional<std::uint32_t> inline_color_space_components(ByteView name);
// Position just after the "EI" ending an inline image, searching from `start`.
std::optional<std::size_t> find_inline_image_end(ByteView bytes, std::size_t start);
// The name operand (without slash, escapes decoded) that ends at `end`, not looking below `lower`.
std::optional<Bytes> name_operand_before(ByteView bytes, std::size_t end, std::size_t lower);
// Number of string bytes in the operand of a text-show operator at `op_pos`.
std::size_t text_operand_byte_count(ByteView bytes, std::size_t op_pos, std::size_t lower);
// The same over a masked copy, whose hex strings are blanked: their digits are read from `content`,
// the unmasked bytes at the same positions.
std::size_t text_operand_byte_count(ByteView masked, ByteView content, std::size_t op_pos, std::size_t lower);
Bytes decode_pdf_name_escapes(ByteView bytes);
// Bytes encoded by the hex digits strictly between `open` and `close`.
std::size_t hex_string_byte_count(ByteView bytes, std::size_t open, std::size_t close);

// The last position below `before` and not below `floor` that holds `want`; a masked string's
// long run of blanks is passed eight bytes at a time.
std::optional<std::size_t> last_byte_before(ByteView bytes, std::uint8_t want, std::size_t before, std::size_t floor);
// Whether the eight bytes from `at` are all spaces.
bool eight_spaces(ByteView bytes, std::size_t at);

bool is_token_boundary(std::uint8_t b);
bool follows_token_boundary(ByteView bytes, std::size_t pos);
bool is_pdf_delimiter_or_whitespace(std::uint8_t b);

// A number operand's text: a sign, digits and at most one point. Up to 15 digits (Short) its value
// is the one std::from_chars rounds it to, read in place without a copy; Long ones need the full
// parse, and Other text (no digits, a second point, any other byte) is no such number.
enum class DecimalShape { Short, Long, Other };
struct ShortDecimal {
  DecimalShape shape = DecimalShape::Other;
  double value = 0;
};
ShortDecimal read_short_decimal(ByteView text);

// The last number (or last N numbers, in source order) before `end`, never looking below `bound`.
std::optional<double> read_trailing_number(ByteView bytes, std::size_t end, std::size_t bound);
template <std::size_t N>
std::optional<std::array<double, N>> read_trailing_numbers(ByteView bytes, std::size_t end, std::size_t bound);

extern template std::optional<std::array<double, 2>> read_trailing_numbers<2>(ByteView, std::size_t, std::size_t);
extern template std::optional<std::array<double, 4>> read_trailing_numbers<4>(ByteView, std::size_t, std::size_t);
extern template std::optional<std::array<double, 6>> read_trailing_numbers<6>(ByteView, std::size_t, std::size_t);

}  // namespace pdf_kestrel
