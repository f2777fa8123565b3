/*
 * Picks links of the given schemes out of a command line, keeps the latest batch for the front
 * end, and registers a program with the desktop as the handler of those schemes. An argument has
 * to pass is_deep_link before DeepLinks stores or emits it, and a mutex guards the stored batch.
 * For registration, plain functions first build the Exec value, the desktop entry and the new
 * mimeapps.list as text. register_scheme_handler then ties them together and writes both files
 * through write_if_changed, which leaves an unchanged file alone.
 */
#include "shell/deep_link.h"

#include <glib.h>

#include <algorithm>
#include <cctype>

#include <fmt/format.h>

#include "base/ascii_text.h"
#include "base/atomic_file.h"
#include "base/log.h"
#include "base/read_file.h"
#include "shell/bridge.h"

namespace zentrova::shell {
namespace {

namespace fs = std::filesystem;

bool iequals(std::string_view a, std::string_view b) {
  // std::tolower is undefined for a negative value other than EOF, and a byte from 0x80 up is
  // negative where char is signed, hence the casts.
  return std::ranges::equal(a, b, [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
  });
}

bool has_control_character(std::string_view s) {
  // Without the cast, a signed char would make each byte of a multi-byte UTF-8 character negative,
  // so below 0x20, and non-ASCII text would be refused.
  return std::ranges::any_of(s, [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

std::string mime_key(std::string_view scheme) { return "x-scheme-handler/" + base::ascii_lower(scheme); }

// The desktop's files may be the user's links to their own; still, nothing
// in their place may hold the start.
std::string read_existing(const fs::path& path, std::error_code& ec) {
  // Callers reuse one error_code, so a result left by an earlier call must not be taken for a read
  // failure.
  ec.clear();
  constexpr std::size_t kMaxBytes = 4 * 1024 * 1024;
  auto text = base::read_state_file(path, kMaxBytes, base::Links::follow);
  if (text) return std::move(*text);
  // A missing file is no error: it reads as empty text with ec clear, so a first registration
  // starts from nothing. Any other failure, such as a file over the size limit, sets ec, and the
  // callers then stop instead of replacing contents they could not read.
  if (text.error() != base::StateFileError::missing) ec = std::make_error_code(std::errc::io_error);
  return {};
}

// Replaces `path` only when its text differs, so a start that changes
// nothing leaves the desktop's files alone.
std::expected<void, DeepLinkError> write_if_changed(const fs::path& path, const std::string& text) {
  std::error_code ec;
  std::string old = read_existing(path, ec);
  if (ec) return std::unexpected(DeepLinkError{fmt::format("cannot read {}: {}", path.string(), ec.message())});
  // The existence check tells a missing file from an empty one, since both give empty text in old.
  if (fs::exists(path, ec) && old == text) return {};
  if (auto r = base::write_file_atomic(path, text); !r)
    return std::unexpected(DeepLinkError{fmt::format("cannot write {}: {}", path.string(), r.error().display())});
  return {};
}

}  // namespace

bool is_valid_scheme(std::string_view scheme) {
  if (scheme.empty() || !std::isalpha(static_cast<unsigned char>(scheme.front()))) return false;
  return std::ranges::all_of(scheme, [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
  });
}

bool is_deep_link(std::string_view arg, std::span<const std::string> schemes) {
  // The length limit comes first, so the scans below run over at most kMaxDeepLinkLength bytes.
  // Refusing control characters also refuses an embedded NUL, which would end the C string given
  // to g_uri_is_valid early.
  if (arg.empty() || arg.size() > kMaxDeepLinkLength || has_control_character(arg)) return false;
  auto sep = arg.find("://");
  if (sep == std::string_view::npos) return false;
  auto scheme = arg.substr(0, sep);
  if (std::ranges::none_of(schemes, [&](const std::string& s) { return iequals(s, scheme); })) return false;
  if (!g_utf8_validate(arg.data(), static_cast<gssize>(arg.size()), nullptr)) return false;
  std::string text(arg);
  return g_uri_is_valid(text.c_str(), G_URI_FLAGS_NONE, nullptr) != FALSE;
}

std::vector<std::string> deep_links_in(std::span<const std::string> argv, std::span<const std::string> schemes) {
  std::vector<std::string> out;
  // Starting at 1 skips the program's own name and also makes an empty argv yield no links. Order
  // and repeated links are kept.
  for (std::size_t i = 1; i < argv.size(); ++i)
    if (is_deep_link(argv[i], schemes)) out.push_back(argv[i]);
  return out;
}

void DeepLinks::start_with(std::span<const std::string> argv) {
  // Parsing happens before the lock is taken, so current() waits only for the move.
  auto links = deep_links_in(argv, schemes_);
  std::lock_guard lock(mutex_);
  current_ = std::move(links);
}

std::vector<std::string> DeepLinks::current() const {
  std::lock_guard lock(mutex_);
  return current_;
}

std::vector<std::string> DeepLinks::receive(std::span<const std::string> argv, Bridge* bridge) {
  auto links = deep_links_in(argv, schemes_);
  // A later start without links, such as a plain second launch, leaves the earlier batch in place;
  // start_with, by contrast, stores an empty result too.
  if (links.empty()) return links;
  {
    // The batch is stored before the event goes out, so a listener that asks for the current links
    // finds the new ones. The inner scope releases the mutex before emit, which therefore runs
    // without it.
    std::lock_guard lock(mutex_);
    current_ = links;
  }
  // The links may carry one-time codes: the log gets their number only.
  base::logger("zentrova_desktop_lib::shell")->info("[deep-link] received links count={}", links.size());
  if (bridge) bridge->emit(std::string(kDeepLinkEvent), Json(links));
  return links;
}

std::expected<std::string, DeepLinkError> handler_exec_line(const fs::path& program) {
  const std::string& path = program.native();
  if (path.empty() || has_control_character(path) ||
      !g_utf8_validate(path.data(), static_cast<gssize>(path.size()), nullptr))
    return std::unexpected(DeepLinkError{"the program path cannot be written in a desktop entry"});
  // Quoting: inside double quotes `"`, "`", "$" and "\" take a backslash, and
  // the entry's string escaping doubles every backslash once more; "%" is
  // written "%%" so that it is not read as a field code.
  std::string out = "\"";
  // For example, /opt/a$b%c becomes "/opt/a\\$b%%c" %u. Reading the entry's string turns the two
  // backslashes into one, and unquoting then turns the escaped dollar into a plain one. A
  // backslash in the path needs four for the same reason.
  for (char c : path) {
    switch (c) {
      case '"':
      case '`':
      case '$':
        out += "\\\\";
        out += c;
        break;
      case '\\':
        out += "\\\\\\\\";
        break;
      case '%':
        out += "%%";
        break;
      default:
        out += c;
    }
  }
  out += "\" %u";
  return out;
}

std::string handler_desktop_entry(std::string_view name, std::string_view exec, std::span<const std::string> schemes) {
  std::string mime;
  // Each type ends with a semicolon, the last one included, as the format's lists are written:
  // schemes a and b give x-scheme-handler/a;x-scheme-handler/b;
  for (const auto& s : schemes) mime += mime_key(s) + ";";
  return fmt::format(
      "[Desktop Entry]\n"
      "Type=Application\n"
      "Name={}\n"
      "Exec={}\n"
      "Terminal=false\n"
      "NoDisplay=true\n"
      "MimeType={}\n",
      name, exec, mime);
}

std::string with_default_handlers(std::string_view mimeapps, std::span<const std::string> schemes,
                                  std::string_view desktop_id) {
  constexpr std::string_view kGroup = "[Default Applications]";
  // Keys are in lower case, so schemes that differ only in case share one entry.
  std::vector<std::string> keys;
  for (const auto& s : schemes)
    if (std::ranges::find(keys, mime_key(s)) == keys.end()) keys.push_back(mime_key(s));

  std::vector<std::string_view> lines;
  // A final newline adds no empty line here, and the join at the end puts a newline after each
  // line. Text that already has our entries and ends in a newline therefore comes back identical,
  // and write_if_changed skips the write.
  for (std::size_t pos = 0; pos < mimeapps.size();) {
    auto end = mimeapps.find('\n', pos);
    if (end == std::string_view::npos) end = mimeapps.size();
    lines.push_back(mimeapps.substr(pos, end - pos));
    pos = end + 1;
  }

  std::vector<std::string> out;
  std::vector<bool> written(keys.size(), false);
  bool in_group = false;
  // group_end is an index into out, not into lines, because dropped duplicates make the two
  // differ. Until the final insert, out only grows at its end, so the index stays valid.
  bool in_first_group = false;
  // Where entries still missing go: after the first group's last entry.
  std::optional<std::size_t> group_end;
  for (auto line : lines) {
    auto t = trim(line);
    if (t.starts_with('[')) {
      in_group = t == kGroup;
      // Entries in a repeated group are still rewritten or dropped through in_group, but only the
      // first group moves the insertion point.
      in_first_group = in_group && !group_end;
      out.emplace_back(line);
      if (in_first_group) group_end = out.size();
      continue;
    }
    auto eq = t.find('=');
    if (in_group && eq != std::string_view::npos) {
      auto key = trim(t.substr(0, eq));
      auto it = std::ranges::find_if(keys, [&](const std::string& k) { return iequals(k, key); });
      if (it != keys.end()) {
        auto i = static_cast<std::size_t>(it - keys.begin());
        // A second entry for the same type (a later duplicate group) would
        // leave readers to pick one; only ours stays.
        if (written[i]) continue;
        written[i] = true;
        // The whole line is replaced, so a different handler named there before gives way to
        // desktop_id.
        out.push_back(fmt::format("{}={}", *it, desktop_id));
        if (in_first_group) group_end = out.size();
        continue;
      }
    }
    out.emplace_back(line);
    // Blank lines and comments do not move the insertion point. With the group header,
    // text/html=x.desktop, a blank line and then another header, group_end stays 2, so new entries
    // land directly below text/html and the blank line still separates the groups.
    if (in_first_group && !t.empty() && !t.starts_with('#')) group_end = out.size();
  }

  std::vector<std::string> missing;
  for (std::size_t i = 0; i < keys.size(); ++i)
    if (!written[i]) missing.push_back(fmt::format("{}={}", keys[i], desktop_id));
  if (group_end) {
    out.insert(out.begin() + static_cast<std::ptrdiff_t>(*group_end), missing.begin(), missing.end());
  } else {
    // The new group is set off by one blank line, unless the text is empty or already ends in one.
    if (!out.empty() && !trim(out.back()).empty()) out.emplace_back("");
    out.emplace_back(kGroup);
    out.insert(out.end(), missing.begin(), missing.end());
  }
  std::string text;
  for (const auto& l : out) {
    text += l;
    text += '\n';
  }
  return text;
}

std::optional<fs::path> config_home_dir(const std::function<std::optional<std::string>(std::string_view)>& env,
                                        const std::function<std::optional<std::string>()>& fallback_home) {
  // A relative XDG_CONFIG_HOME is ignored as if it were unset. fallback_home is called only when
  // HOME is unset or empty.
  if (auto xdg = env("XDG_CONFIG_HOME"); xdg && xdg->starts_with('/')) return fs::path(*xdg);
  std::optional<std::string> home = env("HOME");
  if (!home || home->empty()) home = fallback_home();
  if (!home || home->empty()) return std::nullopt;
  return fs::path(*home) / ".config";
}

std::expected<void, DeepLinkError> register_scheme_handler(const HandlerRegistration& r) {
  // All schemes are checked before anything is written, so one bad scheme leaves both files
  // untouched. The check also keeps line breaks, semicolons and equals signs, which would change
  // the structure of these files, out of the keys.
  for (const auto& s : r.schemes)
    if (!is_valid_scheme(s)) return std::unexpected(DeepLinkError{fmt::format("invalid scheme: {:?}", s)});
  if (r.schemes.empty()) return {};
  auto exec = handler_exec_line(r.program);
  if (!exec) return std::unexpected(exec.error());
  const std::string desktop_id = r.identifier + "-handler.desktop";
  // The entry is written before the list that refers to it: if this step fails, mimeapps.list is
  // not pointed at an entry that was never written.
  if (auto w = write_if_changed(r.data_home / "applications" / desktop_id,
                                handler_desktop_entry(r.name, *exec, r.schemes));
      !w)
    return w;

  // A mimeapps.list that is a link into the user's dotfiles stays a link:
  // the file it points to is the one replaced.
  fs::path list = r.config_home / "mimeapps.list";
  std::error_code ec;
  // symlink_status looks at the link itself; status would follow it and never report a symlink.
  if (fs::is_symlink(fs::symlink_status(list, ec))) {
    auto target = fs::weakly_canonical(list, ec);
    if (ec) return std::unexpected(DeepLinkError{fmt::format("cannot resolve {}: {}", list.string(), ec.message())});
    list = target;
  }
  std::string old = read_existing(list, ec);
  if (ec) return std::unexpected(DeepLinkError{fmt::format("cannot read {}: {}", list.string(), ec.message())});
  return write_if_changed(list, with_default_handlers(old, r.schemes, desktop_id));
}

}  // namespace zentrova::shell
