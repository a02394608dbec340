/*
 * Renders each report as text in one of three formats. A typed operation turns its record into
 * JSON and passes it, with a kind word, to the render of its class, which is where the formats
 * differ. formatter_for_project picks the class by name. Rendering failures come back as an error
 * Result, not as text.
 */
#include "core/records/format.hpp"

#include <exception>

#include <fmt/format.h>

#include "core/foundation/jsonio.hpp"
#include "core/records/context.hpp"
#include "core/records/diff.hpp"
#include "core/records/seal.hpp"
#include "core/records/spec.hpp"
#include "core/records/status.hpp"
#include "core/foundation/escape.hpp"
#include "core/foundation/timeutil.hpp"
#include "core/foundation/toon.hpp"

namespace zorv {
namespace {

// Report kind words, as the TOON header names them.
constexpr std::string_view kContext = "context";
// Only the TOON renderer uses these words; both JSON renderers leave the kind parameter unnamed
// and ignore it.
constexpr std::string_view kSealLog = "seal-log";
constexpr std::string_view kSpecList = "spec-list";
constexpr std::string_view kDiff = "diff";
constexpr std::string_view kStatus = "status";

}  // namespace

// ---- the shared rendering step ---------------------------------------------

Result<std::string> JsonFormatter::render(std::string_view, const json::Json& value) const {
  // The Result of the dump is returned as it is, so an error from it reaches the caller without a
  // prefix, unlike in the TOON renderer.
  return json::checked_dump_pretty(value);
}

Result<std::string> JsonCompactFormatter::render(std::string_view, const json::Json& value) const {
  return json::checked_dump_compact(value);
}

Result<std::string> ToonFormatter::render(std::string_view kind, const json::Json& value) const {
  // Encoding comes first, so a failure returns before any header is made. The encoder's message is
  // kept behind a prefix that names the step.
  auto body = toon_encode(value);
  if (!body) return fail(ZorvError::other("TOON encoding failed: " + body.error().message()));
  // The time is taken per report: a formatter may serve several in a row.
  return fmt::format("# zorv {} | project: {} | format: toon | timestamp: {}\n{}", kind,
                     // A directory name may hold a line break; escaped, it
                     // cannot start a line of the document below.
                     project_name_ ? text::escape_controls(*project_name_) : std::string("unknown"),
                     format_rfc3339_seconds(now_utc()), *body);
}

// ---- typed operations --------------------------------------------------------

// Every typed operation is the record's JSON form through the shared step.
#define ZORV_FORMATTER_OPS(Class)                                                         \
  Result<std::string> Class::format_context(const ContextOutput& report) const {          \
    return render(kContext, to_json(report));                                             \
  }                                                                                       \
  Result<std::string> Class::format_seal_log(const std::vector<Seal>& seals) const {      \
    return render(kSealLog, json::record_array(seals));                                            \
  }                                                                                       \
  Result<std::string> Class::format_spec_list(const std::vector<Spec>& specs) const {     \
    return render(kSpecList, json::record_array(specs));                                           \
  }                                                                                       \
  Result<std::string> Class::format_diff(const DiffOutput& diff) const {                  \
    return render(kDiff, to_json(diff));                                                  \
  }                                                                                       \
  Result<std::string> Class::format_status(const StatusOutput& status) const {            \
    return render(kStatus, to_json(status));                                              \
  }

// Each use defines the five operations for one class, which must declare them and have a render
// taking kind and value. A new report needs an entry in the macro and a declaration in each of the
// three classes.
ZORV_FORMATTER_OPS(JsonFormatter)
ZORV_FORMATTER_OPS(JsonCompactFormatter)
ZORV_FORMATTER_OPS(ToonFormatter)

#undef ZORV_FORMATTER_OPS

// ---- selection ---------------------------------------------------------------

bool is_valid_format(std::string_view name) {
  // These names must match the branches of formatter_for_project: a name accepted here without a
  // branch there would pass the check and still yield nullptr.
  return name == "json" || name == "toon" || name == "json-compact";
}

std::unique_ptr<OutputFormatter> formatter_for_project(std::string_view name,
                                                       std::optional<std::string> project_name) {
  if (name == "json") return std::make_unique<JsonFormatter>();
  if (name == "json-compact") return std::make_unique<JsonCompactFormatter>();
  // Only TOON output shows the project name, so the JSON branches ignore it. The formatter takes
  // it over and keeps it for every report it renders.
  if (name == "toon") return std::make_unique<ToonFormatter>(std::move(project_name));
  return nullptr;
}

}  // namespace zorv
