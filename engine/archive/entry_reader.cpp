// \file
// \brief The default operations of an entry reader: a locked ReadAt over
// ReadFile, an Announce that ignores the order, a handle that forwards to
// ReadAt, and a read failure without a reason.
#include "engine/archive/entry_reader.hpp"

#include "base/message_text.hpp"

namespace kzel {
namespace {

// The base handle: every read goes to the reader's ReadAt.
class Through final : public EntryReader::Handle {
 public:
  Through(EntryReader* reader, uint64_t file) : reader_(reader), file_(file) {}
  bool ReadAt(uint64_t offset, uint8_t* dst, uint64_t n) override {
    return reader_->ReadAt(file_, offset, dst, n);
  }

 private:
  EntryReader* reader_;  ///< not owned
  uint64_t file_;        ///< entry index
};

}  // namespace

bool EntryReader::ReadAt(uint64_t file, uint64_t offset, uint8_t* dst, uint64_t n) {
  std::lock_guard<std::mutex> lock(mutex_);
  return ReadFile(file, offset, dst, n);
}

void EntryReader::Announce(ReadOrder /*order*/) {}

std::string EntryReader::ReadFailure(uint64_t /*file*/, const std::string& name) const {
  return "cannot read " + EscapedForMessage(name);
}

std::unique_ptr<EntryReader::Handle> EntryReader::OpenFile(uint64_t file) {
  return std::make_unique<Through>(this, file);
}

}  // namespace kzel
