// \file
// \brief PartsReader: part entries from memory, held copies within a
// budget, everything else through the caller's reader.
#include "engine/compress/parts_reader.hpp"

#include <cstring>

namespace kzel {

// Reads a part entry; finds the part through the reader on every read.
class PartsReader::PartHandle final : public EntryReader::Handle {
 public:
  // The reader is borrowed and must outlive the handle.
  PartHandle(PartsReader* reader, uint64_t file) : reader_(reader), file_(file) {}
  bool ReadAt(uint64_t offset, uint8_t* dst, uint64_t n) override {
    return reader_->ReadPart(file_, offset, dst, n);
  }

 private:
  PartsReader* reader_;
  uint64_t file_;
};

// Reads a held file from its copy while it lasts, then through the inner
// reader.
class PartsReader::HeldHandle final : public EntryReader::Handle {
 public:
  HeldHandle(PartsReader* reader, uint64_t file) : reader_(reader), file_(file) {}
  bool ReadAt(uint64_t offset, uint8_t* dst, uint64_t n) override {
    // Passes false for consume because a handle may come back to an earlier offset. If ReadFile
    // frees the copy between two reads, the next one falls through to the inner reader.
    if (reader_->ReadHeld(file_, offset, dst, n, false)) return true;
    return reader_->inner_.ReadAt(file_, offset, dst, n);
  }

 private:
  PartsReader* reader_;
  uint64_t file_;
};

bool PartsReader::ReadPart(uint64_t file, uint64_t offset, uint8_t* dst, uint64_t n) const {
  // An index below first_part wraps to a huge value and fails the size test: 9 - 10 gives 2^64 -
  // 1.
  const uint64_t part = file - first_part;
  if (part >= parts.size()) return false;
  const std::vector<uint8_t>& bytes = parts[part];
  // Comparing n with the bytes left avoids overflow in offset + n. With 100 bytes and offset 90, n
  // = 10 passes and 11 fails; there are no short reads.
  if (offset > bytes.size() || n > bytes.size() - offset) return false;
  if (n) std::memcpy(dst, bytes.data() + offset, n);
  return true;
}

bool PartsReader::ReadHeld(uint64_t file, uint64_t offset, uint8_t* dst, uint64_t n,
                           bool consume) {
  // Skips the mutex while nothing has been held. The acquire pairs with the release store in Hold.
  if (!any_held_.load(std::memory_order_acquire)) return false;
  std::lock_guard<std::mutex> lock(mutex_);
  if (file >= held_flags.size() || file >= held.size() || held_flags[file] != 1) return false;
  std::vector<uint8_t>& copy = held[file];
  if (offset > copy.size() || n > copy.size() - offset) return false;
  if (n) std::memcpy(dst, copy.data() + offset, n);
  // A consuming read that reaches the end frees the copy: of 100 bytes, reading 60 at 0 keeps it,
  // then 40 at 60 drops it.
  if (consume && offset + n == copy.size()) {
    // Swapping with an empty vector gives the memory back, where clear() would keep the capacity.
    std::vector<uint8_t>().swap(copy);
    held_flags[file] = 0;
  }
  return true;
}

bool PartsReader::ReadFile(uint64_t file, uint64_t offset, uint8_t* dst, uint64_t n) {
  if (file >= first_part) return ReadPart(file, offset, dst, n);
  // Consumes the copy, unlike ReadAt, so a later read of the same file goes to the inner reader.
  if (ReadHeld(file, offset, dst, n, true)) return true;
  return inner_.ReadFile(file, offset, dst, n);
}

bool PartsReader::ReadAt(uint64_t file, uint64_t offset, uint8_t* dst, uint64_t n) {
  if (file >= first_part) return ReadPart(file, offset, dst, n);
  if (ReadHeld(file, offset, dst, n, false)) return true;
  return inner_.ReadAt(file, offset, dst, n);
}

void PartsReader::Announce(ReadOrder order) {
  std::lock_guard<std::mutex> lock(mutex_);
  ReadOrder rest;
  rest.reserve(order.size());
  for (const ReadOrderItem& item : order) {
    // Parts and held files are served here, so the inner reader is told only of reads that should
    // reach it, in their original order.
    if (item.file >= first_part) continue;
    if (item.file < held_flags.size() && held_flags[item.file] == 1) continue;
    rest.push_back(item);
  }
  inner_.Announce(std::move(rest));
}

std::unique_ptr<EntryReader::Handle> PartsReader::OpenFile(uint64_t file) {
  if (file >= first_part) return std::make_unique<PartHandle>(this, file);
  if (any_held_.load(std::memory_order_acquire)) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (file < held_flags.size() && held_flags[file] == 1)
      return std::make_unique<HeldHandle>(this, file);
    return inner_.OpenFile(file);
  }
  return inner_.OpenFile(file);
}

std::string PartsReader::ReadFailure(uint64_t file, const std::string& name) const {
  // The inner reader does not know part indices, so the base class words the failure.
  if (file >= first_part) return EntryReader::ReadFailure(file, name);
  return inner_.ReadFailure(file, name);
}

void PartsReader::Hold(uint64_t file, std::vector<uint8_t>&& bytes) {
  if (file >= first_part) return;
  // Counts every byte offered, refused or later freed ones too. With a budget of 100, offers of
  // 60, 50 and 30 keep only the first, as the total runs 60, 110, 140.
  const uint64_t total = offered_.fetch_add(bytes.size()) + bytes.size();
  if (total > hold_budget) return;
  std::lock_guard<std::mutex> lock(mutex_);
  if (file >= held.size() || file >= held_flags.size()) return;
  held[file] = std::move(bytes);
  held_flags[file] = 1;
  // Set after the copy and its flag are in place, so readers that see it go on to take the mutex
  // and find them.
  any_held_.store(true, std::memory_order_release);
}

}  // namespace kzel
