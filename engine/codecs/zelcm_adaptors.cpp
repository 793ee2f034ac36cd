// \file
// \brief The zelcm stream adaptors: see zelcm_adaptors.hpp.
#include "engine/codecs/zelcm_adaptors.hpp"

#include <algorithm>
#include <cstring>

namespace kzel {
namespace {

// Moves coder bytes to and from memory blocks and byte streams, counting them on the way; the
// counts drive the limits and the progress steps. Sources end with a short read, sinks refuse by
// returning false, and a cancel leaves Read or Write as an exception. SinkOutput holds back a
// partial buffer, so Flush must follow the last write.
constexpr uint64_t kStep = 65536;

// Steps progress by the 64 KiB boundaries crossed going from before to after.
void StepBoundaries(const Progress* progress, uint64_t before, uint64_t after) {
  // From 65000 to 131072 this is 2 - 0, a step of 131072; a tail short of a boundary is not
  // reported.
  const uint64_t crossed = after / kStep - before / kStep;
  if (crossed) progress->Step(crossed * kStep);
}

void ThrowIfCancelled(const Progress* progress) {
  if (progress && progress->Cancelled()) throw Cancelled();
}

}  // namespace

size_t BlockInput::Read(void* dst, size_t n) {
  ThrowIfCancelled(progress_);
  const size_t k = static_cast<size_t>(std::min<uint64_t>(n, size_ - position_));
  if (k) std::memcpy(dst, data_ + position_, k);
  if (progress_) StepBoundaries(progress_, position_, position_ + k);
  position_ += k;
  return k;
}

bool BoundedOutput::Write(const void* src, size_t n) {
  const uint64_t before = offered_;
  // Counts refused bytes too, so offered() can exceed the capacity.
  offered_ += n;
  if (before < capacity_) {
    const size_t k = static_cast<size_t>(std::min<uint64_t>(n, capacity_ - before));
    if (k) std::memcpy(dst_ + before, src, k);
  }
  if (offered_ > capacity_) overflow_ = true;
  if (progress_) {
    ThrowIfCancelled(progress_);
    StepBoundaries(progress_, before, offered_);
  }
  return !overflow_;
}

size_t SourceInput::Read(void* dst, size_t n) {
  if (progress_) ThrowIfCancelled(progress_);
  const size_t want = static_cast<size_t>(std::min<uint64_t>(n, allowed_));
  const size_t got = want ? source_->Read(dst, want) : 0;
  // With 100 allowed, a read of 40 that gets 30 leaves 0, so later reads skip the source.
  allowed_ = got < want ? 0 : allowed_ - got;  // a short read ends the source
  if (progress_) StepBoundaries(progress_, delivered_, delivered_ + got);
  delivered_ += got;
  return got;
}

void SinkOutput::Pass() {
  if (sink_good_ && !buffer_.empty()) sink_good_ = sink_->Write(buffer_.data(), buffer_.size());
  // Cleared even after a failure: a full buffer would make part 0 in Write and its loop endless.
  buffer_.clear();
}

bool SinkOutput::Write(const void* src, size_t n) {
  const uint64_t before = offered_;
  offered_ += n;
  if (before < expected_) {
    size_t k = n;
    // Subtracting avoids the wrap that before + n could have when expected_ is all ones.
    if (n > expected_ - before) {
      k = static_cast<size_t>(expected_ - before);
      overflow_ = true;
    }
    const uint8_t* p = static_cast<const uint8_t*>(src);
    while (k > 0) {
      const size_t part = std::min(k, kBuffer - buffer_.size());
      buffer_.insert(buffer_.end(), p, p + part);
      p += part;
      k -= part;
      if (buffer_.size() == kBuffer) Pass();
    }
  } else if (n > 0) {
    overflow_ = true;
  }
  if (progress_) {
    ThrowIfCancelled(progress_);
    StepBoundaries(progress_, before, offered_);
  }
  return sink_good_ && !overflow_;
}

bool SinkOutput::Flush() {
  Pass();
  return sink_good_;
}

size_t CancelCheckedInput::Read(void* dst, size_t n) {
  const size_t k = inner_->Read(dst, n);
  if (progress_ && (passed_ + k) / kStep != passed_ / kStep) ThrowIfCancelled(progress_);
  passed_ += k;
  return k;
}

bool CancelCheckedOutput::Write(const void* src, size_t n) {
  // Checked before forwarding, so a cancelled write never reaches inner_.
  if (progress_ && (passed_ + n) / kStep != passed_ / kStep) ThrowIfCancelled(progress_);
  passed_ += n;
  return inner_->Write(src, n);
}

}  // namespace kzel
