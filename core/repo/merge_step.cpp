#include "core/repo/merge_step.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <utility>

#include "core/convergence/cross_file.hpp"
#include "core/convergence/diff3.hpp"
#include "core/convergence/merge_texts.hpp"
#include "core/convergence/rule_resolver.hpp"
#include "core/repo.hpp"
#include "core/repo/agents.hpp"
#include "core/repo/branches.hpp"
#include "core/repo/diff_restore.hpp"
#include "core/repo/history.hpp"
#include "core/repo/merge_apply.hpp"
#include "core/repo/merge_content.hpp"
#include "core/repo/specs.hpp"
#include "core/store/security.hpp"
#include "core/store/hash.hpp"

namespace zorv {

namespace {

constexpr std::string_view kAccumulated = "accumulated";

// A path's version in a map; null when the version has no such file.
const std::string* version(const FileVersions& files, const std::string& path) {
  auto it = files.find(path);
  return it == files.end() ? nullptr : &it->second;
}

bool same(const std::string* a, const std::string* b) {
  if (!a || !b) return a == b;
  return *a == *b;
}

std::string_view text_of(const std::string* v) {
  return v ? std::string_view(*v) : std::string_view();
}

long percent(double confidence) { return std::lround(confidence * 100.0); }

std::string joined_names(const std::vector<std::string>& names) {
  return fmt::format("{}", fmt::join(names, ", "));
}

void add_distinct(std::vector<std::string>& names, const std::string& name) {
  if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
}

// The object id of a version's bytes; "" for a version without the file.
std::string object_id(const std::string* v) { return v ? hash_bytes(*v) : std::string(); }

// "spec <id> '<title>' by <agents>": whose work a spec is, as a person
// choosing between two sides needs to know it.
std::string describe_spec(const Repository& repo, const std::string& spec_id) {
  auto spec = repo.load_spec(spec_id);
  if (!spec) return fmt::format("spec {}", spec_id);
  std::vector<std::string> agents;
  for (const std::string& seal_id : spec->sealed_by) {
    if (auto seal = repo.load_seal(seal_id)) add_distinct(agents, seal->agent.id);
  }
  std::string out = fmt::format("spec {} '{}'", spec_id, spec->title);
  if (!agents.empty()) out += " by " + joined_names(agents);
  return out;
}

// The trust levels of both sides, or of neither.
std::pair<std::optional<TrustLevel>, std::optional<TrustLevel>> trust_levels(
    const Repository& repo, const std::string& left_spec, const std::string& right_spec) {
  // A spec whose latest author cannot be told (no seal listed, its last
  // seal missing or another spec's, as a spec record merged in from a
  // remote may have it) is untrusted: it may not shed the cap.
  const auto latest = [&](const std::string& spec_id) -> std::optional<std::string> {
    if (auto agent = spec_latest_agent(repo, spec_id)) return agent;
    if (repo.load_spec(spec_id)) return std::string();
    return std::nullopt;
  };
  const auto left = latest(left_spec);
  const auto right = latest(right_spec);
  if (!left || !right) return {std::nullopt, std::nullopt};
  const auto level = [&](const std::string& agent) {
    return agent.empty() ? TrustLevel::Untrusted : granted_trust_level(repo, agent);
  };
  return {level(*left), level(*right)};
}

// The timestamp of a spec's newest seal, when it can be read.
std::optional<Timestamp> latest_seal_time(const Repository& repo, const std::string& spec_id) {
  auto spec = repo.load_spec(spec_id);
  if (!spec || spec->sealed_by.empty()) return std::nullopt;
  auto seal = repo.load_seal(spec->sealed_by.back());
  if (!seal) return std::nullopt;
  return seal->timestamp;
}

// The whole file with every conflict region settled as the pipeline left
// it: its resolution, else its suggestion, else the left side's lines.
// Absent when a region would come out empty (the rebuild keeps both sides
// there) or the regions do not line up with the pipeline's outcomes.
std::optional<std::string> suggested_file(const PipelineInput& input,
                                          const PipelineResult& outcome) {
  const MergeOutcome merged = three_way_merge(input.base, input.left, input.right);
  if (merged.is_clean() || merged.conflicts.size() != outcome.outcomes.size()) return std::nullopt;
  std::vector<RegionResolution> parts(merged.conflicts.size());
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const RegionOutcome& o = outcome.outcomes[i];
    std::vector<std::string>& lines = parts[i].lines;
    if (o.status.is_resolved() || o.proposal) {
      const std::string& text = o.status.is_resolved() ? o.status.content : o.proposal->content;
      for (std::string_view line : merge_lines(text)) lines.emplace_back(line);
    } else {
      lines = merged.conflicts[i].left_lines;
    }
    if (lines.empty()) return std::nullopt;
  }
  return rebuild_with_resolutions(input.base, input.left, input.right, merged.conflicts, parts);
}

// A pipeline record speaks of one conflict region, but the pending file and
// resolve write whole files: the record carries both sides' files and, when
// it has a suggestion, the file with the suggestion in place.
PipelineEscalation pipeline_escalation(const EscalationRecord& record, const PipelineInput& input,
                                       const std::optional<std::string>& suggestion_file) {
  PipelineEscalation e;
  e.file_path = record.file_path;
  e.reason = to_text(record.reason);
  e.conflict_class = std::string(json_text(record.conflict_type));
  e.left_spec = record.left_spec;
  e.right_spec = record.right_spec;
  e.recommended_action = record.recommended_action;
  e.left_content = input.left;
  e.right_content = input.right;
  if (record.suggestion && suggestion_file) {
    e.suggested_content = *suggestion_file;
    e.suggestion_confidence = record.suggestion->confidence;
  }
  return e;
}

// One step's counters and records.
struct Step {
  std::uint64_t auto_merged = 0;
  std::uint64_t conflicts = 0;
  std::vector<std::string> conflict_files;
  std::vector<ResolutionRecord> resolutions;
  bool clean = true;
  bool degraded = false;
};

class FileMerge {
 public:
  FileMerge(MergeRun& run, Step& step, const std::string& right_spec,
            const FileVersions& right_files,
            std::pair<std::optional<TrustLevel>, std::optional<TrustLevel>> trust)
      : run_(run), step_(step), right_spec_(right_spec), right_files_(right_files), trust_(trust) {}

