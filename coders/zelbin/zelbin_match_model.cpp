// \file
// \brief Match model: set-up of its tables, the per-byte step (advance the
// current and the recent match, look candidates up, insert the position,
// hash, prepare the next prediction) and the candidate choice.
#include "coders/zelbin/zelbin_match_model.hpp"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cstdlib>
#include <cstring>
#include <new>

namespace zelbin {
namespace {

constexpr uint64_t kHashMultiplier = 0x9E3779B97F4A7C15ull;
constexpr uint32_t kCheckPointMask = 16383;

// More than 4 of the low 8 bits set: a history with too many failures.
bool too_many_misses(uint32_t history) { return std::popcount(history & 0xFF) > 4; }

// A slot starts with a miss chance of 1/(2d), d being its shortest length plus 4. Slot 0 (length
// 4) has d = 8 and a = 256, so the unexpected bit gets 256/4096. The shift by 20 puts this 12-bit
// value where Predict reads it.
void fill_pairs(uint32_t* pairs) {
  for (size_t row = 0; row < MatchModel::kPairRows; ++row) {
    for (uint32_t s = 0; s < MatchModel::kLengthSlots; ++s) {
      const uint32_t d = s <= 16 ? s + 8 : 4 * s - 40;
      const uint32_t a = 2048 / d;
      uint32_t* pair = pairs + (row * MatchModel::kLengthSlots + s) * 2;
      pair[0] = a << 20;
      pair[1] = (4096 - a) << 20;
    }
  }
}

void fill_fixed_pairs(uint32_t* fixed) {
  for (int i = 0; i < 7; ++i) {
    fixed[2 * i] = 1500u << 20;
    fixed[2 * i + 1] = 2596u << 20;
  }
  // If seven bits agreed with a byte known to differ, the eighth must disagree, so an expected 0
  // gives a 1 the chance 3900/4096.
  fixed[14] = 3900u << 20;
  fixed[15] = 196u << 20;
}

void fill_confidence(uint32_t* table) {
  for (size_t row = 0; row < MatchModel::kConfidenceRows; ++row) {
    for (uint32_t b = 0; b < MatchModel::kLengthBuckets; ++b) {
      // Bucket 0 starts at 2048/4096, bucket 24 at 3804/4096. The low 8 bits start at zero because
      // UpdateConfidence counts its updates there.
      table[row * MatchModel::kLengthBuckets + b] = (4096 - 8192 / (b + 4)) << 20;
    }
  }
}

uint32_t mask_of_window(uint64_t window) {
  uint32_t j = 0;
  while (j <= 31 && (uint64_t{1} << j) < window) ++j;
  // A window of 1000 gives j = 10 and mask 1023. Above 2^31 the mask fills the word and no check
  // bits remain, so match_length has to reject the wrong entries.
  return j > 31 ? 0xFFFFFFFFu : uint32_t((uint64_t{1} << j) - 1);
}

}  // namespace

uint32_t MatchModel::BucketBits(uint64_t table_size) {
  for (uint32_t bits = 3; bits <= 30; ++bits) {
    // A size of 4096 gives 9 bits, 512 buckets of 8 bytes, exactly the size asked for; 5000 rounds
    // down to the same table.
    if (table_size < (uint64_t{1} << (bits + 4))) return bits;
  }
  return 31;
}

size_t MatchModel::BlockBytes(uint64_t table_size) {
  return kFixedBytes + (size_t{8} << BucketBits(table_size));
}

void MatchModel::Release() {
  std::free(owned);
  owned = nullptr;
}

void MatchModel::Reset(const Params& params, void* memory) {
  Release();
  const uint32_t bucket_bits = BucketBits(params.table_size);
  uint8_t* block = static_cast<uint8_t*>(memory);
  if (block == nullptr) {
    const size_t bytes = BlockBytes(params.table_size) + 64;
    owned = std::calloc(1, bytes);
    if (owned == nullptr) throw std::bad_alloc();
    const uintptr_t start = reinterpret_cast<uintptr_t>(owned);
    // Up to 63 of the 64 spare bytes go to alignment. `owned` keeps the unshifted address, which
    // is the one free() needs.
    block = static_cast<uint8_t*>(owned) + ((64 - (start & 63)) & 63);
  }
  pairs = reinterpret_cast<uint32_t*>(block);
  fixed_pairs = reinterpret_cast<uint32_t*>(block + kPairBytes);
  confidence_table = reinterpret_cast<uint32_t*>(block + kPairBytes + kFixedPairBytes);
  // kFixedBytes is a multiple of 64, so each group of eight buckets fills one aligned 64-byte
  // line.
  buckets = reinterpret_cast<uint32_t*>(block + kFixedBytes);
  counters = pairs;
  confidence = confidence_table;

  stretch = params.stretch;
  mode = params.mode;
  bounded = params.bounded;
  window_mask = mask_of_window(params.window);
  bucket_shift = 64 - bucket_bits;
  // The check value takes the 32 hash bits just below the index bits: with 9 bucket bits, the
  // index comes from bits 55..63 and the check from bits 23..54.
  check_shift = 32 - bucket_bits;
  bucket_mask = (uint64_t{1} << bucket_bits) - 1;
  len_threshold = mode == 0 ? 8 : 30;
  prob_threshold = mode == 0 ? 58981 : 64879;
  hash_mask = mode == 0 ? 0xFFFFFFFFFFull : ~uint64_t{0};

  expected_bits = 0, step = 0, len = 0, expected = 0, pos = 0, history = 0, hash = 0;
  miss_history = 0, fail_history = 0, kind = 0;
  recent_pos = 0, recent_history = 0, recent_len = 0, recent = false, recent_locked = false;
  active = false, shortcut = false, idle_found = 0, idle_limit = kIdleLimit;

  fill_pairs(pairs);
  fill_fixed_pairs(fixed_pairs);
  fill_confidence(confidence_table);
}

void MatchModel::UpdateConfidence(uint32_t* counter, bool hit) {
  // Moves half-way to the target on the first 4 updates, then a quarter,
  // an eighth, a sixteenth, and a thirty-second from the 17th update on.
  const uint32_t c = *counter;
  uint32_t p = c & 0xFFFFFF00u;
  uint32_t n = c & 0xFF;
  // Both terms are halved so that the difference fits a signed 32-bit value. A first hit at one
  // half adds 0x3FFFFFFF, which moves the counter to three quarters.
  const int32_t t = int32_t((hit ? 0x7FFFFFFFu : 0u) - (p >> 1));
  p = (p + uint32_t(t >> (n / 4))) & 0xFFFFFF00u;
  if (n < 16) ++n;
  *counter = p | n;
}

// Step 3 of the byte step: the current match moves on by one byte; a
// failure swaps in the recent candidate, ends the match, or goes on at low
// confidence.
void MatchModel::AdvanceCurrent(bool& failed) {
  ++pos;
  // BitStep zeroes len at the first wrong bit, so a length above 0 means the whole byte was right.
  // `confidence` still points to the counter chosen for that byte.
  UpdateConfidence(confidence, len > 0);
  if (len > 0) {
    len = std::min(len + 1, kMaxLen);
    miss_history = (miss_history << 1) & 0xFFFF;
    return;
  }
  failed = true;
  const uint32_t v = ((miss_history << 1) & 0xFFFF) | 1;
  const bool bad = too_many_misses(v);
  // ByteStep has already moved the recent candidate past this byte, so recent_len > 0 means it was
  // right where the current match failed. The two trade places, and the loser stays in reserve
  // unless it has over 4 misses in its last 8 bytes.
  if (recent && recent_len > 0) {
    const uint64_t failed_pos = pos;
    pos = recent_pos;
    len = std::max(recent_len, 4);
    miss_history = recent_history;
    recent_pos = failed_pos;
    recent_len = 0;
    recent_history = v;
    recent = !bad;
  } else if (mode == 1) {
    // The failed match is parked at its advanced position, so it can be promoted again once it
    // predicts two bytes in a row.
    if (!recent && !recent_locked) {
      recent_pos = pos;
      recent_history = 1;
      recent_len = 0;
      recent = true;
    }
    active = false;
    miss_history = 0;
  } else if (bad) {
    active = false;
    miss_history = 0;
  } else {
    miss_history = v;
    // Restarting at 4, the shortest length PreparePrediction accepts, also keeps the bucket lookup
    // on, so a better candidate can take over.
    len = 4;
  }
}

void MatchModel::ByteStep(const uint8_t* data, uint64_t data_mask, uint64_t count, int ctx) {
  const uint32_t e = data[(count - 1) & data_mask];
  // 1. Check point.
  if ((count & kCheckPointMask) == 0) {
    // At 2457 or more starts from idle within 16384 bytes, about 15%, the lock holds until the
    // next check point.
    recent_locked = mode == 1 && idle_found >= idle_limit;
    idle_found = 0;
  }
  // 2. The recent candidate moves on.
  if (recent) {
    const uint32_t r = data[recent_pos & data_mask];
    ++recent_pos;
    recent_history = ((recent_history << 1) | (e != r)) & 0xFFFF;
    if (e == r) {
      recent_len = std::min(recent_len + 1, kMaxLen);
    } else {
      recent_len = 0;
      if (too_many_misses(recent_history)) recent = false;
    }
  }
  // 3-5. The current match moves on; the model's failure history.
  bool failed = false;
  if (active) AdvanceCurrent(failed);
  fail_history = (fail_history << 1) | (failed ? 1u : 0u);
  if (len > 31) recent = false;
  // 6. Candidates from the bucket of the bytes before e, then insertion.
  if (len <= 7) {
    // `hash` does not cover e yet: it picks a line of eight buckets, which the previous step could
    // prefetch, and e picks the bucket within it. For e = 0x42 the low bits are (8 ^ 1 ^ 66) & 7 =
    // 3.
    const uint64_t index =
        (((hash >> bucket_shift) & ~uint64_t{7}) | (((e >> 3) ^ (e >> 6) ^ e) & 7)) & bucket_mask;
    const uint32_t check =
        ((e << 28) ^ uint32_t(hash >> check_shift) ^ ((e >> 4) << 24)) & ~window_mask;
    uint32_t* bucket = buckets + 2 * index;
    const uint32_t entry1 = bucket[0], entry2 = bucket[1];
    // A match without a recorded miss is not challenged, but the position is still inserted below.
    if (!(active && miss_history == 0) &&
        ((entry1 & ~window_mask) == check || (entry2 & ~window_mask) == check)) {
      Update(data, count, data_mask, entry1, entry2, check, ctx);
    }
    // The stored position is that of the byte after e, the one a later match would predict.
    // Inserting after the search keeps this position from being its own candidate. From length 8
    // on, nothing is inserted.
    bucket[0] = (uint32_t(count) & window_mask) | check;
    bucket[1] = entry1;
  }
  // 7. Mode 1 promotes a recent candidate when idle.
  if (mode == 1 && !active && recent && recent_len > 1) {
    pos = recent_pos;
    // Two right bytes give length 6. This runs after the lookup, so a match found there takes
    // precedence.
    len = std::min(recent_len + 4, kMaxLen);
    miss_history = 0;
    active = true;
    recent = false;
  }
  // 8. Hash of the history; prefetch the line of the next byte's buckets.
  history = (history << 8) | e;
  hash = (history & hash_mask) * kHashMultiplier;
  if (len <= 7) {
    __builtin_prefetch(buckets + 2 * ((hash >> bucket_shift) & bucket_mask & ~uint64_t{7}));
  }
  // 9-10. Prediction of the next byte.
  if (len <= 0) return;
  PreparePrediction(data, data_mask, ctx);
}

void MatchModel::PreparePrediction(const uint8_t* data, uint64_t data_mask, int ctx) {
  assert(len >= 4 && len <= kMaxLen);
  expected = data[pos & data_mask];
  expected_bits = uint32_t(expected) << 24;
  step = 0;
  kind = !recent ? 0 : (data[recent_pos & data_mask] == expected ? 1 : 2);
  const uint32_t low_ctx = uint32_t(ctx) & 15;
  const uint32_t sub = mode == 0
                           ? (fail_history & 15) + 16 * std::min(std::popcount(miss_history), 3)
                           : 16 * (fail_history & 3) + low_ctx;
  // `sub` stays below 64 in both modes, so three kinds fill the 192 rows. In mode 0, kind 1 with
  // fail bits 0010 and two misses gives row 64 + 2 + 32 = 98.
  counters = pairs + ((uint32_t(kind) * 64 + sub) * kLengthSlots + LengthSlot(len)) * 2;
  const uint32_t row = uint32_t(kind) * 256 + ((fail_history * 16) & 255) + low_ctx;
  confidence = confidence_table + row * kLengthBuckets + LengthBucket(len);
  shortcut = (*confidence >> 16) >= prob_threshold || len >= len_threshold;
}

void MatchModel::Update(const uint8_t* data, uint64_t count, uint64_t data_mask, uint32_t entry1,
                        uint32_t entry2, uint32_t check, int ctx) {
  struct Candidate {
    uint64_t pos = 0;
    int len = 0;
    bool held = false;
  };
  int thr = std::max(len, 4);
  Candidate best, spare;
  const uint64_t here = count & data_mask;
  auto usable = [&](uint32_t entry) {
    return (entry & ~window_mask) == check && here != (entry & window_mask);
  };
  if (usable(entry1)) {
    const uint64_t p1 = entry1 & window_mask;
    const int l1 = match_length(data, p1, count, data_mask, bounded != 0);
    if (l1 > thr) {
      best = {p1, l1, true};
      thr = l1;
    } else if (l1 >= 5) {
      // Too short to replace the current match, but long enough to serve as a reserve if the
      // second entry becomes best.
      spare = {p1, l1, true};
    }
  }
  if (usable(entry2)) {
    const uint64_t p2 = entry2 & window_mask;
    const int l2 = match_length(data, p2, count, data_mask, bounded != 0);
    if (l2 > thr) {
      // From idle, lengths 6 and then 9 make 9 the best and 6 the spare. On a tie the newer first
      // entry stays best.
      if (best.held) spare = best;
      best = {p2, l2, true};
    } else if (l2 > std::max(spare.held ? spare.len : 0, 4)) {
      spare = {p2, l2, true};
    }
  }
  if (!best.held) return;
  if (!active) {
    pos = best.pos, len = best.len, miss_history = 0, active = true;
    ++idle_found;
    if (spare.held && !recent && !recent_locked) {
      recent_pos = spare.pos, recent_len = spare.len, recent_history = 0, recent = true;
    }
    return;
  }
  // An active match: the confidence table weighs it against the best.
  const uint32_t* row =
      confidence_table + (((fail_history * 16) & 255) + (uint32_t(ctx) & 15)) * kLengthBuckets;
  // The best is longer, yet loses if its length bucket has proved less reliable; a tie goes to the
  // best. The loser becomes the reserve if none is held or it is longer.
  if ((row[LengthBucket(len)] >> 16) > (row[LengthBucket(best.len)] >> 16)) {
    if (!recent || best.len > recent_len) {
      recent_pos = best.pos, recent_len = best.len, recent_history = 0, recent = true;
    }
  } else {
    if (!recent || len > recent_len) {
      recent_pos = pos, recent_len = len, recent_history = miss_history, recent = true;
    }
    pos = best.pos, len = best.len, miss_history = 0;
  }
}

int match_length(const uint8_t* data, uint64_t candidate, uint64_t count, uint64_t data_mask,
                 bool bounded) {
  // With `bounded`, candidate 5 compares at most 5 bytes. Otherwise candidate - 1 - i may go below
  // zero, and the mask wraps it to the buffer's end.
  const uint64_t limit = bounded && candidate < 32 ? candidate : 32;
  uint64_t i = 0;
  while (i < limit && data[(count - 1 - i) & data_mask] == data[(candidate - 1 - i) & data_mask]) {
    ++i;
  }
  return int(i);
}

}  // namespace zelbin
