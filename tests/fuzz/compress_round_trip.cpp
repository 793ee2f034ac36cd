// Fuzz target: any tree made from the input must come back byte for byte
// through Compress and Decompress, and the archive must not depend on the
// thread count.  Byte 0 picks the codec and the block limit; the rest is
// cut into files at every 0xFF byte (so empty files and duplicates come
// often); a file whose first byte is 0xFE becomes a folder, 0xFD a link.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/archive/entry_writers.hpp"
#include "engine/compress/compress.hpp"
#include "engine/decompress/decompress.hpp"

namespace {

struct Input {
  std::vector<kzel::Entry> entries;
  std::vector<std::vector<uint8_t>> contents;
};

Input Split(const uint8_t* data, size_t size) {
  Input in;
  std::vector<uint8_t> current;
  const auto flush = [&] {
    kzel::Entry e;
    e.name = "d/f" + std::to_string(in.entries.size());
    if (!current.empty() && current[0] == 0xFE) {
      e.is_folder = 1;
      current.clear();
    } else if (!current.empty() && current[0] == 0xFD) {
      e.link = "f" + std::to_string(current.size());
      current.clear();
    }
    e.size = current.size();
    in.entries.push_back(e);
    in.contents.push_back(std::move(current));
    current.clear();
  };
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == 0xFF) {
      flush();
    } else {
      current.push_back(data[i]);
    }
  }
  flush();
  return in;
}

std::vector<uint8_t> Pack(Input& in, const kzel::Settings& settings) {
  kzel::MemoryReader reader(&in.contents);
  kzel::MemoryArchive archive;
  std::string error;
  if (!kzel::Compress(in.entries, reader, settings, archive, nullptr, &error)) std::abort();
  return archive.bytes();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > (1 << 16)) return 0;
  static const char* const kCodecs[] = {"store", "zstd-1", "lzma-0"};
  kzel::Settings settings;
  settings.codec = kCodecs[data[0] % 3];
  settings.block_limit = (data[0] / 3) % 4 == 0 ? 0 : 1 + data[0] * 7;
  Input in = Split(data + 1, size - 1);
  settings.threads = 1;
  const std::vector<uint8_t> one = Pack(in, settings);
  settings.threads = 3;
  if (Pack(in, settings) != one) std::abort();
  kzel::MemoryArchive archive(one);
  kzel::MemoryReader reference(&in.contents);
  kzel::CompareWriter writer(reference, in.entries);
  std::string error;
  kzel::OpenedArchive opened;
  if (kzel::OpenArchive(archive, "", &opened, &error) != kzel::OpenStage::kOpened) std::abort();
  if (!kzel::Decompress(opened, writer, {.threads = 2, .memory = 1 << 28, .error = &error})) {
    std::abort();
  }
  return 0;
}
