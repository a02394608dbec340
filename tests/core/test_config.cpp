/*
 * Checks how the project file config.toml and the user file ~/.zorv/config are written, read back,
 * refused and merged, and how a first load carries values over from settings.json. Tests that
 * touch the disk work in a temporary directory and compare the returned record or error with the
 * bytes left there, so a failing call that still changed a file is noticed. HOME, stderr and the
 * user id belong to the whole process, so they are restored, captured or changed only in a forked
 * child. The closing tests cover the resolvers, which choose between in-memory records.
 */
#include "core/store/config.hpp"

#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "core/store/settings.hpp"
#include "core/foundation/timeutil.hpp"
#include "support/test_support.hpp"

namespace zorv {
namespace {

namespace fs = std::filesystem;
using testing::read_text;
using testing::TempDir;
using testing::write_text;

// Points HOME somewhere else for the life of the value.
class HomeGuard {
 public:
  explicit HomeGuard(const char* value) {
    // The old value is copied into a string before setenv runs, because the pointer from getenv
    // may not survive a later change to the environment. An empty optional records that HOME was
    // unset, which is different from HOME being set to an empty string.
    if (const char* old = std::getenv("HOME")) old_ = old;
    if (value) ::setenv("HOME", value, 1);
    else ::unsetenv("HOME");
  }
  ~HomeGuard() {
    if (old_) ::setenv("HOME", old_->c_str(), 1);
    else ::unsetenv("HOME");
  }

