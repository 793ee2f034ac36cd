// A PayloadStreams over the sections the test writer made, laid out as the
// block walk lays out a payload (bit section, rANS section, extra bits, 64
// zero bytes), and a helper that returns a thrown message.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>

#include "mc2/decoder/mc2_payload_streams.hpp"
#include "support/mc2_block_fixtures.hpp"
#include "support/mc2_stream_writer.hpp"

namespace mc2test {

class TestPayload {
 public:
  TestPayload(const StreamSections& s, uint64_t raw) : sections_(s) {
    buffer_ = s.bits;
    buffer_.insert(buffer_.end(), s.rans.begin(), s.rans.end());
    buffer_.insert(buffer_.end(), s.extra.begin(), s.extra.end());
    buffer_.resize(buffer_.size() + 64, 0);
    mc2::PayloadStreams::Sections p;
    const uint8_t* base = buffer_.data();
    const size_t rans_at = s.bits.size(), extra_at = rans_at + s.rans.size();
    p.main_bits = mc2::BitReader{base, 0, buffer_.size(), false};
    p.main_limit = 8 * s.bits.size();
    p.rans.pos = base + rans_at + 32;
    p.rans.end = base + extra_at;
    for (int k = 0; k < 8; ++k) {
      const uint8_t* q = base + rans_at + 4 * k;
      p.rans.state[k] = uint32_t{q[0]} << 24 | uint32_t{q[1]} << 16 | uint32_t{q[2]} << 8 | q[3];
    }
    p.extra_bits = mc2::BitReader{base + extra_at, 0, buffer_.size() - extra_at, false};
    p.extra_limit = 8 * s.extra.size();
    for (int slot = 0; slot < 2; ++slot) {
      p.ext[slot] = mc2::ExternalBlock{sections_.external[slot].data(), sections_.external[slot].size(), 0};
    }
    reader = std::make_unique<mc2::PayloadStreams>(p, raw);
  }

  TestPayload(const TestPayload&) = delete;
  TestPayload& operator=(const TestPayload&) = delete;

  mc2::CheckedVector<long> values() {
    mc2::CheckedVector<long> v;
    reader->ReadValues(v, "s");
    return v;
  }
  mc2::CheckedVector<uint8_t> bytes() {
    mc2::CheckedVector<uint8_t> v;
    reader->ReadBytes(v, "c0");
    return v;
  }

  std::unique_ptr<mc2::PayloadStreams> reader;

 private:
  StreamSections sections_;
  Bytes buffer_;
};


}  // namespace mc2test
