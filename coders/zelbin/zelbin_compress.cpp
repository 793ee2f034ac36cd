// \file
// \brief zelbin_compress: whole-buffer filter (with its verification and
// fallback to "none"), automatic block count with the repeats analysis,
// block layout (multiples of 16 but the last), per-block context choice,
// parallel coding, stage metrics and the container's header and table.
// Blocks are coded independently; only read-only input is shared.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>

#include "coders/zelbin/zelbin_container.hpp"
#include "analysis/filter_choice.hpp"
#include "analysis/machine_detect.hpp"
#include "coders/zelbin/zelbin_repeats_analysis.hpp"

namespace zelbin {
namespace {

constexpr size_t kProbeHead = 4096;
constexpr size_t kX86Sample = size_t{1} << 20;
constexpr size_t kX86SampleTotal = 4 * kX86Sample;

struct BlockPlan {
  std::vector<uint64_t> sizes, offsets;
};

// Every block but the last gets the even share rounded down to 16, and the last takes the rest: n
// = 100 in 3 blocks gives sizes 32, 32, 36 at offsets 0, 32, 64. With few bytes the share is 0, so
// n = 20 in 2 blocks gives 0 and 20. The count must be at least 1.
BlockPlan lay_out_blocks(size_t n, int count) {
  BlockPlan plan;
  const uint64_t each = (n / size_t(count)) & ~uint64_t{15};
  plan.sizes.assign(count, each);
  plan.sizes.back() = n - uint64_t(count - 1) * each;
  plan.offsets.assign(count, 0);
  for (int i = 1; i < count; ++i) plan.offsets[i] = plan.offsets[i - 1] + plan.sizes[i - 1];
  return plan;
}

// The filtered copy of a whole-buffer filter, or empty when it was not
// applied (or did not verify, which also turns the filter into "none").
std::vector<uint8_t> apply_whole_buffer_filter(const uint8_t* src, size_t n,
                                            const ZelBinFilterEntry*& filter,
                                            ZelBinMetrics& metrics) {
  const double t0 = zelbin_now_ms();
  std::vector<uint8_t> filtered(src, src + n);
  // The transform works in place, so it gets a copy and src stays intact for the comparison below.
  filter->forward(filtered.data(), n);
  if (filter->verify) {
    std::vector<uint8_t> check = filtered;
    filter->inverse(check.data(), n);
    if (check.size() != n || (n != 0 && std::memcmp(check.data(), src, n) != 0)) {
      // filter refers to the caller's pointer, so the context choice and the stored filter id
      // follow the switch to "none". The emptied vector makes the caller code src itself.
      filter = &kZelBinFilters[0];
      filtered.clear();
      filtered.shrink_to_fit();
    }
  }
  // The name is read after a possible switch, so a filter that failed verification is reported as
  // "filter:none".
  metrics.stages.push_back({std::string("filter:") + filter->name, n, n, zelbin_now_ms() - t0});
  return filtered;
}

int automatic_block_count(const uint8_t* p, size_t n, const ZelBinConfig& config,
                        ZelBinMetrics& metrics) {
  // One block per whole 1, 2 or 4 MiB at levels 0, 1 and 2, capped by the threads: 10 MiB at level
  // 1 with 8 threads gives b = 5. A result of 1 or less skips the analysis and its stage.
  const int shift = 20 + std::clamp(config.level, 0, 2);
  const int b = int(std::min<uint64_t>(uint64_t(n) >> shift, uint64_t(std::max(config.threads, 0))));
  if (b <= 1) return 1;
  const double t0 = zelbin_now_ms();
  const double ratio = zelbin_repeat_ratio(p, n, b);
  const int count = zelbin_blocks_after_analysis(ratio, b);
  char name[96];
  std::snprintf(name, sizeof name, "analysis:repeats %.3f (%d -> %d blocks)", ratio, b, count);
  metrics.stages.push_back({name, n, n, zelbin_now_ms() - t0});
  return std::min(count, kZelBinMaxBlocks);
}

std::string CodecStageName(const ZelBinCodecEntry& codec, int count,
                           const std::vector<int32_t>& contexts) {
  std::string name = std::string("codec:") + codec.name;
  if (count != 1) name += " x" + std::to_string(count);
  if (codec.id == 2) {
    // contexts holds one entry per block with 1 for word, so a count of 0 means all x86, a full
    // count all word, and anything between is mixed.
    const auto word = std::count(contexts.begin(), contexts.end(), 1);
    name += word == 0 ? " [x86 ctx]" : word == count ? " [word ctx]" : " [mixed ctx]";
  }
  return name;
}

}  // namespace

// An explicit mode decides first, then the filter, and only with filter "none" is the data
// examined. *x86_32 is written only when 32-bit x86 is detected; otherwise the caller's value
// stands.
int stream_profile_of(int context_mode, uint8_t filter, const uint8_t* p, size_t n, int* x86_32) {
  if (context_mode == 1) return 0;
  if (context_mode == 2) return 1;
  if (filter == 1 || filter == 2) return 0;
  if (filter >= 3 && filter <= 11) return 1;
  const kzel::ContentReader read = [p, n](uint64_t offset, uint8_t* dst, uint64_t count) {
    // Testing offset first keeps n - offset from wrapping, and comparing count with that remainder
    // avoids an offset + count that could overflow.
    if (offset > n || count > n - offset) return false;
    if (count != 0) std::memcpy(dst, p + offset, count);
    return true;
  };
  using kzel::Machine;
  const Machine machine = kzel::DetectMachine(p, std::min(n, kProbeHead), read);
  if (machine == Machine::kX64) return 0;
  if (machine == Machine::kX86) {
    *x86_32 = 1;
    return 0;
  }
  // This range test depends on the order in which the Machine enumerators are declared; reordering
  // them changes which data gets word contexts.
  if (machine >= Machine::kDotNet && machine <= Machine::kOther) return 1;
  return -1;
}

bool block_looks_like_x86(const uint8_t* p, size_t n) {
  if (n <= kX86SampleTotal) return kzel::LooksLikeX86Code(p, n);
  const auto buffer = std::make_unique<uint8_t[]>(kX86SampleTotal);
  // The spacing puts the first sample at the start and the last at the end, short of it by at most
  // 2 bytes of rounding. For 10 MiB s is 3 MiB, so samples begin at 0, 3, 6 and 9 MiB. Above 4 MiB
  // s is at least 1 MiB, so they never overlap.
  const size_t s = (n - kX86Sample) / 3;
  for (int k = 0; k < 4; ++k) std::memcpy(&buffer[k * kX86Sample], p + k * s, kX86Sample);
  return kzel::LooksLikeX86Code(buffer.get(), kX86SampleTotal);
}

std::vector<uint8_t> zelbin_compress(const uint8_t* src, size_t n, ZelBinMetrics& metrics,
                                     const ZelBinConfig& config) {
  // 1-2. Entries, metrics.
  if (config.filter >= kZelBinFilterCount) {
    throw std::runtime_error("zelbin: unknown filter id " + std::to_string(config.filter));
  }
  if (config.codec >= kZelBinCodecCount) {
    throw std::runtime_error("zelbin: unknown codec id " + std::to_string(config.codec));
  }
  // The pointer itself can change: a failed verification points it at "none", and the header
  // stores the id it ends on.
  const ZelBinFilterEntry* filter = &kZelBinFilters[config.filter];
  const ZelBinCodecEntry& codec = kZelBinCodecs[config.codec];
  metrics.stages.clear();
  // 3. Whole-buffer filter.
  std::vector<uint8_t> filtered;
  if (filter->forward != nullptr && !filter->per_block) {
    filtered = apply_whole_buffer_filter(src, n, filter, metrics);
  }
  const uint8_t* source = filtered.empty() ? src : filtered.data();
  // 4-6. Codec clock, block count, layout.
  const double codec_start = zelbin_now_ms();
  const int count = config.blocks >= 1 ? std::min(config.blocks, kZelBinMaxBlocks)
                                       : automatic_block_count(source, n, config, metrics);
  const BlockPlan plan = lay_out_blocks(n, count);
  // 7. Contexts and the x86 flag.
  int x86_32 = filter->id == 1 ? 1 : 0;
  const int choice = stream_profile_of(config.context_mode, filter->id, source, n, &x86_32);
  // An explicit x86_kind is applied after detection so that it overrides both the filter's hint
  // and the detected machine.
  if (config.x86_kind == 1) x86_32 = 1;
  if (config.x86_kind == 2) x86_32 = 0;
  ZelBinCodecParams params_template;
  params_template.x86_32 = x86_32;
  params_template.level = std::clamp(config.level, 0, 2);
  params_template.hooks = config.hooks;
  params_template.knobs = config.knobs;
  // 8. Parallel coding.
  std::vector<std::vector<uint8_t>> outputs(count);
  std::vector<double> filter_ms(count, 0.0);
  std::vector<int32_t> contexts(count, 0);
  const bool block_filter = filter->per_block && filter->forward != nullptr;
  // Each call writes only slot i of vectors sized beforehand, so no lock is needed. If a block
  // fails, parallel_for rethrows and no partial container is assembled.
  parallel_for(count, std::max(1, std::min(config.threads, count)), [&](int i) {
    const uint8_t* bytes = source + plan.offsets[i];
    std::vector<uint8_t> copy;
    if (block_filter) {
      const double t0 = zelbin_now_ms();
      copy.assign(bytes, bytes + plan.sizes[i]);
      filter->forward(copy.data(), copy.size());
      filter_ms[i] = zelbin_now_ms() - t0;
      bytes = copy.data();
    }
    // A choice of -1 arises only with filter "none", so this test sees unfiltered bytes.
    contexts[i] = choice != -1 ? choice : (block_looks_like_x86(bytes, plan.sizes[i]) ? 0 : 1);
    ZelBinCodecParams params = params_template;
    params.context = contexts[i];
    codec.encode(bytes, plan.sizes[i], &params, &outputs[i]);
  });
  // 9. Assembly of the payload.
  uint64_t payload_size = 0;
  for (const auto& o : outputs) payload_size += o.size();
  const double codec_end = zelbin_now_ms();
  // 10. Stages.
  if (block_filter) {
    // The time reported is that of the slowest block, not the sum over blocks.
    metrics.stages.push_back({std::string("filter:") + filter->name + " (per block, inside the codec stage)",
                              n, n, *std::max_element(filter_ms.begin(), filter_ms.end())});
  }
  // The clock started before the block count was chosen, so this time also covers the repeats
  // analysis, context detection and per-block filters.
  metrics.stages.push_back({CodecStageName(codec, count, contexts), n, payload_size,
                            codec_end - codec_start});
  // 11. The container.
  const uint8_t fixed[kZelBinFixedHeader] = {'Z', 'B', 'I', 'N', kZelBinVersion, filter->id, codec.id, 0};
  std::vector<uint8_t> out(fixed, fixed + kZelBinFixedHeader);
  out.reserve(payload_size + 64);
  // Data size and filtered size are the same number because filters keep the length; the decoder
  // refuses a container where either differs from its output size.
  put_varint(out, n);
  put_varint(out, n);
  put_varint(out, uint64_t(count));
  for (int i = 0; i < count; ++i) {
    put_varint(out, plan.sizes[i]);
    put_varint(out, outputs[i].size());
  }
  metrics.header_bytes = out.size();
  // Blocks must follow in table order, since the decoder finds each one by summing the packed
  // sizes before it.
  for (const auto& o : outputs) out.insert(out.end(), o.begin(), o.end());
  return out;
}

std::vector<uint8_t> zelbin_compress(const std::vector<uint8_t>& src, ZelBinMetrics& metrics,
                                     const ZelBinConfig& config) {
  return zelbin_compress(src.data(), src.size(), metrics, config);
}

}  // namespace zelbin
