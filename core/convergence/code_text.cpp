#include "core/convergence/code_text.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <optional>
#include <span>

#include "core/foundation/text.hpp"

namespace zorv {

Lexis lexis_for_path(std::string_view path) { return lexis_for(language_for_path(path), path); }

// TSX holds elements where TypeScript holds type assertions; the families
// the language list has no name for are told by the file's extension.
Lexis lexis_for(Language language, std::string_view path) {
  const std::string_view ext = path_extension(path);
  if (ext == "tsx") return Lexis::Jsx;
  if (language != Language::Unknown) return lexis_for(language);
  if (ext == "java") return Lexis::Java;
  if (ext == "kt" || ext == "kts") return Lexis::Kotlin;
  if (ext == "cs") return Lexis::CSharp;
  if (ext == "swift") return Lexis::Swift;
  for (std::string_view e : {"c", "h", "cc", "cpp", "cxx", "c++", "hh", "hpp", "hxx", "h++", "inl", "ipp"})
    if (ext == e) return Lexis::C;
  return Lexis::None;
}

Lexis lexis_for(Language language) {
  switch (language) {
    case Language::Python:
      return Lexis::Python;
    case Language::Rust:
      return Lexis::Rust;
    case Language::Go:
      return Lexis::Go;
    case Language::TypeScript:
      return Lexis::Script;
    case Language::JavaScript:
      return Lexis::Jsx;
    case Language::C:
      return Lexis::C;
    case Language::Unknown:
      break;
  }
  return Lexis::None;
}

std::string_view CodeText::line(std::size_t k) const {
  const std::size_t end = k + 1 < starts.size() ? starts[k + 1] - 1 : code.size();
  return std::string_view(code).substr(starts[k], end - starts[k]);
}

namespace {

bool ident_byte(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$' || static_cast<unsigned char>(c) >= 0x80;
}

bool quote_byte(char c) { return c == '"' || c == '\'' || c == '`'; }

// The length of the UTF-8 sequence a byte starts (1 for a stray byte).
std::size_t utf8_length(unsigned char c) {
  if (c >= 0xF0) return 4;
  if (c >= 0xE0) return 3;
  if (c >= 0xC0) return 2;
  return 1;
}

// At a Rust "'": the length of the char literal starting there, or 0 when
// the quote begins a lifetime or a loop label.
std::size_t rust_char_literal(std::string_view line, std::size_t at) {
  std::size_t k = at + 1;
  if (k >= line.size()) return 0;
  if (line[k] == '\\') {
    for (k += 2; k < line.size(); ++k)
      if (line[k] == '\'') return k - at + 1;
    return 0;
  }
  k += utf8_length(static_cast<unsigned char>(line[k]));
  return k < line.size() && line[k] == '\'' ? k - at + 1 : 0;
}

// Whether a "/" (or a "<") after `before`, the code before it with its
// end trimmed, stands where an expression starts, as JavaScript tokenizers
// decide it: after a value (a name, a number, a closing bracket, a string)
// it is an operator; after an operator, an opening bracket, a separator or
// a keyword that takes an expression it starts a regex literal (an
// element).
bool expression_may_start(std::string_view before) {
  if (before.empty()) return true;
  const char p = before.back();
  if (p == ')' || p == ']' || p == '}' || quote_byte(p)) return false;
  if (!ident_byte(p)) return !(before.ends_with("++") || before.ends_with("--"));
  std::size_t n = before.size();
  while (n > 0 && ident_byte(before[n - 1])) --n;
  const std::string_view word = before.substr(n);
  if (n > 0 && before[n - 1] == '.') return false;  // a property named like a keyword
  for (std::string_view k : {"return", "typeof", "instanceof", "in", "of", "new", "delete", "void", "throw", "case",
                             "do", "else", "yield", "await"}) {
    if (word == k) return true;
  }
  return false;
}

// Where a regex literal opened at a "/" of a line closes, in time linear
// in the line however many slashes it holds. Every scan from just past a
// "/" steps over the same bytes ("\\" takes two), so two scans in the same
// state (inside a character class or not) at one byte go on alike. A scan
// that found no end is kept as a reference and moved along lazily: a later
// scan outside a class where the reference is inside one ends at the first
// "/" (its end), "[" or "]" (it falls in step with the reference: none).
class RegexEnds {
 public:
  explicit RegexEnds(std::string_view line) : line_(line) {}

