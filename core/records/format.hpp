#pragma once
// Machine-readable renderings of the five reports (context, seal log, spec
// list, diff, status): indented JSON, one-line JSON and TOON with a header
// line. Human and brief output are rendered by the commands themselves.
//
// Every rendering starts from the record's own JSON form (its `to_json`),
// so all three formats share member order and omissions.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/foundation/error.hpp"
#include "core/foundation/json_read.hpp"

namespace zorv {

// The records rendered; their headers are included where they are formatted.
struct ContextOutput;  // core/records/context.hpp
struct Seal;           // core/records/seal.hpp
struct Spec;           // core/records/spec.hpp
struct DiffOutput;     // core/records/diff.hpp
struct StatusOutput;   // core/records/status.hpp

class OutputFormatter {
 public:
  virtual ~OutputFormatter() = default;

  virtual std::string_view name() const = 0;
  virtual Result<std::string> format_context(const ContextOutput& report) const = 0;
  virtual Result<std::string> format_seal_log(const std::vector<Seal>& seals) const = 0;
  virtual Result<std::string> format_spec_list(const std::vector<Spec>& specs) const = 0;
  virtual Result<std::string> format_diff(const DiffOutput& diff) const = 0;
  virtual Result<std::string> format_status(const StatusOutput& status) const = 0;
};

// "json": two-space indentation, no final line break.
class JsonFormatter final : public OutputFormatter {
 public:
  std::string_view name() const override { return "json"; }
  Result<std::string> format_context(const ContextOutput& report) const override;
  Result<std::string> format_seal_log(const std::vector<Seal>& seals) const override;
  Result<std::string> format_spec_list(const std::vector<Spec>& specs) const override;
  Result<std::string> format_diff(const DiffOutput& diff) const override;
  Result<std::string> format_status(const StatusOutput& status) const override;

 private:
  // The one rendering step behind every typed operation.
  Result<std::string> render(std::string_view kind, const json::Json& value) const;
};

// "json-compact": one line, no whitespace outside strings.
class JsonCompactFormatter final : public OutputFormatter {
 public:
  std::string_view name() const override { return "json-compact"; }
  Result<std::string> format_context(const ContextOutput& report) const override;
  Result<std::string> format_seal_log(const std::vector<Seal>& seals) const override;
  Result<std::string> format_spec_list(const std::vector<Spec>& specs) const override;
  Result<std::string> format_diff(const DiffOutput& diff) const override;
  Result<std::string> format_status(const StatusOutput& status) const override;

 private:
  // The one rendering step behind every typed operation.
  Result<std::string> render(std::string_view kind, const json::Json& value) const;
};

// "toon": "# zorv <kind> | project: <name> | format: toon | timestamp: <UTC>",
// a line feed, then the TOON text. Without a project name the header shows
// "unknown".
class ToonFormatter final : public OutputFormatter {
 public:
  explicit ToonFormatter(std::optional<std::string> project_name = std::nullopt)
      : project_name_(std::move(project_name)) {}

  std::string_view name() const override { return "toon"; }
  Result<std::string> format_context(const ContextOutput& report) const override;
  Result<std::string> format_seal_log(const std::vector<Seal>& seals) const override;
  Result<std::string> format_spec_list(const std::vector<Spec>& specs) const override;
  Result<std::string> format_diff(const DiffOutput& diff) const override;
  Result<std::string> format_status(const StatusOutput& status) const override;

 private:
  // The one rendering step behind every typed operation.
  Result<std::string> render(std::string_view kind, const json::Json& value) const;

  std::optional<std::string> project_name_;
};

// True exactly for "json", "json-compact" and "toon" (case-sensitive, untrimmed).
bool is_valid_format(std::string_view name);

// The formatter for a format name, or nullptr for any other name ("human",
// "brief", "JSON", ...), which the caller renders itself.
std::unique_ptr<OutputFormatter> formatter_for_project(std::string_view name,
                                                       std::optional<std::string> project_name);

}  // namespace zorv
