// Throughput of content hashing and of storing objects at the default
// compression level, next to the machine's own SHA-256 figure from
// `openssl speed`. Usage: zorv_bench_store [MiB]   (default 256)

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/store/hash.hpp"
#include "core/store/object.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// A double, so sizes and rates divided by it keep their fraction.
constexpr double kMiB = 1024.0 * 1024.0;

// xorshift64: fast and deterministic, so runs are comparable.
struct Rng {
  // The state must not be zero, because the shifts and xors would then give zero for ever. From a
  // nonzero start it never becomes zero.
  std::uint64_t x = 0x2545f4914f6cdd1dull;
  std::uint64_t next() {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    return x;
  }
  // Both ends are included: range(0, 3) takes next() % 4 and gives 0 to 3. It needs lo <= hi.
  std::size_t range(std::size_t lo, std::size_t hi) { return lo + next() % (hi - lo + 1); }
};

// Source-like text: lines of words from a small vocabulary.
std::string text_file(Rng& rng, std::size_t size) {
  static const char* const kWords[] = {"fn", "let", "return", "if", "else", "for", "while", "struct",
                                       "impl", "self", "value", "index", "result", "error", "seal",
                                       "spec", "agent", "merge", "=", "{", "}", "(", ")", ";", "->"};
  // Taken from the array itself, so words can be added or removed without changing the index
  // calculation below.
  constexpr std::size_t kCount = sizeof kWords / sizeof kWords[0];
  std::string s;
  s.reserve(size + 16);
  // Whole lines are added until the size is reached or passed, and the resize below cuts the
  // excess. The result has exactly the asked size, though its last line may end in the middle of a
  // word.
  while (s.size() < size) {
    std::size_t indent = rng.range(0, 3) * 4;
    s.append(indent, ' ');
    for (std::size_t w = rng.range(2, 9); w > 0; --w) {
      s += kWords[rng.next() % kCount];
      s += ' ';
    }
    s += '\n';
  }
  s.resize(size);
  return s;
}

// Incompressible bytes.
std::string random_file(Rng& rng, std::size_t size) {
  std::string s(size, '\0');
  std::size_t i = 0;
  // Fills eight bytes per draw while a full word fits, then one byte per draw: for size 13, one
  // word and five single bytes. The bound keeps the copy inside the string.
  for (; i + 8 <= size; i += 8) {
    std::uint64_t v = rng.next();
    __builtin_memcpy(s.data() + i, &v, 8);
  }
  for (; i < size; ++i) s[i] = static_cast<char>(rng.next());
  return s;
}

// Binary records with slowly changing fields: compressible, not text.
std::string record_file(Rng& rng, std::size_t size) {
  std::string s(size, '\0');
  std::uint32_t counter = static_cast<std::uint32_t>(rng.next());
  // Only whole 16-byte records are written, and a shorter tail keeps its zero bytes: size 40 gives
  // two records and eight zeros.
  for (std::size_t i = 0; i + 16 <= size; i += 16) {
    counter += static_cast<std::uint32_t>(rng.range(0, 3));
    // The first field grows by 0 to 3 per record, the second is constant, the third changes once
    // every 256 records, and the last holds one random byte. The repetition between neighbours is
    // what makes the data compressible.
    std::uint32_t rec[4] = {counter, 0xdeadbeef, static_cast<std::uint32_t>(i / 4096),
                            static_cast<std::uint32_t>(rng.next() & 0xff)};
    __builtin_memcpy(s.data() + i, rec, 16);
  }
  return s;
}

