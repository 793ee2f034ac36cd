// \file
// \brief Encode side of the zelcm Drivers: reads the whole source in 4096-byte
// pieces (a shorter piece is its last), codes every byte through the model
// and writes only the range coder's words (the byte count travels in the
// codec's framing).
#include <memory>

#include "coders/zelcm/zelcm_model.hpp"
#include "coders/zelcm/zelcm_range_coder.hpp"
#include "coders/zelcm/zelcm_shape.hpp"

namespace zelcm {
namespace {

constexpr size_t kPiece = 4096;

struct BitEncoder {
  RangeEncoder coder;
  int Code(int y, uint32_t p16) {
    coder.EncodeBit(y, p16);
    return y;
  }
};

}  // namespace

template <class S>
bool Driver<S>::Encode(kzel::ByteSource& in, kzel::ByteSink& out) {
  auto model = std::make_unique<Model<S>>(memory_);
  WordWriter writer(out);
  BitEncoder io{RangeEncoder(&writer)};
  uint8_t piece[kPiece];
  size_t got = 0;
  do {
    got = in.Read(piece, kPiece);
    for (size_t i = 0; i < got; ++i) model->CodeByte(io, piece[i]);
  } while (got == kPiece && writer.ok());
  io.coder.Finish();
  return writer.ok();
}

template bool Driver<TextShape14>::Encode(kzel::ByteSource&, kzel::ByteSink&);
template bool Driver<BinaryShape14>::Encode(kzel::ByteSource&, kzel::ByteSink&);
template bool Driver<TextShape15>::Encode(kzel::ByteSource&, kzel::ByteSink&);
template bool Driver<BinaryShape15>::Encode(kzel::ByteSource&, kzel::ByteSink&);
template bool Driver<TextShape16>::Encode(kzel::ByteSource&, kzel::ByteSink&);
template bool Driver<BinaryShape16>::Encode(kzel::ByteSource&, kzel::ByteSink&);

}  // namespace zelcm
