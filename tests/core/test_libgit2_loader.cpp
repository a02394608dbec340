/*
 * Loads libgit2 at run time and checks both outcomes: a table of function pointers, or an error
 * that names the library and the cause.
 */
#include "core/libgit2_loader.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "support/matchers.hpp"

namespace zorv {
namespace {

using ::testing::AllOf;
using testing::ErrorIs;
using ::testing::HasSubstr;
using testing::IsOk;

TEST(Libgit2Loader, TheConfiguredLibraryHasEveryFunction) {
  EXPECT_THAT(std::string(libgit2::soname()), ::testing::StartsWith("libgit2"));
  const Result<libgit2::Api> api = libgit2::load(libgit2::soname());
  ASSERT_THAT(api, IsOk());
  EXPECT_NE(api->git_libgit2_init, nullptr);
  EXPECT_NE(api->git_treebuilder_write, nullptr);
  ASSERT_THAT(libgit2::start(), IsOk());
  // start fills the shared table. Loading the same library twice in one process gives the same
  // addresses, so the two tables must agree.
  EXPECT_EQ(libgit2::loaded.git_repository_open_ext, api->git_repository_open_ext);
}

TEST(Libgit2Loader, AFailedLoadNamesTheLibraryAndTheReason) {
  struct Case {
    const char* soname;
    const char* reason;
  };
  // libzstd is a library zorv links anyway; it has none of git's functions.
  const Case cases[] = {
      {"libzorv-no-such-library.so.0", "cannot open shared object file"},
      {"libzstd.so.1", "undefined symbol: git_"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.soname);
    EXPECT_THAT(libgit2::load(c.soname),
                ErrorIs(ErrorKind::GitError,
                        AllOf(HasSubstr(std::string("cannot load libgit2 (") + c.soname + "): "),
                              HasSubstr(c.reason))));
  }
}

}  // namespace
}  // namespace zorv
