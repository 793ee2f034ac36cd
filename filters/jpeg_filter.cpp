// \file
// \brief FilterKind::kJpeg: JPEG images stored in a smaller lossless
// recompressed form from which the file is rebuilt byte for byte.  The
// recompressed form is kept only when it is smaller than the file and
// decodes back to it exactly; otherwise the file is stored behind the form
// byte 0.  Decoding stops as soon as the output would pass the expected
// size, and refuses images whose pixel count is out of proportion to it.
#include <algorithm>

#include "filters/buffer_filter.hpp"
#include "filters/jpeg_lossless.hpp"

namespace kzel {
namespace {

// Where a sink appends and how far it may go.
struct VectorTarget {
  std::vector<uint8_t>* out;
  uint64_t limit;
};

// Pixels a JPEG of e bytes may declare: generous for real photographs
// (a few pixels per byte) and for flat images, yet bounded.
uint64_t PixelBudget(uint64_t expected_size) {
  constexpr uint64_t kFloor = uint64_t{1} << 22;
  constexpr uint64_t kPerByte = 64;
  return expected_size > (UINT64_MAX - kFloor) / kPerByte ? UINT64_MAX : kFloor + kPerByte * expected_size;
}

bool StartsLikeJpeg(const uint8_t* data, uint64_t n) {
  return n > 3 && data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF;
}

bool Recompress(const uint8_t* data, uint64_t n, std::vector<uint8_t>* out) {
  out->reserve(n);
  VectorTarget target{out, UINT64_MAX};
  return jpeg::EncodeLossless(n, data, &target, AppendToVector) == 1;
}

bool Rebuild(const uint8_t* packed, uint64_t m, uint64_t expected_size, std::vector<uint8_t>* out) {
  out->clear();
  VectorTarget target{out, expected_size};  // the kit hands over the JPEG in one piece
  return jpeg::DecodeLossless(m, packed, expected_size, PixelBudget(expected_size), &target, AppendToVector) == 1 &&
         out->size() == expected_size;
}

}  // namespace

size_t AppendToVector(void* user, const uint8_t* chunk, size_t length) {
  VectorTarget* target = static_cast<VectorTarget*>(user);
  if (length == 0) return 0;
  if (length > target->limit - target->out->size()) return 0;  // would pass the expected size
  target->out->insert(target->out->end(), chunk, chunk + length);
  return length;
}

bool HasJpegExtension(const std::string& name) {
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos || name.find_first_of("/\\", dot) != std::string::npos) return false;
  std::string ext = name.substr(dot + 1);
  for (char& c : ext) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return ext == "jpg" || ext == "jpeg" || ext == "jpe" || ext == "jfif";
}

bool IsJpeg(const uint8_t* data, uint64_t n) { return StartsLikeJpeg(data, n); }

void JpegFilterEncode(const uint8_t* data, uint64_t n, std::vector<uint8_t>* out) {
  std::vector<uint8_t> packed, rebuilt;
  if (StartsLikeJpeg(data, n) && Recompress(data, n, &packed) && packed.size() < n &&
      Rebuild(packed.data(), packed.size(), n, &rebuilt) && std::equal(rebuilt.begin(), rebuilt.end(), data)) {
    out->assign(1, 1);
    out->insert(out->end(), packed.begin(), packed.end());
    return;
  }
  StoreUnchanged(data, n, out);
}

bool JpegTransform(const uint8_t* data, uint64_t n, std::vector<uint8_t>* out) {
  out->clear();
  return StartsLikeJpeg(data, n) && Recompress(data, n, out);
}

bool JpegFilterDecode(const uint8_t* data, uint64_t m, uint64_t expected_size, std::vector<uint8_t>* out) {
  if (m == 0) return false;
  if (data[0] == 0) return DecodeStored(data, m, expected_size, out);
  if (data[0] != 1) return false;
  return Rebuild(data + 1, m - 1, expected_size, out);
}

}  // namespace kzel
