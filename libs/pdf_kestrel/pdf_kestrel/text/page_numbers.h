#pragma once
// Texts and lines that read as a page number.

#include <string_view>

namespace pdf_kestrel {

bool is_page_number_text(std::string_view text);
bool is_page_number_line(std::string_view text);

}  // namespace pdf_kestrel
