// \file
// \brief StreamReader: where a region's inverse takes its value streams.
//
// A region's streams are positional: the inverse takes the next stream in the
// order the forward laid them out.  Every request carries a name (the open
// scopes joined with ".", then the stream's own name, e.g. L3.s2.main); the
// name labels the stream and never selects it.  The payload's reader (stream
// layer) derives from this class; tests use a fake that checks the labels.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "mc2/mc2_vec.hpp"

namespace mc2 {

class StreamReader {
 public:
  virtual ~StreamReader();

  // Replaces `values` with the next value stream of the region.
  virtual void ReadValues(CheckedVector<long>& values, std::string_view name) = 0;
  // Replaces `bytes` with the next byte stream (token dictionary contexts).
  virtual void ReadBytes(CheckedVector<uint8_t>& bytes, std::string_view name) = 0;
  // Replaces `words` with the low 32 bits of the next value stream's values,
  // for decoders whose arithmetic wraps at 32 bits: the same stream as
  // ReadValues gives, in half the memory.
  virtual void ReadWords(CheckedVector<uint32_t>& words, std::string_view name);
  // True once a read ran past one of the payload's sections.
  virtual bool Damaged() const = 0;
  // Bytes of decoded text one column may hold: a column never prints more
  // than its block, so the payload's reader bounds it by the block's size.
  virtual uint64_t TextBudget() const { return UINT64_MAX; }
  // Memory a region's decoder is about to allocate for what its streams
  // expand to; the payload's reader refuses it once the region would need
  // more than the block's decode estimate.
  virtual void Charge(uint64_t bytes) { (void)bytes; }

  void OpenScope(std::string scope) { scopes_.push_back(std::move(scope)); }
  void CloseScope() { scopes_.pop_back(); }
  const std::vector<std::string>& Scopes() const { return scopes_; }
  // The open scopes and `name`, joined with ".".
  std::string FullName(std::string_view name) const;

 private:
  std::vector<std::string> scopes_;
};

// Opens a scope for the lifetime of the object; closes it on every exit,
// exceptions included.
class StreamScope {
 public:
  StreamScope(StreamReader& reader, std::string scope) : reader_(reader) { reader_.OpenScope(std::move(scope)); }
  ~StreamScope() { reader_.CloseScope(); }
  StreamScope(const StreamScope&) = delete;
  StreamScope& operator=(const StreamScope&) = delete;

 private:
  StreamReader& reader_;
};

// Replaces `out` with the region's next value stream.
inline void DecodeStreams(CheckedVector<long>& out, StreamReader& reader, std::string_view name) {
  reader.ReadValues(out, name);
}

}  // namespace mc2
