#pragma once
// What the page may say to the agents' browser. The page is outside input:
// it passes only the DevTools methods the browse driver uses, each with the
// parameters it uses, so that no message opens a file:, chrome: or other
// non-web address, saves a download outside the session's own folder, hands
// the page a file of this computer, or lifts the browser's proxy (the address
// rules themselves live in the relay, `net_filter.h`).
#include <expected>
#include <functional>
#include <string>
#include <string_view>

namespace zentrova::commands::browser {

// Messages above this size are refused unread.
inline constexpr std::size_t kMaxDevtoolsMessage = std::size_t{8} << 20;

// The addresses a page may be opened at or attached to: http and https ones
// (the relay then holds them to public hosts) and the blank page.
bool web_address(std::string_view url);

// Whether the page may attach to a target, by its id.
using WebTarget = std::function<bool(const std::string& target_id)>;

// The message as it goes to the browser, written out again from what was
// checked (so the browser reads exactly what was checked); or why it is
// refused.
std::expected<std::string, std::string> check_devtools_message(std::string_view text, std::string_view download_folder,
                                                               const WebTarget& web_target);

// What a message from the browser tells of its targets ("targetInfo" and
// "targetInfos"): each target's id and whether it is a web one.
void read_targets(std::string_view message, const std::function<void(const std::string& id, bool web)>& note);

}  // namespace zentrova::commands::browser
