// \file
// \brief What the content filters gain: each filter over a category of real
// files, then the same coder with and without the filter, in one run.
//
//   kzel_analysis_bench [--cap-mib N] [CORPUS_DIR]
//
// CORPUS_DIR holds the corpus categories (elf-x64, elf-arm64, audio, jpeg);
// without it, or for a missing category, files from the system are used
// (/usr/bin, /usr/aarch64-linux-gnu/lib, /usr/share/doc/sqlite3/images).
// Streaming filters run over the files joined as one stream, the way a
// stream is filtered before coding (WAV: the 16-bit PCM files the audio
// filter is chosen for, all and stereo only); the bitmap filter and JPEG
// recompression run per file.  Every filtered stream is undone and checked.
// At most --cap-mib MiB (default 24) are taken per category.
//
// Windows x64 images (pe-x64, files starting "MZ"): the x64+unwind filter
// per file followed by the x64 branch filter over the stream (how kind-14
// streams are stored), against the x86 and x64 branch filters alone, all
// with lzma-9, and xz --x86 -9e on the joined files; then the balanced
// and max tiers through kzel::Compress (with and without the unwind
// filter) against 7zz -mx9 on the folder itself, where 7-Zip picks its
// own branch filter for executables.
//
// 2026-12-14, /work/corpus/pe-x64 (8 MinGW DLLs, 39,836,066 B, mostly
// symbols and debug data; 165,657 B rewritten by the filter), --cap-mib 64:
//   lzma-9 alone 8,202,187; x86 + lzma-9 8,174,390; x64 + lzma-9 8,210,465;
//   x64+unwind + lzma-9 8,183,458 (0.33 % below x64, 0.11 % above x86);
//   xz --x86 -9e 8,138,908; 7zz -mx9 on the folder 8,120,669;
//   balanced 6,856,531 (15.57 % below 7zz; 6,893,949 with the x64 filter);
//   max 6,498,619 (19.97 % below 7zz; 6,533,245 with the x64 filter).
// Both tiers code the three streams with the context-mixing codec: it
// makes the gain over 7zz; the unwind filter adds about 0.5 %.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "analysis/filter_choice.hpp"
#include "engine/archive/entry_writers.hpp"
#include "engine/archive/tier_table.hpp"
#include "engine/compress/compress.hpp"
#include "engine/decompress/decompress.hpp"
#include "filters/buffer_filter.hpp"
#include "filters/code_filter.hpp"
#include "filters/x64_unwind_filter.hpp"
#include "bench_harness.hpp"
#include "direct_codecs.hpp"

namespace kzel::bench {
namespace {

namespace fs = std::filesystem;

// The regular files below dir whose extension (or, with elf, whose magic)
// matches, sorted by path, until cap bytes.
std::vector<std::vector<uint8_t>> LoadFiles(const std::string& dir, const std::string& extension, uint64_t cap) {
  std::vector<fs::path> paths;
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) return {};
  for (auto it = fs::recursive_directory_iterator(dir, ec); it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (ec) break;
    if (!it->is_regular_file(ec) || it->is_symlink(ec)) continue;
    std::string ext = it->path().extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(), ::tolower);
    if (extension == "elf" || extension == "pe" || ext == extension) paths.push_back(it->path());
  }
  std::sort(paths.begin(), paths.end());
  std::vector<std::vector<uint8_t>> files;
  uint64_t total = 0;
  for (const fs::path& p : paths) {
    std::ifstream in(p, std::ios::binary);
    std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
    if (extension == "elf" && (bytes.size() < 64 || std::memcmp(bytes.data(), "\x7F" "ELF", 4) != 0)) continue;
    if (extension == "pe" && (bytes.size() < 64 || bytes[0] != 'M' || bytes[1] != 'Z')) continue;
    if (bytes.empty() || total + bytes.size() > cap) continue;
    total += bytes.size();
    files.push_back(std::move(bytes));
  }
  return files;
}

