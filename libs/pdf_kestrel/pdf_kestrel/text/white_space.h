#pragma once
// Unicode White_Space at the ends of a text and between its words.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace pdf_kestrel {

// The text without the Unicode White_Space characters at both ends.
std::string_view trim_white_space(std::string_view text);

// The same at one end only.
std::string_view trim_white_space_start(std::string_view text);
std::string_view trim_white_space_end(std::string_view text);

// The words between runs of Unicode White_Space, in order; with a `limit`, only the first
// `limit` of them, the rest of the text unread.
std::vector<std::string_view> split_white_space(std::string_view text, std::size_t limit = SIZE_MAX);
// How many words split_white_space finds, counted no further than one past `limit`: a test
// of a long line's word count reads only its first words.
std::size_t count_white_space_words(std::string_view text, std::size_t limit);

}  // namespace pdf_kestrel
