#pragma once
// The frame the cache files of the state directory share: a first line
// naming the form, one line per record, and a last line "end <count>
// <BLAKE3 of everything before it>", so that a file cut short or damaged
// reads as no cache. The files are replaced by a rename without a sync: a
// cache lost in a crash is rebuilt by the next run.

#include <charconv>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "core/store/stat_cache.hpp"

namespace zorv::cache_file {

struct Body {
  std::string_view records;  // after the header, up to the trailer
  std::size_t count = 0;     // as the trailer gives it
};

// The records of `all` when it starts with `header` and its trailer matches.
std::optional<Body> open(std::string_view all, std::string_view header);

// The same in two steps, for a reader that goes through the records while
// the checksum is computed: the records as the frame gives them, then
// whether the checksum holds. Nothing read of them counts before it does.
struct Unchecked {
  Body body;
  std::string_view covered;  // everything before the trailer's line
  std::string_view stated;   // the checksum the trailer gives
};
std::optional<Unchecked> open_unchecked(std::string_view all, std::string_view header);
bool checksum_holds(const Unchecked& file);

// Appends the trailer to `text` (the header and `count` records) and
// replaces `path`; false when it could not be written.
bool save(const std::filesystem::path& path, std::string text, std::size_t count);

// Reads a number and the character `after` it from the front of `in`.
template <class T>
bool read_number(std::string_view& in, T& out, char after = ' ') {
  const auto [end, ec] = std::from_chars(in.data(), in.data() + in.size(), out);
  if (ec != std::errc() || end == in.data() + in.size() || *end != after) return false;
  in.remove_prefix(static_cast<std::size_t>(end - in.data()) + 1);
  return true;
}

// The stat data of a record: its five numbers, each followed by a blank.
void append_stat(std::string& out, const FileStat& st);
bool read_stat(std::string_view& in, FileStat& st);

// A text that may hold any byte: "<length>:<bytes>".
void append_sized(std::string& out, std::string_view text);
bool read_sized(std::string_view& in, std::string_view& text);

}  // namespace zorv::cache_file
