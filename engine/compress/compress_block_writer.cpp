// \file
// \brief The streaming block writer: a block too large to hold in memory
// is coded straight from its stream's input into the archive.  The record
// head goes down first with a 9-byte placeholder for the packed size and
// zeros for the CRC, both patched in place afterwards; a codec that fails
// or does not shrink the block is replaced by storing, written again at
// the same offset after truncating the failed attempt.
#include <cassert>

#include "engine/layout/archive_layout.hpp"
#include "base/stream_wrappers.hpp"
#include "base/varint.hpp"
#include "base/error.hpp"
#include "engine/compress/compress_blocks.hpp"
#include "base/parallel_work.hpp"

namespace kzel {
namespace {

std::unique_ptr<StreamInput> OpenAt(CompressRun& run, const PlannedBlock& block, bool* ok) {
  auto input = std::make_unique<StreamInput>(run.parts, run.entries, run.streams[block.stream], false);
  *ok = block.stream_offset == 0 || input->Skip(block.stream_offset);
  return input;
}

}  // namespace

bool BlockSteps::WriteStreamingBlock(const PlannedBlock& block) {
  const double start = Now();
  const uint64_t r = run.sink.Size();
  const StreamRecord& stream = run.streams[block.stream];
  const Progress progress{run.settings.progress, run.settings.cancel, scale, 0, 0};
  EncodeHints hints = StreamHints(stream);
  hints.progress = &progress;
  bool skipped = false;
  std::unique_ptr<StreamInput> input = OpenAt(run, block, &skipped);
  if (!skipped) return ChangedFileMessage(run, *input);
  const Codec* codec = run.codecs[block.stream];
  size_t size_field = 0, crc_field = 0, head_length = 0;
  uint32_t crc = 0;
  uint64_t packed = 0;
  for (;;) {
    const bool stored = codec->Id() == kCodecStore;
    std::vector<uint8_t> head;
    PutByte(&head, codec->Id());
    PutVarint(&head, block.stream);
    PutVarint(&head, block.raw_size);
    size_field = head.size();
    if (stored) {
      PutVarint(&head, block.raw_size);
    } else {
      PutPaddedVarint(&head, 0);
    }
    crc_field = head.size();
    AppendLe32(&head, 0);
    head_length = head.size();
    if (!run.sink.Write(head.data(), head.size())) return Fail(run.error, "cannot write the archive");
    BlockSource source(input.get(), block.raw_size);
    CheckedSink sink(&run.sink);
    bool encoded = false;
    try {
      encoded = codec->EncodeStream(source, block.raw_size, &hints, sink);
    } catch (const Cancelled&) {
      encoded = false;
    } catch (const std::bad_alloc&) {
      return Fail(run.error, MemoryNeedMessage(false, codec->EncodeMemory(block.raw_size)));
    }
    if (run.Cancelled()) return false;
    if (input->failed_member() != kNoMember) return ChangedFileMessage(run, *input);
    if (sink.failed()) return Fail(run.error, "cannot write the archive");
    assert(run.sink.Size() >= r + head_length);
    packed = run.sink.Size() - r - head_length;
    crc = source.crc();
    if (encoded && source.bytes_read() == block.raw_size && (stored || packed < block.raw_size)) {
      // A stored block's size field was written as its raw size up front.
      assert(!stored || packed == block.raw_size);
      break;
    }
    if (stored) return Fail(run.error, "cannot store a block");
    progress.Abandon();
    if (!run.sink.Truncate(r)) return Fail(run.error, "cannot write the archive");
    input.reset();
    input = OpenAt(run, block, &skipped);
    if (!skipped) return ChangedFileMessage(run, *input);
    codec = run.stored.get();
  }
  std::vector<uint8_t> patch;
  if (codec->Id() != kCodecStore) {
    PutPaddedVarint(&patch, packed);
    assert(patch.size() == crc_field - size_field);
    if (!run.sink.WriteAt(r + size_field, patch.data(), patch.size())) {
      return Fail(run.error, "cannot write the archive");
    }
  }
  patch.clear();
  AppendLe32(&patch, crc);
  if (!run.sink.WriteAt(r + crc_field, patch.data(), patch.size())) {
    return Fail(run.error, "cannot write the archive");
  }
  if (block.raw_size > progress.consumed) progress.Step(block.raw_size - progress.consumed);
  if (run.settings.coded) run.settings.coded->fetch_add(packed, std::memory_order_relaxed);
  BlockInfo row;
  row.stream = block.stream;
  row.stream_offset = block.stream_offset;
  row.raw_size = block.raw_size;
  row.packed_size = packed;
  row.codec_name = codec->Name();
  row.seconds = Now() - start;
  row.started = start - run.start;
  row.codec = codec->Id();
  row.crc = crc;
  row.data_offset = r + head_length;
  run.rows.push_back(std::move(row));
  return true;
}

}  // namespace kzel
