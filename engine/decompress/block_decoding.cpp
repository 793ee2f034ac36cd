// \file
// \brief The steps of one stored block between the plan and the stream
// writer: read its packed bytes, decode and verify them (on a worker),
// hand them to the current stream's writer in block order, and enter and
// end streams as the blocks move on.  Every block is checked against the
// CRC-32C of its record before any file holding its bytes is committed; a
// block decoded straight from the archive (mode 2) passes its bytes on
// while decoding, and its files are dropped if it then fails.
//
// Every exception of a codec or a buffer stays inside its step: Cancelled
// and unexpected ones are a failed decode, bad_alloc the out-of-memory
// text.  Fuzzing builds skip the checksum so mutated inputs get further.
#include <chrono>
#include <new>
#include <stdexcept>

#include "base/crc32c.hpp"
#include "base/huge_pages.hpp"
#include "base/stream_wrappers.hpp"
#include "engine/archive/archive_reader.hpp"
#include "engine/codecs/codec.hpp"
#include "engine/decompress/decompress_run.hpp"
#include "engine/decompress/early_whole_files.hpp"

namespace kzel {
namespace {

double SecondsSince(std::chrono::steady_clock::time_point start) {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
      std::chrono::steady_clock::now() - start);
  return static_cast<double>(ns.count()) / 1e9;
}

// Sizes a block buffer to n bytes; a buffer that must grow is allocated
// afresh (its old bytes are not needed).
void SizeBlockBuffer(BlockBytes& buffer, uint64_t n, bool keep_size = false) {
  if (buffer.capacity() < n) {
    BlockBytes().swap(buffer);
    buffer.reserve(n);
  }
  if (!keep_size) buffer.resize(n);
}

// Appends a streamed decode to a block buffer.
class BlockBytesSink final : public ByteSink {
 public:
  explicit BlockBytesSink(BlockBytes* target) : target_(target) {}
  bool Write(const void* data, size_t n) override {
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    target_->insert(target_->end(), bytes, bytes + n);
    return true;
  }

 private:
  BlockBytes* target_;
};

bool ChecksumMatches(uint32_t actual, uint32_t stored) {
#ifdef FUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION
  (void)actual;
  (void)stored;
  return true;
#else
  return actual == stored;
#endif
}

// Brings the done counter up to the block's raw size, whatever the codec
// reported on the way.
void TopUpProgress(const Progress& progress, uint64_t raw_size) {
  if (progress.consumed >= raw_size) return;
  progress.consumed = raw_size;
  const uint64_t units = static_cast<uint64_t>(static_cast<double>(raw_size) * progress.scale);
  if (progress.done && units > progress.reported) {
    progress.done->fetch_add(units - progress.reported, std::memory_order_relaxed);
  }
  progress.reported = units;
}

void FillRow(DecompressRun& run, uint64_t i, double seconds) {
  BlockInfo& row = run.rows[i];
  row = BlockInfoOf(run.tables.blocks[i]);
  row.seconds = seconds;
}

// The decode itself; returns the status of the job.
int DecodeInto(const Codec& codec, int mode, DecodeJobRecord& job, const BlockRecord& block,
               const Progress& progress) {
  if (mode == kDecodeStreamed) {
    job.decoded.clear();
    SizeBlockBuffer(job.decoded, block.raw_size, true);
    MemorySource source(job.packed.data(), job.packed.size());
    BlockBytesSink sink(&job.decoded);
    if (!codec.DecodeStream(source, job.packed.size(), sink, block.raw_size, &progress) ||
        job.decoded.size() != block.raw_size) {
      return DecodeJobRecord::kFailed;
    }
  } else {
    SizeBlockBuffer(job.decoded, block.raw_size);
    if (!codec.Decode(job.packed.data(), job.packed.size(), job.decoded.data(), block.raw_size,
                      &progress)) {
      return DecodeJobRecord::kFailed;
    }
  }
  const uint32_t crc = Crc32c(job.decoded.data(), job.decoded.size());
  return ChecksumMatches(crc, block.crc) ? DecodeJobRecord::kDecoded : DecodeJobRecord::kChecksum;
}

}  // namespace

void* AllocateBlockMemory(size_t bytes) {
  if (bytes < kHugePageBytes) return ::operator new(bytes);
  const size_t rounded = (bytes + kHugePageBytes - 1) & ~(kHugePageBytes - 1);
  void* p = ::operator new(rounded, std::align_val_t{kHugePageBytes});
  AdviseHugePages(p, rounded);
  return p;
}

void FreeBlockMemory(void* p, size_t bytes) noexcept {
  if (bytes < kHugePageBytes) {
    ::operator delete(p);
  } else {
    ::operator delete(p, std::align_val_t{kHugePageBytes});
  }
}

