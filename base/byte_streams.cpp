// \file
// \brief The in-memory archive: see byte_streams.hpp.
#include "base/byte_streams.hpp"

#include <cstring>

#include "base/checked_math.hpp"

namespace kzel {

// The bytes must not come from this archive's own vector, because growing it can move the storage
// they are read from.
bool MemoryArchive::Write(const void* data, size_t n) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  bytes_.insert(bytes_.end(), p, p + n);
  return true;
}

bool MemoryArchive::WriteAt(uint64_t offset, const void* data, size_t n) {
  // Testing against start_ first keeps the subtraction from wrapping. With start_ 100 and 20 bytes
  // held, offset 110 takes 10 bytes but refuses 11.
  if (offset < start_ || !RangeInside(offset - start_, n, bytes_.size())) return false;
  if (n) std::memcpy(bytes_.data() + (offset - start_), data, n);
  return true;
}

bool MemoryArchive::Truncate(uint64_t size) {
  if (size < start_ || size - start_ > bytes_.size()) return false;
  // With start_ 100, size 105 keeps five bytes.
  bytes_.resize(size - start_);
  return true;
}

bool MemoryArchive::ReadAt(uint64_t offset, void* dst, size_t n) {
  if (offset < start_ || !RangeInside(offset - start_, n, bytes_.size())) return false;
  // An empty vector's data() may be null, which memcpy must not get even for zero bytes.
  if (n) std::memcpy(dst, bytes_.data() + (offset - start_), n);
  return true;
}

}  // namespace kzel
