// zorv verify: one seal, every chain, or the HEAD chain. Signatures are
// checked with the sealing agent's public key from the key store, and a
// signature that does not verify makes the verdict invalid; so does a
// chain seal whose tree or file objects are missing or damaged.

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <unordered_set>
#include <vector>

#include "cli/inline_commands.hpp"
#include "cli/output.hpp"
#include "core/foundation/fsutil.hpp"
#include "core/foundation/jsonio.hpp"
#include "core/store/keystore.hpp"
#include "core/repo.hpp"
#include "core/repo/history.hpp"
#include "core/repo/seal_history.hpp"
#include "core/foundation/text.hpp"

namespace zorv::cli {

namespace {


// The agent's registered public key (keys/<agent>.pub); nothing when the
// agent has none or the file cannot be read as a key.
// Without a usable key the seal's signature is simply not checked here.
std::optional<PublicKey> agent_public_key(const Repository& repo, std::string_view agent_id) {
  auto key = KeyStore(repo.zorv_dir() / "keys").load_agent_public_key(agent_id);
  if (!key) return std::nullopt;
  return std::move(*key);
}

SealVerification verify_with_agent_key(const Repository& repo, const Seal& seal) {
  return verify_seal(repo, seal,
                     seal.signature ? agent_public_key(repo, seal.agent.id) : std::nullopt);
}

// The core checks a chain's hashes and links; the command also checks the
// contents each seal records (its tree and every file object the tree
// names), and each signed seal against its own agent's key. A seal failing
// either joins the failures (in chain order, newest first).
// `checked` gathers the seals of the chains checked so far; with
// `stop_at_checked` (another workspace's chain, which the core ends where
// an earlier chain reaches) the walk ends there too.
ChainVerification check_trees_and_signatures(const Repository& repo, ContentCheck& contents,
                                             ChainVerification chain,
                                             const std::optional<std::string>& start,
                                             std::unordered_set<std::string>& checked,
                                             bool stop_at_checked = false) {
  const std::vector<Seal> seals = chain_seals(repo, start, stop_at_checked ? &checked : nullptr);
  for (const Seal& seal : seals) checked.insert(seal.id);
  std::map<std::string, std::size_t> position;
  for (std::size_t i = 0; i < seals.size(); ++i) position.emplace(seals[i].id, i);
  std::unordered_set<std::string> failed;
  for (const auto& f : chain.failures) failed.insert(f.seal_id);

  bool added = false;
  for (const Seal& seal : seals) {
    if (failed.contains(seal.id)) continue;
    if (auto problem = contents.problem(seal.tree)) {
      SealVerification v;
      v.seal_id = seal.id;
      v.content_hash_valid = v.chain_hash_valid = is_secured(seal);
      v.signature_present = seal.signature.has_value();
      v.error = std::move(*problem);
      std::uint64_t& counted = is_secured(seal) ? chain.verified : chain.unsecured;
      if (counted > 0) --counted;
      chain.failures.push_back(std::move(v));
      added = true;
      continue;
    }
    if (!seal.signature || !is_secured(seal)) continue;
    auto key = agent_public_key(repo, seal.agent.id);
    if (!key) continue;
    SealVerification v = verify_seal(repo, seal, key);
    if (v.signature_valid != false) continue;
    if (chain.verified > 0) --chain.verified;
    chain.failures.push_back(std::move(v));
    added = true;
  }
  if (added) {
    std::stable_sort(chain.failures.begin(), chain.failures.end(), [&](const auto& a, const auto& b) {
      auto pa = position.find(a.seal_id);
      auto pb = position.find(b.seal_id);
      const std::size_t ia = pa == position.end() ? seals.size() : pa->second;
      const std::size_t ib = pb == position.end() ? seals.size() : pb->second;
      return ia < ib;
    });
  }
  chain.valid = chain.failures.empty();
  return chain;
}

Result<ChainVerification> verify_head_chain(const Repository& repo) {
  ZORV_TRY(auto head, repo.read_head());
  ZORV_TRY(ChainVerification chain, verify_chain(repo));
  ContentCheck contents(repo);
  std::unordered_set<std::string> checked;
  return check_trees_and_signatures(repo, contents, std::move(chain), head, checked);
}

Result<AllChainsVerification> verify_every_chain(const Repository& repo) {
  ZORV_TRY(AllChainsVerification all, verify_all_chains(repo));
  ZORV_TRY(auto head, repo.read_head());
  // Chains share most of their seals and contents: each object is read once.
  ContentCheck contents(repo);
  std::unordered_set<std::string> checked;
  all.head_chain = check_trees_and_signatures(repo, contents, std::move(all.head_chain), head, checked);
  all.all_valid = all.head_chain.valid;
  for (SpecChainResult& spec : all.spec_chains) {
    ZORV_TRY(auto spec_head, repo.read_spec_head(spec.spec_id));
    spec.chain = check_trees_and_signatures(repo, contents, std::move(spec.chain), spec_head, checked);
    all.all_valid = all.all_valid && spec.chain.valid;
  }
  ZORV_TRY(auto others, reports::other_workspace_heads(repo));
  std::map<std::string, const reports::WorkspaceHeads*> heads_of;
  for (const auto& ws : others) heads_of.emplace(ws.name, &ws);
  for (WorkspaceChains& ws : all.workspaces) {
    auto heads = heads_of.find(ws.workspace);
    if (heads == heads_of.end()) continue;  // gone since the core's read
    ZORV_TRY(auto ws_head, heads->second->head);
    ws.head_chain = check_trees_and_signatures(repo, contents, std::move(ws.head_chain), ws_head, checked, true);
    ws.all_valid = ws.head_chain.valid;
    ZORV_TRY(auto spec_heads, heads->second->spec_heads);
    for (SpecChainResult& spec : ws.spec_chains) {
      std::optional<std::string> tip;
      for (const auto& file : spec_heads) {
        if (file.name != spec.spec_id) continue;
        ZORV_TRY(tip, file.tip);
      }
      spec.chain = check_trees_and_signatures(repo, contents, std::move(spec.chain), tip, checked, true);
      ws.all_valid = ws.all_valid && spec.chain.valid;
    }
    all.all_valid = all.all_valid && ws.all_valid;
  }
  return all;
}

json::Json failures_json(const ChainVerification& chain) {
  json::Json list = json::Json::array();
  for (const auto& f : chain.failures) {
    json::Json item = json::Json::object();
    item["seal"] = std::string(short_id(f.seal_id));
    item["error"] = json::value_or_null(f.error);
    list.push_back(std::move(item));
  }
  return list;
}

json::Json chain_json(const ChainVerification& chain) {
  json::Json j = json::Json::object();
  j["valid"] = chain.valid;
  j["seals_checked"] = chain.total_seals;
  j["seals_verified"] = chain.verified;
  j["seals_unsecured"] = chain.unsecured;
  j["failures"] = failures_json(chain);
  return j;
}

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

