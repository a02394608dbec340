// Spec identifiers, storage, lookup and claims.

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "core/store/crypto.hpp"
#include "core/foundation/fsutil.hpp"
#include "core/foundation/jsonio.hpp"
#include "core/foundation/lock.hpp"
#include "core/foundation/parallel.hpp"
#include "core/repo.hpp"
#include "core/repo/spec_claims.hpp"
#include "core/repo/agents.hpp"
#include "core/repo/specs.hpp"
#include "core/repo/seal_intent.hpp"
#include "core/foundation/text.hpp"
#include "core/foundation/timeutil.hpp"

namespace zorv {

namespace {

// The longest spec id taken: the id is a file name, which the file system
// caps at 255 bytes, with room left for a temporary file's suffix.
constexpr std::size_t kMaxNameBytes = 200;

// A spec id becomes one file name inside specs/; it must not leave it.
bool is_plain_file_name(std::string_view id) {
  if (id.empty() || id == "." || id == "..") return false;
  return id.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

// An id holding "/" would name a file outside specs/.
ZorvError bad_spec_file_name(std::string_view id) {
  if (id.find('/') != std::string_view::npos) {
    return ZorvError(ErrorKind::PathTraversal, std::string(id));
  }
  return ZorvError::invalid_input(
      fmt::format("spec id '{}' is not a single file-name component", id));
}

fs::path spec_path(const fs::path& zorv_dir, std::string_view id) {
  return zorv_dir / "specs" / (std::string(id) + ".json");
}

// Anything at the path, a dangling symbolic link included.
bool anything_at(const fs::path& path) {
  std::error_code ec;
  const auto st = fs::symlink_status(path, ec);
  return !ec && st.type() != fs::file_type::not_found && st.type() != fs::file_type::none;
}

std::string effective_slug(const Spec& spec) {
  return spec.slug.empty() ? slugify_title(spec.title) : spec.slug;
}

bool is_claimable_status(SpecStatus status) {
  return status == SpecStatus::Pending || status == SpecStatus::InProgress;
}

constexpr auto kLockTimeout = std::chrono::seconds(5);

// File systems without hard links get an exclusive create written in place.
bool links_unsupported(int err) {
  return err == EPERM || err == ENOSYS || err == EOPNOTSUPP || err == EXDEV || err == EMLINK;
}

Result<bool> create_exclusive_in_place(const fs::path& path, std::string_view bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) {
    if (errno == EEXIST) return false;
    return fail(ZorvError::io_errno(errno, path));
  }
  const bool ok = fd_write_all(fd, bytes) && fd_full_sync(fd);
  const int err = errno;
  ::close(fd);
  if (!ok) {
    ::unlink(path.c_str());
    return fail(ZorvError::io_errno(err, path));
  }
  return true;
}

}  // namespace

Result<bool> detail::publish_new_file(const fs::path& path, std::string_view bytes) {
  ZORV_TRY(TempFile temp, create_temp_file(path));
  const bool ok = fd_write_all(temp.fd, bytes) && fd_full_sync(temp.fd);
  int err = errno;
  ::close(temp.fd);
  if (!ok) {
    ::unlink(temp.path.c_str());
    return fail(ZorvError::io_errno(err, temp.path));
  }
  if (::link(temp.path.c_str(), path.c_str()) != 0) {
    err = errno;
    ::unlink(temp.path.c_str());
    if (err == EEXIST) return false;
    if (links_unsupported(err)) return create_exclusive_in_place(path, bytes);
    return fail(ZorvError::io_errno(err, path));
  }
  ::unlink(temp.path.c_str());
  ZORV_TRY_VOID(sync_directory(path.parent_path()));
  return true;
}

std::string generate_spec_id(std::string_view title) {
  const auto since_epoch = now_utc().time_since_epoch();
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
  const std::int64_t count = static_cast<std::int64_t>(nanos);

  std::array<std::uint8_t, 8> random{};
  if (!random_bytes(random.data(), random.size())) {
    std::random_device device;
    for (auto& b : random) b = static_cast<std::uint8_t>(device() & 0xff);
  }

  std::string input(title);
  const auto unsigned_count = static_cast<std::uint64_t>(count);
  for (int i = 0; i < 8; ++i) {
    input.push_back(static_cast<char>((unsigned_count >> (8 * i)) & 0xff));
  }
  input.append(reinterpret_cast<const char*>(random.data()), random.size());
  return blake3_hex(input).substr(0, 12);
}

std::vector<const Spec*> specs_with_slug(const std::vector<Spec>& specs, std::string_view text) {
  std::vector<const Spec*> out;
  for (const Spec& spec : specs) {
    if (effective_slug(spec) == text) out.push_back(&spec);
  }
  return out;
}

Result<void> save_spec(const fs::path& zorv_dir, const Spec& spec) {
  if (!is_plain_file_name(spec.id)) return fail(bad_spec_file_name(spec.id));
  ZORV_TRY(std::string bytes, json::checked_dump_pretty(to_json(spec)));
  return atomic_write(spec_path(zorv_dir, spec.id), bytes);
}

Result<Spec> load_spec_exact(const Repository& repo, std::string_view id) {
  if (id.find('/') != std::string_view::npos) return fail(bad_spec_file_name(id));
  return repo.load_spec(id);
}

Result<void> add_spec(const Repository& repo, const Spec& spec) {
  if (!is_plain_file_name(spec.id)) return fail(bad_spec_file_name(spec.id));
  if (spec.id.size() > kMaxNameBytes) {
    return fail(ZorvError::invalid_input(fmt::format(
        "spec id is {} bytes long; at most {} fit in its file name — choose a shorter id", spec.id.size(),
        kMaxNameBytes)));
  }
  if (anything_at(spec_path(repo.state_dir(), spec.id))) {
    return fail(ErrorKind::SpecAlreadyExists, spec.id);
  }
  Spec copy = spec;
  // Held from storing the genesis tree until the spec that references it is
  // published, so a garbage collection cannot prune the tree in between.
  ZORV_TRY(RepoLock lock, lock_for_writing(repo, kLockTimeout));
  if (!copy.genesis_tree) {
    if (auto index = repo.load_index()) {
      if (auto tree = repo.objects().store(tree_json(*index))) copy.genesis_tree = std::move(*tree);
    }
  }
  // The existence test above only spares the genesis work; the exclusive
  // publish decides, so two processes adding one id cannot both succeed.
  ZORV_TRY(std::string bytes, json::checked_dump_pretty(to_json(copy)));
  ZORV_TRY(bool created, detail::publish_new_file(spec_path(repo.state_dir(), copy.id), bytes));
  if (!created) return fail(ErrorKind::SpecAlreadyExists, copy.id);
  return {};
}

Result<SpecFilePaths> spec_file_paths(const std::filesystem::path& dir) {
  SpecFilePaths out;
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return fail(ZorvError::io(ec, dir));
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    if (it->path().extension() == ".json") out.paths.push_back(it->path());
  }
  if (ec) out.listing_error = ZorvError::io(ec, dir);
  return out;
}

