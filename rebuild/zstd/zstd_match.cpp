// \file
// \brief Recipe kind 2: a zstd frame made again from its decoded content.
// The recipe keeps the frame header, every block header, and of each
// compressed block its literals header, Huffman tree description and
// sequences section; the coded literals are not stored.  They are made
// again by walking the block's sequences to learn which decoded bytes are
// literals, and coding those with the table from the block's own tree
// description (or the frame's last one, for treeless literals).  Coding
// with a given table is deterministic, so the frame comes back whenever it
// was made by an encoder that codes like the linked library; the finder
// proves that for every frame before it keeps a recipe.
//
// Match offsets are not checked against the decoded content: the whole
// rebuilt file is checked by its CRC-32C at extraction.
#include <memory>

#include "rebuild/common/cancel_flag.hpp"
#include "rebuild/common/recipe_kinds.hpp"
#include "rebuild/zstd/zstd_format.hpp"
#include "rebuild/zstd/zstd_huffman.hpp"
#include "rebuild/zstd/zstd_sequences.hpp"

namespace kzel {
namespace {

constexpr uint64_t kLongestLiteralsHeader = 5;
constexpr uint64_t kLongestTable = 129;

struct ContextFree {
  void operator()(ZSTD_DCtx* c) const { ZSTD_freeDCtx(c); }
};
using DecodingContext = std::unique_ptr<ZSTD_DCtx, ContextFree>;

int Collect(void* opaque, size_t literalLength, size_t matchLength) {
  return CollectLiterals(static_cast<SequenceCollector*>(opaque), literalLength, matchLength);
}

// The replay of one frame: the decoding context carries sequence tables and
// repeat offsets from block to block, the table the last tree description.
struct FrameReplay {
  FrameReplay(const std::vector<uint8_t>& d, Reader& r, std::vector<uint8_t>* o, ZSTD_DCtx* c)
      : data(d), reader(r), out(o), context(c) {}

  const std::vector<uint8_t>& data;
  Reader& reader;
  std::vector<uint8_t>* out;
  ZSTD_DCtx* context;
  ZstdLiteralsTable table;
  bool tableAvailable = false;
  uint64_t p = 0;  ///< decoded bytes used so far

