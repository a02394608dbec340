/*
 * Frames a cache file as a header, records and a last line "end <count> <digest>", and takes it
 * apart again. save() adds that last line; open_unchecked() splits the file without hashing, so
 * its caller still has to run checksum_holds(), while open() does both. The append and read
 * helpers encode fields within the records.
 */
#include "core/store/cache_file.hpp"

#include <fmt/format.h>

#include <charconv>
#include <iterator>

#include "core/store/crypto.hpp"
#include "core/foundation/fsutil.hpp"

namespace zorv::cache_file {

namespace {
constexpr std::string_view kEnd = "\nend ";
}  // namespace

std::optional<Unchecked> open_unchecked(std::string_view all, std::string_view header) {
  if (!all.starts_with(header) || !all.ends_with('\n')) return std::nullopt;
  // The last match is the trailer even if a record contains the same text. Its newline belongs to
  // the covered part.
  const std::size_t end_at = all.rfind(kEnd);
  if (end_at == std::string_view::npos || end_at + 1 < header.size()) return std::nullopt;
  Unchecked file;
  file.covered = all.substr(0, end_at + 1);
  std::string_view trailer = all.substr(end_at + kEnd.size());
  // Once the count and its space are consumed, 64 digest characters and the final newline remain,
  // hence 65.
  if (!read_number(trailer, file.body.count) || trailer.size() != 65) return std::nullopt;
  file.stated = trailer.substr(0, 64);
  file.body.records = file.covered.substr(header.size());
  return file;
}

// Guards against damage, not against a forger (whoever can write the
// cache can write what it stands for): the fast hash keeps a load cheap.
bool checksum_holds(const Unchecked& file) { return file.stated == blake3_hex(file.covered); }

std::optional<Body> open(std::string_view all, std::string_view header) {
  auto file = open_unchecked(all, header);
  if (!file || !checksum_holds(*file)) return std::nullopt;
  return file->body;
}

namespace {
// A number and the character after it; caches write a great many of them.
template <class T>
void append_number(std::string& out, T value, char after) {
  // A 64-bit value takes at most 20 characters, sign included, so `after` always fits.
  char buf[24];
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf - 1, value);
  *end = after;
  out.append(buf, static_cast<std::size_t>(end + 1 - buf));
}
}  // namespace

void append_stat(std::string& out, const FileStat& st) {
  append_number(out, st.size, ' ');
  append_number(out, st.mtime_ns, ' ');
  append_number(out, st.ctime_ns, ' ');
  append_number(out, st.inode, ' ');
  append_number(out, st.device, ' ');
}

// Same field order as append_stat(); on failure the earlier fields are already overwritten.
bool read_stat(std::string_view& in, FileStat& st) {
  return read_number(in, st.size) && read_number(in, st.mtime_ns) && read_number(in, st.ctime_ns) &&
         read_number(in, st.inode) && read_number(in, st.device);
}

// "a b" becomes "3:a b", so the text may hold spaces or newlines unescaped.
void append_sized(std::string& out, std::string_view text) {
  append_number(out, text.size(), ':');
  out += text;
}

bool read_sized(std::string_view& in, std::string_view& text) {
  std::size_t length = 0;
  if (!read_number(in, length, ':') || in.size() < length) return false;
  // A view into the input, valid only while that buffer lives.
  text = in.substr(0, length);
  in.remove_prefix(length);
  return true;
}

bool save(const std::filesystem::path& path, std::string text, std::size_t count) {
  // Hashed before the trailer is appended; `text` must already end in a newline, or
  // open_unchecked() cannot find the trailer.
  const std::string digest = blake3_hex(text);
  fmt::format_to(std::back_inserter(text), "end {} {}\n", count, digest);
  return replace_file_unsynced(path, text);
}

}  // namespace zorv::cache_file
