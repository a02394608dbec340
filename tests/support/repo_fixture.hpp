#pragma once
// A fresh project directory with a repository initialised in it, the set-up
// most repository tests share. Tests name the directory dir_ and the handle
// repo_; fixtures with helpers of their own derive from these.

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "core/repo.hpp"
#include "core/repo/sealing.hpp"
#include "support/env_guard.hpp"
#include "support/matchers.hpp"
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

// A repository in a project folder inside the temporary directory (so the
// project has siblings, as workspace folders beside it do), with a helper
// that seals files into main.
class ProjectRepoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = dir_.path() / "project";
    std::filesystem::create_directories(root_);
    auto repo = Repository::init(root_);
    ASSERT_THAT(repo, IsOk());
    repo_.emplace(std::move(*repo));
  }
  std::filesystem::path zorv() const { return root_ / ".zorv"; }
  // Seals the given files into main so workspaces have something to copy.
  Seal seal_files(const std::vector<std::pair<std::string, std::string>>& files) {
    for (const auto& [path, content] : files) {
      std::filesystem::create_directories((root_ / path).parent_path());
      write_text(root_ / path, content);
    }
    auto s = zorv::seal(*repo_, {.agent = AgentIdentity{.id = "a1"},
                                 .summary = "files",
                                 .status = TaskStatus::InProgress,
                                 .allow_empty = false});
    EXPECT_THAT(s, IsOk());
    return s->seal;
  }
  std::string err(const auto& r) const { return r ? std::string("ok") : r.error().message(); }

  TempDir dir_;
  std::filesystem::path root_;
  std::optional<Repository> repo_;
};

}  // namespace zorv::testing
