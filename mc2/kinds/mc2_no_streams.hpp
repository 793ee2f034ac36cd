// \file
// \brief NoStreams: the stream reader of a forward's TokenContext.
//
// The forwards lay out their context with the inverses' own row-map code,
// which charges what it sizes to the context's reader; encoding reads no
// stream, so this reader takes the charges and refuses every read.
#pragma once

#include "mc2/mc2_stream_reader.hpp"
#include "mc2/mc2_vec.hpp"

namespace mc2 {

class NoStreams : public StreamReader {
 public:
  void ReadValues(CheckedVector<long>&, std::string_view) override { RaiseRuntimeError("no stream to read"); }
  void ReadBytes(CheckedVector<uint8_t>&, std::string_view) override { RaiseRuntimeError("no stream to read"); }
  bool Damaged() const override { return false; }
};

}  // namespace mc2
