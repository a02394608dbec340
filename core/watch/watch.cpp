#include "core/watch/watch.hpp"

#include <algorithm>
#include <chrono>
#include <map>

#include "core/store/crypto.hpp"
#include "core/foundation/fsutil.hpp"
#include "core/foundation/jsonio.hpp"
#include "core/repo.hpp"
#include "core/repo/converge_all.hpp"
#include "core/repo/history.hpp"
#include "core/foundation/text.hpp"

namespace zorv::watch {

namespace {

constexpr auto kSlice = std::chrono::milliseconds(250);

std::filesystem::path state_path(const Repository& repo) {
  return repo.state_dir() / "watch_state.json";
}

std::string short_id(const std::string& id) { return std::string(text::prefix_chars(id, 12)); }

// A receiver that has gone only means nobody listens; the loop goes on.
void send(Channel<WatchEvent>& events, WatchEvent event) { (void)events.send(std::move(event)); }

// A message, or a sender that has gone with nothing left to read.
bool stop_requested(Channel<StopMessage>& stop) {
  return stop.try_receive().has_value() || stop.drained();
}

// Closes the event channel's sending end on every way out of the loop.
struct SenderCloser {
  Channel<WatchEvent>& events;
  ~SenderCloser() { events.close_sender(); }
};

std::vector<std::string> change_paths(const Seal& seal) {
  std::vector<std::string> paths;
  paths.reserve(seal.changes.size());
  for (const FileChange& c : seal.changes) paths.push_back(c.path);
  return paths;
}

std::vector<std::string> all_files(const std::vector<OverlapSet>& sets) {
  std::vector<std::string> files;
  for (const OverlapSet& set : sets) files.insert(files.end(), set.files.begin(), set.files.end());
  return files;
}

// Every spec of the sets, once, in the order first met.
std::vector<std::string> all_specs(const std::vector<OverlapSet>& sets) {
  std::vector<std::string> specs;
  for (const OverlapSet& set : sets) {
    for (const std::string& spec : set.specs) {
      if (std::find(specs.begin(), specs.end(), spec) == specs.end()) specs.push_back(spec);
    }
  }
  return specs;
}

// Writes the record and reports it; a record that cannot be written is
// still reported.
void record_conflict(const Repository& repo, const ConflictRecord& record,
                     Channel<WatchEvent>& events) {
  const std::filesystem::path dir = repo.state_dir() / "conflicts";
  const std::filesystem::path file = dir / (record.id + ".json");
  std::string record_file;
  if (create_dirs(dir) && write_file(file, record.to_json_text())) {
    const std::filesystem::path inside = file.lexically_relative(repo.root());
    const bool below = !inside.empty() && *inside.begin() != "..";
    record_file = (below ? inside : file).generic_string();
  }
  std::vector<std::string> agents;
  for (const std::string* agent : {&record.agent_a, &record.agent_b}) {
    if (!agent->empty()) agents.push_back(*agent);
  }
  send(events, ConflictRecorded{.file_path = record.file_path,
                                .reason = record.reason,
                                .agents = std::move(agents),
                                .timestamp = record.timestamp,
                                .record_file = std::move(record_file)});
}

void converge(const Repository& repo, ConvergenceStrategy strategy,
              const std::vector<OverlapSet>& sets, const std::string& fingerprint,
              WatchState& state, WatchSummary& summary, Channel<WatchEvent>& events) {
  const std::vector<std::string> files = all_files(sets);
  send(events,
       ConvergenceStarted{.files = files, .specs = all_specs(sets), .timestamp = now_utc()});
  ++summary.convergences_triggered;

  auto report = converge_all(repo, strategy, true);
  if (!report) {
    // The fingerprint stays unrecorded, so the next look tries again.
    ++summary.convergences_failed;
    send(events, ConvergenceFailed{
                     .files = files, .error = report.error().message(), .timestamp = now_utc()});
    return;
  }

  if (!report->is_clean) {
    // Records made within one clock tick would share an id and overwrite
    // each other: each one gets a time after the previous one's.
    Timestamp previous{};
    for (const PipelineEscalation& escalation : report->escalations) {
      ++summary.conflicts;
      Timestamp at = now_utc();
      if (at <= previous) at = previous + std::chrono::nanoseconds(1);
      previous = at;
      record_conflict(repo, ConflictRecord::from_escalation(repo, escalation, at), events);
    }
  }

  // Only a run that wrote its result converged anything; a run that refused
  // to write has merged nothing into the project, whatever it merged in
  // memory.
  if (report->applied) {
    ++summary.convergences_succeeded;
    send(events,
         ConvergenceCompleted{.files = report->files_changed,
                              .merged_count = report->total_auto_merged + report->total_resolutions,
                              .timestamp = now_utc()});
  }

  state.converged_fingerprints.insert(fingerprint);
  discard_result(state.save(repo), "the fingerprints only spare a repeat convergence");

  // Whatever the convergence itself recorded is not news.
  if (auto history = head_log(repo)) {
    for (const Seal& seal : *history) state.known_seals.insert(seal.id);
  }
}

}  // namespace

Result<WatchState> WatchState::load(const Repository& repo) {
  ZORV_TRY(std::vector<Seal> history, head_log(repo));
  WatchState state;
  for (const Seal& seal : history) state.known_seals.insert(seal.id);
  if (auto text = read_record_file(state_path(repo), kStateFileLimit)) {
    const PersistedWatchState persisted = PersistedWatchState::parse(*text);
    state.converged_fingerprints.insert(persisted.converged_fingerprints.begin(),
                                        persisted.converged_fingerprints.end());
  }
  return state;
}

Result<void> WatchState::save(const Repository& repo) const {
  const PersistedWatchState persisted{
      .converged_fingerprints = {converged_fingerprints.begin(), converged_fingerprints.end()}};
  ZORV_TRY(std::string text, persisted.to_json_text());
  return write_file(state_path(repo), text);
}

Result<std::string> PersistedWatchState::to_json_text() const {
  return json::checked_dump_pretty(
      json::Json{{"converged_fingerprints", json::string_array(converged_fingerprints)}});
}

PersistedWatchState PersistedWatchState::parse(std::string_view text) {
  // Duplicated members fail the parse and so count as none.
  auto doc = json::parse(text);
  if (!doc) return {};
  const json::Node* member = doc->get("converged_fingerprints");
  if (!member) return {};
  auto list = json::as_string_list(*member);
  if (!list) return {};
  return PersistedWatchState{.converged_fingerprints = std::move(*list)};
}

ConflictRecord ConflictRecord::from_escalation(const Repository& repo,
                                               const PipelineEscalation& escalation, Timestamp at) {
  ConflictRecord r;
  r.id = blake3_hex(escalation.file_path + ":" + std::to_string(unix_nanos(at)) + ":" +
                    escalation.reason);
  r.file_path = escalation.file_path;
  r.spec_a = escalation.left_spec;
  r.spec_b = escalation.right_spec;
  std::tie(r.agent_a, r.seal_a) = lookup_spec_last_agent(repo, r.spec_a);
  std::tie(r.agent_b, r.seal_b) = lookup_spec_last_agent(repo, r.spec_b);
  r.reason = escalation.reason;
  r.timestamp = at;
  return r;
}

std::string ConflictRecord::to_json_text() const {
  json::Json j = json::Json::object();
  j["id"] = id;
  j["file_path"] = file_path;
  j["spec_a"] = spec_a;
  j["spec_b"] = spec_b;
  j["agent_a"] = agent_a;
  j["agent_b"] = agent_b;
  j["seal_a"] = seal_a;
  j["seal_b"] = seal_b;
  j["reason"] = reason;
  j["timestamp"] = format_rfc3339(timestamp);
  return json::dump_pretty(j);
}

std::pair<std::string, std::string> lookup_spec_last_agent(const Repository& repo,
                                                           std::string_view spec_id) {
  auto spec = repo.load_spec(spec_id);
  if (!spec || spec->sealed_by.empty()) return {};
  auto seal = repo.load_seal(spec->sealed_by.back());
  if (!seal) return {};
  return {seal->agent.id, spec->sealed_by.back()};
}

std::string overlap_fingerprint(const Repository& repo, const std::vector<OverlapSet>& sets) {
  // The map sorts the specs bytewise and keeps each once.
  std::map<std::string, std::string> latest;
  for (const OverlapSet& set : sets) {
    for (const std::string& spec_id : set.specs) {
      if (latest.contains(spec_id)) continue;
      auto spec = repo.load_spec(spec_id);
      latest[spec_id] = spec && !spec->sealed_by.empty() ? spec->sealed_by.back() : std::string();
    }
  }
  std::string out;
  for (const auto& [spec_id, seal_id] : latest) {
    if (!out.empty()) out += '|';
    out += spec_id + ":" + seal_id;
  }
  return out;
}

Result<void> run_cycle(const Repository& repo, bool auto_converge, ConvergenceStrategy strategy,
                       WatchState& state, WatchSummary& summary, Channel<WatchEvent>& events) {
  ++summary.cycles;
  ZORV_TRY(std::vector<Seal> history, head_log(repo));

  // The history comes newest first; new seals are reported in that order.
  std::vector<const Seal*> fresh;
  for (const Seal& seal : history) {
    if (!state.known_seals.insert(seal.id).second) continue;
    fresh.push_back(&seal);
    ++summary.seals_detected;
    send(events, SealDetected{.seal_id = short_id(seal.id),
                              .agent_id = seal.agent.id,
                              .spec_id = seal.spec_id.value_or(""),
                              .files = change_paths(seal),
                              .timestamp = now_utc()});
  }

  if (state.first_cycle) {
    state.first_cycle = false;
  } else if (fresh.empty()) {
    return {};
  }

  // A seal whose own post-seal convergence succeeded has already converged
  // the constellation it belongs to.
  bool already_converged = false;
  for (const Seal* seal : fresh) {
    const auto& c = seal->convergence;
    if (!c || !c->attempted || !c->succeeded) continue;
    already_converged = true;
    send(events, AlreadyConverged{.seal_id = short_id(seal->id),
                                  .specs = c->specs_involved,
                                  .files_merged = c->files_merged,
                                  .timestamp = now_utc()});
  }

  ZORV_TRY(std::vector<OverlapSet> sets, detect_same_directory_overlaps(repo));
  if (sets.empty()) return {};

  const std::string fingerprint = overlap_fingerprint(repo, sets);
  const bool is_new = !state.converged_fingerprints.contains(fingerprint);
  if (already_converged) state.converged_fingerprints.insert(fingerprint);

  for (const OverlapSet& set : sets) {
    ++summary.overlaps_detected;
    send(events, OverlapDetected{.files = set.files, .specs = set.specs, .timestamp = now_utc()});
  }

  if (auto_converge && is_new) converge(repo, strategy, sets, fingerprint, state, summary, events);
  return {};
}

Result<WatchSummary> run_watch_loop(const Repository& repo, const WatchConfig& config,
                                    std::shared_ptr<Channel<WatchEvent>> events,
                                    std::shared_ptr<Channel<StopMessage>> stop) {
  const SenderCloser closer{*events};
  ZORV_TRY(WatchState state, WatchState::load(repo));
  WatchSummary summary;
  // An interval from the configuration or the command line can be any
  // number: one past a century waits a century, where the product or the
  // deadline would wrap round to no wait at all.
  constexpr std::uint64_t kLongestInterval = 100ull * 366 * 24 * 3600;
  const auto total = std::chrono::milliseconds(
      static_cast<std::int64_t>(std::min(config.interval, kLongestInterval) * 1000));

  while (true) {
    if (stop_requested(*stop)) return summary;
    ZORV_TRY_VOID(run_cycle(repo, config.auto_converge, config.strategy, state, summary, *events));
    if (config.after_cycle) config.after_cycle();

    // The wait ends early on a stop: each slice waits on the stop channel
    // itself rather than sleeping.
    const auto deadline = std::chrono::steady_clock::now() + total;
    while (true) {
      if (stop_requested(*stop)) return summary;
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left <= std::chrono::milliseconds::zero()) break;
      if (stop->receive_for(std::min(left, kSlice))) return summary;
    }
  }
}

}  // namespace zorv::watch