  // The closing "/" of the literal a "/" at `at` opens, or 0 when none
  // closes on the line, which makes the "/" a division.
  std::size_t close(std::size_t at) {
    const std::size_t from = at + 1;
    if (from >= line_.size() || line_[from] == '/') return 0;
    if (!reference_) {
      const std::size_t end = walk(from, false);
      if (end != kNone) return end;
      reference_ = true;
      ref_at_ = from;
      ref_inside_ = false;
      return 0;
    }
    while (ref_at_ < from) {
      const char c = line_[ref_at_];
      if (c == '\\') {
        ref_at_ += 2;
        continue;
      }
      if (c == '[') ref_inside_ = true;
      else if (c == ']') ref_inside_ = false;
      ++ref_at_;
    }
    if (!ref_inside_) return 0;
    if (from > decided_from_ && from <= decided_at_) return decided_ == kNone ? 0 : decided_;
    decided_from_ = from;
    decided_at_ = kNone;
    decided_ = kNone;
    for (std::size_t k = from; k < line_.size(); ++k) {
      const char c = line_[k];
      if (c == '\\') {
        ++k;
      } else if (c == '/' || c == '[' || c == ']') {
        decided_at_ = k;
        if (c == '/') decided_ = k;
        break;
      }
    }
    return decided_ == kNone ? 0 : decided_;
  }

 private:
  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);

  // The "/" a scan from `k` reaches outside a class, or kNone.
  std::size_t walk(std::size_t k, bool inside) const {
    for (; k < line_.size(); ++k) {
      const char c = line_[k];
      if (c == '\\') ++k;
      else if (inside) inside = c != ']';
      else if (c == '[') inside = true;
      else if (c == '/') return k;
    }
    return kNone;
  }

  std::string_view line_;
  bool reference_ = false;  // a scan that found no end
  std::size_t ref_at_ = 0;
  bool ref_inside_ = false;
  // The last scan begun out of step: from where, the byte that decided it
  // (kNone: the line's end) and its end (kNone: none).
  std::size_t decided_from_ = kNone, decided_at_ = 0, decided_ = kNone;
};

// What reads code inside a string: Python's and C#'s "{x}" (a doubled
// brace is a brace), JavaScript's "${x}", Kotlin's "$x" and "${x}",
// Swift's "\(x)".
enum class Interp : std::uint8_t { None, Brace, Dollar, Kotlin, Swift };

struct Frame {
  enum class Kind : std::uint8_t { Code, String, Comment, LineComment, Spec, JsxTag, JsxText };
  Kind kind = Kind::Code;
  // Code inside an interpolation: the byte (and how many of it) that ends
  // it, the brackets opened since, and whether ":" starts a format spec.
  char closer = 0;
  std::uint8_t count = 1;
  bool spec = false;
  std::size_t depth = 0;  // code: its closer's brackets open; comment: nesting
  std::size_t nest = 0;   // code: brackets of any kind open
  // A string: what closes it, whether "\" escapes, whether a doubled
  // quote is a quote, and how it holds code (`count`: the braces of a C#
  // raw string's field, the "#" of a Swift raw string).
  std::string close;
  bool escapes = true;
  bool doubled = false;
  Interp interp = Interp::None;
  // A string that cannot span lines: the line and column of its quote. One
  // left open at its line's end was none, the quote a stray byte.
  bool one_line = false;
  bool continued = false;
  std::size_t line = 0;
  std::size_t column = 0;
  bool closing_tag = false;  // a JSX "</tag>"
  std::string tag;           // a JSX element's name ("" for a fragment)
};

class Scanner {
 public:
  // `keep`: the code is written out (a script's always is: a regex or an
  // element is told by the code before it).
  Scanner(Lexis lexis, bool jsx, std::vector<CodeBracket>* brackets, bool keep)
      : lexis_(lexis),
        jsx_(jsx),
        keep_(keep || lexis == Lexis::Script || lexis == Lexis::Jsx),
        meaningful_(meaningful_bytes(lexis, jsx)),
        brackets_(brackets) {
    stack_.push_back({});
  }

  bool in_code() const { return stack_.size() == 1; }
  bool jsx_left_open() const {
    return jsx_misread_ || std::ranges::any_of(stack_, [](const Frame& f) {
      return f.kind == Frame::Kind::JsxTag || f.kind == Frame::Kind::JsxText;
    });
  }

  // Appends the code of `line` (the next one) to `out`.
  void scan(std::string_view line, std::string& out) {
    line_ = line;
    base_ = out.size();
    out_ = &out;
    if (keep_) out.append(line);
    regex_ends_.reset();
    stray_.clear();
    rereads_ = 0;
    for (std::size_t i = 0; i < line.size();) {
      i = step(i);
      if (i >= line.size()) i = end_of_line();
    }
    if (line.empty()) end_of_line();
    if (script() && in_code()) {  // for a regex or an element at the next line's start
      const std::string_view code = text::trim_end(std::string_view(out).substr(base_));
      if (!code.empty()) {
        last_code_.assign(code.substr(code.size() - std::min<std::size_t>(code.size(), 24)));
        last_code_statement_ = statement_paren_ == Place{number_, code.size() - 1};
      }
    }
    ++number_;
  }