  // After the step: a path the merge now holds both as a file and as the
  // directory of another file cannot be written, so each such file waits
  // for a person. `touched` are the paths this step set, `left_had` those
  // of them the left side held as files before it.
  void escalate_clashes(const std::set<std::string>& touched, const std::set<std::string>& left_had) {
    std::set<std::string> done;
    for (const std::string& path : touched) {
      if (!run_.merged_files.contains(path)) continue;
      if (auto above = file_above(path, run_.merged_files); above && done.insert(*above).second) {
        clash(*above, path, touched.contains(*above) && !left_had.contains(*above));
      }
      if (auto below = file_below(path, run_.merged_files); below && done.insert(path).second) {
        clash(path, *below, !left_had.contains(path));
      }
    }
  }

  // A file both sides moved, each to a name of its own, would stand twice
  // in the merge: the right side's name waits for a person, who keeps one
  // of the two.
  void escalate_renamed_apart(const std::string& from, const std::string& left_name,
                              const std::string& right_name) {
    const std::string* right = version(run_.merged_files, right_name);
    if (!right || settled_by_person(right_name, nullptr, nullptr, right)) return;
    unmergeable(right_name, nullptr, right, "RenamedApart",
                fmt::format("both sides moved '{}', one to '{}', the other to '{}': keep '{}' alone with "
                            "`zorv resolve {} --accept left`, or both with `--accept right`",
                            from, left_name, right_name, left_name, right_name),
                // No side's choice but a person's keeps the file once.
                false);
    // The left side is the work that moved it elsewhere.
    run_.escalations.back().left_work = left_work(left_name);
  }

  // Each file of the step merged apart, but one side's new code in one
  // file may reach a name the other side renamed or removed in another:
  // that file waits for a person. `left_before` holds the left side's
  // version of each code file either side changed, as it stood before
  // the step.
  struct LeftVersion {
    // The text in the run's files where the step leaves it alone, else a
    // copy taken before the step.
    const std::string* text = nullptr;
    std::optional<std::string> copy;
    bool changed = false;  // by the left side, before the step
  };
  std::map<std::string, LeftVersion> left_versions(const std::set<std::string>& right_changed) {
    std::map<std::string, LeftVersion> out;
    for (const std::set<std::string>* paths : {&std::as_const(run_.changed_paths), &right_changed}) {
      for (const std::string& path : *paths) {
        if (out.contains(path)) continue;
        const bool left_changed = run_.changed_paths.contains(path);
        const std::string* text = left_changed ? version(run_.merged_files, path) : run_.base_files.find(path);
        LeftVersion& v = out[path];
        v.changed = left_changed;
        if (text && left_changed && right_changed.contains(path)) {
          v.copy = *text;
          v.text = &*v.copy;
        } else {
          v.text = text;
        }
      }
    }
    return out;
  }

