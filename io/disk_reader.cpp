// \file
// \brief The disk reader's reads and read-ahead: see disk_reader.hpp.
#include "io/disk_reader.hpp"

#include <algorithm>
#include <string>

#include "base/system_reason.hpp"

namespace kzel {
namespace fs = std::filesystem;
namespace {

// Serves reads of input files, helped by threads that load files ahead in an announced order.
// Announce lays out one slot per item; the ReadAhead threads claim slots through cursor_, within a
// window that starts at consumer_, and ReadFile moves consumer_ forward and takes loaded data from
// its slot. What no slot can serve is read directly through one kept-open file. The slots, both
// positions and the generation are shared under mutex_, while file reads run without it. The first
// changed file and the first failure are kept for the final message.
constexpr int kReadAheadThreads = 8;
constexpr uint64_t kWindowItems = 4096;
constexpr uint64_t kWindowBytes = 256ull << 20;
constexpr uint64_t kWholeFile = 4ull << 20;   // read ahead into memory up to this
constexpr size_t kThroughPiece = 1 << 20;     // larger files are read through in these

// Reads n bytes at the stream's position in pieces of at most 16 MiB.
bool ReadPieces(StdioFile* file, uint8_t* dst, uint64_t n, uint64_t* advanced) {
  while (n) {
    const size_t piece = static_cast<size_t>(std::min(n, kIoPiece));
    if (!ReadBytes(file, dst, piece)) return false;
    dst += piece;
    n -= piece;
    // Counted after each finished piece, so a failure part way leaves the count at the last whole
    // piece.
    if (advanced) *advanced += piece;
  }
  return true;
}

class DiskHandle final : public EntryReader::Handle {
 public:
  StdioFile* file() { return &file_; }
  bool ReadAt(uint64_t offset, uint8_t* dst, uint64_t n) override {
    // Reads that follow on from each other need no seek.
    if (offset != next_) {
      if (!SeekTo(&file_, offset)) return false;
      next_ = offset;
    }
    if (!ReadPieces(&file_, dst, n, &next_)) {
      next_ = ~0ull;  // the next read seeks again
      return false;
    }
    return true;
  }

 private:
  StdioFile file_;     ///< the open entry
  uint64_t next_ = 0;  ///< offset of the next read, all ones after a failure
};

}  // namespace

DiskReader::~DiskReader() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Set under the lock, so that a thread about to wait cannot miss both the flag and the
    // wake-up.
    stop_ = true;
  }
  changed_.notify_all();
  // The threads use this object's members, so they must end before those are destroyed.
  for (auto& t : threads_) t.join();
}

void DiskReader::Announce(ReadOrder order) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Tells a thread still loading for the old order that its slot is gone.
    ++generation_;
    slots_.assign(order.size(), Slot());
    prefix_.assign(order.size() + 1, 0);
    for (size_t k = 0; k < order.size(); ++k) {
      slots_[k].file = order[k].file;
      slots_[k].count = order[k].size;
      // Running sum of sizes, each capped at the window: files of 1 MiB and 10 GiB give 0, 1 MiB,
      // 257 MiB. The cap matches the most that is read ahead of one file.
      prefix_[k + 1] = prefix_[k] + std::min(order[k].size, kWindowBytes);
    }
    // All ones marks a file that is not in the order.
    first_position_.assign(paths_->size(), ~0u);
    for (size_t k = 0; k < order.size(); ++k)
      if (order[k].file < paths_->size() && first_position_[order[k].file] == ~0u)
        first_position_[order[k].file] = static_cast<uint32_t>(k);
    consumer_ = 0;
    cursor_ = 0;
    // Started by the first order only; later orders reuse the same threads.
    if (threads_.empty())
      for (int t = 0; t < kReadAheadThreads; ++t) threads_.emplace_back([this] { ReadAhead(); });
  }
  changed_.notify_all();
}

