#include "core/convergence/verifier.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <exception>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <tuple>
#include <unordered_set>
#include <utility>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/convergence/analyzers/analyzer.hpp"
#include "core/convergence/analyzers/rust_lang.hpp"
#include "core/convergence/bumped_counts.hpp"
#include "core/convergence/code_text.hpp"
#include "core/convergence/data_keys.hpp"
#include "core/convergence/rule_order.hpp"
#include "core/convergence/diff3.hpp"
#include "core/convergence/import_merge.hpp"
#include "core/convergence/syntax.hpp"
#include "core/convergence/merge_texts.hpp"
#include "core/convergence/unit_invariants.hpp"
#include "core/foundation/language.hpp"
#include "core/foundation/text.hpp"

namespace zorv {

namespace {

using Kind = CheckResult::Kind;

CheckResult pass() { return {}; }
CheckResult failure(std::vector<std::string> m) { return {Kind::Failure, std::move(m)}; }
CheckResult warning(std::vector<std::string> m) { return {Kind::Warning, std::move(m)}; }

CheckResult conflict_markers(const std::vector<std::string_view>& lines) {
  std::vector<std::string> found;
  for (std::size_t k = 0; k < lines.size(); ++k) {
    const auto rest = text::trim_start(lines[k]);
    for (std::string_view marker : {"<<<<<<<", "=======", ">>>>>>>"}) {
      if (rest.substr(0, 7) == marker) {
        found.push_back(fmt::format("Conflict marker '{}' found at line {}", marker, k + 1));
        break;
      }
    }
  }
  return found.empty() ? pass() : failure(std::move(found));
}

CheckResult empty_code_file(const std::vector<std::string_view>& lines, std::string_view path) {
  const bool blank = std::all_of(lines.begin(), lines.end(), [](std::string_view l) { return text::trim(l).empty(); });
  if (!blank) return pass();
  static constexpr std::array<std::string_view, 18> kCode = {"c",  "h",   "py",  "rs",  "go",  "ts",
                                                             "js", "rb",  "kt",  "pyi", "tsx", "jsx",
                                                             "mjs", "cjs", "cpp", "hpp", "java", "swift"};
  const auto ext = path_extension(path);
  if (std::find(kCode.begin(), kCode.end(), ext) == kCode.end()) return pass();
  return failure({fmt::format("Merged output is empty for code file '{}' — possible content loss", path)});
}

// A text's code as the shared scanner reads it, kept so that each check of
// a file merge that walks a text's code replays one walk instead of lexing
// the text again: whether each line starts in code, and the brackets
// outside strings and comments.
struct CodeWalk {
  std::vector<char> in_code;           // per line: whether it starts in code
  std::vector<CodeBracket> brackets;  // outside strings and comments, in text order
};

CodeWalk walk_code(const std::vector<std::string_view>& lines, Lexis lexis) {
  CodeShape shape = code_shape(lines, lexis);
  return {std::move(shape.in_code), std::move(shape.brackets)};
}

// Calls on_line(k, in_code) at the start of every line (in_code false when
// the line begins inside a block comment or a string spanning lines) and
// on_bracket(c, k, i) for every bracket outside strings and comments, in
// text order; a false from on_bracket ends the walk.
template <class OnLine, class OnBracket>
void replay_code(const CodeWalk& walk, OnLine&& on_line, OnBracket&& on_bracket) {
  std::size_t b = 0;
  for (std::size_t k = 0; k < walk.in_code.size(); ++k) {
    on_line(k, walk.in_code[k] != 0);
    for (; b < walk.brackets.size() && walk.brackets[b].line == k; ++b)
      if (!on_bracket(walk.brackets[b].c, k, walk.brackets[b].column)) return;
  }
}

Lexis lexis_of(const MergeTexts& texts) { return lexis_for(texts.language(), texts.file_path()); }

const CodeWalk& code_walk(MergeTexts& texts, std::string_view text) {
  return texts.derived<CodeWalk>(text, [&] { return walk_code(texts.lines(text), lexis_of(texts)); });
}

bool is_opener(char c) { return c == '(' || c == '[' || c == '{'; }
char opener_of(char closer) { return closer == ')' ? '(' : closer == ']' ? '[' : '{'; }

CheckResult delimiters(const CodeWalk& walk) {
  struct Open {
    char c;
    std::size_t line;
  };
  std::vector<Open> stack;
  std::optional<CheckResult> broken;
  replay_code(
      walk, [](std::size_t, bool) {},
      [&](char c, std::size_t k, std::size_t) {
        const std::size_t no = k + 1;
        if (is_opener(c)) {
          stack.push_back({c, no});
          return true;
        }
        if (stack.empty()) {
          broken = failure(
              {fmt::format("Unbalanced delimiter: unexpected '{}' at line {} with no matching opener", c, no)});
          return false;
        }
        if (stack.back().c != opener_of(c)) {
          broken = failure({fmt::format(
              "Unbalanced delimiter: found '{}' at line {} but expected closing for '{}' opened at line {}", c, no,
              stack.back().c, stack.back().line)});
          return false;
        }
        stack.pop_back();
        return true;
      });
  if (broken) return std::move(*broken);
  if (stack.empty()) return pass();
  std::string items;
  for (std::size_t k = 0; k < stack.size(); ++k) {
    if (k) items += ", ";
    items += fmt::format("'{}' opened at line {}", stack[k].c, stack[k].line);
  }
  return failure({fmt::format("Unbalanced delimiters — unclosed: {}", items)});
}

CheckResult structure(MergeTexts& texts, bool generic, bool strict, double min_coverage, std::string_view merged,
                      std::size_t line_count) {
  const auto& read = texts.structure(merged);
  if (!generic && read.has_other && strict)
    return failure({fmt::format("Merged output contains unparseable regions (analyzer: {})", texts.analyzer().name())});
  if (line_count == 0) return pass();
  const std::uint64_t covered = read.covered_lines;
  const double coverage = static_cast<double>(covered) / static_cast<double>(line_count);
  if (coverage < min_coverage)
    return warning({fmt::format("Analyzer only covers {:.0f}% of merged output lines", coverage * 100.0)});
  return pass();
}

// Whether one of the decorator lines above the definition's header passes.
bool decorated_with(std::string_view content, auto&& pred) {
  bool found = false;
  for_each_merge_line(content, [&](std::string_view line) {
    const auto t = text::trim(line);
    if (!t.starts_with("@")) return false;
    found = pred(t);
    return !found;
  });
  return found;
}

// The receiver type of a Go method header "func (r *T[K]) Name(...)".
std::string go_receiver(std::string_view header) {
  const std::size_t close = header.find(')');
  if (!header.starts_with("func (") || close == std::string_view::npos) return {};
  auto recv = text::trim(header.substr(6, close - 6));
  if (const auto sp = recv.rfind(' '); sp != std::string_view::npos) recv = text::trim(recv.substr(sp + 1));
  while (recv.starts_with("*")) recv.remove_prefix(1);
  return std::string(recv.substr(0, recv.find('[')));
}

// A Rust impl header "impl<T> Trait<T> for Type<T> {" read as "Trait<T> for
// Type<T>"; empty for an inherent impl, of which a type may have many.
std::string rust_trait_impl(std::string_view header) {
  auto h = text::trim(header.substr(0, header.find('{')));
  if (h.starts_with("unsafe ")) h = text::trim(h.substr(7));
  h.remove_prefix(4);
  if (h.starts_with("<")) h = text::trim(RustAnalyzer::skip_generics(h));
  const std::size_t where = h.find(" where ");
  if (where != std::string_view::npos) h = h.substr(0, where);
  if (h.find(" for ") == std::string_view::npos) return {};
  return analyzer_detail::one_line(h);
}

// A Python "_" function registered on a dispatcher ("@to_json.register"
// over "def _(value: Decimal)", or "@to_json.register(Decimal)") is known
// by the dispatcher and the type it takes: two of them for one type are
// one registration given twice, the later silently winning. Empty when the
// type cannot be read.
std::string dispatch_registration(std::string_view content) {
  std::string dispatcher, type;
  bool header = false;
  for_each_merge_line(content, [&](std::string_view line) {
    const auto t = text::trim(line);
    if (t.starts_with("@")) {
      const std::size_t reg = t.find(".register");
      if (reg == std::string_view::npos || (t.size() > reg + 9 && t[reg + 9] != '(')) return true;
      dispatcher = std::string(t.substr(1, reg - 1));
      if (t.size() > reg + 10 && t.back() == ')') type = analyzer_detail::one_line(text::trim(t.substr(reg + 10, t.size() - reg - 11)));
      return true;
    }
    if (t.empty() || t.starts_with("#")) return true;
    header = t.starts_with("def _(") || t.starts_with("async def _(");
    if (header && type.empty() && !dispatcher.empty()) {
      // The first parameter's annotation, up to its default or the next one.
      const auto params = t.substr(t.find('(') + 1);
      const std::size_t colon = params.find(':');
      const std::size_t comma = params.find_first_of(",)=");
      if (colon != std::string_view::npos && colon < comma) {
        std::size_t end = colon + 1, depth = 0;
        for (; end < params.size(); ++end) {
          const char c = params[end];
          if (c == '[' || c == '(') ++depth;
          else if ((c == ']' || c == ')') && depth > 0) --depth;
          else if ((c == ',' || c == ')' || c == '=') && depth == 0) break;
        }
        type = std::string(text::trim(params.substr(colon + 1, end - colon - 1)));
      }
    }
    return false;
  });
  if (!header || dispatcher.empty() || type.empty()) return {};
  return fmt::format("{}.register[{}]", dispatcher, type);
}

}  // namespace

std::vector<bool> lines_starting_in_code(const std::vector<std::string_view>& lines, Language language) {
  const std::vector<char> in_code = code_shape(lines, lexis_for(language)).in_code;
  return std::vector<bool>(in_code.begin(), in_code.end());
}

std::optional<std::string> definition_identity(const Definition& d, Language language) {
  if (language == Language::Python && d.name == "_") {
    if (auto registered = dispatch_registration(d.content); !registered.empty()) return registered;
  }
  if (d.name.empty() || d.name == "_") return std::nullopt;
  const auto header_line = [&](std::string_view starts) {
    std::string_view header;
    for_each_merge_line(d.content, [&](std::string_view line) {
      const auto t = RustAnalyzer::strip_visibility(text::trim(line));
      if (starts.empty() ? !(t.starts_with("#[") || t.starts_with("@") || t.empty()) : t.starts_with(starts))
        header = t;
      return header.empty();
    });
    return header;
  };
  if (language == Language::Go && d.kind == "function") {
    const auto header = header_line("func ");
    if (const auto recv = go_receiver(header); !recv.empty()) return recv + "." + d.name;
    if (d.name == "init") return std::nullopt;
  }
  if (language == Language::Rust) {
    if (d.kind == "extern") return std::nullopt;
    std::string key = d.name;
    if (d.kind == "impl") {
      key = rust_trait_impl(header_line(""));
      if (key.empty()) return std::nullopt;
    }
    std::string cfg;
    for_each_merge_line(d.content, [&](std::string_view line) {
      const auto t = text::trim(line);
      if (!t.starts_with("#[")) return false;
      if (t.starts_with("#[cfg(") || t.starts_with("#[cfg_attr(")) cfg += " " + std::string(t);
      return true;
    });
    return key + cfg;
  }
  // An @overload stub, or a property's setter or deleter ("@x.setter" over
  // "def x"), repeats the name on purpose.
  if (language == Language::Python && decorated_with(d.content, [&](std::string_view t) {
        return t == "@overload" || t.ends_with(".overload") ||
               (t.size() > d.name.size() + 1 && t.substr(1, d.name.size()) == d.name && t[d.name.size() + 1] == '.');
      }))
    return std::nullopt;
  if ((language == Language::TypeScript || language == Language::JavaScript) && d.kind == "function") {
    const auto lines = merge_lines(d.content);
    if (!lines.empty() && text::trim(lines.back()).ends_with(";") && d.content.find('{') == std::string::npos)
      return std::nullopt;
  }
  return d.name;
}

std::string_view entry_key(std::string_view line) {
  auto t = text::after_words(RustAnalyzer::strip_visibility(text::trim(line)),
                             {"readonly ", "private ", "protected ", "public ", "declare "});
  std::string_view key;
  if (t.starts_with('"') || t.starts_with('\'')) {
    const std::size_t close = t.find(t.front(), 1);
    if (close == std::string_view::npos) return {};
    key = t.substr(0, close + 1);
  } else {
    key = analyzer_detail::ident_prefix(t, "_$");
  }
  if (key.empty()) return {};
  auto rest = t.substr(key.size());
  if (rest.starts_with("?")) rest.remove_prefix(1);
  rest = text::trim(rest);
  if (!rest.starts_with(":") || rest.starts_with("::") || rest.starts_with(":=")) return {};
  if (text::trim(rest.substr(1)).empty()) return {};
  static constexpr std::string_view kBlockWords[] = {"else", "try", "finally", "default", "lambda"};
  if (std::find(std::begin(kBlockWords), std::end(kBlockWords), key) != std::end(kBlockWords)) return {};
  return key;
}

namespace {

// How the entries of a brace block are written: "key: value" lines (a
// mapping, an object literal, an interface or class body, a Rust struct, a
// Go composite literal), Go struct fields ("Name, Other Type", an embedded
// "pkg.Type"), or enum variants ("Red,", "Move { x: i32 },", "A = 1,").
enum class EntryForm : std::uint8_t { None, Keys, GoFields, Variants };

// The text after the attributes ("#[derive(Debug)] #[repr(C)]") that
// open a Rust item's header.
std::string_view skip_rust_attributes(std::string_view t) {
  t = text::trim(t);
  while (t.starts_with("#[")) {
    std::size_t depth = 0, k = 1;
    char quote = 0;
    for (; k < t.size(); ++k) {
      const char c = t[k];
      if (quote) {
        if (c == '\\') ++k;
        else if (c == quote) quote = 0;
      } else if (c == '"') {
        quote = c;
      } else if (c == '[') {
        ++depth;
      } else if (c == ']' && --depth == 0) {
        break;
      }
    }
    if (k >= t.size()) return {};
    t = text::trim(t.substr(k + 1));
  }
  return t;
}

bool word_part(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$'; }

// Whether the text holds `word` as a word of its own, or ends with it.
bool has_word(std::string_view t, std::string_view word) {
  for (std::size_t at = t.find(word); at != std::string_view::npos; at = t.find(word, at + 1)) {
    const std::size_t end = at + word.size();
    if ((at == 0 || !word_part(t[at - 1])) && (end == t.size() || !word_part(t[end]))) return true;
  }
  return false;
}
bool ends_with_word(std::string_view t, std::string_view word) {
  return t.ends_with(word) && (t.size() == word.size() || !word_part(t[t.size() - word.size() - 1]));
}

// A polynomial hash of a text modulo 2^61 - 1 under two bases. Blocks are
// told apart across versions by the text before their brackets and before
// those of the blocks around them; on a line of generated data that text
// is long, and its hash is had in constant time from the line's prefix
// hashes where the text itself would have to be copied for each bracket.
struct TextHash {
  std::uint64_t a = 0;
  std::uint64_t b = 0;
  auto operator<=>(const TextHash&) const = default;
};

class TextHasher {
 public:
  static constexpr std::uint64_t kModulus = (std::uint64_t{1} << 61) - 1;
  static constexpr std::uint64_t kBaseA = 0x5bd1e9955bd1e99ULL % kModulus;
  static constexpr std::uint64_t kBaseB = 0x27d4eb2f165667c5ULL % kModulus;

  static std::uint64_t mul(std::uint64_t x, std::uint64_t y) {
    const unsigned __int128 p = static_cast<unsigned __int128>(x) * y;
    std::uint64_t r = static_cast<std::uint64_t>(p & kModulus) + static_cast<std::uint64_t>(p >> 61);
    if (r >= kModulus) r -= kModulus;
    if (r >= kModulus) r -= kModulus;
    return r;
  }
  static std::uint64_t add(std::uint64_t x, std::uint64_t y) {
    const std::uint64_t r = x + y;
    return r >= kModulus ? r - kModulus : r;
  }
  static std::uint64_t sub(std::uint64_t x, std::uint64_t y) { return x >= y ? x - y : x + kModulus - y; }

  static TextHash push(TextHash h, char c) {
    const auto v = static_cast<std::uint64_t>(static_cast<unsigned char>(c)) + 1;
    return {add(mul(h.a, kBaseA), v), add(mul(h.b, kBaseB), v)};
  }
  static TextHash of(std::string_view t) {
    TextHash h;
    for (char c : t) h = push(h, c);
    return h;
  }
  // The hash of a text x followed by a text of `n` bytes hashing to y.
  TextHash join(TextHash x, TextHash y, std::size_t n) {
    ensure(n);
    return {add(mul(x.a, powers_a_[n]), y.a), add(mul(x.b, powers_b_[n]), y.b)};
  }
  void ensure(std::size_t n) {
    while (powers_a_.size() <= n) {
      powers_a_.push_back(mul(powers_a_.back(), kBaseA));
      powers_b_.push_back(mul(powers_b_.back(), kBaseB));
    }
  }
  std::uint64_t power_a(std::size_t n) const { return powers_a_[n]; }
  std::uint64_t power_b(std::size_t n) const { return powers_b_[n]; }

 private:
  std::vector<std::uint64_t> powers_a_{1};
  std::vector<std::uint64_t> powers_b_{1};
};

// A block's identity: the hash of its opening text "\n<header><bracket>"
// after the identity of the block around it (an empty one outside any).
TextHash block_identity(TextHasher& hasher, TextHash outer, TextHash header, std::size_t header_size, char c) {
  const TextHash opening = TextHasher::push(hasher.join(TextHasher::push({}, '\n'), header, header_size), c);
  return hasher.join(outer, opening, header_size + 2);
}

bool script_class_at(std::string_view header, std::size_t at);

// What the block reader asks of the text before each bracket of one line,
// read once for the whole line: a line of generated data holds thousands
// of brackets, and reading the text before each anew would cost the square
// of the line's length. The answers hold for views into the line that
// start where its text does, as the headers before its brackets do.
class LineScan {
 public:
  explicit LineScan(TextHasher& hasher) : hasher_(hasher) {}

  void reset(std::string_view line, Language language) {
    line_ = line;
    start_ = static_cast<std::size_t>(text::trim_start(line).data() - line.data());
    hasher_.ensure(line.size() + 2);
    prefix_.assign(1, TextHash{});
    prefix_.reserve(line.size() + 1);
    for (char c : line) prefix_.push_back(TextHasher::push(prefix_.back(), c));
    class_at_.clear();
    strong_class_ = std::string_view::npos;
    fn_at_.clear();
    where_at_.clear();
    rust_item_from_ = rust_item_need_ = std::string_view::npos;
    if (language == Language::TypeScript || language == Language::JavaScript) {
      const auto text = line.substr(start_);
      for (std::size_t at = text.find("class"); at != std::string_view::npos; at = text.find("class", at + 1)) {
        if (!script_class_at(text, at)) continue;
        class_at_.push_back(start_ + at);
        const std::size_t next = start_ + at + 5;
        if (strong_class_ == std::string_view::npos && next < line.size() && !word_part(line[next]))
          strong_class_ = start_ + at;
      }
    } else if (language == Language::Rust) {
      words(line, "fn", fn_at_);
      words(line, "where", where_at_);
      const auto item = skip_rust_attributes(text::trim(line));
      if (item.data() != nullptr && !item.empty()) {
        const auto from = static_cast<std::size_t>(item.data() - line.data());
        const auto visible = RustAnalyzer::strip_visibility(item);
        rust_item_from_ = static_cast<std::size_t>(visible.data() - line.data());
        // A prefix settles the attributes and the visibility as the whole
        // line does once it reaches past them.
        rust_item_need_ = std::max(from + 4, rust_item_from_ + 1);
      }
    }
  }

  bool holds(std::string_view t) const {
    return !t.empty() && t.data() >= line_.data() && t.data() + t.size() <= line_.data() + line_.size();
  }
  bool holds_header(std::string_view t) const { return holds(t) && offset(t) == start_; }

  // The trimmed text before the bracket at `i`.
  std::string_view header(std::size_t i) const {
    if (i <= start_) return {};
    return text::trim_end(line_.substr(start_, i - start_));
  }

  TextHash hash(std::string_view t) const {
    const std::size_t from = offset(t), to = from + t.size();
    return {TextHasher::sub(prefix_[to].a, TextHasher::mul(prefix_[from].a, hasher_.power_a(t.size()))),
            TextHasher::sub(prefix_[to].b, TextHasher::mul(prefix_[from].b, hasher_.power_b(t.size())))};
  }

  // Whether a header holds a class expression ("= class", "(class"), as
  // script_class_at reads each "class" in it.
  bool class_expression(std::string_view header) const {
    const std::size_t end = offset(header) + header.size();
    if (strong_class_ != std::string_view::npos && strong_class_ + 5 < end) return true;
    return end >= 5 && std::binary_search(class_at_.begin(), class_at_.end(), end - 5);
  }

  // has_word for "fn" and "where" in a view into the line that ends before
  // a blank or a non-word character.
  bool has_word(std::string_view t, std::string_view word) const {
    const auto& at = word == "fn" ? fn_at_ : where_at_;
    const std::size_t from = offset(t);
    const auto it = std::lower_bound(at.begin(), at.end(), from);
    return it != at.end() && *it + word.size() <= from + t.size();
  }

  // A header's Rust item after its attributes and visibility, when the line
  // settles them before the header ends.
  std::optional<std::string_view> rust_item(std::string_view header) const {
    const std::size_t end = offset(header) + header.size();
    if (rust_item_need_ == std::string_view::npos || end < rust_item_need_) return std::nullopt;
    return line_.substr(rust_item_from_, end - rust_item_from_);
  }

 private:
  std::size_t offset(std::string_view t) const { return static_cast<std::size_t>(t.data() - line_.data()); }

  static void words(std::string_view line, std::string_view word, std::vector<std::size_t>& out) {
    for (std::size_t at = line.find(word); at != std::string_view::npos; at = line.find(word, at + 1)) {
      const std::size_t end = at + word.size();
      if ((at == 0 || !word_part(line[at - 1])) && (end == line.size() || !word_part(line[end]))) out.push_back(at);
    }
  }

  TextHasher& hasher_;
  std::string_view line_;
  std::size_t start_ = 0;
  std::vector<TextHash> prefix_;
  std::vector<std::size_t> class_at_;
  std::size_t strong_class_ = std::string_view::npos;
  std::vector<std::size_t> fn_at_, where_at_;
  std::size_t rust_item_from_ = std::string_view::npos;
  std::size_t rust_item_need_ = std::string_view::npos;
};

// A Rust header's item after its attributes and visibility.
std::string_view rust_item(std::string_view header, const LineScan* scan) {
  if (scan && scan->holds_header(header))
    if (const auto item = scan->rust_item(header)) return *item;
  return RustAnalyzer::strip_visibility(skip_rust_attributes(header));
}

// Whether a Rust block opened after this header is a struct literal
// ("let s = Server {", "Ok(Self {", "=> Point {", "    Config {"): a path
// to a capitalised name, standing where an expression starts. Conditions
// and loops are left out: there a name before "{" is a value, not a type.
bool rust_struct_literal(std::string_view header, const LineScan* scan) {
  std::size_t start = header.size();
  while (start > 0 && (word_part(header[start - 1]) || header[start - 1] == ':')) --start;
  auto path = header.substr(start);
  while (path.starts_with(':')) path.remove_prefix(1);
  const std::size_t last = path.rfind("::");
  const auto name = last == std::string_view::npos ? path : path.substr(last + 2);
  if (name.empty() || name[0] < 'A' || name[0] > 'Z' || path.find(":::") != std::string_view::npos) return false;
  const auto before = text::trim(header.substr(0, header.size() - path.size()));
  static constexpr std::string_view kNotExpression[] = {"if",     "while", "match", "for",    "loop",  "else",
                                                        "fn",     "impl",  "trait", "struct", "enum",  "union",
                                                        "mod",    "where", "unsafe", "async", "extern", "macro_rules"};
  const auto first = analyzer_detail::ident_prefix(before, "_");
  const auto word = [&](std::string_view w) {
    return scan && scan->holds(before) ? scan->has_word(before, w) : has_word(before, w);
  };
  if (before.starts_with('}') || word("fn") || word("where") ||
      std::find(std::begin(kNotExpression), std::end(kNotExpression), first) != std::end(kNotExpression))
    return false;
  if (before.empty() || before.ends_with('(') || before.ends_with('[') || before.ends_with(',') ||
      before.ends_with("=>") || (before.ends_with(':') && !before.ends_with("::")) || ends_with_word(before, "return"))
    return true;
  if (!before.ends_with('=')) return false;
  const char op = before.size() > 1 ? before[before.size() - 2] : ' ';
  return std::string_view("=!<>+-*/%&|^").find(op) == std::string_view::npos;
}

// The form of a block's entries, read from the text before its "{" on the
// opening line. Only blocks whose lines are surely entries count: Rust
// impl, trait and function bodies hold where-clause bounds ("T: Clone,")
// and Go interfaces methods, so they have none.
EntryForm entry_form(Language language, std::string_view header, EntryForm outer, const LineScan* scan) {
  if (language == Language::Python) return EntryForm::Keys;
  if (language == Language::TypeScript || language == Language::JavaScript)
    return text::after_words(header, {"export ", "declare ", "const "}).starts_with("enum ") ? EntryForm::Variants
                                                                                        : EntryForm::Keys;
  if (language == Language::Go) {
    if (header.ends_with("struct")) return EntryForm::GoFields;
    return header.ends_with("interface") ? EntryForm::None : EntryForm::Keys;
  }
  if (language == Language::Rust) {
    const auto h = rust_item(header, scan);
    if (h.starts_with("struct ") || h.starts_with("union ")) return EntryForm::Keys;
    if (h.starts_with("enum ")) return EntryForm::Variants;
    // A struct-like variant's fields.
    if (outer == EntryForm::Variants) return EntryForm::Keys;
    return rust_struct_literal(h, scan) ? EntryForm::Keys : EntryForm::None;
  }
  return EntryForm::None;
}

bool starts_with_digit(std::string_view s) { return !s.empty() && s[0] >= '0' && s[0] <= '9'; }

// The field names a line of a Go struct declares.
std::vector<std::string_view> go_field_names(std::string_view line) {
  auto t = text::trim(line);
  if (t.empty() || t.starts_with("//") || t.starts_with("/*") || t.starts_with("}")) return {};
  const std::size_t ws = analyzer_detail::find_ws(t);
  const auto first = t.substr(0, ws);
  const auto after = ws == std::string_view::npos ? std::string_view() : text::trim(t.substr(ws));
  if (after.empty() || after.starts_with('`') || after.starts_with('"') || after.starts_with("//")) {
    // An embedded type: its field is named by the type's own name.
    auto type = first;
    while (type.starts_with('*')) type.remove_prefix(1);
    type = type.substr(0, type.find('['));
    if (const std::size_t dot = type.rfind('.'); dot != std::string_view::npos) type = type.substr(dot + 1);
    const auto name = analyzer_detail::ident_prefix(type, "_");
    if (name.empty() || name.size() != type.size() || starts_with_digit(name)) return {};
    return {name};
  }
  std::vector<std::string_view> names;
  for (std::string_view rest = t;;) {
    const auto name = analyzer_detail::ident_prefix(rest, "_");
    if (name.empty() || starts_with_digit(name)) return {};
    names.push_back(name);
    rest = text::trim_start(rest.substr(name.size()));
    if (!rest.starts_with(',')) break;
    rest = text::trim_start(rest.substr(1));
  }
  return names;
}

// The variant a line of an enum body names.
std::string_view variant_name(std::string_view line) {
  const auto t = text::trim(line);
  const auto name = analyzer_detail::ident_prefix(t, "_$");
  if (name.empty() || starts_with_digit(name)) return {};
  const auto rest = text::trim(t.substr(name.size()));
  if (rest.empty() || rest.starts_with(',') || rest.starts_with('(') || rest.starts_with('{') ||
      (rest.starts_with('=') && !rest.starts_with("=="))) {
    return name;
  }
  return {};
}

// A key as the language compares it: in Python "a" and 'a' are one key
// and the name a another; in JavaScript a, "a" and 'a' are one.
std::string key_identity(std::string_view key, Language language) {
  if (key.size() < 2 || (key.front() != '"' && key.front() != '\'')) return std::string(key);
  const auto inner = key.substr(1, key.size() - 2);
  if (language == Language::TypeScript || language == Language::JavaScript) return std::string(inner);
  return fmt::format("\"{}\"", inner);
}

// What a Go statement registers: a call whose first argument is a string
// literal ("cmd.Flags().BoolP(\"verbose\", ...", "mux.HandleFunc(\"/x\", h)"),
// keyed by its receiver and the literal, so that a flag or a path given
// twice in one block shows whatever its type; a router's method names
// stay in the key ("r.Get" and "r.Post" of one path are two routes).
// Printing and logging calls register nothing.
std::string go_registration(std::string_view line) {
  const auto t = text::trim(line);
  std::size_t k = 0;
  while (k < t.size() && (word_part(t[k]) || t[k] == '.' || t.substr(k).starts_with("()"))) k += t[k] == '(' ? 2 : 1;
  if (k + 1 >= t.size() || t[k] != '(' || (t[k + 1] != '"' && t[k + 1] != '`')) return {};
  const std::string_view callee = t.substr(0, k);
  const std::size_t dot = callee.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  const std::string method = text::to_lower(callee.substr(dot + 1));
  for (std::string_view quiet : {"print", "log", "info", "debug", "warn", "error", "fatal", "panic"})
    if (method.find(quiet) != std::string::npos) return {};
  const std::size_t close = t.find(t[k + 1], k + 2);
  if (close == std::string_view::npos) return {};
  static constexpr std::string_view kVerbs[] = {"get", "post", "put", "patch", "delete", "head", "options", "connect",
                                                "trace", "method"};
  const bool verb = std::find(std::begin(kVerbs), std::end(kVerbs), method) != std::end(kVerbs);
  // A path's wildcards match whatever they are named: "/items/{id}" and
  // "/items/{itemID}" are one route.
  std::string literal;
  for (std::size_t i = k + 1; i <= close; ++i) {
    literal += t[i];
    if (t[i] != '{') continue;
    const std::size_t end = t.find('}', i);
    if (end == std::string_view::npos || end > close) continue;
    if (t.substr(i, end - i).ends_with("...")) literal += "...";
    i = end - 1;
  }
  return fmt::format("{} {}", verb ? callee : callee.substr(0, dot), literal);
}

// The keys a line of a block gives its entries (a Go field line may name
// several), as compared; none when it is no entry.
std::vector<std::string> entry_keys(EntryForm form, Language language, std::string_view line) {
  switch (form) {
    case EntryForm::None: return {};
    case EntryForm::GoFields: {
      std::vector<std::string> out;
      for (auto name : go_field_names(line)) out.emplace_back(name);
      return out;
    }
    case EntryForm::Variants:
      if (const auto name = variant_name(line); !name.empty()) return {std::string(name)};
      return {};
    case EntryForm::Keys: break;
  }
  const auto key = entry_key(line);
  if (key.empty() && language == Language::Go) {
    std::string registered = go_registration(line);
    return registered.empty() ? std::vector<std::string>{} : std::vector<std::string>{std::move(registered)};
  }
  if (key.empty()) return {};
  if (language == Language::TypeScript || language == Language::JavaScript) {
    // A labelled loop ("outer: for (...)") is no entry; one label may
    // head several loops of a function.
    auto value = line.substr(static_cast<std::size_t>(key.data() + key.size() - line.data()));
    value = text::trim(value.substr(value.find(':') + 1));
    for (std::string_view loop : {"for", "while", "do"}) {
      if (value.starts_with(loop) && analyzer_detail::ident_prefix(value, "_$") == loop) return {};
    }
  }
  return {key_identity(key, language)};
}

// What a block directly holds besides keys: the members of a class, an
// impl or a trait (its methods, and in a class its fields set with "="),
// or of a Python function (its nested definitions). A TypeScript or
// JavaScript object literal's methods ("get(id) {") are keys of it, one
// with "get: function" or "get: () =>".
enum class MemberForm : std::uint8_t { None, ScriptClass, ScriptObject, RustImpl, PythonClass, PythonFunction };

const char* member_scope(MemberForm form) {
  switch (form) {
    case MemberForm::ScriptClass:
    case MemberForm::PythonClass: return "class";
    case MemberForm::RustImpl: return "impl or trait";
    case MemberForm::PythonFunction: return "function";
    case MemberForm::ScriptObject:
    case MemberForm::None: break;
  }
  return "block";
}

// Whether a TypeScript or JavaScript block opened after this header is a
// class body: a declaration ("export default class Conn extends Base") or
// a class expression ("const Conn = class").
bool script_class(std::string_view header, const LineScan* scan) {
  const auto h = text::after_words(header, {"export ", "default ", "declare ", "abstract "});
  if (h.starts_with("class") && (h.size() == 5 || !word_part(h[5]))) return true;
  if (scan && scan->holds_header(header)) return scan->class_expression(header);
  for (std::size_t at = header.find("class"); at != std::string_view::npos; at = header.find("class", at + 1)) {
    if (at + 5 < header.size() && word_part(header[at + 5])) continue;
    if (script_class_at(header, at)) return true;
  }
  return false;
}

// Whether the "class" at `at` in a header stands where a value does.
bool script_class_at(std::string_view header, std::size_t at) {
  const auto before = text::trim(header.substr(0, at));
  return before.ends_with('=') || before.ends_with('(') || before.ends_with(',') || ends_with_word(before, "return");
}

// Whether a TypeScript or JavaScript block opened after this header (in a
// block opened with `outer`) is an object literal: one standing where a
// value does ("= {", "f({", "[{", "key: {", "return {", "export default {",
// or "{" alone in a call or an array). A type alias's body is a type.
bool script_object(std::string_view header, char outer) {
  if (header.empty()) return outer == '(' || outer == '[';
  const auto h = text::after_words(header, {"export ", "declare "});
  if (h.starts_with("type ") || h.starts_with("case ") || h == "default:") return false;
  if (header.ends_with('=')) {
    const char op = header.size() > 1 ? header[header.size() - 2] : ' ';
    return std::string_view("=!<>").find(op) == std::string_view::npos;
  }
  return header.ends_with('(') || header.ends_with('[') || header.ends_with(',') || header.ends_with(':') ||
         header.ends_with('?') || header.ends_with("||") || header.ends_with("&&") || header.ends_with("??") ||
         ends_with_word(header, "return") || (header.starts_with("export ") && ends_with_word(header, "default"));
}

// Whether a "{" after this text on its line can open a method's body
// ("get(id) {", "get(): Promise<T> {", ") {"), not a type written in its
// signature ("get(): {", "Promise<{", "() => {").
bool opens_method_body(std::string_view before) {
  if (before.empty() || before.ends_with("=>")) return false;
  const char c = before.back();
  return c == ')' || c == '>' || c == ']' || c == '}' || word_part(c);
}

MemberForm member_form(Language language, std::string_view header, char outer, const LineScan* scan) {
  if (language == Language::TypeScript || language == Language::JavaScript) {
    if (script_class(header, scan)) return MemberForm::ScriptClass;
    return script_object(header, outer) ? MemberForm::ScriptObject : MemberForm::None;
  }
  if (language == Language::Rust) {
    const auto h = text::after_words(rust_item(header, scan), {"unsafe "});
    if (h.starts_with("impl ") || h.starts_with("impl<") || h.starts_with("trait ")) return MemberForm::RustImpl;
  }
  return MemberForm::None;
}

// The method a line of a TypeScript or JavaScript class body starts
// ("async load(id) {", "static create<T>(", "get size()"), keyed with the
// static and accessor words that let one name stand more than once; with
// `field` set, the field a line sets with "=" ("port = 0;").
std::string script_member(std::string_view line, bool& field) {
  field = false;
  auto t = text::after_words(text::trim(line), {"public ", "private ", "protected ", "override ", "declare ", "readonly ",
                                          "abstract ", "accessor "});
  std::string key;
  if (t.starts_with("static ")) {
    key = "static ";
    t = text::after_words(text::trim(t.substr(7)), {"override ", "readonly ", "abstract ", "accessor "});
  }
  t = text::after_words(t, {"async "});
  for (std::string_view accessor : {"get ", "set "}) {
    if (t.starts_with(accessor)) {
      key += accessor;
      t = text::trim(t.substr(accessor.size()));
    }
  }
  if (t.starts_with('*')) t = text::trim(t.substr(1));
  const bool hash = t.starts_with('#');
  const auto name = analyzer_detail::ident_prefix(hash ? t.substr(1) : t, "_$");
  if (name.empty() || starts_with_digit(name)) return {};
  auto rest = text::trim(t.substr(name.size() + (hash ? 1 : 0)));
  if (rest.starts_with('?') || rest.starts_with('!')) rest = text::trim(rest.substr(1));
  static constexpr std::string_view kStatements[] = {"if", "for", "while", "switch", "catch", "with", "function",
                                                     "return", "super", "this", "new", "await", "yield", "do"};
  if (!hash && std::find(std::begin(kStatements), std::end(kStatements), name) != std::end(kStatements)) return {};
  key += hash ? "#" : "";
  key += name;
  if (rest.starts_with('(') || rest.starts_with('<')) return key;
  if (rest.starts_with('=') && !rest.starts_with("==") && !rest.starts_with("=>") && key == name) {
    field = true;
    return key;
  }
  return {};
}

// The function or associated constant or type a line of a Rust impl or
// trait body declares, as the definitions check names it (with the #[cfg]
// lines above it in `attributes`). Types are keyed apart: they share no
// namespace with functions and constants.
std::optional<std::string> rust_member(std::string_view line, const std::string& attributes) {
  const auto item = text::after_words(RustAnalyzer::strip_visibility(skip_rust_attributes(line)), {"default "});
  for (std::string_view word : {"const ", "type "}) {
    if (!item.starts_with(word)) continue;
    const auto rest = text::trim(item.substr(word.size()));
    const auto name = analyzer_detail::ident_prefix(rest, "_");
    const auto after = text::trim(rest.substr(name.size()));
    // "const NAME: T", "type Name = T;", "type Name;", "type Name<'a>", "type Name: Bound;"
    const bool named = word == "const " ? after.starts_with(':')
                                        : after.empty() || std::string_view("=;<:").find(after[0]) != std::string_view::npos ||
                                              after.starts_with("where");
    if (name.empty() || starts_with_digit(name) || !named) continue;
    auto key = definition_identity(Definition{std::string(name), word == "const " ? "constant" : "type",
                                              attributes + std::string(line), 0, 0},
                                   Language::Rust);
    if (key && word == "type ") *key = "type " + *key;
    return key;
  }
  const auto t = text::after_words(item, {"const ", "async ", "unsafe ", "extern \"C\" ", "extern "});
  if (!t.starts_with("fn ")) return std::nullopt;
  const auto name = analyzer_detail::ident_prefix(text::trim(t.substr(3)), "_");
  if (name.empty()) return std::nullopt;
  return definition_identity(Definition{std::string(name), "function", attributes + std::string(line), 0, 0},
                             Language::Rust);
}

// A Rust item header written over several lines ("impl<T> Store<T>",
// "where", "    T: Clone,", then "{"): the lines above the brace's own,
// back to the end of the item before, joined.
std::string rust_header(const std::vector<std::string_view>& lines, std::size_t k, std::string_view own) {
  std::string joined(own);
  for (std::size_t j = k, steps = 0; j-- > 0 && steps < 12; ++steps) {
    const auto t = text::trim(lines[j]);
    if (t.empty() || t.ends_with(';') || t.ends_with('{') || t.ends_with('}') || t.starts_with("//") ||
        (t.starts_with("#[") && skip_rust_attributes(t).empty()))
      break;
    joined = joined.empty() ? std::string(t) : fmt::format("{} {}", t, joined);
  }
  return joined;
}

// One block of a text: how often each key heads one of its lines and how
// often it directly holds each member. Blocks are told apart across
// versions by their opening lines and those of every block around them.
struct EntryBlock {
  TextHash identity;
  MemberForm scope = MemberForm::None;
  std::map<std::string, std::size_t> keys;
  std::map<std::string, std::size_t> members;
};

std::vector<EntryBlock> brace_blocks(Language language, const std::vector<std::string_view>& lines, const CodeWalk& walk) {
  struct Open {
    char c;
    EntryForm form;
    MemberForm members;
    std::size_t block;  // index into `blocks`, for a block with entries or members
    TextHash identity;
  };
  std::vector<Open> stack;
  std::vector<EntryBlock> blocks;
  TextHasher hasher;
  LineScan scan(hasher);
  std::size_t scanned = lines.size();  // the line `scan` reads
  std::string pending;     // a class method whose body has not opened yet
  std::string attributes;  // the attribute lines above a line of a Rust block
  replay_code(
      walk,
      [&](std::size_t k, bool in_code) {
        if (!in_code || stack.empty()) return;
        const Open& top = stack.back();
        if (top.form == EntryForm::None && top.members == MemberForm::None) return;
        const auto t = text::trim(lines[k]);
        if (language == Language::Rust) {
          // Attribute lines qualify what they stand over: fields and
          // functions under different #[cfg] may share a name.
          if (t.starts_with("#[") && skip_rust_attributes(t).empty()) {
            attributes += fmt::format("{}\n", t);
            return;
          }
          if (t.empty() || t.starts_with("//")) return;
        }
        for (auto& key : entry_keys(top.form, language, lines[k])) {
          if (language == Language::Rust && !attributes.empty())
            key = definition_identity(Definition{key, "field", attributes + std::string(t), 0, 0}, language).value_or(key);
          ++blocks[top.block].keys[std::move(key)];
        }
        if (top.members == MemberForm::ScriptClass || top.members == MemberForm::ScriptObject) {
          bool field = false;
          pending = script_member(t, field);
          // "a = 1" in braces is a default in a destructuring pattern.
          if (field && top.members == MemberForm::ScriptObject) pending.clear();
          else if (field) ++blocks[top.block].keys[std::exchange(pending, {})];
        } else if (top.members == MemberForm::RustImpl) {
          if (auto name = rust_member(t, attributes)) ++blocks[top.block].members[std::move(*name)];
        }
        attributes.clear();
      },
      [&](char c, std::size_t k, std::size_t i) {
        if (is_opener(c)) {
          // A class method counts once its body opens: an overload
          // signature has none.
          if (scanned != k) {
            scan.reset(lines[k], language);
            scanned = k;
          }
          std::string_view header = scan.header(i);
          if (c == '{' && !stack.empty() && stack.back().members == MemberForm::ScriptClass && !pending.empty())
            ++blocks[stack.back().block].members[std::exchange(pending, {})];
          // An object literal's method, once its body opens.
          if (c == '{' && !stack.empty() && stack.back().members == MemberForm::ScriptObject && !pending.empty() &&
              opens_method_body(header))
            ++blocks[stack.back().block].keys[std::exchange(pending, {})];
          std::string joined;
          if (c == '{' && language == Language::Rust && (header.empty() || header.starts_with("where"))) {
            joined = rust_header(lines, k, header);
            header = joined;
          }
          const LineScan* held = scan.holds_header(header) ? &scan : nullptr;
          const EntryForm outer = stack.empty() ? EntryForm::None : stack.back().form;
          const EntryForm form = c == '{' ? entry_form(language, header, outer, held) : EntryForm::None;
          const MemberForm members =
              c == '{' ? member_form(language, header, stack.empty() ? '\0' : stack.back().c, held) : MemberForm::None;
          const TextHash identity =
              block_identity(hasher, stack.empty() ? TextHash{} : stack.back().identity,
                             held ? scan.hash(header) : TextHasher::of(header), header.size(), c);
          const bool counted = form != EntryForm::None || members != MemberForm::None;
          if (counted) blocks.push_back({identity, members, {}, {}});
          // A key written on the opening line ("X = {\"a\": 1,").
          if (form == EntryForm::Keys)
            for (auto& key : entry_keys(form, language, lines[k].substr(i + 1))) ++blocks.back().keys[std::move(key)];
          stack.push_back({c, form, members, counted ? blocks.size() - 1 : 0, identity});
          return true;
        }
        // A closer without its opener (a broken input) closes up to the
        // nearest one that matches, or nothing.
        const auto match = std::find_if(stack.rbegin(), stack.rend(), [&](const Open& o) { return o.c == opener_of(c); });
        if (match != stack.rend()) stack.erase(std::next(match).base(), stack.end());
        return true;
      });
  return blocks;
}

// The name a line directly in a Python class or function body defines:
// a class or a function (as the definitions check names it, with the
// decorator lines above it), in a class also an attribute ("name: int = 0",
// "name = ..."). A line that opens a body of its own sets `header` to its
// form and `own` to its name ("def name").
std::optional<std::string> python_member(std::string_view t, const std::string& decorators, bool in_class,
                                         MemberForm& header, std::string& own) {
  header = MemberForm::None;
  const auto def = text::after_words(t, {"async "});
  for (const auto& [word, form] : {std::pair{std::string_view("def "), MemberForm::PythonFunction},
                                   std::pair{std::string_view("class "), MemberForm::PythonClass}}) {
    if (!def.starts_with(word)) continue;
    const auto name = analyzer_detail::ident_prefix(text::trim(def.substr(word.size())), "_");
    if (name.empty()) return std::nullopt;
    header = form;
    own = std::string(word) + std::string(name);
    return definition_identity(
        Definition{std::string(name), form == MemberForm::PythonClass ? "class" : "function", decorators + std::string(t), 0, 0},
        Language::Python);
  }
  if (!in_class) return std::nullopt;
  if (const auto key = entry_key(t); !key.empty() && key.front() != '"' && key.front() != '\'') return std::string(key);
  const auto name = analyzer_detail::ident_prefix(t, "_");
  const auto rest = text::trim(t.substr(name.size()));
  if (name.empty() || starts_with_digit(name) || name == "_" || !rest.starts_with('=') || rest.starts_with("=="))
    return std::nullopt;
  return std::string(name);
}

// Python classes and functions, whose bodies are indented, not bracketed,
// as blocks of members. Only what stands at the body's own indentation
// counts: a definition under "if"/"else" or "try" may stand twice.
std::vector<EntryBlock> python_blocks(const std::vector<std::string_view>& lines, const CodeWalk& walk) {
  struct Scope {
    std::size_t indent;
    std::optional<std::size_t> body;  // the indentation of its body
    std::size_t block;
  };
  std::vector<Scope> scopes;
  std::vector<EntryBlock> blocks;
  TextHasher hasher;
  std::size_t depth = 0;  // brackets open at the start of the line
  std::string decorators;
  replay_code(
      walk,
      [&](std::size_t k, bool in_code) {
        // A line continued with a backslash goes on at any indentation.
        if (!in_code || depth > 0 || (k > 0 && lines[k - 1].ends_with('\\'))) return;
        const auto t = text::trim(lines[k]);
        if (t.empty() || t.starts_with('#')) return;
        const std::size_t indent = static_cast<std::size_t>(t.data() - lines[k].data());
        while (!scopes.empty() && indent <= scopes.back().indent) scopes.pop_back();
        if (t.starts_with('@')) {
          decorators += fmt::format("{}\n", t);
          return;
        }
        MemberForm header = MemberForm::None;
        std::string own;
        const bool direct = !scopes.empty() && indent == scopes.back().body.value_or(indent);
        if (!scopes.empty() && !scopes.back().body) scopes.back().body = indent;
        const bool in_class = !scopes.empty() && blocks[scopes.back().block].scope == MemberForm::PythonClass;
        auto name = python_member(t, decorators, in_class, header, own);
        decorators.clear();
        if (direct && name) ++blocks[scopes.back().block].members[*name];
        if (header == MemberForm::None) return;
        // Identified as "\n<own>" after the identity of the scope around it.
        const TextHash opening = TextHasher::of('\n' + own);
        blocks.push_back({hasher.join(scopes.empty() ? TextHash{} : blocks[scopes.back().block].identity, opening,
                                      own.size() + 1),
                          header, {}, {}});
        scopes.push_back({indent, std::nullopt, blocks.size() - 1});
      },
      [&](char c, std::size_t, std::size_t) {
        if (is_opener(c)) ++depth;
        else if (depth > 0) --depth;
        return true;
      });
  return blocks;
}

std::vector<EntryBlock> entry_blocks(MergeTexts& texts, std::string_view text) {
  const Language language = texts.language();
  const auto& lines = texts.lines(text);
  const CodeWalk& walk = code_walk(texts, text);
  auto blocks = brace_blocks(language, lines, walk);
  if (language == Language::Python) {
    auto scopes = python_blocks(lines, walk);
    blocks.insert(blocks.end(), std::make_move_iterator(scopes.begin()), std::make_move_iterator(scopes.end()));
  }
  return blocks;
}

// The most times one block of each identity holds each key (the flag
// false) or member (true).
using EntryAt = std::tuple<TextHash, bool, std::string>;
std::map<EntryAt, std::size_t> most_entry_counts(const std::vector<EntryBlock>& blocks) {
  std::map<EntryAt, std::size_t> most;
  for (const auto& b : blocks) {
    for (bool member : {false, true}) {
      for (const auto& [key, count] : member ? b.members : b.keys) {
        auto& m = most[{b.identity, member, key}];
        m = std::max(m, count);
      }
    }
  }
  return most;
}

// The key as a person reads it, without its quotes.
std::string_view shown_key(std::string_view key) {
  if (key.size() >= 2 && key.front() == '"' && key.back() == '"') return key.substr(1, key.size() - 2);
  return key;
}

}  // namespace

namespace {

CheckResult definitions(MergeTexts& texts, std::string_view merged) {
  const auto& defs = texts.definitions(merged);
  if (defs.size() < 2) return pass();
  const Language language = texts.language();
  // Sorted by name so the messages come in a stable order.
  std::map<std::string, std::vector<std::string>> by_name;
  for (const auto& d : defs)
    if (auto key = definition_identity(d, language)) by_name[*key].push_back(d.kind);
  std::vector<std::string> failures, warnings;
  for (const auto& [name, kinds] : by_name) {
    if (kinds.size() < 2) continue;
    const bool same = std::all_of(kinds.begin(), kinds.end(), [&](const std::string& k) { return k == kinds[0]; });
    if (same) {
      failures.push_back(fmt::format("Duplicate {} definition '{}' found ({} occurrences)", kinds[0], name,
                                     kinds.size()));
    } else {
      std::string list;
      for (std::size_t k = 0; k < kinds.size(); ++k) {
        if (k) list += ", ";
        list += kinds[k];
      }
      warnings.push_back(fmt::format("Multiple definitions named '{}' with different kinds: {}", name, list));
    }
  }
  if (!failures.empty()) return failure(std::move(failures));
  if (!warnings.empty()) return warning(std::move(warnings));
  return pass();
}

// The names the lines of a Go "var (" or "const (" block declare at its
// own level ("A, B = 1, 2", "ErrX = errors.New(...)", "Blue"), but "_".
std::vector<std::string> go_block_names(std::string_view block) {
  std::vector<std::string> out;
  int depth = 0;
  bool first = true;
  for_each_merge_line(block, [&](std::string_view line) {
    const std::string_view t = text::trim(line);
    const int level = depth;
    for (const char c : t) depth += (c == '(' || c == '{' || c == '[') - (c == ')' || c == '}' || c == ']');
    if (first) {
      first = false;
      return true;
    }
    if (level != 1 || t.empty() || t.starts_with("//") || t.starts_with(')')) return true;
    std::string_view names = t.substr(0, std::min(t.find('='), t.size()));
    while (!names.empty()) {
      const std::string_view name = analyzer_detail::ident_prefix(text::trim_start(names), "_");
      if (name.empty()) break;
      if (name != "_") out.emplace_back(name);
      names = text::trim_start(names).substr(name.size());
      names = text::trim_start(names);
      if (!names.starts_with(',')) break;
      names.remove_prefix(1);
    }
    return true;
  });
  return out;
}

// How often each name is defined, by name and kind (a name may stand for
// things of different kinds, as the definitions check allows).
std::map<std::pair<std::string, std::string>, std::size_t> definition_counts(MergeTexts& texts,
                                                                             std::string_view content) {
  std::map<std::pair<std::string, std::string>, std::size_t> counts;
  const Language language = texts.language();
  for (const auto& d : texts.definitions(content)) {
    // The names a Go "var (" or "const (" block declares stand beside the
    // file's other declarations of their kind.
    if (language == Language::Go && (d.name == "var_block" || d.name == "const_block")) {
      for (const std::string& name : go_block_names(d.content)) ++counts[{name, d.kind}];
      continue;
    }
    if (auto key = definition_identity(d, language)) ++counts[{std::move(*key), d.kind}];
  }
  // A Rust item under "#[cfg]" is a twin only of others under another
  // "#[cfg]": one without it stands beside every twin.
  if (language == Language::Rust) {
    std::map<std::pair<std::string, std::string>, std::size_t> twins;
    for (const auto& [key, n] : counts)
      if (const std::size_t cfg = key.first.find(" #[cfg"); cfg != std::string::npos)
        twins[{key.first.substr(0, cfg), key.second}] += n;
    for (const auto& [key, n] : twins)
      if (const auto plain = counts.find(key); plain != counts.end()) plain->second += n;
  }
  return counts;
}

CheckResult imports(MergeTexts& texts, std::string_view merged) {
  const auto& list = texts.imports(merged);
  if (list.size() < 2) return pass();
  std::unordered_set<std::string> seen;
  std::vector<std::string> messages;
  for (const auto& i : list) {
    std::string t(text::trim(i.text));
    if (!seen.insert(t).second) messages.push_back(fmt::format("Duplicate import: '{}'", t));
  }
  return messages.empty() ? pass() : warning(std::move(messages));
}

// How often each name is bound by the file's imports. Python may bind a
// name again to the same thing, so there it is the number of different
// sources; elsewhere a second import of one name is an error, so every
// binding counts.
std::map<std::string, std::size_t> import_binding_counts(MergeTexts& texts, std::string_view text) {
  const Language language = language_for_path(texts.file_path());
  std::vector<std::string> lines;
  for (const auto& i : texts.imports(text)) {
    for (std::string_view line : merge_lines(i.text)) lines.emplace_back(line);
  }
  std::map<std::string, std::set<std::string>> sources;
  std::map<std::string, std::size_t> counts;
  for (const std::string& statement : import_statement_texts(lines, language)) {
    const auto bindings = import_bindings(statement, language);
    if (!bindings) continue;
    for (const ImportBinding& b : *bindings) {
      if (!names_something(b)) continue;
      if (language == Language::Python) {
        sources[b.name].insert(b.source);
        counts[b.name] = sources[b.name].size();
      } else {
        ++counts[b.name];
      }
    }
  }
  return counts;
}

// What the checks compare a merged text with, read once for each version
// of the file merge: the fallback checks one merged text after another
// against the same three.
// (The entries apart, so they are read on a thread of their own.)
struct VersionCounts {
  std::map<std::pair<std::string, std::string>, std::size_t> definitions;
  std::map<std::string, std::size_t> bindings;
};

const VersionCounts& version_counts(MergeTexts& texts, std::string_view text) {
  return texts.derived<VersionCounts>(text, [&] {
    return VersionCounts{.definitions = definition_counts(texts, text),
                         .bindings = import_binding_counts(texts, text)};
  });
}

struct EntryBlocks {
  std::vector<EntryBlock> blocks;
};

const std::vector<EntryBlock>& text_entry_blocks(MergeTexts& texts, std::string_view text) {
  return texts.derived<EntryBlocks>(text, [&] { return EntryBlocks{entry_blocks(texts, text)}; }).blocks;
}

struct EntryCounts {
  std::map<EntryAt, std::size_t> most;
};

const std::map<EntryAt, std::size_t>& entry_counts(MergeTexts& texts, std::string_view text) {
  return texts
      .derived<EntryCounts>(text,
                            [&] { return EntryCounts{most_entry_counts(entry_blocks(texts, text))}; })
      .most;
}

}  // namespace

namespace {

std::vector<LineStart> starts_in(const CodeWalk& walk) {
  std::vector<LineStart> out(walk.in_code.size());
  std::size_t depth = 0;
  replay_code(
      walk, [&](std::size_t k, bool in_code) { out[k] = {depth, in_code}; },
      [&](char c, std::size_t, std::size_t) {
        if (is_opener(c)) ++depth;
        else if (depth > 0) --depth;
        return true;
      });
  return out;
}

}  // namespace

std::vector<LineStart> line_starts(const std::vector<std::string_view>& lines, Language language) {
  return starts_in(walk_code(lines, lexis_for(language)));
}

namespace {

struct KeptStarts {
  std::vector<LineStart> of;
};

}  // namespace

const std::vector<LineStart>& line_starts(MergeTexts& texts, std::string_view text) {
  return texts.derived<KeptStarts>(text, [&] { return KeptStarts{starts_in(code_walk(texts, text))}; }).of;
}

std::vector<std::string> code_brackets(const std::vector<std::string_view>& lines, Language language) {
  std::vector<std::string> out(lines.size());
  replay_code(
      walk_code(lines, lexis_for(language)), [](std::size_t, bool) {},
      [&](char c, std::size_t k, std::size_t) {
        out[k] += c;
        return true;
      });
  return out;
}

namespace {

// The delimiter messages count lines of the merged text, which the person
// never sees: each "line N" is named by its text and its place in the sides.
std::string in_the_sides(std::string_view message, const std::vector<std::string_view>& merged,
                         std::string_view base, std::string_view left, std::string_view right) {
  constexpr std::string_view kLine = "line ";
  std::string out;
  std::size_t from = 0;
  for (std::size_t at; (at = message.find(kLine, from)) != std::string_view::npos;) {
    std::size_t end = at + kLine.size();
    std::size_t n = 0;
    while (end < message.size() && std::isdigit(static_cast<unsigned char>(message[end]))) {
      if (n <= merged.size()) n = n * 10 + static_cast<std::size_t>(message[end] - '0');
      ++end;
    }
    out.append(message.substr(from, at - from));
    if (n == 0 || n > merged.size()) {
      out.append(message.substr(at, end - at));
    } else {
      out += line_in_sides(merged[n - 1], base, left, right);
    }
    from = end;
  }
  out.append(message.substr(from));
  return out;
}

}  // namespace

namespace {

// The names and keys the merged text holds more often than the base or
// either side: doubled definitions, import bindings, block entries.
std::vector<std::string> repeat_problems(MergeTexts& texts, std::string_view base, std::string_view left,
                                         std::string_view right, std::string_view merged) {
  const VersionCounts& now = version_counts(texts, merged);
  const auto repeats = [](const auto& counts) {
    return std::any_of(counts.begin(), counts.end(), [](const auto& kv) { return kv.second >= 2; });
  };
  const auto& blocks = text_entry_blocks(texts, merged);
  if (!repeats(now.definitions) && !repeats(now.bindings) &&
      std::none_of(blocks.begin(), blocks.end(),
                   [&](const EntryBlock& b) { return repeats(b.keys) || repeats(b.members); }))
    return {};
  const std::array<std::string_view, 3> inputs = {base, left, right};
  const std::array<std::function<void(std::string_view)>, 2> readers = {
      [&](std::string_view text) { (void)version_counts(texts, text); },
      [&](std::string_view text) { (void)entry_counts(texts, text); }};
  texts.read_each(inputs, readers);
  std::vector<std::string> problems;
  const std::array<const VersionCounts*, 3> held = {&version_counts(texts, base), &version_counts(texts, left),
                                                     &version_counts(texts, right)};
  const auto before = std::array{&held[0]->definitions, &held[1]->definitions, &held[2]->definitions};
  const auto count_in = [](const auto& counts, const auto& key) {
    const auto it = counts.find(key);
    return it == counts.end() ? std::size_t{0} : it->second;
  };
  for (const auto& [key, count] : now.definitions) {
    if (count < 2) continue;
    const std::size_t most =
        std::max({count_in(*before[0], key), count_in(*before[1], key), count_in(*before[2], key)});
    if (count <= most) continue;
    const std::string& name = key.first;
    if (count_in(*before[0], key) == 0 && count_in(*before[1], key) > 0 && count_in(*before[2], key) > 0) {
      problems.push_back(fmt::format(
          "both sides add a definition of '{}', which the merged file would hold {} times; keep one by hand", name,
          count));
    } else {
      problems.push_back(fmt::format(
          "the merged file would define '{}' {} times, more often than the base or either side; keep one by hand",
          name, count));
    }
  }
  // Imports far apart merge clean line by line; one name bound twice (or,
  // in Python, to two things) is the same fault as a doubled definition.
  const auto bound_before = std::array{&held[0]->bindings, &held[1]->bindings, &held[2]->bindings};
  for (const auto& [name, count] : now.bindings) {
    if (count < 2) continue;
    if (count <= std::max({count_in(*bound_before[0], name), count_in(*bound_before[1], name),
                           count_in(*bound_before[2], name)}))
      continue;
    problems.push_back(fmt::format(
        "the merged file's imports would bind '{}' {} times, more often than the base or either side; keep one "
        "by hand",
        name, count));
  }
  // Entries added far apart in one block merge clean line by line too: a
  // mapping would keep one key's last value, a struct would not compile.
  const auto held_before =
      std::array{&entry_counts(texts, base), &entry_counts(texts, left), &entry_counts(texts, right)};
  for (const EntryBlock& block : text_entry_blocks(texts, merged)) {
    for (bool member : {false, true}) {
      for (const auto& [key, count] : member ? block.members : block.keys) {
        if (count < 2) continue;
        const EntryAt at{block.identity, member, key};
        const std::size_t in_base = count_in(*held_before[0], at);
        if (count <= std::max({in_base, count_in(*held_before[1], at), count_in(*held_before[2], at)})) continue;
        const bool both = in_base == 0 && count_in(*held_before[1], at) > 0 && count_in(*held_before[2], at) > 0;
        std::string problem;
        if (member) {
          problem = both ? fmt::format("both sides add the member '{}', which the merged file would define {} times in "
                                       "one {}; keep one by hand",
                                       key, count, member_scope(block.scope))
                         : fmt::format("the merged file would define the member '{}' {} times in one {}, more often "
                                       "than the base or either side; keep one by hand",
                                       key, count, member_scope(block.scope));
        } else {
          problem = both ? fmt::format("both sides add the key '{}', which the merged file would hold {} times in one "
                                       "block; keep one by hand",
                                       shown_key(key), count)
                         : fmt::format("the merged file would hold the key '{}' {} times in one block, more often "
                                       "than the base or either side; keep one by hand",
                                       shown_key(key), count);
        }
        if (std::find(problems.begin(), problems.end(), problem) == problems.end()) problems.push_back(std::move(problem));
      }
    }
  }
  return problems;
}

}  // namespace

std::string line_merge_problem(std::string_view file_path, std::string_view base, std::string_view left,
                               std::string_view right, std::string_view merged) {
  MergeTexts texts(file_path);
  return line_merge_problem(texts, base, left, right, merged);
}

std::string line_merge_problem(MergeTexts& texts, std::string_view base, std::string_view left, std::string_view right,
                               std::string_view merged) {
  const Language language = texts.language();
  // Every check below looks the texts up by the copies kept with them.
  if (language != Language::Unknown) {
    base = texts.held(base);
    left = texts.held(left);
    right = texts.held(right);
    merged = texts.held(merged);
  }
  if (std::string problem = bumped_count_problem(texts.file_path(), base, left, right, merged); !problem.empty())
    return problem;
  // Data files have no analyzer; a key one block holds twice is theirs.
  if (language == Language::Unknown) {
    if (std::string problem = rule_order_problem(texts.file_path(), base, left, right, merged); !problem.empty())
      return problem;
    return data_key_problem(texts.file_path(), base, left, right, merged);
  }
  const std::array<std::string_view, 3> inputs = {base, left, right};

  // The merged text's counts, blocks and brackets, the grammar's check (the
  // longest), the unit invariants (which read the four texts' units at
  // once themselves) and the indentation-free merge are made at once. The
  // grammar's, the units' and the re-indentation's answers count only where
  // the counts find nothing, and so does a failure to make one.
  CheckResult brackets;
  std::string syntax;
  std::string units;
  std::exception_ptr units_failed;
  std::optional<std::size_t> reindented;
  std::exception_ptr reindented_failed;
  const std::array<std::function<void()>, 6> beside = {
      [&] { syntax = syntax_problem(texts, base, left, right, merged); },
      [&] { brackets = delimiters(code_walk(texts, merged)); },
      [&] { (void)version_counts(texts, merged); },
      [&] { (void)text_entry_blocks(texts, merged); },
      [&] {
        try {
          units = unit_invariant_problem(texts, base, left, right, merged);
        } catch (...) {
          units_failed = std::current_exception();
        }
      },
      [&] {
        try {
          reindented = reindented_disagreement(texts.lines(base), texts.lines(left), texts.lines(right),
                                               texts.lines(merged));
        } catch (...) {
          reindented_failed = std::current_exception();
        }
      }};
  const std::array<std::string_view, 4> all = {base, left, right, merged};
  texts.read_each(all, {}, beside);

  if (brackets.kind == Kind::Failure &&
      std::all_of(inputs.begin(), inputs.end(),
                  [&](std::string_view v) { return delimiters(code_walk(texts, v)).kind != Kind::Failure; })) {
    std::vector<std::string> found;
    for (const auto& m : brackets.messages) found.push_back(in_the_sides(m, texts.lines(merged), base, left, right));
    return fmt::format("the merged file's brackets do not balance although each version's do ({}); merge the "
                       "edits by hand",
                       fmt::join(found, "; "));
  }

  // Only a name or key the merged text holds twice or more is compared
  // with the versions: they are read for it then, and only then.
  std::vector<std::string> problems = repeat_problems(texts, base, left, right, merged);
  // Counts can agree while a unit's text went astray: a body line landing
  // in the other side's new function, a member under another parent.
  if (problems.empty()) {
    if (units_failed) std::rethrow_exception(units_failed);
    if (!units.empty()) problems.push_back(std::move(units));
  }
  // A side that re-indents lines (a body wrapped in a block) leaves the
  // line alignment free to anchor the other side's edit on a look-alike.
  if (problems.empty()) {
    if (reindented_failed) std::rethrow_exception(reindented_failed);
    if (const std::optional<std::size_t> at = reindented) {
      problems.push_back(fmt::format("the merged file's line {} differs from the merge of the versions read without "
                                     "indentation, which a side changes around it: an edit may have landed on a line "
                                     "that only looks like its own; merge the edits by hand",
                                     *at));
    }
  }
  // The line-based checks above see what they were built to see; the
  // language's grammar sees the rest (two else branches for one if).
  if (problems.empty()) return syntax;
  return fmt::format("{}", fmt::join(problems, "; "));
}

VerificationResult HardenedVerifier::verify(std::string_view merged, std::string_view file_path) const {
  MergeTexts texts(file_path);
  return verify_shared(merged, texts);
}

VerificationResult HardenedVerifier::verify_shared(std::string_view merged, MergeTexts& texts) const {
  return verify_merge(merged, texts, {});
}

std::array<CheckResult, 6> HardenedVerifier::checks_of(std::string_view text, MergeTexts& texts) const {
  const auto& lines = texts.lines(text);
  const bool generic = texts.language() == Language::Unknown;
  return {
      conflict_markers(lines),
      empty_code_file(lines, texts.file_path()),
      generic ? pass() : delimiters(code_walk(texts, text)),
      structure(texts, generic, strict_, min_coverage_, text, lines.size()),
      generic ? pass() : definitions(texts, text),
      generic ? pass() : imports(texts, text),
  };
}

VerificationResult HardenedVerifier::verify_merge(std::string_view merged, MergeTexts& texts,
                                                  std::span<const std::string_view> inputs) const {
  std::array<CheckResult, 6> checks = checks_of(merged, texts);
  // The inputs' checks, made when a check of the merged file first fails.
  std::vector<std::array<CheckResult, 6>> of_inputs;
  VerificationResult result;
  for (std::size_t k = 0; k < checks.size(); ++k) {
    CheckResult& c = checks[k];
    if (c.kind == Kind::Failure && !inputs.empty()) {
      if (of_inputs.empty()) {
        for (const std::string_view input : inputs) of_inputs.push_back(checks_of(input, texts));
      }
      // Every input failing it with the same words: not the merge's doing.
      const bool shared = std::ranges::all_of(of_inputs, [&](const auto& in) {
        return in[k].kind == Kind::Failure && std::ranges::all_of(c.messages, [&](const std::string& m) {
                 return std::ranges::find(in[k].messages, m) != in[k].messages.end();
               });
      });
      if (shared) c.kind = Kind::Warning;
    }
    if (c.kind == Kind::Pass) continue;
    result.issues.insert(result.issues.end(), c.messages.begin(), c.messages.end());
    if (c.kind == Kind::Failure) {
      result.passed = false;
      result.verdict = VerificationVerdict::Failed;
      return result;
    }
  }
  result.passed = true;
  result.verdict = result.issues.empty() ? VerificationVerdict::Passed : VerificationVerdict::PassedWithWarnings;
  return result;
}

}  // namespace zorv
