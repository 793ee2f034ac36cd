// \file
// \brief The entry writer decompression puts in front of its caller's
// writer: files stored as a skeleton plus parts (decoded embedded streams)
// are made again from their recipe once their last part is committed,
// checked against the recipe's CRC-32C and written whole, with their
// duplicates, through this same writer.  Every other call passes through.
//
// Parts never reach the caller: their bytes are held in memory from
// BeginFile until their file is written.  With one thread a file is made
// inside the CommitFile of its last part; with more, each make runs on a
// task of its own, at most `threads` at once, and finished makes are
// written by the decompression thread in WaitMakes.  Inside one make the
// recipe's streams are re-created in parallel.  Up-front reservations are
// capped (a part's size comes from the archive), and no exception of a
// task or a re-creation leaves the writer.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/archive/archive_records.hpp"
#include "engine/archive/entry_writers.hpp"

namespace kzel {

// The stream re-creations a rebuild calls, in one table so a test can run
// them over stand-ins.  Production code always uses SystemRecreation().
struct RecreationOps {
  bool (*deflate_with)(const uint8_t* data, size_t n, const DeflateParams& params,
                       std::function<bool(const uint8_t*, size_t)>& sink);
  bool (*kit_rebuild)(const std::vector<uint8_t>& decoded, const uint8_t* data, size_t n,
                      std::vector<uint8_t>* out);
  bool (*rebuild_streams)(const std::vector<uint8_t>& input, const uint8_t* data, size_t n,
                          uint64_t expected, std::vector<uint8_t>* out,
                          const std::atomic<bool>* cancel);
};
const RecreationOps& SystemRecreation();

class RebuildWriter final : public EntryWriter {
 public:
  using Pieces = std::vector<std::vector<uint8_t>>;

  // One asynchronous make.
  struct Rebuilt {
    uint64_t recipe = 0;
    bool ok = false;            ///< Remake's result
    Pieces pieces;              ///< one per segment
    bool done = false;          ///< the task has ended (set under the mutex)
    std::future<void> future;
  };

  RebuildWriter(EntryWriter& inner, const std::vector<Entry>& entries,
                const std::vector<Recipe>& recipes,
                const std::vector<std::vector<uint32_t>>& duplicates, int threads,
                std::atomic<uint64_t>* progress, const std::atomic<bool>* cancel,
                const RecreationOps& ops = SystemRecreation());
  ~RebuildWriter() override;

  bool MakeFolder(const Entry& entry, std::string* error) override;
  bool BeginFile(uint64_t index, const Entry& entry, std::string* error) override;
  bool Write(uint64_t index, const uint8_t* data, uint64_t n, std::string* error) override;
  bool CloseFile(uint64_t index, std::string* error) override;
  bool CommitFile(uint64_t index, std::string* error) override;
  void DropFile(uint64_t index) override;
  bool AddLink(const Entry& entry, std::string* error) override;

  // Makes and writes the file of recipe r, whose parts are all in; false
  // with "cancelled" once the cancel flag is set.
  bool Make(uint64_t r, std::string* error);
  // Re-creates recipe r's streams into pieces (one per segment); writes
  // nothing.  Safe on any thread.
  bool Remake(uint64_t r, Pieces* pieces) const;
  // Assembles the file from skeleton and pieces and writes it and its
  // duplicates.
  bool WriteRebuilt(uint64_t r, Pieces& pieces, std::string* error);
  // Writes every finished make and waits until at most `limit` remain;
  // false with "cancelled" once the cancel flag is set, leaving the makes
  // not yet written unwritten.
  bool WaitMakes(std::string* error, uint64_t limit);

  // Parts of each recipe not yet committed.
  const std::vector<uint64_t>& outstanding() const { return outstanding_; }

 private:
  bool IsPart(uint64_t index) const { return index < entries_.size() && entries_[index].is_part; }
  bool Cancelled() const { return cancel_ && cancel_->load(std::memory_order_relaxed); }
  std::string MakeFailure(uint64_t r) const;
  std::string StreamFailure(uint64_t r) const;  ///< MakeFailure, when a re-creation failed
  bool RemakeSegment(const Recipe& recipe, size_t i, uint64_t skeleton_offset, uint64_t expected,
                     std::vector<uint8_t>* piece) const;
  // The failure path of WriteRebuilt: gives up the targets begun so far.
  void DropParts(const std::vector<uint32_t>& begun);

  EntryWriter& inner_;
  const std::vector<Entry>& entries_;
  const std::vector<Recipe>& recipes_;
  const std::vector<std::vector<uint32_t>>& duplicates_;
  const int threads_;
  std::atomic<uint64_t>* progress_;
  const std::atomic<bool>* cancel_;
  const RecreationOps& ops_;
  std::vector<uint64_t> recipe_of_;      ///< per entry: its recipe, or all ones
  std::vector<std::vector<uint8_t>> parts_;  ///< per entry: held part bytes
  std::vector<uint64_t> outstanding_;    ///< per recipe
  std::mutex mutex_;                     ///< guards the done flags of makes_
  std::condition_variable finished_;
  std::deque<std::unique_ptr<Rebuilt>> makes_;
};

}  // namespace kzel