void DiskReader::ReadAhead() {
  std::vector<uint8_t> scratch(kThroughPiece);
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    // The consumer may have overtaken the threads; what it passed is not worth loading.
    cursor_ = std::max(cursor_, consumer_);
    if (stop_) return;
    // The byte test counts the items before the cursor, not the one claimed. At the consumer's own
    // position the difference is 0, so a file larger than the window can still be claimed.
    const bool claimable = cursor_ < slots_.size() && cursor_ < consumer_ + kWindowItems &&
                           prefix_[cursor_] - prefix_[consumer_] <= kWindowBytes;
    if (!claimable) {
      changed_.wait(lock);
      continue;
    }
    const uint64_t position = cursor_++;
    Slot& slot = slots_[position];
    // ReadFile got there first and reads this one itself.
    if (slot.state != kNotStarted) continue;
    const uint64_t generation = generation_;
    slot.state = kLoading;
    // Copied while locked, because a new order may replace the slots during the read.
    const uint64_t count = slot.count;
    // Items naming no path are never read (the callers never announce one).
    const uint32_t entry = slot.file;
    const bool has_path = entry < paths_->size() && !(*paths_)[entry].empty();
    lock.unlock();

    std::vector<uint8_t> data;
    bool complete = false;
    StdioFile file;
    if (has_path && Open(entry, &file)) {
      // Larger files go through scratch and are dropped, so their slot never becomes kLoaded and
      // ReadFile reads them directly.
      if (count > kWholeFile) {
        // Warm the page cache; notice a stop between pieces.
        for (uint64_t left = std::min(count, kWindowBytes); left && !stop_;) {
          const size_t piece = static_cast<size_t>(std::min<uint64_t>(left, kThroughPiece));
          if (!ReadBytes(&file, scratch.data(), piece)) break;
          left -= piece;
        }
      } else {
        data.resize(count);
        complete = ReadBytes(&file, data.data(), count);
      }
    }
    CloseFile(&file);

    lock.lock();
    // This must come before any use of slot, which refers into the replaced list.
    if (generation != generation_) continue;  // a new order replaced this one
    // Data for a position the consumer has passed would only hold memory, so it is dropped.
    if (count <= kWholeFile && complete && consumer_ <= position) {
      slot.data = std::move(data);
      slot.state = kLoaded;
    } else {
      // Also reached when the load failed; a waiting ReadFile then falls back to a direct read,
      // which notes the reason.
      slot.state = kDone;
    }
    changed_.notify_all();
  }
}

bool DiskReader::ReadFile(uint64_t file, uint64_t offset, uint8_t* dst, uint64_t n) {
  if (file >= paths_->size()) return false;
  if (!threads_.empty()) {
    std::unique_lock<std::mutex> lock(mutex_);
    const uint64_t p = first_position_[file];
    // A file behind the consumer or outside the order is read directly.
    if (p != ~0u && p >= consumer_) {
      if (p > consumer_) {
        // Frees what was loaded for skipped items; one still loading drops its own data when it
        // finishes.
        for (uint64_t k = consumer_; k < p; ++k) std::vector<uint8_t>().swap(slots_[k].data);
        consumer_ = p;
        changed_.notify_all();
      }
      Slot& slot = slots_[p];
      // Claims the slot so that no thread loads the same file alongside.
      if (slot.state == kNotStarted) slot.state = kDone;
      if (slot.count <= kWholeFile)
        changed_.wait(lock, [&] { return slot.state != kLoading || stop_; });
      // Compared by subtraction, since offset + n could wrap around.
      if (slot.state == kLoaded && offset <= slot.data.size() && n <= slot.data.size() - offset) {
        std::copy_n(slot.data.data() + offset, n, dst);
        // Handing out the last byte frees the data; a later read of this file goes direct.
        if (offset + n == slot.data.size()) {
          std::vector<uint8_t>().swap(slot.data);
          slot.state = kDone;
        }
        return true;
      }
    }
  }
  return ReadDirect(file, offset, dst, n);
}

