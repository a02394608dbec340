// Drives each corpus scenario through the built program, once as written
// and once with left and right swapped: a throw-away project whose newest
// seal holds the base text, spec "r" sealed with the right text and spec "l"
// (complete, so the base of converge-all) with the left text on that same
// base seal. The line merge is read from `converge l r`, converge-all's
// merge from the file an applied run leaves.

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <stdexcept>

#include <fmt/format.h>

#include "core/foundation/fsutil.hpp"
#include "core/foundation/jsonio.hpp"
#include "core/foundation/parallel.hpp"
#include "core/foundation/process.hpp"
#include "support/merge_corpus.hpp"
#include "support/run.hpp"

namespace zorv::testing {

namespace {

namespace fs = std::filesystem;

// A directory of its own under the temporary directory, removed with its
// contents at the end.
class Scratch {
 public:
  Scratch() {
    std::string tmpl = (fs::temp_directory_path() / "zorv-corpus-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
  }
  ~Scratch() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

std::optional<fs::path> on_path(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string_view dirs = path ? path : "";
  while (!dirs.empty()) {
    const std::size_t colon = dirs.find(':');
    const fs::path candidate = fs::path(dirs.substr(0, colon)) / name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
    dirs.remove_prefix(colon == std::string_view::npos ? dirs.size() : colon + 1);
  }
  return std::nullopt;
}

bool write(const fs::path& path, const std::string& text) {
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  return static_cast<bool>(write_file(path, text));
}

// Runs the program in a project with its own HOME.
class Session {
 public:
  Session(const fs::path& zorv, fs::path dir, fs::path home)
      : zorv_(zorv), dir_(std::move(dir)), home_(std::move(home)) {}

  RunResult run(const std::vector<std::string>& args) const { return run_program(zorv_, args, dir_, home_); }
  bool ok(const std::vector<std::string>& args) {
    const RunResult r = run(args);
    if (r.status == 0) return true;
    return broken(fmt::format("zorv {} failed ({}): {}", args[0], r.status, r.err));
  }
  bool broken(std::string why) {
    failure_ = std::move(why);
    return false;
  }
  const std::string& failure() const { return failure_; }
  const fs::path& dir() const { return dir_; }
  const fs::path& home() const { return home_; }

 private:
  const fs::path& zorv_;
  fs::path dir_;
  fs::path home_;
  std::string failure_;
};

// A throw-away project with a HOME of its own.
class Project {
 public:
  explicit Project(const fs::path& zorv) : session_(zorv, root_.path() / "p", root_.path() / "h") {}

  // A git repository with one commit, as agents find it, with zorv set up
  // in it. Initialising takes far longer than the rest of a scenario, so
  // every scenario starts from a copy of one such project.
  bool initialise() {
    std::error_code ec;
    fs::create_directories(session_.dir(), ec);
    fs::create_directories(session_.home(), ec);
    return git_init() && ok({"init", "--yes", "--bare"});
  }

  // A copy of `from`, project and HOME; false in failure() when it fails.
  bool copy_of(const Project& from) {
    std::error_code ec;
    fs::copy(from.root_.path(), root_.path(), fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
    return !ec || session_.broken("cannot copy the project: " + ec.message());
  }

  // Seals `base` at `path`, then spec "r" with `right` and spec "l"
  // (complete) with `left` on that seal, with the default identity.
  bool diverge(const std::string& path, const std::string& base, const std::string& left, const std::string& right) {
    const fs::path file = session_.dir() / path;
    if (!write(file, base) || !ok({"seal", "-s", "base"})) return false;
    auto head = read_file(session_.dir() / ".zorv/workspaces/main/HEAD");
    if (!head) return session_.broken("no HEAD after the base seal");
    std::string seal = *head;
    while (!seal.empty() && (seal.back() == '\n' || seal.back() == '\r')) seal.pop_back();
    return ok({"spec", "add", "--id", "l"}) && ok({"spec", "add", "--id", "r"}) && write(file, right) &&
           ok({"seal", "-s", "right", "--spec", "r"}) && ok({"restore", seal, "--force"}) && write(file, left) &&
           ok({"seal", "-s", "left", "--spec", "l", "--status", "complete"});
  }

  // The identity both specs were sealed with becomes a registered agent of
  // standard trust.
  bool register_identity() { return ok({"agent", "register", "human", "--trust-level", "standard"}); }

  // The line merge of `converge l r`: the merged text, or none on conflict.
  EngineResult converge(const MergeScenario& s) {
    const RunResult r = session_.run({"converge", "l", "r", "--format", "json"});
    if (r.status != 0) return {Outcome::Broken, "", "converge: " + r.err};
    const json::Json j = json::Json::parse(r.out, nullptr, false);
    if (j.is_discarded() || !j.contains("auto_merged")) return {Outcome::Broken, "", "converge: " + r.out};
    for (const json::Json& m : j["auto_merged"]) {
      if (m.value("path", "") == s.path) return judge(s, m.value("content", ""));
    }
    return {Outcome::Escalated, "", ""};
  }

  // What an applied converge-all leaves in the file, or none when it
  // settled nothing.
  EngineResult converge_all(const MergeScenario& s) {
    const RunResult r = session_.run({"converge-all", "--apply", "--format", "json"});
    const json::Json j = json::Json::parse(r.out, nullptr, false);
    if (j.is_discarded() || !j.contains("applied")) return {Outcome::Broken, "", "converge-all: " + r.err + r.out};
    // A run that applied nothing fails after its report; any other failure
    // is a broken run.
    const bool applied = j["applied"].get<bool>();
    if (r.status != (applied ? 0 : 1)) return {Outcome::Broken, "", "converge-all: " + r.err};
    if (!applied) return {Outcome::Escalated, "", ""};
    auto text = read_file(session_.dir() / s.path);
    if (!text) return {Outcome::Broken, "", "converge-all applied but left no " + s.path};
    return judge(s, *text);
  }

  const std::string& failure() const { return session_.failure(); }

  static EngineResult judge(const MergeScenario& s, const std::string& merged) {
    if (std::ranges::find(s.expected, merged) != s.expected.end()) return {Outcome::CleanCorrect, merged, ""};
    return {Outcome::CleanWrong, merged, check_text(s.path, merged).value_or("")};
  }

 private:
  bool ok(const std::vector<std::string>& args) { return session_.ok(args); }

  bool git_init() {
    static const std::optional<fs::path> git = on_path("git");
    if (!git) return session_.broken("git not found");
    const RunOptions quiet{.env = {{"GIT_CONFIG_NOSYSTEM", "1"}}};
    const std::vector<std::string> id{"-c", "user.name=Corpus", "-c", "user.email=corpus@example.com", "-c",
                                      "init.defaultBranch=main"};
    for (const std::vector<std::string>& cmd : {std::vector<std::string>{"init", "-q"},
                                                std::vector<std::string>{"commit", "-q", "--allow-empty", "-m", "start"}}) {
      std::vector<std::string> args = id;
      args.insert(args.end(), cmd.begin(), cmd.end());
      const RunResult r = run_program(*git, args, session_.dir(), session_.home(), quiet);
      if (r.status != 0) return session_.broken("git " + cmd[0] + ": " + r.err);
    }
    return true;
  }

  Scratch root_;
  Session session_;
};

EngineResult git_merge_file(const MergeScenario& s, const std::string& left_text, const std::string& right_text) {
  Scratch dir;
  const fs::path base = dir.path() / "base", left = dir.path() / "left", right = dir.path() / "right";
  if (!write(base, s.base) || !write(left, left_text) || !write(right, right_text)) {
    return {Outcome::Broken, "", "cannot write the merge inputs"};
  }
  auto r = run_process({"git", "merge-file", "-p", "--diff3", left.string(), base.string(), right.string()});
  if (!r || !r->exit_code) return {Outcome::Broken, "", "git merge-file did not run"};
  if (*r->exit_code == 0) return Project::judge(s, r->out);
  if (*r->exit_code < 128) return {Outcome::Escalated, "", ""};
  return {Outcome::Broken, "", "git merge-file: " + r->err};
}

std::string extension(const std::string& path) {
  const std::size_t dot = path.rfind('.');
  return dot == std::string::npos ? "" : path.substr(dot);
}

}  // namespace

const char* engine_name(Engine engine) {
  switch (engine) {
    case Engine::ConvergeAll:
      return "converge-all (standard trust)";
    case Engine::ConvergeAllDefaultIdentity:
      return "converge-all (default identity)";
    case Engine::Converge:
      return "converge";
    case Engine::GitMergeFile:
      return "git merge-file --diff3";
  }
  return "?";
}

const char* outcome_name(Outcome outcome) {
  switch (outcome) {
    case Outcome::CleanCorrect:
      return "clean-correct";
    case Outcome::CleanWrong:
      return "clean-wrong";
    case Outcome::Escalated:
      return "escalated";
    case Outcome::Broken:
      return "broken";
  }
  return "?";
}

std::optional<std::vector<std::string>> checker_for(const std::string& path) {
  const std::string ext = extension(path);
  const auto found = [](const char* name) {
    const std::optional<fs::path> p = on_path(name);
    return p ? std::optional<std::string>(p->string()) : std::nullopt;
  };
  // Debian's interpreter, not whichever python3 comes first on PATH.
  static const std::optional<std::string> py =
      access("/usr/bin/python3", X_OK) == 0 ? std::optional<std::string>("/usr/bin/python3") : found("python3");
  if (ext == ".py") {
    if (py) return std::vector<std::string>{*py, "-m", "py_compile"};
  } else if (ext == ".js") {
    static const std::optional<std::string> node = found("node");
    if (node) return std::vector<std::string>{*node, "--check"};
  } else if (ext == ".rs") {
    static const std::optional<std::string> rustc = found("rustc");
    if (rustc) return std::vector<std::string>{*rustc, "--edition", "2021", "--crate-type", "lib", "--emit=metadata"};
  } else if (ext == ".go") {
    static const std::optional<std::string> gofmt = found("gofmt");
    if (gofmt) return std::vector<std::string>{*gofmt, "-e", "-l"};
  } else if (ext == ".json") {
    if (py) return std::vector<std::string>{*py, "-m", "json.tool"};
  }
  return std::nullopt;
}

std::optional<std::string> check_text(const std::string& path, const std::string& text) {
  std::optional<std::vector<std::string>> argv = checker_for(path);
  if (!argv) return std::nullopt;
  Scratch dir;
  // JavaScript is checked as a module, where a name bound twice is an error.
  const std::string ext = extension(path);
  const fs::path file = dir.path() / (ext == ".js" ? "check.mjs" : "check" + ext);
  if (!write(file, text)) return "cannot write the text to check";
  if (ext == ".rs") argv->insert(argv->end(), {"--out-dir", dir.path().string()});
  argv->push_back(file.string());
  auto r = run_process(*argv, dir.path());
  if (!r) return fmt::format("{} did not run: {}", (*argv)[0], r.error().message());
  if (r->success()) return std::nullopt;
  std::string said = r->err.empty() ? r->out : r->err;
  if (said.size() > 600) said.resize(600);
  return fs::path((*argv)[0]).filename().string() + ": " + said;
}

std::vector<ScenarioResult> run_merge_corpus(const fs::path& zorv, unsigned threads, bool check_corpus) {
  const std::vector<MergeScenario>& corpus = merge_corpus();
  std::vector<ScenarioResult> results(2 * corpus.size());
  Project start(zorv);
  const bool started = start.initialise();
  parallel_io_for(
      results.size(),
      [&](std::size_t i) {
        const MergeScenario& s = corpus[i / 2];
        ScenarioResult& out = results[i];
        out.scenario = &s;
        out.swapped = i % 2 == 1;
        const std::string& left = out.swapped ? s.right : s.left;
        const std::string& right = out.swapped ? s.left : s.right;
        const auto note = [&](const char* what, const std::string& text) {
          if (auto said = check_text(s.path, text)) out.corpus_faults.push_back(fmt::format("{}: {}", what, *said));
        };
        if (check_corpus && !out.swapped) {
          note("base", s.base);
          note("left", s.left);
          note("right", s.right);
          for (const std::string& e : s.expected) note("expected", e);
        }
        out.engines[static_cast<int>(Engine::GitMergeFile)] = git_merge_file(s, left, right);
        // The default identity's project is diverged first, then copied
        // for the registered one: converge only reads, so it runs there too.
        Project untrusted(zorv);
        Project trusted(zorv);
        EngineResult& all = out.engines[static_cast<int>(Engine::ConvergeAll)];
        EngineResult& plain = out.engines[static_cast<int>(Engine::ConvergeAllDefaultIdentity)];
        EngineResult& line = out.engines[static_cast<int>(Engine::Converge)];
        if (!started || !untrusted.copy_of(start) || !untrusted.diverge(s.path, s.base, left, right) ||
            !trusted.copy_of(untrusted) || !trusted.register_identity()) {
          const std::string why = !started ? start.failure()
                                  : !untrusted.failure().empty() ? untrusted.failure()
                                                                 : trusted.failure();
          all = plain = line = {Outcome::Broken, "", why};
          return;
        }
        line = trusted.converge(s);
        all = trusted.converge_all(s);
        plain = untrusted.converge_all(s);
      },
      threads);
  return results;
}

}  // namespace zorv::testing
