// zorv verify: one seal, every chain, or the HEAD chain. Signatures are
// checked with the sealing agent's public key from the key store, and a
// signature that does not verify makes the verdict invalid; so does a
// chain seal whose tree or file objects are missing or damaged.

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "cli/inline_commands.hpp"
#include "cli/output.hpp"
#include "core/foundation/fsutil.hpp"
#include "core/foundation/jsonio.hpp"
#include "core/maintenance/migrate.hpp"
#include "core/store/keystore.hpp"
#include "core/records/agent.hpp"
#include "core/repo.hpp"
#include "core/repo/history.hpp"
#include "core/repo/seal_history.hpp"
#include "core/foundation/text.hpp"

namespace zorv::cli {

namespace {


// The core checks a chain's hashes and links; the command also checks the
// contents each seal records (its tree and every file object the tree
// names), and each seal's author (SealSigners), once per seal however many
// chains hold it. A seal failing either joins the failures (in chain
// order, newest first); a seal whose author cannot be checked joins
// `unverified` and no longer counts as verified.
class ContentsAndAuthors final : public SealReviewer {
 public:
  explicit ContentsAndAuthors(const Repository& repo) : contents_(repo), signers_(repo) {}

  // The signatures of the seals met first are checked at once.
  void prepare(const std::vector<const Seal*>& seals) override { signers_.check_all(seals); }

  SealReview review(const Seal& seal) override {
    SealReview out;
    out.record.seal_id = seal.id;
    out.record.signature_present = seal.signature.has_value();
    if (auto problem = contents_.problem(seal.tree)) {
      out.kind = SealReview::Kind::Failure;
      out.record.content_hash_valid = out.record.chain_hash_valid = is_secured(seal);
      out.record.error = std::move(*problem);
      return out;
    }
    if (!is_secured(seal)) return out;
    const SignerCheck signer = signers_.check(seal);
    if (signer.verdict == SignerVerdict::Verified) return out;
    // The hashes held; only the author does not.
    out.record.content_hash_valid = out.record.chain_hash_valid = true;
    if (signer.verdict == SignerVerdict::Invalid) {
      out.kind = SealReview::Kind::BadSignature;
      out.record.signature_valid = false;
      out.record.error = "signature verification failed";
    } else {
      out.kind = SealReview::Kind::Unverified;
      out.record.error = signer.reason;
    }
    return out;
  }

 private:
  ContentCheck contents_;
  SealSigners signers_;
};

Result<ChainVerification> verify_head_chain(const Repository& repo) {
  ContentsAndAuthors reviewer(repo);
  return verify_chain(repo, std::nullopt, &reviewer);
}

Result<AllChainsVerification> verify_every_chain(const Repository& repo) {
  ContentsAndAuthors reviewer(repo);
  return verify_all_chains(repo, std::nullopt, &reviewer);
}

// One object per seal: "seal" (the id's first 12 characters) and, under
// `text_key`, the record's error text or null.
json::Json seal_list_json(const std::vector<SealVerification>& records, const char* text_key) {
  json::Json list = json::Json::array();
  for (const auto& f : records) {
    json::Json item = json::Json::object();
    item["seal"] = std::string(short_id(f.seal_id));
    item[text_key] = json::value_or_null(f.error);
    list.push_back(std::move(item));
  }
  return list;
}

json::Json chain_json(const ChainVerification& chain) {
  json::Json j = json::Json::object();
  j["valid"] = chain.valid;
  j["verdict"] = std::string(chain_verdict(chain));
  j["seals_checked"] = chain.total_seals;
  j["seals_verified"] = chain.verified;
  j["seals_unsecured"] = chain.unsecured;
  j["seals_unverified"] = chain.unverified.size();
  j["failures"] = seal_list_json(chain.failures, "error");
  j["unverified"] = seal_list_json(chain.unverified, "reason");
  return j;
}

// The agent records that do not check: printed with every chain report, and
// a record changed by hand makes the verdict invalid.
struct RecordReport {
  std::vector<AgentRecordProblem> problems;
  bool failed = false;

  static RecordReport of(const Repository& repo) {
    RecordReport out{.problems = agent_record_problems(repo.state_dir())};
    out.failed = std::ranges::any_of(out.problems, [](const auto& p) { return p.failed; });
    return out;
  }

