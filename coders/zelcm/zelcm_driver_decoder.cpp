// \file
// \brief Decode side of the zelcm Drivers: runs the same model as the encode
// side and writes exactly the requested number of bytes, in 4096-byte
// pieces.  Missing words read as zero, so damaged or short input gives wrong
// bytes, never an error; the codec checks the result.
#include <algorithm>
#include <memory>

#include "coders/zelcm/zelcm_model.hpp"
#include "coders/zelcm/zelcm_range_coder.hpp"
#include "coders/zelcm/zelcm_shape.hpp"

namespace zelcm {
namespace {

constexpr size_t kPiece = 4096;

struct BitDecoder {
  RangeDecoder coder;
  int Code(int, uint32_t p16) { return coder.DecodeBit(p16); }
};

}  // namespace

template <class S>
bool Driver<S>::Decode(kzel::ByteSource& in, kzel::ByteSink& out, uint64_t count) {
  auto model = std::make_unique<Model<S>>(memory_);
  InputWordReader reader(in);
  BitDecoder io{RangeDecoder(&reader)};
  uint8_t piece[kPiece];
  while (count > 0) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(count, kPiece));
    for (size_t i = 0; i < n; ++i) piece[i] = model->CodeByte(io, 0);
    if (!out.Write(piece, n)) return false;
    count -= n;
  }
  return true;
}

template bool Driver<TextShape14>::Decode(kzel::ByteSource&, kzel::ByteSink&, uint64_t);
template bool Driver<BinaryShape14>::Decode(kzel::ByteSource&, kzel::ByteSink&, uint64_t);
template bool Driver<TextShape15>::Decode(kzel::ByteSource&, kzel::ByteSink&, uint64_t);
template bool Driver<BinaryShape15>::Decode(kzel::ByteSource&, kzel::ByteSink&, uint64_t);
template bool Driver<TextShape16>::Decode(kzel::ByteSource&, kzel::ByteSink&, uint64_t);
template bool Driver<BinaryShape16>::Decode(kzel::ByteSource&, kzel::ByteSink&, uint64_t);

}  // namespace zelcm