  const SealVerification v = verify_with_agent_key(repo, *seal);
  const bool valid = v.content_hash_valid && v.chain_hash_valid && v.signature_valid != false;

  if (format == "json") {
    json::Json j = json::Json::object();
    j["seal_id"] = *id;
    j["valid"] = valid;
    j["content_hash_valid"] = v.content_hash_valid;
    j["chain_hash_valid"] = v.chain_hash_valid;
    j["signature_present"] = v.signature_present;
    j["signature_valid"] = json::value_or_null(v.signature_valid);
    j["error"] = json::value_or_null(v.error);
    if (auto r = print_json(ctx, j); !r) return std::unexpected(r.error());
    return valid;
  }

  const auto ok_fail = [&](bool ok) { return ok ? ctx.green("OK") : ctx.red("FAIL"); };
  std::string sig_label;
  std::string sig_detail;
  if (!seal->signature) {
    sig_label = ctx.dim("N/A");
    sig_detail = "not present";
  } else if (!v.signature_valid) {
    sig_label = ctx.dim("N/A");
    sig_detail = "present (unverified — no key provided)";
  } else if (*v.signature_valid) {
    sig_label = ctx.green("OK");
    sig_detail = "verified";
  } else {
    sig_label = ctx.red("FAIL");
    sig_detail = "signature verification failed";
  }
  std::string out = ctx.bold("verify seal") + " " + ctx.yellow(short_) + "\n";
  out += "  content_hash: " + ok_fail(v.content_hash_valid) + " — " + std::string(short_id(*seal->content_hash)) + "\n";
  out += "  chain_hash:   " + ok_fail(v.chain_hash_valid) + " — " + std::string(short_id(*seal->chain_hash)) + "\n";
  out += "  signature:    " + sig_label + " — " + sig_detail + "\n";
  if (valid) {
    out += "  result: " + ctx.bold_green("VALID") + "\n";
  } else {
    out += "  result: " + ctx.bold_red("INVALID") + " — " + safe_text(v.error.value_or("unknown")) + "\n";
  }
  ctx.write_out(out);
  return valid;
}

std::string chain_block(const ChainVerification& chain) {
  std::string out = fmt::format("  {} seals checked, {} verified, {} pre-security\n", chain.total_seals,
                                chain.verified, chain.unsecured);
  for (const auto& f : chain.failures) {
    out += "  FAIL " + std::string(short_id(f.seal_id)) + ": " + safe_text(f.error.value_or("unknown")) + "\n";
  }
  out += std::string("  result: ") + (chain.valid ? "VALID" : "INVALID") + "\n";
  return out;
}

std::expected<bool, CommandError> verify_all(const Context& ctx, const Repository& repo, std::string_view format) {
  auto all = verify_every_chain(repo);
  if (!all) return std::unexpected(CommandError(all.error()));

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
    if (auto r = print_json(ctx, j); !r) return std::unexpected(r.error());
    return all->all_valid;
  }

