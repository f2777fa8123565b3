/*
 * Builds the table that ties browser command names to their code, with the argument keys they read
 * and the shared BrowserState they work on. Launching, fetching, checking an address and reading a
 * download are handed to the blocking pool; detecting, sending and closing are sync rows. Most
 * rows return a value or an error for the wrapper to turn into the answer, while the fetch row
 * answers through its responder.
 */
#include "commands/browser/browser_rows.h"


#include "commands/browser/browser_commands.h"
#include "commands/browser/browser_session.h"

namespace zentrova::commands::browser {

using namespace kit;

std::vector<CommandRow> browser_rows() {
  return {
      row("browser_detect", Mode::sync,
          wrap([](std::shared_ptr<BrowserState> s) { return browser_detect(s->settings.search_dirs); },
               state<BrowserState>("state"))),
      // Waits for the browser's first answer on its pipe: blocking work.
      row("browser_launch", Mode::async,
          on_blocking_pool(wrap(
              [](std::shared_ptr<BrowserState> s, std::shared_ptr<shell::Channel> channel)
                  -> std::expected<Json, std::string> {
                // The channel is captured by value because the session keeps this sink after the
                // launch has returned. The result of send matters: a false for a browser message
                // ends the session.
                auto info = launch_browser(s, [channel](const Json& record) { return channel->send(record); });
                if (!info) return std::unexpected(info.error());
                return info->to_json();
              },
              state<BrowserState>("state"), channel("onEvent")))),
      row("browser_cdp_send", Mode::sync,
          wrap([](std::shared_ptr<BrowserState> s, const std::string& id,
                  std::string data) { return browser_cdp_send(*s, id, std::move(data)); },
               state<BrowserState>("state"), key<std::string>("sessionId"), key<std::string>("data"))),
      row("browser_close", Mode::sync,
          wrap([](std::shared_ptr<BrowserState> s, const std::string& id) { browser_close(*s, id); },
               state<BrowserState>("state"), key<std::string>("sessionId"))),
      row("browser_fetch_bytes", Mode::async,
          on_blocking_pool(wrap_later(
              [](std::shared_ptr<BrowserState> s, const std::string& url, shell::Responder& responder) {
                FetchLimits limits;
                // The only limit taken from the settings; the resolver, the address rule, the time
                // and the redirect count keep their defaults.
                limits.let_through = s->settings.let_through;
                auto body = browser_fetch_bytes(url, limits);
                if (!body) return responder.reject(Json(body.error()));
                // Sent as finished JSON text, which spares building a Json value for each of up to
                // 52,428,800 bytes.
                responder.resolve_json_text(byte_array_json(*body));
              },
              state<BrowserState>("state"), key<std::string>("url")))),
      // Resolving a name blocks; the answer says whether the page may let a
      // request to that host leave.
      row("browser_check_url", Mode::async,
          on_blocking_pool(wrap(
              [](std::shared_ptr<BrowserState> s, const std::string& url) -> bool {
                // Whatever the check refuses comes out as false; its error text is dropped.
                return check_public_url(url, system_resolver(), is_public_address, s->settings.let_through)
                    .has_value();
              },
              state<BrowserState>("state"), key<std::string>("url")))),
      row("browser_read_download", Mode::async,
          on_blocking_pool(wrap(
              [](std::shared_ptr<BrowserState> s, const std::string& id,
                 const std::string& guid) -> std::expected<Bytes, std::string> {
                auto bytes = browser_read_download(*s, id, guid);
                if (!bytes) return std::unexpected(bytes.error());
                return Bytes{std::move(*bytes)};
              },
              state<BrowserState>("state"), key<std::string>("sessionId"), key<std::string>("guid")))),
  };
}

}  // namespace zentrova::commands::browser
