// \file
// \brief What the QLFC encoder and decoder share: the model layouts, the
// fixed tables, the range coder's bit interface and every decision of the
// three coder kinds, written once over a bit coder that either codes a known
// bit (encoder) or returns the decoded one (decoder).
//
// A run is coded as its rank (where its symbol goes in the move-to-front list
// after the run) and its length.  Counters hold the probability of a 0 bit
// (12-bit for kinds 1 and 2; 13-bit for kind 3's ranks, 11-bit for its
// lengths).  The state tables beyond their documented rows are this coder's
// own (see QlfcInit), so streams are only read by this implementation.
#pragma once

#include <cstddef>
#include <cstdint>

namespace blocksort {

// --- model layouts -----------------------------------------------------------

struct QlfcMixer {
  int16_t unused[8];   ///< never read (zero in the template)
  int16_t curve[17];   ///< 12-bit probabilities at stretch -2048, -1792, ..., 2048
  int16_t pad;
  int32_t w0, w1, w2;  ///< weights of the symbol's, the state's and the fixed counter
};
static_assert(sizeof(QlfcMixer) == 64);

// Counters of a decision read through a bit tree: fixed, by state, by symbol.
template <int kContexts>
struct QlfcTreeCounters {
  int16_t fixed[kContexts];
  int16_t by_state[256][kContexts];
  int16_t by_char[256][kContexts];
};

struct QlfcModel {
  int16_t rank_flag_fixed;
  int16_t rank_flag_state[256];
  int16_t rank_flag_char[256];
  int16_t rank_exp_fixed[8];
  int16_t rank_exp_state[256][8];
  int16_t rank_exp_char[256][8];
  QlfcTreeCounters<256> rank_mantissa[8];
  QlfcTreeCounters<256> rank_escape;
  int16_t run_flag_fixed;
  int16_t run_flag_state[256];
  int16_t run_flag_char[256];
  int16_t run_exp_fixed[32];
  int16_t run_exp_state[256][32];
  int16_t run_exp_char[256][32];
  QlfcTreeCounters<32> run_mantissa[32];
  QlfcMixer rank_flag_mixer[256];
  QlfcMixer rank_exp_mixer[8][8];
  QlfcMixer rank_mantissa_mixer[8];
  QlfcMixer rank_escape_mixer[256];
  QlfcMixer run_flag_mixer[256];
  QlfcMixer run_exp_mixer[32][32];
  QlfcMixer run_mantissa_mixer[32];
};
static_assert(offsetof(QlfcModel, rank_exp_fixed) == 1026);
static_assert(offsetof(QlfcModel, rank_mantissa) == 9234);
static_assert(offsetof(QlfcModel, rank_escape) == 2110482);
static_assert(offsetof(QlfcModel, run_flag_fixed) == 2373138);
static_assert(offsetof(QlfcModel, run_exp_fixed) == 2374164);
static_assert(offsetof(QlfcModel, run_mantissa) == 2406996);
static_assert(offsetof(QlfcModel, rank_flag_mixer) == 3457620);
static_assert(offsetof(QlfcModel, run_exp_mixer) == 3511380);
static_assert(offsetof(QlfcModel, run_mantissa_mixer) == 3576916);
static_assert(sizeof(QlfcModel) == 3578964);

struct QlfcFastModel {
  int16_t rank[256][8];                 ///< [c][0] flag, [c][1..7] exponent
  int16_t rank_mantissa[256][8][256];
  int16_t run[256][32];                 ///< [c][0] flag, [c][1..31] exponent
  int16_t run_mantissa[256][32][32];
};
static_assert(offsetof(QlfcFastModel, rank_mantissa) == 4096);
static_assert(offsetof(QlfcFastModel, run) == 1052672);
static_assert(offsetof(QlfcFastModel, run_mantissa) == 1069056);
static_assert(sizeof(QlfcFastModel) == 1593344);

// --- tables and templates (filled by QlfcInit) --------------------------------

extern int16_t QlfcStretchTable[4096];
extern int16_t QlfcSquashTable[4096];
extern uint8_t QlfcRankStateTable[32768];
extern uint8_t QlfcRunStateTable[8192];
int QlfcInit();
void QlfcCopyModelTemplate(QlfcModel* model);
void QlfcCopyFastModelTemplate(QlfcFastModel* model);

// Index of the highest set bit of v > 0.
inline int HighBit(uint32_t v) { return 31 - __builtin_clz(v); }

// --- counter updates ---------------------------------------------------------

// p moves towards t0 after a 0 bit by (t0 - p) * n0 / 2^s0, towards t1 after
// a 1 bit by (p - t1) * n1 / 2^s1, each step floored.
struct QlfcRate {
  int t0, n0, s0, t1, n1, s1;
};

inline void QlfcUpdate(int16_t& p, int bit, const QlfcRate& q) {
  if (bit) {
    p = static_cast<int16_t>(p - (((p - q.t1) * q.n1) >> q.s1));
  } else {
    p = static_cast<int16_t>(p + (((q.t0 - p) * q.n0) >> q.s0));
  }
}

// The same step selected by a mask (all ones after a 1 bit) instead of a
// branch, for decisions whose bits are too close to random to predict.
inline void QlfcUpdateMasked(int16_t& p, int32_t mask, const QlfcRate& q) {
  const int32_t up = ((q.t0 - p) * q.n0) >> q.s0;
  const int32_t down = -(((p - q.t1) * q.n1) >> q.s1);
  p = static_cast<int16_t>(p + (up ^ ((up ^ down) & mask)));
}

// One decision of kinds 1 and 2: its three counters' weights (kind 1) and
// rates, its mixer's learning rates and curve rate (kind 2).
struct QlfcDecision {
  int weight[3];       ///< kind 1: symbol's, state's, fixed counter (sum 32)
  QlfcRate rate1[3];   ///< kind 1 counter rates
  QlfcRate rate2[3];   ///< kind 2 counter rates
  int lr[3];           ///< kind 2 weight learning rates
  QlfcRate curve;      ///< kind 2 curve rate
};

// clang-format off
constexpr QlfcDecision kRankFlag = {
    {17, 14, 1},
    {{4098, 282, 12, 12, 274, 12}, {4212, 33, 12, -78, 34, 12}, {4092, 697, 12, 55, 1185, 12}},
    {{3805, 250, 12, 154, 528, 12}, {4095, 57, 12, -111, 31, 12}, {3721, 163, 12, 313, 639, 12}},
    {20, 47, 27}, {4137, 3, 7, 53, 49, 12}};
constexpr QlfcDecision kRankExponent = {
    {22, 6, 4},
    {{4110, 271, 12, 3, 308, 12}, {4273, 23, 12, -370, 11, 12}, {4099, 788, 12, 135, 1364, 12}},
    {{4035, 3, 6, 200, 133, 12}, {4233, 17, 12, 482, 5, 9}, {4042, 1342, 12, 578, 1067, 12}},
    {49, 41, 40}, {4107, 318, 12, 144, 848, 12}};
constexpr QlfcDecision kRankMantissa = {
    {15, 10, 7},
    {{4151, 73, 12, -54, 74, 12}, {4350, 16, 12, -177, 20, 12}, {4102, 575, 12, 1670, 1173, 12}},
    {{4139, 69, 12, -36, 78, 12}, {4241, 9, 11, 114, 3, 9}, {4098, 1119, 12, 11, 1181, 12}},
    {263, 175, 17}, {4299, 5, 10, -271, 15, 12}};
constexpr QlfcDecision kRankEscape = {
    {16, 11, 5},
    {{4129, 120, 12, -25, 157, 12}, {4222, 32, 12, -126, 32, 12}, {4102, 585, 12, 150, 275, 12}},
    {{4079, 101, 12, 1116, 246, 12}, {4195, 1, 7, 318, 42, 12}, {4074, 964, 12, -2, 1110, 12}},
    {480, 202, 17}, {4290, 21, 12, -129, 5, 10}};
constexpr QlfcDecision kRunFlag = {
    {14, 18, 0},
    {{4100, 221, 12, -13, 231, 12}, {4164, 38, 12, -112, 9, 10}, {0, 0, 0, 0, 0, 0}},
    {{3957, 423, 12, 244, 162, 12}, {4189, 34, 12, -4, 51, 12}, {3821, 450, 12, -6, 579, 12}},
    {15, 50, 78}, {4164, 25, 12, 1, 1, 6}};
constexpr QlfcDecision kRunExponent = {
    {14, 15, 3},
    {{4099, 325, 12, -11, 341, 12}, {4186, 45, 12, -92, 44, 12}, {4072, 887, 12, -4, 765, 12}},
    {{3931, 222, 12, 30, 324, 12}, {4212, 31, 12, 43, 45, 12}, {3781, 857, 12, 109, 867, 12}},
    {35, 37, 42}, {4110, 215, 12, 61, 73, 12}};
constexpr QlfcDecision kRunMantissa = {
    {7, 15, 10},
    {{4114, 191, 12, -15, 241, 12}, {4371, 14, 12, -185, 22, 12}, {4169, 54, 12, -214, 19, 12}},
    {{4012, 172, 12, 37, 263, 12}, {4272, 14, 12, -141, 21, 12}, {4094, 15, 12, -197, 5, 10}},
    {51, 44, 80}, {4123, 142, 12, -146, 27, 12}};
// clang-format on

// Kind 3: p -= (p - target) >> shift after each bit.
struct QlfcFastRate {
  int t0, k0, t1, k1;
};
constexpr QlfcFastRate kFastRankFlag = {8016, 4, 83, 4};
constexpr QlfcFastRate kFastRankExponent = {8114, 4, 122, 4};
constexpr QlfcFastRate kFastRankMantissa = {7999, 7, 235, 7};
constexpr QlfcFastRate kFastRunFlag = {2025, 5, 42, 5};
constexpr QlfcFastRate kFastRunExponent = {1962, 4, 142, 4};
constexpr QlfcFastRate kFastRunMantissaShort = {1951, 6, 147, 6};
constexpr QlfcFastRate kFastRunMantissaLong = {1987, 5, 46, 5};

inline void QlfcFastUpdate(int16_t& p, int bit, const QlfcFastRate& q) {
  p = static_cast<int16_t>(bit ? p - ((p - q.t1) >> q.k1) : p - ((p - q.t0) >> q.k0));
}

// The same step selected by a mask (all ones after a 1 bit).
inline void QlfcFastUpdateMasked(int16_t& p, int32_t mask, const QlfcFastRate& q) {
  const int target = q.t0 ^ ((q.t0 ^ q.t1) & mask);
  const int shift = q.k0 ^ ((q.k0 ^ q.k1) & mask);
  p = static_cast<int16_t>(p - ((p - target) >> shift));
}

// --- one decision ------------------------------------------------------------

// Codes (or decodes) one bit of kind 1 or 2 with the symbol's counter pc,
// the state's ps and the fixed pf (null for kind 1's run flag).  kFlat
// decodes without a branch on the bit, for bits too close to random to
// predict (see QlfcMixingCoder::kFlatMantissa).
template <int kKind, bool kFlat = false, class Io>
[[gnu::always_inline]] inline int QlfcDecide(Io& io, int bit, const QlfcDecision& d, int16_t& pc, int16_t& ps,
                                             int16_t* pf, QlfcMixer& mixer) {
  if constexpr (kKind == 1) {
    const int p = (d.weight[0] * pc + d.weight[1] * ps + (pf ? d.weight[2] * *pf : 0)) >> 5;
    bit = io.template Bit<12, kFlat>(static_cast<uint32_t>(p), bit);
    if constexpr (kFlat) {
      const int32_t mask = -bit;
      QlfcUpdateMasked(pc, mask, d.rate1[0]);
      QlfcUpdateMasked(ps, mask, d.rate1[1]);
      if (pf) QlfcUpdateMasked(*pf, mask, d.rate1[2]);
      return bit;
    }
    QlfcUpdate(pc, bit, d.rate1[0]);
    QlfcUpdate(ps, bit, d.rate1[1]);
    if (pf) QlfcUpdate(*pf, bit, d.rate1[2]);
    return bit;
  } else {
    const int xc = QlfcStretchTable[pc], xs = QlfcStretchTable[ps], xf = QlfcStretchTable[*pf];
    const int32_t dot = static_cast<int32_t>(static_cast<uint32_t>(xc) * static_cast<uint32_t>(mixer.w0) +
                                             static_cast<uint32_t>(xs) * static_cast<uint32_t>(mixer.w1) +
                                             static_cast<uint32_t>(xf) * static_cast<uint32_t>(mixer.w2));
    int s = dot >> 17;
    s = s < -2047 ? -2047 : (s > 2047 ? 2047 : s);
    const int i = (s + 2048) >> 8, f = (s + 2048) & 255;
    int16_t* const k = mixer.curve;
    const int p = (k[i] + ((f * (k[i + 1] - k[i])) >> 8) + 3 * QlfcSquashTable[s + 2048]) >> 2;
    static_assert(!kFlat, "kind 2 decides with branches");
    bit = io.template Bit<12>(static_cast<uint32_t>(p), bit);
    QlfcUpdate(pc, bit, d.rate2[0]);
    QlfcUpdate(ps, bit, d.rate2[1]);
    QlfcUpdate(*pf, bit, d.rate2[2]);
    QlfcUpdate(k[i], bit, d.curve);
    QlfcUpdate(k[i + 1], bit, d.curve);
    const uint32_t err = static_cast<uint32_t>(bit ? p - 1 : p - 4095);
    const auto step = [err](int x, int lr) {
      return static_cast<int32_t>(static_cast<uint32_t>(x) * err * static_cast<uint32_t>(lr)) >> 16;
    };
    mixer.w0 = static_cast<int32_t>(static_cast<uint32_t>(mixer.w0) - static_cast<uint32_t>(step(xc, d.lr[0])));
    mixer.w1 = static_cast<int32_t>(static_cast<uint32_t>(mixer.w1) - static_cast<uint32_t>(step(xs, d.lr[1])));
    mixer.w2 = static_cast<int32_t>(static_cast<uint32_t>(mixer.w2) - static_cast<uint32_t>(step(xf, d.lr[2])));
    return bit;
  }
}

// --- the run coder of kinds 1 and 2 -----------------------------------------

// Per-piece state of kinds 1 and 2 and the decisions of one run.
template <int kKind>
struct QlfcMixingCoder {
  // Mantissa and escape bits without a branch on the bit for kind 1 (its
  // trees' bits are close to random; dated 2026-12-14: QLFC stage 5-10%
  // faster on text and code).  Kind 2 measured no faster that way: its
  // longer chain per bit runs into the branch-free select.
  static constexpr bool kFlatMantissa = kKind == 1;
  QlfcModel* model;
  int max_rank = 0;
  uint8_t rank_history[256] = {};
  uint8_t run_history[256] = {};
  int average_rank = 0;
  int rank_ctx = 0, zero_ctx = 0, run_ctx = 0;

