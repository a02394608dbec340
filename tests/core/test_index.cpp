/*
 * Pins the index, a map from path to hash and size, in its two JSON forms: an indented file whose
 * map sits under `entries`, and a compact tree text holding the map alone. The tests check exact
 * bytes, round trips, the refusal of malformed input and what a failed save leaves behind. Loading
 * separates three outcomes: a missing file is an empty index, an unreadable one is an Io error,
 * and bad content is a Json error with a position. The last tests hold the dedicated reader and
 * writer to the results of the general JSON code.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <sys/resource.h>
#include <filesystem>

#include <fmt/format.h>

#include "core/foundation/jsonio.hpp"
#include "core/store/index.hpp"
#include "support/test_support.hpp"

namespace zorv {
namespace {

using testing::TempDir;
using testing::read_text;
using testing::write_text;

// Parentheses matter here: braces would build a two-character string from the codes 64 and `a`
// instead of 64 repeated letters.
const std::string kHashA(64, 'a');
const std::string kHashB(64, 'b');

TEST(IndexFileTest, MissingFileIsEmptyAndSavesTheThreeLineForm) {
  TempDir dir;
  auto loaded = Index::load(dir / "index.json");
  ASSERT_TRUE(loaded) << loaded.error().message();
  EXPECT_TRUE(loaded->entries.empty());

  ASSERT_TRUE(loaded->save(dir / "index.json"));
  // Even an empty index is written with its wrapper, and there is no newline after the closing
  // brace.
  EXPECT_EQ(read_text(dir / "index.json"), "{\n  \"entries\": {}\n}");
  auto again = Index::load(dir / "index.json");
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->entries.empty());
}

TEST(IndexFileTest, WritesExactIndentedTextInByteOrder) {
  // Paths go in out of order on purpose. In byte order `B` precedes `b`, and `dir/a` precedes
  // `dir0` because `/` is 0x2F and `0` is 0x30.
  Index index;
  index.upsert("dir0", kHashA, 1);
  index.upsert("dir/a", kHashB, 2);
  index.upsert("b.txt", kHashA, 3);
  // This is the largest 64-bit unsigned value; passing it through a signed integer or a double
  // would change it.
  index.upsert("B.txt", kHashB, 18446744073709551615ull);
  index.upsert("\xc3\xa9.txt", kHashA, 0);  // non-ASCII sorts after ASCII bytes

  TempDir dir;
  ASSERT_TRUE(index.save(dir / "index.json"));
  // Doubled braces stand for literal ones in a fmt string, while `{0}` and `{1}` insert the two
  // hashes.
  const std::string expected = fmt::format(
      "{{\n"
      "  \"entries\": {{\n"
      "    \"B.txt\": {{\n      \"hash\": \"{1}\",\n      \"size\": 18446744073709551615\n    }},\n"
      "    \"b.txt\": {{\n      \"hash\": \"{0}\",\n      \"size\": 3\n    }},\n"
      "    \"dir/a\": {{\n      \"hash\": \"{1}\",\n      \"size\": 2\n    }},\n"
      "    \"dir0\": {{\n      \"hash\": \"{0}\",\n      \"size\": 1\n    }},\n"
      "    \"\xc3\xa9.txt\": {{\n      \"hash\": \"{0}\",\n      \"size\": 0\n    }}\n"
      "  }}\n"
      "}}",
      kHashA, kHashB);
  EXPECT_EQ(read_text(dir / "index.json"), expected);

  auto loaded = Index::load(dir / "index.json");
  ASSERT_TRUE(loaded) << loaded.error().message();
  EXPECT_EQ(*loaded, index);
  // A successful save must not leave its temporary file beside the index.
  EXPECT_FALSE(std::filesystem::exists(dir / "index.tmp"));
}

TEST(IndexFileTest, AcceptsFreeWhitespaceAndAnyMemberOrder) {
  auto index = Index::parse(fmt::format(
      " \r\n\t{{\"entries\":{{\"z\":{{\"size\":7,\"hash\":\"{}\"}},\"a\" : {{ \"hash\" : \"{}\" , \"size\" : 0 }}}}}}\n\n",
      kHashA, kHashB));
  ASSERT_TRUE(index) << index.error().message();
  ASSERT_EQ(index->entries.size(), 2u);
  // The text lists `z` first, but iteration follows the sorted paths rather than the order of the
  // file.
  EXPECT_EQ(index->entries.begin()->first, "a");
  EXPECT_EQ(index->entries.at("z"), (IndexEntry{kHashA, 7}));
}

struct BadIndexCase {
  std::string name;
  std::string text;
  std::string message_part;  // must appear in the Json error's description
};

TEST(IndexFileTest, RefusesMalformedContentWithPositionedJsonError) {
  const std::string h = kHashA;
  // Repeated keys are refused at each level rather than letting the last one win, and an unknown
  // key is an error too. The oversized value is one above the 64-bit maximum. Cases that expect
  // just `line` leave the wording open and require only a position.
  const std::vector<BadIndexCase> cases = {
      {"extra top-level key", R"({"entries": {}, "version": 1})", "unknown field `version`"},
      {"missing entries", R"({})", "missing field `entries`"},
      {"entries not a map", R"({"entries": []})", "invalid type: sequence"},
      {"top level not an object", R"([])", "expected struct Index"},
      {"extra entry key", R"({"entries": {"a": {"hash": ")" + h + R"(", "size": 1, "mode": 1}}})",
       "unknown field `mode`"},
      {"missing size", R"({"entries": {"a": {"hash": ")" + h + R"("}}})", "missing field `size`"},
      {"missing hash", R"({"entries": {"a": {"size": 1}}})", "missing field `hash`"},
      {"duplicate path", R"({"entries": {"a": {"hash": "x", "size": 1}, "a": {"hash": "y", "size": 2}}})",
       "duplicate field `a`"},
      {"duplicate entries", R"({"entries": {}, "entries": {}})", "duplicate field `entries`"},
      {"duplicate size", R"({"entries": {"a": {"hash": "x", "size": 1, "size": 2}}})", "duplicate field `size`"},
      {"negative size", R"({"entries": {"a": {"hash": "x", "size": -1}}})", "-1"},
      {"fractional size", R"({"entries": {"a": {"hash": "x", "size": 1.5}}})", "1.5"},
      {"size beyond 64 bits", R"({"entries": {"a": {"hash": "x", "size": 18446744073709551616}}})", "line"},
      {"size as text", R"({"entries": {"a": {"hash": "x", "size": "1"}}})", "invalid type: string"},
      {"hash not text", R"({"entries": {"a": {"hash": 5, "size": 1}}})", "invalid type: integer"},
      {"null hash", R"({"entries": {"a": {"hash": null, "size": 1}}})", "invalid type: null"},
      {"trailing data", R"({"entries": {}} {})", "line"},
      {"truncated", R"({"entries": {)", "line"},
      {"empty file", "", "line"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    write_text(dir / "index.json", c.text);
    auto loaded = Index::load(dir / "index.json");
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error().kind(), ErrorKind::Json);
    EXPECT_NE(loaded.error().text().find(c.message_part), std::string::npos) << loaded.error().text();
    EXPECT_NE(loaded.error().text().find(" at line "), std::string::npos) << loaded.error().text();
  }
}

TEST(IndexFileTest, UnreadableExistingFileIsIo) {
  TempDir dir;
  // The byte 0xFF can't occur in UTF-8, so the content fails as text before its JSON structure
  // matters, and the error is Io.
  write_text(dir / "bad.json", "{\"entries\": {\"\xff\": {\"hash\": \"x\", \"size\": 1}}}");
  auto invalid = Index::load(dir / "bad.json");
  ASSERT_FALSE(invalid);
  EXPECT_EQ(invalid.error().kind(), ErrorKind::Io);

  // A directory at the index path exists but can't be read as a file. Treating it like a missing
  // file would pass it off as an empty index.
  std::filesystem::create_directory(dir / "index.json");
  auto directory = Index::load(dir / "index.json");
  ASSERT_FALSE(directory);
  EXPECT_EQ(directory.error().kind(), ErrorKind::Io);
}

TEST(IndexFileTest, FailedSaveKeepsPreviousFile) {
  TempDir dir;
  Index index;
  index.upsert("a", kHashA, 1);
  ASSERT_TRUE(index.save(dir / "index.json"));
  const std::string before = read_text(dir / "index.json");

  // A file-size limit makes the write of the temporary file fail.
  index.upsert("b", kHashB, 2);
  struct rlimit old_limit{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old_limit), 0);
  // Exceeding the file-size limit raises SIGXFSZ, which kills the process by default. With the
  // signal ignored, the write fails with an error that `save` can report.
  const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit tiny = old_limit;
  // Only the soft limit is lowered, so an unprivileged process can raise it again afterwards.
  tiny.rlim_cur = 1;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &tiny), 0);
  auto saved = index.save(dir / "index.json");
  ::setrlimit(RLIMIT_FSIZE, &old_limit);
  // The limit and handler apply to the whole process, so both are put back before the result is
  // checked; a failed assertion would otherwise return with them still in force.
  std::signal(SIGXFSZ, old_handler);
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().kind(), ErrorKind::Io);
  EXPECT_EQ(read_text(dir / "index.json"), before);
  // One directory entry means the old index is all that remains and the partial temporary file was
  // removed.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

TEST(IndexEditTest, UpsertReplacesAndRemoveReportsPresence) {
  Index index;
  index.upsert("src/main.rs", kHashA, 10);
  index.upsert("src/main.rs", kHashB, 20);
  ASSERT_EQ(index.entries.size(), 1u);
  // Both fields come from the second call; nothing of the first entry is kept.
  EXPECT_EQ(index.entries.at("src/main.rs"), (IndexEntry{kHashB, 20}));

  const Index before = index;
  // Removing an absent path returns false and leaves the index equal to its earlier copy.
  EXPECT_FALSE(index.remove("src/other.rs"));
  EXPECT_EQ(index, before);
  EXPECT_TRUE(index.remove("src/main.rs"));
  EXPECT_TRUE(index.entries.empty());
  EXPECT_FALSE(index.remove("src/main.rs"));
}

TEST(TreeFormTest, CompactEntriesMapWithoutWrapper) {
  Index empty;
  EXPECT_EQ(tree_json(empty), "{}");

  Index index;
  index.upsert("dir0", kHashA, 1);
  index.upsert("dir/a", kHashB, 2);
  index.upsert("q\"\\\n.txt", kHashA, 3);
  const std::string tree = tree_json(index);
  // Inside the raw string each backslash is literal, so this is the escaped form of the quote,
  // backslash and newline in the third path. Unlike the index file, the text has no spaces and no
  // wrapper.
  EXPECT_EQ(tree, fmt::format(R"({{"dir/a":{{"hash":"{1}","size":2}},"dir0":{{"hash":"{0}","size":1}},)"
                              R"("q\"\\\n.txt":{{"hash":"{0}","size":3}}}})",
                              kHashA, kHashB));
  auto back = parse_tree(tree);
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(*back, index);
}

TEST(TreeFormTest, AppliesTheEntryRules) {
  // Read as a tree, `entries` in the first case is taken for a path, and its empty object then
  // lacks a hash.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"entries": {}})", "missing field `hash`"},  // the index-file wrapper is not a tree
      {R"({"a": {"hash": "x"}})", "missing field `size`"},
      {R"({"a": {"hash": "x", "size": 1, "extra": true}})", "unknown field `extra`"},
      {R"({"a": {"hash": "x", "size": 1}, "a": {"hash": "x", "size": 1}})", "duplicate field `a`"},
      {R"({"a": {"hash": "x", "size": -5}})", "-5"},
      {R"({} x)", "line"},
  };
  for (const auto& [text, part] : cases) {
    SCOPED_TRACE(text);
    auto tree = parse_tree(text);
    ASSERT_FALSE(tree);
    EXPECT_EQ(tree.error().kind(), ErrorKind::Json);
    EXPECT_NE(tree.error().text().find(part), std::string::npos) << tree.error().text();
  }
}

TEST(IndexScaleTest, LargeIndexSavesAndLoadsInLinearTime) {
  constexpr int kCount = 100000;
  Index index;
  for (int i = 0; i < kCount; ++i) {
    index.upsert(fmt::format("src/module_{:06}/file.rs", i), kHashA, static_cast<std::uint64_t>(i));
  }
  TempDir dir;
  // The clock covers saving, loading and both tree conversions. The checks on the results wait
  // until it has stopped, so comparing 100000 entries doesn't count towards the limit.
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(index.save(dir / "index.json"));
  auto loaded = Index::load(dir / "index.json");
  const std::string tree = tree_json(index);
  auto tree_back = parse_tree(tree);
  const auto elapsed = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(loaded);
  ASSERT_TRUE(tree_back);
  EXPECT_EQ(*loaded, index);
  EXPECT_EQ(*tree_back, index);
  // Quadratic member handling takes minutes at this size.
  EXPECT_LT(elapsed, std::chrono::seconds(20));
}

// The index and tree forms are written and read by a dedicated fast path;
// it must give byte for byte what the general JSON writer gives, and the
// same index (or the same error) as the general reader.
TEST(IndexFastPathTest, WriterMatchesTheGeneralJsonForm) {
  zorv::Index index;
  // The paths cover short escapes, control bytes without a short form, 0x7F, UTF-8 sequences of
  // two, three and four bytes, and the empty string.
  for (std::string key : {std::string("plain.txt"), std::string("quote\"back\\slash"),
                          std::string("tab\there\nnew\rline\b\f"), std::string("ctl\x01\x1f\x7f"),
                          std::string("caf\xC3\xA9/\xE2\x80\x94/\xF0\x9F\x98\x80"),
                          std::string("slash/odd"), std::string("")}) {
    // Sizes derive from the path length: `plain.txt` has 9 bytes and gets 9000027, while the empty
    // path gets 0.
    index.upsert(key, std::string(64, 'a'), key.size() * 1000003ULL);
  }
  index.upsert("big", std::string(64, 'b'), UINT64_MAX);
  TempDir dir;
  ASSERT_TRUE(index.save(dir / "index.json"));
  EXPECT_EQ(read_text(dir / "index.json"), zorv::json::dump_pretty(zorv::to_json(index)));
  EXPECT_EQ(zorv::Index::load(dir / "index.json"), index);
  EXPECT_EQ(zorv::parse_tree(zorv::tree_json(index)), index);
  // The general form includes the wrapper, so only its `entries` member is compared with the tree
  // text.
  EXPECT_EQ(zorv::tree_json(index), zorv::json::dump_compact(zorv::to_json(index)["entries"]));
  EXPECT_EQ(zorv::tree_json(zorv::Index{}), "{}");

  // Megabytes of paths that are mostly escapes: the writer sizes its text
  // once, from a bound that must hold for the worst case.
  zorv::Index large;
  for (int k = 0; k < 12000; ++k) {
    // JSON turns each of the bytes 0x01, 0x02 and 0x1F into six characters, and the quote,
    // backslash and newline into two each. The counter makes every path distinct.
    large.upsert(fmt::format("\x01\x02\"\\{}\x1f\x7f\n/{:0>40}", k, k), std::string(64, 'c'),
                 static_cast<std::uint64_t>(k) * 7919u);
  }
  ASSERT_TRUE(large.save(dir / "large.json"));
  EXPECT_EQ(read_text(dir / "large.json"), zorv::json::dump_pretty(zorv::to_json(large)));
  EXPECT_EQ(zorv::tree_json(large), zorv::json::dump_compact(zorv::to_json(large)["entries"]));
}

TEST(IndexFastPathTest, ReaderAgreesWithTheGeneralReader) {
  const std::string h(64, 'c');
  // No case states whether it is valid, because the general reader decides that. The list includes
  // a byte order mark, a cut-off UTF-8 sequence, a raw tab inside a string, the number forms `01`
  // and `1e3`, a trailing comma and a missing brace.
  const std::vector<std::string> cases = {
      R"({"entries":{}})",
      fmt::format(R"({{"entries":{{"b":{{"size":2,"hash":"{0}"}},"a":{{"hash":"{0}","size":1}}}}}})", h),
      fmt::format(R"({{"entries":{{"a\u00e9\n":{{"hash":"{0}","size":0}}}}}})", h),
      fmt::format(R"({{"entries":{{"a":{{"hash":"{0}","size":1}},"a":{{"hash":"{0}","size":2}}}}}})", h),
      fmt::format(R"({{"entries":{{"a":{{"hash":"{0}","size":1,"extra":true}}}}}})", h),
      fmt::format(R"({{"entries":{{"a":{{"hash":"{0}"}}}}}})", h),
      fmt::format(R"({{"entries":{{"a":{{"hash":"{0}","size":-1}}}}}})", h),
      fmt::format(R"({{"entries":{{"a":{{"hash":"{0}","size":1.5}}}}}})", h),
      fmt::format(R"({{"entries":{{"a":{{"hash":"{0}","hash":"{0}","size":1}}}}}})", h),
      R"({"entries":{},"entries":{}})",
      R"({"entries":{},"other":1})",
      R"({})",
      R"({"entries":[]})",
      "\xEF\xBB\xBF{\"entries\":{}}",
      R"({"entries":{}} trailing)",
      "{\"entries\":{\"\xFF\":{}}}",
      fmt::format("{{\"entries\":{{\"caf\xC3\xA9\":{{\"hash\":\"{0}\",\"size\":7}}}}}}", h),
      fmt::format("{{\"entries\":{{\"bad\xC3\":{{\"hash\":\"{0}\",\"size\":7}}}}}}", h),
      fmt::format("{{\"entries\":{{\"tab\there\":{{\"hash\":\"{0}\",\"size\":7}}}}}}", h),
      fmt::format(" \r\n{{ \"entries\" :\t{{ \"a\" : {{ \"hash\" : \"{0}\" , \"size\" : 0 }} }} }}\n ", h),
      fmt::format(R"({{"entries":{{"a":{{"hash":"{0}","size":01}}}}}})", h),
      fmt::format(R"({{"entries":{{"a":{{"hash":"{0}","size":1e3}}}}}})", h),
      fmt::format(R"({{"entries":{{"a":{{"hash":"{0}","size":18446744073709551615}}}}}})", h),
      fmt::format(R"({{"entries":{{"a":{{"hash":"{0}","size":18446744073709551616}}}}}})", h),
      fmt::format(R"({{"entries":{{"a":{{"hash":"{0}","size":1}},}}}})", h),
      fmt::format(R"({{"entries":{{"a":{{"hash":"{0}","size":1}}}})", h),
      fmt::format(R"({{"entries":{{"a":{{"hash":{0},"size":1}}}}}})", 5),
  };
  for (const std::string& text : cases) {
    SCOPED_TRACE(text);
    auto fast = zorv::Index::parse(text);
    auto node = zorv::json::parse(text);
    // The general route has two steps, and an error from the first is carried over as the result.
    // Syntax errors and wrong fields can then be compared in the same way.
    auto general = node ? zorv::Index::from_json(*node)
                        : zorv::Result<zorv::Index>(std::unexpected(node.error()));
    // This has to be an assertion, since the lines below read the value or the error of both
    // results.
    ASSERT_EQ(fast.has_value(), general.has_value());
    if (fast) {
      EXPECT_EQ(*fast, *general);
    } else {
      // The full message must match, so callers can't tell which reader refused the text.
      EXPECT_EQ(fast.error().message(), general.error().message());
    }
  }
}

}  // namespace
}  // namespace zorv
