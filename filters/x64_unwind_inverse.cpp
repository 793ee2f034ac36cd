// \file
// \brief The inverse exception table transform, which meets untrusted
// bytes on extraction.
//
// The three streams are checked whole before anything is written, then
// decoded from a copy, so that blocks restored inside the directory cannot
// change values not yet read.  Each function record is rebuilt in order:
// its start from the end of the previous function past its filler, its
// unwind address from the stream, and its block from the placeholder (by
// repeating the previous unchained record, or by analysing the function's
// prologue again).  Every access is bounded by MapRva or the room of the
// block's section, and the work per record is bounded (270 bytes of
// prologue, 4096 bytes of filler, the handler data's table limits).
#include <algorithm>
#include <cstring>
#include <unordered_map>

#include "base/varint.hpp"
#include "filters/x64_handler_data.hpp"
#include "filters/x64_unwind_table.hpp"

namespace kzel {
namespace {

// Reads one of the three streams.
class StreamCursor {
 public:
  StreamCursor(const uint8_t* p, const uint8_t* end) : p_(p), end_(end) {}
  bool Next(uint64_t* value) { return GetVarint(&p_, end_, value); }
  const uint8_t* position() const { return p_; }

 private:
  const uint8_t* p_;
  const uint8_t* end_;
};

class InverseTransform {
 public:
  InverseTransform(uint8_t* image, const PeLayout& layout, uint32_t variant, ChangeLog* log)
      : image_(image), layout_(layout), variant_(variant), log_(log), scratch_(ThisThreadX64UnwindScratch()) {}

  bool Run();

 private:
  bool SplitStreams(uint64_t count);
  bool RestoreRecord(uint32_t i, uint64_t start, uint64_t length, uint64_t address);
  bool RestoreBlock(uint32_t u, const FunctionRecord& record);
  bool RebuildFromPrologue(uint64_t at, uint64_t room, uint8_t b0, const FunctionRecord& record);
  void NoteChaining(uint32_t i, uint32_t u);
  void Log(uint64_t offset, uint64_t n) {
    if (log_) log_->Log(image_, offset, n);
  }

