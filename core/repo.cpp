#include "core/repo.hpp"

#include <string>

#include "core/fsutil.hpp"

namespace zorv {

namespace {

// Spec ids are used as file names inside specs/ and must stay there.
bool is_plain_file_name(std::string_view id) {
  if (id.empty() || id == "." || id == "..") return false;
  return id.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

}  // namespace

Result<Spec> Repository::load_spec(std::string_view id) const {
  if (!is_plain_file_name(id)) return fail(ErrorKind::SpecNotFound, std::string(id));
  const std::filesystem::path path = zorv_dir_ / "specs" / (std::string(id) + ".json");
  if (!path_exists(path)) return fail(ErrorKind::SpecNotFound, std::string(id));
  ZORV_TRY(auto text, read_text_file(path));
  auto spec = Spec::parse(text);
  if (!spec) {
    if (spec.error().is(ErrorKind::Json)) return fail(std::move(spec).error());
    return fail(ZorvError::json(spec.error().text()));
  }
  if (spec->slug.empty()) spec->slug = slugify_title(spec->title);
  return std::move(*spec);
}

}  // namespace zorv