  void escalate_cross_file(const std::map<std::string, LeftVersion>& left_before,
                           const std::set<std::string>& right_changed) {
    std::vector<ProjectFile> project;
    for (const auto& [path, left] : left_before) {
      const std::string* base = run_.base_files.find(path);
      project.push_back({path, base, left.text,
                         right_changed.contains(path) ? version(right_files_, path) : base});
    }
    if (!run_.cross_file_memo) run_.cross_file_memo = make_cross_file_memo();
    // A file neither side changed stands as the base has it.
    const UnchangedFile unchanged = [this](const std::string& path) -> std::optional<std::string> {
      const std::string* text = run_.base_files.find(path);
      return text ? std::optional<std::string>(*text) : std::nullopt;
    };
    const auto problems = cross_file_problems(project, fmt::format("spec '{}'", run_.base_spec),
                                              fmt::format("spec '{}'", right_spec_), run_.cross_file_memo.get(),
                                              &unchanged);
    for (const CrossFileProblem& p : problems) {
      const ProjectFile& f = *std::ranges::find(project, p.path, &ProjectFile::path);
      if (settled_by_person(p.path, f.base, f.left, f.right)) continue;
      // Neither side's file alone mends the use.
      unmergeable(p.path, f.left, f.right, p.kind, p.reason, false);
      // Whose work the left side was before this step added its own.
      run_.escalations.back().left_work =
          left_before.at(p.path).changed ? left_work(p.path, &right_spec_) : label(run_.base_spec);
    }
  }

  void settle(const std::string& path) {
    const std::string* base = run_.base_files.find(path);
    const std::string* left = version(run_.merged_files, path);
    const std::string* right = version(right_files_, path);
    if (same(left, right)) return;
    if (same(left, base)) {
      set_merged(path, right ? std::optional<std::string>(*right) : std::nullopt, false);
      ++step_.auto_merged;
      decide(path, "auto-merged", line_count(text_of(right)), right_spec_, {}, 1.0);
      return;
    }
    if (same(right, base)) return;
    if (settled_by_person(path, base, left, right)) return;
    // Only text is merged line by line, and only over a known base.
    if (!is_text(base) || !is_text(left) || !is_text(right)) {
      unmergeable(path, left, right, "BinaryContent",
                  fmt::format("Choose one version of '{}' by hand — it is not text and is never "
                              "merged line by line",
                              path));
      return;
    }
    if (!base && left && right && !run_.base_lists_every_file) {
      unmergeable(path, left, right, "NoCommonBase",
                  fmt::format("Merge '{}' by hand — no common base of its versions was found",
                              path));
      return;
    }
    pipeline_stage(path, base, left, right);
  }

 private:
  // The settled text of a file one of whose sides deleted it: an empty
  // result stands for the deletion, never for an empty file.
  static std::optional<std::string> settled(std::string text, const std::string* left,
                                            const std::string* right) {
    if (text.empty() && (!left || !right)) return std::nullopt;
    return text;
  }

  static bool is_text(const std::string* v) { return !v || merges_as_text(*v); }

  // `composed`: the text comes from a line merge, not whole from one side.
  void set_merged(const std::string& path, std::optional<std::string> text, bool composed) {
    if (text) {
      run_.merged_files[path] = std::move(*text);
    } else {
      run_.merged_files.erase(path);
    }
    run_.changed_paths.insert(path);
    run_.written_paths.insert(path);
    add_distinct(run_.path_specs[path], right_spec_);
    if (composed) {
      run_.composed_paths.insert(path);
    } else {
      run_.composed_paths.erase(path);
    }
  }

  // A file both sides changed that no line merge may settle: an escalation
  // whose sides are offered only when they are text, then the strategy
  // (unless `pick` is false: no side's version alone is sound there).
  void unmergeable(const std::string& path, const std::string* left, const std::string* right,
                   std::string reason, std::string action, bool pick = true) {
    const auto offered = [](const std::string* v) {
      return offered_text(v ? Content(*v) : Content());
    };
    ++step_.conflicts;
    step_.conflict_files.push_back(path);
    run_.escalations.push_back(file_escalation(
        PipelineEscalation{.file_path = path,
                           .reason = std::move(reason),
                           .conflict_class = "BothModified",
                           .left_spec = run_.base_spec,
                           .right_spec = right_spec_,
                           .recommended_action = std::move(action),
                           .left_content = offered(left),
                           .right_content = offered(right)},
        path, left, right, {}));
    if (pick) {
      strategy_stage(path, left, right);
    } else {
      unresolved(path, left, right);
    }
  }

