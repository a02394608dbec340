#pragma once
// Convergence: the merge order of specs, the rule-based region resolver,
// language-aware import merging and the clean-up of a merged file. Each lives
// in its own module under core/convergence/; this header gathers them.

#include "core/convergence/cleanup.hpp"
#include "core/convergence/decorators.hpp"
#include "core/convergence/import_merge.hpp"
#include "core/convergence/merge_order.hpp"
#include "core/convergence/rule_resolver.hpp"
