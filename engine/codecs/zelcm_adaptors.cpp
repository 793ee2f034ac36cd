// \file
// \brief The zelcm stream adaptors: see zelcm_adaptors.hpp.
#include "engine/codecs/zelcm_adaptors.hpp"

#include <algorithm>
#include <cstring>

namespace kzel {
namespace {

constexpr uint64_t kStep = 65536;

// Steps progress by the 64 KiB boundaries crossed going from before to after.
void StepBoundaries(const Progress* progress, uint64_t before, uint64_t after) {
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

void BoundedOutput::Write(const void* src, size_t n) {
  const uint64_t before = offered_;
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
}

size_t SourceInput::Read(void* dst, size_t n) {
  uint8_t* d = static_cast<uint8_t*>(dst);
  size_t served = 0;
  while (served < n) {
    if (stage_pos_ == stage_len_) {
      if (allowed_ == 0) break;
      if (progress_) {
        ThrowIfCancelled(progress_);
        if (last_refill_) progress_->Step(last_refill_);
      }
      const size_t want = static_cast<size_t>(std::min<uint64_t>(allowed_, kStage));
      const size_t got = source_->Read(stage_, want);
      last_refill_ = got;
      stage_pos_ = 0;
      stage_len_ = got;
      if (got == 0) {
        allowed_ = 0;
        break;
      }
      allowed_ -= got;
      total_ += got;
    }
    const size_t k = std::min(n - served, stage_len_ - stage_pos_);
    std::memcpy(d + served, stage_ + stage_pos_, k);
    stage_pos_ += k;
    served += k;
  }
  handed_out_ += served;
  return served;
}

void SinkOutput::Pass() {
  if (sink_good_ && !buffer_.empty()) sink_good_ = sink_->Write(buffer_.data(), buffer_.size());
  buffer_.clear();
}

void SinkOutput::Write(const void* src, size_t n) {
  const uint64_t before = offered_;
  offered_ += n;
  if (before < expected_) {
    size_t k = n;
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

void CancelCheckedOutput::Write(const void* src, size_t n) {
  if (progress_ && (passed_ + n) / kStep != passed_ / kStep) ThrowIfCancelled(progress_);
  passed_ += n;
  inner_->Write(src, n);
}

}  // namespace kzel
