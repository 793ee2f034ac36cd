// \file
// \brief The disk writer's entry operations on the caller's thread: see
// disk_writer.hpp.  The queue's side is disk_writer_queue.cpp, links and
// folder modes disk_writer_links.cpp, the temporary folders
// disk_writer_temp.cpp.
#include "io/disk/disk_writer.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "base/error.hpp"
#include "base/message_text.hpp"
#include "base/system_reason.hpp"
#include "io/disk/extract_paths.hpp"
#include "io/removal/swept_names.hpp"

namespace kzel {
namespace fs = std::filesystem;
namespace {

constexpr size_t kPiece = 1 << 20;              // pieces handed to the queue
constexpr uint64_t kHighWater = 64ull << 20;    // the caller waits above this
constexpr uint64_t kLowWater = 32ull << 20;     // ... until this remains
constexpr uint64_t kMostOutstanding = 4095;     // files queued or being written

constexpr LeftOutReason kSweptName{"member", "left out", "its name is one this program gives its own temporary files",
                                   "their names are ones this program gives its own temporary files"};

}  // namespace

DiskWriter::DiskWriter(const std::string& folder, bool replace)
    : folder_(folder), replace_(replace), queue_(std::make_unique<Queue>(this)) {}

DiskWriter::DiskWriter(Descriptor destination, const std::string& folder, bool replace)
    : DiskWriter(folder, replace) {
  destination_ = std::move(destination);
}

DiskWriter::~DiskWriter() { Settle(); }

void DiskWriter::Settle() {
  if (!queue_) return;
  {
    std::unique_lock<std::mutex> lock(queue_->mutex);
    queue_->WaitIdle(lock);  // copies first take what they copy
    for (auto& [index, out] : outs_) {
      out->dropped = true;
      if (out->started) queue_->Schedule(lock, out);
    }
    queue_->WaitIdle(lock);
  }
  queue_.reset();
  RemoveTempFolder();
}

void DiskWriter::SetThreads(int n) { queue_->threads = n < 2 ? 1 : std::min(n, 8); }

void DiskWriter::SetWrittenCounter(std::atomic<uint64_t>* counter) { queue_->written = counter; }

int DiskWriter::FilesWritten() {
  std::unique_lock<std::mutex> lock(queue_->mutex);
  queue_->WaitIdle(lock);
  return static_cast<int>(queue_->files_written);
}

int DiskWriter::FilesReplaced() {
  std::unique_lock<std::mutex> lock(queue_->mutex);
  queue_->WaitIdle(lock);
  return static_cast<int>(queue_->files_replaced) + links_replaced_;
}

bool DiskWriter::WaitError(std::string* error) {
  std::unique_lock<std::mutex> lock(queue_->mutex);
  queue_->WaitIdle(lock);
  if (!queue_->error.load()) return true;
  failed = true;
  return Fail(error, queue_->first_error);
}

bool DiskWriter::FailWith(std::string* error, std::string message) {
  failed = true;
  return Fail(error, std::move(message));
}

// True when the queue has recorded no failure; otherwise waits for it to
// settle and reports its first error.
bool DiskWriter::CheckQueueError(std::string* error) {
  return !queue_->error.load() || WaitError(error);
}

bool DiskWriter::OpenDestination() {
  if (destination_.valid() || OpenFolder(folder_, &destination_)) return true;
  return errno == ENOENT && MakeDestination();
}

bool DiskWriter::FailDestination(std::string* error) {
  return FailWith(error, WithReason("cannot write in " + EscapedForMessage(folder_.native()), errno));
}

bool DiskWriter::LeftOutForItsName(const std::string& name) {
  if (write_swept_names_ || !HoldsSweptName(name)) return false;
  member_notes_.push_back(EscapedForMessage(name) + ": " + kSweptName.one);
  left_out_.Add(kSweptName);
  return true;
}

bool DiskWriter::MakeFolder(const Entry& entry, std::string* error) {
  if (!CheckQueueError(error)) return false;
  if (!CheckExtractName(entry.name, error)) {
    failed = true;
    return false;
  }
  // A later sweep would take it (or the first one of this writer's own).
  if (LeftOutForItsName(entry.name)) return true;
  {
    std::unique_lock<std::mutex> lock(queue_->mutex);
    queue_->progress.wait(lock, [&] { return !queue_->FolderNameBlocked(entry.name); });
  }
  if (!OpenDestination()) return FailDestination(error);
  const std::string cannot = "cannot create folder " + EscapedForMessage(entry.name);
  ExtractPlace place;
  SeenTree made;
  const WalkResult walk = OpenPlaceOf(destination_.get(), entry.name, true, &place, &made);
  const int walk_failure = errno;
  NoteFoldersMade(made);
  if (walk != WalkResult::kDone)
    return FailWith(error, WalkMessage(entry.name, walk, WithReason(cannot, walk_failure)));
  bool created = ::mkdirat(place.folder.get(), place.leaf.c_str(), 0777) == 0;
  if (!created) {
    const int why = errno;
    if (why == ENAMETOOLONG) return FailWith(error, WalkMessage(entry.name, WalkResult::kTooLong, cannot));
    // A folder already there will do, also behind a link: nothing is made
    // through the link, and every name below it is refused on its way.
    struct stat st;
    if (why != EEXIST || ::fstatat(place.folder.get(), place.leaf.c_str(), &st, 0) != 0 ||
        !S_ISDIR(st.st_mode)) {
      return FailWith(error, WithReason(cannot, why));
    }
  }
  if (created) {
    queue_->created_folders.insert(entry.name);
    NoteFolderMade(place.folder.get(), place.leaf, entry.name);
  }
  if (entry.mode >= 0) folder_modes_.emplace_back(entry.name, entry.mode);
  return true;
}

bool DiskWriter::CheckPlace(const std::string& name, std::string* error) {
  const std::string exists = EscapedForMessage(name) + " exists (use -f to replace it)";
  if (!OpenDestination()) return FailDestination(error);
  ExtractPlace place;
  const WalkResult walk = OpenPlaceOf(destination_.get(), name, false, &place);
  if (walk == WalkResult::kLink || walk == WalkResult::kTooLong) {
    return FailWith(error, WalkMessage(name, walk, exists));
  }
  if (replace_ || walk == WalkResult::kMissing) return true;
  if (walk != WalkResult::kDone) return FailWith(error, exists);
  struct stat st;
  if (::fstatat(place.folder.get(), place.leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    return FailWith(error, exists);
  }
  if (errno == ENAMETOOLONG) return FailWith(error, WalkMessage(name, WalkResult::kTooLong, exists));
  return errno == ENOENT || FailWith(error, exists);
}

bool DiskWriter::BeginFile(uint64_t index, const Entry& entry, std::string* error) {
  if (!CheckQueueError(error)) return false;
  if (!CheckExtractName(entry.name, error)) {
    failed = true;
    return false;
  }
  auto out = std::make_shared<Out>();
  out->name = entry.name;
  // Written all the same, in the destination's own temporary folder, for
  // copies of it that are placed; dropped where it would be committed.
  out->left_out = LeftOutForItsName(entry.name);
  const size_t slash = entry.name.rfind('/');
  const bool own_folder =
      slash != std::string::npos && queue_->created_folders.count(entry.name.substr(0, slash));
  if (!replace_ && !own_folder && !out->left_out) {
    std::unique_lock<std::mutex> lock(queue_->mutex);
    queue_->progress.wait(lock, [&] { return !queue_->FileNameBlocked(entry.name); });
  }
  // A folder this writer made holds nothing it did not put there, unless
  // it was swapped meanwhile, which the commit's own walk refuses.
  if (!own_folder && !out->left_out && !CheckPlace(entry.name, error)) return false;
  if (!OpenDestination()) return FailDestination(error);
  out->id = queue_->next_id++;
  out->index = index;
  // By acceptance, not index: an index given up and begun again gets a
  // name of its own, never one its earlier file may still hold.
  out->temp_name = std::to_string(out->id);
  out->mtime = entry.mtime;
  out->mode = entry.mode;
  out->size = entry.size;
  if (!ChooseSpot(*out, error)) return false;
  outs_[index] = std::move(out);
  return true;
}

bool DiskWriter::Write(uint64_t index, const uint8_t* data, uint64_t n, std::string* error) {
  const auto it = outs_.find(index);
  if (it == outs_.end() || it->second->closed) return FailWith(error, "file written out of order");
  Out& out = *it->second;
  while (n > 0) {
    if (!CheckQueueError(error)) return false;
    if (out.piece.capacity() == 0) {
      const uint64_t want = out.size > out.appended ? std::max(n, out.size - out.appended) : n;
      if (want < kPiece) {
        out.piece.reserve(want);
      } else {
        std::lock_guard<std::mutex> lock(queue_->mutex);
        if (!queue_->spare_pieces.empty()) {
          out.piece = std::move(queue_->spare_pieces.back());
          queue_->spare_pieces.pop_back();
        } else {
          out.piece.reserve(kPiece);
        }
      }
    }
    const size_t take = static_cast<size_t>(std::min<uint64_t>(n, kPiece - out.piece.size()));
    out.piece.insert(out.piece.end(), data, data + take);
    out.appended += take;
    data += take;
    n -= take;
    if (out.piece.size() == kPiece) {
      std::unique_lock<std::mutex> lock(queue_->mutex);
      QueuePiece(lock, it->second, 0);
      queue_->Schedule(lock, it->second);
      Throttle(lock);
    }
  }
  return CheckQueueError(error);
}

void DiskWriter::QueuePiece(std::unique_lock<std::mutex>& /*lock*/, const std::shared_ptr<Out>& out,
                            uint64_t hole) {
  if (out->piece.empty() && hole == 0) return;
  Piece piece{std::move(out->piece), hole};
  out->piece = std::vector<uint8_t>();
  queue_->queued_bytes += piece.cost();
  out->pending.push_back(std::move(piece));
}

bool DiskWriter::WriteHole(uint64_t index, uint64_t n, std::string* error) {
  const auto it = outs_.find(index);
  if (it == outs_.end() || it->second->closed) return FailWith(error, "file written out of order");
  if (!CheckQueueError(error)) return false;
  if (n == 0) return true;
  it->second->appended += n;
  std::unique_lock<std::mutex> lock(queue_->mutex);
  QueuePiece(lock, it->second, n);
  queue_->Schedule(lock, it->second);
  Throttle(lock);
  return CheckQueueError(error);
}

bool DiskWriter::WaitWritten(const std::shared_ptr<Out>& out, std::string* error) {
  {
    std::unique_lock<std::mutex> lock(queue_->mutex);
    if (!out->pending.empty()) queue_->Schedule(lock, out);
    queue_->progress.wait(lock, [&] {
      return (!out->queued && out->pending.empty()) || queue_->error.load();
    });
  }
  return CheckQueueError(error);
}

// The copy is begun as any file (its name checked, its place looked at),
// then committed with no bytes of its own: the queue gives it its source's
// temporary file, which stays in place until every copy has taken it.
bool DiskWriter::CopyFile(uint64_t index, const Entry& entry, uint64_t source, std::string* error) {
  const auto found = outs_.find(source);
  if (found == outs_.end() || !found->second->closed || outs_.count(index))
    return FailWith(error, "file copied out of order");
  const std::shared_ptr<Out> from = found->second;
  if (!WaitWritten(from, error) || !BeginFile(index, entry, error)) return false;
  if (outs_[index]->left_out) bytes_left_out_ += from->appended;
  // Nothing written: an empty file has no temporary file to share.
  if (from->appended > 0 && !outs_[index]->left_out) {
    std::lock_guard<std::mutex> lock(queue_->mutex);
    outs_[index]->source = from;
    ++from->copies;
  }
  return CloseFile(index, error) && CommitFile(index, error);
}

bool DiskWriter::CloseFile(uint64_t index, std::string* error) {
  const auto it = outs_.find(index);
  if (it == outs_.end() || it->second->closed) return FailWith(error, "file closed out of order");
  if (!CheckQueueError(error)) return false;
  Out& out = *it->second;
  {
    std::unique_lock<std::mutex> lock(queue_->mutex);
    QueuePiece(lock, it->second, 0);
    out.closed = true;
    if (out.started) queue_->Schedule(lock, it->second);
    Throttle(lock);
  }
  return CheckQueueError(error);
}

bool DiskWriter::CommitFile(uint64_t index, std::string* error) {
  const auto it = outs_.find(index);
  if (it == outs_.end() || !it->second->closed) return FailWith(error, "file committed out of order");
  if (!CheckQueueError(error)) return false;
  if (it->second->left_out) {
    bytes_left_out_ += it->second->appended;
    DropFile(index);
    return CheckQueueError(error);
  }
  std::shared_ptr<Out> out = std::move(it->second);
  outs_.erase(it);
  {
    std::unique_lock<std::mutex> lock(queue_->mutex);
    // A file's copies take its temporary file before it moves.
    queue_->progress.wait(lock, [&] {
      return !queue_->FileNameBlocked(out->name) && queue_->busy <= kMostOutstanding &&
             out->copies == 0;
    });
    queue_->MarkInFlight(*out);
    out->committed = true;
    queue_->Schedule(lock, out);
    Throttle(lock);
  }
  return CheckQueueError(error);
}

void DiskWriter::DropFile(uint64_t index) {
  const auto it = outs_.find(index);
  if (it == outs_.end()) return;
  std::shared_ptr<Out> out = std::move(it->second);
  outs_.erase(it);
  std::unique_lock<std::mutex> lock(queue_->mutex);
  queue_->progress.wait(lock, [&] { return out->copies == 0; });
  out->dropped = true;
  if (out->started || !out->pending.empty()) queue_->Schedule(lock, out);
}

// Keeps the file data waiting in memory between 32 and 64 MiB (counted as
// the pieces' whole buffers, so many small pieces count too): above the
// high mark, files held in memory are pushed out to their temporary files
// and the caller waits until the low mark (or a failure).
void DiskWriter::Throttle(std::unique_lock<std::mutex>& lock) {
  if (queue_->queued_bytes <= kHighWater) return;
  for (auto& [index, out] : outs_)
    if (!out->pending.empty() && !out->queued) queue_->Schedule(lock, out);
  queue_->progress.wait(lock, [this] { return queue_->queued_bytes <= kLowWater || queue_->error.load(); });
}

}  // namespace kzel
