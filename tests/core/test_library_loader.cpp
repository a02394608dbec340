/*
 * Runs the same checks on the loaders for libgit2, libcrypto and ICU. The configured library must
 * load and start, after which the shared table agrees with a separately loaded one. A library that
 * is absent, or that lacks the functions, must give an error naming both the library and the
 * cause.
 */
#include "core/foundation/library_loader.hpp"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>

#include "core/foundation/libcrypto_loader.hpp"
#include "core/foundation/libgit2_loader.hpp"
#include "core/foundation/libicu_loader.hpp"
#include "support/matchers.hpp"

namespace zorv {
namespace {

using ::testing::AllOf;
using testing::ErrorIs;
using ::testing::HasSubstr;
using testing::IsOk;

// Drops the loader's own table type and keeps just success or the error, so that the three loaders
// fit one function signature in the table of cases.
template <class Api>
Result<void> outcome(Result<Api> loaded) {
  if (!loaded) return fail(std::move(loaded).error());
  return {};
}

TEST(LibraryLoader, TheConfiguredLibrariesHaveEveryFunction) {
  EXPECT_THAT(std::string(libgit2::soname()), ::testing::StartsWith("libgit2"));
  const Result<libgit2::Api> git = libgit2::load(libgit2::soname());
  ASSERT_THAT(git, IsOk());
  EXPECT_NE(git->git_libgit2_init, nullptr);
  EXPECT_NE(git->git_treebuilder_write, nullptr);
  ASSERT_THAT(libgit2::start(), IsOk());
  EXPECT_EQ(libgit2::loaded.git_repository_open_ext, git->git_repository_open_ext);

  EXPECT_THAT(std::string(libcrypto::soname()), ::testing::StartsWith("libcrypto"));
  const Result<libcrypto::Api> crypto = libcrypto::load(libcrypto::soname());
  ASSERT_THAT(crypto, IsOk());
  ASSERT_THAT(libcrypto::start(), IsOk());
  // Both tables come from the same library in one process, so equal addresses show that start
  // loaded the configured one.
  EXPECT_EQ(libcrypto::api().EVP_MD_fetch, crypto->EVP_MD_fetch);
  EXPECT_NE(libcrypto::api().RAND_bytes, nullptr);

  // ICU's functions are found under the versioned names its headers give.
  EXPECT_THAT(std::string(libicu::soname()), ::testing::StartsWith("libicuuc"));
  const Result<libicu::Api> icu = libicu::load(libicu::soname());
  ASSERT_THAT(icu, IsOk());
  ASSERT_THAT(libicu::start(), IsOk());
  EXPECT_EQ(libicu::api().u_strToUpper, icu->u_strToUpper);
  // Calls through the pointer, which shows that the versioned name led to the right function and
  // not merely to some address.
  EXPECT_EQ(icu->u_charType(U'7'), static_cast<std::int8_t>(U_DECIMAL_DIGIT_NUMBER));
}

TEST(LibraryLoader, AFailedLoadNamesTheLibraryAndTheReason) {
  // first_function is the start of the symbol reported as missing. For ICU it ends in an
  // underscore because a version suffix follows.
  struct Case {
    const char* label;
    std::function<Result<void>(const char*)> load;
    ErrorKind kind;
    const char* first_function;
  };
  const Case cases[] = {
      {"libgit2", [](const char* so) { return outcome(libgit2::load(so)); }, ErrorKind::GitError,
       "git_"},
      {"libcrypto", [](const char* so) { return outcome(libcrypto::load(so)); }, ErrorKind::Other,
       "ERR_clear_error"},
      {"libicuuc", [](const char* so) { return outcome(libicu::load(so)); }, ErrorKind::Other,
       "u_charType_"},
  };
  for (const Case& c : cases) {
    // libzstd is a library zorv links anyway; it has none of these functions.
    for (const auto& [soname, reason] :
         {std::pair<std::string, std::string>{"libzorv-no-such-library.so.0",
                                              "cannot open shared object file"},
          {"libzstd.so.1", std::string("undefined symbol: ") + c.first_function}}) {
      SCOPED_TRACE(std::string(c.label) + " from " + soname);
      // Each loader runs against both libraries, six checks in all. The kind differs by loader:
      // GitError for libgit2, Other for the rest.
      EXPECT_THAT(
          c.load(soname.c_str()),
          ErrorIs(c.kind, AllOf(HasSubstr(fmt::format("cannot load {} ({}): ", c.label, soname)),
                                HasSubstr(reason))));
    }
  }
}

}  // namespace
}  // namespace zorv