  std::string out = "=== HEAD chain ===\n" + chain_block(all->head_chain);
  for (const auto& spec : all->spec_chains) out += "\n=== spec: " + spec.spec_id + " ===\n" + chain_block(spec.chain);
  if (all->spec_chains.empty()) out += "\nno spec branches to verify\n";
  // Another workspace's chains hold only the seals the chains above do not
  // (most of its spec heads are copies of them): an empty valid one is left
  // out, its HEAD chain always shown.
  for (const WorkspaceChains& ws : all->workspaces) {
    const std::string name = safe_text(ws.workspace);
    out += "\n=== workspace " + name + ": HEAD chain ===\n" + chain_block(ws.head_chain);
    for (const auto& spec : ws.spec_chains) {
      if (spec.chain.total_seals == 0 && spec.chain.valid) continue;
      out += "\n=== workspace " + name + ": spec: " + safe_text(spec.spec_id) + " ===\n" + chain_block(spec.chain);
    }
  }
  out += std::string("\noverall: ") + (all->all_valid ? "ALL CHAINS VALID" : "SOME CHAINS INVALID") + "\n";
  ctx.write_out(out);
  return all->all_valid;
}

}  // namespace

std::expected<bool, CommandError> cmd_verify_chain(const Context& ctx, const Repository& repo, std::string_view format) {
  std::unique_ptr<Spinner> spinner;
  if (format != "json") spinner = make_spinner(ctx, "verifying seal chain...");
  auto chain = verify_head_chain(repo);
  if (spinner) spinner->finish_and_clear();
  if (!chain) return std::unexpected(CommandError(chain.error()));

  if (chain->total_seals == 0) {
    ctx.write_out(format == "json" ? R"({"valid":true,"seals_checked":0,"message":"empty chain"})"
                                 "\n"
                               : "no seals to verify\n");
    return true;
  }
  if (format == "json") {
    if (auto r = print_json(ctx, chain_json(*chain)); !r) return std::unexpected(r.error());
    return chain->valid;
  }
  std::string out = ctx.bold("chain verification") + ": " + std::to_string(chain->total_seals) + " seals checked, " +
                    ctx.green(std::to_string(chain->verified)) + " verified, " + ctx.dim(std::to_string(chain->unsecured)) +
                    " pre-security\n";
  for (const auto& f : chain->failures) {
    out += "  " + ctx.bold_red("FAIL") + " " + ctx.yellow(short_id(f.seal_id)) + ": " + safe_text(f.error.value_or("unknown")) + "\n";
  }
  if (!chain->failures.empty()) {
    out += "  result: " + ctx.bold_red("INVALID") + fmt::format(" ({} error(s))\n", chain->failures.size());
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
  auto repo = Repository::open_from_dir(ctx.cwd, RepoAccess::ReadOnly);
  if (!repo) return std::unexpected(CommandError(repo.error()));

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
