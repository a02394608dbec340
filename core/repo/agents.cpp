// The registered-agent operations of the repository handle: registration
// with key creation, loading, listing, updates, suspension, reactivation
// and revocation with key removal and seal flagging.

#include <fmt/format.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <mutex>
#include <cerrno>
#include <string>
#include <system_error>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/integrations/env_scan.hpp"
#include "core/records/agent.hpp"
#include "core/store/crypto.hpp"
#include "core/foundation/fsutil.hpp"
#include "core/foundation/jsonio.hpp"
#include "core/store/keystore.hpp"
#include "core/foundation/lock.hpp"
#include "core/repo.hpp"
#include "core/repo/agents.hpp"
#include "core/repo/history.hpp"
#include "core/repo/sealing.hpp"
#include "core/store/security.hpp"
#include "core/foundation/text.hpp"
#include "core/foundation/timeutil.hpp"

namespace zorv {

namespace {

constexpr std::string_view kAgentsDir = "agents";
constexpr std::string_view kKeysDir = "keys";

// The key store's rule for agent ids, applied before any path is built.
Result<void> check_agent_id(std::string_view id) { return validate_agent_id(id); }

bool is_valid_agent_id(std::string_view id) { return check_agent_id(id).has_value(); }

fs::path record_path(const fs::path& state_dir, std::string_view agent_id) {
  return state_dir / kAgentsDir / (std::string(agent_id) + ".json");
}

// Every record is written signed by the project key, so that a record
// changed by hand (a trust level raised, a key swapped) shows.
Result<void> write_record(const fs::path& state_dir, RegisteredAgent& agent) {
  auto key = KeyStore(state_dir / kKeysDir).load_project_signing_key();
  if (!key) {
    return fail(ZorvError::other(fmt::format(
        "cannot sign the record of agent '{}': {} — run `zorv doctor` to check the key store",
        agent.agent_id, key.error().message())));
  }
  return write_signed_record(record_path(state_dir, agent.agent_id), agent, *key);
}

bool is_missing(const ZorvError& error) {
  const auto code = error.io_code();
  return error.is(ErrorKind::Io) && code.category() == std::system_category() &&
         code.value() == ENOENT;
}

ZorvError reserved_id_error(std::string_view agent_id) {
  return ZorvError::invalid_input(fmt::format(
      "agent ID '{}' is reserved for zorv itself — choose another agent ID", agent_id));
}

ZorvError broken_record_error(std::string_view agent_id) {
  return ZorvError::other(fmt::format(
      "the record of agent '{}' was changed outside zorv (its signature does not match) — "
      "restore .zorv/agents/{}.json, or revoke the agent with `zorv agent revoke {}`",
      agent_id, agent_id, agent_id));
}

// The stored record; with `checked`, one whose signature does not hold is
// refused, so that nothing acts on a trust level or scope set by hand.
Result<RegisteredAgent> read_record(const Repository& repo, std::string_view agent_id,
                                    bool checked) {
  ZORV_TRY_VOID(check_agent_id(agent_id));
  auto text = read_record_text(record_path(repo.state_dir(), agent_id), kStateFileLimit);
  if (!text) {
    if (is_missing(text.error())) return fail(ErrorKind::AgentNotFound, std::string(agent_id));
    return fail(std::move(text).error());
  }
  auto agent = RegisteredAgent::parse(*text);
  if (!agent) return fail(ZorvError::other("agent JSON: " + agent.error().text()));
  // A record copied or renamed onto another agent's file must not lend that
  // agent its status, trust or scope: refuse it like any corrupt record.
  if (agent->agent_id != agent_id) {
    return fail(ZorvError::other(fmt::format(
        "agent JSON: record in {}.json names agent '{}'", agent_id, agent->agent_id)));
  }
  if (checked && agent_record_status(repo.state_dir(), *agent) == AgentRecordStatus::Broken) {
    return fail(broken_record_error(agent_id));
  }
  return std::move(*agent);
}

// Record changes are serialised with the repository lock, so a revocation
// is never overwritten by a suspend or update that read the record before.
Result<RepoLock> lock_repo(const fs::path& state_dir) {
  return RepoLock::acquire_named(state_dir, "zorv.lock", std::chrono::seconds(5));
}


}  // namespace

Result<RegisteredAgent> register_agent(const Repository& repo, std::string_view agent_id,
                                       std::string_view registered_by, TrustLevel trust_level,
                                       std::vector<std::string> scope_constraints) {
  ZORV_TRY_VOID(check_agent_id(agent_id));
  if (is_system_agent_id(agent_id)) return fail(reserved_id_error(agent_id));
  ZORV_TRY(RepoLock lock, lock_repo(repo.state_dir()));
  if (path_exists(record_path(repo.state_dir(), agent_id)))
    return fail(ErrorKind::AgentAlreadyExists, std::string(agent_id));

  const KeyPair pair = generate_keypair();
  const KeyStore keys(repo.state_dir() / kKeysDir);
  ZORV_TRY_VOID(keys.store_agent_key(agent_id, pair.signing_key, pair.public_key));

  RegisteredAgent agent;
  agent.agent_id = std::string(agent_id);
  agent.public_key = pair.public_key.to_hex();
  agent.registered_at = now_utc();
  agent.registered_by = std::string(registered_by);
  agent.trust_level = trust_level;
  agent.scope_constraints = std::move(scope_constraints);
  agent.status = AgentStatus::Active;
  ZORV_TRY_VOID(write_record(repo.state_dir(), agent));
  return agent;
}

Result<RegisteredAgent> load_agent(const Repository& repo, std::string_view agent_id) {
  return read_record(repo, agent_id, true);
}

namespace {

// Whether git tracks a file of the project. A convergence asks it for both
// sides of every step; the index of a large repository is read once for
// all of them while it does not change (the index of a git directory at the
// project's top, that is: another place is asked every time). An index
// that cannot be read shows nothing of where the file came from.
bool record_tracked_by_git(const fs::path& root, const std::string& file) {
  struct Known {
    struct stat index {};
    bool tracked = false;
  };
  static std::mutex mutex;
  static std::map<std::pair<std::string, std::string>, Known> known;
  struct stat index {};
  const bool cached = ::stat((root / ".git" / "index").c_str(), &index) == 0;
  const auto key = std::pair(root.string(), file);
  const auto same = [&](const struct stat& a) {
    return a.st_dev == index.st_dev && a.st_ino == index.st_ino && a.st_size == index.st_size &&
           a.st_mtim.tv_sec == index.st_mtim.tv_sec && a.st_mtim.tv_nsec == index.st_mtim.tv_nsec;
  };
  if (cached) {
    const std::lock_guard hold(mutex);
    if (auto it = known.find(key); it != known.end() && same(it->second.index)) return it->second.tracked;
  }
  const auto tracked = git_tracks(root, file);
  const bool out = tracked && *tracked;
  if (cached) {
    const std::lock_guard hold(mutex);
    known[key] = Known{.index = index, .tracked = out};
  }
  return out;
}

}  // namespace

TrustLevel granted_trust_level(const Repository& repo, std::string_view agent_id) {
  auto record = read_record(repo, agent_id, false);
  if (!record || record->trust_level == TrustLevel::Untrusted) return TrustLevel::Untrusted;
  // Only a record whose signature holds grants its level. Opening signs
  // every record older than signing, so one without a signature was placed
  // outside zorv, and one whose key cannot be read to check it cannot be
  // told from one changed by hand.
  if (agent_record_status(repo.state_dir(), *record) != AgentRecordStatus::Signed) {
    return TrustLevel::Untrusted;
  }
  const fs::path file = record_path(repo.state_dir(), agent_id).lexically_relative(repo.root());
  return record_tracked_by_git(repo.root(), file.generic_string()) ? TrustLevel::Untrusted
                                                                   : record->trust_level;
}

bool is_system_agent_id(std::string_view id) {
  return id == kProjectKeyAgent || id == "bridge" || id == "zorv-bridge";
}

Result<void> check_agent_identity(std::string_view id) {
  ZORV_TRY_VOID(check_seal_agent_id(id));
  if (is_system_agent_id(id)) return fail(reserved_id_error(id));
  return {};
}

Result<std::vector<RegisteredAgent>> list_agents(const Repository& repo) {
  std::vector<std::pair<fs::path, std::string>> skipped;
  return list_agents(repo, skipped);
}

Result<std::vector<RegisteredAgent>> list_agents(
    const Repository& repo, std::vector<std::pair<fs::path, std::string>>& skipped) {
  std::vector<RegisteredAgent> agents;
  const fs::path dir = repo.state_dir() / kAgentsDir;
  if (!path_exists(dir)) return agents;

  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return fail(ZorvError::io(ec, dir));
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    const fs::path& path = it->path();
    if (path.extension() != ".json") continue;
    const std::string id = path.stem().string();
    if (!is_valid_agent_id(id)) continue;
    auto text = read_record_text(path, kStateFileLimit);
    if (!text) {
      skipped.emplace_back(path, text.error().message());
      continue;
    }
    auto agent = RegisteredAgent::parse(*text);
    if (!agent) {
      skipped.emplace_back(path, agent.error().message());
      continue;
    }
    if (agent->agent_id != id) {
      skipped.emplace_back(path, fmt::format("the record names agent '{}'", agent->agent_id));
      continue;
    }
    if (agent_record_status(repo.state_dir(), *agent) == AgentRecordStatus::Broken) {
      skipped.emplace_back(path, "changed outside zorv (its signature does not match)");
      continue;
    }
    agents.push_back(std::move(*agent));
  }
  if (ec) return fail(ZorvError::io(ec, dir));

