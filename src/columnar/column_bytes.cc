#include "columnar/column_bytes.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <mutex>
#include <utility>
#include <vector>

namespace zentrova::columnar {

namespace {

std::size_t page_rounded(std::size_t n) {
  static const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  return (n + page - 1) / page * page;
}

// Only worth asking for regions that can hold a huge page.
void advise_huge(char* p, std::size_t n) {
  if (n >= (2u << 20)) (void)::madvise(p, n, MADV_HUGEPAGE);
}

// The mappings of bodies that are done with, kept for the next download: a
// sync fetches column after column, and touching pages that are already
// there costs far less than fresh ones. Their pages are lent back to the
// system (MADV_FREE), which takes them when it needs memory.
class SpareMappings {
 public:
  static constexpr std::size_t kKept = 4;  // as many as a sync downloads at once
  static constexpr std::size_t kKeptBytes = 512u << 20;
  static constexpr std::size_t kSmallest = 1u << 20;

  std::pair<char*, std::size_t> take() {
    std::lock_guard lock(mutex_);
    if (spare_.empty()) return {nullptr, 0};
    auto m = spare_.back();
    spare_.pop_back();
    kept_bytes_ -= m.second;
    return m;
  }
  void give(char* p, std::size_t n) {
    if (n >= kSmallest) {
      (void)::madvise(p, n, MADV_FREE);
      std::lock_guard lock(mutex_);
      if (spare_.size() < kKept && kept_bytes_ + n <= kKeptBytes) {
        spare_.emplace_back(p, n);
        kept_bytes_ += n;
        return;
      }
    }
    ::munmap(p, n);
  }

 private:
  std::mutex mutex_;
  std::vector<std::pair<char*, std::size_t>> spare_;
  std::size_t kept_bytes_ = 0;
};

SpareMappings& spare_mappings() {
  static auto* spares = new SpareMappings;  // outlives every body, never torn down
  return *spares;
}

}  // namespace

ColumnBytes::ColumnBytes(ColumnBytes&& o) noexcept
    : data_(std::exchange(o.data_, nullptr)),
      size_(std::exchange(o.size_, 0)),
      capacity_(std::exchange(o.capacity_, 0)) {}

ColumnBytes& ColumnBytes::operator=(ColumnBytes&& o) noexcept {
  if (this != &o) {
    if (data_) spare_mappings().give(data_, capacity_);
    data_ = std::exchange(o.data_, nullptr);
    size_ = std::exchange(o.size_, 0);
    capacity_ = std::exchange(o.capacity_, 0);
  }
  return *this;
}

ColumnBytes::~ColumnBytes() {
  if (data_) spare_mappings().give(data_, capacity_);
}

bool ColumnBytes::reserve(std::size_t capacity) {
  if (capacity <= capacity_) return true;
  if (!data_) {
    if (auto [p, n] = spare_mappings().take(); p) {
      data_ = p;
      capacity_ = n;
      if (capacity <= capacity_) return true;
    }
  }
  const std::size_t want = page_rounded(capacity);
  void* p = data_ ? ::mremap(data_, capacity_, want, MREMAP_MAYMOVE)
                  : ::mmap(nullptr, want, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return false;
  data_ = static_cast<char*>(p);
  capacity_ = want;
  advise_huge(data_, capacity_);
  return true;
}

bool ColumnBytes::append(std::string_view bytes) {
  if (bytes.empty()) return true;
  if (size_ + bytes.size() > capacity_) {
    std::size_t next = capacity_ < 65536 ? 65536 : capacity_;
    while (next < size_ + bytes.size()) next *= 2;
    if (!reserve(next)) return false;
  }
  std::memcpy(data_ + size_, bytes.data(), bytes.size());
  size_ += bytes.size();
  return true;
}

}  // namespace zentrova::columnar
