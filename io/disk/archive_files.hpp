// \file
// \brief Archives as files on disk.
//
// FileArchiveSink writes a new archive under "<name>.partial" (opened
// without following a link planted there) and only Commit moves it onto
// its name, in one rename that replaces the old archive atomically; an
// uncommitted partial file is removed when the sink goes away, so a failed
// or cancelled job leaves nothing half-written and never damages an older
// archive of the same name.  The sink holds a lock on its partial file:
// one left by a job whose process died is taken over, one a running job
// writes makes the sink fail to open rather than spoil it.  Where the file
// system cannot lock (NFS without its lock daemon) a partial file the sink
// made is written unlocked, and one it finds there is left alone.  A file
// the sink made is gone again after a refusal, unless another job may have
// taken it over meanwhile.  Commit moves only the file the sink wrote: a
// partial name removed or replaced under it fails the commit.  A partial
// name that is one of several names of a file (a hard link), or another
// user's file, is never written through: the name is replaced by a new
// file (the file living on under its other names), or the sink refuses
// where this user may not replace it.  A finished partial file is read
// back through the descriptor the sink holds, never by its name, so that
// a check reads the file written and a failed one leaves the removal to
// the sink.  The
// opening and taking over of the partial file is file_takeover's
// (OpenPartialFile).
// FileArchiveSource reads an archive file and, unless asked for the whole
// file, hides a recovery record at its end.
#pragma once

#include <sys/stat.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "base/byte_streams.hpp"
#include "io/common/file_helpers.hpp"
#include "io/removal/file_takeover.hpp"

namespace kzel {

class FileArchiveSink final : public ArchiveSink {
 public:
  // Why the partial file did not open.
  using OpenProblem = PartialOpenProblem;

  // `inputs`, where given, are the files the job reads: one of them found
  // at the partial name is refused (kInput), but for a killed job's partial
  // file below an input folder (OpenPartialFile).
  explicit FileArchiveSink(const std::string& path, const PartialFileInputs* inputs = nullptr);
  ~FileArchiveSink() override;

  bool Write(const void* data, size_t n) override;
  uint64_t Size() override { return size_; }
  bool WriteAt(uint64_t offset, const void* data, size_t n) override;
  bool Truncate(uint64_t size) override;
  bool ReadAt(uint64_t offset, void* dst, size_t n) override;

  // Flushes and closes the partial file, which stays under its partial
  // name (to be checked before it is committed); false when that failed
  // or nothing was open.
  bool Finish();
  // Puts the archive in place under its final name (finishing it first).
  bool Commit();
  bool IsOpen() const { return file_.file != nullptr; }
  // The errno of the last system call that failed, 0 when none told one.
  int last_error() const { return error_ ? error_ : file_.error; }
  // For a sink that did not open: "cannot write <path>: <why>", or that
  // another job is writing the archive.
  std::string OpenFailure() const;
  // For a sink whose Commit failed: "cannot write <path>: <why>", or that
  // the partial name no longer leads to the file written (the archive
  // already at the path is left as it was).
  std::string CommitFailure() const;
  // After every append and truncation the new size is stored there.
  void SetCounter(std::atomic<uint64_t>* counter) { counter_ = counter; }
  const std::filesystem::path& partial_path() const { return partial_path_; }
  // The partial file, held open until the sink goes (-1 when it did not
  // open): read the finished archive through it.
  int held_file() const { return lock_; }
  // The partial file as it was opened (its device and inode); zeros when
  // it did not open.
  const struct stat& partial_file() const { return held_; }

 private:
  void Publish() {
    if (counter_) counter_->store(size_, std::memory_order_relaxed);
  }

  std::filesystem::path final_path_;        ///< the archive's name
  std::filesystem::path partial_path_;      ///< final name + ".partial"
  StdioFile file_;                          ///< the partial file, "w+b"
  uint64_t size_ = 0;                       ///< bytes written: the file's length
  std::atomic<uint64_t>* counter_ = nullptr;///< owner's size counter, or null
  int error_ = 0;           ///< errno of a failed open or rename
  OpenProblem problem_ = OpenProblem::kNone;  ///< why the partial file did not open
  int lock_ = -1;           ///< the partial file again, holding its lock where locks exist; -1 when none
  struct stat held_ = {};   ///< the partial file as opened, once it is open
  bool created_ = false;    ///< the partial file was made (and is ours to remove)
  bool finished_ = false;   ///< closed whole by Finish
  bool committed_ = false;  ///< moved onto the final name
  bool name_kept_ = true;   ///< false once Commit found the partial name leading elsewhere
};

// For a hurried exit, while a job may still be writing: removes the file
// at `partial_path` only while that name leads to a partial file a sink of
// this process holds; whatever else is there (another job's partial file,
// a file moved in) stays.
void RemoveHeldPartialFile(const std::string& partial_path);

class FileArchiveSource final : public ArchiveSource {
 public:
  // whole_file: keep a recovery record at the end inside the readable size
  // (repair and the recovery checks); otherwise readers see the archive only.
  FileArchiveSource(const std::string& path, bool whole_file);
  // Reads the open file `fd` (a duplicate of it: the caller keeps its own).
  FileArchiveSource(int fd, bool whole_file);

  uint64_t Size() override { return size_; }
  bool ReadAt(uint64_t offset, void* dst, size_t n) override;

  bool IsOpen() const { return file_.file != nullptr; }
  // The errno of a failed open or read, 0 when none told one.
  int last_error() const { return error_ ? error_ : file_.error; }
  // For a source that did not open: "cannot read <path>: <why>", a pipe
  // said to be one.
  std::string OpenFailure() const;
  // The percent of a recovery record found at the end of the file, or 0.
  uint32_t recovery_percent() const { return recovery_percent_; }

 private:
  // Takes the open file's length and hides a recovery record at its end.
  void Start(uint64_t length, bool whole_file);

  StdioFile file_;                ///< the archive file, "rb"
  std::string path_;              ///< as given; empty for a descriptor
  bool pipe_ = false;             ///< path_ opened a FIFO, refused: archives are read from files
  uint64_t size_ = 0;             ///< readable length
  uint64_t position_ = 0;         ///< where the stream stands; all ones when not known
  int error_ = 0;                 ///< errno of a failed open, or what a size query of a non-file would say
  uint32_t recovery_percent_ = 0; ///< from a recovery record at the end, or 0
};

}  // namespace kzel
