// Seal-tree convergence over real seals: specs that sealed diverging work
// on one base, merged from their latest trees, the run record and pending
// file it leaves, materialising the report, and the convergence that
// marking a spec done starts.

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/foundation/fsutil.hpp"
#include "core/store/crypto.hpp"
#include "core/store/hash.hpp"
#include "core/foundation/jsonio.hpp"
#include "core/foundation/lock.hpp"
#include "core/repo.hpp"
#include "core/repo/diff_restore.hpp"
#include "core/repo/history.hpp"
#include "core/repo/seal_tree.hpp"
#include "core/repo/sealing.hpp"
#include "core/repo/specs.hpp"
#include "core/store/security.hpp"
#include "core/foundation/timeutil.hpp"
#include "core/repo/lifecycle.hpp"
#include "support/matchers.hpp"
#include "support/repo_fixture.hpp"

namespace zorv {
namespace {

namespace fs = std::filesystem;

using testing::ErrorIs;
using ::testing::HasSubstr;
using testing::IsOk;
using testing::read_text;
using testing::RepoTest;
using testing::TempDir;
using testing::write_text;

using EditMap = std::map<std::string, std::optional<std::string>>;

// Edits to the first and last of these lines are far enough apart to merge, while two different
// edits of one line conflict. The tests build on both cases.
constexpr const char* kBase = "one\ntwo\nthree\nfour\nfive\n";

// The helpers have an order: base() seals the common start, add() creates a spec on it, and work()
// seals that spec's edits. An ASSERT inside a helper leaves only the helper, so the test itself
// goes on after such a failure.
class SealTreeTest : public RepoTest {
 protected:
  // The base seal; every spec added later records its tree as genesis.
  void base(const std::map<std::string, std::string>& files = {{"f.txt", kBase},
                                                               {"keep.txt", "k\n"}}) {
    for (const auto& [path, text] : files) write(path, text);
    // Sealed without a spec. The id is kept so that work() can return to this tree.
    base_seal_ = seal("base", std::nullopt);
  }
  void add(const std::string& id) {
    ASSERT_THAT(add_spec(repo_, Spec::with_slug(id, id, "Title " + id, "")), IsOk());
  }
  // Spec `id` seals `edits` made on the base tree; the tree stays as sealed.
  void work(const std::string& id, const EditMap& edits, TaskStatus status = TaskStatus::InProgress) {
    // Going back to the base first makes the specs diverge from one start. Without it the second
    // spec would build on the first one's text and there would be nothing to merge.
    ASSERT_THAT(restore(repo_, base_seal_), IsOk());
    for (const auto& [path, text] : edits) {
      // An edit without a value deletes the file.
      if (text) {
        write(path, *text);
      } else {
        fs::remove(dir_ / path);
      }
    }
    seal("work on " + id, id, status);
  }
  std::string seal(const std::string& summary, std::optional<std::string> spec,
                   TaskStatus status = TaskStatus::InProgress) {
    auto s = testing::seal_as_spec_agent(repo_, spec, summary, status);
    EXPECT_THAT(s, IsOk());
    // On failure the expectation above has already been recorded, and an empty id is returned so
    // that no empty result is dereferenced.
    return s ? s->seal.id : std::string();
  }
  void write(const std::string& rel, const std::string& text) { write_text(dir_ / rel, text); }
  std::string read(const std::string& rel) const { return read_text(dir_ / rel); }
  std::string index_hash(const std::string& rel) const {
    auto index = repo_.load_index();
    auto it = index->entries.find(rel);
    // An empty string stands for a path that the index does not hold.
    return it == index->entries.end() ? "" : it->second.hash;
  }
  fs::path pending() const { return repo_.state_dir() / "convergence_v3_pending.json"; }
  std::string stored(const std::string& id) const {
    auto bytes = repo_.objects().retrieve(id);
    EXPECT_THAT(bytes, IsOk());
    return bytes ? *bytes : std::string();
  }
  // The security events of one type, as (severity, details), with no agent.
  std::vector<std::pair<std::string, std::string>> events(const std::string& type) const {
    std::vector<std::pair<std::string, std::string>> out;
    auto all = SecurityEventLogger(repo_.state_dir()).read_events();
    EXPECT_THAT(all, IsOk());
    for (const SecurityEvent& e : all.value_or(std::vector<SecurityEvent>{})) {
      if (e.event_type != type) continue;
      EXPECT_FALSE(e.agent_id);
      out.emplace_back(json_text(e.severity), e.details);
    }
    return out;
  }
  // The pending file holds exactly this record, indented, with no final
  // line break; its timestamp is RFC 3339 with "+00:00". Returns the record.
  json::Json expect_pending(const std::string& specs, const std::string& files, bool clean) const {
    const std::string text = read_text(pending());
    EXPECT_FALSE(text.ends_with("\n"));
    const json::Json record = json::Json::parse(text);
    // Printing the parsed record again must give the same text, which pins the indentation without
    // spelling it out.
    EXPECT_EQ(json::dump_pretty(record), text);
    const std::string timestamp = record.value("timestamp", "");
    EXPECT_TRUE(timestamp.ends_with("+00:00") && parse_rfc3339(timestamp)) << timestamp;
    // The specs and files arguments are JSON arrays as text and go into the expected record
    // unchanged. The timestamp is taken from the record itself, as a test cannot know it
    // beforehand. Doubled braces are fmt's way to write a single one.
    EXPECT_EQ(json::dump_compact(record),
              fmt::format(R"({{"type":"convergence_v3","specs":{},"merged_files":{},)"
                          R"("is_clean":{},"timestamp":"{}"}})",
                          specs, files, clean, timestamp));
    return record;
  }
  Result<SealTreeConvergenceReport> converge(
      const std::vector<std::string>& ids,
      ConvergenceStrategy strategy = ConvergenceStrategy::Escalate) {
    return converge_from_seal_trees(repo_, ids, strategy);
  }