  // Codes rank r (encoder) of a run of symbol c; returns the rank.
  template <class Io>
  [[gnu::always_inline]] int CodeRank(Io& io, int c, int r) {
    QlfcModel& m = *model;
    const int h = rank_history[c];
    const int state = QlfcRankStateTable[(run_ctx << 11) | (rank_ctx << 3) | h];
    if (average_rank > 31) {
      int t = 1;
      for (int b = max_rank; b >= 0; --b) {
        const int bit = QlfcDecide<kKind, kFlatMantissa>(io, (r >> b) & 1, kRankEscape,
                                                         m.rank_escape.by_char[c][t],
                                                         m.rank_escape.by_state[state][t],
                                                         &m.rank_escape.fixed[t], m.rank_escape_mixer[t]);
        t = 2 * t + bit;
      }
      r = t - (1 << (max_rank + 1));
      rank_history[c] = static_cast<uint8_t>(r > 0 ? HighBit(static_cast<uint32_t>(r)) : 0);
      return r;
    }
    const int flag = QlfcDecide<kKind>(io, r != 1, kRankFlag, m.rank_flag_char[c], m.rank_flag_state[state],
                                       &m.rank_flag_fixed, m.rank_flag_mixer[c]);
    if (!flag) {
      rank_history[c] = 0;
      return 1;
    }
    const int known_u = r > 1 ? HighBit(static_cast<uint32_t>(r)) : 1;
    int u = 1;
    while (u < max_rank) {
      const int row = h > u ? h : u;
      const int bit = QlfcDecide<kKind>(io, known_u > u, kRankExponent, m.rank_exp_char[c][u - 1],
                                        m.rank_exp_state[state][u - 1], &m.rank_exp_fixed[u - 1],
                                        m.rank_exp_mixer[row][u]);
      if (!bit) break;
      ++u;
    }
    rank_history[c] = static_cast<uint8_t>(u);
    QlfcTreeCounters<256>& tree = m.rank_mantissa[u];
    int t = 1;
    for (int b = u - 1; b >= 0; --b) {
      const int bit = QlfcDecide<kKind, kFlatMantissa>(io, (r >> b) & 1, kRankMantissa, tree.by_char[c][t],
                                                       tree.by_state[state][t], &tree.fixed[t],
                                                       m.rank_mantissa_mixer[u]);
      t = 2 * t + bit;
    }
    return t;
  }

