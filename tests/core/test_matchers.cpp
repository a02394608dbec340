// The Result matchers of the test support: what they accept and what a
// failure says, since every test that uses them relies on both.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "core/foundation/error.hpp"
#include "support/matchers.hpp"

namespace zorv::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

Result<int> value() { return 7; }
Result<void> done() { return {}; }
// The message carries "spec-9", which the substring checks below look for.
Result<int> failed() { return fail(ErrorKind::SpecNotFound, "spec-9"); }

// Returns what the matcher writes to its listener, the part gtest adds after the actual value when
// an expectation fails; the match result itself is dropped.
template <class M, class T>
std::string explain(const M& matcher, const T& r) {
  ::testing::StringMatchResultListener listener;
  ::testing::ExplainMatchResult(matcher, r, &listener);
  return listener.str();
}

TEST(ResultMatchers, AcceptValuesAndKindsOnly) {
  EXPECT_THAT(value(), IsOk());
  EXPECT_THAT(done(), IsOk());
  EXPECT_THAT(failed(), Not(IsOk()));
  EXPECT_THAT(failed(), ErrorIs(ErrorKind::SpecNotFound));
  EXPECT_THAT(failed(), Not(ErrorIs(ErrorKind::NotARepo)));
  // A held value matches no error kind.
  EXPECT_THAT(value(), Not(ErrorIs(ErrorKind::SpecNotFound)));
  // The second argument may be a plain string, compared whole, or a matcher such as HasSubstr.
  EXPECT_THAT(failed(), ErrorIs(ErrorKind::SpecNotFound, failed().error().message()));
  EXPECT_THAT(failed(), ErrorIs(ErrorKind::SpecNotFound, HasSubstr("spec-9")));
  EXPECT_THAT(failed(), Not(ErrorIs(ErrorKind::SpecNotFound, "other text")));
  // Kind and message must both match: here the text fits but the kind does not, the reverse of the
  // line before.
  EXPECT_THAT(failed(), Not(ErrorIs(ErrorKind::Io, HasSubstr("spec-9"))));
}

TEST(ResultMatchers, FailuresNameTheErrorKindAndMessage) {
  // Taken from the error itself, so the expectations fix only the wording around the message.
  const std::string message = failed().error().message();
  EXPECT_EQ(explain(IsOk(), failed()), "which failed with SpecNotFound: " + message);
  // A wrong kind is explained by the actual error, not by the kind asked for.
  EXPECT_EQ(explain(ErrorIs(ErrorKind::Io), failed()), "which failed with SpecNotFound: " + message);
  EXPECT_EQ(explain(ErrorIs(ErrorKind::Io), value()), "which holds a value");
  EXPECT_EQ(::testing::PrintToString(failed()), "SpecNotFound error \"" + message + "\"");
  EXPECT_EQ(::testing::PrintToString(value()), "a value 7");
  EXPECT_EQ(::testing::DescribeMatcher<Result<int>>(ErrorIs(ErrorKind::Io)), "is an error of kind Io");
}

}  // namespace
}  // namespace zorv::testing
