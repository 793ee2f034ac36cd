// \file
// \brief Encode side of the zelcm Drivers: reads the whole Input in 4096-byte
// pieces, codes every byte through the model and writes only the range
// coder's words (the byte count travels in the codec's framing).
#include <memory>

#include "coders/zelcm/zelcm_model.hpp"
#include "coders/zelcm/zelcm_range_coder.hpp"
#include "coders/zelcm/zelcm_shape.hpp"

namespace zeldrive {
namespace {

constexpr size_t kPiece = 4096;

struct BitEncoder {
  zelcoder::RangeEncoder coder;
  int Code(int y, uint32_t p16) {
    coder.EncodeBit(y, p16);
    return y;
  }
};

}  // namespace

template <class S>
void Driver<S>::Encode(zelflow::Input& in, zelflow::Output& out) {
  auto model = std::make_unique<Model<S>>(memory_);
  zelcoder::WordWriter writer(out);
  BitEncoder io{zelcoder::RangeEncoder(&writer)};
  uint8_t piece[kPiece];
  for (size_t got; (got = in.Read(piece, kPiece)) != 0;) {
    for (size_t i = 0; i < got; ++i) model->CodeByte(io, piece[i]);
  }
  io.coder.Finish();
}

template void Driver<TextShape14>::Encode(zelflow::Input&, zelflow::Output&);
template void Driver<BinaryShape14>::Encode(zelflow::Input&, zelflow::Output&);
template void Driver<TextShape15>::Encode(zelflow::Input&, zelflow::Output&);
template void Driver<BinaryShape15>::Encode(zelflow::Input&, zelflow::Output&);
template void Driver<TextShape16>::Encode(zelflow::Input&, zelflow::Output&);
template void Driver<BinaryShape16>::Encode(zelflow::Input&, zelflow::Output&);

}  // namespace zeldrive