  uint8_t* image_;
  const PeLayout& layout_;
  uint32_t variant_;
  ChangeLog* log_;
  X64UnwindScratch& scratch_;
  uint64_t directory_ = 0;
  std::vector<uint8_t> streams_;  // copy of the directory's coded bytes
  const uint8_t* stream_start_[3] = {};
  std::vector<FunctionRecord> entries_;
  std::unordered_map<uint32_t, uint8_t> flags_;  // unwind RVA -> flags (byte 0 >> 3)
  int64_t last_unchained_ = -1;
  bool predicted_ = false;
  uint32_t prediction_ = 0;
};

bool InverseTransform::Run() {
  const uint64_t count = layout_.exception_size / kFunctionRecordSize;
  if (count == 0 || !layout_.MapRva(layout_.exception_rva, count * kFunctionRecordSize, &directory_)) return false;
  if (!SplitStreams(count)) return false;
  entries_.assign(count, FunctionRecord{});
  const uint8_t* end = streams_.data() + streams_.size();
  StreamCursor starts(stream_start_[0], end), lengths(stream_start_[1], end), addresses(stream_start_[2], end);
  for (uint32_t i = 0; i < count; ++i) {
    uint64_t start = 0, length = 0, address = 0;
    starts.Next(&start);  // all three were checked by SplitStreams
    lengths.Next(&length);
    addresses.Next(&address);
    if (!RestoreRecord(i, start, length, address)) return false;
  }
  TransformHandlerData(image_, layout_, entries_, 0, log_);
  const uint64_t bytes = count * kFunctionRecordSize;
  Log(directory_, bytes);
  uint8_t* p = image_ + directory_;
  for (const FunctionRecord& r : entries_) {
    StoreLe32(p, r.begin);
    StoreLe32(p + 4, r.end);
    StoreLe32(p + 8, r.unwind);
    p += kFunctionRecordSize;
  }
  Log(StampOffset(layout_), 4);
  StoreLe32(image_ + StampOffset(layout_), 0);
  return true;
}

// Copies the coded directory and finds where each stream starts; false
// when any of the 3 x count values is cut or malformed.
bool InverseTransform::SplitStreams(uint64_t count) {
  streams_.assign(image_ + directory_, image_ + directory_ + count * kFunctionRecordSize);
  StreamCursor all(streams_.data(), streams_.data() + streams_.size());
  for (int s = 0; s < 3; ++s) {
    stream_start_[s] = all.position();
    for (uint64_t i = 0; i < count; ++i) {
      uint64_t ignored = 0;
      if (!all.Next(&ignored)) return false;
    }
  }
  return true;
}

bool InverseTransform::RestoreRecord(uint32_t i, uint64_t start, uint64_t length, uint64_t address) {
  const uint32_t expected = i > 0 ? SkipFiller(image_, layout_, entries_[i - 1].end) : 0;
  FunctionRecord r;
  r.begin = expected + static_cast<uint32_t>(UnZigZag(start));
  r.end = r.begin + static_cast<uint32_t>(UnZigZag(length));
  const uint64_t e = address >> 2;
  switch (address & 3) {
    case kAddressRepeated:
      if (e < 1 || e > i) return false;
      r.unwind = entries_[i - e].unwind;
      break;
    case kAddressExplicit:
      if (e > UINT32_MAX) return false;
      r.unwind = static_cast<uint32_t>(e);
      break;
    case kAddressPredicted: {
      const int64_t u = UnZigZag(e) + (predicted_ ? int64_t{prediction_} : 0);
      if (u < 0 || u > int64_t{UINT32_MAX}) return false;
      r.unwind = static_cast<uint32_t>(u);
      if (!RestoreBlock(r.unwind, r)) return false;
      break;
    }
    default:
      return false;
  }
  entries_[i] = r;
  NoteChaining(i, r.unwind);
  return true;
}

// Restores the block at u when it holds a placeholder, then predicts the
// next block's address from it.
bool InverseTransform::RestoreBlock(uint32_t u, const FunctionRecord& record) {
  uint64_t at = 0;
  if (!layout_.MapRva(u, 4, &at)) return false;
  const PeSection* s = layout_.SectionOf(u);
  uint64_t room = 0, stored = 0;
  if (s && !layout_.StoredRoom(*s, u, &stored, &room)) room = 0;
  uint8_t* b = image_ + at;
  const uint8_t b0 = b[0];
  if (b0 == kChainPlaceholderMark) {
    if (!s || room < kChainPlaceholderSize || last_unchained_ < 0) return false;
    Log(at, kChainPlaceholderSize);
    const FunctionRecord& prev = entries_[last_unchained_];
    b[0] = kChainedVersion1;
    b[1] = b[2] = b[3] = 0;
    StoreLe32(b + 4, prev.begin);
    StoreLe32(b + 8, prev.end);
    StoreLe32(b + 12, prev.unwind);
  } else if ((b0 & kUnwindVersionMask) == 0) {
    if (!RebuildFromPrologue(at, room, b0, record)) return false;
  }
  const uint64_t size = UnwindBlockSize(b[0], b[2]);
  if (room < size) return false;
  flags_[u] = b[0] >> 3;
  prediction_ = PredictNextBlock(u, size);
  predicted_ = true;
  return true;
}

// A rebuild placeholder: the function's prologue says the codes again.
bool InverseTransform::RebuildFromPrologue(uint64_t at, uint64_t room, uint8_t b0, const FunctionRecord& record) {
  if (record.end <= record.begin) return false;
  const uint32_t length = std::min(record.end - record.begin, kPrologueReadLimit);
  uint64_t code = 0;
  if (!layout_.MapRva(record.begin, length, &code)) return false;
  PrologueAnalysis& analysis = scratch_.analysis;
  AnalyzePrologue(image_ + code, length, &analysis);
  const uint8_t use_frame = image_[at + 1] & 1;
  const uint8_t frame_info = (image_[at + 1] >> 1) & 1;
  if (use_frame && !analysis.frame_set) return false;
  int32_t reg = 0, offset16 = 0;
  const uint32_t prolog = analysis.BuildUnwindCodes(use_frame, frame_info, static_cast<int>(variant_),
                                                    &scratch_.codes, &reg, &offset16);
  uint64_t slots = 0;
  for (const UnwindCode& c : scratch_.codes) slots += 1 + uint64_t{c.extra_slots};
  const uint64_t header_bytes = 4 + 2 * (slots + (slots & 1));
  if (room < header_bytes) return false;
  Log(at, header_bytes);
  image_[at] = static_cast<uint8_t>((b0 & ~kUnwindVersionMask) | 1);
  return EncodeUnwindInfo(image_ + at, prolog, static_cast<uint32_t>(reg), static_cast<uint32_t>(offset16),
                          scratch_.codes, room) >= 0;
}

// Record i is the last unchained one when its block is not chained.
void InverseTransform::NoteChaining(uint32_t i, uint32_t u) {
  if (u & 1) return;
  auto it = flags_.find(u);
  if (it == flags_.end()) {
    uint64_t at = 0;
    const uint8_t flags = layout_.MapRva(u, 4, &at) ? image_[at] >> 3 : kFlagChainInfo;
    it = flags_.emplace(u, flags).first;
  }
  if (!(it->second & kFlagChainInfo)) last_unchained_ = i;
}

}  // namespace

bool RestoreX64Unwind(uint8_t* image, const PeLayout& layout, uint32_t v, ChangeLog* log) {
  InverseTransform inverse(image, layout, v, log);
  return inverse.Run();
}

}  // namespace kzel
