// Applied convergences killed at each step of their writes, through the
// test kill point: the next command either finds nothing applied (the work
// tree as before, nothing half-merged to seal) or the whole apply (merge
// sealed, spec heads moved, records written), and running the convergence
// again never applies the merge twice.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "core/foundation/jsonio.hpp"
#include "support/interrupted_test.hpp"
#include "support/run.hpp"
#include "support/test_support.hpp"

namespace zorv::testing {
namespace {

namespace fs = std::filesystem;

// Steps of an apply in the order it passes them, and whether a kill there
// leaves the merge recorded (its seal or index in place).
struct Step {
  const char* name;
  bool recorded;
};
constexpr Step kSealedApplySteps[] = {
    {"apply-named", false}, {"apply-file", false}, {"move-named", false},
    {"seal-file", true},    {"head", true},        {"index", true},
    {"apply-recorded", true}, {"converged-seals", true}, {"spec-heads", true},
    {"apply-tail", true},
};

class InterruptedApply : public InterruptedTest {
 protected:
  void SetUp() override { fresh(); }
  void fresh() {
    start_over({{"README.md", "readme\n"}, {"x.txt", "x\n"}});
    ok({"init", "--yes"});
  }
  // Spec a changes two files, spec b (complete, the base) one more, each on
  // the same base seal; b's seal is HEAD.
  void diverge() {
    ok({"agent", "register", "la", "--trust-level", "full"});
    ok({"agent", "register", "ra", "--trust-level", "full"});
    const std::string base = head();
    ok({"spec", "add", "--id", "a"});
    ok({"spec", "add", "--id", "b"});
    write_text(proj_ / "a1.txt", "a1\n");
    write_text(proj_ / "x.txt", "x from a\n");
    ok({"seal", "-s", "work a", "--spec", "a", "--agent", "ra"});
    ok({"restore", base, "--force"});
    write_text(proj_ / "b1.txt", "b1\n");
    ok({"seal", "-s", "work b", "--spec", "b", "--status", "complete", "--agent", "la"});
  }

