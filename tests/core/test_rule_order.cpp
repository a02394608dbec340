#include "core/convergence/rule_order.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zorv {
namespace {

// Both sides add a rule after one base line; the merged text holds the
// left one first. Rules whose order decides make the merge a conflict.
TEST(RuleOrder, RulesBothSidesAddAtOnePlace) {
  struct Case {
    std::string path, base, after, left, right;
    bool problem;
  };
  const std::string owners = "*         @core\n/docs/    @docs\n";
  const std::string ignore = "node_modules\n*.md\n";
  const std::string nginx = "server {\n    location / {\n        root /srv;\n    }\n}\n";
  const std::string loc_end = "        root /srv;\n    }\n";
  const std::string htaccess = "RewriteEngine On\nRewriteRule ^a$ /b [L]\n";
  const std::vector<Case> cases = {
      {".github/CODEOWNERS", owners, "@docs\n", "/docs/api/ @api\n", "*.md @writers\n", true},
      {".github/CODEOWNERS", owners, "@docs\n", "/infra/ @ops\n", "/web/ @front\n", false},
      {".github/CODEOWNERS", owners, "@docs\n", "/src/api/ @api\n", "/src/web/ @front\n", false},
      {".github/CODEOWNERS", owners, "@docs\n", "/src/ @api\n", "/src/web/ @front\n", true},
      {".gitattributes", "* text=auto\n", "auto\n", "*.psd -text\n", "*.mp4 -text\n", false},
      {".gitattributes", "* text=auto\n", "auto\n", "*.gz -text\n", "*.tar.gz filter=lfs\n", true},
      {".gitattributes", "* text=auto\n", "auto\n", "*.svg text\n", "assets/** -text\n", true},
      // exclusions add up in any order; a re-inclusion does not
      {".dockerignore", ignore, "*.md\n", "coverage/\n", "*.log\n", false},
      {".dockerignore", ignore, "*.md\n", "!docs/*.md\n", "docs/\n", true},
      {".gitignore", "logs/*\n", "logs/*\n", "!logs/.gitkeep\n", "logs/.*\n", true},
      {".gitignore", ignore, "*.md\n", "!/docs/keep.md\n", "/build/\n", false},
      {"sites/a.conf", nginx, loc_end, "\n    location ~ ^/admin {\n        deny all;\n    }\n",
       "\n    location ~* \\.js$ {\n        expires 1d;\n    }\n", true},
      // prefix locations: the longest match wins wherever it stands
      {"sites/a.conf", nginx, loc_end, "\n    location /api/ {\n        proxy_pass http://a;\n    }\n",
       "\n    location ~* \\.js$ {\n        expires 1d;\n    }\n", false},
      {"public/.htaccess", htaccess, "[L]\n", "RewriteRule ^c$ /d [L]\n", "RewriteRule ^c/(.*)$ /e [L]\n", true},
      {"notes.txt", owners, "@docs\n", "/docs/api/ @api\n", "*.md @writers\n", false},
  };
  for (const Case& c : cases) {
    const auto insert = [&](std::string text, const std::string& line) {
      return text.insert(text.find(c.after) + c.after.size(), line);
    };
    const std::string left = insert(c.base, c.left), right = insert(c.base, c.right);
    const std::string merged = insert(c.base, c.left + c.right);
    EXPECT_EQ(!rule_order_problem(c.path, c.base, left, right, merged).empty(), c.problem) << c.path << " " << c.left;
    EXPECT_EQ(!rule_order_problem(c.path, c.base, right, left, merged).empty(), c.problem) << c.path << " swapped";
    EXPECT_EQ(rule_order_problem(c.path, c.base, left, c.base, left), "") << c.path << " one side";
  }
}

// A merge that re-spaces a side's rule (its trailing blanks or indent
// tidied) still holds that side's rule.
TEST(RuleOrder, ReSpacedRulesAreTheSidesRules) {
  const std::string base = "RewriteEngine On\nRewriteRule ^a$ /b [L]\n";
  const std::string left = base + "  RewriteRule ^c$ /d [L]   \n", right = base + "RewriteRule ^c/(.*)$ /e [L]\n";
  const std::string merged = base + "RewriteRule ^c$ /d [L]\nRewriteRule ^c/(.*)$ /e [L]\n";
  EXPECT_NE(rule_order_problem("public/.htaccess", base, left, right, merged), "");
  EXPECT_NE(rule_order_problem("public/.htaccess", base, right, left, merged), "");
}

// Rules added apart keep the order each side gave them: a base rule stands
// between them.
TEST(RuleOrder, RulesAddedApartAreTheirSidesOrder) {
  const std::string base = "*.md\n/build/\n";
  const std::string left = "!README.md\n*.md\n/build/\n", right = "*.md\n/build/\nREADME.md\n";
  EXPECT_EQ(rule_order_problem(".gitignore", base, left, right, "!README.md\n*.md\n/build/\nREADME.md\n"), "");
}

}  // namespace
}  // namespace zorv