 private:
  std::optional<std::string> old_;
};

Timestamp ts(const char* text) {
  auto t = parse_rfc3339(text);
  EXPECT_TRUE(t) << text;
  return t.value_or(Timestamp{});
}

// kFullProjectToml spells out this record, so the two have to be changed together. In the watch
// table the interval, auto_converge, max_retries and log_file differ from the defaults; a field
// lost on the way would read back as its default and fail the comparison.
ProjectConfig full_project() {
  ProjectConfig c;
  c.project = ProjectMeta{"demo", ts("2026-01-02T03:04:05.12Z")};
  c.git = GitConfig{true, "abc123"};
  c.frameworks = FrameworksConfig{true, false, true, {{"aider", false}, {"my tool", true}}};
  c.output = OutputConfig{"toon"};
  c.security = SecurityConfig{true};
  c.workflow = WorkflowConfig{"propose", "squash", 3600};
  c.auto_mode = AutoModeConfig{"make test", 4, "zorv/auto", "slack", "https://example.invalid/hook"};
  c.workspace = WorkspaceSettings{"ws"};
  c.watch = WatchConfig{10, false, true, 7, "logs/watch.log"};
  return c;
}

// The expected bytes for full_project(), with one blank line between tables and none at the end.
// The time given with .12 seconds appears as .120, because the fraction is written as a group of
// three digits.
constexpr const char* kFullProjectToml =
    "[project]\n"
    "name = \"demo\"\n"
    "initialized = \"2026-01-02T03:04:05.120Z\"\n"
    "\n"
    "[git]\n"
    "enabled = true\n"
    "baseline_ref = \"abc123\"\n"
    "\n"
    "[frameworks]\n"
    "claude = true\n"
    "codex = false\n"
    "generic = true\n"
    "aider = false\n"
    "\"my tool\" = true\n"
    "\n"
    "[output]\n"
    "format = \"toon\"\n"
    "\n"
    "[security]\n"
    "scope_enforcement = true\n"
    "\n"
    "[workflow]\n"
    "commit_mode = \"propose\"\n"
    "commit_strategy = \"squash\"\n"
    "stale_timeout = 3600\n"
    "\n"
    "[auto]\n"
    "verify_command = \"make test\"\n"
    "max_specs_per_commit = 4\n"
    "branch = \"zorv/auto\"\n"
    "notify = \"slack\"\n"
    "webhook_url = \"https://example.invalid/hook\"\n"
    "\n"
    "[workspace]\n"
    "root = \"ws\"\n"
    "\n"
    "[watch]\n"
    "interval = 10\n"
    "auto_converge = false\n"
    "auto_converge_on_seal = true\n"
    "max_retries = 7\n"
    "log_file = \"logs/watch.log\"\n";

// ---------------------------------------------------------------------------
// Project file form

TEST(ProjectConfigFile, FullRecordIsWrittenInRecordOrderAndReadsBack) {
  TempDir dir;
  const ProjectConfig c = full_project();
  ASSERT_TRUE(c.save(dir.path()));
  // Text and record are checked separately: a key that writer and reader misspell in the same way
  // would survive the round trip, and only the literal text shows it.
  EXPECT_EQ(read_text(dir / "config.toml"), kFullProjectToml);
  auto back = ProjectConfig::load(dir.path());
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(*back, c);
}

TEST(ProjectConfigFile, AllAbsentRecordIsAnEmptyFile) {
  TempDir dir;
  ASSERT_TRUE(ProjectConfig{}.save(dir.path()));
  EXPECT_EQ(read_text(dir / "config.toml"), "");
  auto back = ProjectConfig::load(dir.path());
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, ProjectConfig{});
}

TEST(ProjectConfigFile, AbsentKeysTakeDefaultsAndAreWrittenBack) {
  auto c = ProjectConfig::parse(
      "[watch]\ninterval = 10\n[git]\nbaseline_ref = \"h\"\n[security]\n[frameworks]\n[workspace]\n");
  ASSERT_TRUE(c) << c.error().message();
  ASSERT_TRUE(c->watch);
  EXPECT_EQ(*c->watch, (WatchConfig{10, true, true, 3, ".zorv/watch.log"}));
  EXPECT_EQ(c->git, (GitConfig{false, "h"}));
  EXPECT_EQ(c->security, SecurityConfig{false});
  EXPECT_EQ(c->frameworks, FrameworksConfig{});
  EXPECT_EQ(c->workspace, WorkspaceSettings{});
  EXPECT_FALSE(c->project);
  // Output follows the record's own table order, not the input's: watch came first and is written
  // last. Values filled from defaults become explicit keys, whereas frameworks and workspace hold
  // only unset optional values here and shrink to a bare header.
  EXPECT_EQ(c->to_toml(),
            "[git]\nenabled = false\nbaseline_ref = \"h\"\n\n"
            "[frameworks]\n\n"
            "[security]\nscope_enforcement = false\n\n"
            "[workspace]\n\n"
            "[watch]\ninterval = 10\nauto_converge = true\nauto_converge_on_seal = true\n"
            "max_retries = 3\nlog_file = \".zorv/watch.log\"\n");
}

TEST(ProjectConfigFile, FurtherFrameworkKeysGoToExtraAfterTheNamedOnes) {
  auto c = ProjectConfig::parse("[frameworks]\ncursor = false\nclaude = true\n");
  ASSERT_TRUE(c) << c.error().message();
  ASSERT_TRUE(c->frameworks);
  EXPECT_EQ(c->frameworks->claude, true);
  EXPECT_EQ(c->frameworks->extra, (std::map<std::string, bool>{{"cursor", false}}));
  EXPECT_EQ(c->to_toml(), "[frameworks]\nclaude = true\ncursor = false\n");

  // A named switch smuggled into `extra` would make an unreadable file.
  ProjectConfig dup;
  // Writing this record would put claude = true and claude = false in one table. TOML forbids
  // defining a key twice, so to_toml has to return an error instead of text that parse would
  // reject.
  dup.frameworks = FrameworksConfig{true, {}, {}, {{"claude", false}}};
  auto text = dup.to_toml();
  ASSERT_FALSE(text);
  EXPECT_TRUE(text.error().message().starts_with("failed to serialize project config: "));
}

// An offset is applied on reading and not kept: 12:30 at +02:00 is stored as 10:30 UTC and written
// back with a Z. A zero fraction is left out, unlike the .120 in kFullProjectToml.
TEST(ProjectConfigFile, InitializedTimeIsQuotedRfc3339ConvertedToUtc) {
  auto c = ProjectConfig::parse("[project]\ninitialized = \"2026-05-01T12:30:00+02:00\"\n");
  ASSERT_TRUE(c) << c.error().message();
  ASSERT_TRUE(c->project && c->project->initialized);
  EXPECT_EQ(*c->project->initialized, ts("2026-05-01T10:30:00Z"));
  EXPECT_EQ(c->to_toml(), "[project]\ninitialized = \"2026-05-01T10:30:00Z\"\n");

  auto literal = ProjectConfig::parse("[project]\ninitialized = 2026-05-01T12:30:00+02:00\n");
  ASSERT_FALSE(literal);
  EXPECT_TRUE(literal.error().message().starts_with("failed to parse project config: "));
}

TEST(ProjectConfigFile, TextsAreEscapedAndReadBackUnchanged) {
  ProjectConfig c;
  // Collects characters that a TOML basic string cannot hold raw, such as the quote, the
  // backslash, the newline and the control bytes 0x01 and 0x7F, next to two-byte and three-byte
  // UTF-8 characters that have to come back intact.
  c.project = ProjectMeta{"q\"uote \\ back\nline\ttab\x01\x7f \xC3\xA9 \xE2\x80\x94", std::nullopt};
  c.auto_mode = AutoModeConfig{"echo 'a' \"b\"", {}, {}, {}, {}};
  auto text = c.to_toml();
  ASSERT_TRUE(text);
  EXPECT_EQ(text->find('\t'), std::string::npos);
  auto back = ProjectConfig::parse(*text);
  ASSERT_TRUE(back) << back.error().message() << "\n" << *text;
  EXPECT_EQ(*back, c);

}

// What the file form cannot hold is refused before anything is written, so
// the previous file stays readable.
TEST(ProjectConfigFile, UnwritableValuesFailToSerializeAndKeepTheOldFile) {
  ProjectConfig bad_text;
  bad_text.output = OutputConfig{"\xff"};
  ProjectConfig huge_interval;
  huge_interval.watch = WatchConfig{};
  // An integer in the file has to fit a signed 64-bit value. 2^63 is 9223372036854775808, one more
  // than that allows, even though the unsigned field accepts it; the INT64_MAX case below is the
  // last value that works.
  huge_interval.watch->interval = std::uint64_t{1} << 63;
  ProjectConfig huge_timeout;
  huge_timeout.workflow = WorkflowConfig{{}, {}, std::uint64_t{1} << 63};
  // Each record gets its own directory with a readable config.toml already in it. save also
  // refuses to replace a file it cannot read, so a damaged one here would produce that error
  // instead of the serialize error.
  for (const ProjectConfig* c : {&bad_text, &huge_interval, &huge_timeout}) {
    TempDir dir;
    write_text(dir / "config.toml", "[output]\nformat = \"json\"\n");
    auto r = c->save(dir.path());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), ErrorKind::Other);
    EXPECT_TRUE(r.error().message().starts_with("failed to serialize project config: ")) << r.error().message();
    EXPECT_EQ(read_text(dir / "config.toml"), "[output]\nformat = \"json\"\n");
  }
  GlobalConfig user;
  user.user = UserConfig{"\xc3"};
  auto g = user.to_toml();
  ASSERT_FALSE(g);
  EXPECT_TRUE(g.error().message().starts_with("failed to serialize global config: "));

  ProjectConfig largest;
  largest.watch = WatchConfig{};
  largest.watch->interval = static_cast<std::uint64_t>(INT64_MAX);
  auto text = largest.to_toml();
  ASSERT_TRUE(text);
  auto back = ProjectConfig::parse(*text);
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(*back, largest);
}

