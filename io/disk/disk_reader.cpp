// \file
// \brief The disk reader's reads and read-ahead: see disk_reader.hpp.
#include "io/disk/disk_reader.hpp"

#include <algorithm>
#include <string>

#include "base/message_text.hpp"
#include "base/system_reason.hpp"

namespace kzel {
namespace fs = std::filesystem;
namespace {

constexpr int kReadAheadThreads = 8;
constexpr uint64_t kWindowItems = 4096;
constexpr uint64_t kWindowBytes = 256ull << 20;
constexpr uint64_t kWholeFile = 4ull << 20;   // read ahead into memory up to this
constexpr size_t kThroughPiece = 1 << 20;     // larger files are read through in these

// Reads n bytes at the stream's position in pieces of at most 16 MiB.
bool ReadPieces(StdioFile* file, uint8_t* dst, uint64_t n, uint64_t* advanced) {
  // advanced grows only by whole pieces, so after a failure it no longer tells where the stream
  // stands; callers that keep it drop the position or the stream.
  while (n) {
    const size_t piece = static_cast<size_t>(std::min(n, kIoPiece));
    if (!ReadBytes(file, dst, piece)) return false;
    dst += piece;
    n -= piece;
    if (advanced) *advanced += piece;
  }
  return true;
}

}  // namespace

// An open entry for random reads; each read is checked as the reader's own.
class DiskReader::FileHandle final : public EntryReader::Handle {
 public:
  FileHandle(DiskReader* reader, uint64_t file) : reader_(reader), entry_(file) {}
  StdioFile* file() { return &file_; }
  bool ReadAt(uint64_t offset, uint8_t* dst, uint64_t n) override {
    // next_ starts at 0 like a newly opened stream, so reads in sequence do not seek: after bytes
    // 0 to 99, a read at 100 goes straight on.
    if (offset != next_) {
      if (!SeekTo(&file_, offset)) return false;
      next_ = offset;
    }
    const bool read = ReadPieces(&file_, dst, n, &next_);
    if (!reader_->Checked(entry_, &file_, read, offset + n)) {
      next_ = ~0ull;  // the next read seeks again
      return false;
    }
    return true;
  }

 private:
  DiskReader* reader_;  ///< not owned
  uint64_t entry_;      ///< entry index
  StdioFile file_;      ///< the open entry
  uint64_t next_ = 0;   ///< offset of the next read, all ones after a failure
};

// The vectors are borrowed and read on every open, by the read-ahead threads too, so they must
// outlive the reader. notes_ has one slot for each path, 0 meaning that nothing went wrong yet.
DiskReader::DiskReader(const std::vector<fs::path>* paths, const std::vector<FileIdentity>* identities,
                       int folder)
    : paths_(paths),
      identities_(identities),
      folder_(folder),
      notes_(std::make_unique<std::atomic<int>[]>(paths->size())) {}

DiskReader::~DiskReader() {
  {
    // Setting the flag under the lock keeps a thread that has just tested it from going to sleep
    // past the wake-up below.
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  changed_.notify_all();
  for (auto& t : threads_) t.join();
}

// Replaces any earlier order. A thread still loading for the old one finds generation_ changed and
// throws its result away, so nothing has to wait for it here.
void DiskReader::Announce(ReadOrder order) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ++generation_;
    slots_.assign(order.size(), Slot());
    prefix_.assign(order.size() + 1, 0);
    for (size_t k = 0; k < order.size(); ++k) {
      slots_[k].file = order[k].file;
      slots_[k].count = order[k].size;
      // prefix_[k] is the sum of the sizes before item k, each capped at the window. With a 300
      // MiB item first, prefix_[1] is 256 MiB, so item 1 can still be claimed while the reader is
      // at item 0.
      prefix_[k + 1] = prefix_[k] + std::min(order[k].size, kWindowBytes);
    }
    // ~0u marks a file that is not in the order. One announced twice keeps its first place, and
    // ReadFile looks for it only there.
    first_position_.assign(paths_->size(), ~0u);
    for (size_t k = 0; k < order.size(); ++k)
      if (order[k].file < paths_->size() && first_position_[order[k].file] == ~0u)
        first_position_[order[k].file] = static_cast<uint32_t>(k);
    consumer_ = 0;
    cursor_ = 0;
    if (threads_.empty())
      for (int t = 0; t < kReadAheadThreads; ++t) threads_.emplace_back([this] { ReadAhead(); });
  }
  changed_.notify_all();
}

