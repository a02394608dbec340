/*
 * Checks what EnvironmentScan::scan reports about a directory (git state, tool markers, project
 * name) and how detect_user_name picks a name. Each test lays out files in temporary directories,
 * scans them and compares the fields; a scan is a snapshot, so a test scans again after changing
 * files. Git results depend on the user's configuration, so a global test environment points git
 * and libgit2 at a throw-away home. Tests that alter process-wide state such as HOME, USER or the
 * working directory do so through EnvGuard or restore it by hand.
 */
#include "core/integrations/env_scan.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "support/env_guard.hpp"
#include "support/test_support.hpp"

namespace zorv {
namespace {

namespace fs = std::filesystem;
using testing::apply_edits;
using testing::EnvGuard;
using testing::make_git_project;
using testing::run_capture;
using testing::TempDir;
using testing::write_text;

// git and libgit2 see a throw-away home (set before libgit2 starts, which
// reads the configuration search path once).
const auto* const kEnvScanHome = ::testing::AddGlobalTestEnvironment(new testing::IsolatedGitHome);

// The committing runs go through make_git_project; these need no identity.
std::string env_git(const fs::path& dir, const std::string& args) {
  int status = 0;
  // Standard error is merged into the output, so a failed command shows git's own message. args
  // reaches the shell as written, which lets callers quote values themselves.
  std::string out = run_capture(fmt::format("git -C '{}' {} 2>&1", dir.string(), args), &status);
  EXPECT_EQ(status, 0) << "git " << args << ": " << out;
  // Strips the trailing newlines, so "abc\n" gives "abc". For empty output find_last_not_of
  // returns npos, npos + 1 wraps to 0, and the result is an empty string.
  return out.substr(0, out.find_last_not_of('\n') + 1);
}

// Accepts lower-case digits only, and an empty string passes, so callers check the length
// separately.
bool is_hex(const std::string& s) {
  return s.find_first_not_of("0123456789abcdef") == std::string::npos;
}

TEST(EnvScanGitTest, DirectoryOutsideAnyRepository) {
  TempDir tmp;
  const fs::path dir = tmp / "plain";
  fs::create_directories(dir);
  const EnvironmentScan scan = EnvironmentScan::scan(dir);
  // Compared with the canonical path, because the temporary directory may itself be reached
  // through a link.
  EXPECT_EQ(scan.root, fs::canonical(dir));
  EXPECT_FALSE(scan.is_git_repo);
  EXPECT_FALSE(scan.git_branch);
  EXPECT_FALSE(scan.git_head);
  EXPECT_FALSE(scan.git_head_short);
  EXPECT_EQ(scan.git_dirty_count, 0u);
  EXPECT_FALSE(scan.git_dirty);
  // Outside a repository there is no display text at all, unlike a repository without commits,
  // which shows placeholders.
  EXPECT_EQ(scan.git_display(), std::nullopt);
}

// Scans a subdirectory to separate the two scopes: git data comes from the enclosing repository,
// markers and project name from the scanned directory alone.
TEST(EnvScanGitTest, SubdirectoryReportsEnclosingRepositoryButOwnMarkers) {
  TempDir tmp;
  apply_edits(tmp.path(), {{"CLAUDE.md", "# root\n"},
                           {"AGENTS.md", "# root\n"},
                           {".gitignore", "*.log\n"},
                           {"sub/code.txt", "one\n"}});
  ASSERT_TRUE(make_git_project(tmp.path()));
  const std::string head = env_git(tmp.path(), "rev-parse HEAD");
  const fs::path sub = tmp / "sub";

  EnvironmentScan scan = EnvironmentScan::scan(sub);
  EXPECT_TRUE(scan.is_git_repo);
  EXPECT_EQ(scan.git_branch, "main");
  EXPECT_EQ(scan.git_head, head);
  // The short id is the first 12 characters of the full one, and the display text uses the same
  // 12.
  EXPECT_EQ(scan.git_head_short, head.substr(0, 12));
  EXPECT_EQ(scan.git_display(), "main @ " + head.substr(0, 12));
  EXPECT_EQ(scan.git_dirty_count, 0u);
  EXPECT_FALSE(scan.git_dirty);
  // The markers are those of the scanned directory, not the repository root.
  EXPECT_FALSE(scan.has_claude_md);
  EXPECT_FALSE(scan.has_agents_md);
  EXPECT_FALSE(scan.claude_detected());
  EXPECT_FALSE(scan.codex_detected());
  EXPECT_EQ(scan.project_name, "sub");

  // The count covers the whole repository and leaves ignored files out;
  // untracked files inside an untracked directory count one by one.
  struct Step {
    testing::Edits edits;
    // Total expected after this step, including the changes of all earlier steps.
    std::uint64_t count;
  };
  // Edits pile up: two ignored logs add 0, two untracked files make 2, a modified tracked file
  // makes 3, and a deleted one (nullopt content) makes 4. fresh/ and CLAUDE.md lie outside sub,
  // which shows that the count is not limited to the scanned directory.
  const std::vector<Step> steps = {
      {{{"debug.log", "ignored\n"}, {"sub/trace.log", "ignored\n"}}, 0},
      {{{"fresh/a.txt", "a\n"}, {"fresh/b.txt", "b\n"}}, 2},
      {{{"sub/code.txt", "two\n"}}, 3},
      {{{"CLAUDE.md", std::nullopt}}, 4},
  };
  for (const Step& step : steps) {
    apply_edits(tmp.path(), step.edits);
    scan = EnvironmentScan::scan(sub);
    EXPECT_EQ(scan.git_dirty_count, step.count) << step.edits.front().first;
    EXPECT_EQ(scan.git_dirty, step.count > 0);
  }
}

// After a bare init HEAD points at no commit, so branch and head are both absent although
// is_git_repo holds.
TEST(EnvScanGitTest, RepositoryWithoutCommitsHasNoBranchOrHead) {
  TempDir tmp;
  env_git(tmp.path(), "init -q");
  write_text(tmp / "new.txt", "x\n");
  const EnvironmentScan scan = EnvironmentScan::scan(tmp.path());
  EXPECT_TRUE(scan.is_git_repo);
  EXPECT_FALSE(scan.git_branch);
  EXPECT_FALSE(scan.git_head);
  EXPECT_FALSE(scan.git_head_short);
  // Both halves fall back separately: "(detached)" stands in for the missing branch and "unknown"
  // for the missing id.
  EXPECT_EQ(scan.git_display(), "(detached) @ unknown");
  // The untracked file counts even though there is no commit to compare with.
  EXPECT_EQ(scan.git_dirty_count, 1u);
  EXPECT_TRUE(scan.git_dirty);
}

TEST(EnvScanGitTest, DetachedHeadKeepsCommitId) {
  TempDir tmp;
  write_text(tmp / "a.txt", "a\n");
  ASSERT_TRUE(make_git_project(tmp.path()));
  // Stays on the same commit and only leaves the branch, so the branch goes away while the id can
  // still be read.
  env_git(tmp.path(), "checkout -q --detach");
  const EnvironmentScan scan = EnvironmentScan::scan(tmp.path());
  EXPECT_TRUE(scan.is_git_repo);
  EXPECT_FALSE(scan.git_branch);
  // Must be fatal, since the lines below dereference the optional.
  ASSERT_TRUE(scan.git_head);
  EXPECT_EQ(scan.git_head->size(), 40u);
  EXPECT_TRUE(is_hex(*scan.git_head));
  EXPECT_EQ(scan.git_display(), "(detached) @ " + scan.git_head->substr(0, 12));
}

TEST(EnvScanPathTest, RootResolvesLinksWhileNameUsesPathAsGiven) {
  TempDir tmp;
  fs::create_directories(tmp / "real");
  fs::create_directory_symlink(tmp / "real", tmp / "alias");
  EnvironmentScan scan = EnvironmentScan::scan(tmp / "alias");
  // root follows the link to real, while the project name keeps the last part of the path the
  // caller gave.
  EXPECT_EQ(scan.root, fs::canonical(tmp / "real"));
  EXPECT_EQ(scan.project_name, "alias");

  // A path that cannot be resolved is kept as it is and scans as empty.
  const fs::path missing = tmp / "missing" / "proj";
  scan = EnvironmentScan::scan(missing);
  EXPECT_EQ(scan.root, missing);
  EXPECT_FALSE(scan.is_git_repo);
  EXPECT_FALSE(scan.has_zorv_dir);
  EXPECT_EQ(scan.project_name, "proj");
}

TEST(EnvScanPathTest, DirectoryNameFallbacks) {
  TempDir tmp;
  fs::create_directories(tmp / "named");
  // A trailing slash or "/." still gives the last real component. A path ending in ".." and the
  // root have no usable one and become "project"; ".." is not resolved to find a name. The source
  // is DirectoryName in each case.
  const std::vector<std::pair<fs::path, std::string>> cases = {
      {tmp / "named", "named"},
      {tmp.path() / "named/", "named"},
      {tmp.path() / "named/.", "named"},
      {tmp / "named" / "..", "project"},
      {"/", "project"},
  };
  for (const auto& [path, name] : cases) {
    const EnvironmentScan scan = EnvironmentScan::scan(path);
    EXPECT_EQ(scan.project_name, name) << path;
    EXPECT_EQ(scan.project_name_source, ProjectNameSource::DirectoryName) << path;
  }
}

TEST(EnvScanMarkerTest, EveryMarkerPresent) {
  TempDir tmp;
  // Mostly empty or dummy content, as the scan reports these markers by their presence.
  apply_edits(tmp.path(), {{".zorv/settings.json", "{}"},
                           {".zorv/config.toml", ""},
                           {"CLAUDE.md", "x"},
                           {".claude/settings.json", "{}"},
                           {"AGENTS.md", "x"},
                           {".codex/config.toml", ""}});
  const EnvironmentScan scan = EnvironmentScan::scan(tmp.path());
  EXPECT_TRUE(scan.has_zorv_dir);
  EXPECT_TRUE(scan.has_settings_json);
  EXPECT_TRUE(scan.has_config_toml);
  EXPECT_TRUE(scan.has_claude_md);
  EXPECT_TRUE(scan.has_claude_dir);
  EXPECT_TRUE(scan.has_agents_md);
  EXPECT_TRUE(scan.has_codex_dir);
  // Fatal, because the lines below index both entries. The order is fixed, with ClaudeCode before
  // Codex.
  ASSERT_EQ(scan.frameworks.size(), 2u);
  EXPECT_EQ(scan.frameworks[0].framework, Framework::ClaudeCode);
  EXPECT_EQ(scan.frameworks[0].indicators, (std::vector<std::string>{"CLAUDE.md", ".claude/"}));
  EXPECT_EQ(scan.frameworks[1].framework, Framework::Codex);
  // The indicators have a fixed order as well: here the directory comes before the file, the
  // reverse of the ClaudeCode list.
  EXPECT_EQ(scan.frameworks[1].indicators, (std::vector<std::string>{".codex/", "AGENTS.md"}));
  EXPECT_TRUE(scan.claude_detected());
  EXPECT_TRUE(scan.codex_detected());
}

TEST(EnvScanMarkerTest, FilesWhereDirectoriesAreExpectedAndDanglingLinks) {
  TempDir tmp;
  // .zorv counts by name alone, whereas .claude and .codex count only as directories.
  apply_edits(tmp.path(), {{".zorv", "not a directory"}, {".claude", "file"}, {".codex", "file"}});
  fs::create_symlink(tmp / "gone.md", tmp / "CLAUDE.md");
  write_text(tmp / "AGENTS.md", "x");
  const EnvironmentScan scan = EnvironmentScan::scan(tmp.path());
  EXPECT_TRUE(scan.has_zorv_dir);  // anything named .zorv
  EXPECT_FALSE(scan.has_settings_json);
  EXPECT_FALSE(scan.has_config_toml);
  EXPECT_FALSE(scan.has_claude_md);  // the link leads nowhere
  EXPECT_FALSE(scan.has_claude_dir);
  EXPECT_FALSE(scan.has_codex_dir);
  EXPECT_TRUE(scan.has_agents_md);
  EXPECT_FALSE(scan.claude_detected());
  // One indicator is enough: AGENTS.md marks Codex as detected although .codex is a plain file.
  EXPECT_TRUE(scan.codex_detected());
}

TEST(EnvScanMarkerTest, GlobalConfigUnderHome) {
  TempDir home;
  TempDir project;
  EnvGuard env;
  // Has to be set before the scan, which derives the global configuration path from HOME.
  env.set("HOME", home.path().string());
  const fs::path config = home / ".zorv" / "config";

  EnvironmentScan scan = EnvironmentScan::scan(project.path());
  // The path is filled in even while the file does not exist; has_global_config alone tells
  // whether it is there.
  EXPECT_EQ(scan.global_config_path, config);
  EXPECT_FALSE(scan.has_global_config);

  write_text(config, "[user]\nname = \"x\"\n");
  scan = EnvironmentScan::scan(project.path());
  EXPECT_EQ(scan.global_config_path, config);
  EXPECT_TRUE(scan.has_global_config);
}

// One directory layout and the name expected from it. The source is checked as well, because the
// right name could otherwise come from the wrong manifest.
struct NameCase {
  const char* label;
  testing::Edits files;
  std::string name;  // empty: the directory name
  ProjectNameSource source;
};

TEST(EnvScanProjectNameTest, ManifestsAndFallbacks) {
  const std::string pyproject = "[project]\nname = \"py-app\"\n";
  // Manifests are tried in the order Cargo.toml, package.json, pyproject.toml, then the directory
  // name. One that is malformed or has no usable name passes on to the next without an error. In
  // TOML only a name inside the exact table counts: with [dependencies] name = "dep" ahead of
  // [package] name = "real" the answer is "real", and neither [package.metadata] nor [tool.poetry]
  // is accepted.
  const std::vector<NameCase> cases = {
      {"cargo package",
       {{"Cargo.toml", "[package]\nname = \"crab\"\nversion = \"0.1.0\"\n"}},
       "crab",
       ProjectNameSource::CargoToml},
      {"cargo wins over package.json",
       {{"Cargo.toml", "[package]\nname = \"crab\"\n"}, {"package.json", R"({"name":"web"})"}},
       "crab",
       ProjectNameSource::CargoToml},
      {"crlf and indentation",
       {{"Cargo.toml", "[package]\r\n   name   =   \"spaced\"  \r\n"}},
       "spaced",
       ProjectNameSource::CargoToml},
      {"name in another table first",
       {{"Cargo.toml", "[dependencies]\nname = \"dep\"\n\n[package]\nname = \"real\"\n"}},
       "real",
       ProjectNameSource::CargoToml},
      {"header repeated, name in second",
       {{"Cargo.toml",
         "[package]\nversion = \"1\"\n[dependencies]\nname = \"dep\"\n[package]\n"
         "name = \"second\"\n"}},
       "second",
       ProjectNameSource::CargoToml},
      {"header repeated inside the table",
       {{"Cargo.toml", "[package]\n\n[package]\nname=\"x\"\n"}},
       "x",
       ProjectNameSource::CargoToml},
      {"namespace key reached first",
       {{"Cargo.toml", "[package]\nnamespace = \"ns\"\nname = \"crab\"\n"}},
       "ns",
       ProjectNameSource::CargoToml},
      {"sub-table is another table",
       {{"Cargo.toml", "[package.metadata]\nname = \"meta\"\n"}},
       "",
       ProjectNameSource::DirectoryName},
      {"package.json",
       {{"package.json", R"({"version":"1","name":"web"})"}},
       "web",
       ProjectNameSource::PackageJson},
      {"workspace cargo, numeric json name, pyproject",
       {{"Cargo.toml", "[workspace]\nmembers = [\"a\"]\n"},
        {"package.json", R"({"name": 5})"},
        {"pyproject.toml", pyproject}},
       "py-app",
       ProjectNameSource::PyprojectToml},
      {"malformed json passes on",
       {{"package.json", "{\"name\": \"web\""}, {"pyproject.toml", pyproject}},
       "py-app",
       ProjectNameSource::PyprojectToml},
      {"nothing usable",
       {{"Cargo.toml", "[workspace]\nmembers = [\"a\"]\n"},
        {"package.json", R"({"name": 5})"},
        {"pyproject.toml", "[tool.poetry]\nname = \"poetry\"\n"}},
       "",
       ProjectNameSource::DirectoryName},
      {"single quotes and bare words give nothing",
       {{"Cargo.toml", "[package]\nname = 'single'\n"},
        {"pyproject.toml", "[project]\nname = bare\n"}},
       "",
       ProjectNameSource::DirectoryName},
      {"no manifests", {}, "", ProjectNameSource::DirectoryName},
  };
  for (const NameCase& c : cases) {
    // A new directory for each case, so that no manifest carries over into the next.
    TempDir tmp;
    // A fixed last component, since the name of the temporary directory itself could not serve as
    // an expected value.
    const fs::path dir = tmp / "dirname";
    fs::create_directories(dir);
    apply_edits(dir, c.files);
    const EnvironmentScan scan = EnvironmentScan::scan(dir);
    EXPECT_EQ(scan.project_name, c.name.empty() ? "dirname" : c.name) << c.label;
    EXPECT_EQ(scan.project_name_source, c.source) << c.label;
  }
}

TEST(EnvScanProjectNameTest, SourceDisplayTexts) {
  EXPECT_EQ(display_text(ProjectNameSource::CargoToml), "Cargo.toml");
  EXPECT_EQ(display_text(ProjectNameSource::PackageJson), "package.json");
  EXPECT_EQ(display_text(ProjectNameSource::PyprojectToml), "pyproject.toml");
  EXPECT_EQ(display_text(ProjectNameSource::DirectoryName), "directory name");
}

TEST(EnvScanProjectNameTest, ExtractTomlStringValue) {
  // The value starts after the first equals sign, so "a=b" survives, and it must both open and
  // close with a double quote, so a trailing comment or a lone quote gives nothing. Escapes are
  // returned undecoded, with the backslash kept. An empty pair of quotes gives an empty string,
  // which differs from nullopt.
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {R"(name = "crab")", "crab"},
      {R"(name="tight")", "tight"},
      {R"(name = "a=b")", "a=b"},
      {R"(name = "esc\"aped")", R"(esc\"aped)"},
      {R"(name = "")", ""},
      {"name = 'single'", std::nullopt},
      {"name = bare", std::nullopt},
      {"version = 3", std::nullopt},
      {R"(name = ")", std::nullopt},
      {R"(name = "x" # note)", std::nullopt},
      {R"(name "no-equals")", std::nullopt},
  };
  for (const auto& [line, expected] : cases) {
    EXPECT_EQ(extract_toml_string_value(line), expected) << line;
  }
}

// Works out the expected fallback on the machine running the test, with "unknown" for a failed
// call as well as an empty name.
std::string machine_host_name() {
  std::array<char, 256> buf{};
  // One byte less than the buffer is offered, so the zero-filled last byte ends the string even if
  // a long name is cut without a terminator.
  if (::gethostname(buf.data(), buf.size() - 1) != 0) return "unknown";
  return buf[0] ? std::string(buf.data()) : "unknown";
}

// Writes the user's git configuration in the isolated home for one scope.
class GlobalGitConfig {
 public:
  // Overwrites .gitconfig under HOME, and the destructor deletes it, so HOME must be set and must
  // be the isolated home when this is constructed.
  explicit GlobalGitConfig(const std::string& content)
      : path_(fs::path(std::getenv("HOME")) / ".gitconfig") {
    write_text(path_, content);
  }
  ~GlobalGitConfig() { fs::remove(path_); }

