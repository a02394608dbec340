#include "core/repo/spec_claims.hpp"

#include <sys/stat.h>

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <string_view>
#include <system_error>
#include <utility>

#include "core/store/cache_file.hpp"
#include "core/foundation/fsutil.hpp"
#include "core/foundation/jsonio.hpp"
#include "core/foundation/parallel.hpp"
#include "core/repo.hpp"
#include "core/repo/specs.hpp"
#include "core/store/stat_cache.hpp"

namespace zorv {

namespace {

// Line 1 names the form, line 2 "start <ns>": when the run that wrote the
// file began. Then one record per spec file: "<file name> <size> <mtime>
// <ctime> <inode> <device> <id> <claimant or -> <status> <w>", texts as
// "<length>:<bytes>", w "1" for a withdrawn spec and "0" otherwise, each
// record ending in a line break.
constexpr std::string_view kHeader = "zorv spec claims 2\n";
constexpr std::string_view kStart = "start ";

struct Recorded {
  FileStat stat;
  SpecClaim claim;
};

struct Cache {
  std::map<std::string, Recorded, std::less<>> records;
  std::int64_t trusted_before = 0;  // records of files changed since are not used
};

Cache read_cache(const std::filesystem::path& file) {
  Cache out;
  struct stat file_st {};
  auto bytes = read_file_bytes(file, true, &file_st, &kCacheFileLimit);
  if (!bytes) return out;
  const auto body = cache_file::open(bytes->view(), kHeader);
  if (!body) return out;
  std::string_view in = body->records;
  std::int64_t started = 0;
  if (!in.starts_with(kStart)) return out;
  in.remove_prefix(kStart.size());
  if (!cache_file::read_number(in, started, '\n')) return out;
  std::map<std::string, Recorded, std::less<>> records;
  for (std::size_t i = 0; i < body->count; ++i) {
    std::string_view name;
    std::string_view id;
    std::string_view status;
    Recorded r;
    if (!cache_file::read_sized(in, name) || !in.starts_with(' ')) return out;
    in.remove_prefix(1);
    if (!cache_file::read_stat(in, r.stat) || !cache_file::read_sized(in, id) || !in.starts_with(' ')) {
      return out;
    }
    in.remove_prefix(1);
    r.claim.id.assign(id);
    if (in.starts_with('-')) {
      in.remove_prefix(1);
    } else {
      std::string_view claimant;
      if (!cache_file::read_sized(in, claimant)) return out;
      r.claim.claimed_by.emplace(claimant);
    }
    if (!in.starts_with(' ')) return out;
    in.remove_prefix(1);
    if (!cache_file::read_sized(in, status) || in.size() < 3 || in[0] != ' ' || in[2] != '\n' ||
        (in[1] != '0' && in[1] != '1')) {
      return out;
    }
    r.claim.withdrawn = in[1] == '1';
    in.remove_prefix(3);
    const std::optional<SpecStatus> parsed = spec_status_from_text(status);
    if (!parsed) return out;
    r.claim.status = *parsed;
    records.insert_or_assign(std::string(name), std::move(r));
  }
  if (!in.empty()) return out;
  out.records = std::move(records);
  out.trusted_before = std::min(started, nanoseconds(file_st.st_mtim));
  return out;
}

void write_cache(const std::filesystem::path& file, std::int64_t started,
                 const std::map<std::string, Recorded, std::less<>>& records) {
  std::string out(kHeader);
  fmt::format_to(std::back_inserter(out), "{}{}\n", kStart, started);
  for (const auto& [name, r] : records) {
    cache_file::append_sized(out, name);
    out += ' ';
    cache_file::append_stat(out, r.stat);
    cache_file::append_sized(out, r.claim.id);
    out += ' ';
    if (r.claim.claimed_by) {
      cache_file::append_sized(out, *r.claim.claimed_by);
    } else {
      out += '-';
    }
    out += ' ';
    cache_file::append_sized(out, json_text(r.claim.status));
    out += r.claim.withdrawn ? " 1\n" : " 0\n";
  }
  (void)cache_file::save(file, std::move(out), records.size());
}

}  // namespace

std::filesystem::path spec_claims_file(const std::filesystem::path& zorv_dir) {
  return zorv_dir / "spec-claims";
}

Result<std::vector<SpecClaim>> list_spec_claims(const Repository& repo) {
  std::vector<SpecClaim> out;
  const fs::path dir = repo.state_dir() / "specs";
  if (!path_exists(dir)) return out;
  // Taken before any spec file is looked at: a record made in this run is
  // trusted later only for a file unchanged since before this moment.
  const std::int64_t started = file_clock_now_ns();
  const fs::path file = spec_claims_file(repo.state_dir());
  const Cache cache = read_cache(file);

  // The listing as list_spec_files makes it, and its failures in the same
  // order: every file's before the listing's own.
  ZORV_TRY(SpecFilePaths listed, spec_file_paths(dir));
  const std::vector<fs::path>& paths = listed.paths;

  struct Read {
    std::optional<Result<SpecClaim>> claim;
    std::optional<FileStat> stat;  // the file's before it was read, when it is one
    bool fresh = false;
  };
  std::vector<Read> read(paths.size());
  constexpr std::size_t kFilesPerThread = 16;
  parallel_for(
      paths.size(),
      [&](std::size_t i) {
        Read& r = read[i];
        // The stat data are taken before the read: a change during the read
        // then shows as a mismatch next time.
        struct stat st {};
        if (::stat(paths[i].c_str(), &st) == 0 && S_ISREG(st.st_mode)) r.stat = FileStat::of(st);
        const std::string name = paths[i].filename().string();
        if (auto hit = cache.records.find(name); r.stat && hit != cache.records.end() &&
                                                 hit->second.stat == *r.stat &&
                                                 r.stat->settled_before(cache.trusted_before)) {
          r.claim.emplace(hit->second.claim);
          return;
        }
        r.fresh = true;
        auto spec = read_spec_file(paths[i]);
        if (!spec) {
          r.claim.emplace(fail(std::move(spec.error())));
          return;
        }
        r.claim.emplace(SpecClaim{.id = std::move(spec->id),
                                  .claimed_by = std::move(spec->claimed_by),
                                  .status = spec->status,
                                  .withdrawn = is_withdrawn(spec->lifecycle_state)});
      },
      static_cast<unsigned>(std::clamp<std::size_t>(paths.size() / kFilesPerThread, 1, 8)));
  for (auto& r : read) {
    if (!*r.claim) return fail(std::move(r.claim->error()));
  }
  if (listed.listing_error) return fail(std::move(*listed.listing_error));

  // Kept for next time: every spec file read here that is one; a record of
  // a file that is gone is dropped.
  bool changed = cache.records.size() != paths.size();
  std::map<std::string, Recorded, std::less<>> next;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    if (read[i].fresh) changed = true;
    if (!read[i].stat) continue;
    next.insert_or_assign(paths[i].filename().string(),
                          Recorded{.stat = *read[i].stat, .claim = **read[i].claim});
  }
  if (changed) write_cache(file, started, next);

  std::vector<std::size_t> order(read.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return (**read[a].claim).id < (**read[b].claim).id;
  });
  out.reserve(order.size());
  for (std::size_t i : order) out.push_back(std::move(**read[i].claim));
  return out;
}

}  // namespace zorv