// Each thread claims the next slot under the lock, loads it unlocked, then locks again to publish
// the result. Slots are claimed in order but may finish in any order.
void DiskReader::ReadAhead() {
  std::vector<uint8_t> scratch(kThroughPiece);
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    // The reader may have jumped ahead; loading what it has already passed would be wasted.
    cursor_ = std::max(cursor_, consumer_);
    if (stop_) return;
    const bool claimable = cursor_ < slots_.size() && cursor_ < consumer_ + kWindowItems &&
                           prefix_[cursor_] - prefix_[consumer_] <= kWindowBytes;
    if (!claimable) {
      changed_.wait(lock);
      continue;
    }
    const uint64_t position = cursor_++;
    Slot& slot = slots_[position];
    // ReadFile marks a slot done when it arrives before any thread has claimed it.
    if (slot.state != kNotStarted) continue;
    const uint64_t generation = generation_;
    slot.state = kLoading;
    const uint64_t count = slot.count;
    // Items naming no path are never read (the callers never announce one).
    const uint32_t entry = slot.file;
    const bool has_path = entry < paths_->size() && !(*paths_)[entry].empty();
    lock.unlock();

    std::vector<uint8_t> data;
    bool complete = false;
    StdioFile file;
    if (has_path && Open(entry, &file)) {
      if (count > kWholeFile) {
        // Warm the page cache; notice a stop between pieces.
        for (uint64_t left = std::min(count, kWindowBytes); left && !stop_;) {
          const size_t piece = static_cast<size_t>(std::min<uint64_t>(left, kThroughPiece));
          if (!ReadBytes(&file, scratch.data(), piece)) break;
          left -= piece;
        }
      } else {
        data.resize(count);
        // A copy is kept only when the file is still as the scan saw it
        // once it has been read.
        complete = Checked(entry, &file, ReadBytes(&file, data.data(), count), count);
      }
    }
    CloseFile(&file);

    lock.lock();
    // slots_ was reassigned, so the slot reference may dangle and must not be touched on this
    // path.
    if (generation != generation_) continue;  // a new order replaced this one
    // The reader may have moved on during the load, and a buffer kept behind it would not be freed
    // until the next order. An item equal to consumer_ is kept, since ReadFile may be waiting for
    // it.
    if (count <= kWholeFile && complete && consumer_ <= position) {
      slot.data = std::move(data);
      slot.state = kLoaded;
    } else {
      // Failed loads end here as well: ReadFile then reads the file directly and meets the error
      // itself.
      slot.state = kDone;
    }
    changed_.notify_all();
  }
}

