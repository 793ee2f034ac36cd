// \file
// \brief The entry reader over files on disk, and the input scan that makes
// its list of entries and paths.
//
// Compression reads most files once, front to back, in an order it
// announces; the reader then reads ahead on eight threads: files of at most
// 4 MiB whole into memory, larger ones through (their first 256 MiB, in
// 1 MiB pieces, kept only in the page cache), staying at most 4096 files and
// 256 MiB ahead of the consumer.  Random reads and handles go to the disk
// directly.  Read-ahead threads notice a stop between 1 MiB pieces.
//
// Every input is opened without following a link at its name and without
// waiting on a pipe or device, and must be a regular file: the very file
// the scan saw (same device, inode, size, modification time and change
// time) when the scan's identities are given, and it is asked again after
// every read, so a file rewritten in place while it is read fails too,
// even when its modification time was put back.  Anything else in
// its place fails the read.  The reader remembers, per entry, whether the
// entry changed or the system refused it and why, so a failure names its
// cause whichever stage met it first.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/archive/archive_records.hpp"
#include "engine/archive/entry_reader.hpp"
#include "io/common/file_helpers.hpp"
#include "io/common/left_out.hpp"

namespace kzel {

class DiskReader final : public EntryReader {
 public:
  // paths must outlive the reader; entry i is read from (*paths)[i].
  // identities (may be null; must outlive the reader too) holds what the
  // scan saw at each path.
  // folder: relative paths start there (an open folder descriptor, which
  // must stay open as long as the reader; AT_FDCWD for the current
  // folder).
  explicit DiskReader(const std::vector<std::filesystem::path>* paths,
                      const std::vector<FileIdentity>* identities = nullptr,
                      int folder = AT_FDCWD);
  ~DiskReader() override;

  bool ReadFile(uint64_t file, uint64_t offset, uint8_t* dst, uint64_t n) override;
  bool ReadAt(uint64_t file, uint64_t offset, uint8_t* dst, uint64_t n) override;
  void Announce(ReadOrder order) override;
  std::unique_ptr<Handle> OpenFile(uint64_t file) override;
  // "<name> changed while it was read" when entry `file` was found replaced
  // since the scan, no longer a regular file, or rewritten (another size or
  // time, or shorter than its size); else "cannot read <name>" with the
  // reason the system gave for that entry, when it gave one.
  std::string ReadFailure(uint64_t file, const std::string& name) const override;

  // The message for a compression over this reader that failed with
  // `error`: "a file changed while being read" (a stream that ended short)
  // names the first entry found changed; "cannot read <name>" for an entry
  // becomes ReadFailure's message; anything else stays as it is.
  std::string ReadFailureMessage(const std::vector<Entry>& entries, const std::string& error) const;

  // Turns the inputs into entries sorted by name and the parallel list of
  // their paths (and, when identities is given, of the device and inode of
  // each regular file; zero for the rest); when left_out is given, it gets
  // a note for each pipe, socket or device met in a folder and left out
  // ("docs/pipe: it is a pipe"), sorted.  On failure the outputs are
  // untouched and *error says why.
  static bool Scan(const std::vector<std::string>& inputs, std::vector<Entry>* entries,
                   std::vector<std::filesystem::path>* paths, std::string* error,
                   const std::atomic<bool>* cancel, std::vector<FileIdentity>* identities = nullptr,
                   LeftOutList* left_out = nullptr);
  // Takes out of the lists Scan made (the three in step) every regular
  // file that is `file` (device and inode), whatever its name, each with a
  // note under `why` in *left_out, whose notes stay sorted: a compression
  // stores neither the archive it replaces nor its own partial file when
  // an input holds them.
  static void LeaveOut(const struct stat& file, const LeftOutReason& why, std::vector<Entry>* entries,
                       std::vector<std::filesystem::path>* paths, std::vector<FileIdentity>* identities,
                       LeftOutList* left_out);
  // The scan of one input.
  static bool ListFolder(const std::string& input, std::vector<Entry>* entries,
                         std::vector<std::filesystem::path>* paths, std::string* error,
                         const std::atomic<bool>* cancel,
                         std::vector<FileIdentity>* identities = nullptr, LeftOutList* left_out = nullptr);

 private:
  enum SlotState : uint32_t { kNotStarted = 0, kLoading = 1, kLoaded = 2, kDone = 3 };
  struct Slot {
    uint32_t file = 0;          ///< entry index
    uint64_t count = 0;         ///< announced size
    SlotState state = kNotStarted;
    std::vector<uint8_t> data;  ///< the whole file when loaded
  };

  class FileHandle;

  void ReadAhead();
  bool ReadDirect(uint64_t file, uint64_t offset, uint8_t* dst, uint64_t n);
  // What the scan saw of entry `file`; unknown without identities.
  FileIdentity Expected(uint64_t file) const;
  // Opens entry `file` (OpenInputFileIn); notes why when it fails.
  bool Open(uint64_t file, StdioFile* holder);
  // After a read of entry `file` through *holder that ended at offset
  // `end`: true when it read everything (`read`) and the file is still as
  // the scan saw it; else notes the cause and answers false.
  bool Checked(uint64_t file, StdioFile* holder, bool read, uint64_t end);
  // Notes that the system refused entry `file`, and why (an errno).
  void NoteFailure(uint64_t file, int reason);
  // Notes that entry `file` is not the file the scan saw.
  void NoteChanged(uint64_t file);

  /// A per-entry note meaning "changed"; other notes are errnos, 0 none.
  static constexpr int kChangedNote = -1;

  const std::vector<std::filesystem::path>* paths_;        ///< borrowed
  const std::vector<FileIdentity>* identities_ = nullptr;  ///< borrowed, may be null
  int folder_ = AT_FDCWD;                                  ///< where relative paths start
  std::atomic<uint64_t> changed_file_{~0ull};  ///< the first entry found changed, all ones when none
  /// Per entry: kChangedNote, the errno of a refused open or read, or 0;
  /// the first note of an entry stays.
  std::unique_ptr<std::atomic<int>[]> notes_;
  StdioFile direct_;               ///< in-order reads the read-ahead did not serve
  uint64_t direct_file_ = ~0ull;   ///< the entry direct_ holds
  uint64_t direct_offset_ = 0;     ///< where its next read starts
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Slot> slots_;              ///< one per announced item
  std::vector<uint64_t> prefix_;         ///< bytes before each slot, each counted <= 256 MiB
  std::vector<uint32_t> first_position_; ///< per path: first slot, all ones when none
  uint64_t consumer_ = 0;                ///< slot of the latest in-order read
  uint64_t cursor_ = 0;                  ///< next slot the read-ahead looks at
  uint64_t generation_ = 0;              ///< counts announcements
  std::atomic<bool> stop_{false};
  std::vector<std::thread> threads_;
};

}  // namespace kzel