std::vector<std::vector<uint8_t>> CorpusOr(const std::string& corpus, const std::string& category,
                                           const std::string& fallback, const std::string& extension,
                                           uint64_t cap, std::string* where) {
  *where = corpus + "/" + category;
  std::vector<std::vector<uint8_t>> files = corpus.empty() ? decltype(files){} : LoadFiles(*where, extension, cap);
  if (files.empty()) {
    *where = fallback;
    files = LoadFiles(fallback, extension, cap);
  }
  return files;
}

// The 16-bit PCM WAV files that routing would give the audio filter, of
// the given channel count (0: any).
std::vector<std::vector<uint8_t>> PcmWavFiles(const std::vector<std::vector<uint8_t>>& files, int channels) {
  std::vector<std::vector<uint8_t>> picked;
  for (const auto& f : files) {
    if (DetectWavBmp(f.data(), f.size()) != 1) continue;
    if (channels != 0 && f[22] != channels) continue;
    picked.push_back(f);
  }
  return picked;
}

std::vector<uint8_t> Join(const std::vector<std::vector<uint8_t>>& files) {
  std::vector<uint8_t> all;
  for (const auto& f : files) all.insert(all.end(), f.begin(), f.end());
  return all;
}

uint64_t Packed(const std::string& codec, const std::vector<uint8_t>& bytes) {
  std::vector<uint8_t> out;
  if (!DirectEncode(codec, bytes.data(), bytes.size(), &out)) return 0;
  return out.size();
}

void PrintGain(const char* what, const std::string& where, size_t files, uint64_t raw, const std::string& codec,
               uint64_t plain, uint64_t filtered, double filter_mbs) {
  const double gain = plain ? 100.0 * (double(plain) - double(filtered)) / double(plain) : 0;
  std::printf("%-24s %5zu files %11llu B  %-8s alone %11llu  filtered %11llu  gain %6.2f %%  filter %7.1f MB/s\n",
              what, files, static_cast<unsigned long long>(raw), codec.c_str(),
              static_cast<unsigned long long>(plain), static_cast<unsigned long long>(filtered), gain, filter_mbs);
  std::printf("%-24s   from %s\n", "", where.c_str());
}

// A streaming filter over the joined files, checked by its inverse.
void StreamFilterGain(const char* what, uint8_t kind, const std::string& codec,
                      const std::vector<std::vector<uint8_t>>& files, const std::string& where) {
  const std::vector<uint8_t> raw = Join(files);
  if (raw.empty()) {
    std::printf("%-24s no files\n", what);
    return;
  }
  std::vector<uint8_t> filtered = raw;
  const double start = Now();
  ApplyCodeFilter(kind, filtered.data(), filtered.size());
  const double seconds = Now() - start;
  std::vector<uint8_t> back = filtered;
  UndoCodeFilter(kind, back.data(), back.size());
  if (back != raw) std::printf("%-24s FILTER DID NOT ROUND-TRIP\n", what);
  PrintGain(what, where, files.size(), raw.size(), codec, Packed(codec, raw), Packed(codec, filtered),
            raw.size() / 1e6 / std::max(seconds, 1e-9));
}

// The bitmap filter per file (its header starts every stream).
void BitmapGain(const std::vector<std::vector<uint8_t>>& files, const std::string& where) {
  std::vector<uint8_t> raw, filtered;
  for (const auto& f : files) {
    std::vector<uint8_t> g = f;
    ApplyCodeFilter(static_cast<uint8_t>(FilterKind::kBmp), g.data(), g.size());
    raw.insert(raw.end(), f.begin(), f.end());
    filtered.insert(filtered.end(), g.begin(), g.end());
  }
  if (raw.empty()) return;
  PrintGain("bmp filter", where, files.size(), raw.size(), "zstd-19", Packed("zstd-19", raw),
            Packed("zstd-19", filtered), 0);
}

