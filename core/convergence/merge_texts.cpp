#include "core/convergence/merge_texts.hpp"

#include <algorithm>
#include <exception>
#include <mutex>
#include <optional>
#include <utility>

#include "core/convergence/analyzers/analyzer.hpp"
#include "core/convergence/diff3.hpp"
#include "core/foundation/parallel.hpp"

namespace zorv {

namespace {

// Below this many bytes in all, the texts are read and their readings freed
// on the calling thread: threads would cost more (their heaps' memory too)
// than they save. Above it the grammar's parse of the merged text, the
// longest reading, is worth running beside the others (a 160 KB line
// merges in two thirds of the time).
constexpr std::size_t kLargeTexts = std::size_t{256} << 10;

}  // namespace

struct MergeTexts::Text {
  // Held while a reading of this text is looked up or made.
  std::mutex mutex;
  std::string bytes;
  std::optional<std::vector<std::string_view>> lines;
  bool analysed = false;
  Structure structure;
  std::vector<StructuralUnit> import_units;
  std::vector<Definition> definitions;
  std::vector<Import> imports;
  std::vector<std::pair<const std::type_info*, std::shared_ptr<const void>>> derived;
};

MergeTexts::MergeTexts(std::string_view file_path)
    : file_path_(file_path), analyzer_(analyzer_for_path(file_path)), language_(language_for_path(file_path)) {}

MergeTexts::~MergeTexts() {
  // A large merge's readings take about as long to free as the checks took
  // to compare them: each text's are freed on a thread of its own.
  std::size_t bytes = 0;
  for (const auto& t : texts_) bytes += t->bytes.size();
  if (texts_.size() > 1 && bytes >= kLargeTexts) parallel_for(texts_.size(), [&](std::size_t i) { texts_[i].reset(); });
}

MergeTexts::Text& MergeTexts::find(std::string_view text) {
  // A merge holds a handful of texts: the base, two sides, a result or two.
  for (auto& t : texts_)
    if (t->bytes == text) return *t;
  texts_.push_back(std::make_unique<Text>());
  texts_.back()->bytes = text;
  return *texts_.back();
}

namespace {

const void* kept_of(const std::vector<std::pair<const std::type_info*, std::shared_ptr<const void>>>& derived,
                    const std::type_info& type) {
  for (const auto& [kept_type, value] : derived)
    if (*kept_type == type) return value.get();
  return nullptr;
}

}  // namespace

const void* MergeTexts::find_derived(std::string_view text, const std::type_info& type) {
  Text& t = find(text);
  const std::lock_guard lock(t.mutex);
  return kept_of(t.derived, type);
}

const void* MergeTexts::keep_derived(std::string_view text, const std::type_info& type,
                                     std::shared_ptr<const void> value) {
  Text& t = find(text);
  const std::lock_guard lock(t.mutex);
  // Made on two threads at once: the first one kept is the answer.
  if (const void* kept = kept_of(t.derived, type)) return kept;
  const void* at = value.get();
  t.derived.emplace_back(&type, std::move(value));
  return at;
}

void MergeTexts::read_each(std::span<const std::string_view> texts,
                           std::span<const std::function<void(std::string_view)>> readers,
                           std::span<const std::function<void()>> beside) {
  // Every text is entered here, on this thread: the tasks only look up.
  std::vector<const Text*> distinct;
  std::vector<std::function<void()>> tasks(beside.begin(), beside.end());
  std::size_t bytes = 0;
  for (std::string_view text : texts) {
    const Text& t = find(text);
    if (std::find(distinct.begin(), distinct.end(), &t) != distinct.end()) continue;
    distinct.push_back(&t);
    bytes += t.bytes.size();
  }
  for (const auto& read : readers) {
    for (const Text* t : distinct) tasks.emplace_back([&read, kept = std::string_view(t->bytes)] { read(kept); });
  }
  std::vector<std::exception_ptr> failed(tasks.size());
  const auto run = [&](std::size_t i) {
    try {
      tasks[i]();
    } catch (...) {
      failed[i] = std::current_exception();
    }
  };
  if (bytes >= kLargeTexts) {
    parallel_for(tasks.size(), run);
  } else {
    for (std::size_t i = 0; i < tasks.size(); ++i) run(i);
  }
  for (const auto& e : failed)
    if (e) std::rethrow_exception(e);
}

const std::vector<std::string_view>& MergeTexts::lines(std::string_view text) {
  Text& t = find(text);
  const std::lock_guard lock(t.mutex);
  if (!t.lines) t.lines = merge_lines(t.bytes);
  return *t.lines;
}

MergeTexts::Text& MergeTexts::analysed(std::string_view text) {
  Text& t = find(text);
  const std::lock_guard lock(t.mutex);
  if (t.analysed) return t;
  std::vector<StructuralUnit> units = analyzer_->parse_structure(t.bytes);
  t.definitions = analyzer_->definitions_in(units);
  t.imports = analyzer_->imports_in(t.bytes, units);
  for (auto& u : units) {
    if (u.kind == UnitKind::Other) t.structure.has_other = true;
    if (u.end_line > u.start_line) t.structure.covered_lines += u.end_line - u.start_line;
    if (u.kind == UnitKind::Import) t.import_units.push_back(std::move(u));
  }
  t.analysed = true;
  return t;
}

const MergeTexts::Structure& MergeTexts::structure(std::string_view text) { return analysed(text).structure; }

const std::vector<StructuralUnit>& MergeTexts::import_units(std::string_view text) {
  return analysed(text).import_units;
}

const std::vector<Definition>& MergeTexts::definitions(std::string_view text) { return analysed(text).definitions; }

const std::vector<Import>& MergeTexts::imports(std::string_view text) { return analysed(text).imports; }

}  // namespace zorv
