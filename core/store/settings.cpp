/*
 * Loads, edits and saves the settings kept in settings.json, where a field that is not set is an
 * empty optional and is left out of the file. JSON text goes through parse and from_json into
 * ZorvSettings, and to_json and save take it back. Callers that work with text use get, set and
 * unset with the key names in kKeys, and set checks each value before storing it. Changes stay in
 * memory until save is called. Loading falls back to defaults on any failure, whereas saving
 * reports its errors.
 */
#include "core/store/settings.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <system_error>

#include <fmt/format.h>

#include "core/foundation/jsonio.hpp"
#include "core/foundation/fsutil.hpp"

namespace zorv {

namespace {

// Fields of the nested convergence object are addressed with a dotted name. A new key has to be
// added here and in get, set and unset, which each compare the names themselves.
constexpr std::array<std::string_view, 7> kKeys = {
    "default_agent",
    "default_format",
    "enforce_scope",
    "auto_seal_on_exit",
    "convergence.strategy",
    "convergence.auto_resolve",
    "convergence.auto_resolve_min_confidence",
};

bool is_digit(char c) { return c >= '0' && c <= '9'; }

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Folds ASCII letters only, so the result does not depend on the locale.
bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

// Decimal syntax: [sign] (digits [. digits*] | . digits) [(e|E) [sign] digits],
// or [sign] inf / infinity / nan in any case. Anything else, blanks
// included, is not a number. No locale is involved.
std::optional<double> parse_decimal(std::string_view text) {
  std::string_view s = text;
  bool negative = false;
  // The sign is taken off here because std::from_chars does not accept a leading plus. A second
  // sign, as in "+-1", then finds no digit and is rejected.
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  if (iequals(s, "inf") || iequals(s, "infinity")) {
    return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
  }
  // Infinities and NaN count as numbers here, so set turns them down with its range message and
  // not as an invalid float.
  if (iequals(s, "nan")) return std::numeric_limits<double>::quiet_NaN();

  std::size_t i = 0;
  std::size_t int_digits = 0;
  std::size_t frac_digits = 0;
  // Decimal magnitude of the first significant digit, to tell overflow from
  // underflow when the conversion reports a value out of range.
  std::int64_t magnitude = 0;
  bool seen_significant = false;
  // Leading zeros do not count towards the magnitude: "123" and "00123" both give 3.
  while (i < s.size() && is_digit(s[i])) {
    if (seen_significant || s[i] != '0') {
      seen_significant = true;
      ++magnitude;
    }
    ++int_digits;
    ++i;
  }
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && is_digit(s[i])) {
      if (!seen_significant) {
        // Each zero between the point and the first significant digit lowers the magnitude by one,
        // so "0.001" ends at -2.
        if (s[i] != '0') seen_significant = true;
        else --magnitude;
      }
      ++frac_digits;
      ++i;
    }
  }
  // One digit on either side of the point is enough: "5." and ".5" pass, while "." and "e5" do
  // not.
  if (int_digits == 0 && frac_digits == 0) return std::nullopt;
  std::int64_t exponent = 0;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    bool exp_negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
      exp_negative = s[i] == '-';
      ++i;
    }
    std::size_t exp_digits = 0;
    while (i < s.size() && is_digit(s[i])) {
      // Stops growing once it reaches a thousand million, so a long run of digits cannot overflow.
      // The largest value it can reach is 9,999,999,999, far outside the range of a double, and
      // further digits are checked but not added.
      if (exponent < 1'000'000'000) exponent = exponent * 10 + (s[i] - '0');
      ++exp_digits;
      ++i;
    }
    if (exp_digits == 0) return std::nullopt;
    if (exp_negative) exponent = -exponent;
  }
  // Everything must be consumed, so "0.5 " and "0x1" are rejected.
  if (i != s.size()) return std::nullopt;

  double value = 0.0;
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), value, std::chars_format::general);
  if (ec == std::errc::result_out_of_range) {
    // std::from_chars reports overflow and underflow with the same code and leaves value alone, so
    // the size decides. "1e-400" has magnitude 1 and exponent -400, which gives -399 and so zero.
    // "1e400" gives 401 and so infinity.
    if (!seen_significant || magnitude + exponent <= 0) {
      value = 0.0;  // too small for a double: it rounds to zero
    } else {
      value = std::numeric_limits<double>::infinity();
    }
  } else if (ec != std::errc() || ptr != s.data() + s.size()) {
    return std::nullopt;
  }
  return negative ? -value : value;
}