// Loading and then saving loses what the record has no field for: the top key, the colour key and
// the [other] table. write_init_config is the path that keeps such content, because it appends to
// the existing text.
TEST(ProjectConfigFile, UnknownKeysAreIgnoredAndDroppedOnSave) {
  TempDir dir;
  write_text(dir / "config.toml", "top = 1\n[output]\nformat = \"json\"\ncolour = \"red\"\n[other]\nx = 1\n");
  auto c = ProjectConfig::load(dir.path());
  ASSERT_TRUE(c) << c.error().message();
  EXPECT_EQ(c->output, OutputConfig{"json"});
  ASSERT_TRUE(c->save(dir.path()));
  EXPECT_EQ(read_text(dir / "config.toml"), "[output]\nformat = \"json\"\n");
}

// One rejected file and a piece of text that its error has to contain. An empty needle is found in
// any string, so those rows check only that the parse fails with the usual prefix and leaves the
// file alone.
struct BadFile {
  const char* content;
  const char* needle;  // part of the reader's message
};

TEST(ProjectConfigFile, BadFilesFailToParseAndAreNotRewritten) {
  // Several numeric rows sit just outside their range: 4294967296 is 2^32, one more than a 32-bit
  // unsigned field holds, and -1 must not wrap round to a large number. Rows with a scalar or an
  // array where a table belongs have to name the record type. Rows with an empty needle are faults
  // in the TOML itself, such as a repeated key or an unclosed header. The year 2300 fails because
  // the accepted span is that of a signed 64-bit count of nanoseconds from 1970.
  const BadFile cases[] = {
      {"[watch]\nmax_retries = -1\n", "max_retries"},
      {"[watch]\nmax_retries = 4294967296\n", "max_retries"},
      {"[watch]\ninterval = -5\n", "interval"},
      {"[watch]\ninterval = 1.5\n", "interval"},
      {"[auto]\nmax_specs_per_commit = 4294967296\n", "max_specs_per_commit"},
      {"[auto]\nmax_specs_per_commit = 0\n", "auto.max_specs_per_commit must be at least 1"},
      {"[workflow]\nstale_timeout = -1\n", "stale_timeout"},
      {"watch = 5\n", "struct WatchConfig"},
      {"output = \"json\"\n", "struct OutputConfig"},
      {"project = true\n", "struct ProjectMeta"},
      {"auto = [1]\n", "struct AutoModeConfig"},
      {"[[git]]\nenabled = true\n", "struct GitConfig"},
      {"[frameworks]\nclaude = true\nextra_tool = \"yes\"\n", "extra_tool"},
      {"[frameworks]\ncodex = 1\n", "codex"},
      {"[git]\nenabled = \"true\"\n", "enabled"},
      {"[output]\nformat = 3\n", "format"},
      {"[output]\nformat = \"a\"\nformat = \"b\"\n", ""},
      {"[output]\n[output]\n", ""},
      {"[output\n", ""},
      {"[project]\ninitialized = \"yesterday\"\n", "initialized"},
      {"[project]\ninitialized = \"2300-01-01T00:00:00Z\"\n",
       "expected a date-time from 1677-09-21T00:12:43.145224192Z to 2262-04-11T23:47:16.854775807Z "
       "for key `project.initialized`"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    write_text(dir / "config.toml", c.content);
    auto r = ProjectConfig::load(dir.path());
    ASSERT_FALSE(r) << c.content;
    EXPECT_EQ(r.error().kind(), ErrorKind::Other);
    const std::string msg = r.error().message();
    EXPECT_TRUE(msg.starts_with("failed to parse project config: ")) << msg;
    EXPECT_NE(msg.find(c.needle), std::string::npos) << msg;
    EXPECT_EQ(read_text(dir / "config.toml"), c.content);
  }
}

TEST(ProjectConfigFile, UnreadableFileFailsWithIo) {
  TempDir dir;
  // A directory under the file's name exists but cannot be read as a file, not even by root, so
  // the test does not depend on permissions.
  fs::create_directory(dir / "config.toml");
  auto r = ProjectConfig::load(dir.path());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), ErrorKind::Io);

  TempDir bad_utf8;
  // Bytes that are not UTF-8 count as a failed read (Io), not as a failed parse (Other), so a
  // caller that looks at the kind sees the same one as for the directory above.
  write_text(bad_utf8 / "config.toml", "[output]\nformat = \"\xff\"\n");
  auto u = ProjectConfig::load(bad_utf8.path());
  ASSERT_FALSE(u);
  EXPECT_EQ(u.error().kind(), ErrorKind::Io);
}

