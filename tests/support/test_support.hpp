#pragma once
// Shared helpers for the test programs.

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <sys/types.h>

namespace zorv::testing {

// Whether `text` holds `part` anywhere.
inline bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

// The base text of the line-merge scenarios: seven one-letter lines.
inline constexpr const char* kSevenLines = "a\nb\nc\nd\ne\nf\ng\n";

// A fresh temporary directory, removed with everything in it on destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(std::string_view rel) const { return path_ / rel; }

 private:
  std::filesystem::path path_;
};

void write_text(const std::filesystem::path& path, std::string_view content);
std::string read_text(const std::filesystem::path& path);

// Every regular file below `dir` (relative path, bytes), leaving out what
// any command may rewrite without changing anything: the schema record's
// open stamp, lock files and caches ("*-cache").
std::map<std::string, std::string> files_below(const std::filesystem::path& dir);

// Files to leave under a directory, by relative path; nullopt removes one.
using Edits = std::vector<std::pair<std::string, std::optional<std::string>>>;
void apply_edits(const std::filesystem::path& dir, const Edits& edits);

// Runs a shell command, returns its standard output; exit status in *status.
std::string run_capture(const std::string& command, int* status = nullptr);

// `git <args>` in `dir` with `home` as its only configuration; standard
// error joins the output.
std::string run_git(const std::filesystem::path& dir, const std::filesystem::path& home,
                    const std::string& args, int* status = nullptr);

// A git repository in `dir` with one commit; files written before the call
// are committed with it. Returns false when git failed.
bool make_git_project(const std::filesystem::path& dir);

// The id of a process that has ended and been reaped: one no process has.
pid_t dead_pid();

// Waits until the coarse clock that stamps file times has moved on, so every
// file written so far is older than anything stamped from now on (what the
// stat and history caches need before they trust a record).
void wait_for_file_clock_tick();

// A global test environment under which git and libgit2 see only a
// throw-away home, never the developer's configuration:
//   ::testing::AddGlobalTestEnvironment(new zorv::testing::IsolatedGitHome);
class IsolatedGitHome : public ::testing::Environment {
 public:
  void SetUp() override;

 private:
  TempDir home_;
};

}  // namespace zorv::testing
