#pragma once
// Why a page asks for text recognition: the texts of `DocumentMarkdown::page_reasons`
// and of a page's `reason`.

namespace pdf_kestrel {

inline constexpr const char* kReasonInvisibleTextLayer = "invisible_text_layer";
inline constexpr const char* kReasonSuspectedGarbledText = "suspected_garbled_text";
inline constexpr const char* kReasonScanned = "scanned";
inline constexpr const char* kReasonVectorText = "vector_text";
// Text shown in a font whose codes map to no characters: the page's words are partly or
// wholly missing from its text.
inline constexpr const char* kReasonUnmappedFont = "unmapped_font_text";
// The page's content could not be interpreted at all.
inline constexpr const char* kReasonUnreadablePage = "unreadable_page";

}  // namespace pdf_kestrel
