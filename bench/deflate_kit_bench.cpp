// \file
// \brief The deflate kit per encoder: each file of a corpus sample is
// deflated by zlib at several settings and by the field's other deflate
// encoders (their command-line tools, when installed), and every stream
// goes through DeflateKitSplit and DeflateKitRebuild.  Printed per encoder:
// reconstruction data as % of the decoded bytes, and split and rebuild
// speed in MB/s of decoded bytes, with zlib's own deflate and inflate
// speeds of the same run as the yardsticks.
//
//   kzel_deflate_kit_bench CORPUS_DIR [--sample-mb N] [--file-mb N]
//
// Goals: under 1 % for zlib and libdeflate at any level, under 5 % for
// 7-Zip's deflate and zopfli.
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench_harness.hpp"
#include "rebuild/deflate_kit/deflate_kit_fallback.hpp"
#include "rebuild/deflate_kit/deflate_kit_streams.hpp"

namespace {

using kzel::bench::Now;
namespace fs = std::filesystem;

std::vector<uint8_t> ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

void WriteFile(const fs::path& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Sorted regular files below dir, each cut to file_bytes, until sample_bytes.
std::vector<std::vector<uint8_t>> SampleFiles(const std::string& dir, size_t sample_bytes, size_t file_bytes) {
  std::vector<fs::path> paths;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
    if (it->is_regular_file(ec) && !it->is_symlink(ec)) paths.push_back(it->path());
  std::sort(paths.begin(), paths.end());
  std::vector<std::vector<uint8_t>> files;
  size_t total = 0;
  for (const auto& p : paths) {
    if (total >= sample_bytes) break;
    std::vector<uint8_t> data = ReadFile(p);
    if (data.size() < 64) continue;
    data.resize(std::min({data.size(), file_bytes, sample_bytes - total}));
    total += data.size();
    files.push_back(std::move(data));
  }
  return files;
}

// The raw deflate stream of a one-member gzip file; empty when not gzip.
std::vector<uint8_t> GzipPayload(const std::vector<uint8_t>& gz) {
  if (gz.size() < 18 || gz[0] != 0x1F || gz[1] != 0x8B || gz[2] != 8) return {};
  const uint8_t flags = gz[3];
  size_t p = 10;
  if (flags & 4) p += 2 + (gz[p] | gz[p + 1] << 8);
  if (flags & 8) while (p < gz.size() && gz[p++] != 0) {}
  if (flags & 16) while (p < gz.size() && gz[p++] != 0) {}
  if (flags & 2) p += 2;
  if (p + 8 > gz.size()) return {};
  return {gz.begin() + static_cast<long>(p), gz.end() - 8};
}

std::vector<uint8_t> ZlibRaw(const std::vector<uint8_t>& data, int level, int strategy) {
  kzel::test::ZlibStreamSettings settings;
  settings.level = level;
  settings.strategy = strategy;
  return kzel::test::ZlibRawDeflate(data, settings);
}

bool ZlibInflate(const std::vector<uint8_t>& stream, size_t size, std::vector<uint8_t>* out) {
  out->assign(size, 0);
  z_stream z{};
  inflateInit2(&z, -15);
  z.next_in = const_cast<Bytef*>(stream.data());
  z.avail_in = static_cast<uInt>(stream.size());
  z.next_out = out->data();
  z.avail_out = static_cast<uInt>(out->size());
  const int r = inflate(&z, Z_FINISH);
  inflateEnd(&z);
  return r == Z_STREAM_END && z.total_out == size;
}

// An encoder: a zlib setting, or a shell command that turns $IN into the
// gzip file $OUT.
struct Encoder {
  const char* label;
  int level;        ///< zlib level, or 0 for a command
  int strategy;
  const char* command;
  size_t max_bytes;  ///< slow encoders see only the start of the sample
};

constexpr size_t kAll = SIZE_MAX;
const Encoder kEncoders[] = {
    {"zlib -1", 1, Z_DEFAULT_STRATEGY, nullptr, kAll},
    {"zlib -6", 6, Z_DEFAULT_STRATEGY, nullptr, kAll},
    {"zlib -9", 9, Z_DEFAULT_STRATEGY, nullptr, kAll},
    {"zlib -6 filtered", 6, Z_FILTERED, nullptr, kAll},
    {"zlib huffman-only", 6, Z_HUFFMAN_ONLY, nullptr, kAll},
    {"zlib rle", 6, Z_RLE, nullptr, kAll},
    {"zlib -6 fixed", 6, Z_FIXED, nullptr, kAll},
    {"gzip -6", 0, 0, "gzip -c -6 \"$IN\" > \"$OUT\"", kAll},
    {"gzip -9", 0, 0, "gzip -c -9 \"$IN\" > \"$OUT\"", kAll},
    {"pigz -6", 0, 0, "pigz -c -6 \"$IN\" > \"$OUT\"", kAll},
    {"libdeflate -1", 0, 0, "libdeflate-gzip -c -1 \"$IN\" > \"$OUT\"", kAll},
    {"libdeflate -6", 0, 0, "libdeflate-gzip -c -6 \"$IN\" > \"$OUT\"", kAll},
    {"libdeflate -9", 0, 0, "libdeflate-gzip -c -9 \"$IN\" > \"$OUT\"", kAll},
    {"libdeflate -12", 0, 0, "libdeflate-gzip -c -12 \"$IN\" > \"$OUT\"", kAll},
    {"7zz gzip -mx5", 0, 0, "7zz a -tgzip -mx5 \"$OUT\" \"$IN\" > /dev/null", kAll},
    {"7zz gzip -mx9", 0, 0, "7zz a -tgzip -mx9 \"$OUT\" \"$IN\" > /dev/null", kAll},
    {"zopfli", 0, 0, "zopfli -c \"$IN\" > \"$OUT\"", 4 << 20},
    {"advdef -z3", 0, 0, "gzip -c -1 \"$IN\" > \"$OUT\" && advdef -q -z -3 \"$OUT\"", 8 << 20},
};

struct Totals {
  size_t streams = 0, refused = 0;
  uint64_t decoded = 0, stream = 0, recon = 0;
  double split_s = 0, rebuild_s = 0, inflate_s = 0;
};

void Measure(const std::vector<uint8_t>& stream, const std::vector<uint8_t>& data, Totals* t) {
  std::vector<uint8_t> check, recon, rebuilt;
  double start = Now();
  if (!ZlibInflate(stream, data.size(), &check) || check != data) {
    ++t->refused;
    return;
  }
  t->inflate_s += Now() - start;
  start = Now();
  const bool split = kzel::DeflateKitSplit(stream.data(), stream.size(), data, &recon);
  t->split_s += Now() - start;
  start = Now();
  const bool rebuild = split && kzel::DeflateKitRebuild(data, recon.data(), recon.size(), &rebuilt) && rebuilt == stream;
  t->rebuild_s += Now() - start;
  ++t->streams;
  t->decoded += data.size();
  t->stream += stream.size();
  if (!rebuild) {
    ++t->refused;
    t->recon += stream.size();  // kept as it is
    return;
  }
  t->recon += recon.size();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s CORPUS_DIR [--sample-mb N] [--file-mb N]\n", argv[0]);
    return 2;
  }
  size_t sample_mb = 16, file_mb = 2;
  for (int i = 2; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "--sample-mb")) sample_mb = std::stoul(argv[i + 1]);
    if (!std::strcmp(argv[i], "--file-mb")) file_mb = std::stoul(argv[i + 1]);
  }
  const auto files = SampleFiles(argv[1], sample_mb << 20, file_mb << 20);
  uint64_t total = 0;
  for (const auto& f : files) total += f.size();
  std::printf("deflate kit: %zu files, %.1f MB from %s\n", files.size(), total / 1e6, argv[1]);
  std::printf("%-18s %7s %7s %9s %9s %8s %9s %9s %9s\n", "encoder", "streams", "refused", "stream %", "recon %",
              "recon/st", "split MB/s", "rebuild", "inflate");
  // The yardstick of the same run: a rebuild re-runs a deflate encoder's
  // match search, so zlib's own deflate speed is its natural measure.
  double start = Now();
  for (const auto& f : files) ZlibRaw(f, 6, Z_DEFAULT_STRATEGY);
  std::printf("yardstick: zlib -6 deflates the sample at %.1f MB/s on one thread\n", total / 1e6 / (Now() - start));
  kzel::StartDeflateKitPool();
  const fs::path tmp = fs::temp_directory_path() / ("kzel-kit-bench-" + std::to_string(getpid()));
  fs::create_directories(tmp);
  for (const Encoder& e : kEncoders) {
    Totals t;
    bool installed = true;
    size_t used = 0;
    for (const auto& data : files) {
      if (used >= e.max_bytes) break;
      used += data.size();
      std::vector<uint8_t> stream;
      if (e.command == nullptr) {
        stream = ZlibRaw(data, e.level, e.strategy);
      } else {
        const fs::path in = tmp / "in", out = tmp / "out.gz";
        WriteFile(in, data);
        fs::remove(out);
        // The commands hold no single quotes, so they pass through sh -c as they are.
        const std::string run = "IN=" + in.string() + " OUT=" + out.string() + " sh -c '" + e.command + "' 2>/dev/null";
        if (std::system(run.c_str()) != 0) {
          installed = false;
          break;
        }
        stream = GzipPayload(ReadFile(out));
      }
      Measure(stream, data, &t);
    }
    if (!installed || t.streams == 0) {
      std::printf("%-18s not installed\n", e.label);
      continue;
    }
    const double mb = t.decoded / 1e6;
    std::printf("%-18s %7zu %7zu %8.2f%% %8.3f%% %7.2f%% %9.1f %9.1f %9.1f\n", e.label, t.streams, t.refused,
                100.0 * t.stream / t.decoded, 100.0 * t.recon / t.decoded, 100.0 * t.recon / t.stream,
                mb / t.split_s, mb / t.rebuild_s, mb / t.inflate_s);
    std::fflush(stdout);
  }
  fs::remove_all(tmp);
  return 0;
}