  std::string head() const { return head_file(); }
  std::string spec_head(const std::string& spec) const { return read_text(ws() / "heads" / spec); }
  // The seals whose summary begins with `prefix`.
  std::size_t seals_named(const std::string& prefix) const {
    std::size_t n = 0;
    for (const auto& e : fs::directory_iterator(proj_ / ".zorv/seals")) {
      const json::Json seal = json::Json::parse(read_text(e.path()));
      if (seal["summary"].get<std::string>().starts_with(prefix)) ++n;
    }
    return n;
  }
  std::string tree_files() const {
    std::string out;
    for (const char* f : {"a1.txt", "x.txt", "b1.txt"}) {
      out += std::string(f) + "=" + (fs::exists(proj_ / f) ? read_text(proj_ / f) : "-") + ";";
    }
    return out;
  }
  // The merge of both specs applied whole.
  void expect_applied(const std::string& summary_prefix) {
    EXPECT_EQ(tree_files(), "a1.txt=a1\n;x.txt=x from a\n;b1.txt=b1\n;");
    EXPECT_EQ(seals_named(summary_prefix), 1u);
    const json::Json seal =
        json::Json::parse(read_text(proj_ / ".zorv/seals" / (head() + ".json")));
    EXPECT_TRUE(seal["summary"].get<std::string>().starts_with(summary_prefix)) << seal.dump();
    EXPECT_TRUE(leftovers().empty()) << leftovers().front();
    const RunResult s = run({"state"});
    EXPECT_EQ(s.status, 0) << s.err;
    EXPECT_EQ(s.out.find(".txt"), std::string::npos) << s.out;
    const RunResult v = run({"verify"});
    EXPECT_EQ(v.status, 0) << v.out << v.err;
  }
};

TEST_F(InterruptedApply, ConvergeAllKilledAtAnyStepIsNothingAppliedOrTheWholeApply) {
  for (const Step& step : kSealedApplySteps) {
    SCOPED_TRACE(step.name);
    fresh();
    diverge();
    const std::string before_head = head();
    const std::string before_a = spec_head("a");
    const std::string before_tree = tree_files();
    const RunResult k = killed_at(step.name, {"converge-all", "--apply", "--format", "json"});
    ASSERT_EQ(k.status, -1) << "not killed: " << k.out << k.err;

    // A reader tells of the cut-short apply without settling it.
    const RunResult d = run({"doctor"});
    EXPECT_NE(d.out.find("writes cut short are left: main/apply-pending (a convergence apply)"), std::string::npos)
        << d.out;
    const RunResult v = run({"verify"});
    EXPECT_NE(v.err.find("note: writes cut short are left: main/apply-pending"), std::string::npos) << v.err;
    // So do the readers whose working changes may be the apply's half.
    for (const char* reader : {"state", "status", "diff", "context"}) {
      const RunResult r = run({reader});
      EXPECT_TRUE(r.err.starts_with("note: writes cut short are left: main/apply-pending (a convergence apply)"))
          << reader << ": " << r.err;
      EXPECT_NE(r.err.find(" — the next command that writes completes them or puts them back\n"), std::string::npos)
          << reader << ": " << r.err;
    }

    // The next writer settles it first: a half-merged tree is never sealed.
    const RunResult again = run({"seal", "-s", "mine", "--agent", "worker"});
    EXPECT_NE(again.status, 0) << again.out;
    EXPECT_NE(again.err.find("no changes to seal"), std::string::npos) << again.err;
    EXPECT_TRUE(leftovers().empty()) << leftovers().front();
    if (!step.recorded) {
      EXPECT_EQ(head(), before_head);
      EXPECT_EQ(spec_head("a"), before_a);
      EXPECT_EQ(tree_files(), before_tree);
      EXPECT_EQ(seals_named("converged"), 0u);
      ok({"converge-all", "--apply", "--format", "json"});
    } else {
      EXPECT_EQ(spec_head("a"), head());
      // Run again, it finds the merge in place and seals nothing more.
      run({"converge-all", "--apply", "--format", "json"});
    }
    expect_applied("converged 2 spec(s)");
    // The merged spec's head names the merge; the base spec's stays at its
    // own seal, which HEAD follows.
    EXPECT_EQ(spec_head("a"), head());
    EXPECT_EQ(spec_head("b"), before_head);
    EXPECT_TRUE(fs::exists(proj_ / ".zorv/convergence_state.json"));
  }
}

// Two-spec converge --apply records the merge in the index; the spec head
// moves after it. The next command ends where an apply not cut short ends.
TEST_F(InterruptedApply, ConvergeApplyKilledAtAnyStepEndsAsTheWholeApplyOrNone) {
  const Step steps[] = {{"", true},
                        {"apply-named", false},
                        {"apply-file", false},
                        {"apply-recorded", true},
                        {"spec-heads", true},
                        {"apply-tail", true}};
  std::string whole;  // what the apply leaves, from the run not killed
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    fresh();
    diverge();
    const std::string a_seal = spec_head("a");
    const std::string b_seal = spec_head("b");
    const std::string before_tree = tree_files();
    const std::vector<std::string> apply = {"converge", "a", "b", "--apply"};
    if (*step.name != '\0') {
      const RunResult k = killed_at(step.name, apply);
      ASSERT_EQ(k.status, -1) << "not killed: " << k.out << k.err;
      const RunResult d = run({"doctor"});
      EXPECT_NE(d.out.find("apply-pending (a convergence apply)"), std::string::npos) << d.out;
      // A writer settles it first.
      ok({"spec", "add", "--id", "c"});
      EXPECT_TRUE(leftovers().empty()) << leftovers().front();
      if (!step.recorded) {
        EXPECT_EQ(tree_files(), before_tree);
        EXPECT_NE(spec_head("b"), a_seal);
      }
      if (!step.recorded) ok(apply);
    } else {
      ok(apply);
      ok({"spec", "add", "--id", "c"});
    }
    EXPECT_EQ(spec_head("b"), a_seal);
    // The index records the merge, and b's old head is archived once.
    const json::Json index = json::Json::parse(read_text(ws() / "index.json"))["entries"];
    std::string now = tree_files();
    for (const char* f : {"a1.txt", "x.txt", "b1.txt"}) now += index.contains(f) ? index[f]["hash"].dump() : "-";
    EXPECT_EQ(read_text(ws() / "merged-heads"), b_seal + "\n");
    if (whole.empty()) {
      whole = now;
    } else {
      EXPECT_EQ(now, whole);
    }
  }
}

// converge-workspaces seals the merge into main and then records the
// workspace seals it took in.
TEST_F(InterruptedApply, ConvergeWorkspacesKilledAtAnyStepIsNothingAppliedOrTheWholeApply) {
  const Step steps[] = {{"apply-named", false}, {"apply-file", false},     {"move-named", false},
                        {"seal-file", true},    {"index", true},           {"apply-recorded", true},
                        {"converged-seals", true}, {"apply-tail", true}};
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    fresh();
    ok({"workspace", "create", "w1"});
    const fs::path w1 = proj_ / ".zorv/ws/w1";
    write_text(w1 / "a1.txt", "a1\n");
    write_text(w1 / "x.txt", "x from a\n");
    write_text(w1 / "b1.txt", "b1\n");
    const RunResult sealed = run_zorv({"seal", "-s", "w1 work"}, w1, home_.path());
    ASSERT_EQ(sealed.status, 0) << sealed.err;
    const std::string before_head = head();
    const std::string before_tree = tree_files();
    const RunResult k = killed_at(step.name, {"converge-workspaces", "--format", "json"});
    ASSERT_EQ(k.status, -1) << "not killed: " << k.out << k.err;

    const RunResult again = run({"seal", "-s", "mine", "--agent", "worker"});
    EXPECT_NE(again.err.find("no changes to seal"), std::string::npos) << again.err;
    EXPECT_TRUE(leftovers().empty()) << leftovers().front();
    if (!step.recorded) {
      EXPECT_EQ(head(), before_head);
      EXPECT_EQ(tree_files(), before_tree);
      ok({"converge-workspaces", "--format", "json"});
    }
    expect_applied("converged 1 workspace(s)");
    // The workspace's seal counts as taken in: nothing is merged again.
    const RunResult rerun = run({"converge-workspaces", "--format", "json"});
    EXPECT_EQ(seals_named("converged"), 1u) << rerun.out;
    EXPECT_NE(read_text(ws() / "converged-seals").find(read_text(proj_ / ".zorv/workspaces/w1/HEAD")),
              std::string::npos);
  }
}

}  // namespace
}  // namespace zorv::testing