BlockBytes DecompressRun::TakeBuffer(uint64_t n) {
  std::lock_guard<std::mutex> lock(pool_mutex);
  // The smallest idle buffer that holds n bytes: a packed block's buffer
  // is seldom big enough for a decoded one, and taking it would only free
  // it and fault in a new one.
  size_t best = pool.size();
  for (size_t k = 0; k < pool.size(); ++k) {
    if (pool[k].capacity() >= n && (best == pool.size() || pool[k].capacity() < pool[best].capacity())) {
      best = k;
    }
  }
  if (best == pool.size()) return {};
  BlockBytes buffer = std::move(pool[best]);
  pool[best] = std::move(pool.back());
  pool.pop_back();
  pooled_bytes -= buffer.capacity();
  return buffer;
}

void DecompressRun::ReturnBuffer(BlockBytes&& buffer) {
  BlockBytes taken = std::move(buffer);
  std::lock_guard<std::mutex> lock(pool_mutex);
  if (taken.capacity() == 0 || pool.size() >= 4ull * threads + 2 ||
      pooled_bytes + taken.capacity() > budget / 4) {
    return;  // freed on the way out
  }
  pooled_bytes += taken.capacity();
  pool.push_back(std::move(taken));
}

std::string BlockErrorPrefix(const DecompressRun& run, uint64_t i, const std::string& text) {
  return "block " + std::to_string(i) + " (" + CodecName(run.tables.blocks[i].codec) + ") " +
         text;
}

bool ReadBlockJob(DecompressRun& run, uint64_t i, DecodeJobRecord& job) {
  if (run.mode[i] == kDecodeFromArchive || run.mode[i] == kBlockDamaged) return true;
  const BlockRecord& block = run.tables.blocks[i];
  try {
    job.packed = run.TakeBuffer(block.packed_size);
    SizeBlockBuffer(job.packed, block.packed_size);
  } catch (const std::bad_alloc&) {
    run.error = MemoryNeedMessage(true, run.memory_need[i]);
    return false;
  } catch (const std::length_error&) {
    run.error = MemoryNeedMessage(true, run.memory_need[i]);
    return false;
  }
  if (!run.source.ReadAt(block.data_offset, job.packed.data(), job.packed.size())) {
    run.error = "cannot read the archive";
    return false;
  }
  return true;
}

void DecodeJob(DecompressRun& run, DecodeJobRecord& job) {
  const uint64_t i = job.index;
  if (run.mode[i] == kDecodeFromArchive || run.mode[i] == kBlockDamaged || run.Cancelled()) return;
  const BlockRecord& block = run.tables.blocks[i];
  const Codec* codec = CodecForId(block.codec);
  const auto start = std::chrono::steady_clock::now();
  Progress progress;
  progress.done = run.done;
  progress.cancel = run.cancel;
  try {
    job.decoded = run.TakeBuffer(block.raw_size);
    job.status = codec ? DecodeInto(*codec, run.mode[i], job, block, progress)
                       : DecodeJobRecord::kFailed;
  } catch (const std::bad_alloc&) {
    job.status = DecodeJobRecord::kOutOfMemory;
  } catch (const std::length_error&) {
    job.status = DecodeJobRecord::kOutOfMemory;
  } catch (...) {
    job.status = DecodeJobRecord::kFailed;  // Cancelled, or anything a codec let out
  }
  if (job.status == DecodeJobRecord::kOutOfMemory) {
    BlockBytes().swap(job.packed);
    BlockBytes().swap(job.decoded);
    return;
  }
  TopUpProgress(progress, block.raw_size);
  run.ReturnBuffer(std::move(job.packed));
  FillRow(run, i, SecondsSince(start));
  // A block of whole files stored transformed: decode them here, beside the
  // other blocks, rather than on the thread that writes the files.
  if (run.early[i].empty() || job.status != DecodeJobRecord::kDecoded || run.Cancelled()) return;
  const BufferFilter* filter = EarlyFilterFor(run.tables.streams[block.stream]);
  if (!filter) return;
  job.early = run.early[i];
  RunEarlyDecodes(*filter, job.decoded.data(), job.decoded.size(), &job.early);
}

