// \file
// \brief The payload packer (see mc2_payload_writer.hpp).
//
// One pass over the streams in order writes each record and its raw bits
// and collects the rANS symbols; the rANS section is coded last, back to
// front, once every stream's symbols are known.
#include "mc2/encoder/mc2_encoder_context.hpp"
#include "mc2/encoder/mc2_payload_writer.hpp"

#include "base/varint.hpp"
#include "mc2/encoder/mc2_bit_writer.hpp"
#include "mc2/encoder/mc2_program_writer.hpp"
#include "mc2/encoder/mc2_rans_encoder.hpp"
#include "mc2/encoder/mc2_shared_plans.hpp"
#include "mc2/encoder/mc2_stream_choice.hpp"
#include "mc2/mc2_costs.hpp"

namespace m2 {

namespace {

constexpr uint64_t kQ16 = 65536;

void write_external_record(BitWriter& bits, const tv::ExtRoute& route, uint64_t n) {
  bits.put_bits(6, 3);
  bits.put_bits(static_cast<uint64_t>(route.block), 1);
  bits.put_bits(static_cast<uint64_t>(route.layout), 3);
  if (route.layout > 1) bits.put_bits(static_cast<uint64_t>(route.width - 1), 3);
  bits.put_len6(n);
}

// The symbols of a rANS-coded stream (and the extra bits of its buckets)
// under its effective coding.
void symbols_of(const mcvec<long>& v, const StreamCoding& c, int32_t mode, BitWriter& extra, mcvec<uint16_t>& out) {
  out.resize(v.size());
  if (mode == 2) {
    for (size_t i = 0; i < v.size(); ++i) {
      uint32_t s = c.own_mode == 1 && c.mode == 5 ? 0 : c.lookup.symbol_of(v.data()[i]);
      if (c.mode == 5) s = c.plan_symbols[s];
      out.data()[i] = static_cast<uint16_t>(s);
    }
    return;
  }
  for (size_t i = 0; i < v.size(); ++i) {
    const uint64_t z = kzel::ZigZag(v.data()[i]);
    const uint32_t bucket = bucket_of(z);
    out.data()[i] = static_cast<uint16_t>(bucket - static_cast<uint32_t>(c.lo));
    if (z >= 16) {
      const unsigned b = bit_length(z);
      extra.put_long(z & ((uint64_t{1} << (b - 1)) - 1), b - 1);
    }
  }
}

void raw_fields_of(const mcvec<long>& v, const StreamCoding& c, unsigned width, BitWriter& extra) {
  if (width == 0) return;
  for (long x : v) extra.put_long(static_cast<uint64_t>(x) - static_cast<uint64_t>(c.min_value), width);
}

}  // namespace

uint64_t stream_value_limit(uint64_t raw) {
  return raw > (UINT64_MAX - (1u << 20)) / 8 ? UINT64_MAX : 8 * raw + (1u << 20);
}

}  // namespace m2

namespace tv {

using namespace m2;

mcvec<uint8_t> pack_vec(EncoderContext& encoder, const mcvec<uint8_t>& program, const mcvec<mcvec<long>>& streams,
                        uint64_t raw, const mcvec<ExtRoute>* routes, mcvec<uint8_t>* external, mcvec<uint64_t>* costs) {
  const uint64_t limit = stream_value_limit(raw);
  uint64_t values = 0;
  for (const mcvec<long>& s : streams) {
    if (s.size() > limit - values) raise_runtime_error("stream longer than the block allows");
    values += s.size();
  }
  if (costs != nullptr) costs->assign(streams.size(), 0);
  BitWriter bits;
  BitWriter extra;
  PlanList plans;
  mcvec<RansStream> rans;
  for (size_t i = 0; i < streams.size(); ++i) {
    const mcvec<long>& v = streams[i];
    if (routes != nullptr && i < routes->size() && (*routes)[i].block >= 0) {
      const ExtRoute& route = (*routes)[i];
      write_external_record(bits, route, v.size());
      serialize_values(v, route.layout, route.width, external[route.block]);
      continue;
    }
    StreamCoding coding;
    unsigned width = 0;
    if (!plans.reuse_before(v.data(), v.size(), coding)) {
      encode_stream(encoder, v.data(), v.size(), coding, width);
      plans.reuse_after(encoder, v.data(), v.size(), coding, width);
    }
    const uint64_t record_at = bits.bits();
    write_stream_record(bits, coding, width, false);
    const uint64_t record_bits = bits.bits() - record_at;
    const uint64_t extra_at = extra.bits();
    const int32_t mode = coding.mode == 5 ? coding.plan_mode : coding.mode;
    if (mode == 2 || mode == 3) {
      RansStream stream;
      symbols_of(v, coding, mode, extra, stream.symbols);
      stream.freqs = coding.freqs;
      stream.starts = coding.starts;
      stream.table_bits = coding.table_bits;
      if (costs != nullptr) {
        uint64_t cost = 0;
        for (uint16_t s : stream.symbols) cost += coding.table_bits * kQ16 - log2_q16((*coding.freqs)[s]);
        (*costs)[i] = cost;
      }
      rans.push_back(std::move(stream));
    } else if (mode == 4) {
      raw_fields_of(v, coding, width, extra);
    }
    if (costs != nullptr) (*costs)[i] += (record_bits + extra.bits() - extra_at) * kQ16;
  }
  bits.flush();
  extra.flush();
  const mcvec<uint8_t> rans_section = rans_encode(rans);

  mcvec<uint8_t> out{'M', 'C', '2', 0};
  write_varint(out, raw);
  write_varint(out, program.size());
  out.insert(out.end(), program.begin(), program.end());
  write_varint(out, bits.bytes().size());
  write_varint(out, rans_section.size());
  out.insert(out.end(), bits.bytes().begin(), bits.bytes().end());
  out.insert(out.end(), rans_section.begin(), rans_section.end());
  out.insert(out.end(), extra.bytes().begin(), extra.bytes().end());
  return out;
}

}  // namespace tv
