#pragma once
// The older per-repository settings file `.zorv/settings.json`. It is read
// leniently (anything wrong gives the empty settings) and is still changed
// one key at a time by the config commands.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/foundation/error.hpp"
#include "core/foundation/fsutil.hpp"
#include "core/foundation/json_read.hpp"

namespace zorv {

struct ConvergenceSettings {
  std::optional<std::string> strategy;
  std::optional<bool> auto_resolve;
  std::optional<double> auto_resolve_min_confidence;

  bool empty() const { return !strategy && !auto_resolve && !auto_resolve_min_confidence; }
  bool operator==(const ConvergenceSettings&) const = default;

  static Result<ConvergenceSettings> from_json(const json::Node& node);
};

struct ZorvSettings {
  std::optional<std::string> default_agent;
  std::optional<std::string> default_format;
  std::optional<bool> enforce_scope;
  ConvergenceSettings convergence;
  std::optional<bool> auto_seal_on_exit;

  bool operator==(const ZorvSettings&) const = default;

  static Result<ZorvSettings> from_json(const json::Node& node);
  // The strict reader behind `load`; its error says why a file is malformed.
  static Result<ZorvSettings> parse(std::string_view text);

  // Reads `dir`/settings.json; a missing, unreadable or malformed file gives
  // the empty settings, silently.
  static ZorvSettings load(const std::filesystem::path& dir);
  // Writes `dir`/settings.json atomically ("{}" for the empty settings).
  // A present file that cannot be read or is malformed is refused rather
  // than replaced: `load` saw it as empty, so a save would lose it.
  Result<void> save(const std::filesystem::path& dir) const;

  static bool is_valid_key(std::string_view key);
  // The value's text form; nothing for an unset field or an unknown key.
  std::optional<std::string> get(std::string_view key) const;
  // Checks the value text for the key; a rejected value leaves the record
  // unchanged. Fails only with InvalidInput.
  Result<void> set(std::string_view key, std::string_view value);
  Result<void> unset(std::string_view key);
};

// The refusal to replace the file shown as `shown`, which cannot be read.
ZorvError unreadable_file_update(std::string_view shown, const ZorvError& why);

// Before a settings or configuration file is replaced: an absent file, or
// one that reads and that `parse` accepts, passes; any other is refused
// (its content would be lost), naming it as `shown`.
template <class Parse>
Result<void> check_replaceable(const std::filesystem::path& path, std::string_view shown, Parse parse) {
  auto current = read_text_file_if_present(path);
  if (!current) return fail(unreadable_file_update(shown, current.error()));
  if (!*current) return {};
  if (auto parsed = parse(**current); !parsed) return fail(unreadable_file_update(shown, parsed.error()));
  return {};
}

// `file` inside the state directory `dir`, as messages show it
// (".zorv/settings.json").
std::string shown_state_file(const std::filesystem::path& dir, std::string_view file);

json::Json to_json(const ConvergenceSettings& s);
json::Json to_json(const ZorvSettings& s);

}  // namespace zorv
