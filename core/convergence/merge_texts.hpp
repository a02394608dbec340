#pragma once
// What the checks of one file merge read from its texts (the base, the two
// sides, a merged result): each text cut into lines and parsed by the
// file's analyzer once, however many checks read it.

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <typeinfo>
#include <vector>

#include "core/convergence/types.hpp"
#include "core/foundation/language.hpp"

namespace zorv {

class LanguageAnalyzer;
struct Definition;
struct Import;

class MergeTexts {
 public:
  explicit MergeTexts(std::string_view file_path);
  ~MergeTexts();
  MergeTexts(const MergeTexts&) = delete;
  MergeTexts& operator=(const MergeTexts&) = delete;

  std::string_view file_path() const { return file_path_; }
  // The language the analyzer reads; Unknown for the generic analyzer.
  Language language() const { return language_; }
  const LanguageAnalyzer& analyzer() const { return *analyzer_; }

  // What the checks read of a text's units, kept in place of the units
  // (which take many times the text's size).
  struct Structure {
    bool has_other = false;          // a unit of kind Other
    std::uint64_t covered_lines = 0;  // the lines the units span
  };

  // A text is known by its bytes: the views returned point into the
  // copy kept here and live as long as this object.
  // The copy of a text kept here (entered when new): a lookup by it needs
  // no comparison of a long text's bytes.
  std::string_view held(std::string_view text);
  const std::vector<std::string_view>& lines(std::string_view text);
  const Structure& structure(std::string_view text);
  const std::vector<StructuralUnit>& import_units(std::string_view text);
  const std::vector<Definition>& definitions(std::string_view text);
  const std::vector<Import>& imports(std::string_view text);

  // What a check derives from a text, of a type of its own, kept with the
  // text so every later check of the file merge reads it again: `make()`
  // gives it the first time a T is asked for this text. Asked on another
  // thread while it is being made, it is waited for, not made again;
  // `make` must not wait for a T of the same text itself.
  template <class T, class Make>
  const T& derived(std::string_view text, Make make) {
    if (const void* kept = find_or_claim(text, typeid(T))) return *static_cast<const T*>(kept);
    std::shared_ptr<const T> value;
    try {
      value = std::make_shared<const T>(make());
    } catch (...) {
      release_claim(text, typeid(T));
      throw;
    }
    return *static_cast<const T*>(keep_derived(text, typeid(T), std::move(value)));
  }

  // Runs each reader once for each distinct text of `texts`, every pair on
  // a thread of its own at once, beside the tasks of `beside`. While this
  // runs, any of them may ask about the texts given here (and no other); a
  // reading two threads want at once is made once. Returns
  // once all have ended; the first exception any of them threw is thrown
  // again here.
  void read_each(std::span<const std::string_view> texts,
                 std::span<const std::function<void(std::string_view)>> readers,
                 std::span<const std::function<void()>> beside = {});

 private:
  struct Text;
  Text& find(std::string_view text);
  // The kept T of a text; else, once no other thread is making one, null
  // with this thread to make it (keep_derived or release_claim ends that).
  const void* find_or_claim(std::string_view text, const std::type_info& type);
  const void* keep_derived(std::string_view text, const std::type_info& type, std::shared_ptr<const void> value);
  void release_claim(std::string_view text, const std::type_info& type);
  // The text parsed once, all of the above read from its units.
  Text& analysed(std::string_view text);

  std::string file_path_;
  std::unique_ptr<LanguageAnalyzer> analyzer_;
  Language language_ = Language::Unknown;
  std::vector<std::unique_ptr<Text>> texts_;
};

}  // namespace zorv