  // Codes length len (encoder) of a run of symbol c with rank r; returns
  // the length, or 0 when a decoded exponent runs past 30 bits.
  template <class Io>
  [[gnu::always_inline]] int64_t CodeLength(Io& io, int c, int r, int64_t len) {
    QlfcModel& m = *model;
    const int g = run_history[c];
    const int rr = r - 1 < 7 ? (r - 1 < 0 ? 0 : r - 1) : 7;
    const int state =
        QlfcRunStateTable[(zero_ctx << 10) | (run_ctx << 6) | (rr << 3) | (g < 7 ? g : 7)];
    const int flag = QlfcDecide<kKind>(io, len != 1, kRunFlag, m.run_flag_char[c], m.run_flag_state[state],
                                       kKind == 1 ? nullptr : &m.run_flag_fixed, m.run_flag_mixer[c]);
    if (!flag) {
      run_history[c] = static_cast<uint8_t>((g + 2) >> 2);
      return 1;
    }
    const int known_v = len > 1 ? HighBit(static_cast<uint32_t>(len)) : 1;
    int v = 1;
    for (;; ++v) {
      if (v > 30) return 0;
      const int row = g > v ? g : v;
      const int bit = QlfcDecide<kKind>(io, known_v > v, kRunExponent, m.run_exp_char[c][v - 1],
                                        m.run_exp_state[state][v - 1], &m.run_exp_fixed[v - 1],
                                        m.run_exp_mixer[row][v]);
      if (!bit) break;
    }
    run_history[c] = static_cast<uint8_t>((g + 3 * v + 3) >> 2);
    QlfcTreeCounters<32>& tree = m.run_mantissa[v];
    int t = 1;
    int64_t value = 1;
    for (int b = v - 1; b >= 0; --b) {
      const int bit = QlfcDecide<kKind, kFlatMantissa>(io, static_cast<int>((len >> b) & 1), kRunMantissa,
                                                       tree.by_char[c][t], tree.by_state[state][t], &tree.fixed[t],
                                                       m.run_mantissa_mixer[v]);
      value = 2 * value + bit;
      t = v < 6 ? 2 * t + bit : t + 1;
    }
    return value;
  }