 private:
  Frame& top() { return stack_.back(); }
  bool at(std::size_t i, std::string_view s) const { return line_.substr(i, s.size()) == s; }
  void blank(std::size_t from, std::size_t to) {
    if (!keep_) return;
    to = std::min(to, line_.size());
    if (from < to) std::fill(out_->begin() + static_cast<long>(base_ + from), out_->begin() + static_cast<long>(base_ + to), ' ');
  }
  bool nested_comments() const {
    return lexis_ == Lexis::Rust || lexis_ == Lexis::Kotlin || lexis_ == Lexis::Swift;
  }
  bool script() const { return lexis_ == Lexis::Script || lexis_ == Lexis::Jsx; }

  // The line has been read to its end: a one-line string still open there
  // was none (its quote is read again as a stray byte), or goes on after a
  // "\"; a line comment ends. Returns where to read on.
  //
  // A later string of that quote on the line, when the one that ran open
  // held no code, would read the same bytes to the same end: its quote is
  // a stray byte at once, so that a line is read a bounded number of times.
  // Past a few re-reads any such quote is: the rest reads as code.
  std::size_t end_of_line() {
    for (std::size_t f = 1; f < stack_.size(); ++f) {
      Frame& s = stack_[f];
      if (s.kind != Frame::Kind::String || !s.one_line) continue;
      if (s.continued) {
        s.continued = false;
        continue;
      }
      if (s.line == number_) {
        const std::size_t from = s.column + 1;
        if ((s.interp == Interp::None && s.close.size() == 1) || ++rereads_ > kMaxRereads) stray_ += line_[s.column];
        stack_.resize(f);
        while (brackets_ && !brackets_->empty() && brackets_->back().line == number_ && brackets_->back().column > s.column)
          brackets_->pop_back();
        if (keep_) std::copy(line_.begin() + static_cast<long>(from), line_.end(), out_->begin() + static_cast<long>(base_ + from));
        return from;
      }
      stack_.resize(f);  // continued from an earlier line: it ends here
      break;
    }
    if (top().kind == Frame::Kind::LineComment && !(lexis_ == Lexis::C && line_.ends_with('\\'))) stack_.pop_back();
    return line_.size();
  }

  std::size_t step(std::size_t i) {
    switch (top().kind) {
      case Frame::Kind::Code:
        return code(i);
      case Frame::Kind::String:
        return string(i);
      case Frame::Kind::Comment:
        return comment(i);
      case Frame::Kind::LineComment:
        blank(i, line_.size());
        return line_.size();
      case Frame::Kind::Spec:
        return spec(i);
      case Frame::Kind::JsxTag:
        return jsx_tag(i);
      case Frame::Kind::JsxText:
        return jsx_text(i);
    }
    return i + 1;
  }

  // Outside strings and comments only these bytes of the language mean
  // anything; the rest of the code is passed over without a look.
  static std::array<bool, 256> meaningful_bytes(Lexis lexis, bool jsx) {
    std::array<bool, 256> t{};
    std::string_view extra;
    switch (lexis) {
      case Lexis::Python:
        extra = "#'\"";
        break;
      case Lexis::Script:
      case Lexis::Jsx:
        extra = jsx ? "/'\"`<" : "/'\"`";
        break;
      case Lexis::Go:
        extra = "/'\"`";
        break;
      case Lexis::Rust:
        extra = "/'\"r";
        break;
      case Lexis::C:
        extra = "/'\"R";
        break;
      case Lexis::CSharp:
        extra = "/'\"$@";
        break;
      case Lexis::Swift:
        extra = "/\"#";
        break;
      case Lexis::Java:
      case Lexis::Kotlin:
      case Lexis::None:
        extra = "/'\"";
        break;
    }
    for (unsigned char c : std::string_view("()[]{}")) t[c] = true;
    for (unsigned char c : extra) t[c] = true;
    return t;
  }

  std::string_view code_before(std::size_t i) const {
    const std::string_view before = text::trim_end(std::string_view(*out_).substr(base_, i));
    return before.empty() ? std::string_view(last_code_) : before;
  }

  Frame string_frame(std::string close, bool escapes, Interp interp, bool one_line, std::size_t column) const {
    Frame f;
    f.kind = Frame::Kind::String;
    f.close = std::move(close);
    f.escapes = escapes;
    f.interp = interp;
    f.one_line = one_line;
    f.line = number_;
    f.column = column;
    return f;
  }