TEST(ProjectConfigFile, SaveDoesNotCreateTheDirectory) {
  TempDir dir;
  auto r = ProjectConfig{}.save(dir / "absent");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), ErrorKind::Io);
  EXPECT_FALSE(fs::exists(dir / "absent"));
}

// Rewrites replace the file under its name: a reader never sees a half
// written file, and another name for the old file (a hard link) keeps the
// old contents.
TEST(ProjectConfigFile, SavesReplaceTheFileRatherThanRewriteIt) {
  TempDir dir;
  write_text(dir / "other.toml", "[project]\nname = \"old\"\n");
  // Both names refer to the same file on disk, so a save that truncated and rewrote config.toml in
  // place would change other.toml too. Replacing the name leaves the old contents reachable
  // through other.toml.
  fs::create_hard_link(dir / "other.toml", dir / "config.toml");
  ProjectConfig c;
  c.project = ProjectMeta{};
  c.project->name = "new";
  ASSERT_TRUE(c.save(dir.path()));
  EXPECT_EQ(read_text(dir / "other.toml"), "[project]\nname = \"old\"\n");
  EXPECT_NE(read_text(dir / "config.toml").find("new"), std::string::npos);

  write_text(dir / "other.json", "{}");
  fs::remove(dir / "settings.json");
  fs::create_hard_link(dir / "other.json", dir / "settings.json");
  ZorvSettings settings;
  settings.enforce_scope = true;
  ASSERT_TRUE(settings.save(dir.path()));
  EXPECT_EQ(read_text(dir / "other.json"), "{}");
  for (const auto& e : fs::directory_iterator(dir.path())) {
    EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos) << e.path();
  }
}

// A save that replaced a damaged file would lose what it holds; absent
// files are written fresh (the tests above).
TEST(ConfigSaves, FilesThatCannotBeReadAreRefusedAndKept) {
  TempDir home;
  HomeGuard guard(home.path().c_str());
  const fs::path state = home / "proj" / ".zorv";
  const fs::path user_file = home / ".zorv" / "config";
  struct Case {
    bool project;  // else the user file
    const char* content;
  };
  // The rows cover three kinds of damage: broken TOML, bytes that are not UTF-8, and well-formed
  // TOML with a value of the wrong type or range. save has to refuse although the new record could
  // be written without trouble.
  const Case cases[] = {
      {true, "[output]\nformat = \"json\"\n[watch\n"},
      {true, "[output]\nformat = \"\xff\"\n"},
      {true, "[watch]\nmax_retries = -1\n"},
      {false, "[user]\nname = \"Ada"},
      {false, "user = 1\n"},
  };
  for (const auto& c : cases) {
    const fs::path file = c.project ? state / "config.toml" : user_file;
    write_text(file, c.content);
    ProjectConfig project;
    project.output = OutputConfig{"toon"};
    GlobalConfig user;
    user.output = OutputConfig{"toon"};
    auto r = c.project ? project.save(state) : user.save();
    ASSERT_FALSE(r) << c.content;
    const std::string shown = c.project ? std::string(".zorv/config.toml") : user_file.string();
    const std::string msg = r.error().message();
    EXPECT_TRUE(msg.starts_with("cannot update " + shown + ": it cannot be read (")) << msg;
    EXPECT_TRUE(msg.ends_with("): fix or remove it first")) << msg;
    EXPECT_EQ(read_text(file), c.content);
    fs::remove(file);
  }
}

// ---------------------------------------------------------------------------
// Initialisation's write

ProjectConfig init_plan() {
  ProjectConfig c;
  c.project = ProjectMeta{"demo", ts("2026-01-02T03:04:05Z")};
  c.git = GitConfig{false, {}};
  c.frameworks = FrameworksConfig{true, true, true, {}};
  c.output = OutputConfig{"toon"};
  c.security = SecurityConfig{true};
  c.workflow = WorkflowConfig{"user", {}, {}};
  return c;
}

TEST(InitConfigWrite, MissingOrEmptyFileGetsTheWholePlan) {
  const ProjectConfig plan = init_plan();
  for (bool empty_file : {false, true}) {
    TempDir dir;
    if (empty_file) write_text(dir / "config.toml", "");  // as the schema migration leaves it
    auto r = write_init_config(dir.path(), plan);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->warning, std::nullopt);
    EXPECT_EQ(r->config, plan);
    EXPECT_EQ(read_text(dir / "config.toml"), plan.to_toml().value());
  }
}

