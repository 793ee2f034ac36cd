// \file
// \brief The container's memory estimate: the cm model's tables summed with
// the model's own sizing rules, times the blocks that are coded at once.
#include "coders/zelbin/zelbin_memory.hpp"

#include <algorithm>

#include "coders/zelbin/zelbin_cm_model.hpp"
#include "coders/zelbin/zelbin_container.hpp"

namespace zelbin {
namespace {

constexpr uint64_t kSlack = 1ull << 20;  // coder state, outputs' headroom, stacks

// What large_block_alloc takes for `bytes`: large blocks are mapped in
// whole huge pages.
uint64_t Allocated(uint64_t bytes) {
  if (bytes < kHugePageBytes) return bytes;
  return (bytes + kHugePageBytes - 1) & ~(kHugePageBytes - 1);
}

uint64_t TablesBytes(const CmSettings& s, const std::vector<uint8_t>& kinds, uint64_t size) {
  const uint32_t cap = cm_table_cap(size);
  uint64_t bytes = 0;
  for (const uint8_t kind : kinds) {
    bytes += Allocated(uint64_t{kCmSlotBytes} << cm_table_shape(kind, cap, s.bits, s.direct != 0).bits);
  }
  const uint32_t hb = std::min<uint32_t>(uint32_t(s.ht), cap - 1);
  const uint64_t match_table = hb > 10 ? uint64_t{4} << hb : 4096;
  bytes += Allocated(MatchModel::BlockBytes(match_table));
  const uint64_t lanes = kinds.size() <= 6 ? 8 : 16;
  bytes += uint64_t(s.mixsel != 0 ? 256 : 4) * 256 * lanes * sizeof(int16_t);
  return bytes;
}

}  // namespace

ZelContexts zelbin_contexts_of_mode(int context_mode) {
  if (context_mode == 1) return ZelContexts::kX86;
  if (context_mode == 2) return ZelContexts::kWord;
  return ZelContexts::kEither;
}

uint64_t zelbin_cm_model_bytes(uint64_t size, int level, ZelContexts contexts) {
  uint64_t largest = 0;
  for (const int context : {0, 1}) {
    // Context 0 is the x86 list, 1 the word list (as the container picks them).
    if ((context == 0 && contexts == ZelContexts::kWord) || (context == 1 && contexts == ZelContexts::kX86)) {
      continue;
    }
    ZelBinCodecParams params;
    params.level = std::clamp(level, 0, 2);
    params.context = context;
    CmSettings settings;
    std::vector<uint8_t> kinds;
    cm_encoder_settings(params, &settings, &kinds);
    largest = std::max(largest, TablesBytes(settings, kinds, size));
  }
  return largest + kSlack;
}

uint64_t zelbin_coding_memory(uint64_t n, int level, int threads, ZelContexts contexts) {
  // The container cuts n into at most min(n >> shift, threads) blocks (the
  // repeat analysis may choose fewer, which only makes the models fewer).
  const int shift = 20 + std::clamp(level, 0, 2);
  const uint64_t most = std::min<uint64_t>(n >> shift, uint64_t(std::max(threads, 1)));
  const uint64_t blocks = std::clamp<uint64_t>(most, 1, kZelBinMaxBlocks);
  const uint64_t block = n / blocks + 16;
  const uint64_t at_once = std::min<uint64_t>(blocks, uint64_t(std::max(threads, 1)));
  return at_once * zelbin_cm_model_bytes(block, level, contexts) + n + kZelCallSlack;
}

}  // namespace zelbin
