/*
 * Supplies a table of simple filters whose effects a test can work out by hand. The in-place ones
 * undo themselves, so one function can serve both directions. The buffer filter puts a marker byte
 * before its output, and its decoder uses that to choose how to restore the bytes.
 */
#include "support/filter_stand_ins.hpp"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace kzel::test {
namespace {

void XorDotNet(uint8_t* data, uint64_t n) {
  for (size_t i = 0; i < n; ++i) data[i] ^= 0x5A;
}
bool CheckedDotNet(uint8_t* data, uint64_t n) {
  // Checked before any change, so a refused buffer keeps its bytes.
  if (n >= 4 && std::memcmp(data, "FAIL", 4) == 0) return false;
  XorDotNet(data, n);
  return true;
}
void Reverse(uint8_t* data, size_t n) { std::reverse(data, data + n); }

bool Transform(const uint8_t* data, uint64_t n, std::vector<uint8_t>* out) {
  out->assign(data, data + n);
  std::reverse(out->begin(), out->end());
  out->push_back(0xEE);
  return true;
}
// The leading 1 marks transformed bytes: 10 20 30 becomes 1 30 20 10 0xEE.
void Encode(const uint8_t* data, uint64_t n, std::vector<uint8_t>* out) {
  std::vector<uint8_t> t;
  Transform(data, n, &t);
  out->assign(1, 1);
  out->insert(out->end(), t.begin(), t.end());
}
bool Decode(const uint8_t* src, uint64_t n, uint64_t expected, std::vector<uint8_t>* out) {
  if (expected == 7777) throw std::runtime_error("stand-in decode fails");
  if (n == 0) return false;
  // A leading 0 means that the rest is stored as it is.
  if (src[0] == 0) {
    out->assign(src + 1, src + n);
  } else if (src[0] == 1 && n >= 2 && src[n - 1] == 0xEE) {
    out->assign(src + 1, src + n - 1);
    std::reverse(out->begin(), out->end());
  } else {
    return false;
  }
  // out is already filled when the size turns out wrong, so callers must go by the result.
  return out->size() == expected;
}

const BufferFilter kStandInBuffer = {Encode, Transform, Decode};

}  // namespace

const FileFilterOps& StandInFileFilters() {
  static const FileFilterOps ops = {CheckedDotNet, XorDotNet, Reverse, Reverse, &kStandInBuffer,
                                    &kStandInBuffer};
  return ops;
}

}  // namespace kzel::test
