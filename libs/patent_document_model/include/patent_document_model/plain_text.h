#pragma once
// Plain text of the full-text tree: the claims as records of number and
// text, the abstract as one line. White space, wherever text is trimmed or
// collapsed here, is the Unicode White_Space set.

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "patent_document_model/records.h"

namespace pdm {

// Appends each node's text in order, with nothing between neighbours; block
// nodes (lists, definition lists, tables, pre) stand on lines of their own.
void append_nodes_text(std::span<const Node> nodes, std::string& out);
std::string nodes_text(std::span<const Node> nodes);

// The node's own text, then its children's, depth first.
void append_math_text(const MathNode& math, std::string& out);

// A line feed, the text and a line feed, even for an empty text.
void append_text_block(std::string_view text, std::string& out);

// The claim's text items, each trimmed, empty ones dropped, joined by "\n".
std::string claim_text(const Claim& claim);

// Headings and paragraphs, each trimmed, empty ones dropped, joined by "\n\n".
std::string blocks_text(std::span<const Block> blocks);

// The byte length of the white-space character at `at`, or 0.
std::size_t whitespace_length(std::string_view text, std::size_t at) noexcept;
std::string_view trim_whitespace(std::string_view text) noexcept;

// Every run of white space becomes one blank; none at either end.
std::string collapse_whitespace(std::string_view text);

// {"number": n, "text": collapsed text}, or none when the text is empty.
std::optional<nlohmann::ordered_json> claim_record(const Claim& claim);

// The records of the claims, then of the amended claims, in order; claims
// without text are left out, numbers pass as they stand.
nlohmann::ordered_json claim_records(std::span<const Claim> claims,
                                     std::span<const Claim> amended_claims);

}  // namespace pdm
