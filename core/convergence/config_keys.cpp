#include "core/convergence/config_keys.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <optional>

#include <fmt/format.h>

#include "core/convergence/cleanup.hpp"
#include "core/convergence/code_keys.hpp"
#include "core/convergence/diff3.hpp"
#include "core/foundation/language.hpp"
#include "core/foundation/text.hpp"

namespace zorv {

void keep_most(KeyCounts& out, const std::string& place, const std::map<std::string, std::size_t>& keys) {
  for (const auto& [key, n] : keys) {
    std::size_t& most = out[{place, key}];
    most = std::max(most, n);
  }
}

std::string config_collapsed(std::string_view s) {
  std::string out;
  for (const char c : text::trim(s)) {
    const bool space = c == ' ' || c == '\t';
    if (space && (out.empty() || out.back() == ' ')) continue;
    out += space ? ' ' : c;
  }
  return out;
}

// A line without its comment ("#" or "//" outside quotes), trimmed.
std::string_view config_code_of(std::string_view line, bool hash_comments) {
  for (std::size_t k = 0; k < line.size(); ++k) {
    const char c = line[k];
    if (c == '"' || c == '\'') {
      for (++k; k < line.size() && line[k] != c; ++k)
        if (line[k] == '\\') ++k;
    } else if ((hash_comments && c == '#') || (c == '/' && k + 1 < line.size() && line[k + 1] == '/')) {
      return text::trim(line.substr(0, k));
    }
  }
  return text::trim(line);
}

namespace {

std::string collapsed(std::string_view s) { return config_collapsed(s); }
std::string_view code_of(std::string_view line, bool hash_comments) { return config_code_of(line, hash_comments); }

using Keys = std::map<std::string, std::size_t>;

// One block of the keys each line of a text gives.
template <class KeysOf>
KeyCounts keys_by_line(std::string_view text, const char* place, KeysOf keys_of) {
  Keys keys;
  for (const std::string_view line : text::split_lines(text)) keys_of(line, keys);
  KeyCounts out;
  keep_most(out, place, keys);
  return out;
}

bool word_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

std::string_view leading_word(std::string_view s) {
  std::size_t end = 0;
  while (end < s.size() && word_char(s[end])) ++end;
  return s.substr(0, end);
}


std::string_view file_name(std::string_view path) {
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// The function a file-level C line declares or defines ("int f(int a);",
// "static int f(void) {"): the word before its first "(", with a type
// written before it. Empty for any other line.
std::string_view c_function(std::string_view t) {
  if (t.starts_with("typedef") || t.starts_with("return") || t.starts_with('#')) return {};
  const std::size_t paren = t.find('(');
  const std::size_t eq = t.find('=');
  if (paren == std::string_view::npos || (eq != std::string_view::npos && eq < paren)) return {};
  const std::string_view head = text::trim_end(t.substr(0, paren));
  std::size_t from = head.size();
  while (from > 0 && word_char(head[from - 1])) --from;
  const std::string_view name = head.substr(from);
  const std::string_view type = text::trim_end(head.substr(0, from));
  if (name.empty() || type.empty() || std::isdigit(static_cast<unsigned char>(name.front())) ||
      type.find_first_of("{};") != std::string_view::npos)
    return {};
  for (const std::string_view keyword : {"if", "while", "for", "switch", "return", "sizeof", "do", "else"})
    if (name == keyword) return {};
  return name;
}

// The brace depth of C code, where an `extern "C" {` block opens no scope
// of its own: what it declares stands at file level.
class CDepth {
 public:
  std::size_t depth() const { return static_cast<std::size_t>(std::ranges::count(open_, false)); }
  void step(std::string_view t) {
    bool linkage = t.starts_with("extern \"C\"");
    for (const char c : t) {
      if (c == '{') {
        open_.push_back(linkage);
        linkage = false;
      } else if (c == '}' && !open_.empty()) {
        open_.pop_back();
      }
    }
  }

 private:
  std::vector<bool> open_;  // each open block, whether it is a linkage block
};

// C: within each branch of a conditional ("#if" to "#else" to "#endif")
// the macros it defines, and at file level the functions it declares and
// defines and the structs, unions and enums it defines.
KeyCounts c_counts(std::string_view text) {
  struct Branch {
    std::string place;
    Keys keys;
  };
  KeyCounts out;
  std::vector<Branch> open = {{"", {}}};
  CDepth depth;
  for_each_c_line(text, [&](std::size_t, std::string_view t, bool directive) {
    if (directive) {
      if (t.starts_with("if")) {
        open.push_back({open.back().place + "/" + collapsed(t), {}});
      } else if (t.starts_with("el")) {
        keep_most(out, open.back().place, open.back().keys);
        open.back().keys.clear();
      } else if (t.starts_with("endif") && open.size() > 1) {
        keep_most(out, open.back().place, open.back().keys);
        open.pop_back();
      } else if (t.starts_with("define")) {
        const std::string_view name = leading_word(text::trim_start(t.substr(6)));
        if (!name.empty()) ++open.back().keys["macro " + std::string(name)];
      }
      return;
    }
    if (depth.depth() == 0) {
      if (const std::string_view name = c_function(t); !name.empty()) {
        ++open.back().keys[(t.ends_with(';') ? "declares " : "defines ") + std::string(name)];
      } else if (t.ends_with('{') && t.find('=') == std::string_view::npos) {
        for (const std::string_view kw : {"struct ", "union ", "enum "})
          if (t.starts_with(kw)) ++open.back().keys[collapsed(t.substr(0, t.size() - 1))];
      }
    }
    depth.step(t);
  });
  while (!open.empty()) {
    keep_most(out, open.back().place, open.back().keys);
    open.pop_back();
  }
  // And what is read of blocks in every brace language: case labels,
  // designated initialisers, struct and enum members.
  for (const auto& [at, n] : brace_code_counts(text, false)) out[{"code" + at.first, at.second}] = n;
  return out;
}

// How a format of blocks in braces gives keys: a block's header among the
// keys of the block around it, a line among its own block's.
struct BlockReader {
  bool hash_comments;
  std::string (*header_key)(std::string_view header);
  std::vector<std::string> (*line_keys)(std::string_view line);
  bool (*shares_parent)(std::string_view header);  // a block whose lines count in the one around it
};

// Blocks opened by a line ending in "{" and closed by a line starting
// with "}"; heredocs ("<<EOF" to "EOF") are passed over.
KeyCounts block_counts(std::string_view text, const BlockReader& reader) {
  struct Block {
    std::string place;
    Keys keys;
    std::size_t counts_in;  // the block whose keys its lines add to
  };
  KeyCounts out;
  std::vector<Block> open = {{"", {}, 0}};
  std::string heredoc;
  for (const std::string_view line : text::split_lines(text)) {
    if (!heredoc.empty()) {
      if (text::trim(line) == heredoc) heredoc.clear();
      continue;
    }
    const std::string_view t = code_of(line, reader.hash_comments);
    if (const std::size_t at = t.find("<<"); at != std::string_view::npos) {
      std::string_view tag = t.substr(at + 2);
      if (tag.starts_with('-') || tag.starts_with('~')) tag.remove_prefix(1);
      heredoc = std::string(leading_word(tag));
    }
    Keys& into = open[open.back().counts_in].keys;
    if (t.starts_with('}')) {
      if (open.size() > 1) {
        keep_most(out, open.back().place, open.back().keys);
        open.pop_back();
      }
      continue;
    }
    const std::size_t brace = t.find('{');
    if (brace != std::string_view::npos) {
      const std::string_view header = text::trim(t.substr(0, brace));
      if (std::string key = reader.header_key(header); !key.empty()) ++into[key];
      if (t.ends_with('{')) {
        const std::size_t parent = open.size() - 1;
        open.push_back({open.back().place + "/" + collapsed(header), {}, 0});
        open.back().counts_in = reader.shares_parent(header) ? open[parent].counts_in : open.size() - 1;
      }
      continue;
    }
    for (std::string& key : reader.line_keys(t)) ++into[key];
  }
  while (!open.empty()) {
    keep_most(out, open.back().place, open.back().keys);
    open.pop_back();
  }
  return out;
}

bool never(std::string_view) { return false; }

// Terraform: labelled blocks ("resource \"a\" \"b\"") and attributes
// ("name = ..."), each once in a block; unlabelled blocks may repeat.
std::string hcl_attribute(std::string_view t) {
  const std::string_view name = leading_word(t);
  const std::string_view rest = text::trim_start(t.substr(name.size()));
  if (name.empty() || !rest.starts_with('=') || rest.starts_with("==")) return {};
  return std::string(name);
}
std::string hcl_header(std::string_view header) {
  if (std::string attribute = hcl_attribute(header); !attribute.empty()) return attribute;
  return header.find('"') == std::string_view::npos ? std::string() : collapsed(header);
}
std::vector<std::string> hcl_line(std::string_view t) {
  std::string key = hcl_attribute(t);
  return key.empty() ? std::vector<std::string>{} : std::vector<std::string>{std::move(key)};
}
// Every locals block of a module shares one namespace.
bool hcl_shares_parent(std::string_view header) { return header == "locals"; }
constexpr BlockReader kHcl = {true, hcl_header, hcl_line, hcl_shares_parent};
KeyCounts hcl_counts(std::string_view text) { return block_counts(text, kHcl); }

// Protobuf: each message's fields by name and by number (a "oneof"'s
// fields are the message's), its nested messages, a service's methods.
std::string proto_header(std::string_view header) {
  for (const std::string_view kw : {"message ", "enum ", "service ", "oneof "})
    if (header.starts_with(kw)) return collapsed(header);
  return {};
}
std::vector<std::string> proto_line(std::string_view t) {
  if (t.starts_with("rpc ")) return {"rpc " + std::string(leading_word(text::trim_start(t.substr(4))))};
  if (t.starts_with("reserved ")) {
    std::vector<std::string> out;
    for (std::string_view rest = t.substr(9);;) {
      const std::size_t comma = rest.find_first_of(",;");
      const std::string_view item = text::trim(rest.substr(0, comma));
      if (!item.empty() && std::ranges::all_of(item, [](char c) { return std::isdigit(static_cast<unsigned char>(c)); }))
        out.push_back("= " + std::string(item));
      if (comma == std::string_view::npos || rest[comma] == ';') break;
      rest.remove_prefix(comma + 1);
    }
    return out;
  }
  for (const std::string_view kw : {"option ", "syntax", "edition", "package ", "import "})
    if (t.starts_with(kw)) return {};
  const std::size_t eq = t.find('=');
  if (eq == std::string_view::npos || !t.ends_with(';')) return {};
  const std::string_view left = text::trim_end(t.substr(0, eq));
  std::size_t from = left.size();
  while (from > 0 && word_char(left[from - 1])) --from;
  const std::string_view number = leading_word(text::trim_start(t.substr(eq + 1)));
  if (from == left.size() || number.empty()) return {};
  return {"field " + std::string(left.substr(from)), "= " + std::string(number)};
}
bool proto_oneof(std::string_view header) { return header.starts_with("oneof "); }
constexpr BlockReader kProto = {false, proto_header, proto_line, proto_oneof};
KeyCounts proto_counts(std::string_view text) { return block_counts(text, kProto); }

// nginx: a block named by its arguments ("location /api/", "upstream app")
// once in the block around it; "server" and other bare blocks repeat.
std::string nginx_header(std::string_view header) {
  const std::string h = collapsed(header);
  return h.find(' ') == std::string::npos ? std::string() : h;
}
// nginx: a directive that takes one value in a block ("root",
// "client_max_body_size"); a second is refused as a duplicate.
std::vector<std::string> nginx_line(std::string_view t) {
  static constexpr std::string_view kOnce[] = {
      "root", "alias", "client_max_body_size", "proxy_pass", "try_files", "expires", "keepalive_timeout",
      "proxy_read_timeout", "proxy_connect_timeout", "proxy_send_timeout", "gzip", "sendfile", "autoindex",
      "default_type", "charset", "server_tokens", "ssl_protocols", "ssl_ciphers", "fastcgi_pass", "uwsgi_pass"};
  const std::string_view word = t.substr(0, t.find_first_of(" \t"));
  if (!t.ends_with(';') || std::ranges::find(kOnce, word) == std::end(kOnce)) return {};
  return {"directive " + std::string(word)};
}
constexpr BlockReader kNginx = {true, nginx_header, nginx_line, never};
KeyCounts nginx_counts(std::string_view text) { return block_counts(text, kNginx); }

// A requirements list: each package once (per environment marker), its
// name compared as pip compares them.
KeyCounts requirements_counts(std::string_view text) {
  Keys keys;
  for (const std::string_view line : text::split_lines(text)) {
    const std::string_view t = code_of(line, true);
    if (t.empty() || t.starts_with('-') || t.find("://") != std::string_view::npos) continue;
    const std::size_t end = std::min(t.find_first_of("=<>!~[ ;@("), t.size());
    std::string name;
    for (const char c : t.substr(0, end))
      name += c == '_' || c == '.' ? '-' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (const std::size_t semi = t.find(';'); semi != std::string_view::npos) name += "; " + collapsed(t.substr(semi + 1));
    if (!name.empty()) ++keys[name];
  }
  KeyCounts out;
  keep_most(out, "packages", keys);
  return out;
}

// go.mod: the modules each directive (require, replace, exclude) names,
// in blocks "require (" ... ")" or on one line.
KeyCounts go_mod_counts(std::string_view text) {
  std::map<std::string, Keys> by_directive;
  std::string block;
  for (const std::string_view line : text::split_lines(text)) {
    std::string_view t = code_of(line, false);
    if (t.empty()) continue;
    if (!block.empty() && t == ")") {
      block.clear();
      continue;
    }
    std::string directive = block;
    if (block.empty()) {
      const std::string_view word = leading_word(t);
      if (word != "require" && word != "replace" && word != "exclude") continue;
      t = text::trim_start(t.substr(word.size()));
      if (t == "(") {
        block = std::string(word);
        continue;
      }
      directive = std::string(word);
    }
    const std::size_t arrow = t.find("=>");
    const std::string_view what = directive == "replace" ? t.substr(0, arrow) : t.substr(0, t.find_first_of(" \t"));
    if (!text::trim(what).empty()) ++by_directive[directive][collapsed(what)];
  }
  KeyCounts out;
  for (const auto& [directive, keys] : by_directive) keep_most(out, directive, keys);
  return out;
}

// The value of an attribute in a tag's text ("x" of id="x"), or empty.
std::string attribute(std::string_view tag, std::string_view name) {
  for (std::size_t at = tag.find(name); at != std::string_view::npos; at = tag.find(name, at + 1)) {
    if (at == 0 || (tag[at - 1] != ' ' && tag[at - 1] != '\t')) continue;
    std::string_view rest = tag.substr(at + name.size());
    if (!rest.starts_with("=\"") && !rest.starts_with("='")) continue;
    const char quote = rest[1];
    rest.remove_prefix(2);
    return std::string(rest.substr(0, rest.find(quote)));
  }
  return {};
}

// XML written one element to a line: the elements of each parent by
// their identity, an "id", "name" or "Include" attribute, or (a Maven
// dependency, plugin, module) their groupId and artifactId.
KeyCounts xml_counts(std::string_view text) {
  struct Element {
    std::string tag, place, id, group, artifact;
    Keys keys;
    bool conditioned = false;
  };
  KeyCounts out;
  Keys properties;
  std::vector<Element> open = {{"", "", "", "", "", {}}};
  const auto identity = [](const Element& e) -> std::string {
    if (!e.id.empty()) return e.tag + " " + e.id;
    if (!e.artifact.empty()) return e.tag + " " + e.group + ":" + e.artifact;
    return {};
  };
  for (const std::string_view line : text::split_lines(text)) {
    const std::string_view t = text::trim(line);
    if (!t.starts_with('<') || t.starts_with("<!") || t.starts_with("<?")) continue;
    if (t.starts_with("</")) {
      if (open.size() > 1) {
        Element done = std::move(open.back());
        open.pop_back();
        keep_most(out, done.place, done.keys);
        if (std::string key = identity(done); !key.empty()) ++open.back().keys[key];
      }
      continue;
    }
    const std::string_view tag = leading_word(t.substr(1));
    const std::size_t close = t.find('>');
    if (tag.empty() || close == std::string_view::npos) continue;
    const std::string_view head = t.substr(0, close);
    std::string id = attribute(head, "id");
    if (id.empty()) id = attribute(head, "name");
    // An MSBuild item (a package, a source, a project reference) is known
    // by what it includes.
    if (id.empty()) id = attribute(head, "Include");
    if (id.empty()) id = attribute(head, "android:name");  // an Android manifest's permissions and components
    const std::size_t end_tag = t.find("</");
    // HTML's void elements ("<meta ...>", "<br>") have no end tag.
    static constexpr std::string_view kVoid[] = {"area", "base", "br", "col", "embed", "hr", "img", "input",
                                                 "link", "meta", "source", "track", "wbr"};
    const bool is_void = std::ranges::find(kVoid, text::to_lower(tag)) != std::end(kVoid);
    if (head.ends_with('/') || end_tag != std::string_view::npos || is_void) {
      // A whole element on the line: a value of its parent, or a leaf; a
      // Maven property is known by its name.
      if (end_tag != std::string_view::npos && id.empty()) {
        const std::string value(t.substr(close + 1, end_tag - close - 1));
        if (tag == "groupId") open.back().group = value;
        else if (tag == "artifactId") open.back().artifact = value;
        else if (open.back().tag == "properties") ++open.back().keys[std::string(tag)];
        // MSBuild: a property set in any unconditioned group of the file
        // is one property, the later setting wins.
        else if (open.back().tag == "PropertyGroup" && !open.back().conditioned &&
                 attribute(head, "Condition").empty())
          ++properties[std::string(tag)];
      } else if (!id.empty()) {
        ++open.back().keys[std::string(tag) + " " + id];
      }
      continue;
    }
    open.push_back({std::string(tag), open.back().place + "/" + std::string(tag), std::move(id), "", "", {},
                    !attribute(head, "Condition").empty()});
  }
  keep_most(out, "[properties]", properties);
  while (!open.empty()) {
    keep_most(out, open.back().place, open.back().keys);
    open.pop_back();
  }
  return out;
}

// A Java properties file: each key once. A key ends at its first "=",
// ":" or white space not escaped; a line ending in "\" goes on.
KeyCounts properties_counts(std::string_view text) {
  Keys keys;
  bool continued = false;
  for (const std::string_view line : text::split_lines(text)) {
    const std::string_view t = text::trim(line);
    const bool continues = continued;
    continued = t.ends_with('\\');
    if (continues || t.empty() || t.starts_with('#') || t.starts_with('!')) continue;
    std::size_t end = 0;
    while (end < t.size() && t[end] != '=' && t[end] != ':' && t[end] != ' ' && t[end] != '\t') end += t[end] == '\\' ? 2 : 1;
    ++keys[std::string(t.substr(0, std::min(end, t.size())))];
  }
  KeyCounts out;
  keep_most(out, "keys", keys);
  return out;
}

// A file of one rule a line whose first word is the path pattern it
// applies to (CODEOWNERS, .gitattributes): where a pattern stands twice
// the later rule silently wins.
KeyCounts pattern_rule_counts(std::string_view text) {
  return keys_by_line(text, "patterns", [](std::string_view line, Keys& keys) {
    const std::string_view t = text::trim(line);
    if (t.empty() || t.starts_with('#')) return;
    ++keys[std::string(t.substr(0, t.find_first_of(" \t")))];
  });
}

// The words of a text split at blanks and tabs.
std::vector<std::string_view> blank_words(std::string_view t) {
  std::vector<std::string_view> out;
  for (std::size_t i = t.find_first_not_of(" \t"); i != std::string_view::npos; i = t.find_first_not_of(" \t", i)) {
    const std::size_t end = std::min(t.find_first_of(" \t", i), t.size());
    out.push_back(t.substr(i, end - i));
    i = end;
  }
  return out;
}

// Apple ".strings": each "key" = "value"; once (the later wins).
KeyCounts apple_strings_counts(std::string_view text) {
  return keys_by_line(text, "strings", [](std::string_view line, Keys& keys) {
    const std::string_view t = text::trim(line);
    if (!t.starts_with('"')) return;
    const std::size_t end = t.find('"', 1);
    if (end != std::string_view::npos && text::trim_start(t.substr(end + 1)).starts_with('='))
      ++keys[std::string(t.substr(0, end + 1))];
  });
}

// A property list: the keys of each dictionary, placed by the keys that
// lead to it.
KeyCounts plist_counts(std::string_view text) {
  KeyCounts out;
  std::vector<std::pair<std::string, Keys>> open;  // each open dictionary's place and keys
  std::string last_key;
  for (const std::string_view line : text::split_lines(text)) {
    const std::string_view t = text::trim(line);
    if (t.starts_with("<key>") && t.find("</key>") != std::string_view::npos) {
      last_key = std::string(t.substr(5, t.find("</key>") - 5));
      if (!open.empty()) ++open.back().second[last_key];
    } else if (t == "<dict>") {
      open.emplace_back((open.empty() ? std::string() : open.back().first) + "/" + last_key, Keys{});
    } else if (t == "</dict>" && !open.empty()) {
      keep_most(out, open.back().first, open.back().second);
      open.pop_back();
    }
  }
  return out;
}

// BibTeX: each entry's key once in the file ("@article{knuth1984,").
KeyCounts bib_counts(std::string_view text) {
  return keys_by_line(text, "entries", [](std::string_view line, Keys& keys) {
    const std::string_view t = text::trim(line);
    const std::size_t brace = t.find('{');
    if (!t.starts_with('@') || brace == std::string_view::npos) return;
    const std::string type = text::to_lower(text::trim(t.substr(1, brace - 1)));
    if (type == "string" || type == "comment" || type == "preamble") return;
    const std::string_view key = text::trim(t.substr(brace + 1, t.find(',', brace) - brace - 1));
    if (!key.empty()) ++keys[text::to_lower(key)];
  });
}

// AsciiDoc: each anchor ("[[id]]", "[[id, text]]", "[#id.role]") once.
KeyCounts asciidoc_counts(std::string_view text) {
  return keys_by_line(text, "anchors", [](std::string_view line, Keys& keys) {
    const std::string_view t = text::trim(line);
    std::string_view id;
    if (t.starts_with("[[") && t.find("]]") != std::string_view::npos) id = t.substr(2, t.find_first_of(",]", 2) - 2);
    else if (t.starts_with("[#") && t.ends_with(']')) id = t.substr(2, t.find_first_of(".%,]", 2) - 2);
    if (!text::trim(id).empty()) ++keys["anchor " + std::string(text::trim(id))];
  });
}

// A crontab: each command once; one given two schedules runs on both.
KeyCounts crontab_counts(std::string_view text) {
  return keys_by_line(text, "jobs", [](std::string_view line, Keys& keys) {
    const std::string_view t = text::trim(line);
    if (t.empty() || t.starts_with('#')) return;
    const auto words = blank_words(t);
    // A setting ("MAILTO=...") holds for the lines after it: it may change.
    if (words.front().find('=') != std::string_view::npos) return;
    const std::size_t schedule = words.front().starts_with('@') ? 1 : 5;
    if (words.size() <= schedule) return;
    const std::size_t from = static_cast<std::size_t>(words[schedule].data() - t.data());
    ++keys["command " + collapsed(t.substr(from))];
  });
}

// A hosts table: each name at one address.
KeyCounts hosts_counts(std::string_view text) {
  return keys_by_line(text, "names", [](std::string_view line, Keys& keys) {
    const auto words = blank_words(code_of(line, true));
    for (std::size_t w = 1; w < words.size(); ++w) ++keys[text::to_lower(words[w])];
  });
}

// An fstab: each mount point once.
KeyCounts fstab_counts(std::string_view text) {
  return keys_by_line(text, "mounts", [](std::string_view line, Keys& keys) {
    const auto words = blank_words(code_of(line, true));
    if (words.size() >= 3 && words[1] != "none" && words[1] != "swap") ++keys["mount " + std::string(words[1])];
  });
}

// An OpenSSH client configuration: each "Host" pattern list once (the
// first value found for an option wins, so a second block of one host is
// partly dead).
KeyCounts ssh_config_counts(std::string_view text) {
  return keys_by_line(text, "hosts", [](std::string_view line, Keys& keys) {
    const std::string_view t = code_of(line, true);
    if (t.size() > 5 && text::to_lower(t.substr(0, 5)) == "host " ) ++keys["Host " + collapsed(t.substr(5))];
  });
}

// An Xcode build settings file: each setting once for each condition
// ("SDKROOT[sdk=macosx*]"); the later line wins.
KeyCounts xcconfig_counts(std::string_view text) {
  return keys_by_line(text, "settings", [](std::string_view line, Keys& keys) {
    const std::string_view t = code_of(line, false);
    const std::size_t eq = t.find('=');
    if (t.empty() || t.starts_with('#') || eq == std::string_view::npos) return;
    std::string key = collapsed(t.substr(0, eq));
    if (key.find("$(inherited)") == std::string::npos) ++keys[std::move(key)];
  });
}

// Vim script: the mappings a file makes outside a buffer, by mode and
// keys ("nnoremap <leader>g" and "nmap <leader>g" map one key twice), and
// the options it sets to a value.
KeyCounts vim_counts(std::string_view text) {
  return keys_by_line(text, "mappings", [](std::string_view line, Keys& keys) {
    const auto words = blank_words(text::trim(line));
    if (words.empty() || (words.front() != "set" && words.front() != "se" && (!words.front().ends_with("map") ||
                                                                            words.front().find("unmap") != std::string_view::npos)))
      return;
    std::string_view command = words.front();
    if (command == "set" || command == "se") {
      // "set shiftwidth=2": the later setting wins; "+=" adds to one.
      for (std::size_t w = 1; w < words.size(); ++w)
        if (const std::size_t eq = words[w].find_first_of("=:"); eq != std::string_view::npos && eq > 0 &&
                                                                  std::string_view("+-^").find(words[w][eq - 1]) == std::string_view::npos)
          ++keys["set " + std::string(words[w].substr(0, eq))];
      return;
    }
    if (command.ends_with("noremap")) command.remove_suffix(7);
    else command.remove_suffix(3);
    if (command.size() > 1 || (command.size() == 1 && std::string_view("nvxsoictl").find(command) == std::string_view::npos))
      return;
    std::size_t w = 1;
    bool buffer = false;
    static constexpr std::string_view kOptions[] = {"<buffer>", "<nowait>", "<silent>", "<special>",
                                                    "<script>", "<expr>",   "<unique>"};
    for (; w < words.size() && std::ranges::find(kOptions, words[w]) != std::end(kOptions); ++w)
      buffer = buffer || words[w] == "<buffer>";
    if (buffer || w >= words.size()) return;
    ++keys[fmt::format("map {} {}", command.empty() ? "nvo" : command, words[w])];
  });
}

}  // namespace

// Neovim's Lua keymaps outside a buffer ("vim.keymap.set("n", "<leader>f",
// ...)", a table of modes for several), by mode and keys as Vim's mappings,
// and the options set at its top level.
KeyCounts lua_keymap_counts(std::string_view text) {
  return keys_by_line(text, "mappings", [](std::string_view line, Keys& keys) {
    std::string_view t = text::trim(line);
    // An option set at the top level ("vim.opt.tabstop = 4"): the later wins.
    for (const std::string_view scope : {"vim.opt.", "vim.o.", "vim.g."})
      if (const std::size_t eq = t.find('=');
          line.starts_with(scope) && eq != std::string_view::npos && !t.substr(eq).starts_with("=="))
        ++keys[fmt::format("option {}", text::trim(t.substr(0, eq)))];
    bool found = false;
    for (const std::string_view call : {"vim.keymap.set(", "vim.api.nvim_set_keymap("})
      if (t.starts_with(call)) t.remove_prefix(call.size()), found = true;
    if (!found || t.find("buffer") != std::string_view::npos) return;
    std::vector<std::string_view> modes;
    std::string_view rest = text::trim_start(t);
    const auto quoted = [](std::string_view& r) -> std::optional<std::string_view> {
      r = text::trim_start(r);
      if (r.empty() || (r.front() != '"' && r.front() != '\'')) return std::nullopt;
      const std::size_t end = r.find(r.front(), 1);
      if (end == std::string_view::npos) return std::nullopt;
      const std::string_view out = r.substr(1, end - 1);
      r.remove_prefix(end + 1);
      r = text::trim_start(r);
      if (r.starts_with(',')) r.remove_prefix(1);
      return out;
    };
    if (rest.starts_with('{')) {
      rest.remove_prefix(1);
      while (const auto mode = quoted(rest)) modes.push_back(*mode);
      rest = text::trim_start(rest);
      if (!rest.starts_with('}')) return;
      rest = text::trim_start(rest.substr(1));
      if (rest.starts_with(',')) rest.remove_prefix(1);
    } else if (const auto mode = quoted(rest)) {
      modes.push_back(*mode);
    }
    const auto lhs = quoted(rest);
    if (!lhs) return;
    for (const std::string_view mode : modes) ++keys[fmt::format("map {} {}", mode.empty() ? "nvo" : mode, *lhs)];
  });
}

// Nix: each attribute path an attribute set defines, nested sets and dotted
// names read as one ("inputs = { a.url = ...; }" and "inputs.a.url = ..."
// both define "inputs.a.url"); Nix refuses a path defined twice. Lists and
// indented strings are passed over.
KeyCounts nix_attribute_counts(std::string_view text) {
  struct Scope {
    std::size_t place;
    std::string prefix;
  };
  std::vector<Scope> scopes = {{0, ""}};
  std::map<std::size_t, Keys> keys;
  std::size_t places = 1;
  long list = 0;
  bool in_string = false;
  const auto braces = [&](std::string_view r) {
    for (const char c : r) {
      if (list > 0 || c == '[' || c == ']') {
        list = std::max(0L, list + (c == '[') - (c == ']'));
      } else if (c == '{') {
        scopes.push_back({places++, ""});
      } else if (c == '}' && scopes.size() > 1) {
        scopes.pop_back();
      }
    }
  };
  for (const std::string_view line : text::split_lines(text)) {
    const std::string_view t = code_of(line, true);
    const std::size_t quotes = [&] {
      std::size_t n = 0;
      for (std::size_t at = t.find("''"); at != std::string_view::npos; at = t.find("''", at + 2)) ++n;
      return n;
    }();
    if (in_string) {
      in_string = quotes % 2 == 0;
      continue;
    }
    if (quotes % 2 == 1) in_string = true;
    if (list > 0) {
      braces(t);
      continue;
    }
    std::size_t n = 0;
    while (n < t.size() && (std::isalnum(static_cast<unsigned char>(t[n])) || std::string_view("_-'.\"").find(t[n]) != std::string_view::npos))
      ++n;
    const std::string_view rest = text::trim_start(t.substr(n));
    if (n == 0 || !rest.starts_with('=') || rest.starts_with("==") || in_string) {
      if (t == "let" || t.starts_with("let ")) scopes.push_back({places++, ""});
      else if ((t == "in" || t.starts_with("in ")) && scopes.size() > 1) scopes.pop_back();
      if (!in_string) braces(t);
      continue;
    }
    std::string path = scopes.back().prefix + std::string(t.substr(0, n));
    const std::string_view value = text::trim(rest.substr(1));
    // A set opened at the end of the line continues the path.
    if (value.ends_with('{') && std::ranges::count(value, '{') == std::ranges::count(value, '}') + 1 &&
        value.find(':') == std::string_view::npos) {
      scopes.push_back({scopes.back().place, path + "."});
      continue;
    }
    ++keys[scopes.back().place][path];
    if (!in_string) braces(value);
  }
  KeyCounts out;
  for (const auto& [place, k] : keys) keep_most(out, fmt::format("set {}", place), k);
  return out;
}

namespace {

// Julia: the types a file defines and its methods by name and argument
// types ("area(s::Square)" and "area(sq::Square)" are one method).
KeyCounts julia_counts(std::string_view text) {
  return keys_by_line(text, "definitions", [](std::string_view line, Keys& keys) {
    std::string_view t = code_of(line, true);
    for (const std::string_view kw : {"mutable struct ", "struct ", "abstract type ", "primitive type "})
      if (t.starts_with(kw)) ++keys["type " + std::string(leading_word(text::trim_start(t.substr(kw.size()))))];
    const bool long_form = t.starts_with("function ");
    if (long_form) t = text::trim_start(t.substr(9));
    const std::string_view name = leading_word(t);
    if (name.empty() || name.size() >= t.size() || t[name.size()] != '(') return;
    const std::size_t close = t.find(')');
    if (close == std::string_view::npos || (!long_form && !text::trim_start(t.substr(close + 1)).starts_with('=')) ||
        t.substr(close + 1).starts_with("=="))
      return;
    std::string types;
    for (std::string_view args = t.substr(name.size() + 1, close - name.size() - 1); !args.empty();) {
      const std::string_view arg = text::trim(args.substr(0, args.find(',')));
      const std::size_t colon = arg.find("::");
      types += colon == std::string_view::npos ? std::string("Any") : std::string(text::trim(arg.substr(colon + 2)));
      types += ",";
      args = args.find(',') == std::string_view::npos ? std::string_view() : args.substr(args.find(',') + 1);
    }
    ++keys[fmt::format("method {}({})", name, types)];
  });
}

// The first argument of a CMake command call "name(arg ..." on a line, or
// empty.
std::string_view cmake_argument(std::string_view t, std::string_view command) {
  if (!t.starts_with(command)) return {};
  const std::string_view rest = text::trim_start(t.substr(command.size()));
  if (!rest.starts_with('(')) return {};
  const std::string_view arg = text::trim_start(rest.substr(1));
  return arg.substr(0, std::min(arg.find_first_of(" \t)"), arg.size()));
}

// CMake: the options a file declares and the targets it adds, each once.
KeyCounts cmake_counts(std::string_view text) {
  Keys keys;
  for (const std::string_view line : text::split_lines(text)) {
    const std::string_view t = code_of(line, true);
    for (const std::string_view command : {"option", "add_executable", "add_library"})
      if (const std::string_view arg = cmake_argument(t, command); !arg.empty())
        ++keys[std::string(command == "option" ? "option " : "target ") + std::string(arg)];
  }
  KeyCounts out;
  keep_most(out, "commands", keys);
  return out;
}

// Gradle: in each configuration of a dependencies block, a module
// ("group:artifact") once, whatever version it is given.
KeyCounts gradle_counts(std::string_view text) {
  Keys keys, plugins;
  int depth = 0, in_dependencies = -1, in_plugins = -1;
  for (const std::string_view line : text::split_lines(text)) {
    const std::string_view t = code_of(line, false);
    if (in_dependencies < 0 && t.starts_with("dependencies") && t.ends_with('{')) in_dependencies = depth;
    if (in_plugins < 0 && t.starts_with("plugins") && t.ends_with('{')) in_plugins = depth;
    // A plugin applied twice ("id("x") version "1"", "kotlin("jvm")",
    // "id 'x'") fails the build, at one version or two.
    if (in_plugins >= 0 && depth == in_plugins + 1) {
      const std::string_view kind = leading_word(t);
      const std::size_t quote = t.find_first_of("'\"");
      if (!kind.empty() && quote != std::string_view::npos)
        ++plugins[std::string(kind) + " " + std::string(t.substr(quote + 1, t.find(t[quote], quote + 1) - quote - 1))];
    }
    if (in_dependencies >= 0 && depth == in_dependencies + 1) {
      const std::string_view configuration = leading_word(t);
      const std::size_t quote = t.find_first_of("'\"");
      if (!configuration.empty() && quote != std::string_view::npos) {
        const std::string_view coordinate = t.substr(quote + 1, t.find(t[quote], quote + 1) - quote - 1);
        const std::size_t second = coordinate.find(':', coordinate.find(':') + 1);
        if (coordinate.find(':') != std::string_view::npos)
          ++keys[std::string(configuration) + " " + std::string(coordinate.substr(0, second))];
      }
    }
    for (const char c : t) depth = std::max(0, depth + (c == '{') - (c == '}'));
    if (in_dependencies >= 0 && depth <= in_dependencies) in_dependencies = -1;
    if (in_plugins >= 0 && depth <= in_plugins) in_plugins = -1;
  }
  KeyCounts out;
  keep_most(out, "dependencies", keys);
  keep_most(out, "plugins", plugins);
  return out;
}

bool is_cmake(std::string_view path) { return file_name(path) == "CMakeLists.txt" || path_extension(path) == "cmake"; }

bool is_requirements(std::string_view path) {
  const std::string_view name = file_name(path);
  return (name.starts_with("requirements") || name.ends_with("requirements.txt") || name == "constraints.txt") &&
         (name.ends_with(".txt") || name.ends_with(".in"));
}

bool looks_like_nginx(std::string_view text) {
  return text.find("server {") != std::string_view::npos || text.find("location ") != std::string_view::npos ||
         text.find("upstream ") != std::string_view::npos;
}

bool is_c(std::string_view path) {
  const std::string_view ext = path_extension(path);
  return ext == "c" || ext == "h";
}

// Names a C file defines: its macros and its file-level functions.
std::set<std::string> c_defined(std::string_view text) {
  std::set<std::string> out;
  for (const auto& [at, n] : c_counts(text)) {
    const std::string& key = at.second;
    for (const std::string_view kind : {"macro ", "declares ", "defines ", "field ", "constant "})
      if (key.starts_with(kind)) out.insert(key.substr(kind.size()));
  }
  return out;
}

// The words of a line, quotes taken off ("resource \"a\" \"b\" {").
std::vector<std::string> unquoted_words(std::string_view t) {
  std::vector<std::string> out;
  std::string word;
  for (const char c : t) {
    if (c == ' ' || c == '\t' || c == '{') {
      if (!word.empty()) out.push_back(std::move(word));
      word.clear();
    } else if (c != '"') {
      word += c;
    }
  }
  if (!word.empty()) out.push_back(std::move(word));
  return out;
}

// What Terraform code references a file's blocks by: "var.x", "module.m",
// "type.name", "data.type.name", "local.k".
std::set<std::string> hcl_defined(std::string_view text) {
  std::set<std::string> out;
  int depth = 0;
  bool in_locals = false;
  for (const std::string_view line : text::split_lines(text)) {
    const std::string_view t = code_of(line, true);
    const auto w = unquoted_words(t);
    if (depth == 0 && t.ends_with('{') && !w.empty()) {
      if (w[0] == "variable" && w.size() >= 2) out.insert("var." + w[1]);
      else if (w[0] == "module" && w.size() >= 2) out.insert("module." + w[1]);
      else if (w[0] == "resource" && w.size() >= 3) out.insert(w[1] + "." + w[2]);
      else if (w[0] == "data" && w.size() >= 3) out.insert("data." + w[1] + "." + w[2]);
      in_locals = w[0] == "locals";
    } else if (depth == 1 && in_locals) {
      if (std::string a = hcl_attribute(t); !a.empty()) out.insert("local." + a);
    }
    for (const char c : t) depth = std::max(0, depth + (c == '{') - (c == '}'));
  }
  return out;
}

// SQL: the tables a file creates and their columns, and the columns it
// adds to tables.
std::set<std::string> sql_defined(std::string_view text) {
  std::set<std::string> out;
  const auto bare = [](std::string_view w) {
    std::string s;
    for (const char c : w)
      if (c != '"' && c != '`' && c != '(' && c != ',' && c != ';') s += c;
    return s;
  };
  bool in_table = false;
  for (const std::string_view line : text::split_lines(text)) {
    const std::string_view t = text::trim(line);
    const std::string upper = text::to_lower(t);
    const auto w = unquoted_words(t);
    if (upper.starts_with("create table") && w.size() >= 3) {
      std::size_t at = 2;
      if (text::to_lower(w[2]) == "if" && w.size() >= 6) at = 5;
      out.insert(bare(w[at]));
      in_table = t.find(';') == std::string_view::npos;
      continue;
    }
    if (upper.starts_with("alter table") && upper.find(" add ") != std::string::npos) {
      const auto lw = unquoted_words(upper);
      for (std::size_t k = 0; k + 1 < lw.size(); ++k)
        if (lw[k] == "add") out.insert(bare(w[lw[k + 1] == "column" && k + 2 < w.size() ? k + 2 : k + 1]));
      continue;
    }
    if (!in_table) continue;
    if (t.starts_with(')')) {
      in_table = false;
      continue;
    }
    if (w.empty()) continue;
    static constexpr std::string_view kNotColumns[] = {"primary", "foreign", "unique", "constraint", "check", "key", "index"};
    const std::string first = text::to_lower(w[0]);
    if (std::ranges::find(kNotColumns, first) == std::end(kNotColumns) && !bare(w[0]).empty()) out.insert(bare(w[0]));
  }
  return out;
}

// The name of a function-like macro a line defines ("#define MAX(a, b)
// ..."), else empty.
std::string_view function_macro(std::string_view t) {
  if (!t.starts_with('#')) return {};
  const std::string_view rest = text::trim_start(t.substr(1));
  if (!rest.starts_with("define ")) return {};
  const std::string_view name = leading_word(text::trim_start(rest.substr(7)));
  const std::string_view after = text::trim_start(rest.substr(7));
  return !name.empty() && after.substr(name.size()).starts_with('(') ? name : std::string_view();
}

// How many parameters each file-level C function takes as a text declares
// it; a function declared with two counts, or variadic, is left out.
std::map<std::string, std::size_t> c_parameter_counts(const std::vector<std::string_view>& lines) {
  std::map<std::string, std::size_t> out;
  std::set<std::string> unsure;
  CDepth depth;
  for (std::size_t k = 0; k < lines.size(); ++k) {
    const std::string_view t = code_of(lines[k], false);
    std::string_view name = depth.depth() == 0 ? c_function(t) : std::string_view();
    depth.step(t);
    // A function-like macro is called as a function is.
    if (const std::string_view macro = function_macro(t); !macro.empty()) name = macro;
    if (name.empty()) continue;
    std::string params(t.substr(t.find('(') + 1));
    for (std::size_t n = k + 1; n < lines.size() && n < k + 10 && std::ranges::count(params, '(') >= std::ranges::count(params, ')'); ++n)
      params += " " + std::string(code_of(lines[n], false));
    int nest = 0;
    std::size_t count = 1, end = 0;
    for (; end < params.size(); ++end) {
      const char c = params[end];
      if (c == '(') ++nest;
      else if (c == ')' && nest-- == 0) break;
      else if (c == ',' && nest == 0) ++count;
    }
    const std::string_view inside = text::trim(std::string_view(params).substr(0, end));
    if (inside.empty() || inside == "void") count = 0;
    const std::string key(name);
    if (inside.find("...") != std::string_view::npos || (out.contains(key) && out[key] != count)) unsure.insert(key);
    out[key] = count;
  }
  for (const std::string& name : unsure) out.erase(name);
  return out;
}

}  // namespace

std::string c_signature_problem(std::string_view path, std::string_view base, std::string_view left,
                                std::string_view right, std::string_view merged) {
  if (!is_c(path)) return {};
  const auto now = c_parameter_counts(text::split_lines(merged));
  const auto base_lines = text::split_lines(base);
  const std::array<std::string_view, 2> sides = {left, right};
  for (std::size_t s = 0; s < 2; ++s) {
    const auto lines = text::split_lines(sides[s]);
    // Diffed once a count differs.
    std::optional<std::vector<bool>> inserted;
    for (const auto& [name, own] : c_parameter_counts(lines)) {
      const auto m = now.find(name);
      if (m == now.end() || m->second == own) continue;
      if (!inserted) inserted = inserted_lines(base_lines, lines);
      for (std::size_t k = 0; k < lines.size(); ++k) {
        const std::string_view t = code_of(lines[k], false);
        if (!(*inserted)[k] || !c_function(t).empty() || function_macro(t) == name) continue;
        for (std::size_t at = t.find(name); at != std::string_view::npos; at = t.find(name, at + 1)) {
          const std::size_t end = at + name.size();
          if ((at > 0 && word_char(t[at - 1])) || end >= t.size() || t[end] != '(') continue;
          return fmt::format("the {} side's new code calls '{}' ({} line {}) with the {} parameters its own version "
                             "declares, but the merged file declares {}; merge it by hand",
                             s == 0 ? "left" : "right", name, s == 0 ? "left" : "right", k + 1, own, m->second);
        }
      }
    }
  }
  return {};
}

namespace {

constexpr NameKind kCNames = {"name", c_defined, contains_word};
// A moved block's "from = x" names what no longer stands.
bool hcl_uses(std::string_view line, std::string_view name) {
  return hcl_attribute(code_of(line, true)) != "from" && contains_word(line, name);
}
constexpr NameKind kHclNames = {"reference", hcl_defined, hcl_uses};

// A Gradle version catalogue's versions ("[versions]" keys) and the
// entries that take one ("version.ref = \"kotlin\"").
std::set<std::string> catalog_versions(std::string_view text) {
  std::set<std::string> out;
  bool in_versions = false;
  for (const std::string_view line : text::split_lines(text)) {
    const std::string_view t = code_of(line, true);
    if (t.starts_with('[')) in_versions = t == "[versions]";
    else if (in_versions && t.find('=') != std::string_view::npos)
      out.insert(std::string(text::trim(t.substr(0, t.find('=')))));
  }
  return out;
}
bool takes_version(std::string_view line, std::string_view name) {
  for (std::size_t at = line.find("ref"); at != std::string_view::npos; at = line.find("ref", at + 1)) {
    std::string_view rest = text::trim_start(line.substr(at + 3));
    if (!rest.starts_with('=')) continue;
    rest = text::trim_start(rest.substr(1));
    if (rest.starts_with('"') && rest.substr(1).starts_with(name) && rest.substr(1 + name.size()).starts_with('"'))
      return true;
  }
  return false;
}
constexpr NameKind kCatalogVersions = {"version", catalog_versions, takes_version};
constexpr NameKind kSqlNames = {"table or column", sql_defined, contains_word};

// The targets a CMake file adds.
std::set<std::string> cmake_targets(std::string_view text) {
  std::set<std::string> out;
  for (const auto& [at, n] : cmake_counts(text))
    if (at.second.starts_with("target ")) out.insert(at.second.substr(7));
  return out;
}
// A target is named by the commands after it; "project(name" names the
// project, which may share the target's name.
bool cmake_target_use(std::string_view line, std::string_view name) {
  const std::string_view t = code_of(line, true);
  return !cmake_argument(t, "project").empty() ? false : contains_word(t, name);
}
constexpr NameKind kCmakeNames = {"target", cmake_targets, cmake_target_use};

// The messages and enums a protobuf file declares, named as field types.
std::set<std::string> proto_types(std::string_view text) {
  std::set<std::string> out;
  for (const std::string_view line : text::split_lines(text)) {
    const std::string_view t = code_of(line, false);
    for (const std::string_view kw : {"message ", "enum "})
      if (t.starts_with(kw)) out.insert(std::string(leading_word(text::trim_start(t.substr(kw.size())))));
  }
  out.erase("");
  return out;
}
constexpr NameKind kProtoNames = {"message or enum", proto_types, contains_word};
constexpr NameKind kBraceNames = {"name", brace_code_names, contains_word};

}  // namespace

KeyCounter config_key_counter(std::string_view path, std::string_view text) {
  const std::string_view ext = path_extension(path);
  if (is_c(path)) return c_counts;
  if (is_brace_code(path)) return [](std::string_view t) { return brace_code_counts(t, true); };
  if (ext == "tf" || ext == "hcl" || ext == "tfvars") return hcl_counts;
  if (ext == "proto") return proto_counts;
  if (ext == "xml" || ext == "html" || ext == "htm" || ext == "xhtml" || ext == "svg" || ext == "csproj" ||
      ext == "fsproj" || ext == "vbproj" || ext == "props" || ext == "targets")
    return xml_counts;
  if (ext == "conf" && looks_like_nginx(text)) return nginx_counts;
  if (is_requirements(path)) return requirements_counts;
  if (file_name(path) == "go.mod") return go_mod_counts;
  if (ext == "properties") return properties_counts;
  if (ext == "strings") return apple_strings_counts;
  if (ext == "plist") return plist_counts;
  if (ext == "bib") return bib_counts;
  if (ext == "adoc" || ext == "asciidoc") return asciidoc_counts;
  if (ext == "jl") return julia_counts;
  if (ext == "vim" || file_name(path) == ".vimrc" || file_name(path) == "vimrc" || file_name(path) == ".gvimrc")
    return vim_counts;
  if (file_name(path) == "crontab" || ext == "crontab" || ext == "cron" || path.find("cron.d/") != std::string_view::npos)
    return crontab_counts;
  if (file_name(path) == "hosts") return hosts_counts;
  if (file_name(path) == "fstab") return fstab_counts;
  if (file_name(path) == "ssh_config" || path.ends_with(".ssh/config")) return ssh_config_counts;
  if (ext == "xcconfig") return xcconfig_counts;
  if (file_name(path) == "CODEOWNERS" || file_name(path) == ".gitattributes") return pattern_rule_counts;
  if (is_cmake(path)) return cmake_counts;
  if (ext == "gradle" || file_name(path).ends_with(".gradle.kts")) return gradle_counts;
  return nullptr;
}

std::vector<const NameKind*> config_name_kinds(std::string_view path) {
  const std::string_view ext = path_extension(path);
  if (is_c(path)) return {&kCNames};
  if (ext == "tf" || ext == "hcl") return {&kHclNames};
  if (ext == "sql") return {&kSqlNames};
  if (file_name(path).ends_with(".versions.toml")) return {&kCatalogVersions};
  if (is_cmake(path)) return {&kCmakeNames};
  if (ext == "proto") return {&kProtoNames};
  if (is_brace_code(path)) return {&kBraceNames};
  return {};
}

}  // namespace zorv
