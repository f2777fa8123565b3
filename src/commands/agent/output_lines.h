#pragma once
// The output lines of an outside program, as the front end receives them: the
// splitting of a byte stream into lines and the record each line becomes. The
// agent sessions and the one-shot runs share both.
#include <optional>
#include <string>
#include <string_view>

namespace zentrova::commands::agent {

// Appends `text` (valid UTF-8) as a JSON string.
void append_json_string(std::string& out, std::string_view text);

// {"type":<type>,"line":<line>}; bytes that are not UTF-8 become U+FFFD, so a
// program's stray byte costs that byte, not the rest of its output.
std::string line_event(std::string_view type, std::string_view line);

// Splits a byte stream into lines at "\n", dropping the "\n" and one "\r"
// just before it; a line may arrive over many reads.
class LineSplitter {
 public:
  // Calls `each(line)` for every line the bytes complete, in order; stops
  // and answers false as soon as `each` answers false.
  template <class F>
  bool feed(std::string_view bytes, F&& each) {
    while (!bytes.empty()) {
      auto nl = bytes.find('\n');
      if (nl == std::string_view::npos) {
        partial_.append(bytes);
        return true;
      }
      bool more;
      if (partial_.empty()) {
        more = each(trim_cr(bytes.substr(0, nl)));
      } else {
        partial_.append(bytes.substr(0, nl));
        more = each(trim_cr(partial_));
        partial_.clear();
      }
      if (!more) return false;
      bytes.remove_prefix(nl + 1);
    }
    return true;
  }
  // The last line when the stream ended without "\n" after it.
  std::optional<std::string> take_rest();

 private:
  static std::string_view trim_cr(std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return line;
  }
  std::string partial_;
};

}  // namespace zentrova::commands::agent
