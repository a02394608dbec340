#pragma once
// What the checks of one file merge read from its texts (the base, the two
// sides, a merged result): each text cut into lines and parsed by the
// file's analyzer once, however many checks read it.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/convergence/types.hpp"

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
  // The analyzer's name ("python", "generic", ...).
  const std::string& language() const { return language_; }
  const LanguageAnalyzer& analyzer() const { return *analyzer_; }

  // What the checks read of a text's units, kept in place of the units
  // (which take many times the text's size).
  struct Structure {
    bool has_other = false;          // a unit of kind Other
    std::uint64_t covered_lines = 0;  // the lines the units span
  };

  // A text is known by its bytes: the views returned point into the
  // copy kept here and live as long as this object.
  const std::vector<std::string_view>& lines(std::string_view text);
  const Structure& structure(std::string_view text);
  const std::vector<StructuralUnit>& import_units(std::string_view text);
  const std::vector<Definition>& definitions(std::string_view text);
  const std::vector<Import>& imports(std::string_view text);

 private:
  struct Text;
  Text& find(std::string_view text);
  // The text parsed once, all of the above read from its units.
  Text& analysed(std::string_view text);

  std::string file_path_;
  std::unique_ptr<LanguageAnalyzer> analyzer_;
  std::string language_;
  std::vector<std::unique_ptr<Text>> texts_;
};

}  // namespace zorv
