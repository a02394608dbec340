#include "core/convergence/merge_texts.hpp"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <new>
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
  // Held while a reading of this text is looked up or kept (and while its
  // lines are cut); a longer reading is made without it, the threads that
  // want it meanwhile waiting on `made`.
  std::mutex mutex;
  std::condition_variable made;
  std::string bytes;
  std::optional<std::vector<std::string_view>> lines;
  bool analysing = false;
  bool analysed = false;
  std::vector<const std::type_info*> making;  // derived readings being made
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
  // to compare them: each reading of each text is freed on threads, the
  // largest (a text's units, its analyzer's parse) beside the others.
  std::size_t bytes = 0;
  for (const auto& t : texts_) bytes += t->bytes.size();
  if (texts_.size() <= 1 || bytes < kLargeTexts) return;
  std::vector<std::function<void()>> frees;
  try {
    for (auto& t : texts_) {
      Text& text = *t;
      for (auto& kept : text.derived) frees.emplace_back([&kept] { kept.second.reset(); });
      frees.emplace_back([&text] {
        std::vector<Definition>().swap(text.definitions);
        std::vector<Import>().swap(text.imports);
      });
      frees.emplace_back([&text] {
        std::vector<StructuralUnit>().swap(text.import_units);
        text.lines.reset();
      });
    }
  } catch (const std::bad_alloc&) {
    return;  // freed here, one text after the other
  }
  parallel_for(frees.size(), [&](std::size_t i) { frees[i](); });
}

MergeTexts::Text& MergeTexts::find(std::string_view text) {
  // A merge holds a handful of texts: the base, two sides, a result or two.
  // Most lookups pass a view of the copy kept here, known without reading
  // a long text's bytes again.
  for (auto& t : texts_)
    if (t->bytes.data() == text.data() && t->bytes.size() == text.size()) return *t;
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

namespace {

bool making_one(const std::vector<const std::type_info*>& making, const std::type_info& type) {
  return std::any_of(making.begin(), making.end(), [&](const std::type_info* m) { return *m == type; });
}

void stop_making(std::vector<const std::type_info*>& making, const std::type_info& type) {
  const auto it = std::find_if(making.begin(), making.end(), [&](const std::type_info* m) { return *m == type; });
  if (it != making.end()) making.erase(it);
}

}  // namespace

const void* MergeTexts::find_or_claim(std::string_view text, const std::type_info& type) {
  Text& t = find(text);
  std::unique_lock lock(t.mutex);
  t.made.wait(lock, [&] { return !making_one(t.making, type); });
  if (const void* kept = kept_of(t.derived, type)) return kept;
  t.making.push_back(&type);
  return nullptr;
}

const void* MergeTexts::keep_derived(std::string_view text, const std::type_info& type,
                                     std::shared_ptr<const void> value) {
  Text& t = find(text);
  const void* at = value.get();
  {
    const std::lock_guard lock(t.mutex);
    stop_making(t.making, type);
    t.derived.emplace_back(&type, std::move(value));
  }
  t.made.notify_all();
  return at;
}

void MergeTexts::release_claim(std::string_view text, const std::type_info& type) {
  Text& t = find(text);
  {
    const std::lock_guard lock(t.mutex);
    stop_making(t.making, type);
  }
  // A waiter finds none kept and makes it itself.
  t.made.notify_all();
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

std::string_view MergeTexts::held(std::string_view text) { return find(text).bytes; }

const std::vector<std::string_view>& MergeTexts::lines(std::string_view text) {
  Text& t = find(text);
  const std::lock_guard lock(t.mutex);
  if (!t.lines) t.lines = merge_lines(t.bytes);
  return *t.lines;
}

MergeTexts::Text& MergeTexts::analysed(std::string_view text) {
  Text& t = find(text);
  {
    std::unique_lock lock(t.mutex);
    t.made.wait(lock, [&] { return !t.analysing; });
    if (t.analysed) return t;
    t.analysing = true;
  }
  // Parsed without the lock, so the text's lines and other readings are
  // made meanwhile; what the parse fills is read only once `analysed` is.
  try {
    std::vector<StructuralUnit> units = analyzer_->parse_structure_of(t.bytes, lines(t.bytes));
    t.imports = analyzer_->imports_in(t.bytes, units);
    // Last of what reads the units' texts: the definitions take theirs.
    t.definitions = analyzer_->definitions_taken(units);
    t.structure = {};
    t.import_units.clear();
    for (auto& u : units) {
      if (u.kind == UnitKind::Other) t.structure.has_other = true;
      if (u.end_line > u.start_line) t.structure.covered_lines += u.end_line - u.start_line;
      if (u.kind == UnitKind::Import) t.import_units.push_back(std::move(u));
    }
  } catch (...) {
    {
      const std::lock_guard lock(t.mutex);
      t.analysing = false;
    }
    t.made.notify_all();
    throw;
  }
  {
    const std::lock_guard lock(t.mutex);
    t.analysing = false;
    t.analysed = true;
  }
  t.made.notify_all();
  return t;
}

const MergeTexts::Structure& MergeTexts::structure(std::string_view text) { return analysed(text).structure; }

const std::vector<StructuralUnit>& MergeTexts::import_units(std::string_view text) {
  return analysed(text).import_units;
}

const std::vector<Definition>& MergeTexts::definitions(std::string_view text) { return analysed(text).definitions; }

const std::vector<Import>& MergeTexts::imports(std::string_view text) { return analysed(text).imports; }

}  // namespace zorv