  // A string opening at `i` as the language writes one; nothing there.
  std::optional<std::size_t> open_string(std::size_t i) {
    const char c = line_[i];
    switch (lexis_) {
      case Lexis::Python:
        return python_string(i);
      case Lexis::Script:
      case Lexis::Jsx:
        if (c == '`') return push(string_frame("`", true, Interp::Dollar, false, i), i + 1);
        if (c == '"' || c == '\'') return push(string_frame(std::string(1, c), true, Interp::None, true, i), i + 1);
        return std::nullopt;
      case Lexis::Go:
        if (c == '`') return push(string_frame("`", false, Interp::None, false, i), i + 1);
        if (c == '"' || c == '\'') return push(string_frame(std::string(1, c), true, Interp::None, true, i), i + 1);
        return std::nullopt;
      case Lexis::Rust:
        return rust_string(i);
      case Lexis::C:
        return c_string(i);
      case Lexis::Java:
        if (at(i, "\"\"\"")) return push(string_frame("\"\"\"", true, Interp::None, false, i), i + 3);
        if (c == '"' || c == '\'') return push(string_frame(std::string(1, c), true, Interp::None, true, i), i + 1);
        return std::nullopt;
      case Lexis::Kotlin:
        if (at(i, "\"\"\"")) return push(string_frame("\"\"\"", false, Interp::Kotlin, false, i), i + 3);
        if (c == '"') return push(string_frame("\"", true, Interp::Kotlin, true, i), i + 1);
        if (c == '\'') return push(string_frame("'", true, Interp::None, true, i), i + 1);
        return std::nullopt;
      case Lexis::CSharp:
        return csharp_string(i);
      case Lexis::Swift:
        return swift_string(i);
      case Lexis::None:
        break;
    }
    return std::nullopt;
  }

  std::size_t push(Frame f, std::size_t next) {
    stack_.push_back(std::move(f));
    return next;
  }

  std::optional<std::size_t> python_string(std::size_t i) {
    const char c = line_[i];
    if (c != '"' && c != '\'') return std::nullopt;
    // Its prefix: up to two letters of "rbuft", a word of its own.
    std::size_t p = i;
    while (p > 0 && i - p < 2 && std::string_view("rRbBuUfFtT").find(line_[p - 1]) != std::string_view::npos) --p;
    if (p > 0 && ident_byte(line_[p - 1])) p = i;
    const std::string_view prefix = line_.substr(p, i - p);
    const bool fields = prefix.find_first_of("fFtT") != std::string_view::npos;
    const bool triple = at(i, std::string(3, c));
    Frame f = string_frame(std::string(triple ? 3 : 1, c), true, fields ? Interp::Brace : Interp::None, !triple, i);
    return push(std::move(f), i + (triple ? 3 : 1));
  }

  std::optional<std::size_t> rust_string(std::size_t i) {
    const char c = line_[i];
    if (c == '"') return push(string_frame("\"", true, Interp::None, false, i), i + 1);
    if (c == '\'') {
      const std::size_t len = rust_char_literal(line_, i);
      if (len == 0) return i + 1;  // a lifetime or a label
      blank(i + 1, i + len - 1);
      return i + len;
    }
    if (c != 'r') return std::nullopt;
    // "r", "br" or "cr" standing as a word of their own.
    const std::size_t start = i > 0 && (line_[i - 1] == 'b' || line_[i - 1] == 'c') ? i - 1 : i;
    if (start > 0 && ident_byte(line_[start - 1])) return std::nullopt;
    std::size_t k = i;
    std::size_t hashes = 0;
    for (++k; k < line_.size() && line_[k] == '#'; ++k) ++hashes;
    if (k >= line_.size() || line_[k] != '"') return std::nullopt;
    return push(string_frame("\"" + std::string(hashes, '#'), false, Interp::None, false, k), k + 1);
  }

  std::optional<std::size_t> c_string(std::size_t i) {
    const char c = line_[i];
    if (c == '\'') {
      // A digit separator ("1'000'000") inside a number.
      std::size_t k = i;
      while (k > 0 && (std::isalnum(static_cast<unsigned char>(line_[k - 1])) || line_[k - 1] == '\'' ||
                       line_[k - 1] == '.'))
        --k;
      if (k < i && std::isdigit(static_cast<unsigned char>(line_[k])) && (k == 0 || !ident_byte(line_[k - 1])))
        return i + 1;
      return push(string_frame("'", true, Interp::None, true, i), i + 1);
    }
    if (c == '"') return push(string_frame("\"", true, Interp::None, true, i), i + 1);
    // A raw string R"delim(...)delim", with its prefix u8, u, U or L.
    if (c != 'R' || i + 1 >= line_.size() || line_[i + 1] != '"') return std::nullopt;
    std::size_t start = i;
    if (i >= 2 && line_.substr(i - 2, 2) == "u8") start = i - 2;
    else if (i >= 1 && (line_[i - 1] == 'u' || line_[i - 1] == 'U' || line_[i - 1] == 'L')) start = i - 1;
    if (start > 0 && ident_byte(line_[start - 1])) return std::nullopt;
    const std::size_t k = i;
    const std::size_t open = line_.find('(', k + 2);
    if (open == std::string_view::npos || open - k - 2 > 16) return std::nullopt;
    const std::string delim(line_.substr(k + 2, open - k - 2));
    if (delim.find_first_of(" \\)\"") != std::string::npos) return std::nullopt;
    blank(k + 2, open + 1);
    return push(string_frame(")" + delim + "\"", false, Interp::None, false, k + 1), open + 1);
  }

