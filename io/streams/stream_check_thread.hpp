// \file
// \brief The check of a compressed stream (stream_check.hpp) on a thread of
// its own, fed copies of the raw blocks as libarchive reads them: the
// reading thread decompresses for libarchive meanwhile, so the second
// decompression costs little time where a processor is free.  A few blocks
// at most wait; a reader that runs ahead waits for the check.  Where no
// thread can be started or no copy made, the check takes the bytes in
// place, on the reading thread; but once it may wait past an end
// (HoldPastEnd), where it would wait for that thread for ever, bytes with
// no copy go unchecked, and it says so (Finding: "not enough memory").
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "io/streams/stream_check.hpp"

namespace kzel {

class StreamCheckThread {
 public:
  // cancel (may be null) abandons the check once it is set, so that a
  // reader waiting for it goes on at once.
  explicit StreamCheckThread(const std::atomic<bool>* cancel = nullptr) : cancel_(cancel) {}
  ~StreamCheckThread();
  StreamCheckThread(const StreamCheckThread&) = delete;
  StreamCheckThread& operator=(const StreamCheckThread&) = delete;

  // The stream's next n bytes, in order, from one thread.  The stream's
  // first bytes choose the check (StreamFormatOf), and the thread starts
  // with it; a stream in no format checked needs no more bytes.
  void Feed(const uint8_t* bytes, size_t n);

  // As StreamCheck::Following, as far as the check has got: true until it
  // knows better.
  bool Following() const { return following_.load(std::memory_order_relaxed); }

  // The format of the stream's first bytes; kNone until they are fed.
  StreamFormat Format() const { return format_; }

  // Waits until every byte fed is checked, then StreamCheck::LastUnitEnd
  // (0 for a stream in no format checked).
  uint64_t LastUnitEnd();

  // Waits until every byte fed is checked, then how much of what the
  // archive's format reads came out of members, streams or frames that
  // ended whole (StreamCheck::WholeUnitsOutput): of the stream inside this
  // one where a check follows it, else of this one; 0 for a stream in no
  // format checked.
  uint64_t WholeUnitsOutput();

  // Waits until every byte fed is checked, then what the stream decompressed
  // to (with inner, what the stream inside it did) holds after its byte at
  // `from` (StreamCheck::Decompressed); zeros for a stream in no format
  // checked.
  DataAfter DecompressedAfter(uint64_t from, bool inner = false);

  // Waits until every byte fed is checked, then the format of the stream
  // inside this one that a check follows (StreamCheck::Inner); kNone when
  // none does.
  StreamFormat InnerFormat();

  // As StreamCheck::HoldPastEnd and PastEnd, from the feeding thread.  On
  // its own thread the check waits at the bound, to go on where the walk
  // reads on past the place (HoldPastEnd again, with a later one): what
  // waits for the check (LastUnitEnd, Finding, ...) waits no longer then.
  // Once a bound is set, the feeder reads and feeds its next bytes only
  // while PastEnd says kNone: Feed and HoldPastEnd return once the check
  // has room for them, or once it waits (PastEnd says so), so that no
  // byte read is more than the check can hold while it waits.
  void HoldPastEnd(uint64_t from, bool inner, std::optional<uint64_t> inner_taken = std::nullopt,
                   bool below_inner = false);
  PastEndStop PastEnd() const { return check_ ? check_->PastEnd() : PastEndStop::kNone; }

  // From the feeding thread, while the walk reads the stream: the walk has
  // read place bytes of what the stream decompresses to, and inner_place of
  // what the stream inside it does.  The check goes no more than
  // kMostAheadOfWalk past either (StreamCheck::HoldAt; half the bound past
  // an end where a test lowered it below twice that) until anything
  // waits for it to catch up (LastUnitEnd, Finding, ...): the walk is over
  // then.  A feed that would wait for a check held by the walk lets it go
  // on instead: the walk needs those bytes, whatever its places said.
  void FollowWalk(uint64_t place, uint64_t inner_place);
  // True while the check waits for the walk to go on.
  bool HeldByWalk() const { return check_ && check_->Held(); }
  // True when every byte fed is checked, as far as the check goes now.
  bool Idle();

  // Once every byte was fed: waits until they are checked, then
  // StreamCheck::Finding (none for a stream in no format checked), and
  // StreamCheck::InnerFinding.
  StreamFinding Finding();
  StreamFinding InnerFinding();

 private:
  /// Chooses the check by the first bytes, head_, starts its thread and
  /// passes it head_; false when no check applies
  bool Begin(std::unique_lock<std::mutex>& lock);
  /// Hands the next bytes to the check: a copy to its thread, or in place
  void Pass(const uint8_t* bytes, size_t n, std::unique_lock<std::mutex>& lock);
  void Run();
  /// Waits until a copy may wait for the check, true then, or the check
  /// waits past an end, false then
  bool WaitForRoom(std::unique_lock<std::mutex>& lock);
  /// Waits until every byte fed is checked, or the check waits past an end
  void WaitUntilIdle(std::unique_lock<std::mutex>& lock);
  /// Sets the holds of FollowWalk on the check
  void Hold();

  const std::atomic<bool>* cancel_;
  std::unique_ptr<StreamCheck> check_;         ///< null until chosen, or when none applies
  std::vector<uint8_t> head_;                  ///< the first bytes, while the format is untold
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::vector<uint8_t>> waiting_;  ///< copies fed, not yet checked
  std::vector<std::vector<uint8_t>> spare_;    ///< checked copies, for reuse
  bool checking_ = false;                      ///< the thread holds a copy
  bool stopping_ = false;
  std::atomic<bool> following_{true};
  /// why bytes fed were not checked (a literal: no memory may be left to copy one); null: every byte was
  const char* unfed_ = nullptr;
  bool bounded_ = false;  ///< HoldPastEnd was called: the check may wait past an end
  StreamFormat format_ = StreamFormat::kNone;
  bool following_walk_ = false;  ///< FollowWalk's places hold the check
  uint64_t walk_place_ = 0;
  uint64_t walk_inner_place_ = 0;
  std::thread thread_;
};

}  // namespace kzel
