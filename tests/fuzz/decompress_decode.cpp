// Fuzz target: a whole archive decompressed into a null writer, on one or
// two threads (the input's length decides), within a 64 MiB budget.
// Inputs whose blocks declare more than 64 MiB of raw bytes are skipped so
// that every run stays small.  Decompression must fail cleanly or succeed;
// it must never crash, hang or leak a thread.  Seeds (seeds/decompress_decode):
// small builder archives (mixed codecs, an x86-filtered stream, a file
// rebuilt from parts, the builder's small archive, and worksheets stored
// transformed over two blocks, odd-sized so that it runs on two threads).
#include <cstdint>
#include <string>
#include <vector>

#include "engine/archive/archive_reader.hpp"
#include "engine/archive/entry_writers.hpp"
#include "engine/decompress/decompress.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  constexpr uint64_t kLimit = 64u << 20;
  kzel::MemoryArchive archive(std::vector<uint8_t>(data, data + size));
  kzel::ArchiveTables tables;
  std::string error;
  if (!kzel::ReadArchive(archive, &tables, &error)) return 0;
  uint64_t raw = 0;
  for (const kzel::BlockRecord& block : tables.blocks) {
    if (block.raw_size > kLimit || (raw += block.raw_size) > kLimit) return 0;
  }
  kzel::NullWriter writer;
  std::atomic<uint64_t> done{0};
  kzel::Decompress(archive, 1 + static_cast<int>(size & 1), writer, nullptr, &error, &done,
                   nullptr, kLimit);
  return 0;
}