  std::optional<std::size_t> csharp_string(std::size_t i) {
    const char c = line_[i];
    if (c == '\'') return push(string_frame("'", true, Interp::None, true, i), i + 1);
    if (c != '"' && c != '$' && c != '@') return std::nullopt;
    std::size_t k = i;
    std::size_t dollars = 0;
    bool verbatim = false;
    for (; k < line_.size() && (line_[k] == '$' || line_[k] == '@'); ++k) {
      if (line_[k] == '$') ++dollars;
      else verbatim = true;
    }
    if (k >= line_.size() || line_[k] != '"') return std::nullopt;
    std::size_t quotes = 0;
    while (k + quotes < line_.size() && line_[k + quotes] == '"') ++quotes;
    const Interp interp = dollars > 0 ? Interp::Brace : Interp::None;
    if (quotes >= 3) {
      Frame f = string_frame(std::string(quotes, '"'), false, interp, false, k);
      f.count = static_cast<std::uint8_t>(std::max<std::size_t>(dollars, 1));
      return push(std::move(f), k + quotes);
    }
    Frame f = string_frame("\"", !verbatim, interp, !verbatim, k);
    f.doubled = verbatim;
    return push(std::move(f), k + 1);
  }

  std::optional<std::size_t> swift_string(std::size_t i) {
    const char c = line_[i];
    if (c != '"' && c != '#') return std::nullopt;
    std::size_t k = i;
    while (k < line_.size() && line_[k] == '#') ++k;
    if (k >= line_.size() || line_[k] != '"') return std::nullopt;
    const std::size_t hashes = k - i;
    const bool triple = at(k, "\"\"\"");
    Frame f = string_frame(std::string(triple ? 3 : 1, '"') + std::string(hashes, '#'), hashes == 0, Interp::Swift,
                           !triple, k);
    f.count = static_cast<std::uint8_t>(hashes);
    return push(std::move(f), k + (triple ? 3 : 1));
  }

  Frame code_frame(char closer, std::uint8_t count, bool spec) const {
    Frame f;
    f.closer = closer;
    f.count = count;
    f.spec = spec;
    return f;
  }

  std::size_t code(std::size_t i) {
    Frame& f = top();
    while (i < line_.size() && !meaningful_[static_cast<unsigned char>(line_[i])] &&
           !(f.spec && (line_[i] == ':' || line_[i] == '!')))
      ++i;
    if (i >= line_.size()) return i;
    const char c = line_[i];
    if (f.closer && f.depth == 0 && c == f.closer && line_.substr(i, f.count) == std::string(f.count, c)) {
      blank(i, i + f.count);
      stack_.pop_back();
      return i + f.count;
    }
    if (f.closer && f.spec && f.nest == 0 && (c == ':' || (lexis_ == Lexis::Python && c == '!' && !at(i + 1, "="))) &&
        !at(i, "::")) {
      blank(i, i + 1);
      Frame s;
      s.kind = Frame::Kind::Spec;
      return push(std::move(s), i + 1);
    }
    // Inside an interpolation only brackets of its closer's kind count
    // towards its end: "${a(}" ends at the "}".
    if (c == '(' || c == '[' || c == '{' || c == ')' || c == ']' || c == '}') {
      if (brackets_) brackets_->push_back({number_, i, c});
      if (script() && c == '(') open_paren(i);
      if (script() && c == ')') close_paren(i);
      if (f.closer && c == (f.closer == '}' ? '{' : '(')) ++f.depth;
      if (f.closer && c == f.closer && f.depth > 0) --f.depth;
      if (c == '(' || c == '[' || c == '{') ++f.nest;
      else if (f.nest > 0) --f.nest;
      return i + 1;
    }
    if (lexis_ == Lexis::Python ? c == '#' : at(i, "//")) {
      blank(i, line_.size());
      if (lexis_ == Lexis::C && line_.ends_with('\\')) {
        Frame com;
        com.kind = Frame::Kind::LineComment;
        push(std::move(com), 0);
      }
      return line_.size();
    }
    if (lexis_ != Lexis::Python && at(i, "/*")) {
      Frame com;
      com.kind = Frame::Kind::Comment;
      com.depth = 1;
      blank(i, i + 2);
      return push(std::move(com), i + 2);
    }
    if (const auto next = open_string(i)) {
      Frame& s = top();
      if (!stray_.empty() && s.kind == Frame::Kind::String && s.one_line && s.line == number_ && s.column >= i &&
          stray_.find(line_[s.column]) != std::string::npos) {
        const std::size_t after = s.column + 1;
        stack_.pop_back();
        return after;
      }
      return *next;
    }
    if (script() && c == '/') return regex(i);
    if (jsx_ && c == '<') return jsx_open(i);
    return i + 1;
  }

