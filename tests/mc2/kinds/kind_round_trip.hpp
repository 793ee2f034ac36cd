// Round trips of region kinds for the tests: a kind's forward, then its
// inverse fed the same streams in order (the stream layer left out), and the
// same through a whole MC2 block (program bytes, coded streams, the decoder
// unit's check entry).
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "mc2/decoder/mc2_kinds.hpp"
#include "mc2/decoder/mc2_prog_reader.hpp"
#include "mc2/kinds/mc2_kind_writers.hpp"
#include "mc2/mc2_objects.hpp"
#include "mc2/mc2_stream_reader.hpp"
#include "support/mc2_block_fixtures.hpp"
#include "support/mc2_in_order_streams.hpp"
#include "support/mc2_stream_writer.hpp"
#include "support/mc2_test_encoder.hpp"

namespace mc2test {

inline Streams forward_streams(uint32_t kind, const mc2::RegionProgram& program, const Bytes& data) {
  Streams streams;
  mc2::KindWriterById(kind).Forward(TestEncoder(), program, data.data(), data.size(), streams);
  return streams;
}

// The forward's streams through the inverse: "" when they give `data` back
// with every stream taken, else what went wrong.
inline std::string stream_round_trip(uint32_t kind, const mc2::RegionProgram& program, const Bytes& data) {
  const Streams streams = forward_streams(kind, program, data);
  InOrderStreams reader(streams);
  Bytes out(data.size(), 0xEE);
  const std::string error = ErrorOf([&] { mc2::KindById(kind).Inverse(program, reader, out.data(), out.size()); });
  if (!error.empty()) return error;
  if (reader.Left() != 0) return std::to_string(reader.Left()) + " streams left";
  return out == data ? "" : "(decoded other bytes)";
}

// The region as a whole block: `body` as its program body, the forward's
// streams coded by the test stream writer; "" when the decoder gives `data`
// back.
inline std::string block_round_trip(uint8_t kind, const Bytes& body, const mc2::RegionProgram& program,
                                    const Bytes& data) {
  const Streams streams = forward_streams(kind, program, data);
  StreamSetWriter writer;
  for (const mc2::CheckedVector<long>& s : streams) writer.Stream(Values(s.begin(), s.end()));
  return DecodeError(SingleRegionBlock(kind, body, data.size(), writer), data);
}

// The body a kind writes for a program, and the program read back from it.
inline Bytes written_body(uint32_t kind, const mc2::RegionProgram& program) {
  mc2::CheckedVector<uint8_t> out;
  mc2::KindWriterById(kind).Write(program, out);
  return Bytes(out.begin(), out.end());
}

inline std::shared_ptr<mc2::RegionProgram> parsed(uint32_t kind, const Bytes& body, uint64_t length) {
  mc2::ProgReader r(body.data(), body.data() + body.size());
  auto p = mc2::KindById(kind).Parse(r, length);
  if (r.Left() != 0) mc2::RaiseRuntimeError("body not read to its end");
  return p;
}

}  // namespace mc2test