Result<Spec> read_spec_file(const std::filesystem::path& path) {
  // Not through a link, nor past a spec's size: see load_spec.
  ZORV_TRY(std::string text, read_record_text(path, kSpecRecordLimit));
  auto spec = Spec::parse(text);
  if (!spec) return fail(json::file_error(path, spec.error()));
  return std::move(*spec);
}

Result<SpecListing> list_spec_files(const Repository& repo) {
  SpecListing listing;
  const fs::path dir = repo.state_dir() / "specs";
  if (!path_exists(dir)) return listing;

  // The names first, then the files read and parsed in parallel; failures
  // are reported in listing order, a listing error after every file before
  // it.
  ZORV_TRY(SpecFilePaths listed, spec_file_paths(dir));
  std::vector<fs::path>& paths = listed.paths;
  std::optional<ZorvError>& listing_error = listed.listing_error;

  std::vector<std::optional<Result<Spec>>> parsed(paths.size());
  // Threads pay off only for more than a handful of files.
  constexpr std::size_t kFilesPerThread = 16;
  parallel_for(
      paths.size(),
      [&](std::size_t i) { parsed[i].emplace(read_spec_file(paths[i])); },
      static_cast<unsigned>(std::clamp<std::size_t>(paths.size() / kFilesPerThread, 1, 8)));
  for (auto& one : parsed) {
    if (!*one) return fail(std::move(one->error()));
  }
  if (listing_error) return fail(std::move(*listing_error));
  std::vector<std::size_t> order(parsed.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return (**parsed[a]).id < (**parsed[b]).id;
  });
  listing.specs.reserve(order.size());
  listing.files.reserve(order.size());
  for (std::size_t i : order) {
    listing.specs.push_back(std::move(**parsed[i]));
    listing.files.push_back(paths[i].stem().string());
  }
  return listing;
}

Result<std::vector<Spec>> list_specs(const Repository& repo) {
  ZORV_TRY(SpecListing listing, list_spec_files(repo));
  return std::move(listing.specs);
}

namespace {

// The matching of resolve_spec after the exact file: unique id prefix,
// slug, unique slug prefix.
Result<Spec> match_spec(const std::vector<Spec>& specs, std::string_view trimmed) {
  std::vector<const Spec*> by_id;
  for (const Spec& spec : specs) {
    if (spec.id.starts_with(trimmed)) by_id.push_back(&spec);
  }
  if (by_id.size() == 1) return *by_id.front();

  const std::string lowered = text::to_lower(trimmed);
  const std::vector<const Spec*> by_slug = specs_with_slug(specs, lowered);
  if (by_slug.size() == 1) return *by_slug.front();

  std::vector<const Spec*> by_slug_prefix;
  for (const Spec& spec : specs) {
    if (effective_slug(spec).starts_with(lowered)) by_slug_prefix.push_back(&spec);
  }
  if (by_slug_prefix.size() == 1) return *by_slug_prefix.front();

  std::vector<SpecCandidate> candidates;
  using Group = const std::vector<const Spec*>*;
  for (Group group : {Group{&by_id}, Group{&by_slug}, Group{&by_slug_prefix}}) {
    for (const Spec* spec : *group) {
      const bool seen = std::any_of(candidates.begin(), candidates.end(),
                                    [&](const SpecCandidate& c) { return c.id == spec->id; });
      if (!seen) candidates.push_back({spec->id, effective_slug(*spec), spec->title});
    }
  }
  if (candidates.empty()) return fail(ErrorKind::SpecNotFound, std::string(trimmed));
  return fail(ZorvError::ambiguous_spec(std::string(trimmed), std::move(candidates)));
}

}  // namespace

