#pragma once
// A project for tests of writes a killed process cut short: the project
// made again from nothing, a command killed at a named step, and the files
// a killed writer leaves in the workspace's state.

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "support/project_test.hpp"
#include "support/test_support.hpp"

namespace zorv::testing {

class InterruptedTest : public ProjectTest {
 protected:
  // An empty git project holding `files`, with an empty home.
  void start_over(const std::vector<std::pair<std::string, std::string>>& files) {
    for (const std::filesystem::path& dir : {proj_.path(), home_.path()}) {
      for (const auto& e : std::filesystem::directory_iterator(dir)) std::filesystem::remove_all(e.path());
    }
    for (const auto& [path, text] : files) write_text(proj_ / path, text);
    ASSERT_TRUE(make_git_project(proj_.path()));
  }
  std::filesystem::path ws() const { return proj_ / ".zorv/workspaces/main"; }
  std::string head_file() const { return read_text(ws() / "HEAD"); }
  RunResult killed_at(const std::string& step, const std::vector<std::string>& args) {
    return run(args, RunOptions{.env = {{"ZORV_TEST_KILL_AT", step}}});
  }
  // The intents and temporary files a killed writer left in main's state.
  std::vector<std::string> leftovers() const {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(ws())) {
      const std::string name = e.path().filename().string();
      if (name.ends_with("-pending") || name.find(".tmp.") != std::string::npos) out.push_back(name);
    }
    return out;
  }
};

}  // namespace zorv::testing
