#pragma once
// Large raw answers handed to the page through shared memory. WebKit reads a
// custom scheme's answer into the page a few kilobytes per main-loop turn,
// which caps a large one far below what memory moves; the page's web-process
// extension instead reads the whole answer from a sealed memory file in one
// go. Each answer waits here under an unguessable id until the page collects
// it, once, or until its page goes. Any thread.
#include <cstddef>
#include <expected>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

namespace zentrova::shell {

// A file descriptor, closed with its owner.
class OwnedFd {
 public:
  OwnedFd() = default;
  explicit OwnedFd(int fd) : fd_(fd) {}
  OwnedFd(OwnedFd&& o) noexcept : fd_(o.release()) {}
  OwnedFd& operator=(OwnedFd&& o) noexcept;
  OwnedFd(const OwnedFd&) = delete;
  OwnedFd& operator=(const OwnedFd&) = delete;
  ~OwnedFd();
  int get() const { return fd_; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_ = -1;
};

enum class SharedAnswerError { no_memory, gone, unknown };
std::string_view shared_answer_error_text(SharedAnswerError error);

class SharedAnswers {
 public:
  // Answers larger than this go through shared memory when the page can
  // collect them; smaller ones cross the scheme fast enough.
  static constexpr std::size_t kThreshold = std::size_t{4} << 20;

  struct Ticket {
    std::string id;
    std::size_t length;
  };
  // Copies `bytes` into a fresh memory file, sealed against any change.
  std::expected<Ticket, SharedAnswerError> put(std::string_view bytes);
  // The answer's memory file, once: the id is forgotten.
  std::expected<OwnedFd, SharedAnswerError> take(std::string_view id);
  // The page is gone: every answer still waiting is freed, and later ones are refused.
  void close();
  std::size_t waiting() const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, OwnedFd, std::less<>> answers_;
  bool closed_ = false;
};

}  // namespace zentrova::shell
