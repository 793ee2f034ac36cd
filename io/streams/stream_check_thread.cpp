// \file
// \brief The check of a compressed stream on a thread of its own: see
// stream_check_thread.hpp.
#include "io/streams/stream_check_thread.hpp"

#include <algorithm>
#include <chrono>
#include <exception>
#include <new>

namespace kzel {
namespace {

// Copies that may wait for the check at once.
constexpr size_t kMostWaiting = 3;

}  // namespace

StreamCheckThread::~StreamCheckThread() {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  // A check under way ends within a piece of output instead of its block.
  if (check_) check_->Abandon();
  changed_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void StreamCheckThread::Feed(const uint8_t* bytes, size_t n) {
  if (n == 0 || !Following()) return;
  std::unique_lock<std::mutex> lock(mutex_);
  if (!check_) {
    // The first bytes tell the format; a stream's first read has them all
    // but where it comes from a pipe.
    const size_t take = std::min(n, kStreamMagicSize - head_.size());
    head_.insert(head_.end(), bytes, bytes + take);
    bytes += take;
    n -= take;
    if (head_.size() < kStreamMagicSize || !Begin(lock)) return;
  }
  Pass(bytes, n, lock);
}

bool StreamCheckThread::Begin(std::unique_lock<std::mutex>& lock) {
  format_ = StreamFormatOf(head_.data(), head_.size());
  if (format_ != StreamFormat::kNone) check_ = MakeStreamCheck(format_, cancel_);
  if (!check_) {
    // No thread for what has no check (a zip, a plain tar).
    following_ = false;
    return false;
  }
  try {
    spare_.reserve(kMostWaiting + 1);
    thread_ = std::thread([this] { Run(); });
  } catch (const std::exception&) {
    // No thread: the check runs in place, where a hold would wait for ever.
  }
  if (thread_.joinable()) {
    // Waiting past an end, the check lets what waits for it go on.  The
    // thread touches the check only once a copy is queued, under the lock
    // held here.
    check_->WaitPastEnd([this] {
      { const std::lock_guard<std::mutex> waiting(mutex_); }
      changed_.notify_all();
    });
    Hold();
  }
  const std::vector<uint8_t> head = std::move(head_);
  Pass(head.data(), head.size(), lock);
  return true;
}

void StreamCheckThread::Pass(const uint8_t* bytes, size_t n, std::unique_lock<std::mutex>& lock) {
  if (n == 0) return;
  if (!thread_.joinable()) {
    check_->Feed(bytes, n);
    following_ = check_->Following();
    return;
  }
  // Once a bound is set, a feeder that feeds only while PastEnd says kNone
  // finds room here at once (Feed and HoldPastEnd wait for it): no room
  // means the check waits past an end, and these bytes came after all.
  if (WaitForRoom(lock)) {
    std::vector<uint8_t> copy;
    if (!spare_.empty()) {
      copy = std::move(spare_.back());
      spare_.pop_back();
    }
    try {
      copy.assign(bytes, bytes + n);
      waiting_.push_back(std::move(copy));
      changed_.notify_all();
      // Past a bound, the check may stop at it with copies still waiting,
      // and stop again there once it goes on: the feeder must never hold
      // a block read that it has no room for, so it waits here, as
      // HoldPastEnd does, until a copy may wait or PastEnd tells it to stop.
      if (bounded_) WaitForRoom(lock);
      return;
    } catch (const std::bad_alloc&) {
      if (!bounded_) {
        // No room for a copy: the check catches up, then takes these bytes
        // in place.  With no bound set it cannot wait past an end there,
        // on the feeder's own thread.
        WaitUntilIdle(lock);
        check_->Feed(bytes, n);
        following_ = check_->Following();
        return;
      }
      unfed_ = "not enough memory";
    }
  } else {
    unfed_ = "bytes were fed while the check waited past the archive's end";
  }
  following_ = false;
}

bool StreamCheckThread::WaitForRoom(std::unique_lock<std::mutex>& lock) {
  while (!changed_.wait_for(lock, std::chrono::milliseconds(100), [this] {
    return waiting_.size() < kMostWaiting || check_->PastEnd() != PastEndStop::kNone;
  })) {
    // A check held by the walk while the walk needs more bytes goes on.
    if (check_->Held()) {
      following_walk_ = false;
      check_->ReleaseHold();
    }
  }
  return waiting_.size() < kMostWaiting;
}

uint64_t StreamCheckThread::LastUnitEnd() {
  std::unique_lock<std::mutex> lock(mutex_);
  WaitUntilIdle(lock);
  return check_ ? check_->LastUnitEnd() : 0;
}

uint64_t StreamCheckThread::WholeUnitsOutput() {
  std::unique_lock<std::mutex> lock(mutex_);
  WaitUntilIdle(lock);
  const StreamCheck* check = check_ && check_->Inner() ? check_->Inner() : check_.get();
  return check ? check->WholeUnitsOutput() : 0;
}

DataAfter StreamCheckThread::DecompressedAfter(uint64_t from, bool inner) {
  std::unique_lock<std::mutex> lock(mutex_);
  WaitUntilIdle(lock);
  const StreamCheck* check = check_ && inner ? check_->Inner() : check_.get();
  return check ? check->Decompressed().After(from) : DataAfter{};
}

StreamFormat StreamCheckThread::InnerFormat() {
  std::unique_lock<std::mutex> lock(mutex_);
  WaitUntilIdle(lock);
  return check_ && check_->Inner() ? check_->Inner()->Format() : StreamFormat::kNone;
}

void StreamCheckThread::HoldPastEnd(uint64_t from, bool inner, std::optional<uint64_t> inner_taken,
                                    bool below_inner) {
  // check_ is set on the feeding thread alone; the bound is the check's own.
  if (!check_) return;
  check_->HoldPastEnd(from, inner, inner_taken, below_inner);
  if (!thread_.joinable()) return;
  std::unique_lock<std::mutex> lock(mutex_);
  bounded_ = true;
  // The check that waited may stop again before it takes a copy: the
  // feeder reads on only where there is room for what it reads (Pass).
  WaitForRoom(lock);
}

void StreamCheckThread::FollowWalk(uint64_t place, uint64_t inner_place) {
  if (check_ && !following_walk_) return;  // the walk was waited for: it is over
  following_walk_ = true;
  walk_place_ = place;
  walk_inner_place_ = inner_place;
  Hold();
}

void StreamCheckThread::Hold() {
  if (!check_ || !following_walk_ || !thread_.joinable()) return;
  // No further ahead than half the bound HoldPastEnd sets at the walk's
  // place once the walk ends, so that with a piece of output past the hold
  // the check is never past the bound before it is set: what it finds past
  // an end is the same however far it ran meanwhile, also where a test
  // lowers the bound.
  const uint64_t ahead = std::min(kMostAheadOfWalk, MostZerosPastEnd() / 2);
  const auto most = [ahead](uint64_t place) { return place > UINT64_MAX - ahead ? UINT64_MAX : place + ahead; };
  check_->HoldAt(most(walk_place_), false);
  check_->HoldAt(most(walk_inner_place_), true);
}

bool StreamCheckThread::Idle() {
  const std::lock_guard<std::mutex> lock(mutex_);
  return waiting_.empty() && !checking_;
}

StreamFinding StreamCheckThread::Finding() {
  std::unique_lock<std::mutex> lock(mutex_);
  // A stream shorter than the longest magic.
  if (!check_ && Following() && !head_.empty()) Begin(lock);
  WaitUntilIdle(lock);
  if (unfed_) return {StreamFault::kUnchecked, unfed_};
  return check_ ? check_->Finding() : StreamFinding();
}

StreamFinding StreamCheckThread::InnerFinding() {
  std::unique_lock<std::mutex> lock(mutex_);
  WaitUntilIdle(lock);
  return check_ ? check_->InnerFinding() : StreamFinding();
}

void StreamCheckThread::WaitUntilIdle(std::unique_lock<std::mutex>& lock) {
  if (check_) {
    following_walk_ = false;
    check_->ReleaseHold();
  }
  changed_.wait(lock, [this] {
    return (waiting_.empty() && !checking_) || (check_ && check_->PastEnd() != PastEndStop::kNone);
  });
}

void StreamCheckThread::Run() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return stopping_ || !waiting_.empty(); });
    if (stopping_) return;
    std::vector<uint8_t> copy = std::move(waiting_.front());
    waiting_.pop_front();
    checking_ = true;
    lock.unlock();
    // Only this thread touches the check while checking_ is set; once it
    // follows no more (damage found, or abandoned), the copies only drain.
    if (following_) check_->Feed(copy.data(), copy.size());
    following_ = check_->Following();
    lock.lock();
    if (unfed_) following_ = false;
    checking_ = false;
    spare_.push_back(std::move(copy));
    changed_.notify_all();
  }
}

}  // namespace kzel
