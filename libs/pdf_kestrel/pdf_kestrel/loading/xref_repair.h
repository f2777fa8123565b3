#pragma once
// Rebuilds classic cross-reference tables whose 20-byte entries lost a byte of
// their line end (19-byte entries), by appending a normalised copy of the whole
// chain of tables and a new "startxref". Reads raw bytes only.

#include <optional>

#include "pdf_kestrel/bytes.h"

namespace pdf_kestrel {

// The input followed by the rewritten tables, or nothing when there is nothing
// to fix or the tables do not have an accepted shape.
std::optional<Bytes> rebuild_xref_table(ByteView input);

// For a file whose cross-reference table and trailer are gone: the input followed by a new
// table of every "N G obj" header found in it (the last definition of a number wins), a
// trailer whose /Root is the last object typed /Catalog, and a "startxref". Nothing when no
// catalog is found.
std::optional<Bytes> scan_objects_xref_table(ByteView input);

// Dictionary-text helpers, exposed for the other byte-level repairs and tests.
namespace dict_text {
std::size_t skip_space_and_comments(ByteView b, std::size_t pos);
// Position after the balanced literal string that starts at `pos` ("("), or nothing when unclosed.
std::optional<std::size_t> skip_literal_string(ByteView b, std::size_t pos);
// [start, end) of the dictionary that starts at `pos` ("<<"), end after ">>".
std::optional<std::pair<std::size_t, std::size_t>> dictionary_extent(ByteView b, std::size_t pos);
// Position after one value at `pos`; nothing on malformed input or nesting deeper than 32.
std::optional<std::size_t> skip_value(ByteView b, std::size_t pos, int depth = 0);
// Position of the value of `key` (with its slash) in the dictionary text, or nothing.
std::optional<std::size_t> lookup_key(ByteView dict, std::string_view key);
}  // namespace dict_text

}  // namespace pdf_kestrel
