// \file
// \brief The forward exception table transform.
//
// Steps, in order: read the function records; list the distinct unwind
// blocks in order of first reference and remember for every record the
// last record before it whose block is not chained; vote which code
// variant rebuilds most of the first 256 rebuildable blocks; make the
// handler data relative; write the placeholders; code the three streams
// into the directory; stamp the image.  Nothing is written before the
// handler data step, so a refusal up to there leaves the image as it was.
#include <algorithm>
#include <cstring>
#include <unordered_map>

#include "filters/x64_handler_data.hpp"
#include "filters/x64_unwind_table.hpp"

namespace kzel {
namespace {

constexpr uint32_t kVotingBlocks = 256;

// One distinct unwind block.
struct UnwindInfoRecord {
  enum Status : uint8_t { kKeep = 0, kRebuild = 1, kChain = 2 };
  uint32_t first_record = 0;  ///< the first function record referring to it
  uint64_t offset = 0;        ///< file offset of the block
  uint64_t room = 0;          ///< bytes stored from there in its section
  uint8_t status = kKeep;
  uint8_t use_frame = 0;
  uint8_t frame_info = 0;
  uint64_t size = 0;          ///< what the address prediction adds
  PrologueAnalysis analysis;  ///< of the first record's function
};

std::vector<FunctionRecord> ReadRecords(const uint8_t* p, uint64_t count) {
  std::vector<FunctionRecord> records(count);
  for (uint64_t i = 0; i < count; ++i, p += kFunctionRecordSize) {
    records[i] = {LoadLe32(p), LoadLe32(p + 4), LoadLe32(p + 8)};
  }
  return records;
}

bool SameRecord(const uint8_t* p, const FunctionRecord& r) {
  return LoadLe32(p) == r.begin && LoadLe32(p + 4) == r.end && LoadLe32(p + 8) == r.unwind;
}

class ForwardTransform {
 public:
  ForwardTransform(uint8_t* image, const PeLayout& layout, X64UnwindScratch& scratch)
      : image_(image), layout_(layout), scratch_(scratch), log_(scratch.forward) {}

  bool Run();

 private:
  void ListBlocks();
  void Vote();
  void ClassifyBlock(UnwindInfoRecord& q);
  bool Rebuilds(const UnwindInfoRecord& q, int variant, uint64_t header_bytes);
  void WritePlaceholders();
  bool WriteStreams();

