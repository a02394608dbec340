/*
 * Turns one tool call into three runs of the program whose order matters: a JSON listing, the
 * creation, then a toon listing. The first listing comes before the creation, so its warning
 * speaks only of specs that were there already. Trouble in that check is swallowed, while a failed
 * creation ends the call with its own outcome. The two public helpers only read text or JSON
 * handed to them and keep no state.
 */
#include "mcp/spec_add.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/foundation/jsonio.hpp"
#include "core/foundation/text.hpp"

namespace zorv::mcp {

std::vector<std::string> unclaimed_spec_ids(const json::Json& listing) {
  std::vector<std::string> ids;
  if (!listing.is_array()) return ids;
  for (const auto& spec : listing) {
    if (!spec.is_object()) continue;
    auto status = spec.find("status");
    if (status == spec.end() || !status->is_string()) continue;
    const auto& state = status->get_ref<const std::string&>();
    if (state != "pending" && state != "in-progress") continue;
    // A cancelled or archived spec is no work to take up.
    if (auto life = spec.find("lifecycle_state");
        life != spec.end() && life->is_string() &&
        (life->get_ref<const std::string&>() == "cancelled" ||
         life->get_ref<const std::string&>() == "archived")) {
      continue;
    }
    // A null or otherwise non-string claimant counts as unclaimed, just like a missing one.
    auto claimed = spec.find("claimed_by");
    if (claimed != spec.end() && claimed->is_string()) continue;
    auto id = spec.find("id");
    if (id != spec.end() && id->is_string()) ids.push_back(id->get<std::string>());
  }
  return ids;
}

std::string created_spec_id(std::string_view creation_text) {
  constexpr std::string_view kMarker = "spec added:";
  std::size_t start = 0;
  // Equality is let in so that empty text, or text ending in a newline, gives one last empty line.
  // The start never passes the size, which substr would answer with an exception.
  while (start <= creation_text.size()) {
    std::size_t end = creation_text.find('\n', start);
    std::string_view line = creation_text.substr(
        start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    // The marker must stand at the very start of the line. "spec added: a1" gives "a1"; a marker
    // with nothing after it gives an empty id, not "unknown".
    if (line.starts_with(kMarker)) return std::string(text::trim(line.substr(kMarker.size())));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return "unknown";
}

namespace {

// The warning about open specs nobody claimed; empty when there are none or
// the listing cannot be had. Nothing of this check is ever reported.
std::string unclaimed_warning(const ToolHost& host) {
  auto listed = host.run_zorv({"spec", "status", "--format=json"});
  if (!listed || listed->is_error) return {};
  // With exceptions switched off, unreadable output comes back as a discarded value, tested next.
  auto listing = json::Json::parse(text::trim(listed->text), nullptr, false);
  if (listing.is_discarded() || !listing.is_array()) return {};
  auto ids = unclaimed_spec_ids(listing);
  if (ids.empty()) return {};
  return fmt::format(
      "WARNING: {} unclaimed spec(s) already exist: [{}]. Did you mean to use `zorv spec claim "
      "<id>` instead "
      "of creating a new spec?",
      ids.size(), fmt::join(ids, ", "));
}

}  // namespace

ToolOutcome zorv_spec_add(const ToolHost& host, const SpecAddParams& params) {
  std::string warning = unclaimed_warning(host);

  // The summary is a positional: after "--" a summary such as "-fix typo"
  // stays the summary.
  std::vector<std::string> create = {"spec", "add", "--agent=" + host.agent_id()};
  if (params.description) create.push_back("--description=" + *params.description);
  create.push_back("--");
  create.push_back(params.summary);
  auto created = host.run_zorv(create);
  if (!created || created->is_error) return created;

  auto listed = host.run_zorv({"spec", "status", "--format=toon"});
  // The spec exists by now, so only a listing that could not be run ends the call here.
  if (!listed) return listed;

  std::string answer = std::string(text::trim(created->text));
  answer += "\n\nspec created: ";
  answer += created_spec_id(created->text);
  answer += "\n\nproject specs:\n";
  answer += text::trim(listed->text);
  if (!warning.empty()) answer += "\n\n" + warning;
  return ToolResult{std::move(answer), false};
}

}  // namespace zorv::mcp
