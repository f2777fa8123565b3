#pragma once
// Deciding whether bytes are a PDF, where its header starts, and the byte-level
// repair candidates tried when a first load fails.

#include <optional>
#include <string>
#include <vector>

#include "pdf_kestrel/bytes.h"

namespace pdf_kestrel {

// Offset of the best "%PDF-" header among the first 1024 start positions.
std::optional<std::size_t> has_pdf_header(ByteView bytes);

// Nothing for a PDF, otherwise the text of a NotAPdf error ("file appears to be HTML", ...).
std::optional<std::string> sniff_non_pdf_input(ByteView bytes);

// Appends `candidate` unless it is absent, equal to `input` or equal to one already kept.
void push_repair_candidate(std::vector<Bytes>& candidates, std::optional<Bytes> candidate, ByteView input);

// "%%EO" at the end (after trailing white space) completed to "%%EOF\n".
std::optional<Bytes> eof_completion_candidate(ByteView input);

// A missing or wrong "startxref" completed with the offset of the last "xref" table.
std::optional<Bytes> startxref_completion_candidate(ByteView input);

}  // namespace pdf_kestrel
