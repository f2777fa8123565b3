#pragma once
// The shell's HTTP client for the page ("plugin:http|..."): a request is
// prepared by `fetch`, answered by `fetch_send` with its status and headers,
// and its body is read back chunk by chunk with `fetch_read_body`. Each
// transfer runs on a thread of its own and ends with the page that prepared
// it; every address, including each redirect target, must lie inside the
// allow scope.
#include <string_view>

#include "shell/bridge.h"

namespace zentrova::shell {

// The allow scope: any https address, and plain http only to the loopback
// hosts localhost and 127.0.0.1 (any port, any path).
bool http_scope_allows(std::string_view url);

// Answers one "plugin:http|<cmd>" request; false when `cmd` is not one of
// fetch, fetch_send, fetch_read_body, fetch_cancel, fetch_cancel_body.
bool handle_http_command(std::string_view cmd, CommandRequest& request);

}  // namespace zentrova::shell