  // A conflict a person settled with `zorv resolve` over these very
  // versions takes that choice, or the version the person recorded since,
  // whole. A settlement whose file cannot be read settles nothing.
  bool settled_by_person(const std::string& path, const std::string* base,
                         const std::string* left, const std::string* right) {
    const Settlement* s = find_settlement(run_.settlements, path, base, left, right);
    if (!s) return false;
    auto content = settled_content(run_.repo, *s, run_.recorded);
    if (!content) return false;
    std::optional<std::string> chosen = std::move(*content);
    if (chosen && chosen->empty() && (!left || !right)) chosen.reset();
    std::optional<std::string> side;
    if (s->choice == "left") side = s->left_spec;
    if (s->choice == "right") side = s->right_spec;
    ++step_.conflicts;
    step_.conflict_files.push_back(path);
    step_.resolutions.push_back(ResolutionRecord{.path = path,
                                                 .strategy = "settled: zorv resolve --accept " + s->choice,
                                                 .chosen_spec = side,
                                                 .lost_content_warning = std::nullopt});
    decide(path, "settled", line_count(chosen ? std::string_view(*chosen) : std::string_view()),
           side, {}, 1.0);
    ++run_.total_resolutions;
    run_.settled_files[path] = s->object ? *s->object : hash_bytes(s->text.value_or(""));
    set_merged(path, std::move(chosen), false);
    return true;
  }

  // Whose work a side of this step's merge of `path` is.
  const std::string& label(const std::string& spec_id) {
    auto it = run_.work_labels.find(spec_id);
    if (it == run_.work_labels.end()) {
      it = run_.work_labels.emplace(spec_id, describe_spec(run_.repo, spec_id)).first;
    }
    return it->second;
  }

  // `skip`: a spec left out of it.
  std::string left_work(const std::string& path, const std::string* skip = nullptr) {
    std::vector<std::string> parts;
    auto specs = run_.path_specs.find(path);
    if (specs != run_.path_specs.end()) {
      for (const std::string& id : specs->second) {
        if (!skip || id != *skip) parts.push_back(label(id));
      }
    }
    if (parts.empty()) parts.push_back(label(run_.base_spec));
    return fmt::format("{}", fmt::join(parts, " + "));
  }

  // The one escalation a conflicted file gets: `e` with the versions it is
  // between, whose work each side is and where each conflict region stands
  // in each side's file.
  PipelineEscalation file_escalation(PipelineEscalation e, const std::string& path,
                                     const std::string* left, const std::string* right,
                                     const std::vector<ConflictRegion>& regions) {
    e.base_object = object_id(run_.base_files.find(path));
    e.left_object = object_id(left);
    e.right_object = object_id(right);
    e.left_work = left_work(path);
    e.right_work = label(right_spec_);
    const auto content = [](const std::string* v) { return v ? Content(*v) : Content(); };
    e.regions = conflict_places(regions, content(run_.base_files.find(path)), content(left), content(right));
    return e;
  }

  void decide(const std::string& path, std::string decision, std::uint64_t lines,
              std::optional<std::string> chosen, std::vector<FileAlternative> alternatives,
              std::optional<double> confidence) {
    run_.file_decisions.push_back(FileDecision{.path = path,
                                               .decision = std::move(decision),
                                               .chosen_lines = lines,
                                               .chosen_spec = std::move(chosen),
                                               .alternatives = std::move(alternatives),
                                               .confidence = confidence});
  }

  std::vector<FileAlternative> composed(const std::string* left, const std::string* right,
                                        double confidence) const {
    const std::string reason = fmt::format("composed (confidence: {}%)", percent(confidence));
    return {{std::string(kAccumulated), line_count(text_of(left)), reason},
            {right_spec_, line_count(text_of(right)), reason}};
  }

  // A file left in conflict: the left text stays.
  void unresolved(const std::string& path, const std::string* left, const std::string* right) {
    const bool escalate = run_.strategy == ConvergenceStrategy::Escalate;
    decide(path, escalate ? "escalated" : "conflict-unresolved", 0, std::nullopt,
           {{std::string(kAccumulated), line_count(text_of(left)), "left side (accumulated)"},
            {right_spec_, line_count(text_of(right)), "right side (diverged)"}},
           0.0);
    run_.clean = false;
    step_.clean = false;
  }

