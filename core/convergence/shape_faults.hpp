#pragma once
// Pairs of things that cannot stand in one file though each is sound
// alone: a frozen class and a method that assigns to it, a method and an
// instance attribute of its name, slots and a cached property, a method
// cached by instance and instances made unhashable, a type-only
// import and a use of it as a value, a replaced CommonJS exports object
// and a property set on the old one, a hook after an early return, an
// index signature and a member of another type, a statement after a
// return, "self" in a method that takes none, a module-level call above
// what it calls, a private member read from outside its class. Two sides
// that each bring one half merge clean line by line into a file that fails.

#include <string>
#include <string_view>
#include <vector>

#include "core/foundation/language.hpp"

namespace zorv {

// The first such pair `merged` holds that none of `base`, `left` and
// `right` holds, described; empty when there is none.
std::string new_shape_fault(Language language, std::string_view base, std::string_view left, std::string_view right,
                            std::string_view merged);
// The same for texts already cut into lines.
std::string new_shape_fault(Language language, const std::vector<std::string_view>& base,
                            const std::vector<std::string_view>& left, const std::vector<std::string_view>& right,
                            const std::vector<std::string_view>& merged);

}  // namespace zorv
