#pragma once
// Why a page goes to text recognition: per page, the reason texts in the order they were
// found, each once. The document entry and the garbled-text pass keep such maps.

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace pdf_kestrel {

using ReasonMap = std::map<std::uint32_t, std::vector<std::string>>;

inline constexpr const char* kReasonInvisibleTextLayer = "invisible_text_layer";
inline constexpr const char* kReasonSuspectedGarbledText = "suspected_garbled_text";
inline constexpr const char* kReasonScanned = "scanned";
inline constexpr const char* kReasonVectorText = "vector_text";
// Text shown in a font whose codes map to no characters: the page's words are partly or
// wholly missing from its text.
inline constexpr const char* kReasonUnmappedFont = "unmapped_font_text";
// The page's content could not be interpreted at all.
inline constexpr const char* kReasonUnreadablePage = "unreadable_page";

// Appends the text to the page's list unless the list already holds it.
inline void add_page_reason(ReasonMap& reasons, std::uint32_t page, const std::string& text) {
  auto& list = reasons[page];
  if (std::find(list.begin(), list.end(), text) == list.end()) list.push_back(text);
}

}  // namespace pdf_kestrel