// About a quarter of the bytes in many small text files, a quarter in
// medium text files, half in large binary files (random and records).
std::vector<std::string> make_corpus(std::size_t total) {
  // A new generator with its fixed seed on each call, so the same total gives the same corpus.
  Rng rng;
  std::vector<std::string> files;
  std::size_t small = 0, medium = 0, large = 0;
  while (small + medium + large < total) {
    // The second test in each branch keeps the classes growing side by side instead of one after
    // another. From zero the first file is small and the second medium; small files then follow
    // until they pass the medium bytes, and a large file comes next.
    if (small * 4 < total && small <= medium) {
      files.push_back(text_file(rng, rng.range(200, 16 << 10)));
      small += files.back().size();
    } else if (medium * 4 < total && medium <= large / 2) {
      files.push_back(text_file(rng, rng.range(64 << 10, 512 << 10)));
      medium += files.back().size();
    } else {
      // Large files run from 1 to 8 MiB and the loop only stops once the total is reached, so the
      // corpus can end up several MiB over the request.
      std::size_t size = rng.range(1 << 20, 8 << 20);
      files.push_back(rng.next() % 2 ? random_file(rng, size) : record_file(rng, size));
      large += files.back().size();
    }
  }
  return files;
}

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Returns what the command wrote to standard output, or an empty string if it could not be
// started. The exit status is dropped, so callers judge success by the text alone.
std::string run(const std::string& command) {
  std::string out;
  FILE* p = ::popen(command.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  ::pclose(p);
  return out;
}

struct OpensslFigure {
  std::string block;  // "16384" or "8192"
  double mib_per_s;
};

// Reads the "type ... 16384 bytes" header and the sha256 row (in 1000s of
// bytes per second) of `openssl speed` output.
std::optional<OpensslFigure> parse_speed(const std::string& out) {
  std::istringstream lines(out);
  std::string line;
  std::vector<std::string> blocks;
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    std::string first;
    words >> first;
    if (first == "type") {
      // A later header replaces the earlier one, so a row is matched with the columns printed
      // above it.
      blocks.clear();
      std::string w;
      while (words >> w) {
        if (w != "bytes") blocks.push_back(w);
      }
    } else if ((first == "sha256" || first == "SHA256") && !blocks.empty()) {
      std::vector<std::string> values;
      std::string w;
      while (words >> w) values.push_back(w);
      // The outer loop goes over the wanted sizes, so 16384 wins wherever its column stands, and
      // 8192 is used only if it is absent. Columns and values are paired by position, and both
      // lengths bound the index.
      for (const char* want : {"16384", "8192"}) {
        for (std::size_t i = 0; i < blocks.size() && i < values.size(); ++i) {
          if (blocks[i] == want) {
            // strtod stops at the "k" suffix: "1843200.00k" gives 1843200, times 1000 and divided
            // by 1048576 is 1757.8 MiB/s.
            double k = std::strtod(values[i].c_str(), nullptr);
            return OpensslFigure{want, k * 1000.0 / kMiB};
          }
        }
      }
    }
  }
  return std::nullopt;
}

void report_openssl() {
  if (run("command -v openssl 2>/dev/null").empty()) {
    fmt::print("openssl speed -evp sha256: openssl is not installed\n");
    return;
  }
  // Newer releases take -seconds and -bytes; older ones print every block
  // size after a longer default run.
  for (const char* args : {"-seconds 1 -bytes 16384", "-seconds 1", ""}) {
    // Error output is discarded, so an option this openssl rejects shows up simply as output
    // without a figure, and the loop tries the next form.
    auto figure = parse_speed(run(fmt::format("openssl speed -evp sha256 {} 2>/dev/null", args)));
    if (figure) {
      fmt::print("openssl speed -evp sha256 ({}-byte blocks): {:10.1f} MiB/s\n", figure->block,
                 figure->mib_per_s);
      return;
    }
  }
  fmt::print("openssl speed -evp sha256: no sha256 figure in its output\n");
}

// Owns a temporary directory for as long as the object lives. An empty path means that creation
// failed, which the user of the object has to check.
struct ScratchDir {
  fs::path path;
  ScratchDir() {
    std::string tmpl = (fs::temp_directory_path() / "zorv-bench-XXXXXX").string();
    // mkdtemp writes the chosen name over the six X characters in place, so it needs this writable
    // string, and path is set only when it succeeds.
    if (::mkdtemp(tmpl.data())) path = tmpl;
  }
  ~ScratchDir() {
    std::error_code ec;
    // The error_code form keeps a failed removal from throwing out of the destructor.
    if (!path.empty()) fs::remove_all(path, ec);
  }
};

}  // namespace

