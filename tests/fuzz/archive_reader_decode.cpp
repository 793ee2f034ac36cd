// Fuzz target: the archive reader over any bytes, with plain and packed
// tables and the header copy.  Must never crash, hang or allocate beyond
// its budget; a refusal is a normal outcome.  Fuzz builds skip the header
// and copy checksums so inputs reach the tables and the codecs.
//
// An input that starts with the byte 0xFE describes a file with a hole, as
// a sparse file reads: byte 1 gives the hole's length (2^(b mod 31) bytes,
// up to 1 GiB), bytes 2-3 (little-endian) where it goes in the bytes that
// follow, which are the file's data; so a few bytes can claim tables,
// copies and packed data of gigabytes.  Any other input is the archive as
// it is.  Seeds (seeds/archive_reader_decode/) are archives from the
// test-support builder (plain, packed by the tables codec, zstd envelope,
// damaged magic) and sparse files crafted against the reader's bounds.
#include <cstdint>
#include <string>
#include <vector>

#include "base/byte_streams.hpp"
#include "engine/archive/archive_reader.hpp"
#include "tests/support/sparse_source.hpp"

namespace {

constexpr uint8_t kSparseMarker = 0xFE;
constexpr uint64_t kBudget = 64ull << 20;

void Check(kzel::ArchiveSource& source) {
  kzel::ArchiveTables tables;
  std::string error;
  if (kzel::ReadArchive(source, &tables, &error, kBudget)) {
    // Accepted tables keep their promises: blocks belong to streams.
    for (const kzel::BlockRecord& block : tables.blocks) {
      if (block.stream >= tables.streams.size() || block.raw_size == 0) __builtin_trap();
    }
  } else if (error.empty()) {
    __builtin_trap();  // every refusal has a message
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size >= 4 && data[0] == kSparseMarker) {
    const uint64_t hole = 1ull << (data[1] % 31);
    const std::vector<uint8_t> bytes(data + 4, data + size);
    const size_t split = std::min<size_t>(data[2] | (data[3] << 8), bytes.size());
    kzel::test::SparseSource source(bytes.size() + hole);
    source.Put(0, std::vector<uint8_t>(bytes.begin(), bytes.begin() + split));
    source.Put(split + hole, std::vector<uint8_t>(bytes.begin() + split, bytes.end()));
    Check(source);
    return 0;
  }
  kzel::MemoryArchive archive(std::vector<uint8_t>(data, data + size));
  Check(archive);
  return 0;
}
