// \file
// \brief The disk writer's queue: 1 to 8 workers, started on demand, write
// the pieces of extracted files into their temporary files and move
// finished files into place; the first failure (by acceptance order) is
// recorded for the writer's next call.  With one thread every pass runs on
// the caller's thread inside the call that schedules it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "base/message_text.hpp"
#include "base/system_reason.hpp"
#include "io/disk/disk_writer.hpp"
#include "io/removal/file_removal.hpp"

namespace kzel {
namespace fs = std::filesystem;
namespace {

constexpr size_t kPiece = 1 << 20;     // the size of a full piece
constexpr size_t kMaxSparePieces = 64;

// "cannot write <name>", the name escaped.
std::string CannotWrite(const std::string& name) { return "cannot write " + EscapedForMessage(name); }

// The same with the reason its descriptor's last failed call gave.
std::string CannotWrite(const DiskWriter::Out& out) {
  return WithReason(CannotWrite(out.name), out.fd.last_error());
}

// The same when what is at its temporary file's name is not its file.
std::string TemporaryReplaced(const std::string& name, const char* when) {
  return CannotWrite(name) + ": its temporary file was replaced " + when;
}

// The same when its temporary name was taken before the file was made.
// Temporary names are fresh in a folder this writer made: one taken is
// someone else's doing, and what took it stays as it is.
std::string TemporaryNameTaken(const std::string& name) {
  return CannotWrite(name) + ": the name of its temporary file was taken by another file";
}

}  // namespace

DiskWriter::Queue::Queue(DiskWriter* owner_writer) : owner(owner_writer) {
  threads = std::clamp(static_cast<int>(std::thread::hardware_concurrency()), 1, 8);
}

DiskWriter::Queue::~Queue() {
  {
    std::lock_guard<std::mutex> lock(mutex);
    stop = true;
  }
  work_ready.notify_all();
  for (auto& w : workers) w.join();
}

void DiskWriter::Queue::Schedule(std::unique_lock<std::mutex>& lock, const std::shared_ptr<Out>& out) {
  if (out->queued) return;
  out->started = true;
  out->queued = true;
  ++busy;
  if (threads > 1 && static_cast<int>(workers.size()) < threads && idle <= work.size()) {
    try {
      workers.emplace_back([this] { WorkerLoop(); });
    } catch (const std::system_error&) {
      threads = std::max<int>(1, static_cast<int>(workers.size()));
    }
  }
  if (workers.empty()) {
    lock.unlock();
    WriteOut(out);
    lock.lock();
    return;
  }
  work.push_back(out);
  work_ready.notify_one();
}

void DiskWriter::Queue::WorkerLoop() {
  std::unique_lock<std::mutex> lock(mutex);
  for (;;) {
    ++idle;
    work_ready.wait(lock, [this] { return stop || !work.empty(); });
    --idle;
    if (work.empty()) return;
    std::shared_ptr<Out> out = std::move(work.front());
    work.pop_front();
    lock.unlock();
    WriteOut(out);
    out.reset();
    lock.lock();
  }
}

void DiskWriter::Queue::WaitIdle(std::unique_lock<std::mutex>& lock) {
  progress.wait(lock, [this] { return busy == 0; });
}

bool DiskWriter::Queue::FileNameBlocked(const std::string& name) const { return in_flight.BlocksFile(name); }

bool DiskWriter::Queue::FolderNameBlocked(const std::string& name) const { return in_flight.BlocksFolder(name); }

void DiskWriter::Queue::MarkInFlight(Out& out) {
  out.in_flight = true;
  in_flight.Add(out.name);
}

void DiskWriter::Queue::Fail(Out& out, const std::string& message) {
  out.failed = true;
  std::lock_guard<std::mutex> lock(mutex);
  if (out.id < first_error_id) {
    first_error_id = out.id;
    first_error = message;
    error.exchange(true);
  }
}

// Moves all pending pieces out and writes them (or only discards them when
// the Out is abandoned); `create` makes the temporary file even when there
// is nothing to write.  Called and returns with the lock held.
void DiskWriter::Queue::TakeAndWrite(std::unique_lock<std::mutex>& lock, Out& out, bool abandon, bool create) {
  std::deque<Piece> pieces = std::move(out.pending);
  out.pending.clear();
  lock.unlock();
  uint64_t cost = 0;
  const auto open_once = [&] {
    if (out.opened) return;
    out.opened = true;
    OpenTemporary(out);
  };
  for (const Piece& piece : pieces) {
    cost += piece.cost();
    if (abandon || out.failed) continue;
    open_once();
    if (!out.failed && !out.fd.Write(piece.bytes.data(), piece.bytes.size())) Fail(out, CannotWrite(out));
    if (!out.failed && piece.hole > 0 && !out.fd.WriteHole(piece.hole)) Fail(out, CannotWrite(out));
    if (!out.failed) CountWritten(piece.bytes.size() + piece.hole);
  }
  if (pieces.empty() && create && !abandon && !out.failed) open_once();
  lock.lock();
  for (Piece& piece : pieces) {
    if (piece.bytes.capacity() >= kPiece && spare_pieces.size() < kMaxSparePieces) {
      piece.bytes.clear();
      spare_pieces.push_back(std::move(piece.bytes));
    }
  }
  queued_bytes -= cost;
  progress.notify_all();
}

void DiskWriter::Queue::MakeCopy(Out& out) {
  const Out& source = *out.source;
  out.opened = true;
  Descriptor opened_from, opened_to;
  const int from = OpenTempFolder(out, source.temp, &opened_from);
  const int to = from < 0 ? -1 : OpenTempFolder(out, out.temp, &opened_to);
  if (to < 0) return;
  // A second name costs no space; the kernel checks nothing but the two
  // folders, both the writer's own.
  if (::linkat(from, source.temp_name.c_str(), to, out.temp_name.c_str(), 0) == 0) {
    // linkat goes by name: what it linked is the source's file only while
    // the new name leads there.  Anything else is left where it is.
    if (!NameLeadsTo(to, out.temp_name, source.file)) {
      Fail(out, TemporaryReplaced(out.name, "before it was copied"));
      return;
    }
    out.file = source.file;
    // Mode and time are the inode's, given when its source was sealed;
    // its bits may now deny opening it again to give the same ones.
    if (out.mtime == source.mtime && out.mode == source.mode) out.fd.NoteSealed(out.mtime, out.mode);
    CountWritten(source.appended);
    return;
  }
  if (errno == EEXIST) {
    Fail(out, TemporaryNameTaken(out.name));
    return;
  }
  // File systems without hard links, a copy on another file system than
  // its source, or a file out of links.
  if (CopyBytes(out, from, to, source)) CountWritten(source.appended);
}

// Reads the source's temporary file back into the copy's, runs of zeros
// as holes; false when that failed (recorded).
bool DiskWriter::Queue::CopyBytes(Out& out, int from_folder, int to_folder, const Out& source) {
  const auto failed = [&](int why) {
    Fail(out, WithReason(CannotWrite(out.name), why));
    return false;
  };
  // O_NONBLOCK: a FIFO put at the name is opened without waiting for a
  // writer, and then found to be no file of this writer's.
  Descriptor in(::openat(from_folder, source.temp_name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat opened;
  if (!in.valid() || ::fstat(in.get(), &opened) != 0) return failed(errno);
  if (!IsTheFile(opened, source.file)) {
    Fail(out, TemporaryReplaced(out.name, "before it was copied"));
    return false;
  }
  if (!OpenTemporaryIn(out, to_folder)) return false;
  std::vector<uint8_t> buffer(kPiece);
  for (;;) {
    const ssize_t n = ::read(in.get(), buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return failed(errno);
    if (n == 0) return true;
    const size_t k = static_cast<size_t>(n);
    const bool zeros = std::all_of(buffer.begin(), buffer.begin() + n, [](uint8_t b) { return b == 0; });
    if (!(zeros ? out.fd.WriteHole(k) : out.fd.Write(buffer.data(), k))) return failed(out.fd.last_error());
  }
}

int DiskWriter::Queue::OpenTempFolder(Out& out, const TempSubfolder& temp, Descriptor* opened) {
  // Open tells a subfolder replaced by ESTALE; anything else is the
  // system's reason (out of descriptors, ...).
  const int folder = temp.Open(opened);
  if (folder < 0) {
    const int why = errno;
    Fail(out, why == ESTALE ? CannotWrite(out.name) + ": its temporary folder was replaced"
                            : WithReason(CannotWrite(out.name), why));
  }
  return folder;
}

bool DiskWriter::Queue::OpenTemporary(Out& out) {
  Descriptor opened;
  const int folder = OpenTempFolder(out, out.temp, &opened);
  return folder >= 0 && OpenTemporaryIn(out, folder);
}

bool DiskWriter::Queue::OpenTemporaryIn(Out& out, int folder) {
  if (!out.fd.OpenIn(folder, out.temp_name)) {
    Fail(out, out.fd.last_error() == EEXIST ? TemporaryNameTaken(out.name) : CannotWrite(out));
    return false;
  }
  struct stat st;
  if (!out.fd.Stat(&st)) {
    Fail(out, WithReason(CannotWrite(out.name), errno));
    return false;
  }
  out.file = InputIdentityOf(st, 0);
  return true;
}

void DiskWriter::Queue::WriteOut(const std::shared_ptr<Out>& out_ptr) {
  Out& out = *out_ptr;
  std::unique_lock<std::mutex> lock(mutex);
  for (;;) {
    if (out.failed || out.dropped || out.id > first_error_id) {
      if (!out.pending.empty()) {
        TakeAndWrite(lock, out, true, false);
        continue;
      }
      if (!out.done) {
        out.done = true;
        lock.unlock();
        out.fd.Close();
        // Only while the name still leads to the file made for it: a file
        // put there instead stays (and the temporary folder with it).
        Descriptor opened;
        const int folder = out.temp.Open(&opened);
        if (folder >= 0) UnlinkIfStillFile(folder, out.temp_name, out.file);
        lock.lock();
        continue;
      }
      break;
    }
    if (!out.closed || !out.committed) {
      if (!out.pending.empty()) {
        TakeAndWrite(lock, out, false, false);
        continue;
      }
      // A closed file waiting for its commit keeps no descriptor open; it
      // takes its mode and time now, while its descriptor is at hand.
      if (out.closed && out.fd.IsOpen()) {
        lock.unlock();
        if (!out.fd.Seal(out.mtime, out.mode)) Fail(out, CannotWrite(out));
        lock.lock();
        continue;
      }
      break;
    }
    if (!out.opened && !out.done && out.source) {
      lock.unlock();
      MakeCopy(out);
      lock.lock();
      ReleaseSource(out);
      continue;
    }
    if (!out.opened && !out.done) {
      TakeAndWrite(lock, out, false, true);
      continue;
    }
    if (!out.pending.empty()) {
      TakeAndWrite(lock, out, false, false);
      continue;
    }
    if (out.done) break;
    lock.unlock();
    const int result = CommitOut(out);
    lock.lock();
    if (result == 0) continue;  // failed: abandoned on the next turn
    out.done = true;
    ++files_written;
    if (result == 2) ++files_replaced;
    break;
  }
  FinishPass(out);
}

void DiskWriter::Queue::ReleaseSource(Out& out) {
  if (!out.source) return;
  --out.source->copies;
  out.source.reset();
  progress.notify_all();
}

void DiskWriter::Queue::FinishPass(Out& out) {
  // A copy given up before it took its source's file lets the source go;
  // a file placed or dropped lets its temporary folder go.
  if (out.done) {
    ReleaseSource(out);
    out.temp.in_use.reset();
  }
  if (out.in_flight) {
    out.in_flight = false;
    in_flight.Remove(out.name);
  }
  out.queued = false;
  --busy;
  progress.notify_all();
}

// Moves a finished temporary file onto its name: 1 when written, 2 when it
// replaced an existing entry, 0 when it failed (recorded).
int DiskWriter::Queue::CommitOut(Out& out) {
  try {
    if (out.failed) return 0;
    owner->Hook(WriterMoment::kBeforePlacing, out.name);
    // Each attempt walks from the destination again: a folder removed
    // meanwhile is made again, and one swapped for a link is refused.
    int reason = 0;
    Descriptor opened;
    const int temp_folder = OpenTempFolder(out, out.temp, &opened);
    if (temp_folder < 0) return 0;
    for (int attempt = 0; attempt < 2; ++attempt) {
      ExtractPlace place;
      SeenTree made;
      const WalkResult walk = OpenPlaceOf(owner->destination_.get(), out.name, true, &place, &made);
      const int why = errno;
      owner->NoteFoldersMade(made);
      if (walk != WalkResult::kDone) {
        Fail(out, WalkMessage(out.name, walk, WithReason(CannotWrite(out.name), why)));
        return 0;
      }
      const int result = PlaceOut(out, temp_folder, place, &reason);
      if (result >= 0) return result;
    }
    Fail(out, WithReason(CannotWrite(out.name), reason));
    return 0;
  } catch (const std::bad_alloc&) {
    Fail(out, CannotWrite(out.name));
    return 0;
  }
}

// CommitOut's moves into one open folder: its result, or -1 with *reason
// when the move failed in a way a fresh walk may mend.
int DiskWriter::Queue::PlaceOut(Out& out, int temp_folder, ExtractPlace& place, int* reason) {
  bool replaced = false;
  for (int attempt = 0; attempt < 5; ++attempt) {
    owner->Hook(WriterMoment::kBeforeRename, out.name);
    std::error_code ec;
    const int r = CommitExtractedFileAt(&out.fd, out.file, temp_folder, out.temp_name,
                                        place.folder.get(), place.leaf, out.mtime, out.mode, ec);
    if (r == kCommitDone) {
      owner->NotePlaced(out, place.folder.get(), place.leaf);
      owner->Hook(WriterMoment::kPlaced, out.name);
      return replaced ? 2 : 1;
    }
    if (r == kCommitReplaced) {
      Fail(out, TemporaryReplaced(out.name, "before it was placed"));
      return 0;
    }
    if (r == kCommitFailed) {
      *reason = ec.value();
      if (ec.value() != ENAMETOOLONG) return -1;
      Fail(out, WalkMessage(out.name, WalkResult::kTooLong, ""));
      return 0;
    }
    if (!owner->replace_) {
      Fail(out, EscapedForMessage(out.name) + " exists (use -f to replace it)");
      return 0;
    }
    // Removing a link removes the link itself, never what it points to.
    std::error_code removal;
    if (!owner->ClearPlace(place, removal)) {
      Fail(out, WithReason("cannot replace " + EscapedForMessage(out.name), removal.value()));
      return 0;
    }
    replaced = true;
  }
  // Every move found something at the name again after it was cleared.
  Fail(out, WithReason(CannotWrite(out.name), EEXIST));
  return 0;
}

}  // namespace kzel
