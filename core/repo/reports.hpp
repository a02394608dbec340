#pragma once
// The reports read from the repository: the project status, the context
// report and the end-of-work summary.

#include "core/repo/context_report.hpp"
#include "core/repo/status_report.hpp"
#include "core/repo/summary_builder.hpp"
