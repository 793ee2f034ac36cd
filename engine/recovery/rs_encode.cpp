// \file
// \brief The kit's encoder: r recovery pieces for k data pieces.
//
// With r = 1 the recovery piece is the XOR of the data.  Otherwise the data
// is cut into chunks of T = the smallest power of two not below r pieces;
// each chunk, read as the values of a polynomial of degree below T on its
// own T points, is turned into coefficients by the inverse transform, the
// coefficients of all chunks are summed, and the forward transform evaluates
// the sum on the T recovery points.  The values on all points then satisfy
// sum_x value(x) * x^v = 0 for v < T, the checks of a code that loses
// nothing to any T erasures.  Work: T pieces for the sum, T for one chunk.
#include <cstring>
#include <vector>

#include "engine/recovery/rs_kit.hpp"
#include "engine/recovery/rs_kit_common.hpp"
#include "engine/recovery/rs_transform.hpp"
#include "engine/recovery/rs_vector_ops.hpp"

namespace kzel::rs {
namespace {

void EncodeParity(size_t bytes, unsigned k, const void* const* data, uint8_t* out) {
  std::memcpy(out, data[0], bytes);
  for (unsigned i = 1; i < k; ++i) AddPiece(out, static_cast<const uint8_t*>(data[i]), bytes);
}

// Loads chunk `first`.. of the data into pieces[0..t), zero-padded, and
// turns it into coefficients.
void ChunkCoefficients(size_t bytes, unsigned k, unsigned t, unsigned first, const void* const* data,
                       uint8_t* const* pieces) {
  const unsigned count = k - first < t ? k - first : t;
  for (unsigned i = 0; i < count; ++i) std::memcpy(pieces[i], data[first + i], bytes);
  Ifft(pieces, t, first, count, bytes);
}

}  // namespace

int Encode(uint64_t piece_bytes, unsigned k, unsigned r, unsigned work_count, const void* const* data,
           void* const* work) {
  if (!KitReady()) return kKitNotReady;
  if (!ValidGroup(piece_bytes, k, r) || work_count < EncodeWorkCount(k, r) || data == nullptr ||
      work == nullptr) {
    return kKitBadArguments;
  }
  const size_t bytes = static_cast<size_t>(piece_bytes);
  const std::vector<uint8_t*> piece_list = PieceList(work, work_count);
  uint8_t* const* pieces = piece_list.data();
  if (r == 1) {
    EncodeParity(bytes, k, data, pieces[0]);
    return kKitOk;
  }
  const unsigned t = CeilPowerOfTwo(r);
  uint8_t* const* sum = pieces;
  uint8_t* const* chunk = pieces + t;
  ChunkCoefficients(bytes, k, t, 0, data, sum);
  for (unsigned first = t; first < k; first += t) {
    ChunkCoefficients(bytes, k, t, first, data, chunk);
    for (unsigned i = 0; i < t; ++i) AddPiece(sum[i], chunk[i], bytes);
  }
  Fft(sum, t, RecoveryBase(k, t), r, bytes);
  return kKitOk;
}

}  // namespace kzel::rs
