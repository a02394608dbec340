#pragma once
// Specs: ids, storage, listing, lookup by reference and claims.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/foundation/error.hpp"
#include "core/records/seal.hpp"
#include "core/records/spec.hpp"

namespace zorv {

class Repository;

// A new spec id for a title: the first 6 bytes of BLAKE3(title, the UTC
// nanoseconds as 8 bytes little-endian, 8 random bytes) as 12 lowercase
// hex digits. Never fails.
std::string generate_spec_id(std::string_view title);

// The specs whose effective slug (the slug, or the title's slug when it is
// empty) equals `text` byte for byte, in the given order.
std::vector<const Spec*> specs_with_slug(const std::vector<Spec>& specs, std::string_view text);

// Writes <zorv_dir>/specs/<id>.json atomically as indented JSON, creating
// or replacing it. An id holding "/" is PathTraversal, any other id that is
// not a plain file name InvalidInput.
Result<void> save_spec(const std::filesystem::path& zorv_dir, const Spec& spec);

// The spec of exactly this id, as Repository::load_spec reads it; an id
// holding "/" is PathTraversal.
Result<Spec> load_spec_exact(const Repository& repo, std::string_view id);

// InvalidInput for a title that is empty or only white space: such a spec
// could be named by its id alone and would show as nothing in every list.
Result<void> check_spec_title(std::string_view title);

// Stores a copy of a new spec (ids as for save_spec): SpecAlreadyExists
// when its file exists. A copy without genesis tree gets the active index
// stored as a tree object (failures there are dropped and leave it
// without one).
// Takes zorv.lock (5 s) for the store and the publish.
Result<void> add_spec(const Repository& repo, const Spec& spec);

// Every <id>.json in .zorv/specs, sorted by id in byte order; an absent
// directory is empty. Other entries are skipped; an unreadable file is Io,
// an unparsable one Json.
Result<std::vector<Spec>> list_specs(const Repository& repo);

// The <id>.json entries of a specs directory in listing order, and the
// failure the listing ended with, if any: the listers report it after
// every file's own. Io when the directory cannot be opened.
struct SpecFilePaths {
  std::vector<std::filesystem::path> paths;
  std::optional<ZorvError> listing_error;
};
Result<SpecFilePaths> spec_file_paths(const std::filesystem::path& dir);
// One spec file read and parsed: Io when unreadable, Json (naming the
// file) when it is no spec.
Result<Spec> read_spec_file(const std::filesystem::path& path);

// list_specs with the name of each spec's file (less ".json"): `files[i]`
// is the file `specs[i]` was read from.
struct SpecListing {
  std::vector<Spec> specs;
  std::vector<std::string> files;
};
Result<SpecListing> list_spec_files(const Repository& repo);

// The one spec a trimmed reference names: exact id, unique id prefix,
// slug equal to the lower-cased reference, unique slug prefix. Blank is
// InvalidInput; several matches AmbiguousSpec; none SpecNotFound.
Result<Spec> resolve_spec(const Repository& repo, std::string_view reference);
// resolve_spec over a listing already read: the same answer while the
// spec files are unchanged.
Result<Spec> resolve_spec_in(const SpecListing& listing, std::string_view reference);

// The id of the explicit spec, or of the one pending or in-progress spec
// claimed by `agent` (none or several are Other).
Result<std::string> resolve_spec_for_agent(const Repository& repo,
                                           const std::optional<std::string>& explicit_ref,
                                           std::string_view agent);

// Records `agent` as the claimant; a claim by the same agent writes
// nothing, one by another agent is SpecAlreadyClaimed. Takes zorv.lock, so
// of several concurrent claimants exactly one wins.
Result<void> spec_claim(const Repository& repo, std::string_view reference, std::string_view agent);

// The agent of the last seal in the spec's sealed_by, when that seal is
// one of this spec's; nothing on any failure.
std::optional<std::string> spec_latest_agent(const Repository& repo, std::string_view spec_id);

// A pending spec's status as earned by its loadable seals (complete over
// in-progress); any other status is returned unchanged.
SpecStatus effective_spec_status_from_sealed_by(const Repository& repo, const Spec& spec);

}  // namespace zorv

namespace zorv::detail {

// Publishes a new file whole and only when nothing is at `path` yet: the
// bytes go to a synced temporary file that is then hard-linked into place,
// so a reader never sees a partial file and of two writers exactly one
// wins. False (nothing written) when the path is taken.
Result<bool> publish_new_file(const std::filesystem::path& path, std::string_view bytes);

}  // namespace zorv::detail
