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
// The page converted to no text at all (nothing drawn as text, or only blanks).
inline constexpr const char* kReasonNoText = "no_text";
// Truncations: the page's text was read only in part, or not at all, because a bound was
// reached. Past 50,000 text items the rest is left out; a content stream of more than
// 1,000,000 operations or of more decompressed bytes than the page may hold is not read; form
// XObjects stop expanding once the page's form budget is spent.
inline constexpr const char* kReasonItemCap = "text_item_cap_reached";
inline constexpr const char* kReasonOperatorCap = "content_operation_cap_reached";
inline constexpr const char* kReasonSizeCap = "content_size_cap_reached";
inline constexpr const char* kReasonFormBudget = "form_budget_reached";

}  // namespace pdf_kestrel