void JpegGain(const std::vector<std::vector<uint8_t>>& files, const std::string& where) {
  uint64_t raw = 0, packed = 0, kept = 0;
  double encode_s = 0, decode_s = 0;
  for (const auto& f : files) {
    std::vector<uint8_t> encoded, decoded;
    double start = Now();
    JpegFilterEncode(f.data(), f.size(), &encoded);
    encode_s += Now() - start;
    start = Now();
    const bool ok = JpegFilterDecode(encoded.data(), encoded.size(), f.size(), &decoded) && decoded == f;
    decode_s += Now() - start;
    if (!ok) std::printf("jpeg: A FILE DID NOT COME BACK\n");
    raw += f.size();
    packed += encoded.size();
    kept += encoded[0] == 1;
  }
  if (raw == 0) return;
  std::printf("%-24s %5zu files %11llu B  recompressed %11llu  saving %6.2f %%  (%llu files recompressed)"
              "  encode %.1f MB/s  decode %.1f MB/s\n",
              "jpeg recompression", files.size(), static_cast<unsigned long long>(raw),
              static_cast<unsigned long long>(packed), 100.0 * (double(raw) - double(packed)) / double(raw),
              static_cast<unsigned long long>(kept), raw / 1e6 / encode_s, raw / 1e6 / decode_s);
  std::printf("%-24s   from %s\n", "", where.c_str());
}

// One archive of the files through kzel::Compress with a tier; its size,
// checked by extracting it.  forced_filter >= 0 puts that filter on every
// code stream instead of choosing (and so skips the unwind filter's test).
uint64_t TierSize(const std::vector<std::vector<uint8_t>>& files, const char* tier, int forced_filter) {
  std::vector<Entry> entries(files.size());
  for (size_t i = 0; i < files.size(); ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "f%05zu.dll", i);
    entries[i].name = name;
    entries[i].size = files[i].size();
  }
  MemoryReader reader(&files);
  Settings settings;
  settings.tier = FindTier(tier);
  settings.threads = 3;
  settings.x64_unwind = forced_filter;
  settings.knobs = kzel::bench::BenchKnobs();
  MemoryArchive archive;
  std::string error;
  std::vector<Entry> compressed = entries;
  if (!settings.tier || !Compress(compressed, reader, settings, archive, nullptr, &error)) {
    std::printf("%s: compress failed: %s\n", tier, error.c_str());
    return 0;
  }
  MemoryReader reference(&files);
  CompareWriter compare(reference, entries);
  OpenedArchive opened;
  if (OpenArchive(archive, "", &opened, &error) != OpenStage::kOpened ||
      !Decompress(opened, compare, {.threads = 3, .error = &error})) {
    std::printf("%s: ROUND TRIP FAILED: %s\n", tier, error.c_str());
    return 0;
  }
  return archive.Size();
}

double Saving(uint64_t ours, uint64_t theirs) {
  return theirs ? 100.0 * (double(theirs) - double(ours)) / double(theirs) : 0;
}

