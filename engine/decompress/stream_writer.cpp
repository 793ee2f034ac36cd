// \file
// \brief StreamWriter: undoes a stream's filter and cuts the stream into
// its member files.  See stream_writer.hpp for the filter kinds and the
// commit rules.
#include "engine/decompress/stream_writer.hpp"

#include <algorithm>
#include <new>
#include <stdexcept>

#include "base/message_text.hpp"
#include "base/parallel_work.hpp"

namespace kzel {
namespace {

// The test is strictly greater, so the filter first runs when the buffer reaches 1048576 bytes;
// small writes are gathered until then, or until a drain or the stream's end.
constexpr uint64_t kInPlaceRun = 1048575;  // run the in-place filter above this many bytes
constexpr uint64_t kReserveCap = 16u << 20;  // most bytes reserved up front for one file

bool IsWholeFileKind(uint8_t kind) { return kind == 3 || kind == 14; }
bool IsBufferKind(uint8_t kind) { return kind == 12 || kind == 13; }

}  // namespace

// A thread count below 1 becomes 1, because Whole subtracts 1 from the unsigned task_limit_ and a
// 0 would wrap to a huge limit.
StreamWriter::StreamWriter(EntryWriter& writer, const std::vector<Entry>& entries,
                           const StreamRecord& stream,
                           const std::vector<std::vector<uint32_t>>& duplicates,
                           std::atomic<uint64_t>* done, int threads, const FileFilterOps& filters)
    : writer_(writer),
      entries_(entries),
      members_(stream.members),
      member_sizes_(stream.member_sizes),
      duplicates_(duplicates),
      filters_(filters),
      kind_(stream.filter),
      pass_through_(kind_ == 0 || IsWholeFileKind(kind_) || IsBufferKind(kind_)),
      whole_file_(IsWholeFileKind(kind_)),
      unwind_(kind_ == 14),
      file_state_(MakeCodeFilterState(FilterKind::kX64, false)),
      task_limit_(threads < 1 ? 1 : static_cast<uint64_t>(threads)),
      stream_state_(MakeCodeFilterState(static_cast<FilterKind>(kind_), false)),
      done_(done) {
  if (kind_ == 12) buffer_filter_ = filters.xlsx;
  if (kind_ == 13) buffer_filter_ = filters.jpeg;
}

StreamWriter::~StreamWriter() {
  // Running tasks hold a plain pointer to the buffer filter, so each is waited for before the
  // writer goes; after that, files begun but never committed are given up.
  for (std::future<Decoded>& result : pending_results_) {
    if (result.valid()) result.wait();
  }
  DropPending();
}

// Runs a step unless the writer has failed; no exception leaves it.
template <typename Step>
bool StreamWriter::Guard(Step step) {
  // A non-empty error_ is the failed state: every later Write, Drain or EndStream returns false
  // here without calling the entry writer again, and the first message is kept.
  if (!error_.empty()) return false;
  try {
    return step();
  } catch (const std::bad_alloc&) {
    return Fail(MemoryNeedMessage(true, memory_need_));
  } catch (const std::length_error&) {
    return Fail(MemoryNeedMessage(true, memory_need_));
  } catch (...) {
    return Fail("cannot write the files");
  }
}

bool StreamWriter::Fail(std::string text) {
  error_ = std::move(text);
  return false;
}

// The entry writer said no: keep its text, or give one when it left none.
#define KZEL_CALL_WRITER(call)                                  \
  do {                                                          \
    if (!(call)) {                                              \
      if (error_.empty()) error_ = "cannot write the files";    \
      return false;                                             \
    }                                                           \
  } while (0)

bool StreamWriter::Write(const void* data, size_t n) {
  return Guard([&] { return WriteBody(static_cast<const uint8_t*>(data), n); });
}

bool StreamWriter::WriteBlock(const uint8_t* block, size_t n, std::vector<Ready>* ready) {
  // These fields let TakeReady turn a data pointer into an offset in the block. They hold only for
  // this call and are cleared after it, so that a later plain Write cannot match against a block
  // that is gone.
  block_ = block;
  block_size_ = n;
  ready_ = ready;
  ready_next_ = 0;
  const bool ok = Write(block, n);
  block_ = nullptr;
  ready_ = nullptr;
  return ok;
}

bool StreamWriter::WriteBody(const uint8_t* data, size_t n) {
  // The whole-file and buffer kinds also have pass_through_ set, so both must be tested before it;
  // otherwise their transformed bytes would be cut into files undecoded.
  if (whole_file_) return WholeFiles(data, n);
  if (buffer_filter_ || IsBufferKind(kind_)) return Whole(data, n);
  if (pass_through_) return Cut(data, n);
  in_place_.insert(in_place_.end(), data, data + n);
  if (in_place_.size() > kInPlaceRun) return InPlace(false);
  return true;
}

// Runs the in-place filter over the buffer and cuts the bytes it finished.
bool StreamWriter::InPlace(bool last) {
  // Returning true for the pass-through kinds lets DrainBody and EndBody call this for any stream.
  if (pass_through_ || (in_place_.empty() && !last)) return true;
  // The filter may hold back bytes at the end until it sees what follows. If 1048576 bytes are
  // buffered and k is 1048571, the last 5 move to the front and are filtered with the next run.
  // Cut comes before the erase because it reads from the same buffer.
  const uint64_t k = RunCodeFilter(stream_state_, in_place_.data(), in_place_.size(), last);
  const bool ok = Cut(in_place_.data(), k);
  in_place_.erase(in_place_.begin(), in_place_.begin() + static_cast<ptrdiff_t>(k));
  return ok;
}

bool StreamWriter::WholeFiles(const uint8_t* data, size_t n) {
  const uint64_t limit = unwind_ ? kX64UnwindFileLimit : kDotNetFileLimit;
  while (n > 0) {
    if (in_member_ >= members_.size()) {
      return Fail("a block holds more bytes than the stream's files");
    }
    const uint64_t size = entries_[members_[in_member_]].size;
    const uint64_t take = std::min<uint64_t>(n, size - in_offset_);
    // Decided once at the file's first byte and kept across blocks. A file of exactly limit bytes
    // is still filtered; a larger one is cut straight through as it arrives.
    if (in_offset_ == 0) member_filtered_ = size <= limit;
    if (!member_filtered_) {
      if (!Cut(data, take)) return false;
    } else {
      if (in_offset_ == 0) {
        whole_.clear();
        whole_.reserve(std::min(size, kReserveCap));
        // Each file starts from a fresh filter state, so nothing carries over from the file before
        // it.
        file_state_ = MakeCodeFilterState(FilterKind::kX64, false);
        file_passed_ = 0;
      }
      whole_.insert(whole_.end(), data, data + take);
      if (unwind_) {
        const bool last = in_offset_ + take == size;
        // Only bytes the filter has not finished are passed again. For a 100-byte file arriving as
        // 60 and 40, a first run that finishes 56 leaves the second to start at byte 56 with last
        // set. The results stay in whole_, where FinishWholeFile undoes the unwind transform after
        // the code filter is done.
        file_passed_ += RunCodeFilter(file_state_, whole_.data() + file_passed_,
                                      whole_.size() - file_passed_, last);
      }
    }
    in_offset_ += take;
    data += take;
    n -= take;
    if (in_offset_ == size) {
      if (member_filtered_ && !FinishWholeFile()) return false;
      ++in_member_;
      in_offset_ = 0;
    }
  }
  return true;
}

// kDotNet and kX64Unwind: the current file is whole; undo its transform and cut it.
bool StreamWriter::FinishWholeFile() {
  try {
    if (unwind_) {
      filters_.unfilter_x64_unwind(whole_.data(), whole_.size());
    } else {
      filters_.unfilter_dotnet(whole_.data(), whole_.size());
    }
  } catch (const std::bad_alloc&) {
    // Passed on so that Guard reports the memory need; any other exception counts as a refusal by
    // the filter and names the file. The name is right because in_member_ moves on only after this
    // returns.
    throw;
  } catch (...) {
    return Fail(EscapedForMessage(entries_[members_[in_member_]].name) + " does not come back from its filter");
  }
  const bool ok = Cut(whole_.data(), whole_.size());
  std::vector<uint8_t>().swap(whole_);
  return ok;
}

// Walks the stored lengths in member_sizes_, which differ from the files' sizes. A member may span
// several calls, so in_offset_, stored_as_is_ and use_ready_ carry its state from one block to the
// next.
bool StreamWriter::Whole(const uint8_t* data, size_t n) {
  while (n > 0) {
    if (in_member_ >= members_.size()) {
      return Fail("a block holds more bytes than the stream's files");
    }
    if (in_member_ >= member_sizes_.size()) return Fail("bad filtered length");
    const uint32_t member = members_[in_member_];
    const uint64_t stored = member_sizes_[in_member_];
    const uint64_t take = std::min<uint64_t>(n, stored - in_offset_);
    uint64_t skip = 0;
    if (in_offset_ == 0) {
      stored_as_is_ = data[0] == 0;
      if (stored_as_is_) {
        // A file stored as is takes one flag byte more than its size: 500 bytes are stored as 501.
        if (stored == 0 || stored - 1 != entries_[member].size) return Fail("bad filtered length");
        // The bytes below go straight to Cut, which writes to the next output member, so every
        // decode still queued must be written before them.
        if (!UndoFilter(0)) return false;  // earlier files first
        skip = 1;                          // the flag byte
      } else {
        whole_.clear();
        // With a ready result the stored bytes are not gathered at all, which is sound only
        // because TakeReady accepts members lying wholly in this block.
        use_ready_ = TakeReady(data, stored);
      }
    }
    if (stored_as_is_) {
      if (!Cut(data + skip, take - skip)) return false;
    } else if (!use_ready_) {
      whole_.insert(whole_.end(), data, data + take);
    }
    in_offset_ += take;
    data += take;
    n -= take;
    if (in_offset_ == stored) {
      if (!stored_as_is_) {
        // Makes room before queueing one more: with a limit of 4, the oldest are written until 3
        // remain. With a limit of 1, each earlier file is written before the next decode starts.
        if (!UndoFilter(task_limit_ - 1)) return false;
        if (!(use_ready_ ? PassReady() : StartDecode(member))) return false;
      }
      ++in_member_;
      in_offset_ = 0;
    }
  }
  return true;
}

// Starts the whole-file decode of `member` on a task of its own.
bool StreamWriter::StartDecode(uint32_t member) {
  // The task gets its own copies and the moved bytes, so it touches no member of the writer while
  // this thread goes on filling whole_ for the next file.
  const BufferFilter* filter = buffer_filter_;
  const uint64_t expected = entries_[member].size;
  std::vector<uint8_t> bytes = std::move(whole_);
  whole_ = {};
  pending_results_.push_back(std::async(std::launch::async,
                                        [filter, expected, bytes = std::move(bytes)]() {
                                          Decoded result;
                                          if (filter) {
                                            result.ok = filter->Decode(bytes.data(), bytes.size(),
                                                                       expected, &result.bytes);
                                          }
                                          return result;
                                        }));
  pending_names_.push_back(entries_[member].name);
  return true;
}

// Whether the block's decodes hold the one of the member starting at data,
// stored bytes for stored bytes.
bool StreamWriter::TakeReady(const uint8_t* data, uint64_t stored) {
  if (!ready_ || !block_) return false;
  // The member in a span is a position in the stream's member list, not an entry index. Spans are
  // expected in rising member order, and those for members already passed are skipped.
  std::vector<Ready>& ready = *ready_;
  while (ready_next_ < ready.size() && ready[ready_next_].member < in_member_) ++ready_next_;
  if (ready_next_ == ready.size()) return false;
  const Ready& next = ready[ready_next_];
  const uint64_t offset = static_cast<uint64_t>(data - block_);
  // The length test keeps out a member that runs past the block: at offset 800 of a 1000-byte
  // block, 300 stored bytes exceed the 200 left. Such a member, or one that differs in any other
  // field, is gathered and decoded by StartDecode instead.
  return next.member == in_member_ && next.offset == offset && next.length == stored &&
         stored <= block_size_ - offset && next.expected == entries_[members_[in_member_]].size;
}

// Queues the member's decode done ahead, in file order like a task's.
bool StreamWriter::PassReady() {
  std::promise<Decoded> done;
  // The value is set before the future is queued, so UndoFilter gets it without waiting and needs
  // no separate path for results made ahead.
  done.set_value(std::move((*ready_)[ready_next_].result));
  ++ready_next_;
  use_ready_ = false;
  pending_results_.push_back(done.get_future());
  pending_names_.push_back(entries_[members_[in_member_]].name);
  return true;
}

bool StreamWriter::UndoFilter(uint64_t limit) {
  // Takes results from the front only, whichever task ends first, so the files keep the stream's
  // order. The name queue is popped in step, since both are filled together.
  while (pending_results_.size() > limit) {
    std::future<Decoded> next = std::move(pending_results_.front());
    pending_results_.pop_front();
    const std::string name = std::move(pending_names_.front());
    pending_names_.pop_front();
    Decoded decoded;
    try {
      decoded = next.get();
    } catch (...) {
      decoded.ok = false;  // a task that threw is a refused decode
    }
    // The files are cut in order, so the decoded file is the next output
    // member; a decode of another length would shift every file after it.
    const bool fits = out_member_ < members_.size() &&
                      decoded.bytes.size() == entries_[members_[out_member_]].size;
    if (!decoded.ok || !fits) return Fail(EscapedForMessage(name) + " does not come back from its filter");
    if (!Cut(decoded.bytes.data(), decoded.bytes.size())) return false;
  }
  return true;
}

// Advances out_member_ and out_offset_, which can lag behind the input position while bytes are
// buffered or being decoded. Each piece goes to the file and all its duplicates, so identical
// files are decoded once.
bool StreamWriter::Cut(const uint8_t* data, uint64_t n) {
  while (n > 0) {
    if (out_member_ >= members_.size()) {
      return Fail("a block holds more bytes than the stream's files");
    }
    const uint32_t a = members_[out_member_];
    const Entry& entry = entries_[a];
    const std::vector<uint32_t>& copies = duplicates_[a];
    if (out_offset_ == 0) {
      KZEL_CALL_WRITER(writer_.BeginFile(a, entry, &error_));
      // Recorded only once BeginFile has succeeded, so pending_ lists exactly the files that must
      // be either committed or dropped.
      pending_.push_back(a);
      for (const uint32_t d : copies) {
        KZEL_CALL_WRITER(writer_.BeginFile(d, entries_[d], &error_));
        pending_.push_back(d);
      }
    }
    const uint64_t take = std::min(n, entry.size - out_offset_);
    KZEL_CALL_WRITER(writer_.Write(a, data, take, &error_));
    for (const uint32_t d : copies) KZEL_CALL_WRITER(writer_.Write(d, data, take, &error_));
    out_offset_ += take;
    data += take;
    n -= take;
    if (out_offset_ == entry.size) {
      KZEL_CALL_WRITER(writer_.CloseFile(a, &error_));
      for (const uint32_t d : copies) {
        KZEL_CALL_WRITER(writer_.CloseFile(d, &error_));
        // Only duplicates are counted here; the size of the file itself is not added.
        if (done_) done_->fetch_add(entries_[d].size, std::memory_order_relaxed);
      }
      // The duplicates are not listed, because CommitClosed finds them again through duplicates_.
      closed_.push_back(a);
      ++out_member_;
      out_offset_ = 0;
    }
  }
  return true;
}

void StreamWriter::Remove(uint32_t index) {
  const auto it = std::find(pending_.begin(), pending_.end(), index);
  if (it != pending_.end()) pending_.erase(it);
}

bool StreamWriter::CommitClosed() {
  for (const uint32_t a : closed_) {
    KZEL_CALL_WRITER(writer_.CommitFile(a, &error_));
    // Removed right after its own commit, so if a later commit fails, DropPending gives up only
    // the files not yet committed.
    Remove(a);
    for (const uint32_t d : duplicates_[a]) {
      KZEL_CALL_WRITER(writer_.CommitFile(d, &error_));
      Remove(d);
    }
  }
  closed_.clear();
  return true;
}

bool StreamWriter::Drain() {
  return Guard([this] { return DrainBody(); });
}

bool StreamWriter::DrainBody() {
  // Bytes the filter holds back and decodes still queued are left alone; their files are not in
  // closed_ yet and wait for a later Drain or EndStream.
  if (!InPlace(false)) return false;
  return CommitClosed();
}

bool StreamWriter::EndStream() {
  return Guard([this] { return EndBody(); });
}

bool StreamWriter::EndBody() {
  // The order matters: the last filtered bytes and all queued decodes must reach Cut before the
  // member count is checked, and the check comes before the commit, so a stream that ends short
  // does not commit the files still waiting in closed_.
  if (!InPlace(true)) return false;
  if (!UndoFilter(0)) return false;
  if (out_member_ != members_.size()) return Fail("the blocks end before the stream's files do");
  return DrainBody();
}

void StreamWriter::DropPending() {
  // After a successful EndStream the list is empty and nothing is dropped.
  for (const uint32_t index : pending_) writer_.DropFile(index);
  pending_.clear();
  closed_.clear();
}

}  // namespace kzel