  // `file` is a file on one side and on the other a directory holding
  // `below`: the side without the file is offered, which keeps the directory.
  void clash(const std::string& file, const std::string& below, bool file_from_right) {
    const std::string* text = version(run_.merged_files, file);
    const std::string* left = file_from_right ? nullptr : text;
    const std::string* right = file_from_right ? text : nullptr;
    if (settled_by_person(file, run_.base_files.find(file), left, right)) return;
    unmergeable(file, left, right, "FileDirectoryClash",
                fmt::format("'{}' is a file on one side and on the other a directory holding '{}': keep "
                            "the directory with `zorv resolve {} --accept {}`, or rename or remove one of "
                            "them where it was made and seal that",
                            file, below, file, file_from_right ? "left" : "right"),
                false);
  }

  // A merged output rejected by the stacking guard: the file stays in
  // conflict with the left text and counts as no resolution.
  void rejected(const std::string& path, const std::string* left, const std::string* right,
                std::string_view warning_format) {
    run_.warnings.push_back(fmt::format(fmt::runtime(warning_format), path));
    step_.degraded = true;
    unresolved(path, left, right);
  }

  void pipeline_stage(const std::string& path, const std::string* base, const std::string* left,
                      const std::string* right) {
    PipelineInput input{.file_path = path,
                        .base = std::string(text_of(base)),
                        .left = std::string(text_of(left)),
                        .right = std::string(text_of(right)),
                        .left_spec = run_.base_spec,
                        .right_spec = right_spec_,
                        .spec_context = std::nullopt,
                        .left_trust = trust_.first,
                        .right_trust = trust_.second};
    // The pipeline and the fallback check the same texts of this file.
    MergeTexts texts(path);
    PipelineResult outcome = run_.pipeline.run(input, &texts);
    if (outcome.traceability) run_.traceability_reports.push_back(*outcome.traceability);
    // A result without merged text has settled nothing.
    if (outcome.success && outcome.merged_content) {
      const std::string& merged = *outcome.merged_content;
      std::vector<std::string> names;
      double sum = 0.0;
      std::size_t count = 0;
      for (const RegionOutcome& region : outcome.outcomes) {
        if (!region.status.is_resolved()) continue;
        add_distinct(names, region.status.strategy);
        sum += region.status.confidence;
        ++count;
      }
      if (!merge_output_sane(input.left, input.right, merged)) {
        step_.conflict_files.push_back(path);
        ++step_.conflicts;
        rejected(path, left, right,
                 "{}: merged output suspiciously large (possible stacking) — skipped");
        return;
      }
      std::optional<std::string> kept = with_line_breaks(input.base, input.left, input.right, merged);
      if (!kept) {
        unmergeable(path, left, right, "LineBreaks", line_breaks_problem(path));
        return;
      }
      if (outcome.outcomes.empty()) {
        ++step_.auto_merged;
        decide(path, "auto-merged", line_count(merged), std::nullopt, {}, 1.0);
      } else {
        const double mean = count == 0 ? 1.0 : sum / static_cast<double>(count);
        step_.resolutions.push_back(
            ResolutionRecord{.path = path, .strategy = "v2-pipeline: " + joined_names(names)});
        decide(path, "auto-resolved", line_count(merged), std::nullopt, composed(left, right, mean),
               mean);
        step_.conflict_files.push_back(path);
        ++run_.total_resolutions;
        ++step_.conflicts;
      }
      // A text whose breaks were given back is kept as it is: the tidy
      // step reads lines without them.
      const bool rebuilt = *kept != merged;
      set_merged(path, settled(std::move(*kept), left, right), !rebuilt);
      return;
    }
    rule_stage(path, input, outcome, left, right, texts);
  }

