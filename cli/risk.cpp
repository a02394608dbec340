/*
 * Picks a colour from the level as passed in, not its upper-cased copy, so "HIGH" stays
 * uncoloured.
 */
#include "cli/risk.hpp"

#include <cctype>

#include "cli/output.hpp"

namespace zorv::cli {

std::string color_risk_level(const Context& ctx, std::string_view level) {
  std::string upper(level);
  // std::toupper is undefined for negative char values, hence the cast.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (level == "low") return ctx.green(upper);
  if (level == "medium") return ctx.yellow(upper);
  if (level == "high") return ctx.red(upper);
  return upper;
}

}  // namespace zorv::cli
