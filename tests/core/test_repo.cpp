/*
 * Checks how Repository turns a spec id into a file under the state directory and which error kind
 * each failure gives. The fixture lays out a bare `.zorv/specs` directory, the tests write files
 * there by hand, and load_spec reads them back. Several tests rewrite one file and load it again
 * under the same id, so they rely on each load reading the disk afresh.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/repo.hpp"
#include "support/test_support.hpp"

namespace zorv {
namespace {

using zorv::testing::read_text;
using zorv::testing::TempDir;
using zorv::testing::write_text;

class LoadSpecTest : public ::testing::Test {
 protected:
  // dir_ is declared before repo_ and so is constructed first, which this initializer needs
  // because it takes paths from dir_. Reordering the members would break it.
  LoadSpecTest() : repo_(dir_.path(), dir_ / ".zorv") {
    std::filesystem::create_directories(dir_ / ".zorv/specs");
  }
  std::filesystem::path spec_file(const std::string& id) const {
    return dir_.path() / ".zorv/specs" / (id + ".json");
  }

  TempDir dir_;
  Repository repo_;
};

const char* kNoSlug = R"({
  "id": "abc",
  "title": "Fix Login",
  "description": "",
  "status": "complete",
  "created_at": "2026-01-01T00:00:00Z",
  "updated_at": "2026-01-01T00:00:00Z",
  "last_activity": "2026-01-01T00:00:00Z"
})";

TEST_F(LoadSpecTest, LoadsAndFillsEmptySlugWithoutRewriting) {
  write_text(spec_file("abc"), kNoSlug);
  // The file has no slug, so one is derived from the title: "Fix Login" becomes "fix-login". It is
  // filled in only in memory; the file must stay byte for byte the same.
  auto s = repo_.load_spec("abc");
  ASSERT_TRUE(s) << s.error().message();
  EXPECT_EQ(s->slug, "fix-login");
  EXPECT_EQ(s->status, SpecStatus::Complete);
  EXPECT_EQ(read_text(spec_file("abc")), kNoSlug);

  std::string with_slug = kNoSlug;
  // Replacing zero characters inserts the slug line in front of `title`. A stored slug wins over
  // the derived one.
  with_slug.replace(with_slug.find("\"title\""), 0, "\"slug\": \"own\",\n  ");
  write_text(spec_file("abc"), with_slug);
  s = repo_.load_spec("abc");
  ASSERT_TRUE(s) << s.error().message();
  EXPECT_EQ(s->slug, "own");
}

TEST_F(LoadSpecTest, IdsThatAreNotPlainFileNamesAreNotFound) {
  // A real spec outside specs/ must not be reachable through the id.
  write_text(dir_ / ".zorv/outside.json", kNoSlug);
  // This is the name that the id "." gives once `.json` is appended, so refusing that id can't be
  // put down to a missing file.
  write_text(dir_ / ".zorv/specs/..json", kNoSlug);
  write_text(dir_ / ".zorv/specs/.json", kNoSlug);
  std::filesystem::create_directories(dir_ / ".zorv/specs/sub");
  write_text(dir_ / ".zorv/specs/sub/abc.json", kNoSlug);
  // The explicit length of 5 keeps the NUL and the `x` after it; without it the string would end
  // at "abc".
  const std::vector<std::string> ids = {"missing", "../outside", "..\\outside", ".", "..", "",
                                        "sub/abc", std::string("abc\0x", 5)};
  for (const auto& id : ids) {
    auto s = repo_.load_spec(id);
    ASSERT_FALSE(s) << id;
    EXPECT_EQ(s.error().kind(), ErrorKind::SpecNotFound) << id;
    EXPECT_EQ(s.error().text(), id);
  }
}

TEST_F(LoadSpecTest, UnreadableIsIoAndInvalidIsJson) {
  // A directory where the file is expected cannot be read, even as root.
  std::filesystem::create_directories(spec_file("dir"));
  auto s = repo_.load_spec("dir");
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().kind(), ErrorKind::Io);

  // A lone 0xe9 followed by a quote is not valid UTF-8, so loading fails while reading, before any
  // JSON error can arise.
  write_text(spec_file("latin1"), "{\"id\": \"caf\xe9\"}");
  s = repo_.load_spec("latin1");
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().kind(), ErrorKind::Io);

  // All three are readable text, so the failure comes from parsing: an unclosed object, an array
  // where an object belongs, and an object that is not a valid spec.
  for (const char* text : {"{", "[]", R"({"id":"x","unknown":1})"}) {
    write_text(spec_file("bad"), text);
    s = repo_.load_spec("bad");
    ASSERT_FALSE(s) << text;
    EXPECT_EQ(s.error().kind(), ErrorKind::Json) << text;
  }
}

TEST(Repository, HoldsItsPaths) {
  Repository repo("/proj", "/proj/.zorv");
  EXPECT_EQ(repo.root(), "/proj");
  EXPECT_EQ(repo.state_dir(), "/proj/.zorv");
}

}  // namespace
}  // namespace zorv
