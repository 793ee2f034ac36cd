// \file
// \brief The small entry writers of the engine (counting, collecting,
// comparing) and the entry reader over a collector's files.
//
// The collector refuses a Write for an index it has not begun (no slot)
// instead of trusting its caller.  The comparing writer also checks, at
// Finish, that every file and link of the reference arrived, and that link
// targets are the expected ones: a check of the bytes alone would pass an
// archive that lost a file.
#include "engine/archive/entry_writers.hpp"

#include <algorithm>
#include <cstring>

#include "base/error.hpp"
#include "base/message_text.hpp"

namespace kzel {

// ---- EntryWriter ------------------------------------------------------------

bool EntryWriter::WriteHole(uint64_t index, uint64_t n, std::string* error) {
  // One shared block of zeros serves every hole, so a large gap needs no buffer of its size. A
  // hole of 150000 bytes becomes Writes of 65536, 65536 and 18928; an empty hole makes no call.
  static constexpr uint8_t kZeros[64 << 10] = {};
  while (n > 0) {
    const uint64_t take = std::min<uint64_t>(n, sizeof(kZeros));
    if (!Write(index, kZeros, take, error)) return false;
    n -= take;
  }
  return true;
}

bool EntryWriter::CopyFile(uint64_t /*index*/, const Entry& entry, uint64_t /*source*/,
                           std::string* error) {
  return Fail(error, "cannot write " + EscapedForMessage(entry.name) + ": this writer cannot copy a file");
}

// ---- CountingWriter ---------------------------------------------------------

void CountingWriter::Count(uint64_t n) {
  total_ += n;
  // Relaxed order is enough because the counter carries only a number and publishes no other data.
  // total_ is not atomic, so it relies on the one-thread calling order.
  if (counter_) counter_->fetch_add(n, std::memory_order_relaxed);
}

bool CountingWriter::MakeFolder(const Entry& entry, std::string* error) {
  return inner_.MakeFolder(entry, error);
}
bool CountingWriter::BeginFile(uint64_t index, const Entry& entry, std::string* error) {
  return inner_.BeginFile(index, entry, error);
}
bool CountingWriter::Write(uint64_t index, const uint8_t* data, uint64_t n, std::string* error) {
  if (!inner_.Write(index, data, n, error)) return false;
  Count(n);
  return true;
}
bool CountingWriter::WriteHole(uint64_t index, uint64_t n, std::string* error) {
  // Passed on as a hole, not through the base version, which would turn it into Writes of zeros
  // and lose the gap for the inner writer.
  if (!inner_.WriteHole(index, n, error)) return false;
  Count(n);
  return true;
}
bool CountingWriter::CopyFile(uint64_t index, const Entry& entry, uint64_t source,
                              std::string* error) {
  if (!inner_.CopyFile(index, entry, source, error)) return false;
  // A copy brings no Write, so its full size is added here to keep the total in step with the
  // bytes of the files made.
  Count(entry.size);
  return true;
}
bool CountingWriter::CloseFile(uint64_t index, std::string* error) {
  return inner_.CloseFile(index, error);
}
bool CountingWriter::CommitFile(uint64_t index, std::string* error) {
  return inner_.CommitFile(index, error);
}
void CountingWriter::DropFile(uint64_t index) { inner_.DropFile(index); }
bool CountingWriter::AddLink(const Entry& entry, std::string* error) {
  return inner_.AddLink(entry, error);
}
bool CountingWriter::Finish(std::string* error) { return inner_.Finish(error); }

// ---- MemoryCollector --------------------------------------------------------

void MemoryCollector::Slot(uint64_t index) {
  while (sources_.size() <= index) sources_.push_back(sources_.size());
  // Both vectors grow together to index + 1, and skipped indices get an empty file that is its own
  // source. A first call with index 3 gives sources 0, 1, 2, 3.
  if (files_.size() <= index) files_.resize(index + 1);
}

bool MemoryCollector::BeginFile(uint64_t index, const Entry& /*entry*/, std::string* /*error*/) {
  Slot(index);
  files_[index].clear();
  // Beginning an index again also undoes an earlier copy. The bytes already charged to total_ are
  // not given back.
  sources_[index] = index;
  return true;
}

bool MemoryCollector::Write(uint64_t index, const uint8_t* data, uint64_t n,
                            std::string* error) {
  // Charged before the test, so the refused Write counts too and every later one fails as well.
  // Reaching the budget exactly is still allowed.
  total_ += n;
  if (total_ > budget_) {
    too_large_ = true;
    return Fail(error, "too large for memory");
  }
  // Not begun: a caller fault, refused rather than written out of bounds.
  if (index >= files_.size()) return Fail(error, "a file was written before it was begun");
  files_[index].insert(files_[index].end(), data, data + n);
  return true;
}

bool MemoryCollector::WriteHole(uint64_t index, uint64_t n, std::string* error) {
  // Holes have their own limit, tested before any zero is stored: after one hole of 10 MiB, a
  // second makes 20 MiB and is refused. Accepted holes are charged to the budget too, since the
  // base version calls this class's Write.
  holes_ += n;
  if (holes_ > kMostHoleBytes) {
    too_large_ = true;
    return Fail(error, "too large for memory");
  }
  return EntryWriter::WriteHole(index, n, error);
}

bool MemoryCollector::CopyFile(uint64_t index, const Entry& /*entry*/, uint64_t source,
                               std::string* error) {
  // A file copied onto itself must be refused, because the swap below would free the very bytes it
  // needs.
  if (source >= files_.size() || source == index) return Fail(error, "a file was copied before it was written");
  Slot(index);
  // Swapping with an empty vector releases the memory, whereas clear() would keep the capacity.
  std::vector<uint8_t>().swap(files_[index]);
  // Takes the source's own source, so chains stay flat: if 5 is a copy of 2 and 7 copies 5, then 7
  // reads as 2. MemoryReader relies on this, as it looks up only once.
  sources_[index] = sources_[source];
  return true;
}

void MemoryCollector::DropFile(uint64_t index) {
  // A dropped file's copies keep their bytes: they were committed.
  if (index >= files_.size()) return;
  // Looks through all slots for another index that reads these bytes. Dropping a copy leaves its
  // source's bytes alone, since they lie in another slot.
  for (uint64_t k = 0; k < sources_.size(); ++k)
    if (k != index && sources_[k] == index) return;
  std::vector<uint8_t>().swap(files_[index]);
}

// ---- MemoryReader -----------------------------------------------------------

bool MemoryReader::ReadFile(uint64_t file, uint64_t offset, uint8_t* dst, uint64_t n) {
  if (sources_ && file < sources_->size()) file = (*sources_)[file];
  if (file >= files_->size()) return false;
  const std::vector<uint8_t>& bytes = (*files_)[file];
  // Compared by subtraction because offset + n could wrap around. With 10 bytes, offset 8 and n 3,
  // 3 > 2 refuses the read; the first test keeps the subtraction from going below zero.
  if (offset > bytes.size() || n > bytes.size() - offset) return false;
  if (n) std::memcpy(dst, bytes.data() + offset, n);
  return true;
}

bool MemoryReader::ReadAt(uint64_t file, uint64_t offset, uint8_t* dst, uint64_t n) {
  // Skips the base's lock, since ReadFile changes no state here. This holds only while nobody
  // changes the borrowed vectors.
  return ReadFile(file, offset, dst, n);
}

// ---- CompareWriter ----------------------------------------------------------

CompareWriter::CompareWriter(EntryReader& reference, const std::vector<Entry>& expected)
    : reference_(reference), expected_(expected), seen_(expected.size(), 0) {}

// An index without a record gets an empty one that expects 0 bytes, so a non-empty Write to it
// ends as a mismatch.
CompareWriter::OpenFile& CompareWriter::Record(uint64_t index) { return open_[index]; }

bool CompareWriter::BeginFile(uint64_t index, const Entry& entry, std::string* /*error*/) {
  open_[index] = OpenFile{0, entry.size, entry.name};
  return true;
}

bool CompareWriter::Write(uint64_t index, const uint8_t* data, uint64_t n, std::string* error) {
  OpenFile& file = Record(index);
  // Testing n first keeps expected - n from wrapping. With 10 bytes expected and 8 compared, a
  // Write of 3 fails because 8 > 7.
  if (n <= file.expected && file.position <= file.expected - n) {
    scratch_.resize(n);
    // A failed reference read is reported as a mismatch too. The position moves on only after
    // equal bytes, so reads of a file run front to back as ReadFile requires.
    if (reference_.ReadFile(index, file.position, scratch_.data(), n) &&
        (n == 0 || std::memcmp(scratch_.data(), data, n) == 0)) {
      file.position += n;
      return true;
    }
  }
  return Fail(error, "MISMATCH in " + EscapedForMessage(file.name));
}

bool CompareWriter::CloseFile(uint64_t index, std::string* error) {
  const OpenFile& file = Record(index);
  // Write already refuses surplus bytes, so a difference here means that some are lacking.
  if (file.position == file.expected) return true;
  return Fail(error, "MISMATCH in " + EscapedForMessage(file.name) + " (short)");
}

bool CompareWriter::CommitFile(uint64_t index, std::string* /*error*/) {
  open_.erase(index);
  // Marked only at commit, so a file that was dropped and never committed shows up as missing in
  // Finish.
  if (index < seen_.size()) seen_[index] = 1;
  return true;
}

void CompareWriter::DropFile(uint64_t index) { open_.erase(index); }

bool CompareWriter::AddLink(const Entry& entry, std::string* error) {
  // Links arrive without their index: find the expected link by name.
  for (size_t i = 0; i < expected_.size(); ++i) {
    const Entry& want = expected_[i];
    if (want.link.empty() || want.name != entry.name) continue;
    // The first expected link of that name decides: another target ends the search and fails.
    if (want.link != entry.link) break;
    seen_[i] = 1;
    return true;
  }
  return Fail(error, "MISMATCH in " + EscapedForMessage(entry.name));
}

bool CompareWriter::Finish(std::string* error) {
  for (size_t i = 0; i < expected_.size(); ++i) {
    const Entry& want = expected_[i];
    // Folders are passed over because MakeFolder records nothing, and parts are not required
    // either. Links are, through the mark set in AddLink. Only the first missing entry is named.
    if (want.is_folder || want.is_part || seen_[i]) continue;
    return Fail(error, "MISMATCH in " + EscapedForMessage(want.name) + " (missing)");
  }
  return true;
}

}  // namespace kzel