  std::ranges::stable_sort(agents, [](const RegisteredAgent& a, const RegisteredAgent& b) {
    return a.agent_id < b.agent_id;
  });
  return agents;
}

Result<RegisteredAgent> update_agent(const Repository& repo, std::string_view agent_id,
                                     AgentUpdate update) {
  ZORV_TRY(RepoLock lock, lock_repo(repo.state_dir()));
  ZORV_TRY(RegisteredAgent agent, load_agent(repo, agent_id));
  if (update.trust_level) agent.trust_level = *update.trust_level;
  if (update.scope_constraints) agent.scope_constraints = std::move(*update.scope_constraints);
  ZORV_TRY_VOID(write_record(repo.state_dir(), agent));
  return agent;
}

Result<RegisteredAgent> suspend_agent(const Repository& repo, std::string_view agent_id) {
  ZORV_TRY(RepoLock lock, lock_repo(repo.state_dir()));
  ZORV_TRY(RegisteredAgent agent, load_agent(repo, agent_id));
  if (agent.status == AgentStatus::Revoked)
    return fail(ErrorKind::AgentInactive, std::string(agent_id));
  agent.status = AgentStatus::Suspended;
  ZORV_TRY_VOID(write_record(repo.state_dir(), agent));
  return agent;
}

Result<RegisteredAgent> reactivate_agent(const Repository& repo, std::string_view agent_id) {
  ZORV_TRY(RepoLock lock, lock_repo(repo.state_dir()));
  ZORV_TRY(RegisteredAgent agent, load_agent(repo, agent_id));
  if (agent.status == AgentStatus::Revoked)
    return fail(ErrorKind::AgentInactive, std::string(agent_id));
  agent.status = AgentStatus::Active;
  ZORV_TRY_VOID(write_record(repo.state_dir(), agent));
  return agent;
}

