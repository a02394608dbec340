#include "core/convergence/syntax.hpp"

#include <tree_sitter/api.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <unordered_set>
#include <utility>
#include <vector>

#include <fmt/core.h>

#include "core/convergence/diff3.hpp"
#include "core/convergence/merge_texts.hpp"
#include "core/convergence/verifier.hpp"
#include "core/foundation/language.hpp"
#include "core/foundation/parallel.hpp"
#include "core/foundation/text.hpp"

extern "C" {
const TSLanguage* tree_sitter_python();
const TSLanguage* tree_sitter_go();
const TSLanguage* tree_sitter_rust();
const TSLanguage* tree_sitter_javascript();
const TSLanguage* tree_sitter_typescript();
const TSLanguage* tree_sitter_tsx();
}

namespace zorv {

// The answers, not the tree: a tree takes some 25 bytes per byte of text,
// and nothing asks more of it than where the first error is.
struct ParsedText::Impl {
  std::string_view grammar;  // one of the static names below
  std::string text;          // to tell a cached text from another of the same digest
  std::size_t digest = 0;
  std::optional<std::size_t> error_line;
  std::optional<std::size_t> loose_docstring;  // Python: see first_loose_docstring
};

namespace {

struct Grammar {
  std::string_view name;
  const TSLanguage* (*language)();
};

constexpr std::array<Grammar, 6> kGrammars = {{
    {"python", tree_sitter_python},
    {"go", tree_sitter_go},
    {"rust", tree_sitter_rust},
    {"javascript", tree_sitter_javascript},
    {"typescript", tree_sitter_typescript},
    {"tsx", tree_sitter_tsx},
}};

const Grammar* grammar_named(std::string_view name) {
  for (const Grammar& g : kGrammars) {
    if (g.name == name) return &g;
  }
  return nullptr;
}

// One file merge parses base, left, right and one or two merged texts, and
// its later checks (the fallback's, resolve's) ask for the same texts again.
constexpr std::size_t kKeptTrees = 8;

// Below this a text is parsed whole: its parse costs less than cutting it.
constexpr std::size_t kLeastPart = std::size_t{64} << 10;
// About the size of a long text's parts: small enough that the parts the
// sides' edits meet in are a small share of the text, large enough that a
// part costs far more to parse than to hand to a thread.
constexpr std::size_t kPart = std::size_t{16} << 10;

bool is_error_node(TSNode node) {
  return ts_node_is_missing(node) || ts_node_symbol(node) == static_cast<TSSymbol>(-1);
}

// The 1-based line of the first ERROR or MISSING node in text order, found
// down the first child whose subtree holds an error. An ERROR node wraps
// what the parser could not fit together up to where it met the fault, so
// its last piece is what a person looks at (the second "else").
std::optional<std::size_t> first_error_in(const TSTree* tree) {
  TSNode node = ts_tree_root_node(tree);
  if (!ts_node_has_error(node)) return std::nullopt;
  const auto line_of = [](TSNode n) { return std::size_t{ts_node_start_point(n).row} + 1; };
  while (true) {
    if (ts_node_is_missing(node)) return line_of(node);
    const std::uint32_t count = ts_node_child_count(node);
    std::optional<TSNode> erring;
    for (std::uint32_t i = 0; i < count && !erring; ++i) {
      if (const TSNode child = ts_node_child(node, i); ts_node_has_error(child)) erring = child;
    }
    if (erring) {
      node = *erring;
    } else if (is_error_node(node) && count > 0) {
      return line_of(ts_node_child(node, count - 1));
    } else {
      return line_of(node);  // the node's own error
    }
  }
}

// Hard keywords: tree-sitter reads a word as a keyword only where the
// grammar expects that keyword and as a name elsewhere, so a second "else:"
// after a complete if statement parses as an annotated assignment to a
// variable called else. Python never lets these be names. (The soft
// keywords and Python 2's print and exec are names to the grammar too.)
constexpr std::array<std::string_view, 33> kPythonKeywords = {
    "False", "None",   "True",    "and",      "as",       "assert", "break",  "class",  "continue",
    "def",   "del",    "elif",    "else",     "except",   "finally", "for",   "from",   "global",
    "if",    "import", "in",      "is",       "lambda",   "nonlocal", "not",  "or",     "pass",
    "raise", "return", "try",     "while",    "with",     "yield"};

// An ASCII byte that continues a name; other bytes may or may not.
bool name_byte(char c) {
  const auto u = static_cast<unsigned char>(c);
  return u == '_' || (u >= '0' && u <= '9') || (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z');
}

// Where in the text a name spelled as a keyword may start: every keyword
// not followed by an ASCII byte that would continue the name, that is a
// keyword ending a run of such bytes (what comes before is not asked:
// "1else" lexes as a number and a name). In text order.
std::vector<std::uint32_t> keyword_spots(std::string_view text) {
  constexpr std::size_t kLongest = 8;  // "continue", "nonlocal"
  // The keywords by length, so a suffix meets only those it could be.
  static const auto by_length = [] {
    std::array<std::vector<std::string_view>, kLongest + 1> out;
    for (std::string_view word : kPythonKeywords) out[word.size()].push_back(word);
    return out;
  }();
  std::vector<std::uint32_t> spots;
  for (std::size_t i = 0; i < text.size();) {
    if (!name_byte(text[i])) {
      ++i;
      continue;
    }
    const std::size_t start = i;
    while (i < text.size() && name_byte(text[i])) ++i;
    for (std::size_t n = std::min(kLongest, i - start); n >= 2; --n) {
      const auto& words = by_length[n];
      const std::string_view tail = text.substr(i - n, n);
      // The first byte tells nearly every suffix from every keyword.
      if (std::any_of(words.begin(), words.end(), [&](std::string_view w) { return w[0] == tail[0] && w == tail; }))
        spots.push_back(static_cast<std::uint32_t>(i - n));
    }
  }
  return spots;
}

// Walks the tree in text order to the first node `visit` gives a line
// for; `visit` also says whether the walk enters the node's children.
template <class Visit>
std::optional<std::size_t> first_line_where(const TSTree* tree, Visit&& visit) {
  TSTreeCursor cursor = ts_tree_cursor_new(ts_tree_root_node(tree));
  std::optional<std::size_t> line;
  for (bool done = false; !done;) {
    bool enter = true;
    line = visit(ts_tree_cursor_current_node(&cursor), enter);
    if (line) break;
    if (enter && ts_tree_cursor_goto_first_child(&cursor)) continue;
    while (!ts_tree_cursor_goto_next_sibling(&cursor)) {
      if (!ts_tree_cursor_goto_parent(&cursor)) {
        done = true;
        break;
      }
    }
  }
  ts_tree_cursor_delete(&cursor);
  return line;
}

// Whether a node's bytes hold one of a text's places (sorted): asked of
// nodes in the order a walk meets them, the first place at or after a
// node's start only moves forward (searched again should a node start
// before the one met last).
class PlacesWithin {
 public:
  explicit PlacesWithin(std::vector<std::uint32_t> places) : places_(std::move(places)) {}

  bool operator()(TSNode node) {
    const std::uint32_t start = ts_node_start_byte(node);
    if (start < last_start_) {
      next_ = static_cast<std::size_t>(std::lower_bound(places_.begin(), places_.end(), start) - places_.begin());
    } else {
      while (next_ < places_.size() && places_[next_] < start) ++next_;
    }
    last_start_ = start;
    return next_ < places_.size() && places_[next_] < ts_node_end_byte(node);
  }

 private:
  std::vector<std::uint32_t> places_;
  std::size_t next_ = 0;
  std::uint32_t last_start_ = 0;
};

// The 1-based line of a node that is a name spelled as a keyword.
std::optional<std::size_t> keyword_name_at(TSNode node, std::string_view text) {
  if (ts_node_child_count(node) != 0 || !ts_node_is_named(node) || std::string_view(ts_node_type(node)) != "identifier")
    return std::nullopt;
  const std::string_view word = text.substr(ts_node_start_byte(node), ts_node_end_byte(node) - ts_node_start_byte(node));
  if (std::find(kPythonKeywords.begin(), kPythonKeywords.end(), word) == kPythonKeywords.end()) return std::nullopt;
  return std::size_t{ts_node_start_point(node).row} + 1;
}

// Where the text has a ":" or a "(", in order: every block follows the ":"
// of its statement, every parameter or argument list opens with a "(" (a
// lambda's parameters sit before its ":"), so each node holding one of
// them holds such a place.
std::vector<std::uint32_t> colons_and_parens(std::string_view text) {
  std::vector<std::uint32_t> out;
  for (std::size_t at = 0; at < text.size(); ++at)
    if (text[at] == ':' || text[at] == '(') out.push_back(static_cast<std::uint32_t>(at));
  return out;
}

// The name a parameter or keyword argument node binds, else empty.
std::string_view bound_name(TSNode node, std::string_view type, std::string_view text) {
  TSNode name = ts_node_child_by_field_name(node, "name", 4);
  if (ts_node_is_null(name) && type == "typed_parameter" && ts_node_named_child_count(node) > 0)
    name = ts_node_named_child(node, 0);
  if (type == "identifier") name = node;
  if (ts_node_is_null(name) || std::string_view(ts_node_type(name)) != "identifier") return {};
  return text.substr(ts_node_start_byte(name), ts_node_end_byte(name) - ts_node_start_byte(name));
}

// Whether a parameter list or an argument list names one parameter or one
// keyword argument twice.
bool repeats_a_name(TSNode list, std::string_view text) {
  const bool call = std::string_view(ts_node_type(list)) == "argument_list";
  std::vector<std::string_view> names;
  for (std::uint32_t i = 0, n = ts_node_named_child_count(list); i < n; ++i) {
    const TSNode item = ts_node_named_child(list, i);
    const std::string_view type = ts_node_type(item);
    if (call ? type != "keyword_argument"
             : type != "identifier" && type != "default_parameter" && type != "typed_parameter" &&
                   type != "typed_default_parameter")
      continue;
    const std::string_view name = bound_name(item, type, text);
    if (name.empty()) continue;
    if (std::find(names.begin(), names.end(), name) != names.end()) return true;
    names.push_back(name);
  }
  return false;
}

// Whether a list puts its items in an order Python refuses: in a call, a
// positional argument after a keyword argument or "**" (or a "*" after
// "**"); in a signature, a parameter without a default after one with a
// default, before any "*". Either is what two sides' additions at one place
// give when they are joined the wrong way round.
bool misorders_items(TSNode list) {
  const bool call = std::string_view(ts_node_type(list)) == "argument_list";
  bool keyword = false, mapping = false, defaulted = false;
  for (std::uint32_t i = 0, n = ts_node_named_child_count(list); i < n; ++i) {
    const std::string_view type = ts_node_type(ts_node_named_child(list, i));
    if (type == "comment") continue;
    if (call) {
      if (type == "keyword_argument") {
        keyword = true;
      } else if (type == "dictionary_splat") {
        mapping = true;
      } else if (type == "list_splat" ? mapping : keyword || mapping) {
        return true;
      }
      continue;
    }
    if (type == "list_splat_pattern" || type == "keyword_separator" || type == "dictionary_splat_pattern") break;
    if (type == "default_parameter" || type == "typed_default_parameter") {
      defaulted = true;
    } else if ((type == "identifier" || type == "typed_parameter") && defaulted) {
      return true;
    }
  }
  return false;
}

// The 1-based line of a node Python refuses although the grammar takes it:
// a statement whose block holds no statement (a comment is no statement),
// as left when both sides delete the lines of one body; a parameter list
// or an argument list naming one parameter or keyword argument twice, as
// left when both sides add one of a name to one signature or call, or
// putting its items out of the order Python takes them in.
std::optional<std::size_t> refused_shape_at(TSNode node, std::string_view text) {
  const std::string_view type = ts_node_type(node);
  if (type == "parameters" || type == "lambda_parameters" || type == "argument_list") {
    if (repeats_a_name(node, text) || misorders_items(node)) return std::size_t{ts_node_start_point(node).row} + 1;
    return std::nullopt;
  }
  if (type != "block") return std::nullopt;
  for (std::uint32_t i = 0, n = ts_node_named_child_count(node); i < n; ++i)
    if (std::string_view(ts_node_type(ts_node_named_child(node, i))) != "comment") return std::nullopt;
  const TSNode parent = ts_node_parent(node);
  return std::size_t{ts_node_start_point(ts_node_is_null(parent) ? node : parent).row} + 1;
}

// The 1-based line of the first of a Python tree's names spelled as a
// keyword and of its refused shapes, whichever comes first, found in one
// walk. A name is a leaf holding a place where a keyword is written, so the
// walk need enter only nodes holding one. A shape's node, or the statement
// its block follows, holds a ":" or a "(" (every block follows the ":" of
// its statement, every parameter or argument list opens with a "(", a
// lambda's parameters sit before its ":"), so in a tree without errors the
// walk need enter only nodes holding one of those too (an error may stand
// for a missing one: then it enters every node). Nodes entered for one
// reason alone are asked the other question too: a keyword is asked of a
// leaf that holds its place, and a shape's node has a parent holding its
// ":" or "(", so each question meets the nodes in the order it would
// alone.
std::optional<std::size_t> first_python_fault(const TSTree* tree, std::string_view text) {
  const bool clean = !ts_node_has_error(ts_tree_root_node(tree));
  PlacesWithin holds_spot(keyword_spots(text));
  PlacesWithin holds_place(clean ? colons_and_parens(text) : std::vector<std::uint32_t>());
  std::optional<std::size_t> keyword;
  std::optional<std::size_t> refused;
  (void)first_line_where(tree, [&](TSNode node, bool& enter) -> std::optional<std::size_t> {
    const bool spot = holds_spot(node);
    const bool place = holds_place(node) || !clean;
    enter = spot || place;
    if (!keyword && spot) keyword = keyword_name_at(node, text);
    if (!refused) refused = refused_shape_at(node, text);
    if (keyword && refused) return std::min(*keyword, *refused);
    return std::nullopt;
  });
  if (keyword && refused) return std::min(*keyword, *refused);
  return keyword ? keyword : refused;
}

// Walks the module's leading statements for a late future import or, when
// `docstring` is set, a lone string right after the leading future imports.
std::optional<std::size_t> module_head_line(const TSTree* tree, bool follows, bool docstring) {
  // A cursor over the module's statements: asking the root for its n-th
  // child walks its children from the first each time.
  TSTreeCursor cursor = ts_tree_cursor_new(ts_tree_root_node(tree));
  std::optional<std::size_t> line;
  bool late = follows, first = !follows, futures = false;
  for (bool more = ts_tree_cursor_goto_first_child(&cursor); more && !line;
       more = ts_tree_cursor_goto_next_sibling(&cursor)) {
    const TSNode child = ts_tree_cursor_current_node(&cursor);
    if (!ts_node_is_named(child)) continue;
    const std::string_view type = ts_node_type(child);
    if (type == "comment") continue;
    const bool lone_string = type == "expression_statement" && ts_node_named_child_count(child) == 1 &&
                             std::string_view(ts_node_type(ts_node_named_child(child, 0))) == "string";
    if (type == "future_import_statement") {
      if (late && !docstring) line = std::size_t{ts_node_start_point(child).row} + 1;
      futures = true;
    } else if (lone_string && futures && !late) {
      if (docstring) line = std::size_t{ts_node_start_point(child).row} + 1;
      late = true;
    } else if (!(first && lone_string)) {
      late = true;
    }
    first = false;
  }
  ts_tree_cursor_delete(&cursor);
  return line;
}

// The 1-based line of a "from __future__" import that follows a statement
// (other than the module's docstring and other such imports): Python takes
// them only at the top, where joining two sides' imports may fail to keep
// one. A text that follows others (a part of a longer one) has every such
// import late.
std::optional<std::size_t> first_late_future_import(const TSTree* tree, bool follows = false) {
  return module_head_line(tree, follows, false);
}

// The 1-based line of a lone string right after the leading future imports:
// a docstring put below them, where it is no docstring. The text parses and
// runs; only its docstring is lost.
std::optional<std::size_t> first_loose_docstring(const TSTree* tree) { return module_head_line(tree, false, true); }

std::string_view ascii_trimmed(std::string_view line) {
  const std::size_t from = line.find_first_not_of(" \t\r\f");
  if (from == std::string_view::npos) return {};
  return line.substr(from, line.find_last_not_of(" \t\r\f") + 1 - from);
}

// A future import is no part's first line: a part after the first then
// starts with another statement, so every future import in it is late,
// both in the whole text and as the part is read on its own.
bool python_statement_head(std::string_view line) {
  if (line.starts_with("from ") && ascii_trimmed(line.substr(5)).starts_with("__future__")) return false;
  for (std::string_view head : {"def ", "class ", "async def ", "import ", "from ", "@"})
    if (line.starts_with(head)) return true;
  // An assignment to a plain name: "name =", not "name ==".
  std::size_t n = 0;
  while (n < line.size() && name_byte(line[n])) ++n;
  if (n == 0 || (line[0] >= '0' && line[0] <= '9')) return false;
  if (std::find(kPythonKeywords.begin(), kPythonKeywords.end(), line.substr(0, n)) != kPythonKeywords.end())
    return false;
  std::size_t at = n;
  while (at < line.size() && line[at] == ' ') ++at;
  return at + 1 < line.size() && line[at] == '=' && line[at + 1] != '=';
}

bool ends_in_backslash(std::string_view line) {
  if (line.ends_with('\r')) line.remove_suffix(1);
  return line.ends_with('\\');
}

// Where a Python text may be cut into parts that parse on their own, read
// with the merge checks' own lexing of the text (`starts`: each line's
// bracket depth at its start, and whether it starts outside every string).
//
// The module is a sequence of statements. Before a line L that starts at
// column 0 outside every string and bracket, after a line that does not end
// in a backslash, the scanner's state (its indentation stack emptied by the
// dedents L's column gives, no bracket open) is its start state; and when L
// opens a statement that cannot continue the one before it (a definition,
// a decorator, an import, an assignment to a name; never "else", "except"
// and the like) and the statement before it is no decorator, the parser
// stands where it stands at the module's start. So the tokens of the text
// are those of the part before L followed by those of the part from L, and
// when each part is a module, so is the whole text: every part parsing
// clean means the whole text does. Should the lexing read a string or a
// bracket wrongly, the part that ends inside it does not parse (an
// unterminated string, an unclosed bracket), and the whole text is parsed.
bool python_cut_before(const std::vector<std::string_view>& lines, const std::vector<LineStart>& starts,
                       std::size_t k) {
  const auto statement_start = [&](std::size_t j) {
    return starts[j].in_code && starts[j].depth == 0 && (j == 0 || !ends_in_backslash(lines[j - 1]));
  };
  if (k == 0 || k >= lines.size() || lines[k].empty()) return false;
  // Most lines are indented, or start with a bracket, a quote or a comment.
  if (const char c = lines[k][0]; !(c == '@' || name_byte(c))) return false;
  if (!statement_start(k) || !python_statement_head(lines[k])) return false;
  // The statement before: past blank and comment lines, back to where it
  // starts. A decorator there would be cut from what it decorates.
  std::size_t j = k - 1;
  while (j > 0 && statement_start(j)) {
    const std::string_view t = ascii_trimmed(lines[j]);
    if (!t.empty() && t[0] != '#') break;
    --j;
  }
  while (j > 0 && !statement_start(j)) --j;
  return !ascii_trimmed(lines[j]).starts_with('@');
}

std::mutex cache_mutex;
std::deque<std::shared_ptr<const ParsedText>> cache;  // most recent first

struct TreeDeleter {
  void operator()(TSTree* tree) const { ts_tree_delete(tree); }
};
using Tree = std::unique_ptr<TSTree, TreeDeleter>;

// A text's tree, kept while one check parses the other versions of a file
// from it.
struct KeptTree {
  std::string_view text;
  Tree tree;
};

// Where `at` bytes into a text stand: its row and byte column.
TSPoint point_at(std::string_view text, std::size_t at) {
  const std::string_view head = text.substr(0, at);
  const std::size_t last = head.rfind('\n');
  return {static_cast<std::uint32_t>(std::count(head.begin(), head.end(), '\n')),
          static_cast<std::uint32_t>(last == std::string_view::npos ? at : at - last - 1)};
}

// The one edit that turns `from` into `to`: the bytes between what the two
// begin and end with alike.
TSInputEdit edit_between(std::string_view from, std::string_view to) {
  const std::size_t shorter = std::min(from.size(), to.size());
  const std::size_t head =
      static_cast<std::size_t>(std::mismatch(from.begin(), from.begin() + static_cast<std::ptrdiff_t>(shorter),
                                             to.begin())
                                   .first -
                               from.begin());
  std::size_t tail = 0;
  while (tail < shorter - head && from[from.size() - 1 - tail] == to[to.size() - 1 - tail]) ++tail;
  const std::size_t old_end = from.size() - tail;
  const std::size_t new_end = to.size() - tail;
  return {static_cast<std::uint32_t>(head), static_cast<std::uint32_t>(old_end),
          static_cast<std::uint32_t>(new_end), point_at(from, head),
          point_at(from, old_end), point_at(to, new_end)};
}

}  // namespace

// The answers for a text in a grammar. Given the tree of another text, the
// parse starts from that tree: tree-sitter reuses every subtree outside the
// edit between the two and gives the tree a fresh parse would. `keep`, when
// given, takes the new tree.
std::shared_ptr<const ParsedText> ParsedText::parse_in(std::string_view grammar, std::string_view text,
                                                       const TSTree* near_tree, std::string_view near_text,
                                                       TSTree** keep) {
  const Grammar* g = grammar_named(grammar);
  if (!g) return nullptr;
  const std::size_t digest = std::hash<std::string_view>{}(text);
  {
    std::lock_guard lock(cache_mutex);
    for (auto it = cache.begin(); it != cache.end(); ++it) {
      const Impl& c = *(*it)->impl_;
      if (c.grammar == g->name && c.digest == digest && c.text == text) {
        auto hit = *it;
        cache.erase(it);
        cache.push_front(hit);
        return hit;
      }
    }
  }

  // tree-sitter takes a 32-bit length.
  if (text.size() > UINT32_MAX || near_text.size() > UINT32_MAX) return nullptr;
  auto impl = std::make_unique<Impl>();
  impl->grammar = g->name;
  impl->text = std::string(text);
  impl->digest = digest;
  TSParser* parser = ts_parser_new();
  if (!parser) return nullptr;
  Tree old;
  if (near_tree) {
    old.reset(ts_tree_copy(near_tree));
    const TSInputEdit edit = edit_between(near_text, text);
    ts_tree_edit(old.get(), &edit);
  }
  Tree tree;
  if (ts_parser_set_language(parser, g->language())) {
    tree.reset(ts_parser_parse_string(parser, old.get(), impl->text.data(), static_cast<uint32_t>(impl->text.size())));
  }
  ts_parser_delete(parser);
  if (!tree) return nullptr;
  impl->error_line = first_error_in(tree.get());
  if (g->name == "python") {
    const auto fault = first_python_fault(tree.get(), impl->text);
    for (const auto refused : {fault, first_late_future_import(tree.get())})
      if (refused && (!impl->error_line || *refused < *impl->error_line)) impl->error_line = refused;
    impl->loose_docstring = first_loose_docstring(tree.get());
  }
  if (keep) *keep = tree.release();

  std::shared_ptr<const ParsedText> parsed(new ParsedText(std::move(impl)));
  std::lock_guard lock(cache_mutex);
  cache.push_front(parsed);
  if (cache.size() > kKeptTrees) cache.pop_back();
  return parsed;
}

std::string_view ParsedText::grammar_for_path(std::string_view path) {
  const Language language = language_for_path(path);
  if (language == Language::TypeScript && path.ends_with(".tsx")) return "tsx";
  const Grammar* g = grammar_named(language_name(language));
  return g ? g->name : std::string_view();
}

ParsedText::ParsedText(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
ParsedText::~ParsedText() = default;

std::shared_ptr<const ParsedText> ParsedText::parse(std::string_view path, std::string_view text) {
  return parse_in(grammar_for_path(path), text, nullptr, {}, nullptr);
}

std::string_view ParsedText::grammar() const { return impl_->grammar; }

bool ParsedText::has_error() const { return impl_->error_line.has_value(); }

std::optional<std::size_t> ParsedText::first_error_line() const { return impl_->error_line; }

std::optional<std::size_t> ParsedText::loose_docstring_line() const { return impl_->loose_docstring; }

namespace {

// Where a Python text is cut into parts: before lines python_cut_before
// allows, chosen by the line's own bytes (one such line in `spread`), so that
// where two texts agree they are cut alike, whatever either holds before.
// A part holds at least a quarter of `part_bytes`, and is cut at the next
// allowed line once it holds four times as much.
struct PartCuts {
  std::size_t part_bytes = 0;
  std::size_t spread = 1;
};

// The lines python_cut_before allows a cut before, one flag a line.
std::vector<char> cut_lines(const std::vector<std::string_view>& lines, const std::vector<LineStart>& starts) {
  std::vector<char> allowed(lines.size(), 0);
  if (starts.size() != lines.size()) return allowed;
  for (std::size_t k = 0; k < lines.size(); ++k) allowed[k] = python_cut_before(lines, starts, k) ? 1 : 0;
  return allowed;
}

std::vector<std::string_view> python_parts(std::string_view text, const std::vector<std::string_view>& lines,
                                           const std::vector<char>& allowed, const PartCuts& cuts) {
  if (allowed.size() != lines.size()) return {text};
  std::vector<std::string_view> parts;
  std::size_t from = 0;
  std::size_t offset = 0;  // where line k starts in the text
  for (std::size_t k = 0; k < lines.size() && offset < text.size(); offset += lines[k].size() + 1, ++k) {
    const std::size_t held = offset - from;
    if (held < cuts.part_bytes / 4 || !allowed[k]) continue;
    if (held < 4 * cuts.part_bytes && std::hash<std::string_view>{}(lines[k]) % cuts.spread != 0) continue;
    parts.push_back(text.substr(from, offset - from));
    from = offset;
  }
  parts.push_back(text.substr(from));
  return parts;
}

// The spread that gives parts of about `part_bytes` in a text.
PartCuts cuts_for(std::string_view text, const std::vector<char>& allowed, std::size_t part_bytes) {
  const auto cuttable = static_cast<std::size_t>(std::count(allowed.begin(), allowed.end(), 1));
  const std::size_t parts = std::max<std::size_t>(1, text.size() / std::max<std::size_t>(1, part_bytes));
  return {part_bytes, std::max<std::size_t>(1, cuttable / parts)};
}

// Whether every part with `parse` set parses clean, those parsed at once.
bool parts_parse_clean(const Grammar& g, const std::vector<std::string_view>& parts, const std::vector<char>& parse) {
  std::vector<std::size_t> asked;
  for (std::size_t i = 0; i < parts.size(); ++i)
    if (parse[i]) asked.push_back(i);
  std::vector<char> clean(asked.size(), 0);
  parallel_for(asked.size(), [&](std::size_t n) {
    const std::size_t i = asked[n];
    TSParser* parser = ts_parser_new();
    if (!parser) return;
    Tree tree;
    if (ts_parser_set_language(parser, g.language()))
      tree.reset(ts_parser_parse_string(parser, nullptr, parts[i].data(), static_cast<uint32_t>(parts[i].size())));
    ts_parser_delete(parser);
    // A part that cannot be read here (no memory for its keyword places)
    // leaves the answer to the whole parse.
    try {
      clean[n] = tree && !first_error_in(tree.get()) && !first_python_fault(tree.get(), parts[i]) &&
                 !first_late_future_import(tree.get(), i > 0) && (i > 0 || !first_loose_docstring(tree.get()));
    } catch (const std::exception&) {
      clean[n] = 0;
    }
  });
  return std::all_of(clean.begin(), clean.end(), [](char c) { return c != 0; });
}

bool python_grammar(std::string_view grammar, std::string_view text, std::size_t part_bytes) {
  const Grammar* g = grammar_named(grammar);
  return g && g->name == "python" && part_bytes > 0 && text.size() <= UINT32_MAX;
}

}  // namespace

bool parses_clean_in_parts(std::string_view grammar, std::string_view text, std::size_t part_bytes) {
  if (!python_grammar(grammar, text, part_bytes)) return false;
  const std::vector<std::string_view> lines = merge_lines(text);
  const std::vector<char> allowed = cut_lines(lines, line_starts(lines, Language::Python));
  const auto parts = python_parts(text, lines, allowed, cuts_for(text, allowed, part_bytes));
  return parts.size() > 1 && parts_parse_clean(*grammar_named(grammar), parts, std::vector<char>(parts.size(), 1));
}

namespace {

// Whether a merged Python text parses, or one of its versions does not,
// as far as its parts can tell: true only when it was cut and each part
// parses clean or is a part of a version.
//
// A part of a version (cut as python_cut_before allows) is a sequence of
// that version's top-level statements: when the version parses, so does
// the part on its own, by the argument above read backwards (for a text
// that parses, the lexing reads its strings and brackets as the grammar
// does, so its cuts stand between statements). So a merged part that is a
// part of a version either parses or that version does not; in both cases
// the merge is not to blame, and only the other parts are parsed: those
// where the sides' edits meet, not the long stretches one side or neither
// changed. (A future import, which may stand only at the top, is the one
// statement whose answer depends on what comes before: no part starts with
// one, so one in a part after its first statement is late wherever the
// part stands.)
struct CutLines {
  std::vector<char> of;
};

bool parses_or_a_version_fails_in_parts(MergeTexts& texts, std::string_view grammar,
                                        const std::array<std::string_view, 3>& versions, std::string_view merged,
                                        std::size_t part_bytes) {
  if (!python_grammar(grammar, merged, part_bytes)) return false;
  // Each text's cut lines are worked out once: the merged text's both
  // give the spread and cut it.
  const auto allowed = [&](std::string_view text) -> const std::vector<char>& {
    return texts.derived<CutLines>(text, [&] { return CutLines{cut_lines(texts.lines(text), line_starts(texts, text))}; })
        .of;
  };
  const std::vector<char>& merged_cuts = allowed(merged);
  const PartCuts cuts = cuts_for(merged, merged_cuts, part_bytes);
  const std::vector<std::string_view> parts = python_parts(merged, texts.lines(merged), merged_cuts, cuts);
  if (parts.size() < 2) return false;
  std::unordered_set<std::string_view> held;
  for (std::string_view version : versions) {
    if (version.size() > UINT32_MAX) continue;
    for (std::string_view part : python_parts(version, texts.lines(version), allowed(version), cuts)) held.insert(part);
  }
  std::vector<char> parse(parts.size(), 1);
  for (std::size_t i = 0; i < parts.size(); ++i) parse[i] = held.contains(parts[i]) ? 0 : 1;
  return parts_parse_clean(*grammar_named(grammar), parts, parse);
}

}  // namespace

std::string syntax_problem(std::string_view file_path, std::string_view base, std::string_view left,
                           std::string_view right, std::string_view merged) {
  MergeTexts texts(file_path);
  return syntax_problem(texts, base, left, right, merged);
}

std::string syntax_problem(MergeTexts& texts, std::string_view base, std::string_view left, std::string_view right,
                           std::string_view merged) {
  const std::string_view grammar = ParsedText::grammar_for_path(texts.file_path());
  if (grammar.empty()) return {};
  // A merge that is one of its versions parses as that version does: not
  // the merge's fault, whatever the grammar says.
  if (merged == base || merged == left || merged == right) return {};
  // The versions differ from each other by what one side changed: each
  // parses from the tree of the one nearest it.
  std::vector<KeptTree> kept;
  const auto parsed = [&](std::string_view text) {
    const KeptTree* near = nullptr;
    std::size_t nearest = SIZE_MAX;
    for (const KeptTree& k : kept) {
      const TSInputEdit e = edit_between(k.text, text);
      const std::size_t span = std::size_t{e.old_end_byte} + e.new_end_byte - 2 * std::size_t{e.start_byte};
      if (span < nearest) {
        nearest = span;
        near = &k;
      }
    }
    TSTree* tree = nullptr;
    auto result = ParsedText::parse_in(grammar, text, near ? near->tree.get() : nullptr,
                                       near ? near->text : std::string_view(), &tree);
    if (tree) kept.push_back({text, Tree(tree)});
    return result;
  };
  // A long text is parsed in parts at once, but for the parts a version
  // holds; where a part does not parse, the whole text is, for the answer
  // and the place of its fault.
  if (merged.size() >= 2 * kLeastPart &&
      parses_or_a_version_fails_in_parts(texts, grammar, {base, left, right}, merged, kPart))
    return {};
  const auto result = parsed(merged);
  if (!result) return {};
  // A loose docstring is refused only when the merge made it: a version
  // that has one is read the same way.
  const bool faulty = result->has_error();
  if (!faulty && !result->loose_docstring_line()) return {};
  for (std::string_view input : {left, right, base}) {
    const auto tree = parsed(input);
    if (!tree || tree->has_error() || (!faulty && tree->loose_docstring_line())) return {};
  }
  // The person never sees the merged text: name its failing line by its
  // text and where that text stands in the sides' files.
  const auto lines = merge_lines(merged);
  const std::size_t at = (faulty ? result->first_error_line() : result->loose_docstring_line()).value_or(1);
  const std::string_view line = at >= 1 && at <= lines.size() ? lines[at - 1] : std::string_view();
  const std::string spot = text::trim(line).empty() ? std::string("where the two sides' changes meet")
                                                    : "at " + line_in_sides(line, base, left, right);
  if (!faulty)
    return fmt::format(
        "the merged file's docstring stands below its future imports {}, where Python reads it as no docstring; "
        "merge the edits there by hand",
        spot);
  return fmt::format(
      "the merged file does not parse {} although the base and both sides parse; merge the edits there by hand",
      spot);
}

}  // namespace zorv
