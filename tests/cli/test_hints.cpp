// The hint each error gets on the command line.

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "cli/hints.hpp"
#include "core/store/location.hpp"
#include "support/test_support.hpp"

namespace zorv::testing {
namespace {

using cli::error_hint;
// Checks the advice that error_hint returns for a CommandError, mostly by exact string comparison,
// so rewording a hint means changing it here too. The errors are built directly instead of by
// running the program: from a ZorvError, from a text with or without a kind, or with a hint
// attached by with_hint. The tests go from the texts that belong to the kinds, through the
// precedence between text, kind and attached hint, to a hint that also depends on the location
// given as second argument. That last test builds a workspace on disk step by step, so the order
// of its steps matters.
TEST(ErrorHint, CoreMessagesMeetTheirRows) {
  struct Case {
    ZorvError error;
    // Empty when the kind is expected to give no hint, as in the last three rows.
    std::optional<std::string> hint;
  };
  // The details given to the errors, such as "abc" or "origin", do not show up in the expected
  // texts: these hints are fixed for their kind.
  const std::vector<Case> cases = {
      {ZorvError(ErrorKind::NotARepo), "run `zorv init` to create one"},
      {ZorvError(ErrorKind::AlreadyExists),
       "this directory already has zorv initialized — use `zorv uninit` first to start fresh"},
      {ZorvError(ErrorKind::SealNotFound, "abc"), "use `zorv log` to see available seal IDs (prefix match supported)"},
      {ZorvError(ErrorKind::SpecNotFound, "x"),
       "use `zorv spec status` to see available specs, or try a different slug/ID prefix"},
      {ZorvError::ambiguous_spec("au", {{"a1", "auth", "Auth"}, {"a2", "audit", "Audit"}}),
       "use the full spec ID (12 hex chars) to disambiguate"},
      {ZorvError(ErrorKind::AgentNotFound, "bot"), "use `zorv agent list` to see registered agents"},
      {ZorvError(ErrorKind::NoGitRepo), "run `git init` first, then `zorv init`"},
      {ZorvError(ErrorKind::PushDiverged), "pull first with `zorv pull`, resolve, then push again"},
      {ZorvError(ErrorKind::PullDiverged), "use `zorv converge-all --apply` to merge diverged branches after pulling"},
      {ZorvError(ErrorKind::RemoteNotFound, "origin"), "use `zorv remote list` to see configured remotes"},
      {ZorvError(ErrorKind::PathTraversal, "../x"),
       "zorv does not allow absolute paths or `..` — use relative paths within the project"},
      {ZorvError::decompression_bomb("0123456789abcdef", 10),
       "this object decompresses beyond the safety limit — it may be corrupted"},
      {ZorvError::unresolved_conflicts(2), std::nullopt},
      {ZorvError(ErrorKind::AgentAlreadyExists, "bot"), std::nullopt},
      {ZorvError(ErrorKind::RemoteLockTimeout), std::nullopt},
  };
  for (const auto& c : cases) {
    // The streamed message tells which row failed, and EXPECT lets the remaining rows run.
    EXPECT_EQ(error_hint(cli::CommandError(c.error)), c.hint) << c.error.message();
  }
}

TEST(ErrorHint, NothingToSealGivesTheFourLineHint) {
  // The comparison covers the layout too: the later lines are indented by two spaces and no
  // newline ends the text.
  EXPECT_EQ(error_hint(cli::CommandError(ZorvError(ErrorKind::NothingToSeal))),
            "your working directory matches the last seal. This can happen if:\n"
            "  — another agent in the same directory sealed your files first\n"
            "  — your changes were already captured by a previous seal\n"
            "  Use `--allow-empty` to create a metadata-only seal.");
}

TEST(ErrorHint, LockHintNamesTheLockFileAndNeverSaysToDeleteIt) {
  auto hint = error_hint(cli::CommandError(ZorvError(ErrorKind::LockTimeout)));
  // Stops the test here when there is no hint, since the lines below dereference it.
  ASSERT_TRUE(hint);
  EXPECT_NE(hint->find("`.zorv/zorv.lock`"), std::string::npos);
  // The space in "rm " keeps longer words that merely contain these letters, such as "permission",
  // from matching.
  for (std::string_view word : {"remove", "delete", "rm "}) EXPECT_EQ(hint->find(word), std::string::npos) << *hint;
}

TEST(ErrorHint, KindOrTheCommandsOwnHintDecides) {
  using cli::CommandError;
  // A text alone carries no hint, whatever phrases it holds.
  EXPECT_EQ(error_hint(CommandError("Not a zorv repository")), std::nullopt);
  EXPECT_EQ(error_hint(CommandError("not a zorv repository (missing .zorv/)")), std::nullopt);
  // With a kind given beside it, a free text gets the hint of that kind, although the two share no
  // wording.
  EXPECT_EQ(error_hint(CommandError("Push rejected by remote", ErrorKind::PushDiverged)),
            "pull first with `zorv pull`, resolve, then push again");
  // The kind decides, not phrases of other rows in the text.
  EXPECT_EQ(error_hint(CommandError(ZorvError(ErrorKind::SealNotFound, "spec not found"))),
            "use `zorv log` to see available seal IDs (prefix match supported)");
  EXPECT_EQ(error_hint(CommandError(ZorvError(ErrorKind::SpecNotFound, "not a zorv repository"))),
            "use `zorv spec status` to see available specs, or try a different slug/ID prefix");
  // The kind for unresolved conflicts has no hint in the table above, so this advice has to be
  // attached by with_hint.
  EXPECT_EQ(error_hint(CommandError("convergence has unresolved conflicts")
                           .with_hint(std::string(cli::hint::kUnresolvedConflicts))),
            "re-run with `zorv finish --auto` to auto-resolve");
  EXPECT_EQ(error_hint(cli::no_local_state()), "run `zorv init` to create one");
  EXPECT_EQ(cli::no_local_state().text, "not a zorv repository (no .zorv directory)");
  // A command's own hint wins over its kind's; a refusal has none.
  EXPECT_EQ(error_hint(CommandError(ZorvError(ErrorKind::NotARepo)).with_hint("h")), "h");
  // The text holds "seal not found", yet SealNotFound's hint must not appear.
  EXPECT_EQ(error_hint(cli::CommandError::refusal("error: seal not found\n")), std::nullopt);
}

TEST(ErrorHint, WorkspaceRowNeedsAFollowedPointerWhereTheCommandRan) {
  TempDir dir;
  const cli::CommandError exists(ZorvError(ErrorKind::SpecAlreadyExists, "auth-login"));
  // The directory is still empty, so there is no pointer to follow and the kind alone gives
  // nothing.
  EXPECT_EQ(error_hint(exists, locate(dir.path())), std::nullopt);
  EXPECT_EQ(error_hint(cli::CommandError("spec 'x already exists")), std::nullopt);

  // A pointer naming no workspace makes no workspace of the directory.
  const std::filesystem::path ws = dir / ".zorv/ws/w";
  // The pointer is well formed, but .zorv/workspaces/w does not exist yet, so the next check still
  // expects no hint.
  write_text(ws / ".zorv-workspace", "parent = \"" + (dir / ".zorv").string() + "\"\nworkspace = \"w\"\n");
  EXPECT_EQ(error_hint(exists, locate(ws)), std::nullopt);
  // Creating this directory is the one change between the two checks, so it alone makes the hint
  // appear. The spec's name in the hint comes from the error's detail, "auth-login".
  std::filesystem::create_directories(dir / ".zorv/workspaces/w");
  EXPECT_EQ(error_hint(exists, locate(ws)),
            "this spec is assigned to your workspace — use it with:\n  zorv seal -s \"your summary\" --spec auth-login");
  // Being in a workspace is not enough: a text without a kind still gets no hint.
  EXPECT_EQ(error_hint(cli::CommandError("spec 'x already exists"), locate(ws)), std::nullopt);
  // Another kind keeps its ordinary hint inside a workspace.
  EXPECT_EQ(error_hint(cli::CommandError(ZorvError(ErrorKind::AlreadyExists)), locate(ws)),
            "this directory already has zorv initialized — use `zorv uninit` first to start fresh");
}

}  // namespace
}  // namespace zorv::testing
