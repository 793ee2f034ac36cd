// \file
// \brief The disk writer's queue: 1 to 8 workers, started on demand, write
// the pieces of extracted files into their temporary files and move
// finished files into place; the first failure (by acceptance order) is
// recorded for the writer's next call.  With one thread every pass runs on
// the caller's thread inside the call that schedules it.
#include <algorithm>
#include <system_error>

#include "io/disk_writer.hpp"

namespace kzel {
namespace fs = std::filesystem;
namespace {

constexpr size_t kPiece = 1 << 20;     // the size of a full piece
constexpr size_t kMaxSparePieces = 64;

// The parts of a name before each '/': a/b/c gives a and a/b.
std::vector<std::string> FolderPrefixes(const std::string& name) {
  std::vector<std::string> prefixes;
  for (size_t slash = name.find('/'); slash != std::string::npos; slash = name.find('/', slash + 1))
    prefixes.push_back(name.substr(0, slash));
  return prefixes;
}

void Release(std::unordered_map<std::string, uint64_t>& counts, const std::string& key) {
  const auto it = counts.find(key);
  if (it != counts.end() && --it->second == 0) counts.erase(it);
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

bool DiskWriter::Queue::FileNameBlocked(const std::string& name) const {
  if (inflight_files.empty()) return false;
  if (inflight_files.count(name) || inflight_folders.count(name)) return true;
  for (const auto& prefix : FolderPrefixes(name))
    if (inflight_files.count(prefix)) return true;
  return false;
}

bool DiskWriter::Queue::FolderNameBlocked(const std::string& name) const {
  if (inflight_files.empty()) return false;
  if (inflight_files.count(name)) return true;
  for (const auto& prefix : FolderPrefixes(name))
    if (inflight_files.count(prefix)) return true;
  return false;
}

void DiskWriter::Queue::MarkInFlight(Out& out) {
  out.in_flight = true;
  ++inflight_files[out.name];
  for (const auto& prefix : FolderPrefixes(out.name)) ++inflight_folders[prefix];
}

void DiskWriter::Queue::EnsureFolder(const fs::path& path, bool forget_first) {
  const std::string key = path.native();
  {
    std::lock_guard<std::mutex> lock(folders_mutex);
    if (forget_first) known_folders.erase(key);
    if (known_folders.count(key)) return;
  }
  if (CreateFolders(path, nullptr)) {
    std::lock_guard<std::mutex> lock(folders_mutex);
    known_folders.insert(key);
  }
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
  std::deque<std::vector<uint8_t>> pieces = std::move(out.pending);
  out.pending.clear();
  lock.unlock();
  if (create && !abandon) EnsureFolder(out.final_path.parent_path(), false);
  uint64_t total = 0;
  const auto open_once = [&] {
    if (out.opened) return;
    out.opened = true;
    if (!out.fd.Open(out.temp_path)) Fail(out, "cannot write " + out.name);
  };
  for (const auto& piece : pieces) {
    total += piece.size();
    if (abandon || out.failed) continue;
    open_once();
    if (!out.failed && !out.fd.Write(piece.data(), piece.size())) Fail(out, "cannot write " + out.name);
  }
  if (pieces.empty() && create && !abandon && !out.failed) open_once();
  lock.lock();
  for (auto& piece : pieces) {
    if (piece.capacity() >= kPiece && spare_pieces.size() < kMaxSparePieces) {
      piece.clear();
      spare_pieces.push_back(std::move(piece));
    }
  }
  queued_bytes -= total;
  progress.notify_all();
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
        std::error_code ec;
        if (out.opened) RemovePath(out.temp_path, ec);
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
      // A closed file waiting for its commit keeps no descriptor open.
      if (out.closed && out.fd.IsOpen()) {
        lock.unlock();
        if (!out.fd.Close()) Fail(out, "cannot write " + out.name);
        lock.lock();
        continue;
      }
      break;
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

void DiskWriter::Queue::FinishPass(Out& out) {
  if (out.in_flight) {
    out.in_flight = false;
    Release(inflight_files, out.name);
    for (const auto& prefix : FolderPrefixes(out.name)) Release(inflight_folders, prefix);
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
    EnsureFolder(out.final_path.parent_path(), false);
    if (out.fd.IsOpen() && !out.fd.Close()) {
      Fail(out, "cannot write " + out.name);
      return 0;
    }
    bool replaced = false, retried = false;
    for (int attempt = 0; attempt < 5; ++attempt) {
      std::error_code ec;
      const int r = CommitExtractedFile(&out.fd, out.temp_path, out.final_path, out.mtime, out.mode, ec);
      if (r == kCommitDone) return replaced ? 2 : 1;
      if (r == kCommitExists) {
        if (!owner->replace_) {
          Fail(out, out.name + " exists (use -f to replace it)");
          return 0;
        }
        // Removing a link removes the link itself, never what it points to.
        std::error_code removal, status;
        if (!RemovePath(out.final_path, removal) &&
            fs::is_regular_file(fs::symlink_status(out.final_path, status))) {
          AddOwnerWrite(out.final_path);
          RemovePath(out.final_path, removal);
        }
        if (fs::exists(fs::symlink_status(out.final_path, status))) {
          Fail(out, "cannot replace " + out.name + ": " + removal.message());
          return 0;
        }
        replaced = true;
        continue;
      }
      if (retried) break;
      EnsureFolder(out.final_path.parent_path(), true);  // it may have gone meanwhile
      retried = true;
    }
    Fail(out, "cannot write " + out.name);
    return 0;
  } catch (const std::bad_alloc&) {
    Fail(out, "cannot write " + out.name);
    return 0;
  }
}

}  // namespace kzel
