#pragma once
// Line framing of a program's output pipe, shared by every reader of one.
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace zentrova::base {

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
  std::optional<std::string> take_rest() {
    if (partial_.empty()) return std::nullopt;
    return std::exchange(partial_, {});
  }

 private:
  static std::string_view trim_cr(std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return line;
  }
  std::string partial_;
};

}  // namespace zentrova::base
