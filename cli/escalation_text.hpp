#pragma once
// What a person reads of a conflict left to them, in every command that
// reports one: why, in words; where it stands in each side's own file; and
// what to run next. The machine-readable forms keep the stored fields.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "cli/context.hpp"

namespace zorv {
struct ConflictRegion;
struct EscalationRegion;
struct PipelineEscalation;
}  // namespace zorv

namespace zorv::cli {

// "line 4", "lines 2-3" or "none (before line 5)".
std::string line_span(std::uint64_t start, std::uint64_t count);

// "left lines 2-3, right line 2".
std::string region_places(const EscalationRegion& region);
std::string region_places(const ConflictRegion& region);

// The escalation's reason in words ("both sides changed the same lines,
// and no rule merges them"); a reason of no known kind as it is.
std::string reason_words(const PipelineEscalation& e);

// The --accept values `zorv resolve` can write for the escalation, joined
// by "|" ("left|right|both"); empty when it can write none.
std::string accept_choices(const PipelineEscalation& e);

// What a caller shows inside an escalation's block: lines after the
// heading, and lines after each conflict's place (its numbered lines).
struct BlockExtras {
  std::string after_heading;
  std::function<std::string(const EscalationRegion&)> under_region;
};

// One escalation as a block of lines, each starting with `indent`: the
// file and why, whose work each side is, each conflict's place in both
// files, what the merge
// checks said when it is more than the reason, and, when `next` is not
// empty, that line.
std::string escalation_block(const Context& ctx, const PipelineEscalation& e, std::string_view indent,
                             const std::string& next, const BlockExtras& extras = {});

// The way on for an escalation kept for `zorv resolve`: "next: zorv
// resolve <path> --accept <choices>", and that the sides are combined by
// editing the file after it and sealing.
std::string next_for_kept(const Context& ctx, const PipelineEscalation& e);
// The way on for one that was not kept: converge-all --apply keeps it for
// resolve.
std::string next_for_unkept(const Context& ctx, std::string_view path);

}  // namespace zorv::cli
