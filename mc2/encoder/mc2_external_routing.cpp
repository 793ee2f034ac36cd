// \file
// \brief Routing streams to external blocks and packing those blocks (see
// mc2_external_routing.hpp).
//
// Costs are in 1/65536 bit: 2^19 a byte.  The quick probe ("bsc-e0" on 8 KiB)
// screens a stream before the dearer full probe ("bsc-e2" on 32 KiB, more
// for large text-like streams of large blocks); the context-mixing probe
// runs only for streams of 16 KiB and more.
#include "mc2/encoder/mc2_external_routing.hpp"

#include <algorithm>
#include <cstdio>
#include <numeric>

#include "base/varint.hpp"
#include "mc2/encoder/mc2_bit_writer.hpp"
#include "mc2/encoder/mc2_program_writer.hpp"

namespace mc2 {

namespace {

constexpr uint64_t kMaxModeCost = uint64_t{1} << 25;    // 64 bytes
constexpr uint64_t kCandidateCost = uint64_t{1} << 31;  // 4 KiB
constexpr uint64_t kCmCost = uint64_t{1} << 33;         // 16 KiB
constexpr uint64_t kLargeCost = uint64_t{1} << 34;      // 32 KiB
constexpr uint64_t kLargeBlock = 4194304;
constexpr uint64_t kQuickSample = 8192;
constexpr uint64_t kFullSample = 32768;

using Candidates = CheckedVector<std::pair<int32_t, int32_t>>;

// The cast turns a negative value into a huge one, so -1 counts as above a byte too. False
// therefore means that layout 0 keeps every value exactly.
bool AnyAboveByte(const CheckedVector<long>& v) {
  for (long x : v) {
    if (static_cast<uint64_t>(x) > 255) return true;
  }
  return false;
}

// Bytes a fixed-width layout needs for every zigzag code of the stream.
int32_t ValueWidth(const CheckedVector<long>& v) {
  uint64_t all = 0;
  // The OR has the same top bit as the largest code, so one pass finds the width: -300 has code
  // 599, which takes 10 bits and so 2 bytes. A stream of zeros still gets width 1.
  for (long x : v) all |= kzel::ZigZag(x);
  const unsigned bits = BitLength(all);
  return static_cast<int32_t>(bits <= 8 ? 1 : (bits + 7) / 8);
}

// Sample bytes spent by all streams of one block. A limit is tested before a probe starts, so the
// last probe may go beyond it.
struct Budgets {
  uint64_t bsc_limit;
  uint64_t cm_limit;
  uint64_t bsc_used = 0;
  uint64_t cm_used = 0;
};

// The route of one candidate stream with payload cost c, or none.
ExtRoute RouteOf(const CheckedVector<long>& v, bool text_like, uint64_t c, uint64_t block_size,
                 const MathcodecOptions& o, const ExternalBackEnds& back_ends, Budgets& budgets, std::string* trace) {
  const bool small = !AnyAboveByte(v);
  const int32_t base = small ? 0 : 1;
  const int32_t w = small ? 1 : ValueWidth(v);
  LayoutEstimate e0;
  // When this probe is skipped, e0 keeps its maximal estimate and loses every comparison below.
  if (o.try_bsc != 0 && (budgets.bsc_used < budgets.bsc_limit || o.trace != 0)) {
    const bool large = text_like && block_size >= kLargeBlock && c >= kLargeCost;
    bool stopped = false;
    if (!large || o.trace != 0) {
      // The quick probe's bytes are not charged to the budget; only the full probe's are.
      uint64_t thrown_away = 0;
      const LayoutEstimate quick =
          ProbeExtLayout(v, {{base, 1}}, kQuickSample, back_ends, ExternalBackEnd::bsc_e0, thrown_away, trace);
      stopped = o.trace == 0 && quick.estimate >= c / 1000 * 1000;
    }
    if (!stopped) {
      Candidates full = {{base, 1}};
      // Tracing at level 1 also widens the search, so its routes can differ from those of an
      // untraced run.
      if (o.trace == 1 && !small) full.insert(full.end(), {{2, w}, {3, w}, {4, w}});
      uint64_t sample = kFullSample;
      // A large text-like stream is sampled at an eighth of its size: 1 MiB gives 128 KiB.
      if (large) sample = std::max(kFullSample, SerializedSize(v, base, 1) / 8);
      if (trace != nullptr) *trace += " |";
      e0 = ProbeExtLayout(v, full, sample, back_ends, ExternalBackEnd::bsc_e2, budgets.bsc_used, trace);
    }
  }
  ExtRoute route{0, e0.layout, e0.width};
  uint64_t chosen = e0.estimate;
  if (o.try_cm != 0 && ((c >= kCmCost && budgets.cm_used < budgets.cm_limit) || o.trace != 0)) {
    if (trace != nullptr) *trace += " |zelcm";
    // The context-mixing back end gets whole bytes or fixed-width codes, never varints.
    const Candidates one = {small ? std::pair<int32_t, int32_t>{0, 1} : std::pair<int32_t, int32_t>{2, w}};
    const LayoutEstimate e1 =
        ProbeExtLayout(v, one, kFullSample, back_ends, ExternalBackEnd::zelcm_bal, budgets.cm_used, trace);
    // A tie stays with block 0.
    if (e1.estimate < e0.estimate) {
      route = {1, e1.layout, e1.width};
      chosen = e1.estimate;
    }
  }
  // The 5 % margin: a payload cost of 4096 bytes needs an estimate below about 3891 bytes. If
  // neither probe ran, the estimate is still maximal and the stream stays in the payload.
  if (chosen < c - c / 20) return route;
  return ExtRoute{};
}

}  // namespace

ExtRoute MaxModeRoute(const CheckedVector<long>& values, uint64_t cost) {
  if (values.empty() || cost < kMaxModeCost) return ExtRoute{};
  return ExtRoute{1, AnyAboveByte(values) ? 1 : 0, 1};
}

CheckedVector<ExtRoute> ChooseRoutes(const CheckedVector<CheckedVector<long>>& streams,
                                     const CheckedVector<uint8_t>& text_like, const CheckedVector<uint64_t>& costs,
                                     uint64_t block_size, const MathcodecOptions& o, const ExternalBackEnds& back_ends,
                                     std::string* trace) {
  CheckedVector<ExtRoute> routes(streams.size());
  // The max variant routes text-like streams by cost alone, without probing or using any budget.
  if (o.max_mode != 0) {
    for (size_t i = 0; i < streams.size(); ++i) {
      if (text_like[i]) routes[i] = MaxModeRoute(streams[i], costs[i]);
    }
  }
  CheckedVector<size_t> candidates;
  for (size_t i = 0; i < streams.size(); ++i) {
    // Text-like streams of the max variant are left out here even when MaxModeRoute kept them in
    // the payload, so that decision is final.
    if ((costs[i] >= kCandidateCost || o.trace != 0) && !(o.max_mode != 0 && text_like[i])) candidates.push_back(i);
  }
  // The order decides who gets the budget and thus the routes; a stable sort keeps streams of
  // equal cost in stream order, so the result is deterministic.
  std::stable_sort(candidates.begin(), candidates.end(), [&](size_t a, size_t b) { return costs[a] > costs[b]; });
  // A block of 4 MiB gets 512 KiB of samples for the first back end and 128 KiB for the
  // context-mixing one.
  Budgets budgets{std::max<uint64_t>(262144, block_size / 8), std::max<uint64_t>(131072, block_size / 32)};
  for (size_t i : candidates) {
    // An empty sample would be estimated at 0 and win, so empty streams must not reach the probes.
    if (streams[i].empty()) continue;
    std::string line;
    std::string* line_trace = trace != nullptr && o.trace != 0 ? &line : nullptr;
    const ExtRoute r = RouteOf(streams[i], text_like[i] != 0, costs[i], block_size, o, back_ends, budgets, line_trace);
    if (r.block >= 0) routes[i] = r;
    if (line_trace != nullptr) {
      char head[96];
      std::snprintf(head, sizeof head, "stream %zu n %zu rans %llu:", i, streams[i].size(),
                    static_cast<unsigned long long>(costs[i] >> 19));
      *trace += head + line + "\n";
    }
  }
  return routes;
}

CheckedVector<uint8_t> ExternalBlockEntries(const CheckedVector<uint8_t> raw[2], const MathcodecOptions& o,
                                            const ExternalBackEnds& back_ends) {
  CheckedVector<uint8_t> out;
  // The slot is the block number of ExtRoute: 0 for the bsc back end, 1 for context mixing.
  for (int slot = 0; slot < 2; ++slot) {
    const CheckedVector<uint8_t>& bytes = raw[slot];
    // An empty slot leaves no entry, so the number of entries is the number of slots with
    // contents.
    if (bytes.empty()) continue;
    const ExternalBackEnd back_end = slot == 0    ? ExternalBackEnd::bsc_e2
                                     : o.max_mode ? ExternalBackEnd::zelcm_max
                                                  : ExternalBackEnd::zelcm_bal;
    const bool text_hint = slot == 1 && o.max_mode != 0;
    std::vector<uint8_t> packed;
    // Id 0 marks stored bytes and changes only after the packing has been proved.
    uint8_t id = 0;
    if (back_ends.Pack(back_end, bytes.data(), bytes.size(), text_hint, packed) && packed.size() < bytes.size()) {
      // The block check decodes the raw bytes in place of this block, so
      // the packing itself is proved here: what does not unpack to the same
      // bytes is stored instead.
      CheckedVector<uint8_t> unpacked(bytes.size());
      const uint8_t packed_id = BackEndCodecId(back_end);
      if (back_ends.Unpackers().Decode(packed_id, packed.data(), packed.size(), unpacked.data(), unpacked.size()) &&
          unpacked == bytes) {
        id = packed_id;
      }
    }
    // The choice follows the id, not the packed size, because a packing that failed the proof is
    // still in the buffer.
    const uint8_t* kept = id != 0 ? packed.data() : bytes.data();
    const size_t kept_size = id != 0 ? packed.size() : bytes.size();
    // An entry is the slot, the codec id, the raw size, the kept size and the kept bytes. 100
    // bytes stored in slot 1 begin with 1, 0, 100, 100; both sizes are equal whenever the id is 0.
    out.push_back(static_cast<uint8_t>(slot));
    out.push_back(id);
    WriteVarint(out, bytes.size());
    WriteVarint(out, kept_size);
    out.insert(out.end(), kept, kept + kept_size);
  }
  return out;
}

}  // namespace mc2
