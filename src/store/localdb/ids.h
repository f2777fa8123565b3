#pragma once
#include <string>

namespace zentrova::store {

inline constexpr std::string_view kLocalIdPrefix = "l0c";
inline constexpr std::size_t kLocalIdLength = 32;

// "l0c" and 29 characters of [a-z0-9], each drawn uniformly from the 36 with
// a cryptographic random source. Ids from the cloud backend never carry this
// prefix, so it tells local ones apart.
std::string new_local_id();

}  // namespace zentrova::store
