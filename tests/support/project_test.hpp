#pragma once
// A project directory and a home of its own for one end-to-end test, with
// zorv and git run in the project.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/run.hpp"
#include "support/test_support.hpp"

namespace zorv::testing {

class ProjectTest : public ::testing::Test {
 protected:
  RunResult run(const std::vector<std::string>& args, const RunOptions& options = {}) {
    return run_zorv(args, proj_.path(), home_.path(), options);
  }
  void ok(const std::vector<std::string>& args) {
    const RunResult r = run(args);
    ASSERT_EQ(r.status, 0) << args[0] << ": " << r.out << r.err;
  }
  std::string git(const std::string& args, int* status = nullptr) {
    return run_git(proj_.path(), home_.path(), args, status);
  }

  TempDir proj_;
  TempDir home_;
};

}  // namespace zorv::testing