 private:
  // Kept from construction, so the destructor removes the same file even if HOME has changed
  // since.
  fs::path path_;
};

TEST(DetectUserNameTest, GitConfigThenUserThenHostName) {
  EnvGuard env;
  // Set from the start, so that the first expectation shows git configuration taking precedence
  // over USER.
  env.set("USER", "alice");
  {
    GlobalGitConfig config("[user]\n\tname = Grace Hopper\n");
    EXPECT_EQ(detect_user_name(), "Grace Hopper");
  }
  // The configuration file went away with the inner scope, so the lookup moves on to USER. This
  // also shows that the earlier answer is not remembered.
  EXPECT_EQ(detect_user_name(), "alice");
  // An empty USER is treated like an unset one, and both lead to the host name.
  env.set("USER", "");
  EXPECT_EQ(detect_user_name(), machine_host_name());
  env.unset("USER");
  EXPECT_EQ(detect_user_name(), machine_host_name());
}

TEST(DetectUserNameTest, IgnoresRepositoryLocalConfig) {
  TempDir tmp;
  ASSERT_TRUE(make_git_project(tmp.path()));
  env_git(tmp.path(), "config user.name 'Local Only'");
  EnvGuard env;
  env.set("USER", "alice");
  const fs::path before = fs::current_path();
  // Running inside the repository gives a lookup that starts from the working directory the chance
  // to find the local name. The working directory is shared by the whole process, so it is
  // restored before anything is checked.
  fs::current_path(tmp.path());
  const std::string name = detect_user_name();
  fs::current_path(before);
  EXPECT_EQ(name, "alice");
}

}  // namespace
}  // namespace zorv