// The user's values, tables the record does not know and comments stay;
// only the planned tables the file lacks are appended.
TEST(InitConfigWrite, ExistingFileKeepsItsTablesAndGainsTheMissingOnes) {
  const ProjectConfig plan = init_plan();
  // Holds the planned tables that the existing text lacks. output and security are not among them
  // because that text has its own, with json and false where the plan says toon and true.
  ProjectConfig missing;
  missing.project = plan.project;
  missing.git = plan.git;
  missing.frameworks = plan.frameworks;
  missing.workflow = plan.workflow;
  const std::string tables = missing.to_toml().value();
  const std::string edited =
      "# team settings\n[output]\nformat = \"json\"\n\n[convergence]\ntrigger = \"deferred\"\n\n"
      "[security]\nscope_enforcement = false";
  // With or without a final newline, the appended part has to start after exactly one blank line,
  // so both inputs lead to the same bytes.
  for (const std::string& existing : {edited, edited + "\n"}) {
    TempDir dir;
    write_text(dir / "config.toml", existing);
    auto r = write_init_config(dir.path(), plan);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->warning, std::nullopt);
    const std::string text = read_text(dir / "config.toml");
    EXPECT_EQ(text, edited + "\n\n" + tables);
    auto back = ProjectConfig::parse(text);
    ASSERT_TRUE(back) << back.error().message();
    // The returned config describes the merged file and not the plan: json and false come from the
    // user's tables, the project table from the plan.
    EXPECT_EQ(*back, r->config);
    EXPECT_EQ(r->config.output, OutputConfig{"json"});
    EXPECT_EQ(r->config.security, SecurityConfig{false});
    EXPECT_EQ(r->config.project, plan.project);

    // Once every planned table is there, a further run changes nothing.
    ProjectConfig later = plan;
    // The file has an [output] table by now, so a plan that asks for human changes neither the
    // text nor the returned config. What counts is that the table is present, not what it says.
    later.output = OutputConfig{"human"};
    auto again = write_init_config(dir.path(), later);
    ASSERT_TRUE(again);
    EXPECT_EQ(read_text(dir / "config.toml"), text);
    EXPECT_EQ(again->config, *back);
  }
}

// Damage is not an error here: the call succeeds, puts the reason in warning and returns the plan
// as the config, while the file stays as it was. ProjectConfig::save returns an error for such a
// file.
TEST(InitConfigWrite, DamagedFileIsLeftUnchangedWithAWarning) {
  const ProjectConfig plan = init_plan();
  for (const char* content : {"[output]\nformat = \"json\"\n[project\n", "[output]\nformat = \"\xff\"\n"}) {
    TempDir dir;
    const fs::path state = dir / ".zorv";
    write_text(state / "config.toml", content);
    auto r = write_init_config(state, plan);
    ASSERT_TRUE(r) << r.error().message();
    ASSERT_TRUE(r->warning);
    EXPECT_TRUE(r->warning->starts_with("cannot update .zorv/config.toml: it cannot be read (")) << *r->warning;
    EXPECT_EQ(r->config, plan);
    EXPECT_EQ(read_text(state / "config.toml"), content);
  }
}

// ---------------------------------------------------------------------------
// Settings migration

struct LoadRun {
  // Pairs the result with the captured text, because the migration's notice and warning go to
  // stderr and are not part of the Result.
  Result<ProjectConfig> result;
  std::string err;
};

LoadRun load_capturing(const fs::path& dir) {
  ::testing::internal::CaptureStderr();
  auto r = ProjectConfig::load(dir);
  return {std::move(r), ::testing::internal::GetCapturedStderr()};
}

constexpr const char* kNotice = "notice: migrated settings.json to config.toml (settings.json preserved)\n";

