/*
 * Pairs a kind with one text and turns the two into a single message. The named factories fill the
 * text for kinds that carry one, while of() leaves it empty. display() then decides by kind
 * whether the text is the whole message, follows a prefix or is left out.
 */
#pragma once
// The error of the file-saving, window, secrets and update commands, shared by
// the families. It crosses the command boundary as the JSON string of its
// display text.
#include <string>

namespace zentrova::commands::kit {

struct AppError {
  enum class Kind {
    keyring,
    shell,
    io,
    secret_key_not_allowed,
    secret_origin_not_allowed,
    unusable_save_path,
    save_task_failed,
    save_stream_needs_raw_body,
    no_save_stream,
    save_stream_already_open,
    updater,
    no_pending_update,
    invalid_connector_id,
  };
  Kind kind;
  // The carried error's own text, or the rejected key.
  std::string detail;

  static AppError keyring(std::string text) { return {Kind::keyring, std::move(text)}; }
  static AppError shell(std::string text) { return {Kind::shell, std::move(text)}; }
  static AppError io(std::string text) { return {Kind::io, std::move(text)}; }
  static AppError secret_key_not_allowed(std::string key) { return {Kind::secret_key_not_allowed, std::move(key)}; }
  static AppError updater(std::string text) { return {Kind::updater, std::move(text)}; }
  // Suits kinds with a fixed message. With invalid_connector_id the display would end right after
  // "invalid connector id: ".
  static AppError of(Kind k) { return {k, {}}; }

  std::string display() const {
    switch (kind) {
      case Kind::keyring:
      case Kind::shell:
      case Kind::io:
      case Kind::updater: return detail;
      case Kind::secret_key_not_allowed: return "secret key not allowed: " + detail;
      case Kind::secret_origin_not_allowed: return "secret origin not allowed: " + detail;
      case Kind::unusable_save_path: return "save dialog returned an unusable path";
      case Kind::save_task_failed: return "save task failed";
      case Kind::save_stream_needs_raw_body: return "save stream expects a raw body";
      case Kind::no_save_stream: return "no save stream is open";
      case Kind::save_stream_already_open: return "another save stream is already open";
      case Kind::no_pending_update: return "no update is ready to install";
      case Kind::invalid_connector_id: return "invalid connector id: " + detail;
    }
    // Reached only if kind holds a value outside the enumerators. With no default case, compilers
    // can warn about a new kind that lacks a text.
    return detail;
  }
  // Compares kind and detail, so io("x") and shell("x") differ although both display "x".
  bool operator==(const AppError&) const = default;
};

}  // namespace zentrova::commands::kit
