#pragma once
// The body of a column download, held whole in memory. Mapped memory that
// grows by remapping (its pages are never copied) and asks for huge pages:
// a column runs to hundreds of MB, and page by page the first touch of that
// much fresh memory costs more than the transfer itself. The mappings of
// bodies that are done with are kept (a few, their pages lent back to the
// system) for the next download.
#include <cstddef>
#include <string_view>

namespace zentrova::columnar {

class ColumnBytes {
 public:
  ColumnBytes() = default;
  explicit ColumnBytes(std::string_view bytes) { (void)append(bytes); }
  ColumnBytes(ColumnBytes&& o) noexcept;
  ColumnBytes& operator=(ColumnBytes&& o) noexcept;
  ColumnBytes(const ColumnBytes&) = delete;
  ColumnBytes& operator=(const ColumnBytes&) = delete;
  ~ColumnBytes();

  // False when the memory cannot be had; the bytes so far stay.
  bool reserve(std::size_t capacity);
  bool append(std::string_view bytes);

  std::string_view view() const { return {data_, size_}; }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  bool operator==(std::string_view other) const { return view() == other; }

 private:
  char* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;  // of the mapping; 0 without one
};

}  // namespace zentrova::columnar
