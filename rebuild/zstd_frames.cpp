// \file
// \brief The zstd frame finder: see zstd_frames.hpp.  A frame is taken
// only when it decodes completely with the library's default limits, its
// recipe (frame and block headers, literals headers, Huffman tree
// descriptions and sequences sections; never the coded literals) is at
// most half the frame, and that recipe gives the frame back byte for byte.
// Skippable frames, frames with a dictionary, windows above 1 GiB and
// content above 1 GiB are not taken.
#include "rebuild/zstd_frames.hpp"

#include <memory>

#include "rebuild/common/cancel_flag.hpp"
#include "rebuild/common/rebuild_data.hpp"
#include "rebuild/deflate_finder.hpp"
#include "rebuild/stream_recreation.hpp"
#include "rebuild/zstd/zstd_format.hpp"
#include "rebuild/zstd/zstd_huffman.hpp"

namespace kzel {
namespace {

constexpr size_t kDecodeStep = 131072;

struct ContextFree {
  void operator()(ZSTD_DCtx* c) const { ZSTD_freeDCtx(c); }
};

// Decodes the whole frame[0, size) into decoded in 128 KiB steps.
bool DecodeFrame(const uint8_t* frame, size_t size, std::vector<uint8_t>* decoded,
                 const std::atomic<bool>* cancel) {
  const std::unique_ptr<ZSTD_DCtx, ContextFree> context(ZSTD_createDCtx());
  if (!context) return false;
  std::vector<uint8_t> step(kDecodeStep);
  ZSTD_inBuffer in = {frame, size, 0};
  for (;;) {
    if (CancelRequested(cancel)) return false;
    ZSTD_outBuffer o = {step.data(), step.size(), 0};
    const size_t consumed_before = in.pos;
    const size_t left = ZSTD_decompressStream(context.get(), &o, &in);
    if (ZSTD_isError(left) || o.pos > kMaxStreamBytes - decoded->size()) return false;
    if (in.pos == consumed_before && o.pos == 0) return false;
    decoded->insert(decoded->end(), step.data(), step.data() + o.pos);
    if (left == 0) break;
  }
  return in.pos == size;
}

// The recipe fields of one compressed block b[0, size): its literals
// header, the run of its tree description (compressed literals) or of its
// one literal byte (RLE literals), and its sequences section.
bool AppendCompressedBlock(const uint8_t* b, size_t size, ZstdLiteralsTable* scratch,
                           std::vector<uint8_t>* recipe) {
  LiteralsInfo li;
  if (size == 0 || !ZstdLiteralsHeader(b, size, &li) || li.headerSize + li.compressedSize >= size) {
    return false;
  }
  AppendRun(recipe, b, li.headerSize);
  const uint8_t* literals = b + li.headerSize;
  if (li.type == kCompressedLiterals) {
    const size_t description = scratch->Read(literals, li.compressedSize);
    if (description == 0 || description > li.compressedSize) return false;
    AppendRun(recipe, literals, description);
  } else if (li.type == kRleLiterals) {
    AppendRun(recipe, literals, 1);
  } else {
    AppendRun(recipe, nullptr, 0);
  }
  const size_t sequences = li.headerSize + li.compressedSize;
  AppendRun(recipe, b + sequences, size - sequences);
  return true;
}

// The kind-2 recipe of frame[0, size) with the given header.
bool WriteRecipe(const uint8_t* frame, size_t size, const ZSTD_FrameHeader& header,
                 std::vector<uint8_t>* recipe, const std::atomic<bool>* cancel) {
  *recipe = {kRecipeZstdFrame, kRecipeVersion};
  AppendRun(recipe, frame, header.headerSize);
  ZstdLiteralsTable scratch;
  size_t at = header.headerSize;
  for (bool last = false; !last;) {
    if (CancelRequested(cancel) || size - at < kZstdBlockHeaderBytes) return false;
    ZstdBlockHeader block;
    if (!ReadZstdBlockHeader(frame + at, &block)) return false;
    recipe->insert(recipe->end(), frame + at, frame + at + kZstdBlockHeaderBytes);
    at += kZstdBlockHeaderBytes;
    const size_t content = block.type == kZstdRleBlock ? 1 : block.size;
    if (content > size - at) return false;
    if (block.type == kZstdRleBlock) recipe->push_back(frame[at]);
    if (block.type == kZstdCompressedBlock &&
        !AppendCompressedBlock(frame + at, block.size, &scratch, recipe)) {
      return false;
    }
    at += content;
    last = block.last;
  }
  if (header.checksumFlag) {
    if (size - at != kZstdChecksumBytes) return false;
    recipe->insert(recipe->end(), frame + at, frame + size);
    at = size;
  }
  return at == size;
}

}  // namespace

bool ZstdFrames(const uint8_t* file, size_t fileSize, size_t position, size_t minDecoded,
                StreamCandidate* candidate, const std::atomic<bool>* cancel) {
  if (position > fileSize) return false;
  const uint8_t* frame = file + position;
  const size_t available = fileSize - position;
  ZSTD_FrameHeader header;
  if (!ReadZstdFrameHeader(frame, available, &header)) return false;
  const size_t size = ZSTD_findFrameCompressedSize(frame, available);
  if (ZSTD_isError(size)) return false;
  if (!DecodeFrame(frame, size, &candidate->decoded, cancel)) return false;
  if (candidate->decoded.size() < minDecoded) return false;
  std::vector<uint8_t> recipe;
  if (!WriteRecipe(frame, size, header, &recipe, cancel) || recipe.size() > size / 2) return false;
  std::vector<uint8_t> again;
  if (!RebuildStreams(candidate->decoded, recipe.data(), recipe.size(), size, &again, cancel) ||
      again.size() != size || !std::equal(again.begin(), again.end(), frame)) {
    return false;
  }
  candidate->offset = position;
  candidate->length = size;
  candidate->label = "zstd content";
  candidate->hasRecipe = true;
  candidate->recipe = std::move(recipe);
  candidate->tarMembers = ListTarMembers(candidate->decoded);
  return true;
}

}  // namespace kzel
