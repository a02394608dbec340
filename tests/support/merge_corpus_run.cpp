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
#include <numeric>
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
    return diverge({{path, &base, &left, &right}});
  }

  // One file's three texts; a missing one is a version without the file.
  struct Texts {
    std::string path;
    const std::string* base = nullptr;
    const std::string* left = nullptr;
    const std::string* right = nullptr;
  };

  // The same for several files at once.
  bool diverge(const std::vector<Texts>& files) {
    const auto write_all = [&](const std::string* Texts::*side) {
      for (const Texts& f : files) {
        std::error_code ec;
        if (!(f.*side) ? (fs::remove(session_.dir() / f.path, ec), !ec) : write(session_.dir() / f.path, *(f.*side))) {
          continue;
        }
        return session_.broken("cannot write " + f.path);
      }
      return true;
    };
    if (!write_all(&Texts::base) || !ok({"seal", "-s", "base"})) return false;
    auto head = read_file(session_.dir() / ".zorv/workspaces/main/HEAD");
    if (!head) return session_.broken("no HEAD after the base seal");
    std::string seal = *head;
    while (!seal.empty() && (seal.back() == '\n' || seal.back() == '\r')) seal.pop_back();
    return ok({"spec", "add", "--id", "l"}) && ok({"spec", "add", "--id", "r"}) && write_all(&Texts::right) &&
           ok({"seal", "-s", "right", "--spec", "r"}) && ok({"restore", seal, "--force"}) && write_all(&Texts::left) &&
           ok({"seal", "-s", "left", "--spec", "l", "--status", "complete"});
  }

  // The identity both specs were sealed with becomes a registered agent of
  // standard trust.
  bool register_identity() { return ok({"agent", "register", "human", "--trust-level", "standard"}); }

  // The line merge of `converge l r`: the merged text, or none on conflict.
  EngineResult converge(const MergeScenario& s) { return converge(std::vector<const MergeScenario*>{&s})[0]; }

  // The same for several scenarios, each at its own path.
  std::vector<EngineResult> converge(const std::vector<const MergeScenario*>& all) {
    std::vector<EngineResult> out(all.size(), {Outcome::Escalated, "", ""});
    const RunResult r = session_.run({"converge", "l", "r", "--format", "json"});
    const json::Json j = r.status == 0 ? json::Json::parse(r.out, nullptr, false) : json::Json();
    if (r.status != 0 || j.is_discarded() || !j.contains("auto_merged")) {
      std::ranges::fill(out, EngineResult{Outcome::Broken, "", "converge: " + r.err + r.out});
      return out;
    }
    const auto listed_as = [&](const char* list, const std::string& path) {
      return std::ranges::any_of(j.value(list, json::Json::array()),
                                 [&](const json::Json& p) { return p.get<std::string>() == path; });
    };
    // A file the left deleted and the merge left deleted.
    for (std::size_t i = 0; i < all.size(); ++i) {
      if (all[i]->left_deletes && listed_as("left_only", all[i]->path)) out[i] = judge(*all[i], "");
    }
    for (const json::Json& m : j["auto_merged"]) {
      for (std::size_t i = 0; i < all.size(); ++i) {
        if (m.value("path", "") != all[i]->path) continue;
        const MergeScenario& s = *all[i];
        if (s.also_path.empty()) {
          out[i] = judge(s, m.value("content", ""));
          continue;
        }
        // The second file: merged, taken from the one side that changed
        // it, or a conflict.
        const auto listed = [&](const char* list) { return listed_as(list, s.also_path); };
        std::optional<std::string> also = listed("left_only") ? std::optional(s.also_left)
                                          : listed("right_only") ? std::optional(s.also_right)
                                                                 : std::nullopt;
        for (const json::Json& n : j["auto_merged"]) {
          if (n.value("path", "") == s.also_path) also = n.value("content", "");
        }
        if (also) out[i] = judge(s, m.value("content", ""), &*also);
      }
    }
    return out;
  }

  // What an applied converge-all leaves in the file, or none when it
  // settled nothing.
  EngineResult converge_all(const MergeScenario& s) {
    return converge_all(std::vector<const MergeScenario*>{&s}, nullptr)[0];
  }

  // The same for several scenarios. A run applies all or nothing: when it
  // applies nothing, the files it escalated are escalated and those it
  // would have merged are listed in `unsettled` (their merge is not known);
  // without `unsettled` they count as escalated too.
  std::vector<EngineResult> converge_all(const std::vector<const MergeScenario*>& all,
                                         std::vector<std::size_t>* unsettled) {
    std::vector<EngineResult> out(all.size(), {Outcome::Escalated, "", ""});
    const RunResult r = session_.run({"converge-all", "--apply", "--format", "json"});
    const json::Json j = json::Json::parse(r.out, nullptr, false);
    const auto broken = [&](const std::string& why) {
      std::ranges::fill(out, EngineResult{Outcome::Broken, "", why});
      return out;
    };
    if (j.is_discarded() || !j.contains("applied")) return broken("converge-all: " + r.err + r.out);
    // A run that applied nothing fails after its report; any other failure
    // is a broken run.
    const bool applied = j["applied"].get<bool>();
    if (r.status != (applied ? 0 : 1)) return broken("converge-all: " + r.err);
    if (!applied) {
      if (!unsettled || all.size() == 1) return out;
      std::vector<std::string> escalated;
      for (const json::Json& e : j.value("escalations", json::Json::array())) escalated.push_back(e.value("file_path", ""));
      for (std::size_t i = 0; i < all.size(); ++i) {
        if (std::ranges::find(escalated, all[i]->path) == escalated.end() &&
            (all[i]->also_path.empty() || std::ranges::find(escalated, all[i]->also_path) == escalated.end())) {
          unsettled->push_back(i);
        }
      }
      return out;
    }
    for (std::size_t i = 0; i < all.size(); ++i) {
      const MergeScenario& s = *all[i];
      std::error_code ec;
      auto text = s.left_deletes && !fs::exists(session_.dir() / s.path, ec) ? Result<std::string>(std::string())
                                                                            : read_file(session_.dir() / s.path);
      auto also = s.also_path.empty() ? Result<std::string>(std::string()) : read_file(session_.dir() / s.also_path);
      out[i] = text && also ? judge(s, *text, s.also_path.empty() ? nullptr : &*also)
                            : EngineResult{Outcome::Broken, "", "converge-all applied but left no " + s.path};
    }
    return out;
  }

  const std::string& failure() const { return session_.failure(); }

  // A scenario's merge; with a second file, `also` is what the merge left
  // there, and both must be right.
  static EngineResult judge(const MergeScenario& s, const std::string& merged, const std::string* also = nullptr) {
    const auto right = [&](const std::string& text, const std::vector<std::string>& expected, const std::string& path) {
      if (std::ranges::find(expected, text) != expected.end()) return true;
      const std::string got = s.layout_free ? layout_normalised(text, path) : text;
      return s.layout_free &&
             std::ranges::any_of(expected, [&](const std::string& e) { return layout_normalised(e, path) == got; });
    };
    if (!right(merged, s.expected, s.path)) return {Outcome::CleanWrong, merged, check_text(s.path, merged).value_or("")};
    if (also && !right(*also, {s.also_expected}, s.also_path)) {
      return {Outcome::CleanWrong, merged, fmt::format("{} merged as:\n{}", s.also_path, *also)};
    }
    return {Outcome::CleanCorrect, merged, ""};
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

// git merge-file's text for one file, or none on a conflict; a broken run
// in `broken`.
std::optional<std::string> git_merged(const std::string& base_text, const std::string& left_text,
                                      const std::string& right_text, std::string& broken) {
  Scratch dir;
  const fs::path base = dir.path() / "base", left = dir.path() / "left", right = dir.path() / "right";
  if (!write(base, base_text) || !write(left, left_text) || !write(right, right_text)) {
    broken = "cannot write the merge inputs";
    return std::nullopt;
  }
  auto r = run_process({"git", "merge-file", "-p", "--diff3", left.string(), base.string(), right.string()});
  if (!r || !r->exit_code) broken = "git merge-file did not run";
  else if (*r->exit_code >= 128) broken = "git merge-file: " + r->err;
  if (!broken.empty() || *r->exit_code != 0) return std::nullopt;
  return r->out;
}

EngineResult git_merge_file(const MergeScenario& s, const std::string& left_text, const std::string& right_text) {
  std::string broken;
  const std::optional<std::string> merged = git_merged(s.base, left_text, right_text, broken);
  std::optional<std::string> also;
  if (merged && !s.also_path.empty()) also = git_merged(s.also_base, s.also_left, s.also_right, broken);
  if (!broken.empty()) return {Outcome::Broken, "", broken};
  if (!merged || (!s.also_path.empty() && !also)) return {Outcome::Escalated, "", ""};
  return Project::judge(s, *merged, also ? &*also : nullptr);
}

// Runs the scenarios `group` (of distinct paths) in one project: converge,
// when asked, and converge-all with the identities asked for. The files a
// converge-all run that applied nothing would have merged run again without
// the escalated ones, one by one when that makes no progress.
void run_group(const std::vector<MergeScenario>& scenarios, const std::vector<std::size_t>& group,
               const Project& start, const fs::path& zorv, std::vector<ScenarioResult>& results, bool line,
               bool standard, bool plain) {
  Project untrusted(zorv);
  Project trusted(zorv);
  std::vector<Project::Texts> files;
  std::vector<const MergeScenario*> all;
  for (std::size_t i : group) {
    const MergeScenario& s = scenarios[i];
    files.push_back({s.path, &s.base, s.left_deletes ? nullptr : &s.left, &s.right});
    if (!s.also_path.empty()) {
      files.push_back({s.also_path, s.also_new ? nullptr : &s.also_base, &s.also_left,
                       s.also_new ? nullptr : &s.also_right});
    }
    all.push_back(&s);
  }
  const auto put = [&](Engine engine, const std::vector<EngineResult>& got) {
    for (std::size_t k = 0; k < group.size(); ++k) results[group[k]].engines[static_cast<int>(engine)] = got[k];
  };
  if (!untrusted.copy_of(start) || !untrusted.diverge(files) || !trusted.copy_of(untrusted) ||
      !trusted.register_identity()) {
    const std::string why = !untrusted.failure().empty() ? untrusted.failure() : trusted.failure();
    const std::vector<EngineResult> broken(group.size(), {Outcome::Broken, "", why});
    if (line) put(Engine::Converge, broken);
    if (standard) put(Engine::ConvergeAll, broken);
    if (plain) put(Engine::ConvergeAllDefaultIdentity, broken);
    return;
  }
  if (line) put(Engine::Converge, trusted.converge(all));
  for (const bool registered : {true, false}) {
    if (!(registered ? standard : plain)) continue;
    std::vector<std::size_t> unsettled;
    put(registered ? Engine::ConvergeAll : Engine::ConvergeAllDefaultIdentity,
        (registered ? trusted : untrusted).converge_all(all, &unsettled));
    if (unsettled.empty()) continue;
    std::vector<std::size_t> again;
    for (std::size_t k : unsettled) again.push_back(group[k]);
    if (again.size() < group.size()) {
      run_group(scenarios, again, start, zorv, results, false, registered, !registered);
    } else {
      for (std::size_t i : again) run_group(scenarios, {i}, start, zorv, results, false, registered, !registered);
    }
  }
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
  return run_merge_scenarios(merge_corpus(), zorv, threads, check_corpus, true);
}

std::vector<ScenarioResult> run_merge_scenarios(const std::vector<MergeScenario>& corpus, const fs::path& zorv,
                                                unsigned threads, bool check_corpus, bool swapped) {
  const std::size_t runs = swapped ? 2 : 1;
  std::vector<ScenarioResult> results(runs * corpus.size());
  Project start(zorv);
  const bool started = start.initialise();
  parallel_io_for(
      results.size(),
      [&](std::size_t i) {
        const MergeScenario& s = corpus[i / runs];
        ScenarioResult& out = results[i];
        out.scenario = &s;
        out.swapped = i % runs == 1;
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

std::vector<ScenarioResult> run_merge_batches(const std::vector<MergeScenario>& scenarios, const fs::path& zorv,
                                              unsigned threads, std::size_t batch) {
  std::vector<ScenarioResult> results(scenarios.size());
  for (std::size_t i = 0; i < scenarios.size(); ++i) results[i].scenario = &scenarios[i];
  batch = std::max<std::size_t>(batch, 1);
  // The scenarios only escalation settles go into batches of their own: a
  // converge-all run beside one of them applies nothing and has to run again.
  std::vector<std::size_t> order(scenarios.size());
  std::iota(order.begin(), order.end(), 0);
  std::ranges::stable_partition(order, [&](std::size_t i) { return !scenarios[i].expected.empty(); });
  const std::size_t mergeable = static_cast<std::size_t>(
      std::ranges::count_if(scenarios, [](const MergeScenario& s) { return !s.expected.empty(); }));
  std::vector<std::pair<std::size_t, std::size_t>> batches;  // [from, to) of `order`
  for (const auto& [from, to] : {std::pair{std::size_t{0}, mergeable}, std::pair{mergeable, scenarios.size()}}) {
    for (std::size_t b = from; b < to; b += batch) batches.push_back({b, std::min(to, b + batch)});
  }
  Project start(zorv);
  const bool started = start.initialise();
  parallel_io_for(
      batches.size(),
      [&](std::size_t b) {
        std::vector<std::size_t> group;
        for (std::size_t k = batches[b].first; k < batches[b].second; ++k) {
          const std::size_t i = order[k];
          group.push_back(i);
          results[i].engines[static_cast<int>(Engine::GitMergeFile)] =
              git_merge_file(scenarios[i], scenarios[i].left, scenarios[i].right);
        }
        if (!started) {
          for (std::size_t i : group) {
            for (const Engine e : {Engine::ConvergeAll, Engine::ConvergeAllDefaultIdentity, Engine::Converge}) {
              results[i].engines[static_cast<int>(e)] = {Outcome::Broken, "", start.failure()};
            }
          }
          return;
        }
        run_group(scenarios, group, start, zorv, results, true, true, true);
      },
      threads);
  return results;
}

}  // namespace zorv::testing
