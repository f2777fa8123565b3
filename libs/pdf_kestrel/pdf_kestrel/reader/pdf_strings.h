#pragma once
// PDF strings as bytes and text: text strings (UTF-16 or PDFDocEncoding), hex digit pairs,
// and byte search.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "pdf_kestrel/bytes.h"

namespace pdf_kestrel {

// A PDF text string: UTF-16 after a byte-order mark (FE FF or FF FE), otherwise PDFDocEncoding.
std::string decode_pdf_text_string(ByteView bytes);
// Where `needle` first stands in `haystack`.
std::optional<std::size_t> find_subslice(ByteView haystack, ByteView needle);

// One step over a string of hex digit pairs; sets `error` on a bad or odd pair.
std::optional<std::uint8_t> next_hex_byte(std::string_view hex, std::size_t& cursor, bool& error);

// Every byte of the digit pairs, or nothing when one pair is bad or a digit is left over.
std::optional<Bytes> collect_hex_bytes(std::string_view hex);

}  // namespace pdf_kestrel
