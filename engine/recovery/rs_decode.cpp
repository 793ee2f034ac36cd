// \file
// \brief The kit's decoder: rebuilds lost data pieces from the survivors.
//
// The codewords are the values f(0..N-1) of polynomials f of degree below
// N - T (see rs_kit_common.hpp).  With E the erased points (lost data, lost
// recovery pieces and the recovery points that are never stored) and
// L(x) = product of (x - e) over E, the product L * f has degree below N and
// is known at every point (zero on E), so the inverse transform gives its
// coefficients.  Its derivative at an erased point e is L'(e) f(e), hence
// f(e) = (L f)'(e) / L'(e).  The logarithms of L at the survivors and of L'
// at the erased points come from one XOR-convolution of the erasure set with
// the logarithm table, done with Walsh-Hadamard transforms modulo 65535.
#include <cstring>
#include <vector>

#include "engine/recovery/rs_field.hpp"
#include "engine/recovery/rs_kit.hpp"
#include "engine/recovery/rs_kit_common.hpp"
#include "engine/recovery/rs_transform.hpp"
#include "engine/recovery/rs_vector_ops.hpp"

namespace kzel::rs {
namespace {

// In-place Walsh-Hadamard transform modulo 65535 (without the 1/n).
void WalshHadamard(std::vector<uint32_t>& a) {
  const size_t n = a.size();
  for (size_t half = 1; half < n; half <<= 1) {
    for (size_t s = 0; s < n; s += 2 * half) {
      for (size_t t = s; t < s + half; ++t) {
        const uint32_t u = a[t], v = a[t + half];
        a[t] = (u + v) % kFieldModulus;
        a[t + half] = (u + kFieldModulus - v) % kFieldModulus;
      }
    }
  }
}

// For every point x < n: the sum over erased e of log(x ^ e), with log(0)
// taken as 0 -- log L(x) off E, log L'(x) on E.
std::vector<uint32_t> LocatorLogs(const std::vector<uint8_t>& erased) {
  const size_t n = erased.size();
  const FieldTables& f = Field();
  std::vector<uint32_t> a(n), b(n);
  for (size_t x = 0; x < n; ++x) {
    a[x] = erased[x];
    b[x] = x == 0 ? 0 : f.log[x];
  }
  WalshHadamard(a);
  WalshHadamard(b);
  for (size_t x = 0; x < n; ++x) a[x] = static_cast<uint32_t>(uint64_t{a[x]} * b[x] % kFieldModulus);
  WalshHadamard(a);
  // Divide by n = 2^m: 2^16 = 1 modulo 65535, so 1/n = 2^(16 - m).
  const unsigned shift = kFieldBits - static_cast<unsigned>(__builtin_ctzll(n));
  for (size_t x = 0; x < n; ++x)
    a[x] = static_cast<uint32_t>((uint64_t{a[x]} << shift) % kFieldModulus);
  return a;
}

int DecodeParity(size_t bytes, unsigned k, const void* const* data, const void* const* recovery,
                 uint8_t* const* work) {
  unsigned lost = k;
  for (unsigned i = 0; i < k; ++i) {
    if (data[i] == nullptr) {
      if (lost != k) return kKitTooManyLost;
      lost = i;
    }
  }
  if (lost == k) return kKitOk;
  if (recovery[0] == nullptr) return kKitTooManyLost;
  std::memcpy(work[lost], recovery[0], bytes);
  for (unsigned i = 0; i < k; ++i) {
    if (i != lost) AddPiece(work[lost], static_cast<const uint8_t*>(data[i]), bytes);
  }
  return kKitOk;
}

// The survivor at point x, or null for padding and erased points.
const void* Survivor(unsigned x, unsigned k, unsigned r, unsigned base, const void* const* data,
                     const void* const* recovery) {
  if (x < k) return data[x];
  if (x >= base && x < base + r) return recovery[x - base];
  return nullptr;
}

}  // namespace

int Decode(uint64_t piece_bytes, unsigned k, unsigned r, unsigned work_count, const void* const* data,
           const void* const* recovery, void* const* work) {
  if (!KitReady()) return kKitNotReady;
  if (!ValidGroup(piece_bytes, k, r) || work_count < DecodeWorkCount(k, r) || data == nullptr ||
      recovery == nullptr || work == nullptr) {
    return kKitBadArguments;
  }
  const size_t bytes = static_cast<size_t>(piece_bytes);
  const std::vector<uint8_t*> piece_list = PieceList(work, work_count);
  uint8_t* const* pieces = piece_list.data();
  if (r == 1) return DecodeParity(bytes, k, data, recovery, pieces);

  // The erasure set.
  const unsigned t = CeilPowerOfTwo(r);
  const unsigned base = RecoveryBase(k, t);
  const unsigned n = DecodeWorkCount(k, r);
  std::vector<uint8_t> erased(n, 0);
  unsigned lost_data = 0, erased_count = 0;
  for (unsigned i = 0; i < k; ++i) {
    erased[i] = data[i] == nullptr;
    lost_data += erased[i];
  }
  for (unsigned j = 0; j < t; ++j) erased[base + j] = j >= r || recovery[j] == nullptr;
  for (unsigned x = 0; x < n; ++x) erased_count += erased[x];
  if (lost_data == 0) return kKitOk;
  if (erased_count > t) return kKitTooManyLost;

  // Values of L * f at every point; zero at erased points and padding.
  const std::vector<uint32_t> logs = LocatorLogs(erased);
  const unsigned filled = base + t;
  for (unsigned x = 0; x < filled; ++x) {
    const void* value = erased[x] ? nullptr : Survivor(x, k, r, base, data, recovery);
    if (value == nullptr) {
      std::memset(pieces[x], 0, bytes);
      continue;
    }
    MulTable scale;
    MakeMulTable(FieldExp(logs[x]), &scale);
    MulPiece(pieces[x], static_cast<const uint8_t*>(value), scale, bytes);
  }
  // (L f)' at the data points, then divide by L' at the lost ones.
  Ifft(pieces, n, 0, filled, bytes);
  FormalDerivative(pieces, n, bytes);
  Fft(pieces, n, 0, k, bytes);
  for (unsigned i = 0; i < k; ++i) {
    if (!erased[i]) continue;
    MulTable scale;
    MakeMulTable(FieldExp(kFieldModulus - logs[i]), &scale);
    MulPiece(pieces[i], pieces[i], scale, bytes);
  }
  return kKitOk;
}

}  // namespace kzel::rs