// Serves a read from the loaded copy where there is one, else through ReadDirect. It moves
// consumer_, which opens the window further, and uses the one direct stream without a lock, so
// calls must not overlap.
bool DiskReader::ReadFile(uint64_t file, uint64_t offset, uint8_t* dst, uint64_t n) {
  if (file >= paths_->size()) return false;
  if (!threads_.empty()) {
    std::unique_lock<std::mutex> lock(mutex_);
    const uint64_t p = first_position_[file];
    if (p != ~0u && p >= consumer_) {
      if (p > consumer_) {
        // Buffers of skipped items are freed now; a later read of those files goes to the disk.
        for (uint64_t k = consumer_; k < p; ++k) std::vector<uint8_t>().swap(slots_[k].data);
        consumer_ = p;
        changed_.notify_all();
      }
      Slot& slot = slots_[p];
      // Takes the slot away from the threads, so that the file is not loaded a second time beside
      // the direct read.
      if (slot.state == kNotStarted) slot.state = kDone;
      // Larger files never reach kLoaded, so waiting for one would only delay the direct read.
      if (slot.count <= kWholeFile)
        changed_.wait(lock, [&] { return slot.state != kLoading || stop_; });
      // Subtracting after the first test avoids overflow in offset + n. With 100 bytes loaded, 50
      // at offset 60 exceed the 40 left and go to the direct read.
      if (slot.state == kLoaded && offset <= slot.data.size() && n <= slot.data.size() - offset) {
        std::copy_n(slot.data.data() + offset, n, dst);
        // The copy is dropped once its last byte is handed out; a partial read before that leaves
        // it for the next call.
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

// Keeps one file open between calls, so that a large file read in sequence is opened once and not
// sought.
bool DiskReader::ReadDirect(uint64_t file, uint64_t offset, uint8_t* dst, uint64_t n) {
  if (direct_file_ != file) {
    // Cleared before the open, so that a failed one is not taken for an open stream by the next
    // call.
    direct_file_ = ~0ull;
    if (!Open(file, &direct_)) return false;
    direct_file_ = file;
    direct_offset_ = 0;
  }
  // After a failure the stream's position is unknown, so it is closed and the next call opens the
  // file anew. It returns false so that it can end a return expression.
  const auto forget = [this] {
    CloseFile(&direct_);
    direct_file_ = ~0ull;
    return false;
  };
  if (offset != direct_offset_) {
    if (!SeekTo(&direct_, offset)) return forget();
    direct_offset_ = offset;
  }
  const bool read = ReadPieces(&direct_, dst, n, &direct_offset_);
  return Checked(file, &direct_, read, offset + n) || forget();
}

// Opens a stream of its own for each call and leaves the direct stream and the read-ahead window
// alone.
bool DiskReader::ReadAt(uint64_t file, uint64_t offset, uint8_t* dst, uint64_t n) {
  if (file >= paths_->size()) return false;
  StdioFile f;
  if (!Open(file, &f)) return false;
  const bool read = (offset == 0 || SeekTo(&f, offset)) && ReadPieces(&f, dst, n, nullptr);
  return Checked(file, &f, read, offset + n);
}

// The handle calls back into this reader to check its reads, so it must not outlive it.
std::unique_ptr<EntryReader::Handle> DiskReader::OpenFile(uint64_t file) {
  if (file >= paths_->size()) return nullptr;
  auto handle = std::make_unique<FileHandle>(this, file);
  if (!Open(file, handle->file())) return nullptr;
  return handle;
}

FileIdentity DiskReader::Expected(uint64_t file) const {
  return identities_ && file < identities_->size() ? (*identities_)[file] : FileIdentity();
}

bool DiskReader::Open(uint64_t file, StdioFile* holder) {
  const int result = OpenInputFileIn(holder, folder_, (*paths_)[file], Expected(file));
  if (result == kInputChanged) NoteChanged(file);
  if (result == kInputFailed) NoteFailure(file, holder->error);
  return result == kInputOpened;
}

// Runs after the read, so that a change made while the bytes were coming in is caught too; true
// only when the read succeeded and the file is unchanged.
bool DiskReader::Checked(uint64_t file, StdioFile* holder, bool read, uint64_t end) {
  const FileIdentity expected = Expected(file);
  if (!read) {
    // A read that stops early with no system error has met the end of the
    // file: inside the size the scan saw, the file was cut since.
    if (holder->error != 0) {
      NoteFailure(file, holder->error);
    } else if (expected.known() && end <= expected.size) {
      NoteChanged(file);
    }
    return false;
  }
  const int state = CheckInputUnchanged(holder, expected);
  if (state == kInputChanged) NoteChanged(file);
  if (state == kInputFailed) NoteFailure(file, holder->error);
  return state == kInputOpened;
}

void DiskReader::NoteFailure(uint64_t file, int reason) {
  if (reason == 0 || file >= paths_->size()) return;
  // The exchange succeeds only on an empty note, so the first reason stays, whichever thread finds
  // it.
  int none = 0;
  notes_[file].compare_exchange_strong(none, reason);
}

void DiskReader::NoteChanged(uint64_t file) {
  if (file >= paths_->size()) return;
  // changed_file_ keeps the first changed file of the whole reader, for errors that name no entry.
  uint64_t none = ~0ull;
  changed_file_.compare_exchange_strong(none, file);
  int clear = 0;
  notes_[file].compare_exchange_strong(clear, kChangedNote);
}

std::string DiskReader::ReadFailure(uint64_t file, const std::string& name) const {
  const int note = file < paths_->size() ? notes_[file].load() : 0;
  if (note == kChangedNote) return EscapedForMessage(name) + " changed while it was read";
  return WithReason("cannot read " + EscapedForMessage(name), note);
}

std::string DiskReader::ReadFailureMessage(const std::vector<Entry>& entries,
                                           const std::string& error) const {
  if (error == "a file changed while being read") {
    // A stream that ended short: the input found changed was the cause.
    const uint64_t changed = changed_file_.load();
    // With no change noted the index is all ones, fails this test, and the message stays as it
    // was.
    return changed < entries.size() ? EscapedForMessage(entries[changed].name) + " changed while it was read"
                                    : error;
  }
  // A caller that named the entry itself gets the reader's words for it.
  if (error.rfind("cannot read ", 0) != 0) return error;
  for (uint64_t i = 0; i < entries.size() && i < paths_->size(); ++i) {
    const std::string& name = entries[i].name;
    // 12 is the length of "cannot read ". The length test comes first to spare escaping every
    // name: "a.txt" needs an error of at least 17 characters.
    if (error.size() >= 12 + name.size() && error == "cannot read " + EscapedForMessage(name))
      return ReadFailure(i, name);
  }
  return error;
}

}  // namespace kzel
