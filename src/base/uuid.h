#pragma once
// Random (version 4) UUIDs for tokens, call ids and temporary names. The
// bytes come from OpenSSL's generator, so a token cannot be guessed from
// earlier ones.
#include <string>

namespace zentrova::base {

// Lower-case "xxxxxxxx-xxxx-4xxx-yxxx-xxxxxxxxxxxx". Aborts only if the
// system's random source is unusable, which nothing later could recover from.
std::string random_uuid_v4();

}  // namespace zentrova::base
