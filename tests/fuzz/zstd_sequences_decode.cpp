// Fuzz target over the two zstd block pieces that read untrusted bytes
// with the library's internals: the sequence visitor and the Huffman tree
// description reader.  The first byte picks the piece.  Sequences: the rest
// is cut into sections by two-byte lengths and visited as the blocks of one
// frame (tables and repeat offsets carry over), collecting literals from a
// block of content; no section may report more content than it can hold.
// Descriptions: the rest is read as a description, and the bytes after it
// are coded with the table when it covers them.
#define ZSTD_STATIC_LINKING_ONLY
#include <zstd.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "rebuild/zstd/zstd_format.hpp"
#include "rebuild/zstd/zstd_huffman.hpp"
#include "rebuild/zstd/zstd_sequences.hpp"

namespace {

struct ContextFree {
  void operator()(ZSTD_DCtx* c) const { ZSTD_freeDCtx(c); }
};

int Collect(void* opaque, size_t literalLength, size_t matchLength) {
  return kzel::CollectLiterals(static_cast<kzel::SequenceCollector*>(opaque), literalLength, matchLength);
}

void VisitSections(const uint8_t* p, size_t n) {
  static const std::vector<uint8_t> content(2 * kzel::kZstdLargestBlock, 'a');
  const std::unique_ptr<ZSTD_DCtx, ContextFree> context(ZSTD_createDCtx());
  if (!context || ZSTD_isError(ZSTD_decompressBegin(context.get()))) std::abort();
  while (n >= 2) {
    const size_t length = std::min<size_t>(n - 2, size_t{p[0]} | size_t{p[1]} << 8);
    kzel::SequenceCollector collector;
    collector.data = &content;
    collector.literalBudget = kzel::kZstdLargestBlock;
    const size_t result = kzel::ZstdBlockSequences(context.get(), p + 2, length, Collect, &collector);
    if (!ZSTD_isError(result)) {
      if (result != 0 || collector.literals.size() > collector.literalBudget ||
          collector.matchTotal > kzel::kZstdLargestBlock || collector.used > content.size()) {
        std::abort();
      }
    }
    p += 2 + length;
    n -= 2 + length;
  }
}

void ReadDescription(const uint8_t* p, size_t n) {
  kzel::ZstdLiteralsTable table;
  const size_t used = table.Read(p, n);
  if (used > n) std::abort();
  if (used == 0) return;
  const std::vector<uint8_t> literals(p + used, p + n);
  if (!table.Covers(literals)) return;
  std::vector<uint8_t> coded;
  for (const bool single : {true, false}) {
    if (table.Code(literals, single, &coded) &&
        coded.size() > literals.size() + literals.size() / 256 + 137) {
      std::abort();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  if (size < 1) return 0;
  if (bytes[0] & 1) {
    ReadDescription(bytes + 1, size - 1);
  } else {
    VisitSections(bytes + 1, size - 1);
  }
  return 0;
}