  // b is created before a, so the merge order is b, a whatever the ids.
  void two_specs(const EditMap& b, const EditMap& a) {
    // Creation order comes from the two add() calls, not from the work. Since a works last, the
    // work tree and index are left holding a's version, which is what later reads of f.txt see
    // before a merge is materialised.
    base();
    add("b");
    add("a");
    work("b", b);
    work("a", a);
  }
  void overlapping_clean() {
    // b changes line one and a changes line five, so both edits fit into one text. Only a adds
    // own.txt, so that file is not contested.
    two_specs({{"f.txt", "ONE\ntwo\nthree\nfour\nfive\n"}},
              {{"f.txt", "one\ntwo\nthree\nfour\nFIVE\n"}, {"own.txt", "a only\n"}});
  }
  void overlapping_conflict() {
    // Both specs rewrite line two in different ways, which no line merge can settle.
    two_specs({{"f.txt", "one\nTWO-B\nthree\nfour\nfive\n"}},
              {{"f.txt", "one\nTWO-A\nthree\nfour\nfive\n"}});
  }

  std::string base_seal_;
};

TEST_F(SealTreeTest, RunsWithNothingToMergeGiveTheTrivialReport) {
  base();
  add("s1");
  add("s2");
  add("s3");
  work("s1", {{"f.txt", "changed\n"}});
  work("s2", {{"keep.txt", "other file\n"}});

  struct Case {
    std::vector<std::string> ids;
  };
  const std::vector<Case> cases = {
      {{}},
      {{"s1"}},
      {{"s1", "s3"}},        // only one has seals
      {{"s3", "s1", "s2"}},  // s1 and s2 share no file
  };
  for (const Case& c : cases) {
    auto report = converge(c.ids);
    ASSERT_THAT(report, IsOk());
    // The expected report is a default one with just the ids filled in. They stay in the order
    // given, as the s3, s1, s2 case shows, whereas a run that merges lists them in creation order.
    SealTreeConvergenceReport expected;
    expected.specs_converged = c.ids;
    EXPECT_EQ(*report, expected) << ::testing::PrintToString(c.ids);
  }
  EXPECT_FALSE(fs::exists(pending()));
  EXPECT_EQ(json::dump_compact(to_json(SealTreeConvergenceReport{})),
            R"({"merged_files":[],"escalations":[],"convergence_seal_id":null,"is_clean":true,)"
            R"("specs_converged":[],"shadow_results":[]})");
}

TEST_F(SealTreeTest, LoadFailuresEndTheRun) {
  base();
  add("s1");
  work("s1", {{"f.txt", "x\n"}});
  // One unknown id fails the whole run, even though the other spec loads.
  EXPECT_THAT(converge({"s1", "nope"}), ErrorIs(ErrorKind::SpecNotFound));

  // Specs without a genesis tree leave no base to merge over.
  for (const std::string id : {"g1", "g2"}) {
    // Saved directly instead of through add_spec, so no genesis tree is recorded. These specs have
    // no seals either, yet the run must report the missing base instead of returning the trivial
    // report.
    Spec spec = Spec::with_slug(id, id, id, "");
    ASSERT_THAT(save_spec(repo_.state_dir(), spec), IsOk());
  }
  EXPECT_THAT(converge({"g1", "g2"}),
              ErrorIs(ErrorKind::Other, "No genesis tree found for any spec"));
}

TEST_F(SealTreeTest, CleanOverlapIsMergedStoredAndRecordedButNotWritten) {
  overlapping_clean();
  // Both the file and the raw index text are kept, to show later that converging left them alone.
  const std::string tree_before = read("f.txt");
  const std::string index_before = read_text(repo_.workspace_dir() / "index.json");

  auto report = converge({"a", "b"});
  ASSERT_THAT(report, IsOk());
  const std::string merged = "ONE\ntwo\nthree\nfour\nFIVE\n";
  ASSERT_EQ(report->merged_files.size(), 1u);  // own.txt is a's alone
  const SealTreeMergeResult& file = report->merged_files[0];
  EXPECT_EQ(file.path, "f.txt");
  EXPECT_EQ(file.base_hash, hash_bytes(kBase));
  // The versions come in creation order, b before a, though the ids were passed as a, b. This
  // order decides which text is the left side of the merge.
  EXPECT_EQ(file.spec_versions, (std::vector<std::pair<std::string, std::string>>{
                                    {"b", hash_bytes("ONE\ntwo\nthree\nfour\nfive\n")},
                                    {"a", hash_bytes("one\ntwo\nthree\nfour\nFIVE\n")}}));
  EXPECT_EQ(file.merged_hash, hash_bytes(merged));
  EXPECT_EQ(stored(file.merged_hash), merged);
  EXPECT_EQ(file.confidence, 1.0);
  EXPECT_TRUE(file.clean);
  EXPECT_TRUE(report->escalations.empty());
  EXPECT_TRUE(report->is_clean);
  EXPECT_EQ(report->specs_converged, (std::vector<std::string>{"b", "a"}));
  EXPECT_EQ(report->shadow_results,
            (std::vector<std::pair<std::string, std::string>>{{"f.txt", hash_bytes(merged)}}));

  // The stored record is the compact form of the pending file.
  ASSERT_TRUE(report->convergence_seal_id);
  const json::Json record = expect_pending(R"(["a","b"])", R"(["f.txt"])", true);  // ids as given
  // The report's seal id is the object id of this record, so the run can be found in the object
  // store as well as through the pending file.
  EXPECT_EQ(stored(*report->convergence_seal_id), json::dump_compact(record));

  // Nothing lands in the work tree or the index.
  EXPECT_EQ(read("f.txt"), tree_before);
  EXPECT_EQ(read_text(repo_.workspace_dir() / "index.json"), index_before);

  // The JSON form, field by field in order.
  const json::Json form = to_json(*report);
  // Each spec version is written as a two-element array, not as an object keyed by spec, so the
  // merge order is kept in the JSON.
  EXPECT_EQ(json::dump_compact(form["merged_files"][0]),
            fmt::format(R"({{"path":"f.txt","base_hash":"{}","spec_versions":[["b","{}"],)"
                        R"(["a","{}"]],"merged_hash":"{}","confidence":1.0,"clean":true}})",
                        hash_bytes(kBase), file.spec_versions[0].second,
                        file.spec_versions[1].second, file.merged_hash));
  EXPECT_EQ(form["convergence_seal_id"], *report->convergence_seal_id);
  EXPECT_EQ(json::dump_compact(form["shadow_results"]),
            fmt::format(R"([["f.txt","{}"]])", file.merged_hash));

  // A rerun merges the same contents under a new record.
  auto again = converge({"a", "b"});
  ASSERT_THAT(again, IsOk());
  // Merged contents are stored under their own hash and so keep their id, but each record holds
  // its timestamp, so a second run gets a new record id.
  EXPECT_EQ(again->shadow_results, report->shadow_results);
  EXPECT_NE(again->convergence_seal_id, report->convergence_seal_id);
}

// A spec's version is merged in only from a seal that vouches for it: one
// whose signature is gone, was made by a key this project does not know,
// or that carries no hashes (as a pull lets in, naming it) escalates each
// file it contests, however cleanly the texts would merge.
TEST_F(SealTreeTest, AVersionNoSealVouchesForEscalates) {
  // These edits merge without a conflict when the seals are sound, so an escalation below can only
  // come from the altered seal.
  overlapping_clean();
  const fs::path spec_file = repo_.state_dir() / "specs" / "a.json";
  // The original text is kept because each case rewrites the spec file from it, and the end of the
  // test puts it back.
  const std::string spec_text = read_text(spec_file);
  auto spec = repo_.load_spec("a");
  ASSERT_THAT(spec, IsOk());
  // The last entry of sealed_by is the spec's latest seal, the one whose tree goes into the merge.
  auto honest = repo_.load_seal(spec->sealed_by.back());
  ASSERT_THAT(honest, IsOk());
  const KeyPair stranger = generate_keypair();
  // Each case is a seal whose id and hashes hold as far as it has them.
  const std::vector<std::pair<std::string, std::function<void(Seal&)>>> cases = {
      {"not signed",
       [](Seal& s) {
         // secure(nullptr) signs nothing but recomputes the id, so the seal is consistent in
         // itself and lacks just the signature.
         s.signature.reset();
         s.secure(nullptr);
       }},
      {"a key this project does not know", [&](Seal& s) { s.secure(&stranger.signing_key); }},
      {"made before seals were secured",
       [](Seal& s) {
         // Here compute_id is called directly, because secure would fill the two hashes in again.
         s.content_hash.reset();
         s.chain_hash.reset();
         s.signature.reset();
         s.id = s.compute_id();
       }},
  };
  // The case name is also the phrase that the escalation's reason must contain, so renaming a case
  // changes what is expected.
  for (const auto& [says, alter] : cases) {
    SCOPED_TRACE(says);
    Seal other = *honest;
    alter(other);
    // The altered seal needs its own id, or saving it would collide with the honest seal and the
    // replacement in the spec file would change nothing.
    ASSERT_NE(other.id, honest->id);
    ASSERT_THAT(Repository::save_seal(repo_.state_dir(), other), IsOk());
    std::string text = spec_text;
    // Points the spec at the altered seal by swapping the id in the file text. Each case starts
    // from the original text, so the honest id is there to be found.
    text.replace(text.find(honest->id), honest->id.size(), other.id);
    write_text(spec_file, text);
    auto report = converge({"a", "b"});
    ASSERT_THAT(report, IsOk());
    EXPECT_FALSE(report->is_clean);
    // The contested file is still listed among the merged files, but marked as not clean.
    ASSERT_EQ(report->merged_files.size(), 1u);
    EXPECT_FALSE(report->merged_files[0].clean);
    ASSERT_EQ(report->escalations.size(), 1u);
    EXPECT_EQ(report->escalations[0].conflict_class, "seal_tree_unverified");
    EXPECT_EQ(report->escalations[0].right_spec, "a");
    EXPECT_THAT(report->escalations[0].reason, HasSubstr(says));
  }
  // With the honest seal named again the run is clean, although the altered seals are still in the
  // store. What counts is the seal the spec points to.
  write_text(spec_file, spec_text);
  auto report = converge({"a", "b"});
  ASSERT_THAT(report, IsOk());
  EXPECT_TRUE(report->is_clean);
}

TEST_F(SealTreeTest, TrueConflictEscalatesUnderEveryStrategy) {
  // Both also add new.txt, which the base lacks.
  two_specs({{"f.txt", "one\nTWO-B\nthree\nfour\nfive\n"}, {"new.txt", "from b\n"}},
            {{"f.txt", "one\nTWO-A\nthree\nfour\nfive\n"}, {"new.txt", "from a, longer\n"}});
  // Each pass works on the same seals and replaces the pending file, so the comparison at the end
  // of the loop is with the record of that pass.
  for (ConvergenceStrategy strategy :
       {ConvergenceStrategy::Manual, ConvergenceStrategy::MostRecent,
        ConvergenceStrategy::Orchestrator, ConvergenceStrategy::Escalate}) {
    SCOPED_TRACE(strategy_name(strategy));
    auto report = converge({"a", "b"}, strategy);
    ASSERT_THAT(report, IsOk());
    EXPECT_FALSE(report->is_clean);
    ASSERT_EQ(report->merged_files.size(), 2u);
    const SealTreeMergeResult& f = report->merged_files[0];
    EXPECT_EQ(f.path, "f.txt");
    EXPECT_FALSE(f.clean);
    EXPECT_EQ(f.confidence, 0.0);
    // The older spec's text is kept, never the longer one.
    EXPECT_EQ(f.merged_hash, hash_bytes("one\nTWO-B\nthree\nfour\nfive\n"));
    const SealTreeMergeResult& added = report->merged_files[1];
    EXPECT_EQ(added.path, "new.txt");
    // A file that the base lacks has an empty base hash. With no common text to merge over, the
    // two additions conflict and b's version is kept, as b was created first.
    EXPECT_EQ(added.base_hash, "");
    EXPECT_EQ(added.merged_hash, hash_bytes("from b\n"));
    EXPECT_FALSE(added.clean);

    ASSERT_EQ(report->escalations.size(), 2u);
    const PipelineEscalation& e = report->escalations[0];
    EXPECT_EQ(e.file_path, "f.txt");
    // Just line two differs, with one line on each side, which gives the numbers in this message.
    EXPECT_EQ(e.reason, "True conflict in seal-tree merge: base@2: 1 lines vs 1 lines");
    EXPECT_EQ(e.conflict_class, "seal_tree_conflict");
    EXPECT_EQ(e.left_spec, "b");
    EXPECT_EQ(e.right_spec, "a");
    EXPECT_EQ(e.recommended_action,
              "Manual resolution required — both specs modified the same region");
    // The escalation carries the whole text of both sides, not only the lines in conflict, so a
    // person can settle it without loading the trees.
    EXPECT_EQ(e.left_content, "one\nTWO-B\nthree\nfour\nfive\n");
    EXPECT_EQ(e.right_content, "one\nTWO-A\nthree\nfour\nfive\n");
    EXPECT_FALSE(e.suggested_content);
    EXPECT_FALSE(e.suggestion_confidence);

    const json::Json record = json::Json::parse(stored(*report->convergence_seal_id));
    EXPECT_EQ(record["is_clean"], false);
    EXPECT_EQ(json::Json::parse(read_text(pending())), record);
  }
}

// Lines that merge without a conflict region but make a file that defines
// one function twice are a conflict too, and the escalation says why.
TEST_F(SealTreeTest, LineMergeDefiningANameTwiceEscalates) {
  const std::string load = "def load():\n    pass\n";
  base({{"app.py", load}});
  add("b");
  add("a");
  // b puts its helper above load and a puts its own below, so the two additions touch different
  // places. The line merge succeeds and the file would define helper twice.
  work("b", {{"app.py", "def helper(x):\n    return x + 1\n\n\n" + load}});
  work("a", {{"app.py", load + "\n\ndef helper(x):\n    return x * 2\n"}});
  auto report = converge({"a", "b"});
  ASSERT_THAT(report, IsOk());
  EXPECT_FALSE(report->is_clean);
  ASSERT_EQ(report->merged_files.size(), 1u);
  EXPECT_FALSE(report->merged_files[0].clean);
  ASSERT_EQ(report->escalations.size(), 1u);
  EXPECT_EQ(report->escalations[0].reason,
            "True conflict in seal-tree merge: both sides add a definition of 'helper', which the merged file would "
            "hold 2 times; keep one by hand");
  // The advice differs from that of an overlapping edit, because here there is no shared region to
  // look for.
  EXPECT_EQ(report->escalations[0].recommended_action,
            "Manual resolution required — the specs' changes do not overlap, but merged they make a wrong file");
}

// One spec renames a function in one file with its callers, another's new
// code in another file calls the old name: no file is contested, or each
// merges cleanly, and the project would fail when it runs.
class SealTreeNamesTest : public SealTreeTest {
 protected:
  // b renames fetch_user, a's new code calls `call`; with `contested`
  // both also change f.txt apart.
  Result<SealTreeConvergenceReport> rename_and_call(const std::string& call, bool contested) {
    // util.py has two functions so that one call argument can pick the name b removes, fetch_user,
    // and another the name b keeps, fetch_group.
    const std::string util = "def fetch_user(uid):\n    return uid\n\n\ndef fetch_group(gid):\n    return gid\n";
    const std::string jobs = "import util\n\n\ndef nightly():\n    return util.fetch_group(1)\n";
    EditMap renames{{"util.py", "def load_user(uid):\n    return uid\n\n\ndef fetch_group(gid):\n    return gid\n"}};
    EditMap calls{{"jobs.py", jobs + "\n\ndef audit():\n    return util." + call + "(7)\n"}};
    if (contested) {
      // These edits are on lines one and five of f.txt and merge cleanly, so they add a contested
      // file without adding an escalation of their own.
      renames["f.txt"] = "ONE\ntwo\nthree\nfour\nfive\n";
      calls["f.txt"] = "one\ntwo\nthree\nfour\nFIVE\n";
    }
    // f.txt is part of the base in both variants; without the contested edits no spec touches it.
    base({{"util.py", util}, {"jobs.py", jobs}, {"f.txt", kBase}});
    add("b");
    add("a");
    work("b", renames);
    work("a", calls);
    return converge({"a", "b"});
  }
  void expect_waits(const Result<SealTreeConvergenceReport>& report) {
    ASSERT_THAT(report, IsOk());
    EXPECT_FALSE(report->is_clean);
    ASSERT_EQ(report->escalations.size(), 1u);
    const PipelineEscalation& e = report->escalations[0];
    // The escalation names the file with the new call, not the one that lost the function. The
    // left spec is the one that removed the name and the right spec the one that uses it.
    EXPECT_EQ(e.file_path, "jobs.py");
    EXPECT_EQ(e.reason, "NameRemovedElsewhere");
    EXPECT_EQ(e.left_spec, "b");
    EXPECT_EQ(e.right_spec, "a");
    EXPECT_THAT(e.recommended_action, HasSubstr("'fetch_user' from 'util.py'"));
    // The report must also be refused when it is applied, otherwise the broken call would reach
    // the work tree.
    EXPECT_THAT(materialize_convergence(repo_, *report), ErrorIs(ErrorKind::UnresolvedConflicts));
  }
};

TEST_F(SealTreeNamesTest, ANewUseOfANameAnotherSpecTookAwayEscalatesWithNoFileContested) {
  const auto report = rename_and_call("fetch_user", false);
  expect_waits(report);
  // An empty file list does not mean a clean run: code that handles a report has to look at
  // is_clean or the escalations too.
  EXPECT_TRUE(report->merged_files.empty());
}

TEST_F(SealTreeNamesTest, TheSameBesideACleanContestedFile) {
  const auto report = rename_and_call("fetch_user", true);
  expect_waits(report);
  EXPECT_EQ(report->merged_files.size(), 1u);
}

TEST_F(SealTreeNamesTest, ANameTheRenamerKeptMergesAsBefore) {
  // b's util.py still defines fetch_group, so a's new call finds its target, and the rename of the
  // other function must not raise an escalation.
  const auto report = rename_and_call("fetch_group", true);
  ASSERT_THAT(report, IsOk());
  EXPECT_TRUE(report->is_clean);
  EXPECT_TRUE(report->escalations.empty());
}

TEST_F(SealTreeTest, LaterVersionsMergeIntoTheAccumulatedText) {
  base();
  add("s1");
  add("s2");
  add("s3");
  add("s4");
  work("s1", {{"f.txt", "ONE\ntwo\nthree\nfour\nfive\n"}});
  work("s2", {{"f.txt", "ONE\ntwo\nthree\nfour\nfive\n"}});  // same as s1: skipped
  work("s3", {{"f.txt", "one\ntwo\nthree\nfour\nFIVE\n"}});  // merges cleanly
  work("s4", {{"f.txt", "uno\ntwo\nthree\nfour\nfive\n"}});  // conflicts with line one

  // The ids are passed in reverse, yet the versions must be merged in creation order, s1 to s4.
  auto report = converge({"s4", "s3", "s2", "s1"});
  ASSERT_THAT(report, IsOk());
  ASSERT_EQ(report->merged_files.size(), 1u);
  const SealTreeMergeResult& f = report->merged_files[0];
  ASSERT_EQ(f.spec_versions.size(), 4u);
  // s2 adds nothing to the merged text, but it is still listed with its hash among the versions.
  EXPECT_EQ(f.spec_versions[1], (std::pair<std::string, std::string>{
                                    "s2", hash_bytes("ONE\ntwo\nthree\nfour\nfive\n")}));
  // s1 gives ONE in the first line and s3 adds FIVE in the last. s4 wants uno where ONE already
  // stands, so its version is left out and the accumulated text stays.
  EXPECT_EQ(stored(f.merged_hash), "ONE\ntwo\nthree\nfour\nFIVE\n");
  ASSERT_EQ(report->escalations.size(), 1u);
  // When several versions have gone in, the left side names them all, including the skipped s2.
  // With one earlier version it is just that spec's id, as in the two-spec tests.
  EXPECT_EQ(report->escalations[0].left_spec, "accumulated(s1+s2+s3)");
  EXPECT_EQ(report->escalations[0].right_spec, "s4");
  EXPECT_EQ(report->escalations[0].left_content, "ONE\ntwo\nthree\nfour\nFIVE\n");
  EXPECT_EQ(report->specs_converged, (std::vector<std::string>{"s1", "s2", "s3", "s4"}));
}

TEST_F(SealTreeTest, FinalizeTakesTheCompletedUncommittedSpecs) {
  base();
  add("b");
  add("a");
  add("c");
  work("b", {{"f.txt", "ONE\ntwo\nthree\nfour\nfive\n"}}, TaskStatus::Complete);
  work("a", {{"f.txt", "one\ntwo\nthree\nfour\nFIVE\n"}}, TaskStatus::Complete);
  work("c", {{"f.txt", "c was here\n"}});  // in progress: left out

  auto report = finalize_convergence(repo_);
  ASSERT_THAT(report, IsOk());
  EXPECT_TRUE(report->is_clean);
  // The report follows creation order, while the pending record below keeps the order in which
  // finalize_convergence listed the specs.
  EXPECT_EQ(report->specs_converged, (std::vector<std::string>{"b", "a"}));
  const json::Json record = json::Json::parse(read_text(pending()));
  EXPECT_EQ(record["specs"], json::Json::array({"a", "b"}));  // list order

  // A committed spec no longer takes part. That leaves b alone, and a single spec gives the
  // trivial report without a merge.
  ASSERT_THAT(mark_spec_committed(repo_, "a", "abc123"), IsOk());
  auto alone = finalize_convergence(repo_);
  ASSERT_THAT(alone, IsOk());
  SealTreeConvergenceReport expected;
  expected.specs_converged = {"b"};
  EXPECT_EQ(*alone, expected);
}

TEST_F(SealTreeTest, EligibleSpecsNeedSealsAndNoCommitButAnyStatus) {
  const auto ids = [&] {
    auto specs = convergence_eligible_specs(repo_);
    EXPECT_THAT(specs, IsOk());
    std::vector<std::string> out;
    for (const Spec& spec : specs.value_or(std::vector<Spec>{})) out.push_back(spec.id);
    return out;
  };
  base();
  add("before");
  add("idle");
  add("done");
  work("before", {{"f.txt", "before\n"}});
  work("done", {{"f.txt", "done\n"}}, TaskStatus::Complete);
  ASSERT_THAT(mark_spec_committed(repo_, "done", "abc123"), IsOk());
  // The spec named before is still in progress and counts all the same. idle has no seal and done
  // has a commit, so both are left out.
  EXPECT_EQ(ids(), (std::vector<std::string>{"before"}));

  // A git-bridge seal sets the epoch: only specs created after it count
  // (times are kept to the nanosecond, so no wait is needed between them).
  write("bridge.txt", "imported\n");
  SealRequest bridge;
  // The agent id is what marks this seal as coming from the git bridge; the summary is free text.
  bridge.agent = AgentIdentity{.id = "zorv-bridge"};
  bridge.summary = "import";
  // The qualified name is needed because the fixture's own seal() hides the function in the
  // namespace.
  ASSERT_THAT(zorv::seal(repo_, bridge), IsOk());
  add("after");
  write("keep.txt", "after\n");  // on top of the bridge seal, which stays in the history
  seal("work on after", "after");
  // The older spec still has a seal and no commit, but it was created before the bridge seal and
  // so drops out.
  EXPECT_EQ(ids(), (std::vector<std::string>{"after"}));
}

TEST_F(SealTreeTest, MaterializeWritesFilesAndIndexAndRemovesItsPendingRecord) {
  overlapping_clean();
  // Materialising must not demand a clean work tree in general: an unsealed edit matters only in a
  // file that is to be written.
  write("keep.txt", "an edit nobody sealed\n");  // not a merged file
  auto report = converge({"a", "b"});
  ASSERT_THAT(report, IsOk());

  ASSERT_THAT(materialize_convergence(repo_, *report), IsOk());
  const std::string merged = "ONE\ntwo\nthree\nfour\nFIVE\n";
  EXPECT_EQ(read("f.txt"), merged);
  EXPECT_EQ(index_hash("f.txt"), hash_bytes(merged));
  // The index entry needs the new size as well as the new hash, or the index would describe a file
  // other than the one just written.
  EXPECT_EQ(repo_.load_index()->entries.at("f.txt").size, merged.size());
  EXPECT_EQ(read("keep.txt"), "an edit nobody sealed\n");
  // This entry comes from a's seal, the last one made. Materialising updates the index in place
  // and does not rebuild it from the report.
  EXPECT_EQ(index_hash("own.txt"), hash_bytes("a only\n"));  // other entries stay
  EXPECT_FALSE(fs::exists(pending()));

  // Twice is the same result, and a pending file already gone is no error.
  ASSERT_THAT(materialize_convergence(repo_, *report), IsOk());
  EXPECT_EQ(read("f.txt"), merged);
  EXPECT_EQ(index_hash("f.txt"), hash_bytes(merged));
}

TEST_F(SealTreeTest, MaterializeKeepsAPendingRecordOfOtherWork) {
  // Two files merge, so a report can leave one out.
  two_specs({{"f.txt", "ONE\ntwo\nthree\nfour\nfive\n"}, {"same.txt", "same\n"}},
            {{"f.txt", "one\ntwo\nthree\nfour\nFIVE\n"}, {"same.txt", "same\n"}});
  auto first = converge({"a", "b"});
  ASSERT_THAT(first, IsOk());
  // The second run replaces the pending file, so from here on that file belongs to the second
  // report and not the first.
  auto second = converge({"a", "b"});
  ASSERT_THAT(second, IsOk());
  const std::string second_pending = read_text(pending());

  // An older run's report: its files are written, the newer record stays.
  ASSERT_THAT(materialize_convergence(repo_, *first), IsOk());
  EXPECT_EQ(read("f.txt"), "ONE\ntwo\nthree\nfour\nFIVE\n");
  EXPECT_EQ(read_text(pending()), second_pending);

  // Only part of the run's files: the rest is still outstanding.
  SealTreeConvergenceReport part = *second;
  // The cut report still carries the convergence seal id of the pending record. A matching id is
  // therefore not enough to remove the record; the files it lists must be covered too.
  part.merged_files.resize(1);
  part.shadow_results.resize(1);
  ASSERT_THAT(materialize_convergence(repo_, part), IsOk());
  EXPECT_EQ(read_text(pending()), second_pending);

  // An empty report writes nothing and removes nothing.
  ASSERT_THAT(materialize_convergence(repo_, SealTreeConvergenceReport{}), IsOk());
  EXPECT_EQ(read_text(pending()), second_pending);

  // The last step uses the full report, which does cover both files, so now the pending record
  // goes away.
  ASSERT_EQ(second->shadow_results.size(), 2u);
  ASSERT_THAT(materialize_convergence(repo_, *second), IsOk());
  EXPECT_EQ(index_hash("same.txt"), hash_bytes("same\n"));
  EXPECT_FALSE(fs::exists(pending()));
}

TEST_F(SealTreeTest, MaterializeRefusesBeforeWritingAnything) {
  overlapping_clean();
  auto clean = converge({"a", "b"});
  ASSERT_THAT(clean, IsOk());
  const std::string tree = read("f.txt");
  const std::string index = read_text(repo_.workspace_dir() / "index.json");
  const std::string pending_text = read_text(pending());
  // This object exists in the store, so the path cases below can fail only because of their paths.
  const std::string merged_id = clean->shadow_results[0].second;

  // The extra paths come after the valid f.txt entry. Code that checked and wrote one file at a
  // time would already have changed f.txt, which the comparisons in the loop would notice.
  auto with_paths = [&](std::vector<std::string> extra) {
    SealTreeConvergenceReport r = *clean;
    for (std::string& path : extra) r.shadow_results.emplace_back(std::move(path), merged_id);
    return r;
  };
  SealTreeConvergenceReport escalated = *clean;
  escalated.escalations.emplace_back();
  escalated.escalations.back().file_path = "f.txt";
  SealTreeConvergenceReport unclean = *clean;
  // The list of escalations is empty here: one file marked as not clean is enough to refuse the
  // report, just as one escalation is enough in the case before.
  unclean.merged_files[0].clean = false;
  SealTreeConvergenceReport missing_object = *clean;
  // This id has the form of a hash but names no stored object, so the failure comes from loading
  // the content, which must happen before the first write.
  missing_object.shadow_results.emplace_back("z.txt", std::string(64, 'e'));

  struct Case {
    std::string name;
    SealTreeConvergenceReport report;
    ErrorKind kind;
  };
  const std::vector<Case> cases = {
      {"escalation", escalated, ErrorKind::UnresolvedConflicts},
      {"unclean file", unclean, ErrorKind::UnresolvedConflicts},
      {"parent component", with_paths({"../outside.txt"}), ErrorKind::PathTraversal},
      {"absolute", with_paths({"/tmp/outside.txt"}), ErrorKind::PathTraversal},
      {"state directory", with_paths({".zorv/config.toml"}), ErrorKind::PathTraversal},
      {"git directory", with_paths({".git/config"}), ErrorKind::PathTraversal},
      {"missing object", missing_object, ErrorKind::ObjectNotFound},
  };
  for (const Case& c : cases) {
    EXPECT_THAT(materialize_convergence(repo_, c.report), ErrorIs(c.kind)) << c.name;
    EXPECT_EQ(read("f.txt"), tree) << c.name;
    EXPECT_EQ(read_text(repo_.workspace_dir() / "index.json"), index) << c.name;
    EXPECT_EQ(read_text(pending()), pending_text) << c.name;
  }
  EXPECT_FALSE(fs::exists(dir_.path().parent_path() / "outside.txt"));

  // A symbolic link among the parents leads out of the work tree.
  TempDir outside;
  // Read as text, linked/x.txt stays inside the work tree. Only a look at the file system shows
  // that the link leads to another directory.
  fs::create_symlink(outside.path(), dir_ / "linked");
  EXPECT_THAT(materialize_convergence(repo_, with_paths({"linked/x.txt"})),
              ErrorIs(ErrorKind::PathTraversal));
  EXPECT_FALSE(fs::exists(outside.path() / "x.txt"));
  EXPECT_EQ(read("f.txt"), tree);
}

TEST_F(SealTreeTest, MaterializeNeverOverwritesAnUnsealedEdit) {
  overlapping_clean();
  auto report = converge({"a", "b"});
  ASSERT_THAT(report, IsOk());
  // Written after the run, so the report knows nothing of this edit, and materialising has to
  // compare the file on disk itself.
  write("f.txt", "typed after the last seal\n");
  const std::string index = read_text(repo_.workspace_dir() / "index.json");

  EXPECT_THAT(materialize_convergence(repo_, *report),
              ErrorIs(ErrorKind::Other, HasSubstr("'f.txt' has changes that are not sealed")));
  EXPECT_EQ(read("f.txt"), "typed after the last seal\n");
  EXPECT_EQ(read_text(repo_.workspace_dir() / "index.json"), index);
  // The pending record stays after the refusal, so the merge still counts as outstanding.
  EXPECT_TRUE(fs::exists(pending()));
}

TEST_F(SealTreeTest, MaterializeNeedsAReadableIndexAndTheLock) {
  overlapping_clean();
  auto report = converge({"a", "b"});
  ASSERT_THAT(report, IsOk());
  const std::string tree = read("f.txt");

  const fs::path index_file = repo_.workspace_dir() / "index.json";
  const std::string index = read_text(index_file);
  // A damaged index must end the call with an error and stay as it is. Treating it as empty would
  // lose the other entries on the next save.
  write_text(index_file, "{not json");
  EXPECT_THAT(materialize_convergence(repo_, *report), ErrorIs(ErrorKind::Json));
  EXPECT_EQ(read_text(index_file), "{not json");
  EXPECT_EQ(read("f.txt"), tree);
  // The index is put back before the next step, so the error there can only come from the lock.
  write_text(index_file, index);

  // The test holds the repository lock itself while materialising is tried, so the call has to
  // give up with a timeout instead of writing alongside the holder.
  auto held = RepoLock::acquire_named(repo_.state_dir(), "zorv.lock", std::chrono::seconds(1));
  ASSERT_THAT(held, IsOk());
  EXPECT_THAT(materialize_convergence(repo_, *report), ErrorIs(ErrorKind::LockTimeout));
  EXPECT_EQ(read("f.txt"), tree);
  EXPECT_TRUE(fs::exists(pending()));
}

class CompletionConvergenceTest : public SealTreeTest {
 protected:
  // Builds the exact text of the event for a finished run, so a change in its wording has to be
  // made here as well.
  std::string details_of_run(const std::string& id, std::size_t merged, std::size_t escalations,
                             bool clean) {
    return fmt::format(
        "Spec '{}' completed, convergence fired: {} files merged, {} escalations, clean={}", id,
        merged, escalations, clean ? "true" : "false");
  }
};

TEST_F(CompletionConvergenceTest, MarkingTheSecondOverlappingSpecDoneConverges) {
  overlapping_clean();
  add("c");
  work("c", {{"unrelated.txt", "c\n"}}, TaskStatus::Complete);  // shares no file
  const std::string tree = read("f.txt");

  // a already has an overlapping seal but is not marked done, so it does not count yet. The only
  // other completed spec is c, which shares no file with b.
  ASSERT_THAT(mark_spec_done(repo_, "b", std::nullopt), IsOk());
  EXPECT_FALSE(fs::exists(pending()));  // b and c share nothing
  EXPECT_TRUE(events("completion_convergence").empty());

  auto done = mark_spec_done(repo_, "a", std::nullopt);
  ASSERT_THAT(done, IsOk());
  EXPECT_EQ(done->status, SpecStatus::Complete);
  // The spec done first, then the other participant.
  const json::Json record = expect_pending(R"(["a","b"])", R"(["f.txt"])", true);
  EXPECT_EQ(events("completion_convergence"), (std::vector<std::pair<std::string, std::string>>{
                                                  {"info", details_of_run("a", 1, 0, true)}}));
  // The record is the stored object the work tree waits for.
  EXPECT_THAT(repo_.objects().retrieve(hash_bytes(json::dump_compact(record))), IsOk());
  EXPECT_EQ(read("f.txt"), tree);

  // Done again: nothing runs.
  ASSERT_THAT(mark_spec_done(repo_, "a", std::string("again")), IsOk());
  EXPECT_EQ(events("completion_convergence").size(), 1u);
}

TEST_F(CompletionConvergenceTest, AConflictIsRecordedAsNotClean) {
  overlapping_conflict();
  ASSERT_THAT(mark_spec_done(repo_, "b", std::nullopt), IsOk());
  ASSERT_THAT(mark_spec_done(repo_, "a", std::nullopt), IsOk());

  // The pending record is written for a conflicting run too, with is_clean false, so its presence
  // alone does not mean the merge can be applied.
  expect_pending(R"(["a","b"])", R"(["f.txt"])", false);
  // A run with escalations is logged as a warning, where a clean one is logged as info.
  EXPECT_EQ(events("completion_convergence"), (std::vector<std::pair<std::string, std::string>>{
                                                  {"warning", details_of_run("a", 1, 1, false)}}));
  // The run's report, as a rerun rebuilds it, cannot be materialised.
  auto report = converge({"a", "b"});
  ASSERT_THAT(report, IsOk());
  ASSERT_EQ(report->escalations.size(), 1u);
  EXPECT_EQ(report->escalations[0].left_spec, "b");
  EXPECT_THAT(materialize_convergence(repo_, *report), ErrorIs(ErrorKind::UnresolvedConflicts));
}

TEST_F(CompletionConvergenceTest, DeferredTriggerRunsNothing) {
  overlapping_clean();
  write_text(repo_.state_dir() / "config.toml", "[convergence]\ntrigger = \"deferred\"\n");
  ASSERT_THAT(mark_spec_done(repo_, "b", std::nullopt), IsOk());
  ASSERT_THAT(mark_spec_done(repo_, "a", std::nullopt), IsOk());
  // With the deferred trigger, overlapping completed specs leave no pending file and no event of
  // either type.
  EXPECT_FALSE(fs::exists(pending()));
  EXPECT_TRUE(events("completion_convergence").empty());
  EXPECT_TRUE(events("completion_convergence_error").empty());

  // Only the exact word defers.
  ASSERT_THAT(reopen_spec(repo_, "a"), IsOk());
  write_text(repo_.state_dir() / "config.toml", "[convergence]\ntrigger = \"Deferred\"\n");
  ASSERT_THAT(mark_spec_done(repo_, "a", std::nullopt), IsOk());
  EXPECT_TRUE(fs::exists(pending()));
}

TEST_F(CompletionConvergenceTest, AFailedRunIsAnEventNotAnError) {
  overlapping_clean();
  // Without genesis trees there is no base.
  for (const std::string id : {"a", "b"}) {
    Spec spec = *repo_.load_spec(id);
    // Clearing the genesis tree on both specs makes the run fail after it has started, while their
    // seals and overlapping files are still in place.
    spec.genesis_tree.reset();
    ASSERT_THAT(save_spec(repo_.state_dir(), spec), IsOk());
  }
  ASSERT_THAT(mark_spec_done(repo_, "b", std::nullopt), IsOk());
  auto done = mark_spec_done(repo_, "a", std::nullopt);
  ASSERT_THAT(done, IsOk());
  // The status is loaded from disk again to show that the completion was saved despite the failed
  // run. Convergence follows from marking a spec done and must not undo it.
  EXPECT_EQ(repo_.load_spec("a")->status, SpecStatus::Complete);
  EXPECT_EQ(events("completion_convergence_error"),
            (std::vector<std::pair<std::string, std::string>>{
                {"warning",
                 "Convergence failed after spec 'a' completed: No genesis tree found for any "
                 "spec"}}));
  EXPECT_TRUE(events("completion_convergence").empty());
  // A failed run leaves no pending record behind, so the warning event is its only trace here.
  EXPECT_FALSE(fs::exists(pending()));
}

}  // namespace
}  // namespace zorv