  // Contexts after a run of rank r and length len; the average rank after the rank.
  void AfterRank(int r) { average_rank = (average_rank * 124 + r * 4) >> 7; }
  void AfterRun(int r, int64_t len) {
    zero_ctx = ((zero_ctx << 1) & 7) | (r == 1);
    rank_ctx = ((rank_ctx << 2) | (r - 1 < 3 ? (r - 1 < 0 ? 0 : r - 1) : 3)) & 0xFF;
    run_ctx = ((run_ctx << 1) | (len < 3)) & 0xF;
  }
};

// --- the run coder of kind 3 ---------------------------------------------------

template <class Io>
[[gnu::always_inline]] inline int QlfcFastCodeRank(Io& io, QlfcFastModel& m, int c, int r) {
  int16_t* const counters = m.rank[c];
  int flag = io.template Bit<13>(static_cast<uint32_t>(counters[0]), r != 1);
  QlfcFastUpdate(counters[0], flag, kFastRankFlag);
  if (!flag) return 1;
  const int known_u = r > 1 ? HighBit(static_cast<uint32_t>(r)) : 1;
  int u = 1;
  while (u < 7) {
    const int bit = io.template Bit<13>(static_cast<uint32_t>(counters[u]), known_u > u);
    QlfcFastUpdate(counters[u], bit, kFastRankExponent);
    if (!bit) break;
    ++u;
  }
  // Mantissa bits without a branch on the bit, as for kind 1 (dated
  // 2026-12-14: QLFC stage about 10% faster on text).
  int16_t* const tree = m.rank_mantissa[c][u];
  int t = 1;
  for (int b = u - 1; b >= 0; --b) {
    const int bit = io.template Bit<13, true>(static_cast<uint32_t>(tree[t]), (r >> b) & 1);
    QlfcFastUpdateMasked(tree[t], -bit, kFastRankMantissa);
    t = 2 * t + bit;
  }
  return t;
}

// Returns the length, or 0 when a decoded exponent runs past 30 bits.
template <class Io>
[[gnu::always_inline]] inline int64_t QlfcFastCodeLength(Io& io, QlfcFastModel& m, int c, int64_t len) {
  int16_t* const counters = m.run[c];
  const int flag = io.template Bit<11>(static_cast<uint32_t>(counters[0]), len != 1);
  QlfcFastUpdate(counters[0], flag, kFastRunFlag);
  if (!flag) return 1;
  const int known_v = len > 1 ? HighBit(static_cast<uint32_t>(len)) : 1;
  int v = 1;
  for (;; ++v) {
    if (v > 30) return 0;
    const int bit = io.template Bit<11>(static_cast<uint32_t>(counters[v]), known_v > v);
    QlfcFastUpdate(counters[v], bit, kFastRunExponent);
    if (!bit) break;
  }
  int16_t* const tree = m.run_mantissa[c][v];
  const QlfcFastRate& rate = v <= 5 ? kFastRunMantissaShort : kFastRunMantissaLong;
  int t = 1;
  int64_t value = 1;
  for (int b = v - 1; b >= 0; --b) {
    const int bit = io.template Bit<11, true>(static_cast<uint32_t>(tree[t]), static_cast<int>((len >> b) & 1));
    QlfcFastUpdateMasked(tree[t], -bit, rate);
    value = 2 * value + bit;
    t = v <= 5 ? 2 * t + bit : t + 1;
  }
  return value;
}

// --- piece coders -------------------------------------------------------------

// Encoders: the coded size (never more than capacity), -3 when it does not
// fit, -2 without memory.
int QlfcEncodeStatic(const uint8_t* in, uint8_t* out, int n, int capacity);
int QlfcEncodeAdaptive(const uint8_t* in, uint8_t* out, int n, int capacity);
int QlfcEncodeFast(const uint8_t* in, uint8_t* out, int n, int capacity);
// Piece decoders, each with a model of its own: the decoded size (at most
// room), -6 on a corrupt stream, -2 without memory.
int QlfcDecodeStatic(const uint8_t* in, int in_size, uint8_t* out, int room);
int QlfcDecodeAdaptive(const uint8_t* in, int in_size, uint8_t* out, int room);
int QlfcDecodeFast(const uint8_t* in, int in_size, uint8_t* out, int room);
// Decodes the pieces of a coded block of coder kind 1, 2 or 3, one model
// allocation serving them all; results as for the piece decoders.
int QlfcDecodeBlock(const uint8_t* in, int in_size, uint8_t* out, int room, int kind);
const uint8_t* QlfcRankTransform(const uint8_t* in, int n, uint8_t* ranks, uint8_t* list, int* distinct);

// --- piece opening -------------------------------------------------------------

// Codes the piece size and the symbol list (list[0..count], the terminator
// included when count < 256).  Decoding fills list and returns the count.
template <class Io>
inline uint32_t QlfcCodeSize(Io& io, uint32_t n) {
  uint32_t value = 0;
  for (int b = 31; b >= 0; --b) value = (value << 1) | io.template Bit<12>(2048, (n >> b) & 1);
  return value;
}

template <bool kHalfRange, class Io>
inline int QlfcCodeSymbolList(Io& io, uint8_t* list, int count_known) {
  bool listed[256] = {};
  int count = 0;
  int prev = -1;
  while (count < 256) {
    const int known = count < count_known ? list[count] : (count_known < 256 ? prev : 0);
    int lo = 0, size = 256;  // candidates agree with the symbol above bit `size`
    for (int half = 128; half >= 1; half >>= 1) {
      bool low = false, high = false;
      for (int s = lo; s < lo + size; ++s) {
        if (!listed[s] || s == prev) (s < lo + half ? low : high) = true;
      }
      int bit;
      if (low && high) {
        const int want = (known - lo) >= half;
        bit = kHalfRange ? io.HalfBit(want) : io.template Bit<12>(2048, want);
      } else {
        bit = high;
      }
      if (bit) lo += half;
      size = half;
    }
    if (lo == prev) break;  // the terminator
    list[count++] = static_cast<uint8_t>(lo);
    listed[lo] = true;
    prev = lo;
  }
  return count;
}

}  // namespace blocksort
