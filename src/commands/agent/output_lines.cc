/*
 * Builds the JSON text of a record by hand in one string. The line is made valid UTF-8 first,
 * because the escaping copies bytes from 0x80 up unchanged.
 */
#include "commands/agent/output_lines.h"

#include "store/text.h"

namespace zentrova::commands::agent {

void append_json_string(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  // Start of the stretch not yet copied; it is appended whole when an escape or the end comes.
  std::size_t run = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(text.data() + run, i - run);
    run = i + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        out += "\\u00";
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 15]);
    }
  }
  out.append(text.data() + run, text.size() - run);
  out.push_back('"');
}

// `type` goes in unescaped, so it must hold nothing that JSON escapes.
std::string line_event(std::string_view type, std::string_view line) {
  std::string out;
  out.reserve(line.size() + type.size() + 24);
  out += R"({"type":")";
  out += type;
  out += R"(","line":)";
  if (store::is_valid_utf8(line)) {
    append_json_string(out, line);
  } else {
    append_json_string(out, store::lossy_utf8(line));
  }
  out.push_back('}');
  return out;
}

}  // namespace zentrova::commands::agent
