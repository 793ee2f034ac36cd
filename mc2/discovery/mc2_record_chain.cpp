// \file
// \brief Record chains (see mc2_record_chain.hpp).
#include "mc2/discovery/mc2_record_chain.hpp"

#include <algorithm>
#include <cstring>
#include <utility>

#include "base/byte_order.hpp"

namespace mc2 {
namespace {

// A key of up to 8 bytes as one integer, so keys compare in one step.
uint64_t KeyValue(const uint8_t* key, size_t length) {
  uint8_t padded[8] = {};
  std::memcpy(padded, key, std::min<size_t>(length, 8));
  return kzel::LoadLe64(padded);
}

uint64_t ReadLength(const uint8_t* p, uint32_t width, bool big_endian) {
  if (width == 1) return p[0];
  return big_endian ? kzel::LoadBe16(p) : kzel::LoadLe16(p);
}

}  // namespace

namespace {

struct ChainCandidate {
  uint64_t key_width;
  uint32_t length_width;
  bool big_endian;
  uint64_t alignment;
  const uint8_t* bytes;
  uint64_t n;

  uint64_t LengthAt(uint64_t pos) const { return ReadLength(bytes + pos + key_width, length_width, big_endian); }
  // Where the record at pos of a chain started at s ends, padding included.
  uint64_t Next(uint64_t s, uint64_t pos, uint64_t length) const {
    return s + (pos + key_width + length_width + length - s + alignment - 1) / alignment * alignment;
  }
};

// True when 48 records follow from s with payloads of 1..4096 bytes and at
// most six distinct keys: the quick test a start passes before its whole
// chain is walked.
bool IsGoodStart(const ChainCandidate& c, uint64_t s) {
  uint64_t keys[6];
  size_t key_count = 0;
  uint64_t pos = s;
  for (int record = 0; record < 48; ++record) {
    if (pos + c.key_width + c.length_width > c.n) return false;
    const uint64_t length = c.LengthAt(pos);
    if (length == 0 || length > 4096) return false;
    const uint64_t next = c.Next(s, pos, length);
    if (next > c.n) return false;
    if (c.key_width > 0) {
      const uint64_t key = KeyValue(c.bytes + pos, c.key_width);
      if (std::find(keys, keys + key_count, key) == keys + key_count) {
        if (key_count == 6) return false;
        keys[key_count++] = key;
      }
    }
    pos = next;
  }
  return true;
}

// Where the chain from each good start ends.  Chains whose starts agree
// modulo the alignment follow the same records once they meet, so each
// position remembers where its chain ends: every byte position is walked at
// most once per alignment phase, which keeps a segment full of near-chains
// linear.
CheckedVector<uint64_t> ChainEnds(const ChainCandidate& c, const CheckedVector<uint64_t>& starts) {
  constexpr uint64_t kUnknown = ~uint64_t{0};
  CheckedVector<uint64_t> ends(starts.size(), 0);
  CheckedVector<uint64_t> end_from;
  CheckedVector<uint64_t> path;
  for (uint64_t phase = 0; phase < c.alignment; ++phase) {
    end_from.assign(0, 0);
    for (size_t i = 0; i < starts.size(); ++i) {
      const uint64_t s = starts[i];
      if (s % c.alignment != phase) continue;
      if (end_from.empty()) end_from.assign(c.n + 1, kUnknown);
      path.clear();
      uint64_t pos = s;
      uint64_t end = 0;
      for (;;) {
        if (end_from[pos] != kUnknown) {
          end = end_from[pos];
          break;
        }
        path.push_back(pos);
        if (pos + c.key_width + c.length_width > c.n) {
          end = pos;
          break;
        }
        const uint64_t length = c.LengthAt(pos);
        const uint64_t next = c.Next(s, pos, length);
        if (length == 0 || next > c.n) {
          end = pos;
          break;
        }
        pos = next;
      }
      for (uint64_t visited : path) end_from[visited] = end;
      ends[i] = end;
    }
  }
  return ends;
}

// Records of the chain from s that ends at `end`.
uint64_t ChainRecords(const ChainCandidate& c, uint64_t s, uint64_t end) {
  uint64_t count = 0;
  for (uint64_t pos = s; pos < end; pos = c.Next(s, pos, c.LengthAt(pos))) ++count;
  return count;
}

}  // namespace

bool FindRecordChainLayout(const uint8_t* bytes, size_t n, ChainLayout& layout) {
  constexpr uint64_t kStarts = 1024;
  constexpr size_t kMostGoodStarts = 128;
  bool found = false;
  ChainLayout best;
  uint64_t best_coverage = 0;
  for (uint64_t k = 0; k <= 8; ++k) {
    for (int form = 0; form < 3; ++form) {
      for (uint64_t a : {1, 2, 4}) {
        const ChainCandidate c{k, form == 0 ? 1u : 2u, form == 2, a, bytes, n};
        CheckedVector<uint64_t> good;
        for (uint64_t s = 0; s < kStarts && good.size() <= kMostGoodStarts; ++s) {
          if (IsGoodStart(c, s)) good.push_back(s);
        }
        // A start in almost every place is noise, not a chain.
        if (good.size() > kMostGoodStarts) continue;
        const CheckedVector<uint64_t> ends = ChainEnds(c, good);
        for (size_t i = 0; i < good.size(); ++i) {
          const uint64_t s = good[i];
          const uint64_t coverage = ends[i] - s;
          const bool better = !found || coverage > best_coverage ||
                              (coverage == best_coverage &&
                               (static_cast<int32_t>(k) < best.key_width ||
                                (static_cast<int32_t>(k) == best.key_width && a < best.alignment)));
          if (!better) continue;
          found = true;
          best_coverage = coverage;
          best = {s, s + coverage, static_cast<int32_t>(k), form == 0 ? 1 : 2, form == 2 ? 1 : 0, a, 0};
        }
      }
    }
  }
  if (!found) return false;
  const ChainCandidate chosen{static_cast<uint64_t>(best.key_width), static_cast<uint32_t>(best.length_width),
                              best.big_endian != 0, best.alignment, bytes, n};
  best.count = ChainRecords(chosen, best.start, best.end);
  layout = best;
  return static_cast<double>(best_coverage) / static_cast<double>(n) >= 0.9;
}

}  // namespace mc2
