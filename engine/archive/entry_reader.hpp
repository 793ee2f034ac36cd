// \file
// \brief The interface through which the engine reads the contents of the
// entries it archives, by entry index.
//
// Implemented by the disk reader, kzel::MemoryReader (entry_writers.hpp) and
// kzel::PartsReader (parts_reader.hpp).  Indices, offsets and sizes are u64.
// ReadFile is the sequential path: one thread at a time, each file front to
// back in the order given to Announce last, so an implementation may read
// ahead and drop what has been read.  ReadAt and handles are random access
// from any number of threads and never consume read-ahead copies.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace kzel {

// One item of a reading order: an entry index and its size in bytes.
struct ReadOrderItem {
  uint32_t file = 0;  ///< entry index
  uint64_t size = 0;  ///< the entry's size
};

// The order in which ReadFile will be called, handed to Announce.
using ReadOrder = std::vector<ReadOrderItem>;

class EntryReader {
 public:
  // An open entry for repeated random reads; owned by the caller of
  // OpenFile and must not outlive its reader.
  class Handle {
   public:
    virtual ~Handle() = default;
    // The same bytes as the reader's ReadAt on the handle's file.
    virtual bool ReadAt(uint64_t offset, uint8_t* dst, uint64_t n) = 0;
  };

  virtual ~EntryReader() = default;

  // Copies exactly n bytes of entry `file` from offset to dst; false when
  // they cannot all be read (the file is shorter than offset + n, or it
  // cannot be read).  Sequential: see the file comment.
  virtual bool ReadFile(uint64_t file, uint64_t offset, uint8_t* dst, uint64_t n) = 0;

  // The same bytes in any order from any thread.  The base locks this
  // reader's mutex and calls ReadFile.
  virtual bool ReadAt(uint64_t file, uint64_t offset, uint8_t* dst, uint64_t n);

  // The order in which ReadFile will read; a reader may read ahead along
  // it.  The base does nothing.
  virtual void Announce(ReadOrder order);

  // A handle for random reads of one file, or null when the file cannot be
  // opened (callers treat null as a failed read).  The base returns a
  // handle that forwards to this reader's ReadAt.
  virtual std::unique_ptr<Handle> OpenFile(uint64_t file);

  // The message for a failed read of entry `file`, whose name is `name`:
  // "cannot read <name>", with the reason the reader learned for that very
  // entry (": permission denied"), or "<name> changed while it was read"
  // when the reader found it replaced or rewritten since its size was
  // taken.  Every caller that reports a failed read asks here, so the text
  // does not depend on which reader or stage met the file first.  The name
  // is shown escaped (EscapedForMessage).  The base knows no reason.
  virtual std::string ReadFailure(uint64_t file, const std::string& name) const;

 private:
  std::mutex mutex_;  ///< serialises the base ReadAt
};

}  // namespace kzel
