#pragma once
// GoogleMock matchers for zorv::Result, in the manner of abseil's status
// matchers:
//   EXPECT_THAT(repo.read_head(), IsOk());
//   EXPECT_THAT(resolve(...), ErrorIs(ErrorKind::AmbiguousSpec));
//   EXPECT_THAT(r, ErrorIs(ErrorKind::InvalidInput, HasSubstr("slug")));
// A failure names the error's kind and its message, which a bare
// EXPECT_TRUE(r) cannot.

#include <expected>
#include <ostream>
#include <string>
#include <type_traits>

#include <gmock/gmock.h>

#include "core/foundation/error.hpp"

namespace zorv {

inline void PrintTo(const ZorvError& e, std::ostream* os) {
  *os << error_kind_name(e.kind()) << " error \"" << e.message() << "\"";
}

// How gtest shows a Result: the error, or the value when it can print one.
template <class T>
void PrintTo(const std::expected<T, ZorvError>& r, std::ostream* os) {
  if (!r) {
    PrintTo(r.error(), os);
  } else if constexpr (std::is_void_v<T>) {
    *os << "a value";
  } else {
    *os << "a value " << ::testing::PrintToString(*r);
  }
}
template <class T>
void PrintTo(const Result<T>& r, std::ostream* os) {
  PrintTo(static_cast<const std::expected<T, ZorvError>&>(r), os);
}

namespace testing {

MATCHER(IsOk, negation ? "is an error" : "holds a value") {
  if (arg) return true;
  *result_listener << "which failed with " << error_kind_name(arg.error().kind()) << ": "
                   << arg.error().message();
  return false;
}

MATCHER_P(ErrorIs, kind,
          std::string(negation ? "isn't" : "is") + " an error of kind " + std::string(error_kind_name(kind))) {
  if (arg) {
    *result_listener << "which holds a value";
    return false;
  }
  if (arg.error().is(kind)) return true;
  *result_listener << "which failed with " << error_kind_name(arg.error().kind()) << ": "
                   << arg.error().message();
  return false;
}

// The kind and the display text; `message` is a string or a string matcher.
MATCHER_P2(ErrorIs, kind, message,
           std::string(negation ? "isn't" : "is") + " an error of kind " + std::string(error_kind_name(kind)) +
               " whose message " + ::testing::DescribeMatcher<const std::string&>(message)) {
  if (arg) {
    *result_listener << "which holds a value";
    return false;
  }
  const std::string text = arg.error().message();
  *result_listener << "which failed with " << error_kind_name(arg.error().kind()) << ": " << text;
  return arg.error().is(kind) &&
         ::testing::MatcherCast<const std::string&>(message).Matches(text);
}

}  // namespace testing
}  // namespace zorv