TEST(SettingsMigration, NoFilesGiveAllAbsentAndWriteNothing) {
  TempDir dir;
  auto run = load_capturing(dir.path());
  ASSERT_TRUE(run.result);
  EXPECT_EQ(*run.result, ProjectConfig{});
  EXPECT_EQ(run.err, "");
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST(SettingsMigration, CarriesFormatAndScopeOnceAndKeepsSettings) {
  TempDir dir;
  // Only default_format and enforce_scope are carried into the project record. The agent name, the
  // convergence object and auto_seal_on_exit stay behind in settings.json, which has to remain
  // unchanged byte for byte.
  const std::string settings =
      R"({"default_agent": "bob", "default_format": "json", "enforce_scope": true,)"
      R"( "convergence": {"strategy": "manual"}, "auto_seal_on_exit": true})";
  write_text(dir / "settings.json", settings);

  auto run = load_capturing(dir.path());
  ASSERT_TRUE(run.result) << run.result.error().message();
  EXPECT_EQ(run.err, kNotice);
  ProjectConfig expected;
  expected.output = OutputConfig{"json"};
  expected.security = SecurityConfig{true};
  EXPECT_EQ(*run.result, expected);
  EXPECT_EQ(read_text(dir / "config.toml"), "[output]\nformat = \"json\"\n\n[security]\nscope_enforcement = true\n");
  EXPECT_EQ(read_text(dir / "settings.json"), settings);

  // config.toml exists now, so the second load reads it and does not migrate again: the values are
  // the same and no notice appears.
  auto again = load_capturing(dir.path());
  ASSERT_TRUE(again.result);
  EXPECT_EQ(again.err, "");
  EXPECT_EQ(*again.result, expected);
}

// A migration with nothing to carry still writes config.toml, empty, and still prints the notice.
// write_init_config treats an empty file like a missing one, so a later initialisation can fill
// it.
TEST(SettingsMigration, NothingToCarryWritesAnEmptyFile) {
  TempDir dir;
  write_text(dir / "settings.json", R"({"default_agent": "bob"})");
  auto run = load_capturing(dir.path());
  ASSERT_TRUE(run.result);
  EXPECT_EQ(*run.result, ProjectConfig{});
  EXPECT_EQ(run.err, kNotice);
  EXPECT_EQ(read_text(dir / "config.toml"), "");
}

TEST(SettingsMigration, MalformedSettingsWarnThenMigrateWithDefaults) {
  TempDir dir;
  // default_format is valid by itself, yet it is dropped as well: one field of the wrong type, the
  // quoted "true", makes the whole of settings.json count as malformed.
  const std::string settings = R"({"default_format": "json", "enforce_scope": "true"})";
  write_text(dir / "settings.json", settings);
  auto run = load_capturing(dir.path());
  ASSERT_TRUE(run.result);
  EXPECT_EQ(*run.result, ProjectConfig{});
  EXPECT_TRUE(run.err.starts_with("warning: settings.json is malformed (")) << run.err;
  const std::string tail = std::string("), migrating with defaults\n") + kNotice;
  EXPECT_TRUE(run.err.ends_with(tail)) << run.err;
  // The reader's own message sits between the parentheses.
  EXPECT_NE(run.err.find("expected a boolean"), std::string::npos) << run.err;
  EXPECT_EQ(read_text(dir / "config.toml"), "");
  EXPECT_EQ(read_text(dir / "settings.json"), settings);
}

TEST(SettingsMigration, UnreadableSettingsFailAndWriteNothing) {
  TempDir dir;
  // A settings.json that cannot be read is handled differently from a malformed one: load fails
  // and writes no config.toml. Writing one would end the migration with the settings never carried
  // over, since a later load would find the new file.
  fs::create_directory(dir / "settings.json");
  auto run = load_capturing(dir.path());
  ASSERT_FALSE(run.result);
  EXPECT_EQ(run.result.error().kind(), ErrorKind::Io);
  EXPECT_EQ(run.err, "");
  EXPECT_FALSE(fs::exists(dir / "config.toml"));
}

TEST(SettingsMigration, FailedSaveReturnsItsErrorWithoutTheNotice) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to drop to a user that cannot write";
  struct passwd* nobody = ::getpwnam("nobody");
  if (!nobody) GTEST_SKIP() << "no user nobody";
  TempDir dir;
  write_text(dir / "settings.json", R"({"default_format": "json"})");
  // Mode 0755 lets the other user enter the directory and read from it but not create config.toml
  // there. Root would pass the permission check, which is why the user has to change.
  fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
  const fs::path err_file = dir / "stderr.txt";
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  // Dropping root cannot be undone, so it happens in a forked child and the parent keeps its
  // rights. The child leaves through _exit, which runs no destructors or exit handlers, so it
  // neither cleans up the parent's objects nor goes on with the remaining tests. Its exit code
  // tells the parent which step failed: 10 to 13, or 0 for success.
  if (pid == 0) {
    // The stderr file has to be opened while the process is still root, since the user nobody
    // cannot create files in this directory.
    FILE* f = std::fopen(err_file.c_str(), "w");
    if (!f || ::dup2(::fileno(f), 2) < 0) ::_exit(10);
    // The group goes first: once setuid has given up root, setgid would no longer be allowed.
    if (::setgid(nobody->pw_gid) != 0 || ::setuid(nobody->pw_uid) != 0) ::_exit(11);
    auto r = ProjectConfig::load(dir.path());
    // The read of settings.json succeeded; the write of config.toml failed.
    if (r || r.error().kind() != ErrorKind::Io) ::_exit(12);
    // A failed read of settings.json would also be an Io error, so the message has to name
    // config.toml to show that it was the write that failed.
    if (r.error().message().find("config.toml") == std::string::npos) ::_exit(13);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(read_text(err_file), "");
  EXPECT_FALSE(fs::exists(dir / "config.toml"));
}

// ---------------------------------------------------------------------------
// User file

TEST(GlobalConfigFile, UserExampleIsWrittenInSectionOrderAndReadsBack) {
  TempDir home;
  HomeGuard guard(home.path().c_str());
  GlobalConfig c;
  c.workflow = WorkflowConfig{"auto", {}, {}};
  c.output = OutputConfig{"toon"};
  // InitDefaults wraps InitDefaultValues, so the file gets the header [init.defaults] and no
  // separate [init]: the outer table has nothing of its own to show.
  c.init = InitDefaults{InitDefaultValues{{"claude", "codex", "generic"}}};
  c.user = UserConfig{"Ada"};

  auto missing = GlobalConfig::load();
  ASSERT_TRUE(missing) << missing.error().message();
  EXPECT_EQ(*missing, GlobalConfig{});

  ASSERT_TRUE(c.save()) << "save must create ~/.zorv";
  EXPECT_EQ(read_text(home / ".zorv/config"),
            "[user]\n"
            "name = \"Ada\"\n"
            "\n"
            "[init.defaults]\n"
            "frameworks = [\n"
            "    \"claude\",\n"
            "    \"codex\",\n"
            "    \"generic\",\n"
            "]\n"
            "\n"
            "[output]\n"
            "format = \"toon\"\n"
            "\n"
            "[workflow]\n"
            "commit_mode = \"auto\"\n");
  auto back = GlobalConfig::load();
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(*back, c);
}

TEST(GlobalConfigFile, EmptyTablesAreBareHeaders) {
  struct Case {
    GlobalConfig config;
    const char* text;
  };
  // An init table without defaults gives [init], while one whose defaults are present but empty
  // gives [init.defaults]. The two must stay apart in the text, because each has to read back as a
  // record equal to the one it came from.
  GlobalConfig init_only;
  init_only.init = InitDefaults{};
  init_only.user = UserConfig{};
  GlobalConfig empty_defaults;
  empty_defaults.init = InitDefaults{InitDefaultValues{}};
  GlobalConfig one_framework;
  one_framework.init = InitDefaults{InitDefaultValues{{"claude"}}};
  const Case cases[] = {
      {init_only, "[user]\n\n[init]\n"},
      {empty_defaults, "[init.defaults]\n"},
      {one_framework, "[init.defaults]\nframeworks = [\"claude\"]\n"},
  };
  for (const auto& c : cases) {
    auto text = c.config.to_toml();
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, c.text);
    auto back = GlobalConfig::parse(*text);
    ASSERT_TRUE(back) << back.error().message();
    EXPECT_EQ(*back, c.config) << c.text;
  }
}