Result<void> check_spec_title(std::string_view title) {
  if (!text::trim(title).empty()) return {};
  return fail(ZorvError::invalid_input("a spec title cannot be blank: give each spec a title"));
}

Result<Spec> resolve_spec(const Repository& repo, std::string_view reference) {
  const std::string_view trimmed = text::trim(reference);
  if (trimmed.empty()) return fail(ZorvError::invalid_input("spec ID cannot be empty"));

  if (auto exact = repo.load_spec(trimmed)) return std::move(*exact);

  ZORV_TRY(std::vector<Spec> specs, list_specs(repo));
  return match_spec(specs, trimmed);
}

Result<Spec> resolve_spec_in(const SpecListing& listing, std::string_view reference) {
  const std::string_view trimmed = text::trim(reference);
  if (trimmed.empty()) return fail(ZorvError::invalid_input("spec ID cannot be empty"));

  // The exact reference is a file name: the spec read from that file.
  for (std::size_t i = 0; i < listing.files.size(); ++i) {
    if (listing.files[i] == trimmed) return listing.specs[i];
  }
  return match_spec(listing.specs, trimmed);
}

Result<std::string> resolve_spec_for_agent(const Repository& repo,
                                           const std::optional<std::string>& explicit_ref,
                                           std::string_view agent) {
  if (explicit_ref) {
    ZORV_TRY(Spec spec, resolve_spec(repo, *explicit_ref));
    return spec.id;
  }
  // Through the claims cache: the seal path asks this, and every spec's
  // list of seals grows with the history.
  ZORV_TRY(std::vector<SpecClaim> specs, list_spec_claims(repo));
  std::vector<std::string> kept;
  for (const SpecClaim& spec : specs) {
    // A withdrawn spec is no work of the agent's any more.
    if (spec.claimed_by && *spec.claimed_by == agent && is_claimable_status(spec.status) &&
        !spec.withdrawn) {
      kept.push_back(spec.id);
    }
  }
  if (kept.empty()) {
    return fail(
        ZorvError::other("no spec claimed — create one with `zorv spec add \"your task\"`"));
  }
  if (kept.size() == 1) return kept.front();
  return fail(ZorvError::other(fmt::format("{} specs claimed by '{}' — use --spec to specify: {}",
                                           kept.size(), agent, fmt::join(kept, ", "))));
}

Result<void> spec_claim(const Repository& repo, std::string_view reference,
                        std::string_view agent) {
  // A claimant id that no seal could carry would block the spec for good.
  ZORV_TRY_VOID(check_agent_identity(agent));
  // Under the lock the check and the write are one step: of two claimants
  // the second sees the first one's claim.
  ZORV_TRY(RepoLock lock, lock_for_writing(repo, kLockTimeout));
  ZORV_TRY(Spec spec, resolve_spec(repo, reference));
  if (spec.claimed_by && *spec.claimed_by == agent) return {};
  if (spec.claimed_by) {
    return fail(ZorvError::spec_already_claimed(std::string(reference), *spec.claimed_by));
  }
  spec.claimed_by = std::string(agent);
  spec.updated_at = now_utc();
  return save_spec(repo.state_dir(), spec);
}

std::optional<std::string> spec_latest_agent(const Repository& repo, std::string_view spec_id) {
  auto spec = repo.load_spec(spec_id);
  if (!spec || spec->sealed_by.empty()) return std::nullopt;
  auto seal = repo.load_seal(spec->sealed_by.back());
  // sealed_by is merged in from remotes: a seal of another spec named there
  // says nothing of who worked on this one.
  if (!seal || seal->spec_id != spec_id) return std::nullopt;
  return seal->agent.id;
}

SpecStatus effective_spec_status_from_sealed_by(const Repository& repo, const Spec& spec) {
  if (spec.status != SpecStatus::Pending) return spec.status;
  bool complete = false;
  bool in_progress = false;
  for (const std::string& seal_id : spec.sealed_by) {
    auto seal = repo.load_seal(seal_id);
    if (!seal) continue;
    if (seal->status == TaskStatus::Complete) complete = true;
    if (seal->status == TaskStatus::InProgress) in_progress = true;
  }
  if (complete) return SpecStatus::Complete;
  if (in_progress) return SpecStatus::InProgress;
  return SpecStatus::Pending;
}

}  // namespace zorv