// Shortest text that reads back as the same double, never in exponent form.
std::string format_confidence(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
  // Large enough for any finite double in fixed form: the largest has 309 digits, and the smallest
  // have over 320 places after the point.
  char buf[400];
  auto [ptr, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  if (ec != std::errc()) return fmt::format("{}", v);
  return std::string(buf, ptr);
}

// Accepts exactly "true" and "false" in lower case. On any other text the field keeps its former
// value.
Result<void> check_bool(std::string_view value, std::optional<bool>& field) {
  if (value == "true") {
    field = true;
  } else if (value == "false") {
    field = false;
  } else {
    return fail(ZorvError::invalid_input(fmt::format("invalid bool '{}' (expected 'true' or 'false')", value)));
  }
  return {};
}

Result<void> unknown_setting(std::string_view key) {
  return fail(ZorvError::invalid_input(fmt::format("unknown setting '{}'", key)));
}

}  // namespace

// An absent key leaves its optional empty. Allowed names and ranges are tested in set, not while
// reading.
Result<ConvergenceSettings> ConvergenceSettings::from_json(const json::Node& node) {
  ZORV_TRY(auto r, json::ObjectReader::open(node, "ConvergenceSettings",
                                            {"strategy", "auto_resolve", "auto_resolve_min_confidence"},
                                            json::UnknownKeys::Skip));
  ConvergenceSettings out;
  ZORV_TRY(out.strategy, r.opt_string("strategy"));
  ZORV_TRY(out.auto_resolve, r.opt_boolean("auto_resolve"));
  ZORV_TRY(out.auto_resolve_min_confidence, r.opt_f64("auto_resolve_min_confidence"));
  return out;
}

Result<ZorvSettings> ZorvSettings::from_json(const json::Node& node) {
  ZORV_TRY(auto r, json::ObjectReader::open(
                       node, "ZorvSettings",
                       {"default_agent", "default_format", "enforce_scope", "convergence", "auto_seal_on_exit"},
                       json::UnknownKeys::Skip));
  ZorvSettings out;
  ZORV_TRY(out.default_agent, r.opt_string("default_agent"));
  ZORV_TRY(out.default_format, r.opt_string("default_format"));
  ZORV_TRY(out.enforce_scope, r.opt_boolean("enforce_scope"));
  // A null convergence is not "unset": only the leaf values may be null.
  if (const json::Node* conv = r.get("convergence")) {
    ZORV_TRY(out.convergence, ConvergenceSettings::from_json(*conv));
  }
  ZORV_TRY(out.auto_seal_on_exit, r.opt_boolean("auto_seal_on_exit"));
  return out;
}

Result<ZorvSettings> ZorvSettings::parse(std::string_view text) {
  ZORV_TRY(auto node, json::parse(text));
  return from_json(node);
}

json::Json to_json(const ConvergenceSettings& s) {
  json::Json j = json::Json::object();
  // These tests ask whether a value is present, not whether it is true, so an explicit false is
  // written and stays distinct from unset.
  if (s.strategy) j["strategy"] = *s.strategy;
  if (s.auto_resolve) j["auto_resolve"] = *s.auto_resolve;
  if (s.auto_resolve_min_confidence) j["auto_resolve_min_confidence"] = *s.auto_resolve_min_confidence;
  return j;
}

json::Json to_json(const ZorvSettings& s) {
  json::Json j = json::Json::object();
  if (s.default_agent) j["default_agent"] = *s.default_agent;
  if (s.default_format) j["default_format"] = *s.default_format;
  if (s.enforce_scope) j["enforce_scope"] = *s.enforce_scope;
  // With nothing set inside, the whole object is left out and no empty one appears in the file.
  if (!s.convergence.empty()) j["convergence"] = to_json(s.convergence);
  if (s.auto_seal_on_exit) j["auto_seal_on_exit"] = *s.auto_seal_on_exit;
  return j;
}

// Has no way to report an error: a missing, unreadable or malformed file gives default settings.
// It is all or nothing, so one field of the wrong type discards the others too.
ZorvSettings ZorvSettings::load(const std::filesystem::path& dir) {
  const auto path = dir / "settings.json";
  if (!path_exists(path)) return {};
  auto text = read_record_text(path, kSettingsFileLimit);
  if (!text) return {};
  auto parsed = parse(*text);
  if (!parsed) return {};
  return std::move(*parsed);
}

ZorvError unreadable_file_update(std::string_view shown, const ZorvError& why) {
  return ZorvError::other(
      fmt::format("cannot update {}: it cannot be read ({}): fix or remove it first", shown, why.message()));
}

