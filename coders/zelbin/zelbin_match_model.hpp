// \file
// \brief Match model of the context-mixing coders: predicts the next byte
// from the most recent earlier place where the same bytes occurred.
//
// A hash table of earlier positions (buckets of two entries, newest first,
// each entry check bits | position & window_mask) is keyed by the last bytes
// (5 in mode 0, 8 in mode 1).  Candidates are verified backwards, at most 32
// bytes.  The model follows one current match, keeps a recent candidate in
// reserve, and offers per bit a stretched probability with a length class,
// and per byte a confidence for the byte shortcut.
//
// Mode 0 is the zelbin cm coder; mode 1 the zelcm drivers, which run their
// own copy of the byte step and call Update for the candidate choice.
// Every data access is masked with the caller's data mask; bucket entries
// are filtered by check bits and verified byte by byte, so stale entries are
// harmless.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zelbin {

struct MatchModel {
  struct Params {
    uint8_t mode = 0;                  ///< 0: zelbin cm, 1: zelcm drivers
    uint64_t window = 0;               ///< size of the data buffer
    uint8_t bounded = 0;               ///< 1: matches never reach before position 0
    uint64_t table_size = 0;           ///< sizes the bucket table (bytes)
    const int16_t* stretch = nullptr;  ///< 4096-entry stretch table
  };

  struct Prediction {
    int16_t input;     ///< stretched probability of a 1 bit (0 without a match)
    int cls;           ///< 0 no match, 1 len <= 7, 2 len 8..31, 3 len >= 32
    int expected_bit;  ///< top bit of expected_bits
  };

  // Sizes of the memory block (its start aligned to 64 bytes).
  static constexpr size_t kPairRows = 192, kLengthSlots = 32;
  static constexpr size_t kConfidenceRows = 768, kLengthBuckets = 25;
  static constexpr size_t kPairBytes = kPairRows * kLengthSlots * 2 * 4;       // 49,152
  static constexpr size_t kFixedPairBytes = 64;
  static constexpr size_t kConfidenceBytes = kConfidenceRows * kLengthBuckets * 4;  // 76,800
  static constexpr size_t kFixedBytes = kPairBytes + kFixedPairBytes + kConfidenceBytes;
  static constexpr int kMaxLen = 80;
  static constexpr uint32_t kIdleLimit = 2457;

  const int16_t* stretch = nullptr;  ///< stretch table used by Predict
  uint32_t* counters = nullptr;      ///< current pair: P(1) when expected bit is 0, when 1
  uint32_t expected_bits = 0;        ///< expected byte << 24, shifted after each right bit
  int32_t step = 0;                  ///< counters advance per bit (0, or 2 after "not equal")
  int32_t len = 0;                   ///< current match length (0 = no prediction, <= 80)
  uint8_t bounded = 0;               ///< matches never reach before position 0
  int32_t len_threshold = 8;         ///< byte-shortcut length threshold
  uint32_t prob_threshold = 58981;   ///< byte-shortcut 16-bit probability threshold
  int32_t expected = 0;              ///< expected byte
  uint32_t* confidence = nullptr;    ///< current confidence counter
  uint64_t pos = 0;                  ///< data position the current match predicts next
  uint64_t history = 0;              ///< last bytes, newest in the low byte
  uint64_t hash = 0;                 ///< hash of the masked history
  uint64_t hash_mask = 0;            ///< history bytes the hash covers
  uint32_t miss_history = 0;         ///< per byte of the match: 1 = failed (16 bits)
  uint32_t fail_history = 0;         ///< per byte of the model: 1 = an active match failed
  int32_t kind = 0;                  ///< recent candidate: 0 none, 1 agrees, 2 disagrees
  uint64_t recent_pos = 0;           ///< position the recent candidate predicts next
  uint32_t recent_history = 0;       ///< recent candidate's miss history (16 bits)
  int32_t recent_len = 0;            ///< recent candidate's length (0..80)
  bool recent = false;               ///< a recent candidate is held
  bool recent_locked = false;        ///< new recent candidates suspended (mode 1)
  uint32_t idle_found = 0;           ///< matches started from idle since the check point
  uint32_t idle_limit = kIdleLimit;
  uint32_t window_mask = 0;          ///< entry position mask; bits above hold check bits
  uint32_t bucket_shift = 0;         ///< 64 - bucket_bits
  uint32_t check_shift = 0;          ///< 32 - bucket_bits
  uint64_t bucket_mask = 0;          ///< 2^bucket_bits - 1
  uint8_t mode = 0;
  bool active = false;               ///< a current match is followed
  bool shortcut = false;             ///< byte shortcut enabled for the next byte
  uint32_t* buckets = nullptr;       ///< bucket b: entries [2b] (newest) and [2b + 1]
  uint32_t* pairs = nullptr;         ///< pair table
  uint32_t* fixed_pairs = nullptr;   ///< the eight pairs of a byte known to differ
  uint32_t* confidence_table = nullptr;
  void* owned = nullptr;             ///< block Reset allocated itself

