// \file
// \brief The block and payload walk.
//
// Limits: an external block decodes to 1 .. 16 x (raw + 65536) bytes and its
// packed bytes lie inside the block; the payload is copied once into a
// buffer with 64 zero bytes behind it, so the bit readers load 8-byte
// windows without per-read tests; region lengths are summed without
// overflow; the initial rANS states lie in [2^23, 2^31).  Bits and bytes left
// unread at the ends of the sections are allowed; external blocks must be
// consumed to the last byte.
#include "mc2/decoder/mc2_block_decoder.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "base/byte_order.hpp"
#include "mc2/decoder/mc2_kinds.hpp"
#include "mc2/decoder/mc2_payload_streams.hpp"
#include "mc2/decoder/mc2_prog_reader.hpp"

namespace mc2 {

namespace {

constexpr size_t kPadding = 64;
constexpr uint32_t kLowestState = 1u << 23;
constexpr uint32_t kStateLimit = 1u << 31;

// Indexed by slot; a slot the block does not name stays empty. The stream sections keep raw
// pointers into these buffers, so this object has to outlive the decode.
struct ExternalBlocks {
  CheckedVector<uint8_t> bytes[2];
};

// Reads the external block headers at *cursor and fills the slots' buffers.
void ReadExternalBlocks(ProgReader& r, unsigned count, uint64_t raw, const CheckedVector<uint8_t>* ext_raw,
                        const ExternalCodecs* codecs, ExternalBlocks& blocks) {
  // The test runs before the arithmetic, so the product cannot wrap; a raw size too large for it
  // gets no cap. For raw = 1000 the cap is 16 * 66536 = 1064576 bytes.
  const uint64_t cap = raw > UINT64_MAX / 16 - 65536 ? UINT64_MAX : 16 * (raw + 65536);
  int previous_slot = -1;
  for (unsigned b = 0; b < count; ++b) {
    const uint8_t slot = r.ReadByte();
    const uint8_t codec = r.ReadByte();
    // Slots must rise strictly from the initial -1, so two blocks are necessarily slot 0 then slot
    // 1, and a repeated slot fails instead of overwriting a filled buffer.
    if (slot > 1 || static_cast<int>(slot) <= previous_slot) RaiseRuntimeError("bad external block slot");
    previous_slot = slot;
    if (codec != 0 && codec != 1 && codec != 7) RaiseRuntimeError("bad external block codec");
    const uint64_t size = r.ReadVarint();
    const uint64_t packed = r.ReadVarint();
    // Both sizes come from the block, so they are checked before size drives an allocation and
    // packed moves the cursor.
    if (size == 0 || size > cap || packed > r.Left()) RaiseRuntimeError("bad external block size");
    CheckedVector<uint8_t>& buffer = blocks.bytes[slot];
    if (ext_raw != nullptr) {
      if (ext_raw[slot].size() != size) RaiseRuntimeError("external block size");
      buffer = ext_raw[slot];
    } else {
      if (codecs == nullptr) RaiseRuntimeError("damaged external block");
      buffer.assign(size, 0);
      if (!codecs->Decode(codec, r.cur, packed, buffer.data(), size)) {
        RaiseRuntimeError("damaged external block");
      }
    }
    // Skipped even when ext_raw supplied the bytes, so the cursor reaches the next header or,
    // after the last block, the payload.
    r.cur += packed;
  }
}

// The stream sections behind the program, over the padded payload copy.
PayloadStreams::Sections FindSections(ProgReader& r, const CheckedVector<uint8_t>& padded, size_t payload_size,
                                      const ExternalBlocks& blocks) {
  const uint64_t f = r.ReadVarint();
  const uint64_t g = r.ReadVarint();
  // Written as a subtraction because f + g could wrap; the first test keeps Left() - f from going
  // below zero.
  if (f > r.Left() || g > r.Left() - f) RaiseRuntimeError("truncated streams");
  const uint8_t* const base = padded.data();
  const size_t bits_at = static_cast<size_t>(r.cur - base);
  const size_t rans_at = bits_at + f;
  const size_t extra_at = rans_at + g;
  PayloadStreams::Sections s;
  // The loadable range runs to the end of the padding, not of the section, so an 8-byte window may
  // reach into the following bytes; main_limit holds the section's real end in bits.
  s.main_bits = BitReader{base + bits_at, 0, padded.size() - bits_at, false};
  s.main_limit = 8 * f;
  s.rans.pos = base + rans_at;
  s.rans.end = base + extra_at;
  s.extra_bits = BitReader{base + extra_at, 0, padded.size() - extra_at, false};
  s.extra_limit = 8 * static_cast<uint64_t>(payload_size - extra_at);
  for (int slot = 0; slot < 2; ++slot) {
    s.ext[slot] = ExternalBlock{blocks.bytes[slot].data(), blocks.bytes[slot].size(), 0};
  }
  if (g < 32) RaiseRuntimeError("truncated rANS states");
  for (int k = 0; k < 8; ++k) {
    const uint8_t* p = s.rans.pos + 4 * k;
    const uint32_t state = kzel::LoadBe32(p);
    if (state < kLowestState || state >= kStateLimit) RaiseRuntimeError("bad rANS state");
    s.rans.state[k] = state;
  }
  // Renormalisation bytes start behind the eight 4-byte states; with g = 32 there are none and pos
  // equals end.
  s.rans.pos += 32;
  return s;
}

}  // namespace

RegionList ReadBlockProgram(const uint8_t* program, size_t length, uint64_t raw) {
  ProgReader r(program, program + length);
  if (length <= 3 || std::memcmp(program, "MCP2", 4) != 0) RaiseRuntimeError("bad MC2 program magic");
  r.cur += 4;
  const uint64_t count = r.ReadVarint();
  RegionList regions;
  for (uint64_t i = 0; i < count; ++i) {
    Region region;
    const uint64_t region_length = r.ReadVarint();
    region.kind = r.ReadByte();
    region.length = static_cast<int64_t>(region_length);
    // Each kind reads its body from the shared reader, so the next region's length is expected
    // exactly where Parse stops.
    region.program = KindById(region.kind).Parse(r, region_length);
    regions.push_back(std::move(region));
  }
  uint64_t sum = 0;
  for (const Region& region : regions) {
    const uint64_t l = static_cast<uint64_t>(region.length);
    // sum never exceeds raw, so raw - sum cannot wrap. With raw = 100 and lengths 60 and 50, the
    // second fails because 50 > 40.
    if (l > raw - sum) RaiseRuntimeError("program longer than the block");
    sum += l;
  }
  if (sum != raw) RaiseRuntimeError("program length mismatch");
  return regions;
}

bool DecodePayload(const uint8_t* block, size_t n, uint8_t* out, size_t raw, const CheckedVector<uint8_t>* ext_raw,
                   const ExternalCodecs* codecs) {
  if (n < 2 || block[0] != 1 || block[1] > 2) return false;
  ProgReader header(block + 2, block + n);
  ExternalBlocks blocks;
  ReadExternalBlocks(header, block[1], raw, ext_raw, codecs, blocks);

  const size_t payload_size = static_cast<size_t>(header.end - header.cur);
  if (payload_size > PTRDIFF_MAX - kPadding) RaiseRuntimeError("not an MC2 container");  // no such buffer exists
  CheckedVector<uint8_t> padded(payload_size + kPadding, 0);
  std::copy(header.cur, header.end, padded.begin());
  if (payload_size < 4 || std::memcmp(padded.data(), "MC2\0", 4) != 0) {
    RaiseRuntimeError("not an MC2 container");
  }
  // The reader ends at the payload's real size, so the zero padding never counts as bytes left.
  ProgReader r(padded.data() + 4, padded.data() + payload_size);
  const uint64_t raw_length = r.ReadVarint();
  const uint64_t program_length = r.ReadVarint();
  if (raw_length != raw) RaiseRuntimeError("length mismatch");
  if (program_length > r.Left()) RaiseRuntimeError("truncated program");
  const RegionList regions = ReadBlockProgram(r.cur, program_length, raw);
  // Advances by the declared length, not by what the parser consumed, so the sections are found
  // even if bytes follow the last region.
  r.cur += program_length;

  // streams points into padded and blocks; both are locals declared earlier and so are destroyed
  // after it.
  PayloadStreams streams(FindSections(r, padded, payload_size, blocks), raw);
  size_t offset = 0;
  for (const Region& region : regions) {
    streams.BeginRegion();
    const size_t length = static_cast<size_t>(region.length);
    // The region lengths were checked to add up to raw, so out + offset + length stays within the
    // output. All regions draw on the same streams, which ties decoding to program order.
    KindById(region.kind).Inverse(*region.program, streams, out + offset, length);
    offset += length;
  }
  // Bit reads past the data only set a flag and yield zeros, so damage may surface only here,
  // after out has been written; on a throw its contents must be discarded.
  if (streams.Damaged()) RaiseRuntimeError("damaged streams");
  if (!streams.ExternalBlocksConsumed()) RaiseRuntimeError("external blocks not read to their ends");
  return true;
}

}  // namespace mc2
