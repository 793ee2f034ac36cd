// \file
// \brief Planning and running the whole-file decodes of the block workers.
// See early_whole_files.hpp.
#include "engine/decompress/early_whole_files.hpp"

#include <algorithm>

#include "base/checked_math.hpp"
#include "engine/archive/file_filter_ops.hpp"

namespace kzel {
namespace {

// Rough decode speeds in MB of file a second on one core: they only decide
// which blocks start first.
constexpr double kJpegDecodeSpeed = 16.0;
constexpr double kWorksheetDecodeSpeed = 80.0;

}  // namespace

// A null result means the stream has no whole-file decode, and PlanEarlyDecodes then returns an
// empty plan.
const BufferFilter* EarlyFilterFor(const StreamRecord& stream) {
  if (stream.filter == 12) return SystemFileFilters().xlsx;
  if (stream.filter == 13) return SystemFileFilters().jpeg;
  return nullptr;
}

// The cursor carries the next member and its start in the stream from one block to the next, so a
// stream's members are walked once overall. Blocks must therefore come in stream order, with a
// fresh cursor for each stream; a null cursor walks from the first member.
EarlyPlan PlanEarlyDecodes(const StreamRecord& stream, const std::vector<Entry>& entries,
                           uint64_t block_offset, uint64_t block_size, EarlyCursor* cursor) {
  EarlyPlan plan;
  EarlyCursor from_start;
  EarlyCursor& at = cursor ? *cursor : from_start;
  if (!EarlyFilterFor(stream) || stream.member_sizes.size() != stream.members.size()) return plan;
  uint64_t block_end = 0;
  if (!CheckedAdd(block_offset, block_size, &block_end)) return plan;
  const double speed = stream.filter == 13 ? kJpegDecodeSpeed : kWorksheetDecodeSpeed;
  for (; at.member < stream.members.size(); ++at.member) {
    const uint64_t length = stream.member_sizes[at.member];
    uint64_t end = 0;
    if (!CheckedAdd(at.start, length, &end)) return {};
    // The cursor stays on this member, and the next block steps over it because it starts before
    // that block. With 100-byte blocks and members of 60, 70 and 50 bytes, block 0 plans the
    // first, the second (60 to 130) is planned by neither, and block 1 plans the third at offset
    // 30.
    if (end > block_end) break;  // ends in a later block
    const uint32_t entry = stream.members[at.member];
    if (at.start >= block_offset && length > 1 && entry < entries.size()) {
      StreamWriter::Ready span;
      span.member = at.member;
      span.offset = at.start - block_offset;
      span.length = length;
      span.expected = entries[entry].size;
      if (!CheckedAdd(plan.output_bytes, span.expected, &plan.output_bytes)) return {};
      plan.spans.push_back(span);
      plan.seconds += static_cast<double>(span.expected) / 1e6 / speed;
    }
    at.start = end;
  }
  return plan;
}

void RunEarlyDecodes(const BufferFilter& filter, const uint8_t* block, uint64_t block_size,
                     std::vector<StreamWriter::Ready>* spans) {
  std::vector<StreamWriter::Ready>& list = *spans;
  // The plan knew only sizes; the first byte can be tested only now that the block is decoded. The
  // offset test comes first to keep that read inside the block.
  list.erase(std::remove_if(list.begin(), list.end(),
                            [&](const StreamWriter::Ready& span) {
                              return span.offset >= block_size || block[span.offset] == 0;
                            }),
             list.end());
  for (StreamWriter::Ready& span : list) {
    if (!RangeInside(span.offset, span.length, block_size)) continue;  // ok stays false
    try {
      span.result.ok = filter.Decode(block + span.offset, span.length, span.expected,
                                     &span.result.bytes);
    } catch (...) {
      span.result.ok = false;  // as a decode task that threw
      // Swapping releases the allocation, which clear() would keep and EarlyBytes would still
      // count.
      std::vector<uint8_t>().swap(span.result.bytes);
    }
  }
}

uint64_t EarlyBytes(const std::vector<StreamWriter::Ready>& spans) {
  uint64_t bytes = 0;
  // Capacity, not size, is what the results hold in memory.
  for (const StreamWriter::Ready& span : spans) bytes += span.result.bytes.capacity();
  return bytes;
}

}  // namespace kzel
