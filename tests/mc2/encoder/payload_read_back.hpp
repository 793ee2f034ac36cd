// Reading back what the packer wrote: a PayloadStreams over a payload from
// PackVec, laid out as the block walk lays it out (the payload copied with
// 64 zero bytes behind it), with the external blocks given.
#pragma once

#include <cstring>
#include <memory>
#include <stdexcept>

#include "mc2/decoder/mc2_payload_streams.hpp"
#include "mc2/decoder/mc2_prog_reader.hpp"
#include "mc2/mc2_vec.hpp"

namespace mc2test {

// Parses a payload's header, points a stream reader at its three sections and hands out the
// streams one by one. After the magic come the raw length, the program with its length, and the
// sizes of the bit and rANS sections; the extra bits fill the rest. The reader's sections point
// into the object's own padded buffer, so the two must live together.
class PayloadReadBack {
 public:
  PayloadReadBack(const mc2::CheckedVector<uint8_t>& payload, uint64_t raw,
                  const mc2::CheckedVector<uint8_t>* external = nullptr)
      : buffer_(payload) {
    buffer_.resize(payload.size() + 64, 0);
    if (std::memcmp(buffer_.data(), "MC2\0", 4) != 0) throw std::runtime_error("no magic");
    mc2::ProgReader r(buffer_.data() + 4, buffer_.data() + payload.size());
    raw_length = r.ReadVarint();
    const uint64_t p = r.ReadVarint();
    program.assign(r.cur, r.cur + p);
    r.cur += p;
    const uint64_t f = r.ReadVarint();
    const uint64_t g = r.ReadVarint();
    bit_bytes = f;
    rans_bytes = g;
    const uint8_t* base = r.cur;
    const size_t avail = static_cast<size_t>(buffer_.data() + buffer_.size() - base);
    mc2::PayloadStreams::Sections s;
    s.main_bits = mc2::BitReader{base, 0, avail, false};
    s.main_limit = 8 * f;
    // Eight big-endian 32-bit states open the rANS section, so its coded data starts 32 bytes in.
    for (int k = 0; k < 8; ++k) {
      const uint8_t* q = base + f + 4 * k;
      s.rans.state[k] = uint32_t{q[0]} << 24 | uint32_t{q[1]} << 16 | uint32_t{q[2]} << 8 | q[3];
    }
    s.rans.pos = base + f + 32;
    s.rans.end = base + f + g;
    s.extra_bits = mc2::BitReader{base + f + g, 0, avail - f - g, false};
    // The limit counts payload bits only; `avail` also covers the 64 padding bytes.
    s.extra_limit = 8 * (payload.size() - static_cast<size_t>(base + f + g - buffer_.data()));
    if (external != nullptr) {
      for (int slot = 0; slot < 2; ++slot)
        s.ext[slot] = mc2::ExternalBlock{external[slot].data(), external[slot].size(), 0};
    }
    reader = std::make_unique<mc2::PayloadStreams>(s, raw);
  }
  // A copy's reader would still point into the source's buffer.
  PayloadReadBack(const PayloadReadBack&) = delete;
  PayloadReadBack& operator=(const PayloadReadBack&) = delete;

  // Each call consumes the next stream, so call it in the order they were packed.
  mc2::CheckedVector<long> values() {
    mc2::CheckedVector<long> v;
    reader->ReadValues(v, "s");
    return v;
  }

  uint64_t raw_length = 0;
  uint64_t bit_bytes = 0;
  uint64_t rans_bytes = 0;
  mc2::CheckedVector<uint8_t> program;
  std::unique_ptr<mc2::PayloadStreams> reader;

 private:
  mc2::CheckedVector<uint8_t> buffer_;
};

}  // namespace mc2test