// Keeps the last file open between calls, so reading one file in sequence opens it once. The kept
// file and offset have no lock, so calls must not overlap.
bool DiskReader::ReadDirect(uint64_t file, uint64_t offset, uint8_t* dst, uint64_t n) {
  if (direct_file_ != file) {
    // Cleared before opening, so that a failed open leaves no file number claiming the holder.
    direct_file_ = ~0ull;
    if (!Open(file, &direct_)) return false;
    direct_file_ = file;
    direct_offset_ = 0;
  }
  const auto forget = [this, file] {
    // The reason is taken before the file is closed.
    NoteFailure(file, direct_.error);
    CloseFile(&direct_);
    direct_file_ = ~0ull;
    return false;
  };
  if (offset != direct_offset_) {
    if (!SeekTo(&direct_, offset)) return forget();
    direct_offset_ = offset;
  }
  return ReadPieces(&direct_, dst, n, &direct_offset_) || forget();
}

bool DiskReader::ReadAt(uint64_t file, uint64_t offset, uint8_t* dst, uint64_t n) {
  if (file >= paths_->size()) return false;
  // A file opened for this call alone leaves the position ReadDirect keeps untouched.
  StdioFile f;
  if (!Open(file, &f)) return false;
  if ((offset != 0 && !SeekTo(&f, offset)) || !ReadPieces(&f, dst, n, nullptr)) {
    NoteFailure(file, f.error);
    return false;
  }
  return true;
}

std::unique_ptr<EntryReader::Handle> DiskReader::OpenFile(uint64_t file) {
  if (file >= paths_->size()) return nullptr;
  auto handle = std::make_unique<DiskHandle>();
  if (!Open(file, handle->file())) return nullptr;
  return handle;
}

bool DiskReader::Open(uint64_t file, StdioFile* holder) {
  const FileIdentity expected =
      identities_ && file < identities_->size() ? (*identities_)[file] : FileIdentity();
  const int result = OpenInputFile(holder, (*paths_)[file], expected);
  if (result == kInputChanged) {
    uint64_t none = ~0ull;
    // Succeeds only while no file is recorded, so the first changed file stays.
    changed_file_.compare_exchange_strong(none, file);
  }
  if (result == kInputFailed) NoteFailure(file, holder->error);
  return result == kInputOpened;
}

void DiskReader::NoteFailure(uint64_t file, int reason) {
  if (reason == 0) return;
  std::lock_guard<std::mutex> lock(failure_mutex_);
  // The first failure stays; later ones may only follow from it.
  if (failed_file_ != ~0ull) return;
  failed_file_ = file;
  failed_reason_ = reason;
}

std::string DiskReader::ReadFailureMessage(const std::vector<Entry>& entries,
                                           const std::string& error) const {
  const uint64_t changed = changed_file_.load();
  // All ones, meaning no change was seen, also lands here.
  if (changed >= entries.size()) {
    std::lock_guard<std::mutex> lock(failure_mutex_);
    // The reason is added only when the error names the very file that failed.
    const bool refused = failed_file_ < entries.size() && error == "cannot read " + entries[failed_file_].name;
    return refused ? WithReason(error, failed_reason_) : error;
  }
  const std::string& name = entries[changed].name;
  // The compressor names the member whose read failed, or none when a
  // stream ended short; either way the changed input was the cause.
  const std::string named = "cannot read " + name;
  // The name must end there or be followed by a colon: with "a.txt" changed, "cannot read a.txt:
  // ..." matches but "cannot read a.txt.bak" does not.
  const bool caused = error == "a file changed while being read" ||
                      (error.compare(0, named.size(), named) == 0 &&
                       (error.size() == named.size() || error[named.size()] == ':'));
  return caused ? name + " changed while it was read" : error;
}

}  // namespace kzel
