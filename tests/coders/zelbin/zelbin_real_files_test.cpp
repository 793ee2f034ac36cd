// Filters and the container on real files: this test program itself (an
// x86-64 ELF), an ARM64 ELF, a PE x64 DLL and a WAV file, from Debian
// packages that scripts/setup installs.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "coders/zelbin/zelbin_container.hpp"
#include "coders/zelbin/zelbin_filters.hpp"

namespace zelbin {
namespace {

using Bytes = std::vector<uint8_t>;

// Up to `limit` bytes of the first regular file under `path` (a file or a
// folder); empty when there is none.
Bytes ReadSample(const std::string& path, size_t limit) {
  std::error_code ec;
  std::string file = path;
  if (std::filesystem::is_directory(path, ec)) {
    file.clear();
    for (auto it = std::filesystem::recursive_directory_iterator(path, ec);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
      if (it->is_regular_file(ec) && it->file_size(ec) > 4096) {
        file = it->path().string();
        break;
      }
    }
  }
  std::ifstream in(file, std::ios::binary);
  if (file.empty() || !in) return {};
  Bytes bytes{std::istreambuf_iterator<char>(in), {}};
  if (bytes.size() > limit) bytes.resize(limit);
  return bytes;
}

// One sample of each kind; a missing one fails the test with the package
// that brings it.
std::vector<std::pair<std::string, Bytes>> Samples(size_t limit) {
  const std::pair<const char*, const char*> kSources[] = {
      {"/proc/self/exe", "the test itself"},
      {"/usr/aarch64-linux-gnu/lib", "libc6-arm64-cross"},
      {"/usr/lib/gcc/x86_64-w64-mingw32", "gcc-mingw-w64-x86-64-win32-runtime"},
      {"/usr/share/sounds/alsa", "alsa-utils"},
  };
  std::vector<std::pair<std::string, Bytes>> out;
  for (const auto& [path, package] : kSources) {
    Bytes b = ReadSample(path, limit);
    EXPECT_FALSE(b.empty()) << "no sample in " << path << ": scripts/setup installs " << package;
    if (!b.empty()) out.emplace_back(path, std::move(b));
  }
  return out;
}

TEST(ZelbinRealFiles, EveryFilterRoundTrips) {
  for (const auto& [name, bytes] : Samples(4 << 20)) {
    for (uint8_t id = 1; id < kZelBinFilterCount; ++id) {
      Bytes b = bytes;
      kZelBinFilters[id].forward(b.data(), b.size());
      kZelBinFilters[id].inverse(b.data(), b.size());
      ASSERT_EQ(b, bytes) << name << " filter " << int(id);
    }
  }
}

TEST(ZelbinRealFiles, ContainerWithCmIsTheSameOnOneAndFourThreads) {
  for (const auto& [name, bytes] : Samples(192 << 10)) {
    ZelBinConfig config;
    config.codec = 2;
    config.blocks = 4;
    config.filter = kFilterX64;
    ZelBinMetrics metrics;
    config.threads = 1;
    const Bytes one = zelbin_compress(bytes.data(), bytes.size(), metrics, config);
    config.threads = 4;
    const Bytes four = zelbin_compress(bytes.data(), bytes.size(), metrics, config);
    EXPECT_EQ(one, four) << name;
    EXPECT_LT(one.size(), bytes.size()) << name;
    Bytes out(bytes.size());
    zelbin_decompress_into(four.data(), four.size(), out.data(), out.size(), nullptr, nullptr, 4, nullptr);
    EXPECT_EQ(out, bytes) << name;
  }
}

}  // namespace
}  // namespace zelbin
