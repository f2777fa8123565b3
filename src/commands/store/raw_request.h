#pragma once
// The request of a command that sends its body as raw bytes and its
// parameters as request headers.
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "store/error.h"

namespace zentrova::store {

struct RawRequest {
  std::map<std::string, std::string> headers;
  // None when the page sent a JSON body instead of bytes.
  std::optional<std::vector<std::uint8_t>> body;
};

// Header values are visible ASCII (0x20..0x7E) and tab only; an absent header
// or any other byte fails with "missing header: <name>".
StoreResult<std::string> request_header_text(const RawRequest& request, std::string_view name);
// "expected raw body" when the body is JSON.
StoreResult<std::span<const std::uint8_t>> request_raw_body(const RawRequest& request);

}  // namespace zentrova::store
