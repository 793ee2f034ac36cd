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

namespace m2 {

namespace {

constexpr size_t kPadding = 64;
constexpr uint32_t kLowestState = 1u << 23;
constexpr uint32_t kStateLimit = 1u << 31;

struct ExternalBlocks {
  mcvec<uint8_t> bytes[2];
};

// Reads the external block headers at *cursor and fills the slots' buffers.
void read_external_blocks(ProgReader& r, unsigned count, uint64_t raw, const mcvec<uint8_t>* ext_raw,
                          const ExternalCodecs* codecs, ExternalBlocks& blocks) {
  const uint64_t cap = raw > UINT64_MAX / 16 - 65536 ? UINT64_MAX : 16 * (raw + 65536);
  int previous_slot = -1;
  for (unsigned b = 0; b < count; ++b) {
    const uint8_t slot = r.read_byte();
    const uint8_t codec = r.read_byte();
    if (slot > 1 || static_cast<int>(slot) <= previous_slot) raise_runtime_error("bad external block slot");
    previous_slot = slot;
    if (codec != 0 && codec != 1 && codec != 7) raise_runtime_error("bad external block codec");
    const uint64_t size = r.read_varint();
    const uint64_t packed = r.read_varint();
    if (size == 0 || size > cap || packed > r.left()) raise_runtime_error("bad external block size");
    mcvec<uint8_t>& buffer = blocks.bytes[slot];
    if (ext_raw != nullptr) {
      if (ext_raw[slot].size() != size) raise_runtime_error("external block size");
      buffer = ext_raw[slot];
    } else {
      if (codecs == nullptr) raise_runtime_error("damaged external block");
      buffer.assign(size, 0);
      if (!codecs->decode(codec, r.cur, packed, buffer.data(), size)) {
        raise_runtime_error("damaged external block");
      }
    }
    r.cur += packed;
  }
}

// The stream sections behind the program, over the padded payload copy.
PayloadStreams::Sections find_sections(ProgReader& r, const mcvec<uint8_t>& padded, size_t payload_size,
                                       const ExternalBlocks& blocks) {
  const uint64_t f = r.read_varint();
  const uint64_t g = r.read_varint();
  if (f > r.left() || g > r.left() - f) raise_runtime_error("truncated streams");
  const uint8_t* const base = padded.data();
  const size_t bits_at = static_cast<size_t>(r.cur - base);
  const size_t rans_at = bits_at + f;
  const size_t extra_at = rans_at + g;
  PayloadStreams::Sections s;
  s.main_bits = BitReader{base + bits_at, 0, padded.size() - bits_at, false};
  s.main_limit = 8 * f;
  s.rans.pos = base + rans_at;
  s.rans.end = base + extra_at;
  s.extra_bits = BitReader{base + extra_at, 0, padded.size() - extra_at, false};
  s.extra_limit = 8 * static_cast<uint64_t>(payload_size - extra_at);
  for (int slot = 0; slot < 2; ++slot) {
    s.ext[slot] = ExternalBlock{blocks.bytes[slot].data(), blocks.bytes[slot].size(), 0};
  }
  if (g < 32) raise_runtime_error("truncated rANS states");
  for (int k = 0; k < 8; ++k) {
    const uint8_t* p = s.rans.pos + 4 * k;
    const uint32_t state = kzel::LoadBe32(p);
    if (state < kLowestState || state >= kStateLimit) raise_runtime_error("bad rANS state");
    s.rans.state[k] = state;
  }
  s.rans.pos += 32;
  return s;
}

}  // namespace

RegionList read_block_program(const uint8_t* program, size_t length, uint64_t raw) {
  ProgReader r(program, program + length);
  if (length <= 3 || std::memcmp(program, "MCP2", 4) != 0) raise_runtime_error("bad MC2 program magic");
  r.cur += 4;
  const uint64_t count = r.read_varint();
  RegionList regions;
  for (uint64_t i = 0; i < count; ++i) {
    Region region;
    const uint64_t region_length = r.read_varint();
    region.kind = r.read_byte();
    region.length = static_cast<int64_t>(region_length);
    region.program = kind_by_id(region.kind).parse(r, region_length);
    regions.push_back(std::move(region));
  }
  uint64_t sum = 0;
  for (const Region& region : regions) {
    const uint64_t l = static_cast<uint64_t>(region.length);
    if (l > raw - sum) raise_runtime_error("program longer than the block");
    sum += l;
  }
  if (sum != raw) raise_runtime_error("program length mismatch");
  return regions;
}

bool decode_payload(const uint8_t* block, size_t n, uint8_t* out, size_t raw, const mcvec<uint8_t>* ext_raw,
                    const ExternalCodecs* codecs) {
  if (n < 2 || block[0] != 1 || block[1] > 2) return false;
  ProgReader header(block + 2, block + n);
  ExternalBlocks blocks;
  read_external_blocks(header, block[1], raw, ext_raw, codecs, blocks);

  const size_t payload_size = static_cast<size_t>(header.end - header.cur);
  if (payload_size > PTRDIFF_MAX - kPadding) raise_runtime_error("not an MC2 container");  // no such buffer exists
  mcvec<uint8_t> padded(payload_size + kPadding, 0);
  std::copy(header.cur, header.end, padded.begin());
  if (payload_size < 4 || std::memcmp(padded.data(), "MC2\0", 4) != 0) {
    raise_runtime_error("not an MC2 container");
  }
  ProgReader r(padded.data() + 4, padded.data() + payload_size);
  const uint64_t raw_length = r.read_varint();
  const uint64_t program_length = r.read_varint();
  if (raw_length != raw) raise_runtime_error("length mismatch");
  if (program_length > r.left()) raise_runtime_error("truncated program");
  const RegionList regions = read_block_program(r.cur, program_length, raw);
  r.cur += program_length;

  PayloadStreams streams(find_sections(r, padded, payload_size, blocks), raw);
  size_t offset = 0;
  for (const Region& region : regions) {
    streams.begin_region();
    const size_t length = static_cast<size_t>(region.length);
    kind_by_id(region.kind).inverse(*region.program, streams, out + offset, length);
    offset += length;
  }
  if (streams.damaged()) raise_runtime_error("damaged streams");
  if (!streams.external_blocks_consumed()) raise_runtime_error("external blocks not read to their ends");
  return true;
}

}  // namespace m2
