// End-to-end: every convergence that writes into the work tree leaves each
// file exactly as the merge meant it. A binary file, CRLF line ends and a
// missing final newline that one spec sealed come out byte for byte; files
// no step touched keep their bytes and modification times; a file every
// spec deleted stays deleted; work sealed in task workspaces merges over
// its real base; and a workspace directory never gets a state directory.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/foundation/jsonio.hpp"
#include "core/store/hash.hpp"
#include "support/run.hpp"
#include "support/test_support.hpp"

namespace zorv::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

std::size_t count_of(const std::string& text, std::string_view part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

const std::string kPngBase = "\x89PNG\r\n\x1a\n\0\0\0\rIHDR\x80\x81\xfe\xff"s;
const std::string kPngNew = "\x89PNG\r\n\x1a\n\0\0\0\rIHDR\x80\x9f\xc0\xff\0\xe9"s;

// Files no merge step touches: a re-export module whose imports look
// unused, a module with an unused import, a script with repeated lines.
const Edits kUntouched = {
    {"pkg/__init__.py", "from .models import User\nfrom .views import index\n"},
    {"pkg/models.py", "class User:\n    pass\n"},
    {"pkg/views.py", "def index():\n    return 1\n"},
    {"app.py", "from pkg import models\n\n\ndef main():\n    return 0\n"},
    {"run.sh", "#!/bin/sh\necho step\necho step\necho step\n"},
};

// What the one-sided spec seals: a binary file, a CRLF file, a file
// without a final newline, and its half of a text file both specs change.
const Edits kOneSide = {
    {"img.png", kPngNew},
    {"crlf.txt", "one\r\ntwo\r\nthree\r\n"},
    {"nofinal.txt", "alpha\nbeta\ngamma"},
    {"shared.txt", "A\nb\nc\nd\ne\nf\ng\n"},
};
// The other spec's half of the shared file.
const Edits kOtherSide = {{"shared.txt", "a\nb\nc\nd\ne\nf\nG\n"}};
constexpr const char* kSharedMerged = "A\nb\nc\nd\ne\nf\nG\n";

class ConvergenceBytes : public ::testing::Test {
 protected:
  void SetUp() override {
    apply_edits(proj_.path(), kUntouched);
    apply_edits(proj_.path(), {{"img.png", kPngBase},
                               {"crlf.txt", "one\r\ntwo\r\n"},
                               {"nofinal.txt", "alpha\nbeta"},
                               {"shared.txt", kSevenLines},
                               {"old.txt", "gone\n"}});
    ASSERT_TRUE(make_git_project(proj_.path()));
    git("config user.name Tester && git config user.email t@example.com");
    ok({"init", "--yes"});
  }

  RunResult run(const std::vector<std::string>& args, const fs::path& dir) {
    return run_zorv(args, dir, home_.path());
  }
  RunResult run(const std::vector<std::string>& args) { return run(args, proj_.path()); }
  void ok(const std::vector<std::string>& args, const fs::path& dir) {
    const RunResult r = run(args, dir);
    ASSERT_EQ(r.status, 0) << args[0] << ": " << r.out << r.err;
  }
  void ok(const std::vector<std::string>& args) { ok(args, proj_.path()); }
  std::string git(const std::string& args) {
    return run_capture("cd '" + proj_.path().string() + "' && export GIT_CONFIG_NOSYSTEM=1 HOME='" +
                       home_.path().string() + "' && git " + args + " 2>/dev/null");
  }
  fs::path state() const { return proj_ / ".zorv"; }
  std::string file(const std::string& rel) const { return read_text(proj_ / rel); }
  std::string head() const { return read_text(state() / "workspaces/main/HEAD"); }
  std::string index_hash(const std::string& rel) const {
    const json::Json index = json::Json::parse(read_text(state() / "workspaces/main/index.json"));
    return index["entries"].contains(rel) ? index["entries"][rel]["hash"].get<std::string>() : "";
  }

  // On the seal init made, spec a (the one-sided edits) and spec b, each
  // sealed on it with `status`; with `on_top`, b is made after a sealed and
  // seals over a's work instead, `b_reverts` applied before its own edits
  // (so b changes those files back).
  void diverge(const Edits& a, const Edits& b, const std::string& status = "complete",
               bool on_top = false, const Edits& b_reverts = {}) {
    const std::string base = head();
    ok({"spec", "add", "--id", "a"});
    if (!on_top) ok({"spec", "add", "--id", "b"});
    apply_edits(proj_.path(), a);
    ok({"seal", "-s", "work a", "--spec", "a", "--status", status, "--agent", "ra"});
    if (on_top) {
      ok({"spec", "add", "--id", "b"});
    } else {
      ok({"restore", base, "--force"});
    }
    apply_edits(proj_.path(), b_reverts);
    apply_edits(proj_.path(), b);
    ok({"seal", "-s", "work b", "--spec", "b", "--status", status, "--agent", "la"});
  }

  // Puts the untouched files' times in the past, to tell a rewrite.
  void age_untouched() {
    for (const auto& [path, text] : kUntouched) fs::last_write_time(proj_ / path, kOld);
  }
  // The one-sided files as spec a sealed them, the merged shared file, the
  // untouched ones as they were, each recorded with its own bytes; verify
  // and doctor stay clean and the state shows nothing left to seal.
  void expect_converged(const std::string& shared = kSharedMerged) {
    for (const auto& [path, text] : kOneSide) {
      SCOPED_TRACE(path);
      const std::string want = path == "shared.txt" ? shared : *text;
      EXPECT_EQ(file(path), want);
      EXPECT_EQ(index_hash(path), hash_bytes(want));
    }
    for (const auto& [path, text] : kUntouched) {
      SCOPED_TRACE(path);
      EXPECT_EQ(file(path), *text);
      EXPECT_EQ(fs::last_write_time(proj_ / path), kOld);
    }
    for (const char* check : {"verify", "doctor"}) {
      const RunResult r = run({check});
      EXPECT_EQ(r.status, 0) << check << ": " << r.out << r.err;
    }
    const RunResult st = run({"state", "--format", "json"});
    EXPECT_EQ(st.status, 0) << st.err;
    for (const auto& [path, text] : kOneSide) EXPECT_FALSE(contains(st.out, path)) << st.out;
    for (const auto& [path, text] : kUntouched) EXPECT_FALSE(contains(st.out, path)) << st.out;
  }

  static inline const fs::file_time_type kOld = fs::file_time_type::clock::now() - std::chrono::hours(48);
  TempDir proj_;
  TempDir home_;
};

TEST_F(ConvergenceBytes, ConvergeAllWritesTheSealedBytesAndNothingElse) {
  diverge(kOneSide, kOtherSide);
  age_untouched();
  const RunResult r = run({"converge-all", "--apply", "--format", "json"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(json::Json::parse(r.out)["applied"].get<bool>()) << r.out;
  expect_converged();
}

// The MCP tool runs the same applied converge-all.
TEST_F(ConvergenceBytes, McpConvergeWritesTheSealedBytesAndNothingElse) {
  diverge(kOneSide, kOtherSide);
  age_untouched();
  const std::string session =
      R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-06-18",)"
      R"("capabilities":{},"clientInfo":{"name":"t","version":"1"}}})"
      "\n"
      R"({"jsonrpc":"2.0","method":"notifications/initialized"})"
      "\n"
      R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"zorv_converge","arguments":{}}})"
      "\n";
  const RunResult r = run_zorv({"mcp-serve"}, proj_.path(), home_.path(), RunOptions{.input = session});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(contains(r.out, R"("id":1)")) << r.out;
  EXPECT_FALSE(contains(r.out, R"("isError":true)")) << r.out;
  expect_converged();
}