  void rule_stage(const std::string& path, const PipelineInput& input,
                  const PipelineResult& outcome, const std::string* left,
                  const std::string* right, MergeTexts& texts) {
    MergeOutcome merged = three_way_merge(input.base, input.left, input.right);
    RuleResolutionResult stage;
    if (merged.merged) {
      // The pipeline refused a merge without conflict regions: the rules
      // have no region to settle, and the file stays as the pipeline said.
      stage.all_resolved = false;
    } else {
      stage = resolve_conflict_regions(path, input.base, input.left, input.right, merged.conflicts,
                                       run_.base_spec, right_spec_, outcome.trust_held_regions, &texts);
    }
    std::optional<std::string> kept;
    if (stage.all_resolved) {
      kept = with_line_breaks(input.base, input.left, input.right, stage.merged_content);
      if (!kept) {
        unmergeable(path, left, right, "LineBreaks", line_breaks_problem(path));
        return;
      }
    }
    ++step_.conflicts;
    step_.conflict_files.push_back(path);
    // Why the fallback refused its merge is said after the pipeline's
    // records, so that resolving the file first meets the one that may carry
    // a suggestion.
    const auto refusal = std::ranges::stable_partition(stage.escalations, [](const PipelineEscalation& e) {
      return e.conflict_class != kRefusedRuleMerge;
    });
    if (stage.all_resolved) {
      run_.escalations.insert(run_.escalations.end(), stage.escalations.begin(), refusal.begin());
      if (!merge_output_sane(input.left, input.right, stage.merged_content)) {
        rejected(path, left, right,
                 "{}: v1 merged output suspiciously large (possible stacking) — skipped");
        return;
      }
      std::vector<std::string> names;
      double sum = 0.0;
      for (const RegionResolution& r : stage.resolutions) {
        add_distinct(names, r.strategy);
        sum += r.confidence;
      }
      const double mean =
          stage.resolutions.empty() ? 1.0 : sum / static_cast<double>(stage.resolutions.size());
      step_.resolutions.push_back(
          ResolutionRecord{.path = path, .strategy = "v1-fallback: " + joined_names(names)});
      decide(path, "auto-resolved", line_count(stage.merged_content), std::nullopt,
             composed(left, right, mean), mean);
      ++run_.total_resolutions;
      const bool rebuilt = *kept != stage.merged_content;
      set_merged(path, settled(std::move(*kept), left, right), !rebuilt);
      return;
    }
    // One conflict, one record: the pipeline's record that carries a
    // suggestion, else its first, else the rules' own; why the rules
    // refused their merge is told in it.
    const auto suggesting = std::ranges::find_if(
        outcome.escalations, [](const EscalationRecord& r) { return r.suggestion.has_value(); });
    const std::optional<std::string> suggestion_file =
        suggesting != outcome.escalations.end() ? suggested_file(input, outcome) : std::nullopt;
    std::optional<PipelineEscalation> chosen;
    if (suggesting != outcome.escalations.end()) {
      chosen = pipeline_escalation(*suggesting, input, suggestion_file);
    } else if (!outcome.escalations.empty()) {
      chosen = pipeline_escalation(outcome.escalations.front(), input, std::nullopt);
    } else if (stage.escalations.begin() != refusal.begin()) {
      chosen = stage.escalations.front();
    } else if (!refusal.empty()) {
      chosen = refusal.front();
    } else {
      chosen = PipelineEscalation{
          .file_path = path,
          .reason = "NoPatternMatch",
          .conflict_class = "BothModified",
          .left_spec = run_.base_spec,
          .right_spec = right_spec_,
          .recommended_action = fmt::format("Merge the changes to '{}' by hand", path),
          .left_content = input.left,
          .right_content = input.right};
    }
    if (!refusal.empty() && chosen->conflict_class != kRefusedRuleMerge) {
      chosen->recommended_action += fmt::format(" ({})", refusal.front().reason);
    }
    chosen->left_content = input.left;
    chosen->right_content = input.right;
    const SecurityEventLogger events(run_.repo.state_dir());
    discard_result(events.emit_convergence_event_with_agent(
                       "convergence_escalation", Severity::Warning,
                       fmt::format("Escalation in '{}': {} between '{}' and '{}'", path,
                                   chosen->reason, run_.base_spec, right_spec_),
                       fmt::format("{},{}", run_.base_spec, right_spec_)),
                   kBestEffortLog);
    run_.escalations.push_back(
        file_escalation(std::move(*chosen), path, left, right, merged.conflicts));
    strategy_stage(path, left, right);
  }

