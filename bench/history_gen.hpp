#pragma once
// A long history written as records (signed with the project key), for the benchmarks that read history:
// a project of 200 files sealed once, then a shared HEAD chain whose seals
// go round the specs (each spec's head sits on that trunk) and a few spec
// branches that went on past it. Beside it, on request, the same shape as
// a git history (one commit a seal, one branch a spec head) made with
// git fast-import.

#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "bench/bench_tree.hpp"
#include "core/foundation/fsutil.hpp"
#include "core/foundation/jsonio.hpp"
#include "core/repo.hpp"
#include "core/repo/sealing.hpp"
#include "core/repo/specs.hpp"
#include "core/store/keystore.hpp"

namespace zorv::bench {

constexpr std::size_t kHistoryFiles = 200;

inline std::string history_file(std::size_t k) {
  return fmt::format("src/m{:02}/f{:04}.txt", k % 20, k);
}

template <class T>
bool check(const Result<T>& r, const char* what) {
  if (r) return true;
  fmt::print(stderr, "error: {}: {}\n", what, r.error().message());
  return false;
}

// The seal file as the repository writes it, without a flush to stable
// storage per file: the history is scaffolding, not what is timed.
inline Result<void> store_seal_file(const Repository& repo, const Seal& seal) {
  return write_file(repo.state_dir() / "seals" / (seal.id + ".json"),
                    json::dump_pretty(to_json(seal)));
}

// A seal on top of `parent` that changes three of the files, secured and
// signed with `key` as the project signs the seals made here.
inline Seal make_history_seal(const Seal& parent, const std::string& spec_id, std::size_t n,
                              const SigningKey* key) {
  std::vector<FileChange> changes;
  for (std::size_t j = 0; j < 3; ++j) {
    FileChange c;
    c.path = history_file((n * 7 + j * 13) % kHistoryFiles);
    c.change_type = ChangeType::Modified;
    changes.push_back(std::move(c));
  }
  Seal seal = Seal::create(parent.id, parent.tree,
                           AgentIdentity{.id = fmt::format("agent-{}", n % 12)}, spec_id,
                           TaskStatus::InProgress, std::move(changes), Verification{},
                           fmt::format("step {} on {}", n, spec_id), {}, parent.chain_hash);
  seal.secure(key);
  return seal;
}

struct HistoryShape {
  std::size_t seals = 2000;
  std::size_t specs = 200;
  std::size_t diverged = 20;     // spec branches past the trunk
  std::size_t branch_seals = 5;  // seals on each of them
};

struct GeneratedHistory {
  std::optional<Repository> repo;
  std::vector<Spec> specs;
  std::vector<std::string> spec_heads;
  double secs = 0;
};

// Writes the files, initialises the repository, seals them and writes the
// history of `shape` on top; nothing (after printing why) on failure.
inline std::optional<GeneratedHistory> generate_history(const fs::path& dir,
                                                        const HistoryShape& shape) {
  for (std::size_t k = 0; k < kHistoryFiles; ++k) {
    if (!check(create_dirs((dir / history_file(k)).parent_path()), "mkdir")) return std::nullopt;
    if (!check(write_file(dir / history_file(k), fmt::format("line {}\n", k)), "write")) {
      return std::nullopt;
    }
  }
  auto repo = Repository::init(dir);
  if (!check(repo, "init")) return std::nullopt;
  // As `zorv init` leaves it: gc/ is where the storage sums are kept
  // between seals.
  if (!check(create_dirs(repo->state_dir() / "gc"), "mkdir gc")) return std::nullopt;
  auto base = seal(*repo, {.agent = AgentIdentity{.id = "bench"},
                           .summary = "baseline",
                           .status = TaskStatus::InProgress,
                           .allow_empty = false});
  if (!check(base, "baseline seal")) return std::nullopt;

  GeneratedHistory out;
  const auto t_gen = Clock::now();
  auto key = KeyStore(repo->state_dir() / "keys").load_project_signing_key();
  const SigningKey* signing = key ? &*key : nullptr;
  for (std::size_t s = 0; s < shape.specs; ++s) {
    out.specs.push_back(Spec::with_slug(fmt::format("spec{:04}", s), fmt::format("task-{}", s),
                                        fmt::format("Task {}", s), ""));
    out.specs.back().status = SpecStatus::InProgress;
    out.specs.back().file_scope = {fmt::format("src/m{:02}/", s % 20)};
  }
  out.spec_heads.resize(shape.specs);
  Seal tip = base->seal;
  for (std::size_t n = 0; n < shape.seals; ++n) {
    const std::size_t s = n % shape.specs;
    Seal next = make_history_seal(tip, out.specs[s].id, n, signing);
    if (!check(store_seal_file(*repo, next), "save seal")) return std::nullopt;
    out.specs[s].sealed_by.push_back(next.id);
    out.spec_heads[s] = next.id;
    tip = std::move(next);
  }
  if (!check(atomic_write(repo->workspace_dir() / "HEAD", tip.id), "HEAD")) return std::nullopt;
  for (std::size_t s = 0; s < shape.diverged && s < shape.specs; ++s) {
    if (out.spec_heads[s].empty()) continue;
    auto head = repo->load_seal(out.spec_heads[s]);
    if (!check(head, "load")) return std::nullopt;
    Seal branch = *head;
    for (std::size_t k = 0; k < shape.branch_seals; ++k) {
      branch = make_history_seal(branch, out.specs[s].id,
                                 shape.seals + s * shape.branch_seals + k, signing);
      if (!check(store_seal_file(*repo, branch), "save seal")) return std::nullopt;
      out.specs[s].sealed_by.push_back(branch.id);
    }
    out.spec_heads[s] = branch.id;
  }
  for (std::size_t s = 0; s < shape.specs; ++s) {
    if (!check(save_spec(repo->state_dir(), out.specs[s]), "save spec")) return std::nullopt;
    if (!out.spec_heads[s].empty() &&
        !check(repo->write_spec_head(out.specs[s].id, out.spec_heads[s]), "spec head")) {
      return std::nullopt;
    }
  }
  out.secs = seconds_since(t_gen);
  out.repo.emplace(std::move(*repo));
  return out;
}

// The same shape as a git repository in `dir` (made there with git init):
// a baseline commit of the files, one commit a seal changing three files,
// a branch per spec at its head. False when git is missing or fails.
inline bool generate_git_history(const fs::path& dir, const HistoryShape& shape) {
  if (!init_git(dir)) return false;
  const fs::path stream_file = dir / ".git" / "bench-import.stream";
  std::FILE* out = std::fopen(stream_file.c_str(), "w");
  if (!out) return false;
  std::size_t mark = 0;
  long long when = 1700000000;
  const auto commit = [&](const std::string& ref, std::optional<std::size_t> from,
                          const std::vector<std::pair<std::string, std::string>>& files,
                          const std::string& message) {
    const std::size_t m = ++mark;
    fmt::print(out, "commit {}\nmark :{}\ncommitter b <b@zorv.invalid> {} +0000\n", ref, m, when++);
    fmt::print(out, "data {}\n{}\n", message.size(), message);
    if (from) fmt::print(out, "from :{}\n", *from);
    for (const auto& [path, content] : files) {
      fmt::print(out, "M 100644 inline {}\ndata {}\n{}\n", path, content.size(), content);
    }
    return m;
  };
  std::vector<std::pair<std::string, std::string>> all;
  for (std::size_t k = 0; k < kHistoryFiles; ++k) {
    all.emplace_back(history_file(k), fmt::format("line {}\n", k));
  }
  std::size_t tip = commit("refs/heads/main", std::nullopt, all, "baseline");
  std::vector<std::size_t> heads(shape.specs, 0);
  const auto changes = [](std::size_t n) {
    std::vector<std::pair<std::string, std::string>> files;
    for (std::size_t j = 0; j < 3; ++j) {
      files.emplace_back(history_file((n * 7 + j * 13) % kHistoryFiles),
                         fmt::format("step {} file {}\n", n, j));
    }
    return files;
  };
  for (std::size_t n = 0; n < shape.seals; ++n) {
    tip = commit("refs/heads/main", tip, changes(n), fmt::format("step {}", n));
    heads[n % shape.specs] = tip;
  }
  for (std::size_t s = 0; s < shape.specs; ++s) {
    if (heads[s] == 0) continue;
    std::size_t branch = heads[s];
    const std::string ref = fmt::format("refs/heads/spec{:04}", s);
    if (s < shape.diverged) {
      for (std::size_t k = 0; k < shape.branch_seals; ++k) {
        branch = commit(ref, branch, changes(shape.seals + s * shape.branch_seals + k),
                        fmt::format("branch step {} of spec {}", k, s));
      }
    } else {
      fmt::print(out, "reset {}\nfrom :{}\n\n", ref, branch);
    }
  }
  std::fclose(out);
  const bool ok =
      run_git(dir, fmt::format("git fast-import --quiet < {} && git checkout -q -f main",
                               text::shell_quote(stream_file.string())));
  std::error_code ec;
  fs::remove(stream_file, ec);
  return ok;
}

// The history of `shape` written twice below `dir`: for zorv in zorv/, for
// git in git/ (without git, `have_git` is false). Nothing (after printing
// why) when the zorv side fails.
struct SideBySide {
  fs::path zorv_dir;
  fs::path git_dir;
  GeneratedHistory zorv;
  bool have_git = false;
};

inline std::optional<SideBySide> generate_side_by_side(const fs::path& dir,
                                                       const HistoryShape& shape) {
  SideBySide out{.zorv_dir = dir / "zorv", .git_dir = dir / "git", .zorv = {}, .have_git = false};
  if (!check(create_dirs(out.zorv_dir), "mkdir") || !check(create_dirs(out.git_dir), "mkdir")) {
    return std::nullopt;
  }
  auto generated = generate_history(out.zorv_dir, shape);
  if (!generated) return std::nullopt;
  out.zorv = std::move(*generated);
  out.have_git = generate_git_history(out.git_dir, shape);
  return out;
}

// Runs `run(shape, dir)` in a fresh temporary directory that is removed
// after, the shape's seal and spec counts taken from the arguments
// ([seal_count [spec_count]]) over `shape`'s.
template <class Run>
int with_history_dir(int argc, char** argv, const char* name, HistoryShape shape, Run run) {
  if (argc > 1) shape.seals = std::strtoull(argv[1], nullptr, 10);
  if (argc > 2) shape.specs = std::strtoull(argv[2], nullptr, 10);
  if (shape.seals == 0 || shape.specs == 0 || argc > 3) {
    fmt::print(stderr, "usage: {} [seal_count [spec_count]]\n", argc > 0 ? argv[0] : name);
    return 2;
  }
  std::string tmpl = (fs::temp_directory_path() / fmt::format("zorv-bench-{}-XXXXXX", name)).string();
  if (::mkdtemp(tmpl.data()) == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  return remove_temp_dir(tmpl, run(shape, fs::path(tmpl)));
}

}  // namespace zorv::bench