  bool RawBlock(uint32_t size);
  bool RleBlock(uint32_t size);
  bool CompressedBlock(uint32_t size);
  bool AppendLiterals(const LiteralsInfo& li, const std::vector<uint8_t>& run,
                      const std::vector<uint8_t>& literals);
};

bool FrameReplay::RawBlock(uint32_t size) {
  if (size > data.size() - p) return false;
  const auto from = data.begin() + static_cast<ptrdiff_t>(p);
  out->insert(out->end(), from, from + size);
  p += size;
  return true;
}

bool FrameReplay::RleBlock(uint32_t size) {
  if (size > data.size() - p) return false;
  const uint8_t* b = reader.Take(1);
  if (!b) return false;
  for (uint64_t i = p; i < p + size; ++i) {
    if (data[i] != *b) return false;
  }
  out->push_back(*b);
  p += size;
  return true;
}

bool FrameReplay::CompressedBlock(uint32_t size) {
  const size_t start = out->size();
  const std::vector<uint8_t> header = reader.Bytes(kLongestLiteralsHeader);
  const std::vector<uint8_t> run = reader.Bytes(kLongestTable);
  const std::vector<uint8_t> sequences = reader.Bytes(kZstdLargestBlock);
  if (!reader.ok() || header.empty()) return false;
  LiteralsInfo li;
  if (!ZstdLiteralsHeader(header.data(), header.size(), &li) || li.headerSize != header.size()) return false;
  if (li.headerSize + li.compressedSize > size || sequences.empty() ||
      sequences.size() != size - li.headerSize - li.compressedSize) {
    return false;
  }
  SequenceCollector collector;
  collector.data = &data;
  collector.blockStart = p;
  collector.literalBudget = li.regeneratedSize;
  if (ZSTD_isError(ZstdBlockSequences(context, sequences.data(), sequences.size(), Collect, &collector))) {
    return false;
  }
  if (li.regeneratedSize + collector.matchTotal > kZstdLargestBlock) return false;
  const uint64_t left = data.size() - p;
  if (collector.used > left) return false;
  // The literals after the last sequence.
  const uint64_t trailing = li.regeneratedSize - collector.literals.size();
  if (trailing > left - collector.used) return false;
  const auto from = data.begin() + static_cast<ptrdiff_t>(p + collector.used);
  collector.literals.insert(collector.literals.end(), from, from + static_cast<ptrdiff_t>(trailing));
  collector.used += trailing;

  out->insert(out->end(), header.begin(), header.end());
  if (!AppendLiterals(li, run, collector.literals)) return false;
  out->insert(out->end(), sequences.begin(), sequences.end());
  p += collector.used;
  return out->size() - start == size;
}

bool FrameReplay::AppendLiterals(const LiteralsInfo& li, const std::vector<uint8_t>& run,
                                 const std::vector<uint8_t>& literals) {
  switch (li.type) {
    case kRawLiterals:
      if (!run.empty()) return false;
      out->insert(out->end(), literals.begin(), literals.end());
      return true;
    case kRleLiterals:
      if (run.size() != 1) return false;
      for (const uint8_t b : literals) {
        if (b != run[0]) return false;
      }
      out->push_back(run[0]);
      return true;
    case kCompressedLiterals:
      if (run.empty() || table.Read(run.data(), run.size()) != run.size()) return false;
      break;
    default:  // treeless: the frame's last table
      if (!run.empty() || !tableAvailable) return false;
      break;
  }
  if (li.compressedSize <= run.size() || !table.Covers(literals)) return false;
  std::vector<uint8_t> coded;
  if (!table.Code(literals, li.singleStream, &coded) || run.size() + coded.size() != li.compressedSize) {
    return false;
  }
  out->insert(out->end(), run.begin(), run.end());
  out->insert(out->end(), coded.begin(), coded.end());
  tableAvailable = true;
  return true;
}

}  // namespace

bool ZstdMatch(const std::vector<uint8_t>& data, Reader& reader, size_t expected, std::vector<uint8_t>* out,
               const std::atomic<bool>* cancel) {
  const uint64_t h = reader.Varint();
  if (!reader.ok() || h == 0 || h > kZstdLongestFrameHeader || h > reader.left()) return false;
  const uint8_t* header_bytes = reader.Take(static_cast<size_t>(h));
  ZSTD_FrameHeader header;
  if (!ReadZstdFrameHeader(header_bytes, h, &header) || header.headerSize != h || h > expected) return false;
  out->insert(out->end(), header_bytes, header_bytes + h);

  DecodingContext context(ZSTD_createDCtx());
  if (!context || ZSTD_isError(ZSTD_decompressBegin(context.get()))) return false;
  FrameReplay replay(data, reader, out, context.get());
  for (bool last = false; !last;) {
    if (CancelRequested(cancel)) return false;
    const uint8_t* block_bytes = reader.Take(kZstdBlockHeaderBytes);
    ZstdBlockHeader block;
    if (!block_bytes || !ReadZstdBlockHeader(block_bytes, &block)) return false;
    if (out->size() > expected || expected - out->size() < kZstdBlockHeaderBytes) return false;
    out->insert(out->end(), block_bytes, block_bytes + kZstdBlockHeaderBytes);
    const bool done = block.type == kZstdRawBlock   ? replay.RawBlock(block.size)
                      : block.type == kZstdRleBlock ? replay.RleBlock(block.size)
                                                    : replay.CompressedBlock(block.size);
    if (!done || out->size() > expected) return false;
    last = block.last;
  }
  if (header.checksumFlag) {
    const uint8_t* checksum = reader.Take(kZstdChecksumBytes);
    if (!checksum) return false;
    out->insert(out->end(), checksum, checksum + kZstdChecksumBytes);
  }
  if (replay.p != data.size()) return false;
  return header.frameContentSize == ZSTD_CONTENTSIZE_UNKNOWN || header.frameContentSize == replay.p;
}

}  // namespace kzel
