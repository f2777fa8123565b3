/*
 * Keeps large answers in sealed memory files and gives each out once by a random id. An answer is
 * copied and sealed without the lock held, and only then stored in the map; collecting it moves
 * the descriptor out to the caller. One mutex guards the map and the closed flag, and once that
 * flag is set both storing and collecting answer `gone`.
 */
#include "shell/shared_answers.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <fmt/format.h>
#include <openssl/rand.h>

#include <cerrno>

namespace zentrova::shell {

// The descriptor held so far is closed before the other's is taken over; without the self check,
// an object moved onto itself would close its own.
OwnedFd& OwnedFd::operator=(OwnedFd&& o) noexcept {
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = o.release();
  }
  return *this;
}

OwnedFd::~OwnedFd() {
  if (fd_ >= 0) ::close(fd_);
}

std::string_view shared_answer_error_text(SharedAnswerError error) {
  switch (error) {
    case SharedAnswerError::no_memory: return "the answer could not be placed in shared memory";
    case SharedAnswerError::gone: return "the page that sent the call has gone";
    case SharedAnswerError::unknown: return "no answer waits in shared memory under this id";
  }
  return "no answer waits in shared memory under this id";
}

namespace {

std::expected<std::string, SharedAnswerError> fresh_id() {
  unsigned char raw[16];
  if (RAND_bytes(raw, sizeof raw) != 1) return std::unexpected(SharedAnswerError::no_memory);
  // Two digits per byte, zero-padded (10 becomes "0a"), so 16 bytes always give 32 characters.
  std::string out;
  for (unsigned char c : raw) out += fmt::format("{:02x}", c);
  return out;
}

}  // namespace

std::expected<SharedAnswers::Ticket, SharedAnswerError> SharedAnswers::put(std::string_view bytes) {
  {
    std::lock_guard lock(mutex_);
    // Spares the copy when the page has already gone. The check is repeated before storing,
    // because close() may run while the file is being filled.
    if (closed_) return std::unexpected(SharedAnswerError::gone);
  }
  OwnedFd fd(memfd_create("zentrova-shared-answer", MFD_CLOEXEC | MFD_ALLOW_SEALING));
  if (fd.get() < 0) return std::unexpected(SharedAnswerError::no_memory);
  // Reserved first, so that a full memory fails here rather than midway.
  if (ftruncate(fd.get(), static_cast<off_t>(bytes.size())) != 0) return std::unexpected(SharedAnswerError::no_memory);
  std::size_t at = 0;
  while (at < bytes.size()) {
    ssize_t n = pwrite(fd.get(), bytes.data() + at, bytes.size() - at, static_cast<off_t>(at));
    if (n < 0 && errno == EINTR) continue;
    // A short write moves `at` on and the loop writes the rest; a write of 0 counts as failure, as
    // it would otherwise repeat forever.
    if (n <= 0) return std::unexpected(SharedAnswerError::no_memory);
    at += static_cast<std::size_t>(n);
  }
  // The web process maps what it is given: nobody may change the bytes or
  // the size under it.
  if (fcntl(fd.get(), F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0)
    return std::unexpected(SharedAnswerError::no_memory);
  auto id = fresh_id();
  if (!id) return std::unexpected(id.error());
  std::lock_guard lock(mutex_);
  if (closed_) return std::unexpected(SharedAnswerError::gone);
  // The id is copied as the key, so it can still be moved into the ticket.
  answers_.emplace(*id, std::move(fd));
  return Ticket{std::move(*id), bytes.size()};
}

std::expected<OwnedFd, SharedAnswerError> SharedAnswers::take(std::string_view id) {
  std::lock_guard lock(mutex_);
  if (closed_) return std::unexpected(SharedAnswerError::gone);
  auto it = answers_.find(id);
  if (it == answers_.end()) return std::unexpected(SharedAnswerError::unknown);
  OwnedFd fd = std::move(it->second);
  answers_.erase(it);
  return fd;
}

void SharedAnswers::close() {
  // Declared before the lock and so destroyed after it: the descriptors are closed once the mutex
  // is free.
  std::map<std::string, OwnedFd, std::less<>> freed;
  std::lock_guard lock(mutex_);
  closed_ = true;
  freed.swap(answers_);
}

std::size_t SharedAnswers::waiting() const {
  std::lock_guard lock(mutex_);
  return answers_.size();
}

}  // namespace zentrova::shell