TEST(GlobalConfigFile, ParseFailuresNameTheUserFile) {
  TempDir home;
  HomeGuard guard(home.path().c_str());
  fs::create_directories(home / ".zorv");
  for (const char* content : {"[init]\ndefaults = 1\n", "[init.defaults]\nframeworks = [1]\n", "user = 1\n"}) {
    write_text(home / ".zorv/config", content);
    auto r = GlobalConfig::load();
    ASSERT_FALSE(r) << content;
    EXPECT_EQ(r.error().kind(), ErrorKind::Other);
    EXPECT_TRUE(r.error().message().starts_with("failed to parse global config: ")) << r.error().message();
    EXPECT_EQ(read_text(home / ".zorv/config"), content);
  }
  write_text(home / ".zorv/config", "user = 1\n");
  EXPECT_NE(GlobalConfig::load().error().message().find("struct UserConfig"), std::string::npos);
}

TEST(HomeDirectory, EmptyHomeFallsBackToTheUserDatabase) {
  struct passwd* pw = ::getpwuid(::getuid());
  if (!pw || !pw->pw_dir || !*pw->pw_dir) GTEST_SKIP() << "no user database entry";
  // Built as a string before path() runs, because getpwuid returns a pointer to static storage
  // that another lookup may overwrite.
  const std::string expected = fs::path(pw->pw_dir) / ".zorv" / "config";
  // An empty HOME counts as no HOME. Taken literally, it would turn into the relative path
  // .zorv/config under the current directory.
  HomeGuard guard("");
  auto p = GlobalConfig::path();
  ASSERT_TRUE(p) << p.error().message();
  EXPECT_EQ(p->string(), expected);
}

TEST(HomeDirectory, NoHomeAndNoDatabaseEntryFails) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to switch to a user without an entry";
  // Walks up from 61000 until the user database has no entry, so the fallback finds nothing in the
  // child. HOME is changed only in that child, so the parent needs no HomeGuard.
  uid_t uid = 61000;
  while (::getpwuid(uid) != nullptr) ++uid;
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::unsetenv("HOME");
    if (::setgid(uid) != 0 || ::setuid(uid) != 0) ::_exit(10);
    const char* expected = "could not determine home directory";
    auto load = GlobalConfig::load();
    if (load || load.error().kind() != ErrorKind::Other || load.error().message() != expected) ::_exit(11);
    auto save = GlobalConfig{}.save();
    if (save || save.error().message() != expected) ::_exit(12);
    ::setenv("HOME", "", 1);
    if (GlobalConfig::load()) ::_exit(13);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// ---------------------------------------------------------------------------
// Resolution

ProjectConfig project_mode(std::optional<WorkflowConfig> w) {
  ProjectConfig p;
  p.workflow = std::move(w);
  return p;
}
GlobalConfig user_mode(std::optional<WorkflowConfig> w) {
  GlobalConfig g;
  g.workflow = std::move(w);
  return g;
}
WorkflowConfig mode(const char* m) { return WorkflowConfig{m, {}, {}}; }