  // Whether an expression may start at `i`: as the code before it says,
  // or right after the ")" closing the head of an "if", "while", "for" or
  // "with", where a statement starts.
  bool expression_starts(std::size_t i) const {
    const std::string_view before = code_before(i);
    if (!before.ends_with(')')) return expression_may_start(before);
    const bool this_line = before.data() != last_code_.data();
    return this_line ? statement_paren_ == Place{number_, before.size() - 1} : last_code_statement_;
  }

  // At a "(" of a script: whether it opens the head of a statement.
  void open_paren(std::size_t i) {
    const std::string_view before = text::trim_end(std::string_view(*out_).substr(base_, i));
    std::string_view prior = before.empty() ? std::string_view(last_code_) : before;
    std::size_t n = prior.size();
    while (n > 0 && ident_byte(prior[n - 1])) --n;
    const std::string_view word = prior.substr(n);
    const bool head = (n == 0 || prior[n - 1] != '.') &&
                      (word == "if" || word == "while" || word == "for" || word == "with");
    parens_.push_back(head ? 1 : 0);
  }

  void close_paren(std::size_t i) {
    if (parens_.empty()) return;
    if (parens_.back()) statement_paren_ = Place{number_, i};
    parens_.pop_back();
  }

  std::size_t regex(std::size_t i) {
    if (!expression_starts(i)) return i + 1;
    if (!regex_ends_) regex_ends_.emplace(line_);
    const std::size_t close = regex_ends_->close(i);
    if (close == 0) return i + 1;
    blank(i + 1, close);
    return close + 1;
  }

  std::size_t comment(std::size_t i) {
    for (; i < line_.size(); ++i) {
      const std::size_t from = i;
      while (i < line_.size() && line_[i] != '*' && line_[i] != '/') ++i;
      blank(from, i);
      if (i >= line_.size()) break;
      if (at(i, "*/")) {
        blank(i, i + 2);
        if (--top().depth == 0) {
          stack_.pop_back();
          return i + 2;
        }
        ++i;
      } else if (nested_comments() && at(i, "/*")) {
        blank(i, i + 2);
        ++top().depth;
        ++i;
      } else {
        blank(i, i + 1);
      }
    }
    return i;
  }

  // Code opening inside a string at `i`: the bytes that open it, or 0.
  std::size_t interpolation(const Frame& s, std::size_t i) const {
    const char c = line_[i];
    switch (s.interp) {
      case Interp::None:
        return 0;
      case Interp::Brace: {
        if (c != '{') return 0;
        std::size_t n = 0;
        while (i + n < line_.size() && line_[i + n] == '{') ++n;
        return n >= s.count ? n : 0;
      }
      case Interp::Dollar:
      case Interp::Kotlin:
        return at(i, "${") ? 2 : 0;
      case Interp::Swift: {
        if (c != '\\') return 0;
        std::size_t k = i + 1;
        while (k < line_.size() && line_[k] == '#') ++k;
        return k - i - 1 == s.count && k < line_.size() && line_[k] == '(' ? k - i + 1 : 0;
      }
    }
    return 0;
  }

  // Whether a byte inside string `s` may end it or open code in it.
  static bool string_byte(const Frame& s, char c) {
    if (c == s.close[0] || c == '\\') return true;
    switch (s.interp) {
      case Interp::None:
      case Interp::Swift:
        return false;
      case Interp::Brace:
        return c == '{' || c == '}';
      case Interp::Dollar:
      case Interp::Kotlin:
        return c == '$';
    }
    return false;
  }

