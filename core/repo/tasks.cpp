// Tasks: a new spec, a workspace of its own and the assignment, in one go.

#include <fmt/format.h>

#include <string>
#include <system_error>

#include "core/foundation/jsonio.hpp"
#include "core/foundation/fsutil.hpp"
#include "core/repo.hpp"
#include "core/repo/specs.hpp"
#include "core/repo/tasks.hpp"
#include "core/repo/workspaces.hpp"
#include "core/foundation/text.hpp"
#include "core/integrations/hooks.hpp"
#include "core/records/workspace.hpp"
#include "core/repo/lifecycle.hpp"
#include "core/repo/project.hpp"

namespace zorv {

namespace {

// The title as a sentence: first character upper-cased (full mapping, so
// one character may become several) and a final full stop.
std::string suggested_prompt(std::string_view title) {
  if (title.empty()) return {};
  const std::string_view first = text::prefix_chars(title, 1);
  std::string out = text::to_upper_root(first);
  out.append(title.substr(first.size()));
  if (!out.ends_with('.')) out.push_back('.');
  return out;
}

}  // namespace

json::Json to_json(const TaskCreationResult& r) {
  json::Json out = json::Json::object();
  out["spec_id"] = r.spec_id;
  out["title"] = r.title;
  out["workspace_path"] = r.workspace_path;
  out["workspace_name"] = r.workspace_name;
  out["suggested_prompt"] = r.suggested_prompt;
  return out;
}

Result<TaskCreationResult> create_task(const Repository& repo, std::string_view title,
                                       const std::optional<std::string>& spec_id) {
  ZORV_TRY_VOID(check_spec_title(title));
  const std::string slug = slugify_title(title);
  const std::string id = spec_id ? *spec_id : generate_spec_id(title);
  const std::string name = spec_id ? *spec_id : slug;

  // A name the workspace would refuse is refused before the spec is written,
  // and so is a .gitignore that leads out of the project: its entry is
  // added by rewriting it, which would copy the file it leads to in.
  ZORV_TRY_VOID(validate_workspace_name(name));
  ZORV_TRY_VOID(project_location(repo.root(), ".gitignore"));
  const std::string workspaces_dir = configured_workspaces_dir(repo.state_dir());
  ZORV_TRY_VOID(check_configured_place(repo.root(), "workspace.root", repo.root() / workspaces_dir));
  ZORV_TRY_VOID(add_spec(repo, Spec::with_slug(id, slug, std::string(title), "")));

  // A spec whose workspace never came to be would be an orphan that blocks
  // the same id: it goes again, the workspace's own error is returned.
  auto workspace = create_workspace(repo, name, repo.root() / workspaces_dir / name, std::nullopt);
  if (!workspace) {
    std::error_code ignored;
    fs::remove(repo.state_dir() / "specs" / (id + ".json"), ignored);
    return fail(std::move(workspace).error());
  }
  ZORV_TRY_VOID(assign_spec_to_workspace(repo, id, workspace->name));
  ZORV_TRY_VOID(ensure_workspaces_gitignored(repo.root(), workspaces_dir));

  TaskCreationResult result;
  result.spec_id = id;
  result.title = std::string(title);
  result.workspace_path = workspace->path;
  result.workspace_name = workspace->name;
  result.suggested_prompt = suggested_prompt(title);
  return result;
}

}  // namespace zorv