// The order is explicit argument, project, user, then the built-in "user". A table without
// commit_mode is passed over, as in the second row. Only the chosen value is checked: an explicit
// propose hides a bogus project value, but a project value of Auto is an error and does not fall
// back to the user's valid auto. An empty explicit text counts as present, so it is chosen and
// fails.
TEST(ResolveCommitMode, PicksTheFirstPresentSourceAndChecksIt) {
  struct Case {
    std::optional<std::string_view> explicit_mode;
    std::optional<WorkflowConfig> project;
    std::optional<WorkflowConfig> user;
    const char* expected;  // result, or the full error text
  };
  const Case cases[] = {
      {{}, {}, {}, "user"},
      {{}, WorkflowConfig{}, mode("auto"), "auto"},
      {{}, mode("propose"), mode("auto"), "propose"},
      {"propose", mode("bogus"), {}, "propose"},
      {{}, mode("Auto"), mode("auto"), "invalid commit mode 'Auto' \u2014 expected one of: user, propose, auto"},
      {"", {}, {}, "invalid commit mode '' \u2014 expected one of: user, propose, auto"},
      {{}, {}, mode(" user"), "invalid commit mode ' user' \u2014 expected one of: user, propose, auto"},
  };
  for (const auto& c : cases) {
    auto r = resolve_commit_mode(c.explicit_mode, project_mode(c.project), user_mode(c.user));
    if (r) {
      EXPECT_EQ(*r, c.expected);
    } else {
      EXPECT_EQ(r.error().kind(), ErrorKind::Other);
      EXPECT_EQ(r.error().message(), c.expected);
    }
  }
}

TEST(ResolveCommitMode, ValidModesAreExact) {
  for (const char* m : {"user", "propose", "auto"}) EXPECT_TRUE(is_valid_commit_mode(m)) << m;
  for (const char* m : {"User", " user", "", "auto ", "manual"}) EXPECT_FALSE(is_valid_commit_mode(m)) << m;
}

TEST(ResolveOutputFormat, FirstPresentSourceUnchecked) {
  ProjectConfig none;
  GlobalConfig user_none;
  EXPECT_EQ(resolve_output_format(std::nullopt, none, user_none, "human"), "human");

  ProjectConfig no_format;
  // An output table with no format does not stop the search, so the user's toon is taken.
  no_format.output = OutputConfig{};
  GlobalConfig user_toon;
  user_toon.output = OutputConfig{"toon"};
  EXPECT_EQ(resolve_output_format(std::nullopt, no_format, user_toon, "json"), "toon");

  ProjectConfig xml;
  // Unlike a commit mode, a format is handed back unchecked: xml and even an explicit empty text
  // come through, so the caller has to deal with unknown names.
  xml.output = OutputConfig{"xml"};
  EXPECT_EQ(resolve_output_format(std::nullopt, xml, user_toon, "json"), "xml");
  EXPECT_EQ(resolve_output_format("", xml, user_toon, "json"), "");
}

TEST(ResolveWatchConfig, TablesAreTakenWholeThenChecked) {
  ProjectConfig project;
  GlobalConfig user;
  auto defaults = resolve_watch_config(project, user);
  ASSERT_TRUE(defaults);
  EXPECT_EQ(*defaults, (WatchConfig{5, true, true, 3, ".zorv/watch.log"}));

  // Tables are not merged key by key. The project's [watch] sets only interval, and the result
  // takes 3 retries and auto_converge true from the defaults, not 7 and false from the user's
  // table.
  auto parsed_project = ProjectConfig::parse("[watch]\ninterval = 10\n");
  auto parsed_user = GlobalConfig::parse("[watch]\nmax_retries = 7\nauto_converge = false\n");
  ASSERT_TRUE(parsed_project && parsed_user);
  auto mixed = resolve_watch_config(*parsed_project, *parsed_user);
  ASSERT_TRUE(mixed);
  EXPECT_EQ(*mixed, (WatchConfig{10, true, true, 3, ".zorv/watch.log"}));

  auto user_only = resolve_watch_config(project, *parsed_user);
  ASSERT_TRUE(user_only);
  EXPECT_EQ(*user_only, (WatchConfig{5, false, true, 7, ".zorv/watch.log"}));

  // The zero interval is reported, not passed over in favour of the user's valid table.
  project.watch = WatchConfig{0, true, true, 3, "x"};
  auto bad = resolve_watch_config(project, *parsed_user);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "watch interval must be >= 1 second");
}

// The first row breaks three rules and must report the interval; the second breaks two and must
// report the retries. That fixes the order interval, max_retries, log_file. Only an absolute log
// path is refused, so ../logs/w.log and an empty text pass.
TEST(ValidateWatchConfig, ChecksInOrder) {
  struct Case {
    WatchConfig config;
    const char* error;  // nullptr: valid
  };
  const Case cases[] = {
      {WatchConfig{0, true, true, 0, "/abs"}, "watch interval must be >= 1 second"},
      {WatchConfig{1, true, true, 0, "/abs"}, "watch max_retries must be >= 1"},
      {WatchConfig{1, true, true, 1, "/var/log/w.log"},
       "watch log_file must be a relative path (relative to project root)"},
      {WatchConfig{1, true, true, 1, "../logs/w.log"}, nullptr},
      {WatchConfig{1, true, true, 1, ""}, nullptr},
      {WatchConfig{}, nullptr},
  };
  for (const auto& c : cases) {
    auto r = validate_watch_config(c.config);
    if (!c.error) {
      EXPECT_TRUE(r) << c.config.log_file;
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().kind(), ErrorKind::Other);
      EXPECT_EQ(r.error().message(), c.error);
    }
  }
}

}  // namespace
}  // namespace zorv
