#pragma once
// Texts written out with their special bytes escaped: inside a JSON string,
// and quoted in a log line, where a stray control byte must not break the
// line or pass for the end of the value.
#include <string>
#include <string_view>

namespace zentrova::base {

// Appends `text` (valid UTF-8) as a JSON string: quote, backslash and the
// control bytes escaped (\n, \r, \t by letter, the others as \u00XX), every
// other byte as it stands.
void append_json_string(std::string& out, std::string_view text);

// `text` in double quotes as a log line shows a value: quote and backslash
// escaped, \n, \r, \t and \0 by letter, the other control bytes and DEL as
// \u{hex}; every other byte as it stands.
std::string debug_quoted(std::string_view text);

}  // namespace zentrova::base