  std::size_t string(std::size_t i) {
    for (; i < line_.size(); ++i) {
      Frame& s = top();
      const std::size_t from = i;
      while (i < line_.size() && !string_byte(s, line_[i])) ++i;
      blank(from, i);
      if (i >= line_.size()) break;
      const char c = line_[i];
      if (const std::size_t open = interpolation(s, i)) {
        if (s.interp == Interp::Brace && s.count == 1 && open % 2 == 0) {  // "{{" is a brace
          blank(i, i + open);
          i += open - 1;
          continue;
        }
        const bool brace = s.interp != Interp::Swift;
        const bool spec = s.interp == Interp::Brace;
        const std::uint8_t count = s.interp == Interp::Brace ? s.count : 1;
        blank(i, i + open);
        return push(code_frame(brace ? '}' : ')', count, spec), i + open);
      }
      if (s.interp == Interp::Brace && s.count == 1 && at(i, "}}")) {
        blank(i, i + 2);
        ++i;
        continue;
      }
      if (s.interp == Interp::Kotlin && c == '$' && i + 1 < line_.size() && ident_byte(line_[i + 1])) {
        blank(i, i + 1);
        ++i;
        while (i < line_.size() && ident_byte(line_[i]) && line_[i] != '$') ++i;
        --i;
        continue;
      }
      if (c == '\\' && s.escapes) {
        if (i + 1 >= line_.size()) s.continued = true;
        blank(i, i + 2);
        ++i;
        continue;
      }
      if (c == s.close[0] && at(i, s.close)) {
        if (s.doubled && at(i + 1, "\"")) {
          blank(i, i + 2);
          ++i;
          continue;
        }
        const std::size_t end = i + s.close.size();
        for (std::size_t k = i; k < end; ++k)
          if (!quote_byte(line_[k])) blank(k, k + 1);
        stack_.pop_back();
        return end;
      }
      blank(i, i + 1);
    }
    return i;
  }

  // A format spec after a field's ":" or "!": text, with fields of its own.
  std::size_t spec(std::size_t i) {
    for (; i < line_.size(); ++i) {
      const char c = line_[i];
      blank(i, i + 1);
      if (c == '{') return push(code_frame('}', 1, true), i + 1);
      if (c == '}') {
        stack_.pop_back();  // the spec
        stack_.pop_back();  // its field
        return i + 1;
      }
    }
    return i;
  }

  // Where the tag name starting at `k` ends.
  std::size_t tag_name_end(std::size_t k) const {
    while (k < line_.size() && (ident_byte(line_[k]) || line_[k] == '.' || line_[k] == '-' || line_[k] == ':')) ++k;
    return k;
  }

  std::size_t open_tag(std::size_t i, std::size_t name_end) {
    Frame tag;
    tag.kind = Frame::Kind::JsxTag;
    tag.tag.assign(line_.substr(i + 1, name_end - i - 1));
    return push(std::move(tag), i + 1);
  }

  // A "<" where an expression starts opens an element when a tag name or
  // ">" follows; TypeScript's type parameters ("<T,>", "<T extends U>",
  // "<T = U>", a generic function type "<T>(x: T) => T") are no element.
  std::size_t jsx_open(std::size_t i) {
    if (!expression_starts(i)) return i + 1;
    const std::size_t k = i + 1;
    if (k < line_.size() && line_[k] != '>' && !std::isalpha(static_cast<unsigned char>(line_[k]))) return i + 1;
    const std::size_t name_end = tag_name_end(k);
    const std::string_view after = text::trim_start(line_.substr(name_end));
    const bool generic_function = name_end > k && after.starts_with(">") && text::trim_start(after.substr(1)).starts_with("(");
    if (after.starts_with(",") || after.starts_with("extends ") || after.starts_with("=") || generic_function) return i + 1;
    return open_tag(i, name_end);
  }

  std::size_t jsx_tag(std::size_t i) {
    for (; i < line_.size(); ++i) {
      const char c = line_[i];
      if (c == '{') {
        blank(i, i + 1);
        return push(code_frame('}', 1, false), i + 1);
      }
      if (c == '"' || c == '\'') return push(string_frame(std::string(1, c), false, Interp::None, false, i), i + 1);
      if (at(i, "/>")) {
        stack_.pop_back();
        return i + 2;
      }
      if (c == '>') {
        if (top().closing_tag) {
          stack_.pop_back();
        } else {
          top().kind = Frame::Kind::JsxText;
        }
        return i + 1;
      }
      if (at(i, "//") || at(i, "/*")) return code(i);
    }
    return i;
  }

  std::size_t jsx_text(std::size_t i) {
    for (; i < line_.size(); ++i) {
      const char c = line_[i];
      if (c == '{') {
        blank(i, i + 1);
        return push(code_frame('}', 1, false), i + 1);
      }
      if (at(i, "</")) {  // the element's closing tag
        // One naming another element: the text was misread.
        const std::size_t name_end = tag_name_end(i + 2);
        if ((name_end < line_.size() || name_end > i + 2) && line_.substr(i + 2, name_end - i - 2) != top().tag)
          jsx_misread_ = true;
        top().kind = Frame::Kind::JsxTag;
        top().closing_tag = true;
        return i + 2;
      }
      if (c == '<') return open_tag(i, tag_name_end(i + 1));
      blank(i, i + 1);
    }
    return i;
  }

