// \file
// \brief cm model set-up and per-byte steps: table sizing, context values,
// slot choice with check bytes, the byte update, and the prefetches that
// never change a value.  Instantiated for N = 1..8.
#include "coders/zelbin/zelbin_cm_model.hpp"

#include <bit>
#include <cstdlib>

namespace zelbin {
namespace {

constexpr uint32_t kKindOrder1 = 1, kKindOrder2 = 2;
constexpr uint32_t kKindX1 = 101, kKindX2 = 102, kKindX3 = 103;
constexpr uint32_t kKindM1 = 107, kKindM2 = 108;
constexpr uint32_t kDirectOrder1Bits = 13, kDirectM1Bits = 17;
// Both bases are multiples of 16, so the XOR with a nibble in EnterNibble2 acts as an addition.
// With an expected byte of at most 255, kind 107 has first-nibble indexes up to 4111, and its last
// slot is 16 * 4111 + 4112 + 15 = 69903, inside the 2^17 slots.
constexpr uint32_t kDirectOrder1Nibble2 = 256, kDirectM1Nibble2 = 4112;
constexpr uint64_t kMinWindow = 65536;
constexpr uint32_t kShortcutNeverByProbability = 65600;
constexpr int32_t kFlagNever = 81;

// k counts back from the newest byte and must stay in 1..8; 0 would make the shift count negative.
inline uint64_t back(uint64_t h, int k) { return (h >> (8 * (k - 1))) & 0xFF; }

}  // namespace

uint32_t cm_table_cap(uint64_t size) {
  // The bit width of size - 1 rounds the logarithm up: 65536 gives 16 and 65537 gives 17. Size 0
  // is split off because size - 1 would wrap.
  const uint32_t log2_up = size <= 1 ? 0 : uint32_t(64 - std::countl_zero(size - 1));
  return std::clamp<uint32_t>(log2_up, 10, 30) + 1;
}

CmTableShape cm_table_shape(uint32_t kind, uint32_t cap, int32_t header_bits, bool direct_flag) {
  if (direct_flag && kind == kKindOrder1) return {kDirectOrder1Bits, true, kDirectOrder1Nibble2};
  if (direct_flag && kind == kKindM1) return {kDirectM1Bits, true, kDirectM1Nibble2};
  // With a cap of at least 11, this floor keeps hashed tables at 1024 slots or more, so flipping
  // the low five index bits stays inside the table.
  const uint32_t bits = uint32_t(std::max(header_bits, 10));
  uint32_t table_bits;
  if (kind == kKindOrder1) {
    table_bits = std::min(cap, 13u);
  } else if (kind == kKindOrder2) {
    table_bits = header_bits > 17 ? std::min(cap, 18u) : std::min(cap, bits);
  } else if (kind == kKindX1 || kind == kKindM1 || kind == kKindM2) {
    table_bits = std::min(cap, 16u);
  } else {
    table_bits = std::min(cap, bits);
  }
  return {table_bits, false, 0};
}

uint64_t cm_context_value(uint32_t kind, uint64_t h, const X86State& x, uint64_t pos,
                          const uint8_t* data, int match_len, int expected, uint8_t match_miss) {
  const uint64_t p4 = pos & 3;
  const uint64_t b1 = back(h, 1), b2 = back(h, 2), b3 = back(h, 3), b4 = back(h, 4), b8 = back(h, 8);
  const uint64_t state = x.state, remaining = x.remaining, opcode = x.opcode, map = x.map;
  // 0 is kept for "no match", so an expected byte of 0 becomes 1 and stays distinct.
  const uint64_t matched = match_len > 0 ? uint64_t(expected) + 1 : 0;
  switch (kind) {
    case 1: case 2: case 3: case 4: case 5: case 6: case 7:
      return h & ((uint64_t{1} << (8 * kind)) - 1);
    // Kind 8 needs its own case, since the mask above would shift by 64, which is undefined.
    case 8: return h;
    case 101:
      return (opcode << 16) + (map << 24) + (uint64_t(x.rex & 8) << 24) + (remaining << 3) + state +
             (state >= 4 ? uint64_t(x.modrm) << 32 : 0);
    case 102:
      return (uint64_t(x.last_op) << 16) + (uint64_t(x.prev_op) << 32) + (remaining << 3) + state +
             (state != 0 ? opcode << 48 : 0);
    case 103:
      return (uint64_t(x.last_op) << 16) + (opcode << 32) + (b1 << 40) + (map << 48) +
             (remaining << 3) + state;
    case 105: return b2 + (b3 << 8);
    case 107:
      // Expected byte 65, length 9 and miss bits 01 give 66 + (2 << 9) + (1 << 12) = 5186; the
      // three fields do not overlap.
      return matched + (uint64_t(std::min(match_len, 15) >> 2) << 9) + (uint64_t(match_miss & 3) << 12);
    case 108:
      return (b1 << 9) + (match_len > 0 ? matched + (uint64_t(match_len > 15) << 17) : 0);
    case 109: return (b1 << 2) + (b2 << 10) + p4;
    case 110: return (b1 << 10) + (b4 << 2) + p4;
    case 111: return (b8 << 10) + (b4 << 2) + p4;
    // Joins the last byte of the previous 4-byte word to the bytes of the current word so far. At
    // pos 6 these are byte 3 and bytes 4 and 5.
    case 112: return (back(h, int(p4) + 1) << 34) + ((h & ((uint64_t{1} << (8 * p4)) - 1)) << 2) + p4;
    case 113: return (b1 << 10) + (b2 << 18) + (b4 << 2) + p4;
    // History holds only eight bytes, so the older one comes from data; it lies before pos, so a
    // decoder has already stored it.
    case 114: return (pos & 7) + (b8 << 3) + (pos >= 16 ? uint64_t(data[pos - 16]) << 11 : 0);
    case 115:
      return (b8 << 10) + (b4 << 2) + p4 + (pos >= 12 ? uint64_t(data[pos - 12]) << 18 : 0);
    case 116: return (b1 << 10) + (b8 << 18) + (b4 << 2) + p4;
    default: return b1 + (b4 << 8);
  }
}

template <int N>
void CmModel<N>::Init(uint8_t* block, bool store, uint64_t size, const CmSettings& s,
                      const uint8_t* kind_bytes, const CmTuning& tuning) {
  data = block, store_bytes = store, lr = s.lr, mixsel = s.mixsel;
  pos = 0, history = 0, primed = false, mixer_select = 0;
  x86 = X86State{};
  x86.x64 = s.x64 != 0;
  c0 = 1, node = 1, bit_index = 0, p = 32768;
  match_active = false, match_len = 0, match_miss = 0;
  // Prefetch points outside 1..4 would make the nibble span meaningless.
  pf = tuning.pf >= 1 && tuning.pf <= 4 ? tuning.pf : 0;
  pfn = tuning.pfn;
  try {
    const uint32_t cap = cm_table_cap(size);
    for (int i = 0; i < N; ++i) {
      const uint32_t k = kind_bytes[i];
      kinds[i] = k;
      claim[i] = tuning.claim == 1 || (tuning.claim == 2 && k != 3 && k != kKindX2 && k != kKindX3);
      const CmTableShape shape = cm_table_shape(k, cap, s.bits, s.direct != 0);
      table_bits[i] = shape.bits, direct[i] = shape.direct;
      direct_nibble2_base[i] = shape.nibble2_base;
      tables[i] = static_cast<uint8_t*>(
          large_block_alloc(uint64_t{kCmSlotBytes} << shape.bits, table_mem[i], tuning.large_pages));
    }
    // The window becomes a power of two above size, so window_mask leaves positions up to size
    // unchanged: size 65536 gets 131072.
    uint64_t window = kMinWindow;
    while (window < size + 1) window <<= 1;
    window_mask = window - 1;
    const uint32_t hb = std::min<uint32_t>(uint32_t(s.ht), cap - 1);
    const uint64_t match_table = hb > 10 ? uint64_t{4} << hb : 4096;
    void* match_block = large_block_alloc(MatchModel::BlockBytes(match_table), match_mem, tuning.large_pages);
    match.Reset({0, window, 1, match_table, Stretch12Table}, match_block);
    match.len_threshold = s.flag == 0 ? kFlagNever : s.flag;
    match.prob_threshold = kShortcutNeverByProbability;
    // The match model starts as if a zero byte preceded the block.
    const uint8_t zero = 0;
    match.ByteStep(&zero, 0, 0, 0);
    const size_t rows = size_t(mixsel != 0 ? 256 : 4) * 256;
    weights.assign(rows * kLanes, 0);
    for (size_t r = 0; r < rows; ++r) {
      // Only the N kinds and the match input start with weight; the bias in lane N + 1 starts at 0
      // and has to learn. Lanes beyond it keep input 0, so they neither add to the sum nor change
      // their weights.
      for (int k = 0; k <= N; ++k) weights[r * kLanes + k] = kCmInitialWeight;
    }
    std::fill(std::begin(inputs), std::end(inputs), int16_t{0});
    inputs[N + 1] = kCmBiasInput;
    // Must come last, as it reads the kinds, table sizes and tables set above.
    PrimeByte();
  } catch (...) {
    Release();
    throw;
  }
}

template <int N>
void CmModel<N>::Release() {
  // After a failed Init the destructor runs this again, so releasing a block twice must be
  // harmless.
  for (LargeBlock& b : table_mem) large_block_release(b);
  large_block_release(match_mem);
  match.Release();
  std::vector<int16_t>().swap(weights);
}

// Takes slot i over for `check` unless it already belongs to it.  Both
// ways leave the same bytes; the blend avoids a hard-to-predict branch.
template <int N>
void CmModel<N>::TakeSlot(int i, uint32_t check) {
  uint8_t* slot = slots[i];
  if (claim[i]) {
    if (slot[0] != check) {
      slot[0] = uint8_t(check);
      std::memset(slot + 1, 0, kCmSlotBytes - 1);
    }
    return;
  }
  uint64_t old[2];
  std::memcpy(old, slot, kCmSlotBytes);
  // All ones keeps the 16 old bytes, zero selects the fresh ones. The fresh pair puts check into
  // slot[0] only on a little-endian machine.
  const uint64_t keep = slot[0] == check ? ~uint64_t{0} : 0;
  const uint64_t fresh[2] = {uint64_t(check), 0};
  const uint64_t blended[2] = {(old[0] & keep) | (fresh[0] & ~keep), (old[1] & keep) | (fresh[1] & ~keep)};
  std::memcpy(slot, blended, kCmSlotBytes);
}

template <int N>
void CmModel<N>::PrimeByte() {
  const int L = match_len;
  for (int i = 0; i < N; ++i) {
    if (!direct[i]) {
      ctx_hash[i] = ContextHash(uint32_t(i), history, x86, pos);
    } else if (kinds[i] == kKindOrder1) {
      direct_index[i] = uint32_t(history & 0xFF);
    } else {
      const uint32_t miss = match_miss & 3;
      // Length 9, expected byte 65 and miss bits 01 give 1 + 8 + 16 * 66 = 1065.
      direct_index[i] =
          L > 0 ? miss + (uint32_t(std::min(L, 15)) & ~3u) + 16 * uint32_t(match.expected + 1) : miss;
    }
  }
  if (mixsel == 2) {
    mixer_select = uint32_t(pos & 3);
  } else if (mixsel == 1) {
    mixer_select = x86.state <= 4 ? 4u * x86.state : 16u + 4u * std::min<uint32_t>(x86.remaining, 3);
  } else {
    mixer_select = 0;
  }
  for (int i = 0; i < N; ++i) {
    if (direct[i]) {
      slot_index[i] = direct_index[i];
      nibble2_base[i] = 16 * direct_index[i] + direct_nibble2_base[i];
    } else {
      slot_index[i] = uint32_t(ctx_hash[i] >> (64 - table_bits[i]));
      // Flipping bit 4 picks the group's other half, and the nibble is XORed in later: slot 5
      // gives base 21, and nibble 3 then gives slot 22.
      nibble2_base[i] = slot_index[i] ^ 16;
    }
    slots[i] = tables[i] + size_t{kCmSlotBytes} * slot_index[i];
    __builtin_prefetch(slots[i]);
  }
  // A second pass, so the kinds' cache misses overlap instead of queueing.
  for (int i = 0; i < N; ++i) {
    // The check uses hash bits 20 to 27, apart from the top bits that form the index. Setting the
    // low bit means a hashed slot never gets check 0.
    if (!direct[i]) TakeSlot(i, uint32_t(((ctx_hash[i] >> 20) | 1) & 0xFF));
  }
  primed = true;
}

template <int N>
void CmModel<N>::EnterNibble2() {
  // Four bits have taken node to 16..31, past the slot's 15 states, so it restarts at the root.
  node = 1;
  const uint32_t nibble = c0 & 15;
  for (int i = 0; i < N; ++i) {
    slots[i] = tables[i] + size_t{kCmSlotBytes} * (nibble ^ nibble2_base[i]);
    if (!direct[i]) {
      // Contexts sharing a group can reach one slot with different nibbles, so the nibble enters
      // the check too.
      TakeSlot(i, uint32_t(((ctx_hash[i] >> 20) + 11 * (nibble + 1)) | 1) & 0xFF);
    }
  }
}

template <int N>
void CmModel<N>::EndByte(uint8_t byte) {
  if (store_bytes) data[pos] = byte;
  history = (history << 8) | byte;
  ++pos;
  x86.Step(byte);
  // Must run before ByteStep, while match.expected still belongs to the byte just finished.
  if (match_len >= 1) match_miss = uint8_t((match_miss << 1) | (byte != match.expected));
  match.ByteStep(data, window_mask, pos, 0);
  match_len = match.len;
  if (match_len == 0) match_miss = 0;
  // Priming waits until the coder needs mixed bits, so a byte coded by the shortcut skips the slot
  // lookups.
  c0 = 1, node = 1, bit_index = 0, primed = false;
}

template <int N>
void CmModel<N>::PrefetchNibble2() const {
  const uint32_t lines = pf >= 3 ? 1u : 1u << (3 - pf);
  // The lowest nibble still possible: with pf 3 and c0 binary 1101, the known bits 101 give 10.
  const uint32_t first = ((c0 & ((1u << pf) - 1)) << (4 - pf));
  for (int i = 0; i < N; ++i) {
    const uint8_t* start = tables[i] + size_t{kCmSlotBytes} * (first ^ nibble2_base[i]);
    for (uint32_t l = 0; l < lines; ++l) __builtin_prefetch(start + 64 * l);
  }
}

template <int N>
void CmModel<N>::PrefetchNextByte() const {
  // Seven bits are known and p guesses the eighth: c0 160 with p above 32767 gives 321, cut to 65.
  // A wrong guess only wastes prefetches, as the model's own state is not touched.
  const uint8_t guessed = uint8_t(2 * c0 + (p > 32767 ? 1 : 0));
  X86State next = x86;
  next.Step(guessed);
  for (int i = 0; i < N; ++i) {
    // The match kinds' next context depends on match state that EndByte updates only once the byte
    // is known.
    if (direct[i] || kinds[i] == kKindM1 || kinds[i] == kKindM2) continue;
    const uint64_t h = ContextHash(uint32_t(i), (history << 8) | guessed, next, pos + 1);
    __builtin_prefetch(tables[i] + (h >> (64 - table_bits[i])) * kCmSlotBytes);
  }
}

// The member bodies are defined in this source, so each N the coders' switches choose needs its
// instantiation here to link.
template class CmModel<1>;
template class CmModel<2>;
template class CmModel<3>;
template class CmModel<4>;
template class CmModel<5>;
template class CmModel<6>;
template class CmModel<7>;
template class CmModel<8>;

}  // namespace zelbin
