#pragma once
// Reading objects through references: the kind of an object, one reference followed,
// stream content and number arrays. Each follows at most one indirect reference and never
// throws.

#include <array>
#include <optional>
#include <string>

#include "pdf_kestrel/bytes.h"
#include "pdf_kestrel/reader/document.h"

namespace pdf_kestrel {

bool is_reference(Object object);
bool is_stream(Object object);

// The target of a reference; nothing for a direct value or a missing target.
std::optional<Object> resolve_once(const Document& document, Object object);
std::optional<Object> deref_dict(const Document& document, Object object);
std::optional<Object> deref_array(const Document& document, Object object);

// Content decoded by its filters, or the raw content when decoding fails.
std::optional<Bytes> load_stream_content(const Document& document, ObjectId id);

// Bytes a content stream may decode to before the page is treated as over budget.
inline constexpr std::size_t kStreamContentCap = 67'108'864;
std::optional<std::array<double, 4>> read_number_array_4(const Document& document, Object dict, const std::string& key);
std::optional<std::array<double, 6>> read_number_array_6(const Document& document, Object dict, const std::string& key);

}  // namespace pdf_kestrel