  json::Json to_json() const {
    json::Json list = json::Json::array();
    for (const auto& p : problems) {
      json::Json item = json::Json::object();
      item["agent"] = p.agent_id;
      item["failed"] = p.failed;
      item["problem"] = p.problem;
      list.push_back(std::move(item));
    }
    return list;
  }

  std::string lines(const Context& ctx) const {
    std::string out;
    for (const auto& p : problems) {
      out += "  " + (p.failed ? ctx.bold_red("FAIL") : ctx.bold_yellow("WARN")) + " agent record '" +
             safe_text(p.agent_id) + "' " + safe_text(p.problem) + "\n";
    }
    return out;
  }
};

json::Json spec_chains_json(const std::vector<SpecChainResult>& chains) {
  json::Json specs = json::Json::array();
  for (const auto& spec : chains) {
    json::Json s = json::Json::object();
    s["spec_id"] = spec.spec_id;
    json::Json fields = chain_json(spec.chain);
    for (auto& [key, value] : fields.items()) s[key] = std::move(value);
    specs.push_back(std::move(s));
  }
  return specs;
}

CommandResult print_json(const Context& ctx, const json::Json& value) {
  auto text = json::checked_dump_pretty(value);
  if (!text) return std::unexpected(CommandError(text.error()));
  ctx.write_out(*text + "\n");
  return {};
}

// One seal: its hashes and its signature.
std::expected<bool, CommandError> verify_one_seal(const Context& ctx, const Repository& repo, std::string_view reference,
                                                  std::string_view format) {
  auto id = resolve_seal_id(repo, reference);
  if (!id) return std::unexpected(CommandError(id.error()));
  auto seal = repo.load_seal(*id);
  if (!seal) return std::unexpected(CommandError(seal.error()));
  const std::string_view short_ = short_id(*id);

  if (!is_secured(*seal)) {
    if (format == "json") {
      json::Json j = json::Json::object();
      j["seal_id"] = *id;
      j["status"] = "pre-security";
      j["message"] = "seal created before cryptographic integrity was enabled";
      if (auto r = print_json(ctx, j); !r) return std::unexpected(r.error());
    } else {
      ctx.write_out("verify seal " + std::string(short_) + "\n  status: N/A (pre-security seal)\n");
    }
    return true;
  }

  SealSigners signers(repo);
  const SignerCheck signer = signers.check(*seal);
  // The signature is checked under the key the author must have used; the
  // core logs one that does not match.
  SealVerification v = verify_seal(repo, *seal, seal->signature ? signer.key : std::nullopt);
  const std::string_view verdict = seal_verdict(*seal, v, signer);
  const bool unverified = verdict == "unverified";
  const bool valid = verdict == "valid";

  if (format == "json") {
    json::Json j = json::Json::object();
    j["seal_id"] = *id;
    j["valid"] = valid;
    j["verdict"] = std::string(verdict);
    j["content_hash_valid"] = v.content_hash_valid;
    j["chain_hash_valid"] = v.chain_hash_valid;
    j["signature_present"] = v.signature_present;
    j["signature_valid"] = json::value_or_null(v.signature_valid);
    j["error"] = json::value_or_null(v.error);
    j["unverified_reason"] = json::value_or_null(unverified ? std::optional(signer.reason) : std::nullopt);
    if (auto r = print_json(ctx, j); !r) return std::unexpected(r.error());
    return valid;
  }

  const auto ok_fail = [&](bool ok) { return ok ? ctx.green("OK") : ctx.red("FAIL"); };
  std::string sig_label;
  std::string sig_detail;
  if (!seal->signature) {
    sig_label = ctx.yellow("N/A");
    sig_detail = "not present";
  } else if (signer.verdict == SignerVerdict::Verified) {
    sig_label = ctx.green("OK");
    sig_detail = "verified";
  } else if (signer.verdict == SignerVerdict::Invalid) {
    sig_label = ctx.red("FAIL");
    sig_detail = "signature verification failed";
  } else {
    sig_label = ctx.yellow("N/A");
    sig_detail = "present (" + signer.reason + ")";
  }
  std::string out = ctx.bold("verify seal") + " " + ctx.yellow(short_) + "\n";
  out += "  content_hash: " + ok_fail(v.content_hash_valid) + " — " + std::string(short_id(*seal->content_hash)) + "\n";
  out += "  chain_hash:   " + ok_fail(v.chain_hash_valid) + " — " + std::string(short_id(*seal->chain_hash)) + "\n";
  out += "  signature:    " + sig_label + " — " + sig_detail + "\n";
  if (valid) {
    out += "  result: " + ctx.bold_green("VALID") + "\n";
  } else if (unverified) {
    out += "  result: " + ctx.bold_yellow("UNVERIFIED") + " — " + safe_text(signer.reason) + "\n";
  } else {
    out += "  result: " + ctx.bold_red("INVALID") + " — " + safe_text(v.error.value_or("unknown")) + "\n";
  }
  ctx.write_out(out);
  return valid;
}

// ", N unverified" when some are, for the summary line.
std::string unverified_count(const ChainVerification& chain) {
  return chain.unverified.empty() ? "" : fmt::format(", {} unverified", chain.unverified.size());
}

std::string unverified_lines(const Context& ctx, const ChainVerification& chain) {
  std::string out;
  for (const auto& u : chain.unverified) {
    out += "  " + ctx.bold_yellow("UNVERIFIED") + " " + ctx.yellow(short_id(u.seal_id)) + ": " +
           safe_text(u.error.value_or("unknown")) + "\n";
  }
  return out;
}

std::string chain_block(const Context& ctx, const ChainVerification& chain) {
  std::string out = fmt::format("  {} seals checked, {} verified, {} pre-security{}\n", chain.total_seals,
                                chain.verified, chain.unsecured, unverified_count(chain));
  for (const auto& f : chain.failures) {
    out += "  FAIL " + std::string(short_id(f.seal_id)) + ": " + safe_text(f.error.value_or("unknown")) + "\n";
  }
  out += unverified_lines(ctx, chain);
  const std::string_view verdict = chain_verdict(chain);
  out += std::string("  result: ") + (verdict == "valid" ? "VALID" : verdict == "unverified" ? "UNVERIFIED" : "INVALID") + "\n";
  return out;
}

std::expected<bool, CommandError> verify_all(const Context& ctx, const Repository& repo, std::string_view format) {
  auto all = verify_every_chain(repo);
  if (!all) return std::unexpected(CommandError(all.error()));
  const RecordReport records = RecordReport::of(repo);

  if (format == "json") {
    json::Json j = json::Json::object();
    j["all_valid"] = all->all_valid;
    j["head_chain"] = chain_json(all->head_chain);
    j["spec_chains"] = spec_chains_json(all->spec_chains);
    json::Json workspaces = json::Json::array();
    for (const WorkspaceChains& ws : all->workspaces) {
      json::Json w = json::Json::object();
      w["workspace"] = ws.workspace;
      w["all_valid"] = ws.all_valid;
      w["head_chain"] = chain_json(ws.head_chain);
      w["spec_chains"] = spec_chains_json(ws.spec_chains);
      workspaces.push_back(std::move(w));
    }
    j["workspaces"] = std::move(workspaces);
    j["agent_records"] = records.to_json();
    j["all_valid"] = all->all_valid && !records.failed;
    if (auto r = print_json(ctx, j); !r) return std::unexpected(r.error());
    return all->all_valid && !records.failed;
  }

  std::string out = "=== HEAD chain ===\n" + chain_block(ctx, all->head_chain);
  for (const auto& spec : all->spec_chains) out += "\n=== spec: " + spec.spec_id + " ===\n" + chain_block(ctx, spec.chain);
  if (all->spec_chains.empty()) out += "\nno spec branches to verify\n";
  // Another workspace's chains hold only the seals the chains above do not
  // (most of its spec heads are copies of them): an empty valid one is left
  // out, its HEAD chain always shown.
  for (const WorkspaceChains& ws : all->workspaces) {
    const std::string name = safe_text(ws.workspace);
    out += "\n=== workspace " + name + ": HEAD chain ===\n" + chain_block(ctx, ws.head_chain);
    for (const auto& spec : ws.spec_chains) {
      if (spec.chain.total_seals == 0 && spec.chain.valid) continue;
      out += "\n=== workspace " + name + ": spec: " + safe_text(spec.spec_id) + " ===\n" + chain_block(ctx, spec.chain);
    }
  }
  // Some chain unverified, none invalid: said as such, never as valid.
  bool any_invalid = records.failed || !all->head_chain.failures.empty();
  const auto scan = [&](const std::vector<SpecChainResult>& chains) {
    for (const auto& c : chains) any_invalid = any_invalid || !c.chain.failures.empty();
  };
  scan(all->spec_chains);
  for (const WorkspaceChains& ws : all->workspaces) {
    any_invalid = any_invalid || !ws.head_chain.failures.empty();
    scan(ws.spec_chains);
  }
  out += records.lines(ctx);
  const bool valid = all->all_valid && !records.failed;
  out += std::string("\noverall: ") +
         (valid ? "ALL CHAINS VALID" : any_invalid ? "SOME CHAINS INVALID" : "SOME CHAINS UNVERIFIED") + "\n";
  ctx.write_out(out);
  return valid;
}

}  // namespace

std::expected<bool, CommandError> cmd_verify_chain(const Context& ctx, const Repository& repo, std::string_view format) {
  std::unique_ptr<Spinner> spinner;
  if (format != "json") spinner = make_spinner(ctx, "verifying seal chain...");
  auto chain = verify_head_chain(repo);
  if (spinner) spinner->finish_and_clear();
  if (!chain) return std::unexpected(CommandError(chain.error()));

  const RecordReport records = RecordReport::of(repo);
  if (records.failed) chain->valid = false;
  if (chain->total_seals == 0 && chain->failures.empty() && records.problems.empty()) {
    ctx.write_out(format == "json" ? R"({"valid":true,"seals_checked":0,"message":"empty chain"})"
                                 "\n"
                               : "no seals to verify\n");
    return true;
  }
  if (format == "json") {
    json::Json j = chain_json(*chain);
    j["agent_records"] = records.to_json();
    if (records.failed) j["verdict"] = "invalid";
    if (auto r = print_json(ctx, j); !r) return std::unexpected(r.error());
    return chain->valid;
  }
  std::string out = ctx.bold("chain verification") + ": " + std::to_string(chain->total_seals) + " seals checked, " +
                    ctx.green(std::to_string(chain->verified)) + " verified, " + ctx.dim(std::to_string(chain->unsecured)) +
                    " pre-security" + unverified_count(*chain) + "\n";
  for (const auto& f : chain->failures) {
    out += "  " + ctx.bold_red("FAIL") + " " + ctx.yellow(short_id(f.seal_id)) + ": " + safe_text(f.error.value_or("unknown")) + "\n";
  }
  out += unverified_lines(ctx, *chain);
  out += records.lines(ctx);
  const std::size_t errors = chain->failures.size() + (records.failed ? 1 : 0);
  if (errors > 0) {
    out += "  result: " + ctx.bold_red("INVALID") + fmt::format(" ({} error(s))\n", errors);
  } else if (!chain->unverified.empty()) {
    out += "  result: " + ctx.bold_yellow("UNVERIFIED") +
           fmt::format(" ({} seal(s) whose author cannot be checked)\n", chain->unverified.size());
  } else {
    out += "  result: " + ctx.bold_green("VALID") + "\n";
  }
  ctx.write_out(out);
  return chain->valid;
}

CommandResult cmd_verify(const Context& ctx, bool chain, bool all_chains, const OptStr& seal,
                         const OptStr& format_flag) {
  (void)chain;  // the HEAD chain is also the mode without any option
  const std::string format = resolve_format(format_flag, ctx, "human");
  auto repo = Repository::open_at(ctx.location(), RepoAccess::ReadOnly);
  if (!repo) return std::unexpected(CommandError(repo.error()));
  // The chains are checked as the next writer completes such writes.
  note_interrupted_writes(ctx, repo->state_dir());

  std::expected<bool, CommandError> verdict =
      seal ? verify_one_seal(ctx, *repo, *seal, format) : all_chains ? verify_all(ctx, *repo, format) : cmd_verify_chain(ctx, *repo, format);
  if (!verdict) return std::unexpected(verdict.error());
  if (!*verdict) {
    // The report is on standard output; the status tells scripts and tools
    // that what was checked did not hold.
    return silent_failure();
  }
  return {};
}

}  // namespace zorv::cli
