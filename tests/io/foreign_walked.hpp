// A walk over a foreign archive into a recording writer, with everything
// it reports kept, for the tests that look at what a walk took.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "io/foreign/foreign_archive.hpp"
#include "io/foreign_fixtures.hpp"
#include "support/feed_fifo.hpp"
#include "support/recording_writer.hpp"

namespace kzel::test {

// What ReadForeignArchive gave: whether it called the archive whole, its
// failure's words, the members taken, its report, and the writer holding
// every file's bytes (writer.committed, by entry index).
struct ForeignWalked {
  bool read = false;
  std::string error;
  std::vector<Entry> entries;
  ForeignReport report;
  RecordingWriter writer;
};

// The walk over the archive at path, with password, looking at cancel.
ForeignWalked WalkForeign(const std::string& path, const std::string& password = kNoPassword,
                          const std::atomic<bool>* cancel = nullptr);

// The walk over a FIFO made at fifo, which a FeedFifo sends bytes and then
// the filler through; *filler_taken (when not null): how many filler bytes
// the walk took before it left the pipe.
ForeignWalked WalkForeignFifo(const std::string& fifo, const std::vector<uint8_t>& bytes, FifoFiller then = {},
                              uint64_t* filler_taken = nullptr);

}  // namespace kzel::test
