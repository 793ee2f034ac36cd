// \file
// \brief The coder and layer interfaces of the zelcm coder.
//
// The coder never sees files or archives: it reads a kzel::ByteSource and
// writes a kzel::ByteSink, on their terms: a read that gives fewer bytes than
// asked for is the end of the source, and a write takes every byte or fails.
// A Coder moves bytes from one to the other; a Layer is a reversible
// transform in front of a coder that is read as a source on the encode side
// and written as a sink on the decode side.  Either may throw (the codec
// layer's cancellation, std::bad_alloc); nothing here catches.
#pragma once

#include <cstdint>

#include "base/byte_streams.hpp"

namespace zelcm {

class Coder {
 public:
  virtual ~Coder() = default;
  // Codes everything in gives; writes only the coder's words.  False when
  // out refuses a write: the coding stops there.
  virtual bool Encode(kzel::ByteSource& in, kzel::ByteSink& out) = 0;
  // Writes exactly count bytes to out; short or damaged input gives wrong
  // bytes, never an error.  False when out refuses a write: the decoding
  // stops there.
  virtual bool Decode(kzel::ByteSource& in, kzel::ByteSink& out, uint64_t count) = 0;
};

// A transform that is both a source (encode side) and a sink (decode side)
// of one object.  After the coder has written everything into it, the owner
// calls Finish once to deliver what the layer still holds.
class Layer : public kzel::ByteSource, public kzel::ByteSink {
 public:
  // Encode side: the bytes Read has handed out so far.
  virtual uint64_t BytesRead() const = 0;
  // Decode side: false when the sink refused a write.
  virtual bool Finish() = 0;
};

}  // namespace zelcm
