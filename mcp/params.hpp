/*
 * Turns a tool call's JSON arguments into typed records and publishes the matching schemas. Each
 * record hands a visitor its key, its field by reference and a description; decode_params uses the
 * first two to store values through the detail::take overloads, while input_schema_for passes the
 * key, the field's kind and the description to a SchemaBuilder. decode_arguments wraps the decoder
 * and turns its DecodeError into a protocol error. A new field needs both a member and a line in
 * `fields`: a member missing from that list is neither decoded nor advertised. The one shared
 * state is the static schema kept per record type.
 */
#pragma once
// The argument records of the 22 tools: one plain structure per tool, filled
// from a `tools/call` request's `arguments` object, and the JSON Schema
// document each one advertises as its tool's `inputSchema`.
//
// A record lists its fields once, in `fields(visitor)`: decoding and the
// schema both walk that list, so they cannot drift apart. A field is
// required exactly when it is a plain std::string; every other field is
// optional and left empty when the key is absent or null.

#include <algorithm>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "core/foundation/jsonio.hpp"
#include "mcp/tool.hpp"

namespace zorv::mcp {

// Nothing here is required, so a null or empty `arguments` decodes to a record with both fields
// empty.
struct ContextParams {
  static constexpr std::string_view kName = "ContextParams";
  static constexpr std::string_view kTool = "zorv_context";
  std::optional<std::string> spec;
  std::optional<std::string> format;
  // The visitor is called as v(name, field, description) in listing order. The field arrives as an
  // lvalue, so one visitor can write into it and another can read its type. The walk has no early
  // exit: a visitor that is finished has to ignore the remaining calls.
  template <class V>
  void fields(V&& v) {
    v("spec", spec, "Optional spec ID or slug to scope context to a specific task.");
    // The default named in the text is not stored: without the key `format` stays empty, and the
    // code that reads the record has to choose the value.
    v("format", format, "Output format: 'toon' (token-optimized, default) or 'json'.");
  }
};

// `summary` is the required key, so {"allow_empty":true} alone ends in "missing field `summary`".
struct SealParams {
  static constexpr std::string_view kName = "SealParams";
  static constexpr std::string_view kTool = "zorv_seal";
  std::string summary;
  std::optional<std::string> spec;
  std::optional<std::string> agent;
  // The optional around the vector keeps "no list given" apart from a list that is given but has
  // no entries.
  std::optional<std::vector<std::string>> paths;
  // Has three states: empty when the key is absent, otherwise the flag the caller sent.
  std::optional<bool> allow_empty;
  template <class V>
  void fields(V&& v) {
    v("summary", summary, "Clear description of what you accomplished.");
    v("spec", spec, "The spec this work belongs to. Omit to auto-scope to your claimed spec.");
    v("agent", agent, "Your agent identity (defaults to 'claude-code').");
    v("paths", paths, "Specific file paths to seal (default: all changes).");
    v("allow_empty", allow_empty, "Allow sealing with zero file changes (metadata-only seal).");
  }
};

// {"description":"x"} alone is refused, because `summary` is a plain string and so has to be
// present.
struct SpecAddParams {
  static constexpr std::string_view kName = "SpecAddParams";
  static constexpr std::string_view kTool = "zorv_spec_add";
  std::string summary;
  std::optional<std::string> description;
  template <class V>
  void fields(V&& v) {
    // The two literals join into one description, and the \n and the escaped quotes are part of
    // the text a client receives.
    v("summary", summary,
      "Brief description of your task (5-15 words). Zorv generates a unique ID automatically.\n"
      "Example: \"Add OAuth2 authentication to login page\"");
    v("description", description, "Optional longer description with implementation details.");
  }
};

// `id` is optional here, unlike in SpecShowParams and SpecReopenParams, so a call without it still
// decodes.
struct SpecDoneParams {
  static constexpr std::string_view kName = "SpecDoneParams";
  static constexpr std::string_view kTool = "zorv_spec_done";
  std::optional<std::string> id;
  std::optional<std::string> summary;
  template <class V>
  void fields(V&& v) {
    v("id", id, "The spec ID or slug to complete (auto-detected if only one active).");
    v("summary", summary, "Optional completion summary.");
  }
};

// The fields are independent: the record has no rule between `completed` and `active`, so a call
// that sets both to true still decodes.
struct StatusParams {
  static constexpr std::string_view kName = "StatusParams";
  static constexpr std::string_view kTool = "zorv_status";
  std::optional<bool> completed;
  std::optional<bool> active;
  std::optional<std::string> agent;
  std::optional<std::string> spec;
  template <class V>
  void fields(V&& v) {
    v("completed", completed, "Show only completed specs.");
    v("active", active, "Show only in-progress specs.");
    v("agent", agent, "Filter by agent name.");
    v("spec", spec, "Detail view of a specific spec.");
  }
};

// With no required field, an empty object decodes and leaves both filters unset.
struct DiffParams {
  static constexpr std::string_view kName = "DiffParams";
  static constexpr std::string_view kTool = "zorv_diff";
  std::optional<std::string> spec;
  std::optional<std::string> agent;
  std::optional<bool> stat;
  template <class V>
  void fields(V&& v) {
    v("spec", spec, "Show changes for a specific spec only.");
    v("agent", agent, "Show changes from a specific agent only.");
    v("stat", stat, "Summary only (file names and line counts).");
  }
};

struct LogParams {
  static constexpr std::string_view kName = "LogParams";
  static constexpr std::string_view kTool = "zorv_log";
  std::optional<std::string> spec;
  std::optional<std::string> agent;
  std::optional<bool> all;
  // Unsigned 32-bit, so the field can hold 0 to 4294967295. Empty means the caller named no limit,
  // which is different from 0.
  std::optional<std::uint32_t> limit;
  template <class V>
  void fields(V&& v) {
    v("spec", spec, "Filter to seals for a specific spec.");
    v("agent", agent, "Filter to seals from a specific agent.");
    v("all", all, "Show complete history (default: recent only).");
    v("limit", limit, "Maximum number of seals to show.");
  }
};

// `seal_id` must be present even when `diff` is the only thing the caller wants to change.
struct ShowParams {
  static constexpr std::string_view kName = "ShowParams";
  static constexpr std::string_view kTool = "zorv_show";
  std::string seal_id;
  std::optional<bool> diff;
  template <class V>
  void fields(V&& v) {
    v("seal_id", seal_id, "The seal ID to inspect (from zorv log).");
    v("diff", diff, "Include full diff output.");
  }
};

struct SpecStatusParams {
  static constexpr std::string_view kName = "SpecStatusParams";
  static constexpr std::string_view kTool = "zorv_spec_status";
  // Plain text as far as the record goes: FieldKind has no kind for a fixed set of choices, so the
  // accepted words reach the client through the description alone.
  std::optional<std::string> state;
  std::optional<std::string> format;
  template <class V>
  void fields(V&& v) {
    v("state", state, "Filter by state: 'active', 'completed', 'committed'.");
    v("format", format, "Output format: 'human' (default) or 'json'.");
  }
};

// A separate type from SpecReopenParams despite the same shape, because kName, kTool and the
// schema are looked up by record type.
struct SpecShowParams {
  static constexpr std::string_view kName = "SpecShowParams";
  static constexpr std::string_view kTool = "zorv_spec_show";
  std::string id;
  template <class V>
  void fields(V&& v) {
    v("id", id, "The spec ID or slug to inspect.");
  }
};

struct SpecReopenParams {
  static constexpr std::string_view kName = "SpecReopenParams";
  static constexpr std::string_view kTool = "zorv_spec_reopen";
  std::string id;
  template <class V>
  void fields(V&& v) {
    v("id", id, "The spec ID or slug to reopen.");
  }
};

struct FinishParams {
  static constexpr std::string_view kName = "FinishParams";
  static constexpr std::string_view kTool = "zorv_finish";
  // One string such as "a,b", not a JSON array; splitting it is left to the code that reads the
  // record.
  std::optional<std::string> specs;
  std::optional<std::string> message;
  std::optional<std::string> strategy;
  std::optional<bool> dry_run;
  template <class V>
  void fields(V&& v) {
    v("specs", specs, "Comma-separated spec IDs to include (default: all completed).");
    v("message", message, "Custom commit message (default: auto-generated).");
    v("strategy", strategy, "Commit strategy: 'single', 'per-spec', or 'grouped'.");
    v("dry_run", dry_run, "Preview what would be committed without doing it.");
  }
};

// The same key `format` lists other words here than in ContextParams, since a description belongs
// to one record and is not shared.
struct SummaryParams {
  static constexpr std::string_view kName = "SummaryParams";
  static constexpr std::string_view kTool = "zorv_summary";
  std::optional<std::string> format;
  template <class V>
  void fields(V&& v) {
    v("format", format, "Output format: 'commit' for commit msg, 'pr' for PR description.");
  }
};

// The single field is required, so an empty or null `arguments` is refused with "missing field
// `seal_id`".
struct RestoreParams {
  static constexpr std::string_view kName = "RestoreParams";
  static constexpr std::string_view kTool = "zorv_restore";
  std::string seal_id;
  template <class V>
  void fields(V&& v) {
    v("seal_id", seal_id, "The seal ID to restore to.");
  }
};

struct ConvergeParams {
  static constexpr std::string_view kName = "ConvergeParams";
  static constexpr std::string_view kTool = "zorv_converge";
  // Held as text, like the `strategy` of FinishParams, but the words listed for the two differ.
  std::optional<std::string> strategy;
  std::optional<bool> dry_run;
  template <class V>
  void fields(V&& v) {
    v("strategy", strategy,
      "Strategy: 'three-way-merge' (default), 'most-recent', 'most-complete'.");
    v("dry_run", dry_run, "Preview convergence result without applying.");
  }
};

// Several of these may be set at once, or none; the record does not rank them.
struct VerifyParams {
  static constexpr std::string_view kName = "VerifyParams";
  static constexpr std::string_view kTool = "zorv_verify";
  std::optional<bool> chain;
  std::optional<bool> all_chains;
  std::optional<std::string> seal;
  template <class V>
  void fields(V&& v) {
    v("chain", chain, "Verify the main seal chain.");
    v("all_chains", all_chains, "Verify all chains (including diverged branches).");
    v("seal", seal, "Verify a specific seal by ID.");
  }
};

struct DoctorParams {
  static constexpr std::string_view kName = "DoctorParams";
  static constexpr std::string_view kTool = "zorv_doctor";
  std::optional<bool> fix;
  template <class V>
  void fields(V&& v) {
    v("fix", fix, "Attempt to fix issues automatically.");
  }
};

// The naming rule for `name` appears in its description and is not encoded in the field's type,
// which can hold other text too.
struct WorkspaceCreateParams {
  static constexpr std::string_view kName = "WorkspaceCreateParams";
  static constexpr std::string_view kTool = "zorv_workspace_create";
  std::string name;
  std::optional<std::string> path;
  std::optional<std::string> specs;
  std::optional<std::string> from;
  template <class V>
  void fields(V&& v) {
    v("name", name, "Workspace name (lowercase, alphanumeric, hyphens).");
    v("path", path, "Directory for the workspace (default: .zorv/ws/<name>/).");
    v("specs", specs, "Assign matching specs (glob or comma-separated IDs).");
    v("from", from, "Create from another workspace's state instead of main.");
  }
};

struct WorkspaceListParams {
  static constexpr std::string_view kName = "WorkspaceListParams";
  static constexpr std::string_view kTool = "zorv_workspace_list";
  std::optional<std::string> format;
  template <class V>
  void fields(V&& v) {
    v("format", format, "Output format: 'human' (default) or 'json'.");
  }
};

// `name` may be left out here, while WorkspaceCreateParams and WorkspaceDeleteParams require it.
struct WorkspaceStatusParams {
  static constexpr std::string_view kName = "WorkspaceStatusParams";
  static constexpr std::string_view kTool = "zorv_workspace_status";
  std::optional<std::string> name;
  std::optional<std::string> format;
  template <class V>
  void fields(V&& v) {
    v("name", name, "Workspace name (default: current workspace).");
    v("format", format, "Output format: 'human' (default) or 'json'.");
  }
};

struct WorkspaceDeleteParams {
  static constexpr std::string_view kName = "WorkspaceDeleteParams";
  static constexpr std::string_view kTool = "zorv_workspace_delete";
  std::string name;
  std::optional<bool> keep_files;
  // Stays empty unless the call sends the key, so losing unsealed changes is something a caller
  // has to ask for explicitly.
  std::optional<bool> discard_unsealed;
  template <class V>
  void fields(V&& v) {
    v("name", name, "Name of the workspace to delete.");
    v("keep_files", keep_files, "Keep the parallel working directory files.");
    v("discard_unsealed", discard_unsealed,
      "Also delete a working directory holding changes no seal records; they are lost. "
      "Without it such a workspace is kept and its unsealed files are named.");
  }
};

// `title` is required and `id` is an override, so {"title":"Fix login"} is a complete call.
struct TaskParams {
  static constexpr std::string_view kName = "TaskParams";
  static constexpr std::string_view kTool = "zorv_task";
  std::string title;
  std::optional<std::string> id;
  template <class V>
  void fields(V&& v) {
    v("title", title, "Task description (used as spec title and prompt suggestion).");
    v("id", id, "Override the auto-derived spec/workspace ID.");
  }
};

// Why an arguments object does not fit its record; the text that follows
// "failed to deserialize parameters: ".
struct DecodeError {
  // For a missing key this is, for example, "missing field `title`"; decode_arguments puts the
  // prefix in front.
  std::string message;
};

namespace detail {

// Each converter takes one JSON value into one field; a failure's message.
std::optional<std::string> take(const json::Json& value, std::string& out);
// The field's static type picks the overload. Supporting another field type takes a converter
// here, a FieldKind and a branch in kind_of; without them the templates below do not compile for
// that record.
std::optional<std::string> take(const json::Json& value, std::optional<std::string>& out);
std::optional<std::string> take(const json::Json& value, std::optional<bool>& out);
std::optional<std::string> take(const json::Json& value, std::optional<std::uint32_t>& out);
std::optional<std::string> take(const json::Json& value,
                                std::optional<std::vector<std::string>>& out);
// Gives the message for `arguments` that is neither null nor an object; `record` receives the
// record's kName.
std::string not_a_struct(const json::Json& value, std::string_view record);

// Text is the kind of a required field; the other four stand for optional ones.
enum class FieldKind { Text, OptionalText, OptionalFlag, OptionalCount, OptionalTextList };

// Maps a field's type to its kind at compile time. The comparison is exact, so callers strip
// references and const first; std::string& would match no branch.
template <class T>
constexpr FieldKind kind_of() {
  if constexpr (std::is_same_v<T, std::string>)
    return FieldKind::Text;
  else if constexpr (std::is_same_v<T, std::optional<std::string>>)
    return FieldKind::OptionalText;
  else if constexpr (std::is_same_v<T, std::optional<bool>>)
    return FieldKind::OptionalFlag;
  else if constexpr (std::is_same_v<T, std::optional<std::uint32_t>>)
    return FieldKind::OptionalCount;
  else {
    // Stops the build when a record gains a field of an unsupported type, instead of advertising
    // it as a text list. It depends on T, so it is checked just for types that reach this branch.
    static_assert(std::is_same_v<T, std::optional<std::vector<std::string>>>);
    return FieldKind::OptionalTextList;
  }
}

// Builds the document in its emitted member order.
class SchemaBuilder {
 public:
  // Call once per field, in the order of the record's list, before finish.
  void add(std::string_view name, FieldKind kind, std::string_view description);
  // Callable on an rvalue only, which marks the builder as used up once the document is made.
  json::Json finish(std::string_view record, std::string_view tool) &&;