Result<RegisteredAgent> revoke_agent_with_compromise(const Repository& repo,
                                                     std::string_view agent_id,
                                                     std::string_view reason,
                                                     std::optional<Timestamp> compromise_time) {
  RegisteredAgent agent;
  const Timestamp revoked_at = now_utc();
  {
    ZORV_TRY(RepoLock lock, lock_repo(repo.state_dir()));
    // A record changed by hand can still be revoked: that is the way out.
    ZORV_TRY(agent, read_record(repo, agent_id, false));
    agent.status = AgentStatus::Revoked;
    agent.revoked_at = revoked_at;
    agent.revocation_reason = std::string(reason);
    ZORV_TRY_VOID(write_record(repo.state_dir(), agent));
  }

  discard_result(KeyStore(repo.state_dir() / kKeysDir).remove_agent_keys(agent.agent_id),
                 "the revoked record is what refuses the agent; its key file only goes with it");
  discard_result(SecurityEventLogger(repo.state_dir()).emit_agent_revoked(agent.agent_id, reason),
                 kBestEffortLog);

  const Timestamp start = compromise_time.value_or(revoked_at);
  const Timestamp end = revoked_at;

  auto seals = log_all(repo);
  if (!seals) return agent;

  const FlaggedSealStore store(repo.state_dir() / "security" / "flagged-seals.jsonl");
  std::unordered_set<std::string> flagged;
  auto flag = [&](const Seal& seal, FlagReason why) {
    flagged.insert(seal.id);
    return store
        .flag_seal(FlaggedSeal{
            .seal_id = seal.id,
            .agent_id = agent.agent_id,
            .reason = why,
            .compromise_window = {start, end},
            .flagged_by = "system",
            .flagged_at = revoked_at,
        })
        .has_value();
  };

  for (const Seal& seal : *seals) {
    if (seal.agent.id != agent.agent_id || flagged.contains(seal.id)) continue;
    if (seal.timestamp < start || seal.timestamp > end) continue;
    if (!flag(seal, FlagReason::AgentCompromised)) return agent;
  }
  if (flagged.empty()) return agent;

  bool added = true;
  while (added) {
    added = false;
    for (const Seal& seal : *seals) {
      if (flagged.contains(seal.id)) continue;
      if (!seal.parent || !flagged.contains(*seal.parent)) continue;
      if (!flag(seal, FlagReason::DownstreamOfCompromised)) return agent;
      added = true;
    }
  }
  return agent;
}

}  // namespace zorv