  void strategy_stage(const std::string& path, const std::string* left, const std::string* right) {
    if (run_.strategy != ConvergenceStrategy::MostRecent) {
      unresolved(path, left, right);
      return;
    }
    const auto left_time = latest_seal_time(run_.repo, run_.base_spec);
    const auto right_time = latest_seal_time(run_.repo, right_spec_);
    const bool right_wins = right_time && (!left_time || *right_time >= *left_time);
    const std::string* chosen = right_wins ? right : left;
    const std::string* discarded = right_wins ? left : right;
    const std::string& chosen_spec = right_wins ? right_spec_ : run_.base_spec;
    const std::string& losing_spec = right_wins ? run_.base_spec : right_spec_;
    std::optional<std::string> lost;
    if (!text_of(discarded).empty()) {
      lost = fmt::format("Discarded {} line(s) from '{}' in favor of '{}'",
                         line_count(text_of(discarded)), losing_spec, chosen_spec);
      run_.warnings.push_back(fmt::format("{}: {}", path, *lost));
      step_.degraded = true;
    }
    set_merged(path, chosen ? std::optional<std::string>(*chosen) : std::nullopt, false);
    step_.resolutions.push_back(ResolutionRecord{.path = path,
                                                 .strategy = "most-recent",
                                                 .chosen_spec = chosen_spec,
                                                 .lost_content_warning = lost});
    decide(path, "most-recent", line_count(text_of(chosen)), chosen_spec,
           {{losing_spec, line_count(text_of(discarded)), "discarded: not most recent"}}, 0.7);
    ++run_.total_resolutions;
  }

  MergeRun& run_;
  Step& step_;
  const std::string& right_spec_;
  const FileVersions& right_files_;
  std::pair<std::optional<TrustLevel>, std::optional<TrustLevel>> trust_;
};

}  // namespace

std::optional<ConvergenceStrategy> strategy_from_name(std::string_view name) {
  for (ConvergenceStrategy s : {ConvergenceStrategy::Manual, ConvergenceStrategy::MostRecent,
                                ConvergenceStrategy::Orchestrator, ConvergenceStrategy::Escalate}) {
    if (name == strategy_name(s)) return s;
  }
  return std::nullopt;
}

ZorvError unknown_strategy(std::string_view name) {
  // The deprecated most-recent is accepted but not offered.
  return ZorvError::other(
      fmt::format("unknown strategy '{}' (use 'escalate', 'manual', or 'orchestrator')", name));
}

std::string strategy_name(ConvergenceStrategy strategy) {
  switch (strategy) {
    case ConvergenceStrategy::Manual:
      return "manual";
    case ConvergenceStrategy::MostRecent:
      return "most-recent";
    case ConvergenceStrategy::Orchestrator:
      return "orchestrator";
    case ConvergenceStrategy::Escalate:
      return "escalate";
  }
  return "manual";
}

std::uint64_t line_count(std::string_view text) {
  const auto breaks = static_cast<std::uint64_t>(std::count(text.begin(), text.end(), '\n'));
  return breaks + (!text.empty() && !text.ends_with('\n') ? 1 : 0);
}

bool merge_output_sane(std::string_view left, std::string_view right, std::string_view merged) {
  const std::uint64_t inputs = line_count(left) + line_count(right);
  return inputs < 20 || line_count(merged) <= 2 * inputs;
}

const std::string* LazyTreeFiles::find(const std::string& path) const {
  auto known = read_.find(path);
  if (known == read_.end()) {
    std::optional<std::string> bytes;
    if (repo_) {
      if (auto content = file_bytes_at_tree(*repo_, index_, path); content && *content) {
        bytes = std::move(**content);
      }
    }
    known = read_.emplace(path, std::move(bytes)).first;
  }
  return known->second ? &*known->second : nullptr;
}

Result<FileVersions> tree_files(const Repository& repo, std::string_view tree,
                                const std::set<std::string>* only) {
  ZORV_TRY(Index index, load_tree_index(repo, tree));
  FileVersions files;
  const auto add = [&](const std::string& path) {
    auto bytes = file_bytes_at_tree(repo, index, path);
    if (bytes && *bytes) files.emplace(path, std::move(**bytes));
  };
  if (only) {
    for (const std::string& path : *only) add(path);
  } else {
    for (const auto& [path, entry] : index.entries) add(path);
  }
  return files;
}

MergeStepResult failed_step(const MergeRun& run, const std::string& right_spec, std::string error) {
  MergeStepResult r;
  r.left_spec = run.base_spec;
  r.right_spec = right_spec;
  r.clean = false;
  r.degraded = false;
  r.error = std::move(error);
  return r;
}

