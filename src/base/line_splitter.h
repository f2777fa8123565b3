#pragma once
// Line framing of a program's output pipe, shared by every reader of one.
#include <algorithm>
#include <cstddef>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace zentrova::base {

// Splits a byte stream into lines at "\n", dropping the "\n" and one "\r"
// just before it; a line may arrive over many reads. A line longer than
// `max_line` bytes is cut to at most that many, at the start of a UTF-8
// character, with `marker` after it; the rest of that line is dropped and
// the next one comes whole. So the bytes held never pass `max_line` + 1,
// whatever a program prints.
class LineSplitter {
 public:
  explicit LineSplitter(std::size_t max_line = std::numeric_limits<std::size_t>::max() - 1,
                        std::string_view marker = {})
      : max_(max_line), marker_(marker) {}

  // Calls `each(line)` for every line the bytes complete, in order; stops
  // and answers false as soon as `each` answers false.
  template <class F>
  bool feed(std::string_view bytes, F&& each) {
    while (!bytes.empty()) {
      auto nl = bytes.find('\n');
      if (dropping_) {
        if (nl == std::string_view::npos) return true;
        dropping_ = false;
        bytes.remove_prefix(nl + 1);
        continue;
      }
      if (nl == std::string_view::npos) {
        // One byte beyond the limit is room for a "\r" that may end the line.
        if (partial_.size() + bytes.size() <= max_ + 1) {
          partial_.append(bytes);
          return true;
        }
        partial_.append(bytes.substr(0, max_ + 1 - partial_.size()));
        dropping_ = true;
        return each(std::string_view(take_cut()));
      }
      bool more;
      if (partial_.empty()) {
        more = deliver(trim_cr(bytes.substr(0, nl)), each);
      } else {
        const std::size_t room = max_ + 1 - partial_.size();
        const bool over = nl > room;
        partial_.append(bytes.substr(0, std::min(nl, room)));
        more = over ? each(std::string_view(cut(partial_))) : deliver(trim_cr(partial_), each);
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
    if (partial_.size() > max_) return take_cut();
    return std::exchange(partial_, {});
  }

 private:
  template <class F>
  bool deliver(std::string_view line, F& each) {
    if (line.size() <= max_) return each(line);
    return each(std::string_view(cut(line)));
  }
  std::string take_cut() {
    auto out = cut(partial_);
    partial_.clear();
    return out;
  }
  // `line` is longer than the limit: what is kept ends before the character
  // that crosses it.
  std::string cut(std::string_view line) const {
    std::size_t n = max_;
    while (n > 0 && (static_cast<unsigned char>(line[n]) & 0xC0) == 0x80) --n;
    std::string out;
    out.reserve(n + marker_.size());
    out.append(line.substr(0, n));
    out.append(marker_);
    return out;
  }
  static std::string_view trim_cr(std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return line;
  }
  std::size_t max_;
  std::string marker_;
  std::string partial_;
  bool dropping_ = false;
};

}  // namespace zentrova::base