  Lexis lexis_;
  bool jsx_;
  bool keep_;
  std::array<bool, 256> meaningful_;
  std::vector<CodeBracket>* brackets_;  // where the code's brackets go, when asked for
  std::vector<Frame> stack_;
  std::string_view line_;
  std::size_t number_ = 0;  // of the line at hand
  std::size_t base_ = 0;    // where it starts in `out_`
  std::string* out_ = nullptr;
  std::string last_code_;  // the end of the last line that ended in code
  bool jsx_misread_ = false;  // a closing tag named another element
  // A script's open "(": 1 for the head of an "if", "while", "for" or
  // "with"; the last such head's ")", and whether the last line of code
  // ended in it.
  struct Place {
    std::size_t line = static_cast<std::size_t>(-1), column = 0;
    bool operator==(const Place&) const = default;
  };
  std::vector<char> parens_;
  Place statement_paren_;
  bool last_code_statement_ = false;
  std::optional<RegexEnds> regex_ends_;
  static constexpr std::size_t kMaxRereads = 8;
  std::string stray_;        // quotes that open no one-line string on this line
  std::size_t rereads_ = 0;  // of this line, after a string that held code
};

// Reads `lines` into `out` (the code, when `keep`), `in_code` and
// `brackets` (when given); whether a JSX element was left open.
bool scan_lines(const std::vector<std::string_view>& lines, Lexis lexis, bool jsx, bool keep, CodeText& out,
                std::vector<CodeBracket>* brackets) {
  out.starts.reserve(lines.size());
  out.in_code.reserve(lines.size());
  if (keep) {
    std::size_t bytes = lines.size();
    for (std::string_view l : lines) bytes += l.size();
    out.code.reserve(bytes);
  }
  Scanner scanner(lexis, jsx, brackets, keep);
  for (std::size_t k = 0; k < lines.size(); ++k) {
    if (k > 0 && keep) out.code += '\n';
    out.starts.push_back(out.code.size());
    out.in_code.push_back(scanner.in_code() ? 1 : 0);
    if (lexis == Lexis::None) {
      if (keep) out.code.append(lines[k]);
    } else {
      scanner.scan(lines[k], out.code);
    }
  }
  return scanner.jsx_left_open();
}

// An element that never closes was a comparison read wrongly: the text is
// read again without elements rather than lose the rest of it.
CodeText read_code(const std::vector<std::string_view>& lines, Lexis lexis, bool keep,
                   std::vector<CodeBracket>* brackets) {
  CodeText out;
  if (scan_lines(lines, lexis, lexis == Lexis::Jsx, keep, out, brackets)) {
    out = CodeText();
    if (brackets) brackets->clear();
    scan_lines(lines, lexis, false, keep, out, brackets);
  }
  return out;
}

}  // namespace

CodeText code_text(const std::vector<std::string_view>& lines, Lexis lexis) { return read_code(lines, lexis, true, nullptr); }

CodeShape code_shape(const std::vector<std::string_view>& lines, Lexis lexis) {
  CodeShape out;
  out.in_code = std::move(read_code(lines, lexis, false, &out.brackets).in_code);
  return out;
}

CodeText code_text(std::string_view text, Lexis lexis) { return code_text(text::split_lines(text), lexis); }

std::vector<char> lines_in_code(std::string_view text, const std::vector<std::string_view>& lines, Lexis lexis) {
  // What opens a literal or comment that may go on over a line break: a
  // string continued by a "\" at its line's end, and per language Python's
  // triple quotes, template literals, raw strings, block comments, JSX
  // elements. A text holding none is not scanned.
  static constexpr std::string_view kPython[] = {"\"\"\"", "'''", "\\\n", "\\\r"};
  static constexpr std::string_view kScript[] = {"`", "/*", "\\\n", "\\\r"};
  static constexpr std::string_view kJsx[] = {"`", "/*", "<", "\\\n", "\\\r"};
  std::span<const std::string_view> openers;
  switch (lexis) {
    case Lexis::None:
      return std::vector<char>(lines.size(), 1);
    case Lexis::Python:
      openers = kPython;
      break;
    case Lexis::Script:
    case Lexis::Go:
      openers = kScript;
      break;
    case Lexis::Jsx:
      openers = kJsx;
      break;
    default:
      return std::move(code_text(lines, lexis).in_code);
  }
  const bool may_span = text.ends_with('\\') || std::ranges::any_of(openers, [&](std::string_view o) {
    return text.find(o) != std::string_view::npos;
  });
  return may_span ? std::move(code_text(lines, lexis).in_code) : std::vector<char>(lines.size(), 1);
}

}  // namespace zorv