  MatchModel() = default;
  MatchModel(const MatchModel&) = delete;
  MatchModel& operator=(const MatchModel&) = delete;
  ~MatchModel() { Release(); }

  /// bucket_bits of a table size: smallest 3..30 with size < 2^(bits + 4),
  /// 31 from 2^34 up.
  static uint32_t BucketBits(uint64_t table_size);
  /// Bytes of the memory block for a table size (fixed part + buckets).
  static size_t BlockBytes(uint64_t table_size);

  /// Starts a stream.  `memory` is null (the model allocates and owns its
  /// block; std::bad_alloc on failure) or the owner's zero-filled block,
  /// 64-byte aligned, of at least BlockBytes(params.table_size) bytes.
  void Reset(const Params& params, void* memory);
  /// Frees the block Reset allocated, if any.
  void Release();

  /// After every byte, which already stands at data[(count - 1) & data_mask];
  /// the low 4 bits of ctx are used (the cm passes 0).
  void ByteStep(const uint8_t* data, uint64_t data_mask, uint64_t count, int ctx);
  /// Candidate choice among two bucket entries and the current match.
  void Update(const uint8_t* data, uint64_t count, uint64_t data_mask, uint32_t entry1,
              uint32_t entry2, uint32_t check, int ctx);

  /// Before each bit.
  Prediction Predict() const {
    if (len <= 0) return {0, 0, 0};
    const int bit = int(expected_bits >> 31);
    const int cls = len <= 7 ? 1 : (len <= 31 ? 2 : 3);
    return {stretch[counters[bit] >> 20], cls, bit};
  }

  /// After each bit, only when len was above 0 at Predict.
  void BitStep(int bit) {
    const int eb = int(expected_bits >> 31);
    const uint32_t c = counters[eb];
    const int32_t t = int32_t((bit ? 0x7FFFFFFFu : 0u) - (c >> 1));
    counters[eb] = c + uint32_t(t >> 6);
    if (bit != eb) {
      len = 0;
      expected_bits = 0;
    } else {
      expected_bits <<= 1;
    }
    counters += step;
  }

  /// Byte shortcut: after "not equal" the eight bits use the fixed pairs.
  void EnterNotEqual() {
    counters = fixed_pairs;
    step = 2;
  }

  /// Confidence that the whole next byte equals `expected` (16-bit scale).
  uint32_t Confidence16() const { return *confidence >> 16; }

  /// Pair-table length slot of a length 4..80 (0..31).
  static int LengthSlot(int n) { return (n < 20 ? n : 20) + ((n > 20 ? n : 20) - 20) / 4 - 4; }
  /// Confidence-table length bucket of a length 0..80 (0..24).
  static int LengthBucket(int n) { return (n < 16 ? n : 16) + ((n > 16 ? n : 16) - 16) / 8; }
  /// Moves a confidence counter towards hit or miss (see the source).
  static void UpdateConfidence(uint32_t* counter, bool hit);

 private:
  void AdvanceCurrent(bool& failed);
  void PreparePrediction(const uint8_t* data, uint64_t data_mask, int ctx);
};

/// How many bytes before `candidate` equal the bytes before `count`, at most
/// 32 (and at most `candidate` when bounded).
int match_length(const uint8_t* data, uint64_t candidate, uint64_t count, uint64_t data_mask,
                 bool bounded);

}  // namespace zelbin
