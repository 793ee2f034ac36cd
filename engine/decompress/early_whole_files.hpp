// \file
// \brief Whole-file decodes run by the block workers.  A worksheet or JPEG
// stored transformed is decoded whole before it is written; a large
// photograph takes half a second on one core.  When such a file's stored
// bytes lie inside one block, the worker that decoded and verified the block
// decodes the file too, so these decodes overlap the other blocks instead of
// holding up the thread that writes the files.  The stream writer takes a
// result only for the member, offset and length it was made for, and reports
// a refused decode at the same place and with the same text as its own.
// Private to engine/decompress.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/archive/archive_records.hpp"
#include "engine/decompress/stream_writer.hpp"
#include "filters/buffer_filter.hpp"

namespace kzel {

// What a block's early decodes add to its plan.
struct EarlyPlan {
  std::vector<StreamWriter::Ready> spans;  ///< without results yet
  uint64_t output_bytes = 0;               ///< the files' sizes: held until written
  double seconds = 0.0;                    ///< estimated decode time
};

// Where the planning of a stream's blocks has got to, so that planning
// every block of a stream reads its member list once.
struct EarlyCursor {
  size_t member = 0;   ///< first member not yet passed
  uint64_t start = 0;  ///< its stored offset in the stream
};

// The transformed members of a kind-12 or kind-13 stream whose stored bytes
// lie wholly inside a block of block_size bytes at block_offset of the
// stream; empty for every other kind and for inconsistent tables.  With a
// cursor, the stream's blocks are planned in stream order and the search
// starts where the previous block's ended.
EarlyPlan PlanEarlyDecodes(const StreamRecord& stream, const std::vector<Entry>& entries,
                           uint64_t block_offset, uint64_t block_size,
                           EarlyCursor* cursor = nullptr);

// The filter that undoes a kind-12 or kind-13 stream, or none.
const BufferFilter* EarlyFilterFor(const StreamRecord& stream);

// Decodes every span of a verified block whose flag byte is not 0 (a file
// stored as is needs no decode) and drops the others.  A decode that
// refuses or throws leaves its result's ok false.
void RunEarlyDecodes(const BufferFilter& filter, const uint8_t* block, uint64_t block_size,
                     std::vector<StreamWriter::Ready>* spans);

// Bytes the results hold.
uint64_t EarlyBytes(const std::vector<StreamWriter::Ready>& spans);

}  // namespace kzel