std::string shown_state_file(const std::filesystem::path& dir, std::string_view file) {
  // A path with a trailing slash has an empty last component, so its parent is used. Both
  // "/p/.zorv" and "/p/.zorv/" are shown as ".zorv/settings.json".
  const std::filesystem::path d = dir.has_filename() ? dir : dir.parent_path();
  return (d.filename() / file).string();
}

Result<void> ZorvSettings::save(const std::filesystem::path& dir) const {
  // The text is produced first, so a value that cannot be written as JSON fails before the file is
  // touched.
  ZORV_TRY(std::string text, json::checked_dump_pretty(to_json(*this)));
  const auto path = dir / "settings.json";
  // Must come before the rewrite. Settings loaded from a malformed file are plain defaults, and
  // saving them unchecked would replace what the user had written there.
  ZORV_TRY_VOID(check_replaceable(path, shown_state_file(dir, "settings.json"), &ZorvSettings::parse));
  return atomic_rewrite(path, text);
}

bool ZorvSettings::is_valid_key(std::string_view key) {
  for (auto k : kKeys) {
    if (k == key) return true;
  }
  return false;
}

// An empty result means either that the key is unset or that it is unknown; is_valid_key tells the
// two apart.
std::optional<std::string> ZorvSettings::get(std::string_view key) const {
  auto text_of = [](const std::optional<std::string>& v) -> std::optional<std::string> { return v; };
  auto bool_of = [](const std::optional<bool>& v) -> std::optional<std::string> {
    if (!v) return std::nullopt;
    return std::string(*v ? "true" : "false");
  };
  if (key == "default_agent") return text_of(default_agent);
  if (key == "default_format") return text_of(default_format);
  if (key == "enforce_scope") return bool_of(enforce_scope);
  if (key == "auto_seal_on_exit") return bool_of(auto_seal_on_exit);
  if (key == "convergence.strategy") return text_of(convergence.strategy);
  if (key == "convergence.auto_resolve") return bool_of(convergence.auto_resolve);
  if (key == "convergence.auto_resolve_min_confidence") {
    if (!convergence.auto_resolve_min_confidence) return std::nullopt;
    return format_confidence(*convergence.auto_resolve_min_confidence);
  }
  return std::nullopt;
}

// Each branch checks the value before assigning it, so a failed call leaves the settings as they
// were.
Result<void> ZorvSettings::set(std::string_view key, std::string_view value) {
  if (key == "default_agent") {
    default_agent = std::string(value);
    return {};
  }
  if (key == "default_format") {
    if (value != "human" && value != "json") {
      return fail(
          ZorvError::invalid_input(fmt::format("invalid format '{}' (expected 'human' or 'json')", value)));
    }
    default_format = std::string(value);
    return {};
  }
  if (key == "enforce_scope") return check_bool(value, enforce_scope);
  if (key == "auto_seal_on_exit") return check_bool(value, auto_seal_on_exit);
  if (key == "convergence.auto_resolve") return check_bool(value, convergence.auto_resolve);
  if (key == "convergence.strategy") {
    if (value != "escalate" && value != "manual" && value != "orchestrator") {
      return fail(ZorvError::invalid_input(fmt::format(
          "invalid strategy '{}' (expected 'escalate', 'manual', or 'orchestrator')", value)));
    }
    convergence.strategy = std::string(value);
    return {};
  }
  if (key == "convergence.auto_resolve_min_confidence") {
    auto number = parse_decimal(value);
    if (!number) return fail(ZorvError::invalid_input(fmt::format("invalid float '{}'", value)));
    // NaN fails both comparisons and so the range test.
    if (!(*number >= 0.0 && *number <= 1.0)) {
      return fail(ZorvError::invalid_input("confidence must be between 0.0 and 1.0"));
    }
    convergence.auto_resolve_min_confidence = *number;
    return {};
  }
  return unknown_setting(key);
}

// Clearing a field that is already empty succeeds; only an unknown key is an error.
Result<void> ZorvSettings::unset(std::string_view key) {
  if (key == "default_agent") default_agent.reset();
  else if (key == "default_format") default_format.reset();
  else if (key == "enforce_scope") enforce_scope.reset();
  else if (key == "auto_seal_on_exit") auto_seal_on_exit.reset();
  else if (key == "convergence.strategy") convergence.strategy.reset();
  else if (key == "convergence.auto_resolve") convergence.auto_resolve.reset();
  else if (key == "convergence.auto_resolve_min_confidence") convergence.auto_resolve_min_confidence.reset();
  else return unknown_setting(key);
  return {};
}

}  // namespace zorv