 private:
  // Both start as empty containers rather than null, so a record without required fields still has
  // a well-formed list to work with.
  json::Json properties_ = json::Json::object();
  json::Json required_ = json::Json::array();
};

}  // namespace detail

// Walks the object's members in order, skips keys that name no field, stops
// at the first value of the wrong type, then checks the required field.
// A null `arguments` counts as an empty object.
template <class R>
std::expected<R, DecodeError> decode_params(const json::Json& arguments) {
  // Going through the empty object keeps the required check: null gives an empty ContextParams,
  // but for TaskParams it gives "missing field `title`".
  if (arguments.is_null()) return decode_params<R>(json::Json::object());
  if (!arguments.is_object()) {
    return std::unexpected(DecodeError{detail::not_a_struct(arguments, R::kName)});
  }
  R record;
  // Holds the names passed by `fields`, which are string literals, so the views stay valid after
  // the loop over the members.
  std::vector<std::string_view> given;
  for (const auto& [key, value] : arguments.items()) {
    std::optional<std::string> error;
    // Runs the whole field list for each member and acts on the matching name. Names within a
    // record are distinct, so at most one field is written, and an unknown key leaves `error`
    // empty.
    record.fields([&](std::string_view name, auto& field, std::string_view) {
      if (name != key) return;
      given.push_back(name);
      error = detail::take(value, field);
    });
    // Checked before the next member, so a type error is reported ahead of a missing key: a bad
    // `allow_empty` without `summary` reports `allow_empty`.
    if (error) return std::unexpected(DecodeError{std::move(*error)});
  }
  std::optional<std::string> missing;
  record.fields([&](std::string_view name, auto& field, std::string_view) {
    // Decided at compile time from the field's type; optional fields produce no check at all.
    if constexpr (std::is_same_v<std::remove_cvref_t<decltype(field)>, std::string>) {
      // Looks at whether the key was seen, not at the value, so {"summary":""} passes. Testing
      // `missing` first keeps the earliest name should a record have several required fields.
      if (!missing && std::find(given.begin(), given.end(), name) == given.end()) {
        missing = "missing field `" + std::string(name) + "`";
      }
    }
  });
  if (missing) return std::unexpected(DecodeError{std::move(*missing)});
  return record;
}

// The decoding as a tool call answers it: -32602 with the decoder's message.
template <class R>
std::expected<R, ProtocolError> decode_arguments(const json::Json& arguments) {
  // Keeps the plain decoder free of protocol codes; this wrapper is where a DecodeError gets its
  // code and prefix.
  auto record = decode_params<R>(arguments);
  if (!record) {
    return std::unexpected(
        ProtocolError{-32602, "failed to deserialize parameters: " + record.error().message});
  }
  return std::move(*record);
}

// The record's input schema, built on first use and shared from then on.
template <class R>
const json::Json& input_schema_for() {
  // A function-local static in a template: one document per record type, initialised once even
  // when several threads ask first together. The returned reference stays valid until the program
  // ends.
  static const json::Json schema = [] {
    // Exists only so its field list can be walked; the visitor uses each field's type and does not
    // read its value.
    R record;
    detail::SchemaBuilder builder;
    record.fields([&](std::string_view name, auto& field, std::string_view description) {
      builder.add(name, detail::kind_of<std::remove_cvref_t<decltype(field)>>(), description);
    });
    return std::move(builder).finish(R::kName, R::kTool);
  }();
  return schema;
}

}  // namespace zorv::mcp