namespace {

// A base file both sides removed while each added its bytes under a name
// of its own (a move each made apart; an empty file is no evidence).
struct MovedApart {
  std::string from;
  std::string left_name;
  std::string right_name;
};

std::vector<MovedApart> moved_apart(const MergeRun& run, const std::set<std::string>& right_changed,
                                    const FileVersions& right_files) {
  std::vector<MovedApart> out;
  const auto added_as = [&](const std::string& path, const FileVersions& files, const std::string& bytes) {
    const std::string* text = version(files, path);
    return text && *text == bytes && !run.base_files.find(path);
  };
  for (const std::string& from : right_changed) {
    if (right_files.contains(from) || run.merged_files.contains(from)) continue;
    const std::string* base = run.base_files.find(from);
    if (!base || base->empty()) continue;
    std::vector<std::string> right_names;
    for (const std::string& path : right_changed) {
      if (added_as(path, right_files, *base)) right_names.push_back(path);
    }
    if (right_names.empty()) continue;
    std::vector<std::string> left_names;
    bool same_name = false;
    for (const std::string& path : run.changed_paths) {
      if (!added_as(path, run.merged_files, *base)) continue;
      if (std::ranges::find(right_names, path) != right_names.end()) same_name = true;
      left_names.push_back(path);
    }
    if (left_names.empty() || same_name) continue;
    for (const std::string& name : right_names) out.push_back({from, left_names.front(), name});
  }
  return out;
}

}  // namespace

std::optional<std::string> merge_step(MergeRun& run, const std::string& right_spec) {
  const Repository& repo = run.repo;
  auto spec = repo.load_spec(right_spec);
  if (!spec) return spec.error().message();
  if (spec->sealed_by.empty()) return fmt::format("spec '{}' has no seals", right_spec);
  const std::string& tip = spec->sealed_by.back();
  auto seal = repo.load_seal(tip);
  if (!seal) return seal.error().message();
  auto right_changed = spec_modified_files(repo, spec->sealed_by);
  if (!right_changed) return right_changed.error().message();
  // Only the files the spec changed are read from its tree.
  auto right_files = tree_files(repo, seal->tree, &*right_changed);
  if (!right_files) return right_files.error().message();
  run.merged_specs.emplace_back(right_spec, tip);
  if (auto head = repo.read_spec_head(right_spec)) run.observed_heads[right_spec] = *head;

  std::vector<std::string> both;
  std::vector<std::string> right_only;
  for (const std::string& path : *right_changed) {
    (run.changed_paths.contains(path) ? both : right_only).push_back(path);
  }

  const std::vector<MovedApart> moved = moved_apart(run, *right_changed, *right_files);
  Step step;
  FileMerge files(run, step, right_spec, *right_files,
                  trust_levels(repo, run.base_spec, right_spec));
  std::set<std::string> touched(both.begin(), both.end());
  touched.insert(right_only.begin(), right_only.end());
  std::set<std::string> left_had;
  for (const std::string& path : touched) {
    if (run.merged_files.contains(path)) left_had.insert(path);
  }
  // The left side's code files as they stand before the step changes them.
  const auto left_before = files.left_versions(*right_changed);
  for (const std::string& path : both) files.settle(path);

  std::uint64_t left_only = 0;
  for (const std::string& path : run.changed_paths) {
    if (right_changed->contains(path)) continue;
    ++left_only;
    run.file_decisions.push_back(
        FileDecision{.path = path, .decision = "left-only", .chosen_spec = run.base_spec});
  }
  for (const std::string& path : right_only) {
    if (const std::string* text = version(*right_files, path)) {
      run.merged_files[path] = *text;
    } else {
      // The right spec deleted a file only it changed.
      run.merged_files.erase(path);
    }
    run.changed_paths.insert(path);
    run.written_paths.insert(path);
    run.composed_paths.erase(path);
    add_distinct(run.path_specs[path], right_spec);
    run.file_decisions.push_back(
        FileDecision{.path = path, .decision = "right-only", .chosen_spec = right_spec});
  }

  files.escalate_clashes(touched, left_had);
  for (const MovedApart& m : moved) files.escalate_renamed_apart(m.from, m.left_name, m.right_name);
  files.escalate_cross_file(left_before, *right_changed);

  run.total_auto_merged += step.auto_merged;
  run.total_conflicts += step.conflicts;
  if (!step.clean) run.clean = false;
  if (step.degraded) run.degraded = true;
  run.steps.push_back(MergeStepResult{.left_spec = run.base_spec,
                                      .right_spec = right_spec,
                                      .auto_merged = step.auto_merged,
                                      .conflicts = step.conflicts,
                                      .left_only = left_only,
                                      .right_only = right_only.size(),
                                      .conflict_files = std::move(step.conflict_files),
                                      .resolutions = std::move(step.resolutions),
                                      .clean = step.clean,
                                      .degraded = step.degraded,
                                      .error = std::nullopt});
  return std::nullopt;
}

}  // namespace zorv
