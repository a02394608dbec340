// `zorv config`: the older settings file .zorv/settings.json, one key at a
// time. Works on the current directory's own .zorv (no workspace pointer).

#include <array>
#include <string>
#include <type_traits>
#include <variant>

#include <fmt/format.h>

#include "cli/admin_handlers.hpp"
#include "cli/output.hpp"
#include "core/foundation/jsonio.hpp"
#include "core/store/settings.hpp"
#include "core/foundation/text.hpp"

namespace zorv::cli {

namespace {

// Reads and changes single keys of the settings file, with one function per subcommand and
// run_config_command choosing among them. Each function first gets the state directory from
// checked_dir and then loads a ZorvSettings from it. Set and unset change that object in memory
// and save it, while get and list only read. The result is printed last, so a success message
// appears only once the save has gone through.
struct SettingKey {
  std::string_view key;
  std::string_view default_text;
};

// Row order of `config list`; the defaults are display texts only.
constexpr std::array<SettingKey, 7> kSettingKeys{{
    {"default_agent", "(not set)"},
    {"default_format", "human"},
    {"enforce_scope", "false"},
    {"convergence.strategy", "escalate"},
    {"convergence.auto_resolve", "false"},
    {"convergence.auto_resolve_min_confidence", "0.85"},
    {"auto_seal_on_exit", "false"},
}};

// Whether a key is valid is decided by ZorvSettings::is_valid_key, not by this table. A new key
// therefore needs a row in kSettingKeys as well, or list leaves it out and get has no default text
// to show for it.
std::string_view default_text_of(std::string_view key) {
  for (const auto& k : kSettingKeys)
    if (k.key == key) return k.default_text;
  return "";
}

// Finds the state directory and, when a key is given, refuses an unknown one before any settings
// are loaded. The directory is checked first, so its error is the one reported when both are
// wrong. `key` is null for list, which names no key.
std::expected<std::filesystem::path, CommandError> checked_dir(const Context& ctx,
                                                               const std::string* key) {
  auto dir = admin::local_state_dir(ctx);
  if (!dir) return dir;
  if (key && !ZorvSettings::is_valid_key(*key)) {
    return std::unexpected(CommandError(fmt::format("unknown setting '{}'", *key)));
  }
  return dir;
}

// settings.json is replaced as a whole, so a reader (every open of the
// repository) never sees a half-written file.
CommandResult save_settings(const ZorvSettings& settings, const std::filesystem::path& dir) {
  if (auto r = settings.save(dir); !r) return std::unexpected(CommandError(r.error()));
  return {};
}

// Trimming serves only the test for an empty default agent; the value itself is passed on with its
// spaces, so ` bob ` reaches settings.set unchanged.
CommandResult cmd_config_set(const Context& ctx, const ConfigCommands::Set& a) {
  auto dir = checked_dir(ctx, &a.key);
  if (!dir) return std::unexpected(dir.error());
  ZorvSettings settings = ZorvSettings::load(*dir);
  // An empty default agent would become the author of every later seal.
  if (a.key == "default_agent" && text::trim(a.value).empty()) {
    return std::unexpected(CommandError(ZorvError::invalid_input(
        "default_agent cannot be empty (use `zorv config unset default_agent` to clear it)")));
  }
  // A value refused here ends the command before the save, so the file stays as it was.
  if (auto r = settings.set(a.key, a.value); !r) return std::unexpected(CommandError(r.error()));
  if (auto r = save_settings(settings, *dir); !r) return r;
  if (a.format == "json") {
    json::Json j = json::Json::object();
    j["key"] = a.key;
    // Echoes the argument as typed rather than reading it back, so it is a JSON string even for
    // keys such as enforce_scope.
    j["value"] = a.value;
    j["status"] = "saved";
    return admin::print_json(ctx, j);
  }
  ctx.write_out(fmt::format("{} {} = {}\n", ctx.green("set"), a.key, a.value));
  return {};
}

CommandResult cmd_config_get(const Context& ctx, const ConfigCommands::Get& a) {
  auto dir = checked_dir(ctx, &a.key);
  if (!dir) return std::unexpected(dir.error());
  const ZorvSettings settings = ZorvSettings::load(*dir);
  const auto value = settings.get(a.key);
  const std::string_view dflt = default_text_of(a.key);
  if (a.format == "json") {
    json::Json j = json::Json::object();
    j["key"] = a.key;
    // Null means that the key is not set; the default is not filled in here. With nothing stored,
    // default_format gives value null, default "human" and source "default", so a script has to
    // fall back by itself.
    j["value"] = json::value_or_null(value);
    j["default"] = dflt;
    j["source"] = value ? "settings" : "default";
    return admin::print_json(ctx, j);
  }
  if (value) {
    ctx.write_out(fmt::format("{}: {}\n", a.key, *value));
  } else {
    ctx.write_out(fmt::format("{}: {} (default: {})\n", a.key, ctx.dim("(not set)"), dflt));
  }
  return {};
}

CommandResult cmd_config_list(const Context& ctx, const ConfigCommands::List& a) {
  auto dir = checked_dir(ctx, nullptr);
  if (!dir) return std::unexpected(dir.error());
  const ZorvSettings settings = ZorvSettings::load(*dir);
  // The JSON form serialises the settings object itself. kSettingKeys shapes the text table only,
  // so a row added there does not change this output.
  if (a.format == "json") return admin::print_json(ctx, to_json(settings));
  auto b = [&](std::string_view t) { return ctx.bold(t); };
  auto d = [&](std::string_view t) { return ctx.dim(t); };
  auto plain = [](std::string_view t) { return std::string(t); };
  // The widths 45 and 15 are repeated in the rows below and have to change together with them, or
  // the columns drift away from their headings.
  std::string out = admin::pad_painted("KEY", 45, b) + " " + admin::pad_painted("VALUE", 15, b) + " " +
                    ctx.bold("DEFAULT") + "\n";
  for (const auto& k : kSettingKeys) {
    const auto value = settings.get(k.key);
    out += admin::pad_right(k.key, 45) + " ";
    out += value ? admin::pad_painted(*value, 15, plain) : admin::pad_painted("(not set)", 15, d);
    out += " " + ctx.dim(k.default_text) + "\n";
  }
  ctx.write_out(out);
  return {};
}

CommandResult cmd_config_unset(const Context& ctx, const ConfigCommands::Unset& a) {
  auto dir = checked_dir(ctx, &a.key);
  if (!dir) return std::unexpected(dir.error());
  ZorvSettings settings = ZorvSettings::load(*dir);
  if (auto r = settings.unset(a.key); !r) return std::unexpected(CommandError(r.error()));
  if (auto r = save_settings(settings, *dir); !r) return r;
  if (a.format == "json") {
    json::Json j = json::Json::object();
    j["key"] = a.key;
    j["status"] = "unset";
    return admin::print_json(ctx, j);
  }
  ctx.write_out(fmt::format("{} {} (reset to default)\n", ctx.green("unset"), a.key));
  return {};
}

}  // namespace

CommandResult run_config_command(const Context& ctx, const ConfigCommands& group) {
  return std::visit(
      [&](const auto& sub) -> CommandResult {
        using T = std::decay_t<decltype(sub)>;
        // Without `if constexpr` every call would be compiled for every alternative, and the
        // argument types would not match. The last branch tests no type: an alternative added to
        // the variant lands in cmd_config_unset until it gets a branch of its own.
        if constexpr (std::is_same_v<T, ConfigCommands::Set>) return cmd_config_set(ctx, sub);
        else if constexpr (std::is_same_v<T, ConfigCommands::Get>) return cmd_config_get(ctx, sub);
        else if constexpr (std::is_same_v<T, ConfigCommands::List>) return cmd_config_list(ctx, sub);
        else return cmd_config_unset(ctx, sub);
      },
      group.value);
}

}  // namespace zorv::cli
