// \file
// \brief The choice of a compressed stream's check by its first bytes: see
// stream_check.hpp.
#include "io/streams/stream_check.hpp"

#include <algorithm>
#include <bit>
#include <chrono>
#include <cstring>
#include <new>

#include "io/streams/bzip2_check.hpp"
#include "io/streams/gzip_check.hpp"
#include "io/streams/joined_heads.hpp"
#include "io/streams/lz4_check.hpp"
#include "io/streams/tar_blocks.hpp"
#include "io/streams/xz_check.hpp"
#include "io/streams/zstd_check.hpp"

namespace kzel {
namespace {

bool BeginsWith(const uint8_t* head, size_t n, std::initializer_list<uint8_t> magic) {
  return n >= magic.size() && std::equal(magic.begin(), magic.end(), head);
}

// A .lzma stream's 13-byte header (settings, dictionary size, unpacked size
// or all ones for none) and its data's first byte.
bool IsLzmaHeader(const uint8_t* head, size_t n) {
  constexpr uint8_t kUsualSettings = (2 * 5 + 0) * 9 + 3;  // pb=2, lp=0, lc=3
  if (n < 14 || head[0] != kUsualSettings || head[13] != 0) return false;
  uint32_t dictionary = 0;
  for (int k = 4; k >= 1; --k) dictionary = dictionary << 8 | head[k];
  // 2^n or 2^n + 2^(n-1), from 4 KiB on.
  const uint32_t top = dictionary & -dictionary;
  if (dictionary < (4u << 10) || (dictionary != top && dictionary != top * 3)) return false;
  uint64_t size = 0;
  for (int k = 12; k >= 5; --k) size = size << 8 | head[k];
  return size == ~0ull || size < (1ull << 62);
}

std::atomic<uint64_t> most_zeros_for_tests{0};

}  // namespace

uint64_t MostZerosPastEnd() {
  const uint64_t most = most_zeros_for_tests.load(std::memory_order_relaxed);
  return most != 0 ? most : kMostZerosPastEnd;
}

void SetMostZerosPastEndForTests(uint64_t most) { most_zeros_for_tests.store(most, std::memory_order_relaxed); }

std::string MoreThanPastEndBound(uint64_t times) {
  return "more than " + std::to_string(times * kMostZerosPastEnd >> 30) + " GiB";
}

std::string TrailingBytes(const std::string& name, uint64_t n) {
  return "its " + name + " data is followed by " + std::to_string(n) +
         (n == 1 ? " byte that is not " : " bytes that are not ") + name + " data";
}

std::string JoinedData(const std::string& name, const std::string& joined, std::optional<uint64_t> at) {
  return "its " + name + " data is followed " + (at ? "at byte " + std::to_string(*at) + " " : std::string()) +
         "by " + joined + " that was not read: it may be another archive joined to this one";
}

bool BeginsCpio(const uint8_t* head, size_t n) {
  if (n >= 6 && std::memcmp(head, "07070", 5) == 0 && (head[5] == '1' || head[5] == '2' || head[5] == '7'))
    return true;
  return n >= 2 && ((head[0] == 0xc7 && head[1] == 0x71) || (head[0] == 0x71 && head[1] == 0xc7));
}

StreamFormat StreamFormatOf(const uint8_t* head, size_t n) {
  if (BeginsWith(head, n, {0x1f, 0x8b})) return StreamFormat::kGzip;
  if (BeginsWith(head, n, {0xfd, '7', 'z', 'X', 'Z', 0})) return StreamFormat::kXz;
  if (BeginsWith(head, n, {0x28, 0xb5, 0x2f, 0xfd})) return StreamFormat::kZstd;
  // A zstd stream may begin with a skippable frame: 0x184D2A50 to 0x184D2A5F.
  if (n >= 4 && (head[0] & 0xf0) == 0x50 && head[1] == 0x2a && head[2] == 0x4d && head[3] == 0x18)
    return StreamFormat::kZstd;
  if (IsLzmaHeader(head, n)) return StreamFormat::kLzma;
  // bzip2's "BZh" and its block size, 1 to 9 (hundreds of kilobytes).
  if (n >= 4 && BeginsWith(head, n, {'B', 'Z', 'h'}) && head[3] >= '1' && head[3] <= '9') return StreamFormat::kBzip2;
  if (BeginsWith(head, n, {'L', 'Z', 'I', 'P'})) return StreamFormat::kLzip;
  if (BeginsWith(head, n, {0x04, 0x22, 0x4d, 0x18})) return StreamFormat::kLz4;
  return StreamFormat::kNone;
}

const char* CompressionNameOf(const uint8_t* head, size_t n) {
  switch (StreamFormatOf(head, n)) {
    case StreamFormat::kGzip:
      return "gzip";
    case StreamFormat::kXz:
      return "xz";
    case StreamFormat::kZstd:
      return "zstd";
    case StreamFormat::kLzma:
      return "lzma";
    case StreamFormat::kBzip2:
      return "bzip2";
    case StreamFormat::kLzip:
      return "lzip";
    case StreamFormat::kLz4:
      return "lz4";
    case StreamFormat::kNone:
      break;
  }
  if (BeginsWith(head, n, {0x1f, 0x9d})) return "compress";
  // lz4's legacy format.
  if (BeginsWith(head, n, {0x02, 0x21, 0x4c, 0x18})) return "lz4";
  return nullptr;
}

SkippableLead Lz4AfterSkippableFrames(const uint8_t* head, size_t n, size_t* lead) {
  size_t at = 0;
  for (;;) {
    if (at > n || n - at < 4) return SkippableLead::kMore;
    const uint8_t* frame = head + at;
    const bool skippable = (frame[0] & 0xf0) == 0x50 && frame[1] == 0x2a && frame[2] == 0x4d && frame[3] == 0x18;
    if (!skippable) {
      if (at == 0 || !BeginsWith(frame, n - at, {0x04, 0x22, 0x4d, 0x18})) return SkippableLead::kOther;
      *lead = at;
      return SkippableLead::kLz4;
    }
    if (n - at < 8) return SkippableLead::kMore;
    const uint64_t size = frame[4] | frame[5] << 8 | frame[6] << 16 | uint64_t{frame[7]} << 24;
    if (at + 8 + size > kMostSkippableLead) return SkippableLead::kOther;
    at += 8 + static_cast<size_t>(size);
  }
}

bool NearMagic(const uint8_t* head, size_t n, std::initializer_list<uint8_t> magic) {
  if (n < magic.size()) return false;
  int differ = 0;
  for (const uint8_t byte : magic) differ += std::popcount(static_cast<unsigned>(byte ^ *head++));
  return differ <= 1;
}

bool NearSkippableMagic(const uint8_t* head, size_t n) {
  if (n < 4) return false;
  const uint8_t high[4] = {static_cast<uint8_t>(head[0] & 0xf0), head[1], head[2], head[3]};
  return NearMagic(high, 4, {0x50, 0x2a, 0x4d, 0x18});
}

void StreamCheck::Feed(const uint8_t* bytes, size_t n) {
  if (!trailing_) {
    const uint64_t output = decompressed_.Length();
    Take(bytes, n);
    if (decompressed_.Length() != output) output_feed_end_ = fed_ + n;
  }
  KeepBytes(bytes, n);
  fed_ += n;
}

void StreamCheck::TrailFrom(uint64_t at, bool after_unit) {
  trailing_ = true;
  trailing_from_ = at;
  trail_after_unit_ = after_unit;
  // The trail's bytes before the feed under way are among the last taken:
  // a member, stream or frame is found not to begin within its first few
  // bytes.  Those of the feed under way are kept as it ends (KeepBytes).
  if (at < fed_) {
    const uint64_t back = fed_ - at;
    if (back > recent_.size()) {
      trail_after_unit_ = false;
      trail_holds_data_ = true;
      trail_data_lost_ = true;
      return;
    }
    trail_head_.assign(recent_.end() - static_cast<ptrdiff_t>(back), recent_.end());
    trail_holds_data_ = std::any_of(trail_head_.begin(), trail_head_.end(), [](uint8_t b) { return b != 0; });
    KeepTrailData(trail_head_.data(), trail_head_.size(), at);
  }
}

void StreamCheck::KeepTrailData(const uint8_t* bytes, size_t n, uint64_t at) {
  if (trail_data_lost_ || trail_data_.size() >= kTarBlockSize || at + n <= trailing_from_) return;
  size_t from = at < trailing_from_ ? static_cast<size_t>(trailing_from_ - at) : 0;
  if (trail_data_.empty()) {
    from = static_cast<size_t>(std::find_if(bytes + from, bytes + n, [](uint8_t b) { return b != 0; }) - bytes);
    if (from == n) return;
    trail_data_at_ = at + from;
  }
  const size_t take = std::min(kTarBlockSize - trail_data_.size(), n - from);
  trail_data_.insert(trail_data_.end(), bytes + from, bytes + from + take);
}

void StreamCheck::KeepBytes(const uint8_t* bytes, size_t n) {
  if (trailing_) KeepTrailData(bytes, n, fed_);
  if (trailing_ && !trail_holds_data_ && trailing_from_ < fed_ + n) {
    const size_t from = trailing_from_ > fed_ ? static_cast<size_t>(trailing_from_ - fed_) : 0;
    trail_holds_data_ = std::any_of(bytes + from, bytes + n, [](uint8_t b) { return b != 0; });
  }
  if (trailing_ && trail_after_unit_ && !trail_judged_) {
    const uint64_t next = trailing_from_ + trail_head_.size();
    if (next >= fed_ && next < fed_ + n) {
      const size_t at = static_cast<size_t>(next - fed_);
      const size_t take = std::min(kUnitHeadBytes - trail_head_.size(), n - at);
      trail_head_.insert(trail_head_.end(), bytes + at, bytes + at + take);
    }
    if (trail_head_.size() == kUnitHeadBytes) JudgeTrailHead();
  }
  if (n >= kRecentBytes) {
    recent_.assign(bytes + n - kRecentBytes, bytes + n);
    return;
  }
  recent_.insert(recent_.end(), bytes, bytes + n);
  if (recent_.size() > kRecentBytes)
    recent_.erase(recent_.begin(), recent_.end() - static_cast<ptrdiff_t>(kRecentBytes));
}

void StreamCheck::JudgeTrailHead() {
  trail_judged_ = true;
  damaged_unit_ = trail_after_unit_ && BeginsAsUnit(trail_head_.data(), trail_head_.size());
}

void StreamCheck::Emit(const uint8_t* out, size_t n) {
  if (n > 0) WaitPastEndBound();
  if (n > 0 && Abandoned()) return;
  decompressed_.Feed(out, n);
  if (!outer_) FeedInner(out, n);
  if (output_ && n > 0) output_(out, n);
  WaitForHold();
}

PastEndStop StreamCheck::PastEndBound() const {
  const StreamCheck& outermost = Outermost();
  const uint64_t from = outermost.zeros_from_.load(std::memory_order_acquire);
  if (from == UINT64_MAX) return PastEndStop::kNone;
  const bool on_inner = outermost.zeros_inner_.load(std::memory_order_relaxed);
  if (on_inner == (outer_ != nullptr)) {
    const PastEndStop stop = BoundPast(from);
    if (stop == PastEndStop::kNone || !outer_ || !outermost.zeros_below_inner_.load(std::memory_order_relaxed))
      return stop;
    // The place is where a stream inside this one, which no check reads,
    // was taken to: what follows may be its own last bytes.
    return PastEndStop::kPastUncheckedInner;
  }
  if (!on_inner) return PastEndStop::kNone;
  // The bound is on the output of the stream inside, which no check here
  // sees: a gibibyte of zeros after a .Z stream packs in a kilobyte of
  // bzip2 as well, and nothing but this check would ever end it.
  if (!inner_) {
    const uint64_t taken = inner_taken_.load(std::memory_order_relaxed);
    return BoundPast(taken) == PastEndStop::kNone ? PastEndStop::kNone : PastEndStop::kPastUncheckedInner;
  }
  // The bound is on the inner check's output, and this check feeds it.
  // Once the inner stream has ended, or its check stopped at damage, what
  // this one decompresses gives the inner check no output to be bounded
  // by: it is bounded from the inner check's last output instead.
  return BoundPast(InnerOutputEnd()) == PastEndStop::kNone ? PastEndStop::kNone : PastEndStop::kPastInnerStream;
}

uint64_t StreamCheck::InnerOutputEnd() const { return inner_ ? inner_->output_feed_end_ : 0; }

PastEndStop StreamCheck::BoundPast(uint64_t from) const {
  const uint64_t length = decompressed_.Length();
  if (length <= from) return PastEndStop::kNone;
  // Zeros are counted from the place, or from the last data past it: data
  // there (the next archive of a chain, or bytes appended) may be followed
  // by gibibytes of zeros in a few kilobytes as well, and so may a byte of
  // data every few hundred mebibytes: what follows the place is bounded
  // whatever it holds.
  const uint64_t most = MostZerosPastEnd();
  const uint64_t data_end = decompressed_.DataEnd();
  if (data_end <= from) return length - from > most ? PastEndStop::kZeros : PastEndStop::kNone;
  if (length - data_end > most) return PastEndStop::kZerosAfterData;
  return length - from > 2 * most ? PastEndStop::kLength : PastEndStop::kNone;
}

void StreamCheck::WaitPastEndBound() {
  StreamCheck& outermost = Outermost();
  for (PastEndStop stop = PastEndBound(); stop != PastEndStop::kNone && !Abandoned(); stop = PastEndBound()) {
    if (!outermost.waiting_past_end_) {
      outermost.past_end_.store(stop, std::memory_order_release);
      outermost.stopped_past_end_.store(true, std::memory_order_relaxed);
      return;
    }
    {
      const std::lock_guard<std::mutex> lock(outermost.hold_mutex_);
      outermost.past_end_.store(stop, std::memory_order_release);
    }
    outermost.waiting_past_end_();
    std::unique_lock<std::mutex> lock(outermost.hold_mutex_);
    // HoldPastEnd clears the stop as it moves the place; a cancel (another's
    // atomic) notifies no one: it is looked at now and then.
    while (outermost.past_end_.load(std::memory_order_relaxed) != PastEndStop::kNone && !Abandoned())
      outermost.hold_changed_.wait_for(lock, std::chrono::milliseconds(100));
  }
}

void StreamCheck::HoldPastEnd(uint64_t from, bool inner, std::optional<uint64_t> inner_taken, bool below_inner) {
  {
    const std::lock_guard<std::mutex> lock(hold_mutex_);
    zeros_inner_.store(inner, std::memory_order_relaxed);
    zeros_below_inner_.store(inner && below_inner, std::memory_order_relaxed);
    if (inner_taken) inner_taken_.store(*inner_taken, std::memory_order_relaxed);
    zeros_from_.store(from, std::memory_order_release);
    // A check stopped for good stays stopped; one that waits looks again.
    if (!stopped_past_end_.load(std::memory_order_relaxed))
      past_end_.store(PastEndStop::kNone, std::memory_order_release);
  }
  hold_changed_.notify_all();
}

void StreamCheck::HoldAt(uint64_t most, bool inner) {
  {
    const std::lock_guard<std::mutex> lock(hold_mutex_);
    (inner ? inner_hold_most_ : hold_most_).store(most, std::memory_order_relaxed);
  }
  hold_changed_.notify_all();
}

void StreamCheck::ReleaseHold() {
  {
    const std::lock_guard<std::mutex> lock(hold_mutex_);
    hold_most_.store(UINT64_MAX, std::memory_order_relaxed);
    inner_hold_most_.store(UINT64_MAX, std::memory_order_relaxed);
  }
  hold_changed_.notify_all();
}

void StreamCheck::Abandon() {
  {
    const std::lock_guard<std::mutex> lock(hold_mutex_);
    abandoned_.store(true, std::memory_order_relaxed);
  }
  hold_changed_.notify_all();
}

void StreamCheck::WaitForHold() {
  StreamCheck& outermost = Outermost();
  const std::atomic<uint64_t>& most = outer_ ? outermost.inner_hold_most_ : outermost.hold_most_;
  if (decompressed_.Length() <= most.load(std::memory_order_relaxed)) return;
  std::unique_lock<std::mutex> lock(outermost.hold_mutex_);
  outermost.held_.store(true, std::memory_order_relaxed);
  // A cancel (another's atomic) notifies no one: it is looked at now and then.
  while (decompressed_.Length() > most.load(std::memory_order_relaxed) && !Abandoned())
    outermost.hold_changed_.wait_for(lock, std::chrono::milliseconds(100));
  outermost.held_.store(false, std::memory_order_relaxed);
}

void StreamCheck::FeedInner(const uint8_t* out, size_t n) {
  if (!inner_chosen_) {
    const size_t take = std::min(n, kStreamMagicSize - inner_head_.size());
    inner_head_.insert(inner_head_.end(), out, out + take);
    out += take;
    n -= take;
    if (inner_head_.size() < kStreamMagicSize) return;
    ChooseInner();
  }
  if (inner_ && inner_->Following()) inner_->Feed(out, n);
}

void StreamCheck::ChooseInner() {
  inner_chosen_ = true;
  const std::vector<uint8_t> head = std::move(inner_head_);
  const StreamFormat format = StreamFormatOf(head.data(), head.size());
  if (format == StreamFormat::kNone) return;
  // The check may run on a thread of its own, which nothing may be thrown from.
  try {
    inner_ = MakeStreamCheck(format, cancel_);
  } catch (const std::bad_alloc&) {
    inner_unchecked_ = true;
    return;
  }
  inner_->outer_ = this;
  inner_->Feed(head.data(), head.size());
}

StreamFinding StreamCheck::Finding() {
  switch (PastEnd()) {
    case PastEndStop::kNone:
      break;
    case PastEndStop::kLength:
      return {StreamFault::kUnchecked, "what it decompresses to holds " + MoreThanPastEndBound(2) +
                                           " past the archive's end, and what follows was not decompressed"};
    case PastEndStop::kZeros:
    case PastEndStop::kZerosAfterData:
      return {StreamFault::kUnchecked, "what it decompresses to holds " + MoreThanPastEndBound() +
                                           " of zeros past the archive's end, and what follows them was not "
                                           "decompressed"};
    case PastEndStop::kPastInnerStream:
      // The inner check judges the bytes it took.
      if (outer_) break;
      return PastInnerStreamFinding();
    case PastEndStop::kPastUncheckedInner:
      if (outer_) break;
      return PastUncheckedInnerFinding();
  }
  if (Abandoned()) return {};
  return OwnFinding();
}

StreamFinding StreamCheck::PastInnerStreamFinding() {
  // Damage the inner check stopped at is what it is: nothing after it
  // could mend it.
  StreamFinding inner = inner_->OwnFinding();
  if (inner.fault == StreamFault::kDamaged) return inner;
  // Told from where the inner stream's last whole member, stream or frame
  // ended, so that the words do not depend on where its trailer was cut
  // between feeds.
  const std::string name = inner_->Name();
  if (decompressed_.DataEnd() <= inner_->LastUnitEnd())
    return {StreamFault::kUnchecked, "its " + name + " data is followed by " + MoreThanPastEndBound() +
                                         " of zeros, and what follows them was not decompressed"};
  if (BoundPast(InnerOutputEnd()) == PastEndStop::kLength)
    return {StreamFault::kUnchecked, "its " + name + " data is followed by " + MoreThanPastEndBound(2) +
                                         " that are not " + name + " data, and what follows was not decompressed"};
  return {StreamFault::kUnchecked, "its " + name + " data is followed by bytes that are not " + name +
                                       " data, then by " + MoreThanPastEndBound() +
                                       " of zeros, and what follows them was not decompressed"};
}

StreamFinding StreamCheck::PastUncheckedInnerFinding() const {
  // Where the stream inside ends is not known here: what follows the place
  // may be its own last bytes, so it is told as this stream's output.
  // Below the inner check's stream, it is the inner check that stopped.
  const bool below = inner_ && zeros_below_inner_.load(std::memory_order_relaxed);
  const StreamCheck& bounded = below ? *inner_ : *this;
  const uint64_t place = (below ? zeros_from_ : inner_taken_).load(std::memory_order_relaxed);
  const std::string what = "what its " + std::string(bounded.Name()) + " data decompresses to holds ";
  if (bounded.BoundPast(place) == PastEndStop::kLength)
    return {StreamFault::kUnchecked,
            what + MoreThanPastEndBound(2) + " past the archive's end, and what follows was not decompressed"};
  return {StreamFault::kUnchecked, what + MoreThanPastEndBound() +
                                       " of zeros past the archive's end, and what follows them was not decompressed"};
}

StreamFinding StreamCheck::OwnFinding() {
  if (!trailing_) return Found();
  if (!trail_judged_) JudgeTrailHead();
  if (damaged_unit_) return {StreamFault::kDamaged, "the header of " + NextUnit() + " is damaged"};
  // The zeros that tapes and block devices pad with, as gzip allows them.
  if (!trail_holds_data_) return {};
  if (std::string joined = JoinedAfterStream(trail_data_.data(), trail_data_.size()); !joined.empty())
    return {StreamFault::kJoined, JoinedData(Name(), joined, std::nullopt), trail_data_at_, std::move(joined)};
  if (TrailCountedOut())
    return {StreamFault::kTrailed, "its " + std::string(Name()) + " data is followed by " + MoreThanPastEndBound() +
                                       " that are not " + Name() + " data, and what follows was not read"};
  return {StreamFault::kTrailed, TrailingBytes(Name(), fed_ - trailing_from_)};
}

StreamFinding StreamCheck::InnerFinding() {
  if (!outer_ && !inner_chosen_ && !inner_head_.empty()) ChooseInner();
  if (inner_unchecked_) return {StreamFault::kUnchecked, "not enough memory"};
  return inner_ ? inner_->Finding() : StreamFinding();
}

std::unique_ptr<StreamCheck> MakeStreamCheck(StreamFormat format, const std::atomic<bool>* cancel) {
  std::unique_ptr<StreamCheck> check;
  switch (format) {
    case StreamFormat::kGzip:
      check = std::make_unique<GzipCheck>(cancel);
      break;
    case StreamFormat::kXz:
      check = std::make_unique<XzCheck>(cancel);
      break;
    case StreamFormat::kLzma:
      check = std::make_unique<XzCheck>(cancel, XzCheck::kLzmaAlone);
      break;
    case StreamFormat::kLzip:
      check = std::make_unique<XzCheck>(cancel, XzCheck::kLzipMembers);
      break;
    case StreamFormat::kZstd:
      check = std::make_unique<ZstdCheck>(cancel);
      break;
    case StreamFormat::kBzip2:
      check = std::make_unique<Bzip2Check>(cancel);
      break;
    case StreamFormat::kLz4:
      check = std::make_unique<Lz4Check>(cancel);
      break;
    case StreamFormat::kNone:
      break;
  }
  if (check) check->format_ = format;
  return check;
}

}  // namespace kzel
