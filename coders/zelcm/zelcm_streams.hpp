// \file
// \brief The byte streams and coder interfaces of the zelcm coder.
//
// The coder never sees files or archives: it reads a zelflow::Input and
// writes a zelflow::Output.  A zelcoder::Coder moves bytes from one to the
// other; a zelcoder::Layer is a reversible transform in front of a coder that
// is read as an Input on the encode side and written as an Output on the
// decode side.  Read returns 0 only at the end; a short non-zero result is not
// the end.  Write takes every byte it is given.  Either may throw (the codec
// layer's cancellation, std::bad_alloc); nothing here catches.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zelflow {

class Input {
 public:
  virtual ~Input() = default;
  // Copies at most n bytes to dst; 0 means the input is exhausted.
  virtual size_t Read(void* dst, size_t n) = 0;
  // Sum of all results of Read so far.
  virtual uint64_t BytesRead() = 0;
};

class Output {
 public:
  virtual ~Output() = default;
  // Takes all n bytes.
  virtual void Write(const void* src, size_t n) = 0;
  // Sum of all n passed to Write so far.
  virtual uint64_t BytesWritten() = 0;
};

// An Input over a byte range it does not own.
class MemoryInput final : public Input {
 public:
  MemoryInput(const void* data, size_t n)
      : cur_(static_cast<const uint8_t*>(data)), end_(cur_ + n) {}
  size_t Read(void* dst, size_t n) override;
  uint64_t BytesRead() override { return total_; }

 private:
  const uint8_t* cur_;  ///< next unread byte
  const uint8_t* end_;  ///< one past the last byte
  uint64_t total_ = 0;  ///< bytes handed out so far
};

// An Output that appends to a caller-owned vector; bytes already in the
// vector stay in front and are not counted.
class VectorOutput final : public Output {
 public:
  explicit VectorOutput(std::vector<uint8_t>* target) : target_(target) {}
  void Write(const void* src, size_t n) override;
  uint64_t BytesWritten() override { return total_; }

 private:
  std::vector<uint8_t>* target_;  ///< where bytes are appended
  uint64_t total_ = 0;            ///< bytes appended by this object
};

}  // namespace zelflow

namespace zelcoder {

class Coder {
 public:
  virtual ~Coder() = default;
  // Codes everything readable from in; writes only the coder's words.
  virtual void Encode(zelflow::Input& in, zelflow::Output& out) = 0;
  // Writes exactly count bytes to out; never fails on short or damaged input.
  virtual void Decode(zelflow::Input& in, zelflow::Output& out, uint64_t count) = 0;
};

// A transform that is both an Input (encode side) and an Output (decode
// side) of one object.  After the coder has written everything into it, the
// owner calls Finish once to deliver what the layer still holds.
class Layer : public zelflow::Input, public zelflow::Output {
 public:
  virtual void Finish() = 0;
};

}  // namespace zelcoder