void X64UnwindGain(const std::vector<std::vector<uint8_t>>& files, const std::string& where) {
  if (files.empty()) {
    std::printf("x64+unwind               no files\n");
    return;
  }
  std::vector<uint8_t> raw = Join(files), unwind;
  size_t transformed = 0;
  uint64_t rewritten = 0;
  double seconds = 0;
  for (const auto& f : files) {
    std::vector<uint8_t> g = f;
    const double start = Now();
    FilterX64Unwind(g.data(), g.size());
    seconds += Now() - start;
    for (size_t i = 0; i < f.size(); ++i) rewritten += f[i] != g[i];
    transformed += g != f;
    std::vector<uint8_t> back = g;
    UnfilterX64Unwind(back.data(), back.size());
    if (back != f) std::printf("x64+unwind: A FILE DID NOT COME BACK\n");
    unwind.insert(unwind.end(), g.begin(), g.end());
  }
  ApplyCodeFilter(2, unwind.data(), unwind.size());
  std::vector<uint8_t> x86 = raw, x64 = raw;
  ApplyCodeFilter(1, x86.data(), x86.size());
  ApplyCodeFilter(2, x64.data(), x64.size());
  const uint64_t plain = Packed("lzma-9", raw), with_x86 = Packed("lzma-9", x86);
  const uint64_t with_x64 = Packed("lzma-9", x64), with_unwind = Packed("lzma-9", unwind);
  std::printf("x64+unwind (pe-x64)      %5zu files %11zu B  %zu transformed, %llu bytes rewritten, filter %.1f MB/s\n",
              files.size(), raw.size(), transformed, static_cast<unsigned long long>(rewritten),
              raw.size() / 1e6 / std::max(seconds, 1e-9));
  std::printf("%-24s   from %s\n", "", where.c_str());
  std::printf("  lzma-9 alone              %11llu\n", static_cast<unsigned long long>(plain));
  std::printf("  x86 + lzma-9              %11llu\n", static_cast<unsigned long long>(with_x86));
  std::printf("  x64 + lzma-9              %11llu  %6.2f %% below x86\n", static_cast<unsigned long long>(with_x64),
              Saving(with_x64, with_x86));
  std::printf("  x64+unwind + lzma-9       %11llu  %6.2f %% below x86, %6.2f %% below x64\n",
              static_cast<unsigned long long>(with_unwind), Saving(with_unwind, with_x86),
              Saving(with_unwind, with_x64));
  PrintHeader();
  RunToolTable({{"xz --x86 -9e (joined)", "xz --x86 --lzma2=preset=9e -c -T1", "xz -dc"},
                {"7zz -mx9 (joined)", KZEL_7ZZ_THROUGH_FILE("-mx9"), ""}},
               raw);
  // 7-Zip on the folder, where it sees the file names and filters executables.
  const std::string folder_7z = "/tmp/kzel-bench-pe-x64.7z";
  std::remove(folder_7z.c_str());
  const std::string command = "cd '" + where + "' && 7zz a -t7z -mx9 '" + folder_7z + "' . >/dev/null 2>&1";
  uint64_t seven = 0;
  if (std::system(command.c_str()) == 0) {
    std::error_code ec;
    seven = fs::file_size(folder_7z, ec);
    std::remove(folder_7z.c_str());
  }
  std::printf("  7zz -mx9 (the folder)     %11llu\n", static_cast<unsigned long long>(seven));
  for (const char* tier : {"balanced", "max"}) {
    const uint64_t with = TierSize(files, tier, -1);
    const uint64_t without = TierSize(files, tier, 2);
    std::printf("  kzel %-8s             %11llu  %6.2f %% below 7zz -mx9 (goal 15 %%); with the x64 filter "
                "instead: %llu (%.2f %% below 7zz)\n",
                tier, static_cast<unsigned long long>(with), Saving(with, seven),
                static_cast<unsigned long long>(without), Saving(without, seven));
  }
}

}  // namespace
}  // namespace kzel::bench

int main(int argc, char** argv) {
  using namespace kzel::bench;
  uint64_t cap = 24ull << 20;
  std::string corpus;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--cap-mib") == 0 && i + 1 < argc) {
      cap = std::stoull(argv[++i]) << 20;
    } else {
      corpus = argv[i];
    }
  }
  std::string where;
  const auto elf = CorpusOr(corpus, "elf-x64", "/usr/bin", "elf", cap, &where);
  StreamFilterGain("x86 filter (elf-x64)", 1, "lzma-9", elf, where);
  StreamFilterGain("x64 filter (elf-x64)", 2, "lzma-9", elf, where);
  const auto arm = CorpusOr(corpus, "elf-arm64", "/usr/aarch64-linux-gnu/lib", "elf", cap, &where);
  StreamFilterGain("arm64 filter (elf-arm64)", 4, "lzma-9", arm, where);
  const auto wav = CorpusOr(corpus, "audio", "/usr/share/sounds", ".wav", cap, &where);
  StreamFilterGain("wav filter (pcm16)", 7, "zstd-19", PcmWavFiles(wav, 0), where);
  StreamFilterGain("wav filter (stereo)", 7, "zstd-19", PcmWavFiles(wav, 2), where);
  const auto bmp = CorpusOr(corpus, "audio", "/usr/share/pixmaps", ".bmp", cap, &where);
  BitmapGain(bmp, where);
  const auto jpeg = CorpusOr(corpus, "jpeg", "/usr/share/doc/sqlite3/images", ".jpg", cap, &where);
  JpegGain(jpeg, where);
  const auto pe = CorpusOr(corpus, "pe-x64", "/usr/lib/gcc/x86_64-w64-mingw32", "pe", cap, &where);
  X64UnwindGain(pe, where);
  return 0;
}