bool WriteBlockJob(DecompressRun& run, uint64_t i, DecodeJobRecord& job) {
  if (run.Cancelled()) return false;
  if (!EnterStream(run, run.tables.blocks[i].stream)) return false;
  if (run.mode[i] == kBlockDamaged) {
    run.error = BlockErrorPrefix(run, i, "is damaged");
    return false;
  }
  if (run.mode[i] == kDecodeFromArchive) return DecodeStreamingBlock(run, i);
  if (job.out_of_memory || job.status == DecodeJobRecord::kOutOfMemory) {
    run.error = MemoryNeedMessage(true, run.memory_need[i]);
    return false;
  }
  if (job.work_failed || job.status == DecodeJobRecord::kFailed) {
    run.error = BlockErrorPrefix(run, i, "failed to decode");
    return false;
  }
  if (job.status == DecodeJobRecord::kChecksum) {
    run.error = BlockErrorPrefix(run, i, "checksum mismatch");
    return false;
  }
  StreamWriter& writer = *run.stream_writer;
  writer.set_memory_need(run.memory_need[i]);
  const bool ok = writer.WriteBlock(job.decoded.data(), job.decoded.size(), &job.early) &&
                  writer.Drain();
  run.ReturnBuffer(std::move(job.decoded));
  std::vector<StreamWriter::Ready>().swap(job.early);
  if (!ok) run.error = writer.error();
  return ok;
}

bool DecodeStreamingBlock(DecompressRun& run, uint64_t i) {
  const BlockRecord& block = run.tables.blocks[i];
  StreamWriter& writer = *run.stream_writer;
  writer.set_memory_need(run.memory_need[i]);
  RangeSource range(&run.source, block.data_offset, block.packed_size);
  CrcSink sink(&writer);
  Progress progress;
  progress.done = run.done;
  progress.cancel = run.cancel;
  const Codec* codec = CodecForId(block.codec);
  const auto start = std::chrono::steady_clock::now();
  bool ok = false;
  try {
    ok = codec && codec->DecodeStream(range, block.packed_size, sink, block.raw_size, &progress);
  } catch (const std::bad_alloc&) {
    run.error = MemoryNeedMessage(true, run.memory_need[i]);
    return false;
  } catch (...) {
    ok = false;
  }
  if (run.Cancelled()) return false;
  if (!writer.error().empty()) {
    run.error = writer.error();
    return false;
  }
  if (range.failed()) {
    run.error = "cannot read the archive";
    return false;
  }
  if (!ok || sink.bytes_written() != block.raw_size) {
    run.error = BlockErrorPrefix(run, i, "failed to decode");
    return false;
  }
  if (!ChecksumMatches(sink.crc(), block.crc)) {
    run.error = BlockErrorPrefix(run, i, "checksum mismatch");
    return false;
  }
  TopUpProgress(progress, block.raw_size);
  if (!writer.Drain()) {
    run.error = writer.error();
    return false;
  }
  FillRow(run, i, SecondsSince(start));
  return true;
}

bool EnterStream(DecompressRun& run, uint64_t s) {
  const uint64_t count = run.tables.streams.size();
  if (run.stream_writer && s == run.current_stream) return true;
  if (run.stream_writer) {
    if (!run.stream_writer->EndStream()) {
      run.error = run.stream_writer->error();
      return false;  // stays current so its files can be dropped
    }
    run.stream_writer.reset();
  }
  // Streams that received no block are ended on writers of their own.
  for (; run.next_stream < s && run.next_stream < count; ++run.next_stream) {
    StreamWriter empty(*run.rebuild, run.tables.entries, run.tables.streams[run.next_stream],
                       run.duplicates, run.done, run.threads);
    if (!empty.EndStream()) {
      run.error = empty.error();
      return false;
    }
  }
  if (s < count) {
    run.stream_writer = std::make_unique<StreamWriter>(
        *run.rebuild, run.tables.entries, run.tables.streams[s], run.duplicates, run.done,
        run.threads);
    run.current_stream = s;
    run.next_stream = s + 1;
  }
  return true;
}

bool DecodeBlocks(DecompressRun& run, uint64_t budget, const std::vector<uint64_t>& order) {
  const uint64_t n = run.tables.blocks.size();
  const int workers = run.threads > 1 && n >= 2 ? run.threads : 1;
  return Pipeline<DecodeJobRecord>(
      n, workers, budget, order,
      [&](uint64_t i) {
        return JobCost{run.memory_need[i] + run.early_need[i], run.thread_need[i]};
      },
      [&](uint64_t i, DecodeJobRecord& job) { return ReadBlockJob(run, i, job); },
      [&](DecodeJobRecord& job) { DecodeJob(run, job); },
      [&](const DecodeJobRecord& job) -> uint64_t {
        return run.mode[job.index] == kDecodeFromArchive
                   ? run.memory_need[job.index]
                   : job.decoded.size() + EarlyBytes(job.early);
      },
      [&](uint64_t i, DecodeJobRecord& job) { return WriteBlockJob(run, i, job); },
      [&] { return run.Cancelled(); },
      [](DecodeJobRecord& job) {
        BlockBytes().swap(job.packed);
        BlockBytes().swap(job.decoded);
        std::vector<StreamWriter::Ready>().swap(job.early);
      });
}

}  // namespace kzel
