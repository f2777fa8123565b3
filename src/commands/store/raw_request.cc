/*
 * Reads a raw-bytes request's parameters and body, turning an unusable one into an io error.
 */
#include "commands/store/raw_request.h"

namespace zentrova::store {

StoreResult<std::string> request_header_text(const RawRequest& request, std::string_view name) {
  auto it = request.headers.find(std::string(name));
  if (it == request.headers.end()) return io_error("missing header: " + std::string(name));
  for (unsigned char c : it->second)
    if (c != '\t' && (c < 0x20 || c > 0x7E)) return io_error("missing header: " + std::string(name));
  return it->second;
}

StoreResult<std::span<const std::uint8_t>> request_raw_body(const RawRequest& request) {
  // Only an absent body fails; an empty one gives an empty span.
  if (!request.body) return io_error("expected raw body");
  // Borrows the request's vector, so the request must outlive the span.
  return std::span<const std::uint8_t>(*request.body);
}

}  // namespace zentrova::store