  uint8_t* image_;
  const PeLayout& layout_;
  X64UnwindScratch& scratch_;
  ChangeLog& log_;
  uint64_t directory_ = 0;  // file offset
  std::vector<FunctionRecord> records_;
  std::vector<int64_t> previous_unchained_;
  std::vector<UnwindInfoRecord> blocks_;
  std::unordered_map<uint32_t, uint32_t> block_of_;  // unwind RVA -> index in blocks_
  uint32_t votes_[3] = {};
  uint32_t voting_ = 0;
  int variant_ = 0;
};

bool ForwardTransform::Run() {
  if (LoadLe32(image_ + StampOffset(layout_)) != 0 || layout_.exception_size < kFunctionRecordSize) return false;
  const uint64_t count = layout_.exception_size / kFunctionRecordSize;
  if (!layout_.MapRva(layout_.exception_rva, count * kFunctionRecordSize, &directory_)) return false;
  records_ = ReadRecords(image_ + directory_, count);
  ListBlocks();
  Vote();
  TransformHandlerData(image_, layout_, records_, 1, &log_);
  WritePlaceholders();
  if (!WriteStreams()) return false;
  LoggedStore32(image_, StampOffset(layout_), MakeStamp(static_cast<uint32_t>(variant_)), &log_);
  return true;
}

void ForwardTransform::ListBlocks() {
  previous_unchained_.resize(records_.size());
  int64_t last_unchained = -1;
  for (uint32_t i = 0; i < records_.size(); ++i) {
    previous_unchained_[i] = last_unchained;
    const uint32_t u = records_[i].unwind;
    uint64_t at = 0;
    if ((u & 1) || !layout_.MapRva(u, 4, &at)) continue;
    if (block_of_.emplace(u, static_cast<uint32_t>(blocks_.size())).second) {
      blocks_.emplace_back();
      blocks_.back().first_record = i;
      blocks_.back().offset = at;
    }
    if (!(image_[at] & kUnwindChainInfo)) last_unchained = i;
  }
}

void ForwardTransform::Vote() {
  for (UnwindInfoRecord& q : blocks_) ClassifyBlock(q);
  if (votes_[0] < votes_[1] || votes_[0] < votes_[2]) variant_ = votes_[1] < votes_[2] ? 2 : 1;
}

// Decides whether block q can become a placeholder, and votes with it.
void ForwardTransform::ClassifyBlock(UnwindInfoRecord& q) {
  const FunctionRecord& first = records_[q.first_record];
  const PeSection* s = layout_.SectionOf(first.unwind);
  uint64_t at = 0;
  if (!s || !layout_.StoredRoom(*s, first.unwind, &at, &q.room) || q.room < 4) return;
  const uint8_t* b = image_ + at;
  if (b[0] & kUnwindChainInfo) {
    const int64_t prev = previous_unchained_[q.first_record];
    if (b[0] == kChainedVersion1 && b[1] == 0 && b[2] == 0 && b[3] == 0 && q.room >= kChainPlaceholderSize &&
        prev >= 0 && SameRecord(b + 4, records_[prev])) {
      q.status = UnwindInfoRecord::kChain;
    }
    return;
  }
  if ((b[0] & kUnwindVersionMask) != 1 || first.begin >= first.end) return;
  const uint32_t length = std::min(first.end - first.begin, kPrologueReadLimit);
  uint64_t code = 0;
  if (!layout_.MapRva(first.begin, length, &code)) return;
  AnalyzePrologue(image_ + code, length, &q.analysis);
  const uint8_t count = b[2];
  const uint64_t header_bytes = UnwindCodesEnd(count);
  if (header_bytes > q.room) return;
  q.use_frame = (b[3] & 0x0F) != 0 ? q.analysis.frame_set : 0;
  for (uint32_t i = 0; i < count;) {
    const uint8_t op = b[4 + 2 * i + 1] & 0x0F;
    const uint8_t info = b[4 + 2 * i + 1] >> 4;
    if (op == kSetFpreg && info != 0) q.frame_info = q.use_frame;
    if (op == kAllocLarge) {
      i += info == 0 ? 2 : 3;
    } else if (op == kSaveNonvol || op == kSaveXmm128 || op == 7) {
      i += 2;
    } else if (op == kSaveNonvolFar || op == kSaveXmm128Far) {
      i += 3;
    } else {
      i += 1;
    }
  }
  q.status = UnwindInfoRecord::kRebuild;
  if (voting_ >= kVotingBlocks) return;
  ++voting_;
  for (int j = 0; j < 3; ++j) {
    if (Rebuilds(q, j, header_bytes)) ++votes_[j];
  }
}

// Whether the codes of the given variant encode to the block's header and
// code slots exactly.
bool ForwardTransform::Rebuilds(const UnwindInfoRecord& q, int variant, uint64_t header_bytes) {
  int32_t reg = 0, offset16 = 0;
  const uint32_t prolog = q.analysis.BuildUnwindCodes(q.use_frame, q.frame_info, variant, &scratch_.codes, &reg,
                                                      &offset16);
  scratch_.block[0] = image_[q.offset];
  if (EncodeUnwindInfo(scratch_.block, prolog, static_cast<uint32_t>(reg), static_cast<uint32_t>(offset16),
                       scratch_.codes, X64UnwindScratch::kBlockSize) < 0) {
    return false;
  }
  return std::memcmp(scratch_.block, image_ + q.offset, header_bytes) == 0;
}

void ForwardTransform::WritePlaceholders() {
  for (UnwindInfoRecord& q : blocks_) {
    uint8_t* b = image_ + q.offset;
    if (q.status == UnwindInfoRecord::kChain) {
      q.size = kChainPlaceholderSize;
      log_.Log(image_, q.offset, kChainPlaceholderSize);
      b[0] = kChainPlaceholderMark;
      std::memset(b + 1, 0, kChainPlaceholderSize - 1);
      continue;
    }
    q.size = UnwindBlockSize(b[0], b[2]);
    if (q.status != UnwindInfoRecord::kRebuild) continue;
    // Earlier writes may have changed the block's count: check its room again.
    const uint64_t header_bytes = UnwindCodesEnd(b[2]);
    if (header_bytes > q.room || !Rebuilds(q, variant_, header_bytes)) {
      q.status = UnwindInfoRecord::kKeep;
      continue;
    }
    log_.Log(image_, q.offset, header_bytes);
    b[0] &= static_cast<uint8_t>(~kUnwindVersionMask);
    std::memset(b + 1, 0, header_bytes - 1);
    b[1] = static_cast<uint8_t>(q.frame_info << 1 | q.use_frame);
  }
}

bool ForwardTransform::WriteStreams() {
  std::vector<uint8_t> starts, lengths, addresses;
  std::unordered_map<uint32_t, uint32_t> last_with;  // unwind RVA -> last record index
  bool predicted = false;
  uint32_t prediction = 0;
  for (uint32_t i = 0; i < records_.size(); ++i) {
    const FunctionRecord& r = records_[i];
    const uint32_t expected = i > 0 ? SkipFiller(image_, layout_, records_[i - 1].end) : 0;
    AppendLeb128(&starts, ZigZag(int64_t{r.begin} - int64_t{expected}));
    AppendLeb128(&lengths, ZigZag(int64_t{r.end} - int64_t{r.begin}));
    const auto seen = last_with.find(r.unwind);
    const auto block = block_of_.find(r.unwind);
    if (seen != last_with.end()) {
      AppendLeb128(&addresses, uint64_t{i - seen->second} << 2 | kAddressRepeated);
    } else if (!(r.unwind & 1) && block != block_of_.end()) {
      const int64_t delta = predicted ? int64_t{r.unwind} - int64_t{prediction} : int64_t{r.unwind};
      AppendLeb128(&addresses, ZigZag(delta) << 2 | kAddressPredicted);
      prediction = PredictNextBlock(r.unwind, blocks_[block->second].size);
      predicted = true;
    } else {
      AppendLeb128(&addresses, uint64_t{r.unwind} << 2 | kAddressExplicit);
    }
    last_with[r.unwind] = i;
  }
  const uint64_t room = records_.size() * kFunctionRecordSize;
  if (starts.size() + lengths.size() + addresses.size() > room) return false;
  log_.Log(image_, directory_, room);
  uint8_t* p = image_ + directory_;
  std::memset(p, 0, room);
  for (const std::vector<uint8_t>* s : {&starts, &lengths, &addresses}) {
    if (!s->empty()) std::memcpy(p, s->data(), s->size());
    p += s->size();
  }
  return true;
}

}  // namespace

bool TransformX64Unwind(uint8_t* image, uint64_t n) {
  PeLayout layout;
  if (n < 64 || image[0] != 'M' || image[1] != 'Z' || !ParsePeHeaders(&layout, image, n)) return false;
  ForwardTransform forward(image, layout, ThisThreadX64UnwindScratch());
  return forward.Run();
}

}  // namespace kzel
