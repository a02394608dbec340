#include "core/records/workspace.hpp"

namespace zorv {

json::Json to_json(const WorkspaceInfo& info) {
  json::Json out = json::Json::object();
  out["name"] = info.name;
  out["path"] = info.path;
  out["head_seal"] = json::value_or_null(info.head_seal);
  out["spec_count"] = info.spec_count;
  out["is_main"] = info.is_main;
  return out;
}

}  // namespace zorv
