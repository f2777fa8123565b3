#pragma once
// Tests on the text of a line that the markdown stages ask: does it start a list item or
// a caption, what is its bullet in markdown, and is it set in a monospace font.

#include <string>
#include <string_view>

#include "pdf_kestrel/extractor/layout/records.h"

namespace pdf_kestrel {

// A bullet and a blank, "- ", "* ", "1.", "12)", "3.2", ".5", "a)", "B.", "(a)".
bool is_list_item_start(std::string_view text);
// "Figure 3", "Table (a)", "Fig. ", "Source:" and the other caption words.
bool starts_with_caption_word(std::string_view text);
// A leading bullet (also behind "**", "*" or "<u>") as "- "; leading white space removed.
std::string normalize_bullet_prefix(std::string_view text);
bool is_monospace_font_name(std::string_view name);
// At least 90 per cent of the line's characters are code: in a monospace font, neither
// underlined nor links nor web addresses.
bool line_is_monospace(const TextLine& line);

}  // namespace pdf_kestrel
