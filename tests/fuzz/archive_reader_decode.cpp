// Fuzz target: the archive reader over any bytes, with plain and packed
// tables and the header copy.  Must never crash, hang or allocate far beyond
// the input's size; a refusal is a normal outcome.  Fuzz builds skip the
// header and copy checksums so inputs reach the tables and the codecs.
// Seeds (seeds/archive_reader_decode/) are archives from the test-support
// builder: plain, packed by the tables codec, zstd envelope, damaged magic.
#include <cstdint>
#include <string>
#include <vector>

#include "engine/archive/archive_reader.hpp"
#include "base/byte_streams.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kzel::MemoryArchive archive(std::vector<uint8_t>(data, data + size));
  kzel::ArchiveInfo info;
  std::string error;
  if (kzel::ReadInfo(archive, &info, &error)) {
    // Accepted tables keep their promises: blocks stay inside the archive.
    for (const kzel::BlockInfo& block : info.blocks) {
      if (block.stream >= info.streams.size()) __builtin_trap();
    }
  } else if (error.empty()) {
    __builtin_trap();  // every refusal has a message
  }
  return 0;
}
