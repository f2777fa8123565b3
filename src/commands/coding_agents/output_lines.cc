/*
 * Wraps one line of program output in a small JSON record, escaping the line and replacing bytes
 * that are not UTF-8.
 */
#include "commands/coding_agents/output_lines.h"

#include "base/escaped_text.h"
#include "store/text.h"

namespace zentrova::commands::coding_agents {

std::string line_event(std::string_view type, std::string_view line) {
  std::string out;
  // The 24 covers the fixed text and the line's quotes; escapes can still make the string grow.
  out.reserve(line.size() + type.size() + 24);
  out += R"({"type":")";
  // The type is copied unescaped, so callers must pass a word that needs no JSON escaping.
  out += type;
  out += R"(","line":)";
  if (store::is_valid_utf8(line)) {
    base::append_json_string(out, line);
  } else {
    base::append_json_string(out, store::lossy_utf8(line));
  }
  out.push_back('}');
  return out;
}

}  // namespace zentrova::commands::coding_agents
