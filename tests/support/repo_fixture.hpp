#pragma once
// A fresh project directory with a repository initialised in it, the set-up
// most repository tests share. Tests name the directory dir_ and the handle
// repo_; fixtures with helpers of their own derive from these.

#include <filesystem>

#include <gtest/gtest.h>

#include "core/repo.hpp"
#include "core/repo/sealing.hpp"
#include "support/env_guard.hpp"
#include "support/test_support.hpp"

namespace zorv::testing {

// Repository::init(root), throwing when it fails: a fixture's constructor
// cannot ASSERT, and gtest reports the exception, kind and message, as the
// test's failure.
Repository init_repository(const std::filesystem::path& root);

// Seals the work tree for `spec` as the agent "agent-<spec>" ("agent-base"
// without a spec), the way the convergence tests stand in for agents.
Result<SealResult> seal_as_spec_agent(const Repository& repo, const std::optional<std::string>& spec,
                                      const std::string& summary,
                                      TaskStatus status = TaskStatus::InProgress,
                                      std::optional<std::vector<std::string>> paths = std::nullopt);

class RepoTest : public ::testing::Test {
 protected:
  RepoTest() : repo_(init_repository(dir_.path())) {}

  TempDir dir_;
  Repository repo_;
};

// The same with HOME pointed at an empty directory of its own for the
// test's duration, so the user's configuration stays out of what is read.
class RepoWithHomeTest : public RepoTest {
 protected:
  RepoWithHomeTest() { env_.set("HOME", home_.path().string()); }

  TempDir home_;

 private:
  EnvGuard env_;
};

}  // namespace zorv::testing
