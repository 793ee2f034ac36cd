// \file
// \brief Recognising an encrypted archive without decrypting anything: the
// header copy and trailer at the end, or the clear header at the start.
//
// Trailer (9 bytes): u32 CRC-32C of the 37-byte header copy before it, the
// copy's length (37), "KZLE".  Only the copy's CRC, its length and its magic
// are checked here; Unlock checks the rest.
#include <cstring>

#include "base/crc32c.hpp"
#include "engine/crypt/crypt_format.hpp"
#include "engine/crypt/decrypting_source.hpp"

namespace kzel {

bool ReadEncryptionTrailer(ArchiveSource& source, std::vector<uint8_t>* copy, uint64_t* tail) {
  const uint64_t size = source.Size();
  if (size < kCryptTailSize) return false;
  uint8_t trailer[kCryptTrailerSize];
  if (!source.ReadAt(size - kCryptTrailerSize, trailer, sizeof(trailer))) return false;
  if (std::memcmp(trailer + 5, kCryptTrailerMagic, sizeof(kCryptTrailerMagic)) != 0 ||
      trailer[4] != kCryptHeaderSize)
    return false;
  uint8_t header[kCryptHeaderSize];
  if (!source.ReadAt(size - kCryptTailSize, header, sizeof(header))) return false;
  if (Crc32c(header, sizeof(header)) != LoadLe32(trailer) || !HasCryptMagic(header)) return false;
  copy->assign(header, header + sizeof(header));
  *tail = kCryptTailSize;
  return true;
}

bool IsEncryptedArchive(ArchiveSource& source) {
  std::vector<uint8_t> copy;
  uint64_t tail = 0;
  if (ReadEncryptionTrailer(source, &copy, &tail)) return true;
  uint8_t start[5];
  return source.Size() >= sizeof(start) && source.ReadAt(0, start, sizeof(start)) &&
         HasCryptMagic(start);
}

bool ReadEncryptionFlags(ArchiveSource& source, bool* password) {
  std::vector<uint8_t> header;
  uint64_t tail = 0;
  if (!ReadEncryptionTrailer(source, &header, &tail)) {
    header.assign(kCryptFlagsOffset + 1, 0);
    if (source.Size() < header.size() || !source.ReadAt(0, header.data(), header.size()) ||
        !HasCryptMagic(header.data()))
      return false;
  }
  if (!HasKnownCryptVersion(header.data())) return false;
  *password = (header[kCryptFlagsOffset] & kCryptFlagPassword) != 0;
  return true;
}

}  // namespace kzel
