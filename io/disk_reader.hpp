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
// the scan saw (same device and inode) when the scan's identities are
// given.  Anything else in its place fails the read, and the reader
// remembers the entry, so the failure can name it.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/archive/archive_records.hpp"
#include "engine/archive/entry_reader.hpp"
#include "io/file_helpers.hpp"

namespace kzel {

class DiskReader final : public EntryReader {
 public:
  // paths must outlive the reader; entry i is read from (*paths)[i].
  // identities (may be null; must outlive the reader too) holds what the
  // scan saw at each path.
  explicit DiskReader(const std::vector<std::filesystem::path>* paths,
                      const std::vector<FileIdentity>* identities = nullptr)
      : paths_(paths), identities_(identities) {}
  ~DiskReader() override;

  bool ReadFile(uint64_t file, uint64_t offset, uint8_t* dst, uint64_t n) override;
  bool ReadAt(uint64_t file, uint64_t offset, uint8_t* dst, uint64_t n) override;
  void Announce(ReadOrder order) override;
  std::unique_ptr<Handle> OpenFile(uint64_t file) override;

  // The message for a compression over this reader that failed with
  // `error`: when the failed read met an input replaced since the scan (or
  // no longer a regular file), "<name> changed while it was read"; when it
  // met an input the system refused to open or read, error with the
  // system's reason ("cannot read a.txt: permission denied"); otherwise
  // error as it is.
  std::string ReadFailureMessage(const std::vector<Entry>& entries, const std::string& error) const;

  // Turns the inputs into entries sorted by name and the parallel list of
  // their paths (and, when identities is given, of the device and inode of
  // each regular file; zero for the rest); on failure the outputs are
  // untouched and *error says why.
  static bool Scan(const std::vector<std::string>& inputs, std::vector<Entry>* entries,
                   std::vector<std::filesystem::path>* paths, std::string* error,
                   const std::atomic<bool>* cancel, std::vector<FileIdentity>* identities = nullptr);
  // The scan of one input.
  static bool ListFolder(const std::string& input, std::vector<Entry>* entries,
                         std::vector<std::filesystem::path>* paths, std::string* error,
                         const std::atomic<bool>* cancel,
                         std::vector<FileIdentity>* identities = nullptr);

 private:
  enum SlotState : uint32_t { kNotStarted = 0, kLoading = 1, kLoaded = 2, kDone = 3 };
  struct Slot {
    uint32_t file = 0;          ///< entry index
    uint64_t count = 0;         ///< announced size
    SlotState state = kNotStarted;
    std::vector<uint8_t> data;  ///< the whole file when loaded
  };

  void ReadAhead();
  bool ReadDirect(uint64_t file, uint64_t offset, uint8_t* dst, uint64_t n);
  // Opens entry `file` (OpenInputFile); notes it when it changed.
  bool Open(uint64_t file, StdioFile* holder);
  // Notes the first entry whose open or read the system refused, and why.
  void NoteFailure(uint64_t file, int reason);

  const std::vector<std::filesystem::path>* paths_;        ///< borrowed
  const std::vector<FileIdentity>* identities_ = nullptr;  ///< borrowed, may be null
  std::atomic<uint64_t> changed_file_{~0ull};  ///< the first entry found changed, all ones when none
  mutable std::mutex failure_mutex_;
  uint64_t failed_file_ = ~0ull;   ///< the first entry the system refused, all ones when none
  int failed_reason_ = 0;          ///< its errno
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
