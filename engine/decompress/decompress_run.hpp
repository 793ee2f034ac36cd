// \file
// \brief The state of one decompression call, shared by the driver
// (decompress.cpp) and the block steps (block_decoding.cpp).  Private to
// engine/decompress.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/archive/archive_records.hpp"
#include "base/byte_streams.hpp"
#include "base/block_pipeline.hpp"
#include "engine/decompress/rebuild_writer.hpp"
#include "engine/decompress/stream_writer.hpp"

namespace kzel {

class Codec;

// How a block is decoded.
enum BlockMode : int {
  kDecodeInMemory = 0,   ///< the codec's Decode into a raw-size buffer
  kDecodeStreamed = 1,   ///< the codec's DecodeStream into a growing buffer
  kDecodeFromArchive = 2, ///< DecodeStream straight from the archive into the stream writer
  kBlockDamaged = 3       ///< never read nor decoded: no codec name can have coded it
};

// One block in flight.
// Leaves new elements uninitialised: a block buffer is always filled by a
// read or a decode right after it is sized, and zeroing it first would cost
// a whole extra pass over every block.
//
// Buffers of 2 MiB and more are aligned to 2 MiB and advised onto huge
// pages, so a fresh block is faulted in a few 2 MiB pages at a time instead
// of one fault per 4 KiB page.
void* AllocateBlockMemory(size_t bytes);
void FreeBlockMemory(void* p, size_t bytes) noexcept;

template <typename T>
struct UninitialisedAllocator : std::allocator<T> {
  template <typename U>
  struct rebind {
    using other = UninitialisedAllocator<U>;
  };
  UninitialisedAllocator() = default;
  template <typename U>
  UninitialisedAllocator(const UninitialisedAllocator<U>&) noexcept {}
  T* allocate(size_t n) { return static_cast<T*>(AllocateBlockMemory(n * sizeof(T))); }
  void deallocate(T* p, size_t n) noexcept { FreeBlockMemory(p, n * sizeof(T)); }
  template <typename U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <typename U, typename... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
};

// The bytes of one block in flight.
using BlockBytes = std::vector<uint8_t, UninitialisedAllocator<uint8_t>>;

struct DecodeJobRecord : PipelineJob {
  enum Status : int { kDecoded = 0, kFailed = 1, kChecksum = 2, kOutOfMemory = 3 };
  BlockBytes packed;   ///< stored bytes (none for mode 2)
  BlockBytes decoded;  ///< raw bytes after the work step
  std::vector<StreamWriter::Ready> early;  ///< whole files decoded after the block
  int status = kDecoded;
};

struct DecompressRun {
  DecompressRun(ArchiveSource& source, const ArchiveTables& tables, int threads,
                EntryWriter& writer, std::atomic<uint64_t>* done,
                const std::atomic<bool>* cancel)
      : source(source), threads(threads), writer(writer), done(done), cancel(cancel),
        tables(tables) {}

  bool Cancelled() const { return cancel && cancel->load(std::memory_order_relaxed); }

  // Block buffers are recycled: a fresh buffer for every block costs a
  // page fault per page on every block, more than the decode itself for a
  // fast codec.  The pool keeps at most 4T + 2 idle buffers and at most a
  // quarter of the budget.
  BlockBytes TakeBuffer(uint64_t n);  ///< an idle buffer of capacity >= n, or none
  void ReturnBuffer(BlockBytes&& buffer);

  ArchiveSource& source;
  int threads;
  EntryWriter& writer;              ///< the caller's writer
  std::atomic<uint64_t>* done;
  const std::atomic<bool>* cancel;

  const ArchiveTables& tables;  ///< the opened archive's
  std::vector<std::vector<uint32_t>> duplicates;  ///< per entry: its duplicates, ascending
  std::unique_ptr<RebuildWriter> rebuild;         ///< in front of writer

  // The block plan.
  std::vector<int> mode;
  std::vector<uint64_t> memory_need;
  std::vector<int32_t> thread_need;
  std::vector<BlockInfo> rows;
  // Whole-file decodes the workers run after each block (none with one
  // thread), the bytes their results hold and their estimated seconds.
  std::vector<std::vector<StreamWriter::Ready>> early;
  std::vector<uint64_t> early_need;
  std::vector<double> early_seconds;

  std::string error;  ///< shared failure text of the block steps
  uint64_t budget = 0;  ///< the memory budget of the blocks in flight

  std::mutex pool_mutex;                   ///< guards pool and pooled_bytes
  std::vector<BlockBytes> pool;            ///< idle block buffers
  uint64_t pooled_bytes = 0;               ///< their capacity

  // Streams: the current one, its writer, the next one not yet entered.
  uint64_t current_stream = 0;
  std::unique_ptr<StreamWriter> stream_writer;
  uint64_t next_stream = 0;
};

// Threads a block's decode keeps busy (decompress.cpp).
int DecodeThreadNeed(const BlockRecord& block, const Codec& codec);
// Mode, memory need and thread need of every block (decompress.cpp); false
// with the text in *error when the plan refuses the archive.
bool PlanBlocks(DecompressRun& run, uint64_t budget, std::string* error);
// The whole-file decodes each block's worker runs (decompress.cpp).
void PlanEarlyDecodes(DecompressRun& run, uint64_t budget);
// The block steps (block_decoding.cpp); each writes its failure into
// run.error.
bool ReadBlockJob(DecompressRun& run, uint64_t i, DecodeJobRecord& job);
void DecodeJob(DecompressRun& run, DecodeJobRecord& job);
bool WriteBlockJob(DecompressRun& run, uint64_t i, DecodeJobRecord& job);
bool EnterStream(DecompressRun& run, uint64_t s);
bool DecodeStreamingBlock(DecompressRun& run, uint64_t i);
std::string BlockErrorPrefix(const DecompressRun& run, uint64_t i, const std::string& text);
// Runs every block through the pipeline (or on the calling thread).
bool DecodeBlocks(DecompressRun& run, uint64_t budget, const std::vector<uint64_t>& order);

}  // namespace kzel
