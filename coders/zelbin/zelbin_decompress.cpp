// \file
// \brief zelbin_decompress_into: checks the fixed bytes and the whole block
// table before anything is decoded (every block's source range inside the
// container, every output range inside the caller's buffer; sums exact,
// never wrapping), decodes the blocks in parallel straight into place,
// undoes a per-block filter after each block and a whole-buffer filter at
// the end.  Sizes in the container are never trusted beyond those checks;
// there is no checksum, so damage inside a block is the caller's to find.
#include <algorithm>
#include <stdexcept>
#include <string>

#include "coders/zelbin/zelbin_container.hpp"
#include "base/checked_math.hpp"

namespace zelbin {
namespace {

struct BlockEntry {
  uint64_t raw = 0, packed = 0, packed_offset = 0, out_offset = 0;
};

struct ParsedHeader {
  const ZelBinFilterEntry* filter = nullptr;
  const ZelBinCodecEntry* codec = nullptr;
  std::vector<BlockEntry> blocks;
  size_t header_bytes = 0;
};

[[noreturn]] void Fail(const std::string& message) { throw std::runtime_error(message); }

void check_fixed_bytes(const uint8_t* src, size_t n, ZelBinConfig* config, ParsedHeader& h) {
  if (n < kZelBinFixedHeader || src[0] != 'Z' || src[1] != 'B' || src[2] != 'I' || src[3] != 'N') {
    Fail("zelbin: bad magic");
  }
  if (src[4] != kZelBinVersion) Fail("zelbin: unsupported version " + std::to_string(src[4]));
  if (src[5] >= kZelBinFilterCount) Fail("zelbin: unknown filter id " + std::to_string(src[5]));
  if (src[6] >= kZelBinCodecCount) Fail("zelbin: unknown codec id " + std::to_string(src[6]));
  if (src[7] != 0) Fail("zelbin: unsupported flags");
  if (config != nullptr) {
    config->filter = src[5];
    config->codec = src[6];
  }
  h.filter = &kZelBinFilters[src[5]];
  h.codec = &kZelBinCodecs[src[6]];
}

void read_block_table(const uint8_t* src, size_t n, size_t out_size, ParsedHeader& h) {
  size_t pos = kZelBinFixedHeader;
  const uint64_t data_size = read_varint(src, n, pos);
  const uint64_t filtered_size = read_varint(src, n, pos);
  const uint64_t count = read_varint(src, n, pos);
  if (data_size != out_size || filtered_size != out_size) Fail("zelbin: decoded size mismatch");
  if (count < 1 || count > uint64_t(kZelBinMaxBlocks)) Fail("zelbin: bad block count");
  h.blocks.resize(count);
  uint64_t raw_sum = 0, packed_sum = 0;
  for (BlockEntry& b : h.blocks) {
    b.raw = read_varint(src, n, pos);
    b.packed = read_varint(src, n, pos);
    b.out_offset = raw_sum;
    b.packed_offset = packed_sum;
    if (!kzel::CheckedAdd(raw_sum, b.raw, &raw_sum) || raw_sum > filtered_size ||
        !kzel::CheckedAdd(packed_sum, b.packed, &packed_sum) || packed_sum > n) {
      Fail("zelbin: bad block table");
    }
  }
  h.header_bytes = pos;
  if (raw_sum != filtered_size || packed_sum != n - pos) Fail("zelbin: block table size mismatch");
}

}  // namespace

void zelbin_decompress_into(const uint8_t* src, size_t n, uint8_t* out, size_t out_size,
                            ZelBinMetrics* metrics, ZelBinConfig* config, int threads,
                            const ZelHooks* hooks, const ZelBinKnobs* knobs) {
  // 1-9. Every check before any byte of out is written.
  ParsedHeader h;
  check_fixed_bytes(src, n, config, h);
  read_block_table(src, n, out_size, h);
  if (metrics != nullptr) {
    metrics->stages.clear();
    metrics->header_bytes = h.header_bytes;
  }
  // 11-12. Parallel decode straight into place.
  const double t0 = zelbin_now_ms();
  const bool block_filter = h.filter->per_block && h.filter->inverse != nullptr;
  const int count = int(h.blocks.size());
  std::vector<double> filter_ms(count, 0.0);
  const uint8_t* payload = src + h.header_bytes;
  parallel_for(count, std::max(1, std::min(threads, count)), [&](int i) {
    const BlockEntry& b = h.blocks[i];
    h.codec->decode(payload + b.packed_offset, b.packed, out + b.out_offset, b.raw, hooks, knobs);
    if (block_filter) {
      const double f0 = zelbin_now_ms();
      h.filter->inverse(out + b.out_offset, b.raw);
      filter_ms[i] = zelbin_now_ms() - f0;
    }
  });
  // 13. Stages.
  if (metrics != nullptr) {
    std::string name = std::string("codec:") + h.codec->name;
    if (count != 1) name += " x" + std::to_string(count);
    metrics->stages.push_back({name, n - h.header_bytes, out_size, zelbin_now_ms() - t0});
    if (block_filter) {
      metrics->stages.push_back({std::string("filter:") + h.filter->name +
                                     " (per block, inside the codec stage)",
                                 out_size, out_size, *std::max_element(filter_ms.begin(), filter_ms.end())});
    }
  }
  // 14. Whole-buffer inverse filter.
  if (h.filter->inverse != nullptr && !h.filter->per_block) {
    const double f0 = zelbin_now_ms();
    h.filter->inverse(out, out_size);
    if (metrics != nullptr) {
      metrics->stages.push_back({std::string("filter:") + h.filter->name, out_size, out_size,
                                 zelbin_now_ms() - f0});
    }
  }
}

std::vector<uint8_t> zelbin_decompress(const std::vector<uint8_t>& src, ZelBinMetrics* metrics,
                                       ZelBinConfig* config, int threads) {
  const uint64_t size = zelbin_decoded_size(src.data(), src.size());
  std::vector<uint8_t> out(size);
  zelbin_decompress_into(src.data(), src.size(), out.data(), out.size(), metrics, config, threads,
                         nullptr);
  return out;
}

}  // namespace zelbin
