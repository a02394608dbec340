/*
 * Converts a skill generation result to JSON; the template list is empty, generation returns an
 * error, and removal returns an empty list without looking at the given path.
 */
#include "core/skills.hpp"

namespace zorv {

// Filled in with the skill texts.
std::span<const SkillTemplate> skill_templates() { return {}; }

Result<SkillGenerateResult> generate_skills(const std::filesystem::path&) {
  return fail(ZorvError::other("skills are not written yet"));
}

Result<std::vector<std::string>> remove_skills(const std::filesystem::path&) {
  return std::vector<std::string>{};
}

json::Json to_json(const SkillGenerateResult& v) {
  json::Json j = json::Json::object();
  j["created"] = v.created;
  j["updated"] = v.updated;
  j["skipped"] = v.skipped;
  return j;
}

}  // namespace zorv
