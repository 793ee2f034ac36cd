// \file
// \brief The entry reader every compression stage reads through: it wraps
// the caller's reader and adds part entries (decoded embedded streams held
// in memory) and held copies (whole files an earlier stage read anyway,
// kept within a byte budget so the block pipeline need not read them
// again).
//
// A held copy is freed once ReadFile has read it to its end; ReadAt and
// handles never free one.  Offers are counted against the budget and never
// given back, so once one offer is refused every later one is too.  The
// inner reader's Announce, and its OpenFile while copies are held, run
// under this reader's mutex: the inner reader must not call back into it.
#pragma once

#include <atomic>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <vector>

#include "engine/archive/entry_reader.hpp"

namespace kzel {

class PartsReader final : public EntryReader {
 public:
  explicit PartsReader(EntryReader& inner) : inner_(inner) {}

  bool ReadFile(uint64_t file, uint64_t offset, uint8_t* dst, uint64_t n) override;
  bool ReadAt(uint64_t file, uint64_t offset, uint8_t* dst, uint64_t n) override;
  void Announce(ReadOrder order) override;
  std::unique_ptr<Handle> OpenFile(uint64_t file) override;
  // The inner reader's message for the caller's files; parts never fail.
  std::string ReadFailure(uint64_t file, const std::string& name) const override;

  // Offers a whole copy of caller's file `file`.  Taken (moved from) only
  // when accepted; a refused offer leaves `bytes` as it was.
  void Hold(uint64_t file, std::vector<uint8_t>&& bytes);

  // Set by the compressor while no stage runs (see the file comment).
  uint64_t first_part = std::numeric_limits<uint64_t>::max();  ///< index of the first part entry
  std::vector<std::vector<uint8_t>> parts;  ///< part entry i is parts[i - first_part]
  std::vector<std::vector<uint8_t>> held;   ///< held copies by entry index (set under mutex())
  std::vector<uint8_t> held_flags;          ///< 1 while held[i] is valid
  uint64_t hold_budget = 0;                 ///< most bytes all offers together may bring

  std::mutex& mutex() { return mutex_; }

 private:
  class PartHandle;
  class HeldHandle;
  // Copies from part entry `file`; false outside it.
  bool ReadPart(uint64_t file, uint64_t offset, uint8_t* dst, uint64_t n) const;
  // Copies from a held copy when there is one covering the range; frees it
  // when `consume` and the read reaches its end.
  bool ReadHeld(uint64_t file, uint64_t offset, uint8_t* dst, uint64_t n, bool consume);

  EntryReader& inner_;                  ///< the caller's reader; not owned
  std::mutex mutex_;                    ///< guards held and held_flags
  std::atomic<uint64_t> offered_{0};    ///< bytes of every offer so far
  std::atomic<bool> any_held_{false};   ///< some offer was accepted
};

// The entry range reader: reads of one entry through an open handle,
// bounded by the entry's size (content classification's view of a file
// beyond its sample).
inline auto EntryRangeReader(EntryReader::Handle* handle, uint64_t size) {
  return [handle, size](uint64_t offset, uint8_t* dst, uint64_t n) -> bool {
    if (offset > size || n > size - offset) return false;
    return handle->ReadAt(offset, dst, n);
  };
}

}  // namespace kzel
