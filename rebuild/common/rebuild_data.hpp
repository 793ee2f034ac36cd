// \file
// \brief The byte encodings of rebuild data (the bytes stored beside a
// re-created stream's decoded content): LEB128 varints, length-prefixed
// runs and a cursor that reads them with a latched ok flag (the two-byte
// form of zlib parameters is in deflate/deflate_params.hpp).
// Stream recipes start with two bytes, the kind and the version; their
// bodies are read field by field in order and must be used up exactly.
//
// Every size read here comes from an archive or a file and is bounded
// before anything is allocated from it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/varint.hpp"

namespace kzel {

// Upper bound of every stream, decoded buffer, expected output and recipe.
constexpr uint64_t kMaxStreamBytes = 1ull << 30;

// Stream recipe kinds (byte 0) and the one version (byte 1).
enum RecipeKind : uint8_t {
  kRecipeCabFolder = 1,
  kRecipeZstdFrame = 2,
  kRecipeGathered = 3,
  kRecipeDeflateWithHeader = 4,
};
constexpr uint8_t kRecipeVersion = 1;

// Appends value as LEB128 (1 to 10 bytes).
inline void AppendVarint(std::vector<uint8_t>* out, uint64_t value) { PutVarint(out, value); }
// Appends the varint n, then the n bytes.
void AppendRun(std::vector<uint8_t>* out, const uint8_t* bytes, size_t n);

// A cursor over rebuild data.  Once a read fails the ok flag stays clear
// and every later read returns zero or nothing.
class Reader {
 public:
  Reader(const uint8_t* data, size_t n) : p_(data), left_(n) {}

  // One varint; 0 and ok cleared when the bytes run out or the tenth byte
  // is above 1.
  uint64_t Varint();
  // A run of at most `maximum` bytes; empty and ok cleared when its length
  // is above the maximum or the bytes left.
  std::vector<uint8_t> Bytes(uint64_t maximum);
  // One byte; 0 and ok cleared when none is left.
  uint8_t Byte();
  // n fixed bytes (a header, a checksum); null and ok cleared when fewer
  // are left.
  const uint8_t* Take(size_t n);

  bool ok() const { return ok_; }
  size_t left() const { return left_; }
  // Ok and every byte used: the end check of every recipe.
  bool Finished() const { return ok_ && left_ == 0; }

 private:
  void Refuse() {
    ok_ = false;
    left_ = 0;
  }

  const uint8_t* p_;
  size_t left_;
  bool ok_ = true;
};

}  // namespace kzel
