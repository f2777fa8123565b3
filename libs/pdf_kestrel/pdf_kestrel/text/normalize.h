#pragma once
// Extracted text normalised: stray controls and joiners dropped, ligatures expanded,
// typographic spaces made plain; and Unicode lower-casing.

#include <string>
#include <string_view>

namespace pdf_kestrel {

// Drops stray controls and invisible joiners, expands ligatures, turns typographic spaces into U+0020.
// Text with nothing to change (plain ASCII without controls) is handed back, not copied.
std::string normalize_text(std::string text);

// Full Unicode lower-casing (root locale); invalid bytes become U+FFFD.
std::string unicode_lower(std::string_view text);

// ASCII letters lower-cased byte by byte; every other byte kept.
std::string ascii_lower(std::string_view s);

}  // namespace pdf_kestrel
