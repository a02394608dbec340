/*
 * Checks a content-addressed object store: what it writes, what it accepts when reading, and how
 * it limits decompression. An object's id is the hash of its content, and the file starts with a
 * tag byte, 0 for raw and 1 for a zstd frame; other files are read as untagged legacy content.
 * Most tests store or plant a file, read it back through retrieve, and compare content, error or
 * log. Stores made by the fixture share one directory, so a file written with one level or limit
 * can be read with another. Tests that lower process limits do so in a forked child, and the
 * parent judges its exit status.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <csignal>
#include <chrono>
#include <fstream>
#include <functional>
#include <map>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zstd.h>

#include <fmt/format.h>

#include "core/foundation/fsutil.hpp"
#include "core/store/hash.hpp"
#include "core/foundation/jsonio.hpp"
#include "core/store/object.hpp"
#include "core/store/security.hpp"
#include "core/foundation/timeutil.hpp"
#include "support/test_support.hpp"

namespace zorv {
namespace {

using testing::read_text;
using testing::TempDir;
using testing::write_text;

// Deterministic bytes that zstd can squeeze (text-like) or not (noise).
std::string text_like(std::size_t n) {
  // The characters are picked in steps of 7, with one extra step every 13 rounds so that the
  // pattern drifts. The size plays no part in the choice, so a shorter text is a prefix of a
  // longer one: text_like(9999) is text_like(10000) without its last byte.
  static const std::string words = "seal spec agent merge tree index object chain ";
  std::string s;
  s.reserve(n);
  for (std::size_t i = 0; s.size() < n; ++i) s += words[(i * 7 + i / 13) % words.size()];
  s.resize(n);
  return s;
}

// A xorshift generator with a fixed start, so each run gives the same bytes. The start must not be
// zero, because the shifts and xors would then yield zero for ever.
std::string noise(std::size_t n) {
  std::string s(n, '\0');
  std::uint64_t x = 0x9e3779b97f4a7c15ull;
  for (auto& c : s) {
    x ^= x << 13, x ^= x >> 7, x ^= x << 17;
    c = static_cast<char>(x);
  }
  return s;
}

// A zstd frame written by a streaming encoder, optionally without the
// content size in its header, fed in 1 MiB pieces of `fill`.
std::string stream_frame(std::size_t size, char fill, bool with_content_size) {
  // The result is a bare frame; a caller that wants an object file puts the tag byte 1 in front.
  ZSTD_CCtx* cctx = ZSTD_createCCtx();
  ZSTD_CCtx_setParameter(cctx, ZSTD_c_compressionLevel, 3);
  ZSTD_CCtx_setParameter(cctx, ZSTD_c_contentSizeFlag, with_content_size ? 1 : 0);
  // A streaming encoder does not know the total in advance, so the size is promised here for the
  // header. The promise must equal the number of bytes fed in below.
  if (with_content_size) ZSTD_CCtx_setPledgedSrcSize(cctx, size);
  const std::string piece(1 << 20, fill);
  std::string out;
  std::vector<char> buf(ZSTD_CStreamOutSize());
  std::size_t left = size;
  for (;;) {
    // The last piece may be shorter and is the one that ends the frame. For 50 MiB, 49 pieces
    // continue the frame and the fiftieth ends it; 200001 bytes go in as a single ending piece.
    std::size_t n = std::min(left, piece.size());
    left -= n;
    ZSTD_EndDirective mode = left == 0 ? ZSTD_e_end : ZSTD_e_continue;
    ZSTD_inBuffer in{piece.data(), n, 0};
    bool done = false;
    while (!done) {
      ZSTD_outBuffer o{buf.data(), buf.size(), 0};
      std::size_t rem = ZSTD_compressStream2(cctx, &o, &in, mode);
      out.append(buf.data(), o.pos);
      // A continuing piece is done once its input is consumed. The ending piece is done when the
      // encoder reports nothing left to flush; stopping earlier would cut the frame short.
      done = mode == ZSTD_e_end ? rem == 0 : in.pos == in.size;
    }
    if (left == 0) break;
  }
  ZSTD_freeCCtx(cctx);
  return out;
}

// Holds a fresh repository directory for each test and hands out stores that all point at its
// objects directory, whatever their level or limit.
class ObjectStoreTest : public ::testing::Test {
 protected:
  std::filesystem::path zorv() const { return tmp_ / ".zorv"; }
  // The log sits beside the objects directory, not inside it, so statistics and directory walks
  // over the objects do not meet it.
  std::filesystem::path events() const { return zorv() / "security" / "events.jsonl"; }
  // Level 0 writes raw files and a higher level compresses. The limit matters when reading as
  // well, so a test can write under one limit and read under another.
  ObjectStore store_at(std::int32_t level, std::uint64_t limit = kDefaultMaxObjectSize) const {
    return ObjectStore{.objects_dir = zorv() / "objects", .max_object_size = limit, .compression_level = level};
  }
  // Places a file under an id as if some earlier writer had put it there.
  void plant(const ObjectStore& s, std::string_view id, std::string_view file) const {
    // Does no hashing: the id need not match the file, which is how the corrupted and mismatched
    // cases are set up.
    write_text(s.object_path(id), file);
  }

  TempDir tmp_;
};

TEST_F(ObjectStoreTest, DefaultsAndFanOutLayout) {
  // Naming just the directory leaves the other fields at their defaults; 104857600 is 100 * 1024 *
  // 1024.
  ObjectStore s{.objects_dir = zorv() / "objects"};
  EXPECT_EQ(s.compression_level, 3);
  EXPECT_EQ(s.max_object_size, 104857600u);
  const std::string id = hash_bytes("x");
  // The first two digits of the id name a directory and the other 62 name the file in it.
  EXPECT_EQ(s.object_path(id), zorv() / "objects" / id.substr(0, 2) / id.substr(2));
}

TEST_F(ObjectStoreTest, RawAndCompressedFormsRoundTrip) {
  for (const std::string& content : {std::string(), std::string("hello\n"), text_like(300000), noise(70000)}) {
    const ObjectStore raw = store_at(0);
    auto id = raw.store(content);
    ASSERT_TRUE(id) << id.error().message();
    // The id covers the content, not the file, so the compressed store below must return the same
    // one.
    EXPECT_EQ(*id, hash_bytes(content));
    // Even empty content gives a one-byte file, which keeps it apart from an untagged empty one.
    EXPECT_EQ(read_text(raw.object_path(*id)), std::string(1, '\0') + content);
    EXPECT_EQ(raw.retrieve(*id).value(), content);
    // Without this the compressed store would find the raw file already there and leave it in
    // place.
    std::filesystem::remove_all(zorv());

    const ObjectStore zst = store_at(3);
    ASSERT_EQ(zst.store(content).value(), *id);
    const std::string file = read_text(zst.object_path(*id));
    // One tag byte and four magic bytes must be there before they are indexed.
    ASSERT_GE(file.size(), 5u);
    EXPECT_EQ(file[0], '\x01');
    EXPECT_EQ(file.substr(1, 4), "\x28\xb5\x2f\xfd");  // zstd frame magic
    EXPECT_EQ(file, compress_object(content, 3));
    EXPECT_EQ(zst.retrieve(*id).value(), content);
    // No temporary file is left beside the object.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(zst.object_path(*id).parent_path()),
                            std::filesystem::directory_iterator()),
              1);
    std::filesystem::remove_all(zorv());
  }
}

TEST_F(ObjectStoreTest, StoringAgainLeavesTheFirstFileUntouched) {
  const std::string content = text_like(5000);
  auto id = store_at(0).store(content);
  ASSERT_TRUE(id);
  const auto path = store_at(0).object_path(*id);
  const std::string before = read_text(path);
  const auto mtime = std::filesystem::last_write_time(path);
  // The id is already present, so the level no longer matters: the raw file must not be replaced
  // by a compressed one. The modification time would reveal a rewrite even with equal bytes.
  EXPECT_EQ(store_at(3).store(content).value(), *id);
  EXPECT_EQ(store_at(19).store(content).value(), *id);
  EXPECT_EQ(read_text(path), before);
  EXPECT_EQ(std::filesystem::last_write_time(path), mtime);
}

TEST_F(ObjectStoreTest, BatchStoresInOrderAndSkipsExistingObjects) {
  const ObjectStore s = store_at(3);
  const std::string kept = text_like(4000);
  const std::string kept_id = s.store(kept).value();
  const auto kept_mtime = std::filesystem::last_write_time(s.object_path(kept_id));
  std::vector<std::string> owned;
  // Lengths run from 100 to 100 + 199 * 37 = 7463, and as they all differ, so do the contents.
  for (int i = 0; i < 200; ++i) owned.push_back(text_like(100 + static_cast<std::size_t>(i) * 37));
  owned.push_back(kept);
  owned.push_back(owned[3]);  // a duplicate within the batch
  owned.push_back(std::string());
  // The views are taken after the last push_back. Growing the vector moves the strings and would
  // leave earlier views dangling.
  std::vector<std::string_view> views(owned.begin(), owned.end());
  auto ids = s.store_batch(views);
  ASSERT_TRUE(ids) << ids.error().message();
  ASSERT_EQ(ids->size(), owned.size());
  for (std::size_t i = 0; i < owned.size(); ++i) {
    // Ids come back in input order, with one for each entry even when it is a duplicate or was
    // stored before.
    EXPECT_EQ((*ids)[i], hash_bytes(owned[i]));
    EXPECT_EQ(s.retrieve((*ids)[i]).value(), owned[i]);
  }
  EXPECT_EQ(std::filesystem::last_write_time(s.object_path(kept_id)), kept_mtime);
  for (const auto& e : std::filesystem::recursive_directory_iterator(zorv() / "objects")) {
    EXPECT_FALSE(is_temp_file_name(e.path().filename().string())) << e.path();
  }
  EXPECT_TRUE(s.store_batch({}).value().empty());
}

TEST_F(ObjectStoreTest, BatchWriteFailureReportsIoAndLeavesOnlyWholeObjects) {
  const ObjectStore s = store_at(0);
  const std::string small_a = "first", big = noise(1u << 20), small_b = "last";
  // A lowered hard limit cannot be raised again without privilege and would hit later tests, so
  // the batch runs in a child.
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // Writes past the file-size limit fail with EFBIG instead of a signal.
    signal(SIGXFSZ, SIG_IGN);
    rlimit lim{};
    // 64 KiB lies between the sizes: the 1 MiB object cannot be written, while the two small ones
    // fit easily.
    lim.rlim_cur = lim.rlim_max = 64u << 10;
    if (setrlimit(RLIMIT_FSIZE, &lim) != 0) _exit(4);
    const std::string_view views[] = {small_a, big, small_b};
    auto r = s.store_batch(views);
    // _exit skips the exit handlers and buffered output inherited from the parent. Status 0 means
    // an Io error as expected, 1 another outcome, and 4 that the limit could not be set.
    _exit(!r && r.error().kind() == ErrorKind::Io ? 0 : 1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);
  // The objects that did get stored are whole; the one that failed is not
  // there, and no temporary file is left.
  for (const auto& e : std::filesystem::recursive_directory_iterator(zorv() / "objects")) {
    // The walk also yields the two-digit directories, which are not objects.
    if (!e.is_regular_file()) continue;
    EXPECT_FALSE(is_temp_file_name(e.path().filename().string())) << e.path();
    // Joins the directory and file names back into the id. Retrieving by it hashes the content
    // again, so success proves the file is whole.
    const std::string id = e.path().parent_path().filename().string() + e.path().filename().string();
    EXPECT_TRUE(s.retrieve(id).has_value()) << e.path();
  }
  EXPECT_EQ(s.retrieve(hash_bytes(big)).error().kind(), ErrorKind::ObjectNotFound);
}

TEST_F(ObjectStoreTest, LegacyAndEmptyFilesAreTheirOwnContent) {
  const ObjectStore s = store_at(3);
  // The first byte is "{", neither of the two tags, so the file is taken as content from its
  // start.
  const std::string legacy = "{\"plain\":\"old object\"}";
  plant(s, hash_bytes(legacy), legacy);
  EXPECT_EQ(s.retrieve(hash_bytes(legacy)).value(), legacy);

  // An empty file has no tag byte to look at and must not be read past its end.
  plant(s, hash_bytes(""), "");
  EXPECT_EQ(s.retrieve(hash_bytes("")).value(), "");

  // Without a tag byte the whole file is hashed, so an id that matches only
  // the text after the first byte fails the integrity check.
  plant(s, hash_bytes(legacy.substr(1)), legacy);
  auto r = s.retrieve(hash_bytes(legacy.substr(1)));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "object corrupted: expected " + hash_bytes(legacy.substr(1)).substr(0, 12) +
                                     ", got " + hash_bytes(legacy));
}

TEST_F(ObjectStoreTest, MalformedIdsAreRefusedBeforeAnyFileAccess) {
  const ObjectStore s = store_at(3);
  const std::string good = hash_bytes("x");
  // One digit short, one too many, a letter that is not hexadecimal, nothing at all, and a slash.
  // The last has the right length of 64, so checking the length alone would let it through into a
  // path.
  const std::vector<std::string> bad = {
      good.substr(0, 63), good + "0", "g" + good.substr(1), "", good.substr(0, 62) + "/x",
  };
  for (const std::string& id : bad) {
    // Something readable sits where the malformed id would point.
    if (id.size() > 2) plant(s, id, std::string(1, '\0') + "x");
    auto r = s.retrieve(id);
    ASSERT_FALSE(r) << id;
    EXPECT_EQ(r.error().kind(), ErrorKind::InvalidHash) << id;
    // This message carries the whole id, whereas the corruption message shortens the expected one
    // to 12 digits.
    EXPECT_EQ(r.error().message(), "invalid object hash: " + id);
  }
}

TEST_F(ObjectStoreTest, MissingAndUpperCaseIds) {
  const ObjectStore s = store_at(0);
  const std::string content = "case";
  const std::string id = s.store(content).value();
  std::string upper = id;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // An id made of decimal digits alone would not change, and the rest of the test would then prove
  // nothing.
  ASSERT_NE(upper, id);

  auto missing = s.retrieve(hash_bytes("never stored"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "object not found: " + hash_bytes("never stored"));
  auto r = s.retrieve(upper);
  ASSERT_FALSE(r);
  // Upper-case digits pass the format check, so the lookup happens and finds no such name. This
  // relies on a file system that tells case apart.
  EXPECT_EQ(r.error().kind(), ErrorKind::ObjectNotFound);

  // Even with a copy under the upper-case name the ids never match.
  std::filesystem::create_directories(s.object_path(upper).parent_path());
  std::filesystem::copy_file(s.object_path(id), s.object_path(upper));
  r = s.retrieve(upper);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "object corrupted: expected " + upper.substr(0, 12) + ", got " + id);
}

TEST_F(ObjectStoreTest, TamperedObjectsAreRefused) {
  const ObjectStore raw = store_at(0);
  const std::string id = raw.store("original content").value();
  // The same length with one letter changed: just the hash can tell them apart.
  write_text(raw.object_path(id), std::string(1, '\0') + "Original content");
  auto r = raw.retrieve(id);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), ErrorKind::Other);
  EXPECT_EQ(r.error().message(),
            "object corrupted: expected " + id.substr(0, 12) + ", got " + hash_bytes("Original content"));

  // A well-formed frame of other content, and a damaged frame.
  const ObjectStore zst = store_at(3);
  const std::string zid = zst.store(text_like(10000)).value();
  // The frame decodes without error, so the mismatch has to be found by hashing the decoded
  // content.
  write_text(zst.object_path(zid), compress_object(text_like(9999), 3));
  r = zst.retrieve(zid);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(),
            "object corrupted: expected " + zid.substr(0, 12) + ", got " + hash_bytes(text_like(9999)));
  std::string damaged = compress_object(text_like(10000), 3);
  // Cutting the end makes decoding itself fail, so the error names zstd and not a hash mismatch.
  damaged.resize(damaged.size() - 3);
  write_text(zst.object_path(zid), damaged);
  r = zst.retrieve(zid);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message().starts_with("zstd decompression failed: ")) << r.error().message();
  // Corruption is returned to the caller but not logged as a security event.
  EXPECT_FALSE(std::filesystem::exists(events()));
}

TEST_F(ObjectStoreTest, DirectoryInPlaceOfAnObjectGivesIo) {
  const ObjectStore s = store_at(3);
  const std::string id = hash_bytes("dir");
  // Something exists at the path but cannot be read as a file, so reporting "not found" would
  // mislead.
  std::filesystem::create_directories(s.object_path(id));
  auto r = s.retrieve(id);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), ErrorKind::Io);
}

// Frames with and without a declared content size, at chunk-aligned and
// unaligned sizes: exactly the limit passes, one byte more is a bomb.
TEST_F(ObjectStoreTest, LimitIsInclusiveAndOverLimitIsReportedOnce) {
  struct Case {
    std::size_t size;
    bool with_content_size;
  };
  // 131072 is 128 * 1024. For 200001 bytes, a limit of 200001 must pass and a limit of 200000 must
  // be refused, with or without a size in the header.
  for (Case c : {Case{131072, true}, Case{131072, false}, Case{200001, true}, Case{200001, false}}) {
    SCOPED_TRACE(::testing::Message() << c.size << (c.with_content_size ? " sized" : " unsized"));
    std::filesystem::remove_all(zorv());
    const std::string content(c.size, 'q');
    const std::string id = hash_bytes(content);
    const std::string file = "\x01" + stream_frame(c.size, 'q', c.with_content_size);

    plant(store_at(3, c.size), id, file);
    auto ok = store_at(3, c.size).retrieve(id);
    ASSERT_TRUE(ok) << ok.error().message();
    EXPECT_EQ(*ok, content);
    // No event after the accepted read, so the single line counted later can come from the refused
    // one alone.
    EXPECT_FALSE(std::filesystem::exists(events()));

    auto r = store_at(3, c.size - 1).retrieve(id);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), ErrorKind::DecompressionBomb);
    EXPECT_EQ(r.error().text(), id);
    // The number in the error is the limit in force, not the size of the content.
    EXPECT_EQ(r.error().number(), c.size - 1);
    EXPECT_EQ(r.error().message(),
              fmt::format("decompression bomb: object {} exceeds {} byte limit", id.substr(0, 12), c.size - 1));
    EXPECT_EQ(read_text(store_at(3).object_path(id)), file) << "a refused object stays as it is";

    const std::string log = read_text(events());
    // One refusal makes one line, and the line ends with a newline.
    ASSERT_EQ(std::count(log.begin(), log.end(), '\n'), 1);
    // The newline is cut off so that the parser sees just the JSON object.
    auto node = json::parse(std::string_view(log).substr(0, log.size() - 1));
    ASSERT_TRUE(node) << node.error().message();
    EXPECT_EQ(node->keys, (std::vector<std::string>{"timestamp", "severity", "event_type", "details"}));
    EXPECT_EQ(node->get("severity")->string, "critical");
    EXPECT_EQ(node->get("event_type")->string, "decompression_bomb_detected");
    // The log has the full id so that the object can be found; the error message above shortens
    // it.
    EXPECT_EQ(node->get("details")->string,
              fmt::format("object {} exceeds {} byte decompression limit", id, c.size - 1));
    const std::string& ts = node->get("timestamp")->string;
    EXPECT_TRUE(ts.ends_with("Z")) << ts;
    auto when = parse_rfc3339(ts);
    ASSERT_TRUE(when);
    EXPECT_LT(std::chrono::abs(now_utc() - *when), std::chrono::minutes(5));
  }
}

TEST_F(ObjectStoreTest, RawAndLegacyObjectsHaveNoLimit) {
  const std::string content = text_like(1000);
  // Raw content of 1000 bytes passes a limit of 10 because nothing has to be expanded to read it.
  const std::string id = store_at(0, 10).store(content).value();
  EXPECT_EQ(store_at(0, 10).retrieve(id).value(), content);
  plant(store_at(3), hash_bytes("legacy" + content), "legacy" + content);
  EXPECT_EQ(store_at(3, 10).retrieve(hash_bytes("legacy" + content)).value(), "legacy" + content);
}

// Retrieval holds only compressed objects to the limit, so content above it
// must be stored raw by every writer, or it could be sealed but never read
// back. Content of exactly the limit is still compressed.
TEST_F(ObjectStoreTest, ContentOverTheLimitIsStoredRawAndReadsBack) {
  constexpr std::uint64_t kLimit = 1u << 20;
  const std::string over = text_like(2u << 20);
  const std::string at = text_like(kLimit);
  using Writer = std::function<std::string(const ObjectStore&, const std::string&)>;
  // Both ways of writing go through the same checks, so neither can compress content that retrieve
  // would later refuse.
  const std::vector<std::pair<const char*, Writer>> writers = {
      {"store", [](const ObjectStore& s, const std::string& c) { return s.store(c).value(); }},
      {"store_batch",
       [](const ObjectStore& s, const std::string& c) {
         const std::string_view views[] = {c};
         return s.store_batch(views).value().front();
       }},
  };
  for (const auto& [name, write] : writers) {
    SCOPED_TRACE(name);
    std::filesystem::remove_all(zorv());
    const ObjectStore s = store_at(3, kLimit);
    const std::string over_id = write(s, over);
    const std::string over_file = read_text(s.object_path(over_id));
    // The extra byte is the tag.
    EXPECT_EQ(over_file.size(), over.size() + 1);
    EXPECT_EQ(over_file, std::string(1, '\0') + over);
    auto back = s.retrieve(over_id);
    ASSERT_TRUE(back) << back.error().message();
    EXPECT_EQ(*back, over);

    const std::string at_id = write(s, at);
    // Content of exactly 1 MiB is still compressed, which matches the inclusive limit when
    // reading.
    EXPECT_EQ(read_text(s.object_path(at_id)), compress_object(at, 3));
    EXPECT_EQ(s.retrieve(at_id).value(), at);
    EXPECT_FALSE(std::filesystem::exists(events())) << "no decompression-bomb event";
  }
}

TEST_F(ObjectStoreTest, FailedBombReportDoesNotChangeTheOutcome) {
  const std::string content(5000, 'b');
  const std::string id = store_at(3).store(content).value();
  // With a file here the log cannot be created below it. The caller must still get the
  // decompression error, not one about the log.
  write_text(zorv() / "security", "a file where the log directory should be");
  auto r = store_at(3, 100).retrieve(id);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), ErrorKind::DecompressionBomb);
}

TEST_F(ObjectStoreTest, ObjectsDirWithTrailingSlashStillLogsBesideIt) {
  const std::string id = store_at(3).store(std::string(5000, 't')).value();
  // For a path that ends in a slash, parent_path gives the directory itself. Taken as is, the log
  // would land inside objects; it must end up beside it.
  ObjectStore s{.objects_dir = (zorv() / "objects").string() + "/", .max_object_size = 10};
  EXPECT_FALSE(s.retrieve(id));
  EXPECT_TRUE(std::filesystem::exists(events()));
}

// 50 MiB of zeros in a few kilobytes, against a 1 MiB limit: refused fast,
// in a child whose address space could not hold the expanded content.
TEST_F(ObjectStoreTest, SmallBombIsRefusedWithoutExpandingIt) {
  constexpr std::size_t kBombSize = 50u << 20;
  for (bool sized : {true, false}) {
    SCOPED_TRACE(sized ? "sized" : "unsized");
    std::filesystem::remove_all(zorv());
    const std::string file = "\x01" + stream_frame(kBombSize, '\0', sized);
    // Guards the premise of the test: the file must stay under 64 KiB, tiny against its 50 MiB of
    // content.
    ASSERT_LT(file.size(), 64u << 10);
    // Not computed from the content, so expanding everything and then hashing would end in a
    // corruption error, not the expected one.
    const std::string id(64, 'a');
    plant(store_at(3), id, file);

    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      long pages = 0;
      // The first field of statm is the total size of the process in pages.
      std::ifstream("/proc/self/statm") >> pages;
      rlimit lim{};
      // Allows 24 MiB beyond what the child already maps: room for output up to the 1 MiB limit,
      // but not for 50 MiB. With 10000 pages of 4096 bytes the cap is 40960000 + 25165824 =
      // 66125824 bytes.
      lim.rlim_cur = lim.rlim_max = static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + (24u << 20);
      if (setrlimit(RLIMIT_AS, &lim) != 0) _exit(4);
      // Running out of address space shows up as an exception; status 3 keeps it apart from a
      // wrong result.
      try {
        auto r = store_at(3, 1u << 20).retrieve(id);
        _exit(!r && r.error().kind() == ErrorKind::DecompressionBomb ? 0 : 1);
      } catch (...) {
        _exit(3);
      }
    }
    // The clock covers the child's work because waitpid returns once it has ended.
    auto start = std::chrono::steady_clock::now();
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: wrong outcome, 3: ran out of memory";
  }
}

TEST(DecompressTest, MessagesAndFrames) {
  // The content has 11 bytes against a limit of 10. substr(1) drops the tag, since this function
  // takes a bare frame.
  auto over = decompress_zstd(compress_object("0123456789a", 3).substr(1), 10);
  ASSERT_FALSE(over);
  // At this level no object id is known, so the kind is Other; retrieve is where the kind
  // DecompressionBomb, with the id, is seen.
  EXPECT_EQ(over.error().kind(), ErrorKind::Other);
  EXPECT_EQ(over.error().message(), "decompression bomb: output exceeds 10 byte limit");

  auto garbage = decompress_zstd("not zstd at all", 100);
  ASSERT_FALSE(garbage);
  EXPECT_TRUE(garbage.error().message().starts_with("zstd decompression failed: ")) << garbage.error().message();
  // Empty input is an error for a bare frame, although an empty object file is valid content.
  auto empty = decompress_zstd("", 100);
  ASSERT_FALSE(empty);
  EXPECT_TRUE(empty.error().message().starts_with("zstd decompression failed: "));

  // Concatenated frames decode to the concatenated contents; the limit is
  // on the total.
  const std::string two = compress_object("first,", 3).substr(1) + compress_object("second", 1).substr(1);
  // Each part has 6 bytes: a total of 12 passes a limit of 12 and fails one of 11, though either
  // frame alone would fit.
  EXPECT_EQ(decompress_zstd(two, 12).value(), "first,second");
  EXPECT_FALSE(decompress_zstd(two, 11));
}

TEST(DecompressTest, ObjectFormsByFirstByte) {
  // Covers an empty file, both tags with and without content, and untagged files. The byte 2 is
  // not a tag, so it stays part of the content, as does a 1 that is not in front.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""},
      {std::string(1, '\0'), ""},
      {std::string(1, '\0') + "raw\x01", "raw\x01"},
      {compress_object("packed", 3), "packed"},
      {compress_object("", 3), ""},
      {"\x02legacy", "\x02legacy"},
      {"plain text", "plain text"},
  };
  for (const auto& [file, content] : cases) {
    auto r = decompress_object(file, 1000);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(*r, content);
  }
  // The 6 bytes of "packed" exceed 5, while the longer raw text on the next line is not limited.
  EXPECT_FALSE(decompress_object(compress_object("packed", 3), 5));
  EXPECT_EQ(decompress_object(std::string(1, '\0') + "no limit for raw", 5).value(), "no limit for raw");
}

TEST_F(ObjectStoreTest, CompressionStatsOfMissingEmptyAndRawOnlyStores) {
  // The first round has no objects directory and the second an empty one. Both must give a ratio
  // of 1.0, where dividing content by disk bytes would be zero by zero.
  for (bool create : {false, true}) {
    if (create) std::filesystem::create_directories(zorv() / "objects");
    CompressionStats st = store_at(3).compression_stats();
    EXPECT_EQ(st.total_objects, 0u);
    EXPECT_EQ(st.total_disk_bytes, 0u);
    EXPECT_EQ(st.compression_ratio, 1.0);
  }
  ASSERT_TRUE(store_at(0).store(text_like(1000)));
  ASSERT_TRUE(store_at(0).store(text_like(3000)));
  CompressionStats st = store_at(0).compression_stats();
  EXPECT_EQ(st.total_objects, 2u);
  EXPECT_EQ(st.raw_objects, 2u);
  // Two raw files with one tag byte each: 1001 + 3001 = 4002 on disk for 4000 of content, a ratio
  // of about 0.9995.
  EXPECT_EQ(st.total_disk_bytes, 4002u);
  EXPECT_EQ(st.total_content_bytes, 4000u);
  EXPECT_LT(st.compression_ratio, 1.0);
  EXPECT_GT(st.compression_ratio, 0.999);
}

TEST_F(ObjectStoreTest, CompressionStatsClassifyEveryRegularFile) {
  // The limit of 50000 lies between the two compressed objects: 40000 bytes can be measured, 60000
  // cannot.
  const ObjectStore s = store_at(3, 50000);
  const std::string big = text_like(40000);
  ASSERT_TRUE(s.store(big));                              // compressed
  ASSERT_TRUE(store_at(0).store("raw!"));                 // raw: 5 on disk, 4 content
  plant(s, hash_bytes("legacy"), "legacy");               // legacy: 6
  plant(s, hash_bytes(""), "");                           // empty counts as legacy
  const std::string over = compress_object(text_like(60000), 3);
  plant(s, hash_bytes(text_like(60000)), over);           // over the limit: disk size
  write_text(zorv() / "objects" / "ab" / "leftover.tmp", std::string(1, '\0') + "xy");  // raw: 3 / 2
  // The link points at an object already counted. It is not a regular file itself, so the total
  // stays at 6.
  std::filesystem::create_symlink(s.object_path(hash_bytes("legacy")), zorv() / "objects" / "link");

  const std::uint64_t big_disk = compress_object(big, 3).size();
  CompressionStats st = s.compression_stats();
  EXPECT_EQ(st.total_objects, 6u);
  // The object over the limit is still classed as compressed, because the class comes from the tag
  // byte.
  EXPECT_EQ(st.compressed_objects, 2u);
  EXPECT_EQ(st.raw_objects, 2u);
  EXPECT_EQ(st.legacy_objects, 2u);
  EXPECT_EQ(st.total_disk_bytes, big_disk + 5 + 6 + 0 + over.size() + 3);
  // Content beyond the limit is not measured, so that object counts with its file size, the same
  // number as on disk. The leftover file adds 2 bytes of content, as its name does not exclude it.
  EXPECT_EQ(st.total_content_bytes, 40000u + 4 + 6 + 0 + over.size() + 2);
  EXPECT_DOUBLE_EQ(st.compression_ratio,
                   static_cast<double>(st.total_content_bytes) / static_cast<double>(st.total_disk_bytes));
  EXPECT_FALSE(std::filesystem::exists(events())) << "statistics report nothing";
}

TEST(CompressionStatsJsonTest, FieldOrder) {
  CompressionStats st{.total_objects = 4, .compressed_objects = 1, .raw_objects = 2, .legacy_objects = 1,
                      .total_disk_bytes = 100, .total_content_bytes = 250, .compression_ratio = 2.5};
  // Compares the whole text, so a change in field order or naming fails here.
  EXPECT_EQ(json::dump_compact(to_json(st)),
            "{\"total_objects\":4,\"compressed_objects\":1,\"raw_objects\":2,\"legacy_objects\":1,"
            "\"total_disk_bytes\":100,\"total_content_bytes\":250,\"compression_ratio\":2.5}");
  // The first 17 characters are the opening brace, the quoted name and the colon.
  EXPECT_EQ(json::dump_compact(to_json(CompressionStats{})).substr(0, 17), "{\"total_objects\":");
  // A ratio that is a whole number must still be written as 1.0, so that readers see a fraction
  // and not an integer.
  EXPECT_NE(json::dump_compact(to_json(CompressionStats{})).find("\"compression_ratio\":1.0"), std::string::npos);
}

}  // namespace
}  // namespace zorv
