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

namespace mc2 {

namespace {

// Costs are kept in units of 1/65536 bit, which lets fractional rANS costs add up in integers.
constexpr uint64_t kQ16 = 65536;

void WriteExternalRecord(BitWriter& bits, const ExtRoute& route, uint64_t n) {
  bits.PutBits(6, 3);
  bits.PutBits(static_cast<uint64_t>(route.block), 1);
  bits.PutBits(static_cast<uint64_t>(route.layout), 3);
  // Layouts 0 and 1 carry no width. The others store it less one, so widths 1 to 8 fit in three
  // bits.
  if (route.layout > 1) bits.PutBits(static_cast<uint64_t>(route.width - 1), 3);
  bits.PutLen6(n);
}

// The symbols of a rANS-coded stream (and the extra bits of its buckets)
// under its effective coding.
void SymbolsOf(const CheckedVector<long>& v, const StreamCoding& c, int32_t mode, BitWriter& extra,
               CheckedVector<uint16_t>& out) {
  out.resize(v.size());
  if (mode == 2) {
    for (size_t i = 0; i < v.size(); ++i) {
      // Under mode 5 the stream's own symbol is only an index into plan_symbols, which maps it to
      // the symbol of the shared plan. With own_mode 1 that index is 0 for each value and no
      // lookup is made.
      uint32_t s = c.own_mode == 1 && c.mode == 5 ? 0 : c.lookup.SymbolOf(v.data()[i]);
      if (c.mode == 5) s = c.plan_symbols[s];
      out.data()[i] = static_cast<uint16_t>(s);
    }
    return;
  }
  for (size_t i = 0; i < v.size(); ++i) {
    const uint64_t z = kzel::ZigZag(v.data()[i]);
    const uint32_t bucket = BucketOf(z);
    // Subtracting c.lo rebases the buckets to the range that indexes the frequency table. From 16
    // on, the bits below the leading one go to extra: the value 10 has zigzag 20, five bits long,
    // so the low four bits, 4, are written.
    out.data()[i] = static_cast<uint16_t>(bucket - static_cast<uint32_t>(c.lo));
    if (z >= 16) {
      const unsigned b = BitLength(z);
      extra.PutLong(z & ((uint64_t{1} << (b - 1)) - 1), b - 1);
    }
  }
}

void RawFieldsOf(const CheckedVector<long>& v, const StreamCoding& c, unsigned width, BitWriter& extra) {
  if (width == 0) return;
  // Unsigned subtraction keeps the offset exact even when the values span more than a signed
  // 64-bit range; a minimum of -5 turns 3 into 8.
  for (long x : v) extra.PutLong(static_cast<uint64_t>(x) - static_cast<uint64_t>(c.min_value), width);
}

}  // namespace

uint64_t StreamValueLimit(uint64_t raw) {
  // Saturates where 8 * raw + 2^20 would wrap; a raw size of 1000 allows 1056576 values.
  return raw > (UINT64_MAX - (1u << 20)) / 8 ? UINT64_MAX : 8 * raw + (1u << 20);
}

CheckedVector<uint8_t> PackVec(EncoderContext& encoder, const CheckedVector<uint8_t>& program,
                               const CheckedVector<CheckedVector<long>>& streams, uint64_t raw,
                               const CheckedVector<ExtRoute>* routes, CheckedVector<uint8_t>* external,
                               CheckedVector<uint64_t>* costs) {
  const uint64_t limit = StreamValueLimit(raw);
  uint64_t values = 0;
  for (const CheckedVector<long>& s : streams) {
    // Comparing with the room left, rather than adding first, cannot overflow because values never
    // exceeds limit.
    if (s.size() > limit - values) RaiseRuntimeError("stream longer than the block allows");
    values += s.size();
  }
  if (costs != nullptr) costs->assign(streams.size(), 0);
  BitWriter bits;
  BitWriter extra;
  PlanList plans;
  CheckedVector<RansStream> rans;
  for (size_t i = 0; i < streams.size(); ++i) {
    const CheckedVector<long>& v = streams[i];
    // Streams past the end of routes, or with a negative block, stay in the payload. A routed
    // stream leaves only its record here and keeps a cost of 0.
    if (routes != nullptr && i < routes->size() && (*routes)[i].block >= 0) {
      const ExtRoute& route = (*routes)[i];
      WriteExternalRecord(bits, route, v.size());
      SerializeValues(v, route.layout, route.width, external[route.block]);
      continue;
    }
    StreamCoding coding;
    unsigned width = 0;
    // The plan list lives across the whole loop, so streams must be visited in order. When
    // ReuseBefore succeeds, EncodeStream is skipped and width stays 0.
    if (!plans.ReuseBefore(v.data(), v.size(), coding)) {
      EncodeStream(encoder, v.data(), v.size(), coding, width);
      plans.ReuseAfter(encoder, v.data(), v.size(), coding, width);
    }
    const uint64_t record_at = bits.Bits();
    WriteStreamRecord(bits, coding, width, false);
    const uint64_t record_bits = bits.Bits() - record_at;
    const uint64_t extra_at = extra.Bits();
    // A shared plan is resolved to its underlying mode to pick the section, while the record above
    // is written from the unresolved coding.
    const int32_t mode = coding.mode == 5 ? coding.plan_mode : coding.mode;
    if (mode == 2 || mode == 3) {
      RansStream stream;
      SymbolsOf(v, coding, mode, extra, stream.symbols);
      stream.freqs = coding.freqs;
      stream.starts = coding.starts;
      stream.table_bits = coding.table_bits;
      if (costs != nullptr) {
        uint64_t cost = 0;
        // A symbol costs table_bits minus log2 of its frequency: with 12 table bits, frequency
        // 1024 costs 2 bits, or 131072 units.
        for (uint16_t s : stream.symbols) cost += coding.table_bits * kQ16 - Log2Q16((*coding.freqs)[s]);
        (*costs)[i] = cost;
      }
      rans.push_back(std::move(stream));
    } else if (mode == 4) {
      RawFieldsOf(v, coding, width, extra);
    }
    // Added to the rANS cost set above; extra is shared by all streams, so only its growth since
    // extra_at counts.
    if (costs != nullptr) (*costs)[i] += (record_bits + extra.Bits() - extra_at) * kQ16;
  }
  bits.Flush();
  extra.Flush();
  const CheckedVector<uint8_t> rans_section = RansEncode(rans);

  CheckedVector<uint8_t> out{'M', 'C', '2', 0};
  WriteVarint(out, raw);
  WriteVarint(out, program.size());
  out.insert(out.end(), program.begin(), program.end());
  WriteVarint(out, bits.Bytes().size());
  WriteVarint(out, rans_section.size());
  out.insert(out.end(), bits.Bytes().begin(), bits.Bytes().end());
  out.insert(out.end(), rans_section.begin(), rans_section.end());
  // The extra bits come last and have no stored length, unlike the two sections before them, so
  // they run to the end of the payload.
  out.insert(out.end(), extra.Bytes().begin(), extra.Bytes().end());
  return out;
}

}  // namespace mc2
