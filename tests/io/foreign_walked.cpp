/*
 * Runs the reader over an archive and gathers its results in one value; the FIFO variant wraps the
 * same walk with a feeder started before it and joined after.
 */
#include "io/foreign_walked.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <utility>

namespace kzel::test {

ForeignWalked WalkForeign(const std::string& path, const std::string& password, const std::atomic<bool>* cancel) {
  ForeignWalked walked;
  walked.read = ReadForeignArchive(
      {path, &password}, walked.writer,
      {.cancel = cancel, .entries = &walked.entries, .report = &walked.report, .error = &walked.error});
  return walked;
}

ForeignWalked WalkForeignFifo(const std::string& fifo, const std::vector<uint8_t>& bytes, FifoFiller then,
                              uint64_t* filler_taken) {
  if (mkfifo(fifo.c_str(), 0600) != 0) {
    ADD_FAILURE() << "cannot make the FIFO " << fifo;
    // ADD_FAILURE does not end the test, so the caller goes on with read false, an empty error and
    // *filler_taken untouched.
    return {};
  }
  FeedFifo writer(fifo, bytes, std::move(then));
  ForeignWalked walked = WalkForeign(fifo);
  const uint64_t taken = writer.Join();
  if (filler_taken) *filler_taken = taken;
  return walked;
}

}  // namespace kzel::test