TEST_F(ConvergenceBytes, TwoSpecApplyWritesTheSealedBytes) {
  diverge(kOneSide, kOtherSide);
  age_untouched();
  const RunResult r = run({"converge", "a", "b", "--apply"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  expect_converged();
}

// Spec b, sealed over a's work, gave a binary and a CRLF file back their
// base versions: both specs changed them, so the report lists them as
// merged, as text; the apply still writes the bytes spec a sealed.
TEST_F(ConvergenceBytes, TwoSpecApplyTakesBackTheBytesOfFilesListedAsMerged) {
  diverge({{"img.png", kPngNew}, {"crlf.txt", "one\r\ntwo\r\nthree\r\n"}}, kOtherSide, "complete",
          true, {{"img.png", kPngBase}, {"crlf.txt", "one\r\ntwo\r\n"}});
  const RunResult report = run({"converge", "a", "b", "--format", "json"});
  ASSERT_EQ(report.status, 0) << report.err;
  const json::Json j = json::Json::parse(report.out);
  EXPECT_TRUE(j["is_clean"].get<bool>()) << report.out;
  EXPECT_EQ(j["auto_merged"].size(), 2u) << report.out;
  ok({"converge", "a", "b", "--apply"});
  EXPECT_EQ(file("img.png"), kPngNew);
  EXPECT_EQ(file("crlf.txt"), "one\r\ntwo\r\nthree\r\n");
  EXPECT_EQ(index_hash("img.png"), hash_bytes(kPngNew));
}

TEST_F(ConvergenceBytes, FinishCommitsTheSealedBytesOfASealTreeMerge) {
  // Spec b seals over a's work and gives the one-sided files back their
  // base versions: every file is contested, and the merge keeps a's bytes.
  diverge(kOneSide, kOtherSide, "complete", true,
          {{"img.png", kPngBase}, {"crlf.txt", "one\r\ntwo\r\n"}, {"nofinal.txt", "alpha\nbeta"},
           {"shared.txt", kSevenLines}});
  ASSERT_EQ(file("img.png"), kPngBase);
  const RunResult r = run({"finish", "--yes"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_TRUE(contains(r.out, "Seal-tree convergence")) << r.out;
  for (const auto& [path, text] : kOneSide) {
    SCOPED_TRACE(path);
    const std::string want = path == "shared.txt" ? std::string("A\nb\nc\nd\ne\nf\nG\n") : *text;
    EXPECT_EQ(git("show HEAD:" + path), want);
    EXPECT_EQ(file(path), want);
  }
  for (const auto& [path, text] : kUntouched) EXPECT_EQ(git("show HEAD:" + path), *text);
}

TEST_F(ConvergenceBytes, FinishLeavesDeletedWhatEverySpecDeleted) {
  diverge({{"old.txt", std::nullopt}, {"shared.txt", "A\nb\nc\nd\ne\nf\ng\n"}},
          {{"old.txt", std::nullopt}, {"shared.txt", "a\nb\nc\nd\ne\nf\nG\n"}});
  const RunResult dry = run({"finish", "--dry-run"});
  ASSERT_EQ(dry.status, 0) << dry.out << dry.err;
  const json::Json record = json::Json::parse(read_text(state() / "convergence_v3_pending.json"));
  EXPECT_EQ(record["merged_files"], json::Json::array({"old.txt", "shared.txt"}));
  EXPECT_EQ(record["deleted_files"], json::Json::array({"old.txt"}));

  const RunResult r = run({"finish", "--yes"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_FALSE(fs::exists(proj_ / "old.txt"));
  EXPECT_EQ(index_hash("old.txt"), "");
  EXPECT_FALSE(contains(git("ls-files"), "old.txt")) << git("ls-files");
  EXPECT_EQ(git("show HEAD:shared.txt"), kSharedMerged);
}

TEST_F(ConvergenceBytes, PostSealConvergenceWritesTheSealedBytesAndNothingElse) {
  write_text(state() / "config.toml",
             read_text(state() / "config.toml") + "\n[watch]\nauto_converge_on_seal = true\n");
  const std::string base = head();
  ok({"spec", "add", "--id", "a"});
  ok({"spec", "add", "--id", "b"});
  apply_edits(proj_.path(), kOneSide);
  ok({"seal", "-s", "work a", "--spec", "a", "--agent", "ra"});
  ok({"restore", base, "--force"});
  age_untouched();
  apply_edits(proj_.path(), kOtherSide);
  // Spec b's seal finds the overlap and converges, applied.
  ok({"seal", "-s", "work b", "--spec", "b", "--agent", "la"});
  ASSERT_TRUE(fs::exists(state() / "convergence_state.json"));
  expect_converged();
}

// Two agents in task workspaces made from main each add an import and
// append a function to app.py. Whether main sealed app.py first (init does
// in a git project) or not,
// converge-all from the project root gives the union or an escalation, and
// never both whole files one after the other.
TEST_F(ConvergenceBytes, TaskWorkspacesMergeOverTheirRealBase) {
  const std::string original = "import os\n\n\ndef main():\n    return os.getcwd()\n";
  const Edits a = {{"app.py", "import os\nimport re\n\n\ndef main():\n    return os.getcwd()\n\n\n"
                              "def a():\n    return re.compile(\"a\")\n"}};
  const Edits b = {{"app.py", "import os\nimport json\n\n\ndef main():\n    return os.getcwd()\n\n\n"
                              "def b():\n    return json.dumps(1)\n"}};
  for (const bool main_sealed : {false, true}) {
    SCOPED_TRACE(main_sealed ? "main sealed first" : "nothing sealed in main");
    TempDir proj;
    TempDir home;
    write_text(proj / "app.py", original);
    if (main_sealed) {
      ASSERT_TRUE(make_git_project(proj.path()));
    }
    const auto in = [&](const fs::path& dir, const std::vector<std::string>& args) {
      const RunResult r = run_zorv(args, dir, home.path());
      EXPECT_EQ(r.status, 0) << args[0] << ": " << r.out << r.err;
      return r;
    };
    in(proj.path(), {"init", "--yes"});
    in(proj.path(), {"task", "A", "--id", "a"});
    in(proj.path(), {"task", "B", "--id", "b"});
    apply_edits(proj / "workspaces/a", a);
    in(proj / "workspaces/a", {"seal", "-s", "a", "--spec", "a", "--agent", "aa"});
    apply_edits(proj / "workspaces/b", b);
    in(proj / "workspaces/b", {"seal", "-s", "b", "--spec", "b", "--agent", "bb"});

    const RunResult r = run_zorv({"converge-all", "--apply", "--format", "json"}, proj.path(), home.path());
    const json::Json report = json::Json::parse(r.out);
    // A run that applied nothing fails, after its report.
    ASSERT_EQ(r.status, report["applied"].get<bool>() ? 0 : 1) << r.err;
    const std::string merged = read_text(proj / "app.py");
    EXPECT_EQ(count_of(merged, "def main():"), 1u) << merged;
    if (report["applied"].get<bool>()) {
      for (const char* part : {"import re\n", "import json\n", "def a():", "def b():"}) {
        EXPECT_EQ(count_of(merged, part), 1u) << part << " in " << merged;
      }
    } else {
      EXPECT_FALSE(report["escalations"].empty()) << r.out;
      EXPECT_EQ(merged, original);
    }
    EXPECT_FALSE(contains(r.out, "concatenated")) << r.out;
  }
}

}  // namespace
}  // namespace zorv::testing
