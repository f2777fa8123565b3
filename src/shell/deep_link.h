#pragma once
// Links of the application's own scheme ("zentrova://auth/callback?..."):
// recognised among the arguments of the first start or of a later start that
// forwards them, kept for the front end's "plugin:deep-link|get_current" and
// broadcast as "deep-link://new-url"; and the desktop's registration of this
// program as the handler of the scheme.
//
// Any local process can start the program with any arguments, so they are
// data only: what is not a link of our scheme is dropped here, and a link
// reaches the front end as text and starts nothing by itself.
#include <expected>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zentrova::shell {

class Bridge;

inline constexpr std::string_view kDeepLinkEvent = "deep-link://new-url";

// A scheme as RFC 3986 writes one: a letter, then letters, digits, "+", "-", ".".
bool is_valid_scheme(std::string_view scheme);

// Whether `arg` is a link of one of `schemes`: the scheme (any case), "://",
// then a valid URI of printable UTF-8 no longer than kMaxDeepLinkLength.
inline constexpr std::size_t kMaxDeepLinkLength = 8192;
bool is_deep_link(std::string_view arg, std::span<const std::string> schemes);

// The links among a command line; the first argument (the program) is skipped.
std::vector<std::string> deep_links_in(std::span<const std::string> argv, std::span<const std::string> schemes);

// The links the front end can ask for: those the program was started with,
// replaced by each later batch. Thread-safe.
class DeepLinks {
 public:
  explicit DeepLinks(std::vector<std::string> schemes) : schemes_(std::move(schemes)) {}
  const std::vector<std::string>& schemes() const { return schemes_; }

  // The first start's own command line.
  void start_with(std::span<const std::string> argv);
  std::vector<std::string> current() const;

  // A later start's command line: its links become the current ones and go
  // to every listener of "deep-link://new-url" through `bridge` (when there
  // is one yet; otherwise the page finds them with get_current). Returns the
  // links; none means nothing changed. Main thread (the bridge's).
  std::vector<std::string> receive(std::span<const std::string> argv, Bridge* bridge);

 private:
  std::vector<std::string> schemes_;
  mutable std::mutex mutex_;
  std::vector<std::string> current_;
};

struct DeepLinkError {
  std::string message;
};

// The Exec value of a desktop entry that runs `program` with one address:
// the path quoted as the desktop-entry format requires, then "%u". A path
// the format cannot carry (a line break, a control character) is refused.
std::expected<std::string, DeepLinkError> handler_exec_line(const std::filesystem::path& program);

// The handler's desktop entry (hidden from menus) for every scheme.
std::string handler_desktop_entry(std::string_view name, std::string_view exec, std::span<const std::string> schemes);

// `mimeapps` (the text of a mimeapps.list, possibly empty) with `desktop_id`
// as the default application of each "x-scheme-handler/<scheme>"; every other
// line, comment and group stays as it was.
std::string with_default_handlers(std::string_view mimeapps, std::span<const std::string> schemes,
                                  std::string_view desktop_id);

// XDG_CONFIG_HOME when absolute, else ".config" under HOME (when set and
// non-empty) or under `fallback_home`.
std::optional<std::filesystem::path> config_home_dir(
    const std::function<std::optional<std::string>(std::string_view)>& env,
    const std::function<std::optional<std::string>()>& fallback_home);

struct HandlerRegistration {
  std::string identifier;  // the desktop entry is "<identifier>-handler.desktop"
  std::string name;        // shown by the desktop when it asks which program opens a link
  std::vector<std::string> schemes;
  std::filesystem::path program;      // usually /proc/self/exe resolved
  std::filesystem::path data_home;    // $XDG_DATA_HOME: the entry goes to applications/
  std::filesystem::path config_home;  // $XDG_CONFIG_HOME: mimeapps.list
};

// Writes the desktop entry and makes it the default handler of each scheme
// in mimeapps.list, each file replaced atomically and only when it changes.
std::expected<void, DeepLinkError> register_scheme_handler(const HandlerRegistration& registration);

}  // namespace zentrova::shell