int main(int argc, char** argv) {
  std::size_t mib = 256;
  // strtoull gives 0 for text that does not start with a number, so that is refused together with
  // a plain 0. Without an argument the assignment is not reached and the default stays.
  if (argc > 2 || (argc == 2 && (mib = std::strtoull(argv[1], nullptr, 10)) == 0)) {
    fmt::print(stderr, "usage: {} [MiB]   (a positive size, default 256)\n", argv[0]);
    return 2;
  }

  const std::vector<std::string> files = make_corpus(mib << 20);
  // Rates are worked out from the bytes really generated, since the corpus can be larger than the
  // size asked for.
  std::size_t total = 0;
  for (const auto& f : files) total += f.size();
  fmt::print("corpus: {} files, {:.1f} MiB (small and medium text, large random and record binaries)\n",
             files.size(), static_cast<double>(total) / kMiB);

  // Best of three passes: the first can pay for page faults and clock ramp-up.
  double hash_secs = 0;
  std::size_t checksum = 0;
  for (int pass = 0; pass < 3; ++pass) {
    auto t0 = Clock::now();
    // Adding one byte of each digest and printing the sum makes the results used, so the hashing
    // cannot be optimized away.
    for (const auto& f : files) checksum += static_cast<unsigned char>(zorv::hash_bytes(f)[0]);
    double secs = seconds_since(t0);
    // The first pass is always taken, because hash_secs starts at 0 and no time would be below
    // that.
    if (pass == 0 || secs < hash_secs) hash_secs = secs;
  }
  fmt::print("hash_bytes (SHA-256):                  {:10.1f} MiB/s   ({:.3f} s, check {})\n",
             static_cast<double>(total) / kMiB / hash_secs, hash_secs, checksum % 97);

  // The same compression without the file system, to separate CPU cost
  // from the syncs each stored object pays.
  auto start = Clock::now();
  std::size_t packed = 0;
  for (const auto& f : files) packed += zorv::compress_object(f, zorv::kDefaultCompressionLevel).size();
  double pack_secs = seconds_since(start);
  fmt::print("compress_object (level {}, in memory):  {:10.1f} MiB/s   ({:.3f} s, {:.1f} MiB out)\n",
             zorv::kDefaultCompressionLevel, static_cast<double>(total) / kMiB / pack_secs, pack_secs,
             static_cast<double>(packed) / kMiB);

  ScratchDir scratch;
  if (scratch.path.empty()) {
    fmt::print(stderr, "error: cannot create a temporary directory\n");
    return 1;
  }
  // Uses the same compression level as the in-memory pass above, so the gap between the two rates
  // comes from what storing adds.
  zorv::ObjectStore store{.objects_dir = scratch.path / "objects",
                          .max_object_size = zorv::kDefaultMaxObjectSize,
                          .compression_level = zorv::kDefaultCompressionLevel};
  start = Clock::now();
  for (const auto& f : files) {
    auto id = store.store(f);
    if (!id) {
      fmt::print(stderr, "error: {}\n", id.error().message());
      return 1;
    }
  }
  double store_secs = seconds_since(start);
  fmt::print("ObjectStore::store (level {}):          {:10.1f} MiB/s   ({:.3f} s, {:.2f} ms per object)\n",
             store.compression_level, static_cast<double>(total) / kMiB / store_secs, store_secs,
             store_secs * 1000.0 / static_cast<double>(files.size()));
  // Read after store_secs is taken, so collecting the statistics does not count towards the
  // storing time.
  zorv::CompressionStats stats = store.compression_stats();
  fmt::print("  stored {} objects in {:.1f} MiB on disk (ratio {:.2f})\n", stats.total_objects,
             static_cast<double>(stats.total_disk_bytes) / kMiB, stats.compression_ratio);

  report_openssl();
  return 0;
}
