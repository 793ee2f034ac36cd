// Fuzz target: a whole archive opened and decompressed into a null writer,
// on one or two threads (the input's length decides), within a 64 MiB
// budget.  Inputs that look encrypted are left to the decrypting source's
// own target: unlocking them would only spend the run on key derivation.
// Inputs whose blocks declare more than 64 MiB of raw bytes are skipped so
// that every run stays small.  Decompression must fail cleanly or succeed;
// it must never crash, hang or leak a thread.  Seeds (seeds/decompress_decode):
// small builder archives (mixed codecs, an x86-filtered stream, a file
// rebuilt from parts, the builder's small archive, and worksheets stored
// transformed over two blocks, odd-sized so that it runs on two threads).
#include <cstdint>
#include <string>
#include <vector>

#include "engine/archive/entry_writers.hpp"
#include "engine/decompress/decompress.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  constexpr uint64_t kLimit = 64u << 20;
  kzel::MemoryArchive archive(std::vector<uint8_t>(data, data + size));
  if (kzel::IsEncryptedArchive(archive)) return 0;
  kzel::OpenedArchive opened;
  std::string error;
  if (kzel::OpenArchive(archive, "", &opened, &error) != kzel::OpenStage::kOpened) return 0;
  uint64_t raw = 0;
  for (const kzel::BlockRecord& block : opened.tables.blocks) {
    if (block.raw_size > kLimit || (raw += block.raw_size) > kLimit) return 0;
  }
  kzel::NullWriter writer;
  std::atomic<uint64_t> done{0};
  kzel::Decompress(opened, writer,
                   {.threads = 1 + static_cast<int>(size & 1), .memory = kLimit, .done = &done,
                    .error = &error});
  return 0;
}
