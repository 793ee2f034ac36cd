// cm inner codec: header bytes and settings, header checks, round trips over
// every kind count and mixer selection, cancellation, progress and costs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "coders/zelbin/zelbin_cm_model.hpp"
#include "coders/zelbin/zelbin_large_block.hpp"
#include "coders/zelbin/zelbin_cm_settings.hpp"
#include "coders/zelbin/zelbin_inner_codecs.hpp"
#include "support/test_support.hpp"

namespace zelbin {
namespace {

using Bytes = std::vector<uint8_t>;

// Whole buffers are run through the cm encoder and decoder, and then the model's parts are checked
// on their own. Encode packs its arguments into a parameter block and Decode supplies the output
// length, which the caller must know. Settings flow from level, context and knobs into the header
// bytes, and the decoder takes them from there, so most round trips decode without knobs. Failures
// and cancellation arrive as exceptions. The later tests look inside: table sizes, context values,
// the slots a model primes for each byte, and the memory blocks behind large tables.
Bytes Encode(const Bytes& in, int context, int x86_32, int level, const ZelHooks* hooks = nullptr,
             const ZelBinKnobs* knobs = nullptr) {
  ZelBinCodecParams params;
  params.context = context;
  params.x86_32 = x86_32;
  params.level = level;
  params.hooks = hooks;
  params.knobs = knobs;
  Bytes out;
  cm_encode(in.data(), in.size(), &params, &out);
  return out;
}

Bytes Decode(const Bytes& coded, size_t n, const ZelHooks* hooks = nullptr,
             const ZelBinKnobs* knobs = nullptr) {
  // The fill value makes a byte that the decoder leaves unwritten show up as a difference instead
  // of passing as zero.
  Bytes out(n, 0xAA);
  cm_decode(coded.data(), coded.size(), out.data(), n, hooks, knobs);
  return out;
}

// Code-like bytes: x86 call patterns with repeats, for the x86 contexts.
Bytes CodeBytes(size_t n, uint64_t seed) {
  Bytes r = kzel::test::RandomBytes(n, seed), out;
  static const uint8_t kOps[][5] = {{0xE8, 0x10, 0x20, 0x00, 0x00}, {0x8B, 0x44, 0x24, 0x08, 0x90},
                                    {0x48, 0x89, 0xC7, 0xC3, 0x90}, {0x0F, 0x3A, 0x0F, 0xC1, 0x08}};
  // Each random byte picks one of four five-byte patterns, and the second byte of a pattern is
  // raised by 0 to 3, so 0x10 becomes 0x10..0x13. The inner size test cuts the last pattern so
  // that exactly n bytes come out; for n = 0 the loop does not start and no modulus by zero is
  // taken.
  for (size_t i = 0; out.size() < n; ++i) {
    const uint8_t* op = kOps[r[i % n] & 3];
    for (int k = 0; k < 5 && out.size() < n; ++k) out.push_back(k == 1 ? uint8_t(op[k] + (r[(i + 7) % n] & 3)) : op[k]);
  }
  return out;
}

TEST(ZelbinCm, HeaderBytesByLevelAndContext) {
  const Bytes word = Encode({}, 1, 0, 1);
  // Byte 0 counts the kinds listed from byte 6 on. The six here, 1, 2, 3, 111, 116 and 107, are
  // what the list "1,2,3,w3,w8,m1" parses to. The x86 header below keeps 1, 2, 3 and 107 but has
  // 101 and 102, which are x1 and x2, in place of the word kinds.
  EXPECT_EQ(Bytes(word.begin(), word.begin() + 12),
            (Bytes{0x06, 0x12, 0x14, 0x15, 0x16, 0x30, 0x01, 0x02, 0x03, 0x6F, 0x74, 0x6B}));
  const Bytes x86 = Encode({}, 0, 1, 2);
  EXPECT_EQ(Bytes(x86.begin(), x86.begin() + 12),
            (Bytes{0x06, 0x16, 0x14, 0x06, 0x16, 0x30, 0x01, 0x02, 0x03, 0x65, 0x66, 0x6B}));
  // n = 0: the header and one flush word of zero.
  EXPECT_EQ(word.size(), 16u);
  EXPECT_EQ(Bytes(word.begin() + 12, word.end()), (Bytes{0, 0, 0, 0}));
}

TEST(ZelbinCm, ContextListItems) {
  // Empty items between commas are dropped and do not count as kind 0.
  EXPECT_EQ(cm_parse_context_list(",1,,2,"), (Bytes{1, 2}));
  EXPECT_EQ(cm_parse_context_list("x1,x2"), (Bytes{101, 102}));
  // A letter adds a base to the number: w 108, m 106, s 104 and x 100. Different spellings can
  // thus name one kind, as w0 and m2 both give 108.
  EXPECT_EQ(cm_parse_context_list("w0,m2,s1,x5"), (Bytes{108, 108, 105, 105}));
  // An item without a number reads as 0, a leading space is skipped, and -1 wraps to 255 in a
  // byte.
  EXPECT_EQ(cm_parse_context_list("abc, 7,-1"), (Bytes{0, 7, 255}));
  ZelBinKnobs knobs;
  knobs.contexts = "1,2,3,4,5,6,7,8,9";
  // Nine kinds are one more than the limit of eight; the empty list below fails at the other end
  // of the same check.
  EXPECT_THROW(Encode({1}, 1, 0, 0, nullptr, &knobs), std::runtime_error);
  knobs.contexts = "";
  try {
    Encode({1}, 1, 0, 0, nullptr, &knobs);
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "zelbin: ZELBIN_CM_CTX needs 1..8 kinds");
  }
}

// The variables' values, read as the program's start reads them, reach the
// stream header clamped.
TEST(ZelbinCm, KnobValuesAreClamped) {
  struct Case {
    const char* name;
    const char* value;
    int byte;
    int expected;
  } cases[] = {
      {"ZELBIN_CM_BITS", "5", 1, 10},   {"ZELBIN_CM_BITS", "30", 1, 24},
      {"ZELBIN_CM_HT", "40", 4, 26},    {"ZELBIN_CM_LR", "0", 2, 1},
      {"ZELBIN_CM_FLAG", "-3", 5, 0},   {"ZELBIN_CM_MIXSEL", "7", 3, 0x15},
      {"ZELBIN_CM_MIXSEL", "-1", 3, 0x05},
  };
  for (const Case& c : cases) {
    // The lookup answers for a single name and returns null for the others, so the remaining
    // settings keep the defaults for the level. The byte field of a case is the position in the
    // header where that setting lands: 5 bits become 10 and 30 become 24, both in byte 1.
    const ZelBinKnobs knobs =
        zelbin_knobs_from([&](const char* name) { return std::strcmp(name, c.name) == 0 ? c.value : nullptr; });
    EXPECT_EQ(Encode({}, 1, 0, 1, nullptr, &knobs)[c.byte], c.expected) << c.name << "=" << c.value;
  }
}

TEST(ZelbinCm, DecoderRefusesBadHeaders) {
  const Bytes good = Encode({}, 1, 0, 1);
  Bytes out(1);
  try {
    // Five bytes end before the fixed part of the header does, which has its own message, apart
    // from bad values.
    cm_decode(good.data(), 5, out.data(), 0, nullptr);
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "zelbin: cm stream too short");
  }
  // Each value lies just outside what the decoder accepts: 1..8 kinds in byte 0, 10..24 in byte 1,
  // 1..31 in byte 2 and 10..26 in byte 4. The encoder clamps to the same ends, so a change to one
  // side must be made to the other.
  const std::pair<int, uint8_t> bad[] = {{0, 0}, {0, 9}, {1, 9}, {1, 25}, {2, 0}, {2, 32}, {4, 9}, {4, 27}};
  for (auto [index, value] : bad) {
    Bytes b = good;
    b[index] = value;
    try {
      cm_decode(b.data(), b.size(), out.data(), 0, nullptr);
      FAIL() << index;
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "zelbin: bad cm header");
    }
  }
  // Three kinds are announced but two follow: the stream has 8 bytes where 6 + 3 = 9 are needed.
  Bytes short_kinds = {3, 16, 20, 0, 20, 48, 1, 2};
  EXPECT_THROW(cm_decode(short_kinds.data(), short_kinds.size(), out.data(), 0, nullptr),
               std::runtime_error);
}

TEST(ZelbinCm, RoundTripsEveryKindCountAndMixer) {
  const Bytes text = kzel::test::TextBytes(20000, 3);
  const Bytes code = CodeBytes(20000, 4);
  const char* lists[] = {"1", "2,w1", "1,2,3", "x1,x2,x3,m1", "1,2,3,w3,w8,m1", "s1,m2,w2,w4,w5,w6,w7",
                         "1,4,8,m1,m2,x1,w6,200"};
  int index = 0;
  for (const char* list : lists) {
    for (const char* mixsel : {"0", "1", "2"}) {
      ZelBinKnobs knobs;
      knobs.contexts = list;
      knobs.mixsel = std::atoi(mixsel);
      // The flag flips on every combination. With three mixer values per list, a mixer value that
      // ran with direct on for one list runs with it off for the next.
      knobs.direct = (index++ & 1) ? 0 : 1;
      for (const Bytes* in : {&text, &code}) {
        const Bytes coded = Encode(*in, in == &text ? 1 : 0, 0, 0, nullptr, &knobs);
        // No knobs are passed here, so the kind list, the mixer selection and the direct flag must
        // all reach the decoder through the stream.
        ASSERT_EQ(Decode(coded, in->size()), *in) << list << " mixsel " << mixsel;
      }
    }
  }
}

TEST(ZelbinCm, RoundTripsRepeatsRandomAndTinyBlocks) {
  Bytes repeats = kzel::test::RandomBytes(3000, 5);
  for (int i = 0; i < 40; ++i) repeats.insert(repeats.end(), repeats.begin(), repeats.begin() + 3000);
  // Random bytes give the model nothing to predict, and the one- and three-byte blocks end before
  // longer contexts have any history.
  const Bytes inputs[] = {repeats, kzel::test::RandomBytes(70000, 6), Bytes{7}, Bytes{0, 0, 0}};
  for (const Bytes& in : inputs) {
    for (int level = 0; level <= 2; ++level) {
      const Bytes coded = Encode(in, 1, 0, level);
      ASSERT_EQ(Decode(coded, in.size()), in) << in.size() << " level " << level;
    }
  }
  // Long repeats go through the byte shortcut and code far below a bit a byte.
  EXPECT_LT(Encode(repeats, 1, 0, 1).size(), repeats.size() / 20);
}

TEST(ZelbinCm, CompressesTextBetterThanOrderOne) {
  const Bytes text = kzel::test::TextBytes(100000, 8);
  Bytes o1;
  o1_encode(text.data(), text.size(), nullptr, &o1);
  // The plain o1 codec on the same text is the yardstick: cm must need less than three quarters of
  // its size, header included.
  EXPECT_LT(Encode(text, 1, 0, 1).size(), o1.size() * 3 / 4);
}

struct HookLog {
  uint64_t progress = 0;
  int progress_calls = 0;
  int cancel_calls = 0;
  bool cancel = false;
};

// The callbacks capture nothing and reach the log through the user pointer. The hooks therefore
// hold the log's address, and the log must outlive each call that uses them.
ZelHooks MakeHooks(HookLog* log) {
  ZelHooks hooks;
  hooks.user = log;
  hooks.progress = [](void* user, uint64_t bytes) {
    static_cast<HookLog*>(user)->progress += bytes;
    static_cast<HookLog*>(user)->progress_calls++;
  };
  hooks.cancelled = [](void* user) {
    static_cast<HookLog*>(user)->cancel_calls++;
    return static_cast<HookLog*>(user)->cancel;
  };
  return hooks;
}

TEST(ZelbinCm, ProgressInChunksAndCancellation) {
  const Bytes in = kzel::test::TextBytes(150000, 9);
  HookLog log;
  const ZelHooks hooks = MakeHooks(&log);
  const Bytes coded = Encode(in, 1, 0, 0, &hooks);
  EXPECT_EQ(log.progress, in.size());
  // 150000 bytes are reported in three steps, with one cancellation poll for each. An empty input,
  // tried below, makes neither call.
  EXPECT_EQ(log.progress_calls, 3);
  EXPECT_EQ(log.cancel_calls, 3);
  HookLog empty_log;
  const ZelHooks empty_hooks = MakeHooks(&empty_log);
  Encode({}, 1, 0, 0, &empty_hooks);
  EXPECT_EQ(empty_log.cancel_calls + empty_log.progress_calls, 0);

  // The hooks built above point at this log, so setting the flag is enough to cancel the next
  // calls. The coded stream was made before that and is complete, so the decoder stops because of
  // the flag and not because of bad data.
  log.cancel = true;
  ZelBinCodecParams params;
  params.context = 1;
  params.hooks = &hooks;
  // The byte put in beforehand shows whether a cancelled encode leaves the caller's buffer as it
  // was.
  Bytes out = {9};
  EXPECT_THROW(cm_encode(in.data(), in.size(), &params, &out), ZelCancelled);
  EXPECT_EQ(out, Bytes{9});  // nothing appended
  Bytes back(in.size());
  EXPECT_THROW(cm_decode(coded.data(), coded.size(), back.data(), back.size(), &hooks), ZelCancelled);
}

TEST(ZelbinCm, CostFileHasTwoBytesPerByte) {
  const std::string path = testing::TempDir() + "/zelbin_cm_cost.bin";
  ZelBinKnobs knobs;
  knobs.cost_path = path;
  const Bytes in = kzel::test::TextBytes(5000, 10);
  Encode(in, 1, 0, 0, nullptr, &knobs);
  // Opening at the end makes tellg return the file size, here 10000.
  std::ifstream f(path, std::ios::binary | std::ios::ate);
  EXPECT_EQ(size_t(f.tellg()), 2 * in.size());
  // The second run uses the same path with no input. The file must come out empty, so the old
  // costs are replaced and not kept.
  Encode({}, 1, 0, 0, nullptr, &knobs);
  std::ifstream g(path, std::ios::binary | std::ios::ate);
  EXPECT_EQ(g.tellg(), 0);
  std::remove(path.c_str());
}

// The tuning changes no coded byte; only the trace prints, once per decode.
TEST(ZelbinCm, TuningKeepsTheBytesAndTracePrintsOneLine) {
  const Bytes in = kzel::test::TextBytes(20000, 11);
  const Bytes plain = Encode(in, 1, 0, 0);
  ZelBinKnobs knobs;
  knobs.tuning = {1, true, 3, false, true};
  EXPECT_EQ(Encode(in, 1, 0, 0, nullptr, &knobs), plain);
  testing::internal::CaptureStderr();
  EXPECT_EQ(Decode(plain, in.size()), in);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  testing::internal::CaptureStderr();
  // The stream was encoded without tuning, so the trace setting can only come from the knobs
  // handed to the decoder.
  EXPECT_EQ(Decode(plain, in.size(), nullptr, &knobs), in);
  const std::string trace = testing::internal::GetCapturedStderr();
  // Searching backwards from position 0 can match only at the start, which makes this a prefix
  // test. The timings that follow vary and are left unchecked.
  EXPECT_EQ(trace.rfind("cm decode block 20000 B: setup ", 0), 0u) << trace;
  EXPECT_EQ(std::count(trace.begin(), trace.end(), '\n'), 1) << trace;
}

TEST(ZelbinCmModel, TableSizes) {
  struct Case {
    uint64_t size;
    uint32_t kind;
    int bits;
    bool direct;
    uint32_t expected;
  } cases[] = {
      {1024, 3, 22, false, 11},       {1024, 1, 22, false, 11},       {3000, 1, 22, false, 13},
      {3000, 2, 22, false, 13},       {3000, 101, 22, false, 13},     {3000, 107, 22, false, 13},
      {64 << 20, 1, 22, false, 13},   {64 << 20, 2, 22, false, 18},   {64 << 20, 3, 22, false, 22},
      {64 << 20, 107, 22, false, 16}, {64 << 20, 108, 22, false, 16}, {64 << 20, 2, 16, false, 16},
      {64 << 20, 107, 22, true, 17},  {64 << 20, 1, 22, true, 13},    {1000, 107, 22, true, 17},
  };
  for (const Case& c : cases) {
    // The result is the smallest of three limits: the cap from the block size, the bits setting
    // and the kind's own limit. For kind 2 on 64 MiB these are 27, 22 and 18, giving 18. A direct
    // table for kind 107 stays at 17 even for 1000 bytes, so the block size does not shrink it.
    const CmTableShape shape = cm_table_shape(c.kind, cm_table_cap(c.size), c.bits, c.direct);
    EXPECT_EQ(shape.bits, c.expected) << c.size << " kind " << c.kind;
  }
  EXPECT_EQ(cm_table_cap(0), 11u);
  // The cap is one more than the size's base-2 logarithm, rounded up, and at least 11: 2048 gives
  // 11 + 1 = 12, and 3000 gives 12 + 1 = 13.
  EXPECT_EQ(cm_table_cap(2048), 12u);
  EXPECT_EQ(cm_table_cap(64 << 20), 27u);
}

TEST(ZelbinCmModel, ContextValues) {
  const uint64_t h = 0x0807060504030201ull;  // b1 = 1 ... b8 = 8
  X86State x;
  // The fields have different values so that each can be recognised in the sums. For kind 101,
  // state 4 fills the low three bits, remaining 2 starts at bit 3, opcode 0x8B at bit 16 and modrm
  // 0x44 at bit 32.
  x.state = 4, x.remaining = 2, x.opcode = 0x8B, x.map = 1, x.modrm = 0x44, x.rex = 0x48;
  x.last_op = 0x0190, x.prev_op = 0x00E8;
  Bytes data(64);
  // A byte's value tells its position. Kind 114 at position 20 includes 104, which is data[4],
  // sixteen back; at position 9 there is no such byte and the term is zero. Kind 115 looks twelve
  // back: position 12 finds data[0] = 100 and position 11 finds nothing.
  for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i + 100);
  struct Case {
    uint32_t kind;
    uint64_t pos;
    uint64_t value;
  } cases[] = {
      {1, 9, 0x01},
      {3, 9, 0x030201},
      {8, 9, h},
      {101, 9, (0x8Bull << 16) + (1ull << 24) + (8ull << 24) + (2 << 3) + 4 + (0x44ull << 32)},
      {102, 9, (0x190ull << 16) + (0xE8ull << 32) + (2 << 3) + 4 + (0x8Bull << 48)},
      {103, 9, (0x190ull << 16) + (0x8Bull << 32) + (1ull << 40) + (1ull << 48) + (2 << 3) + 4},
      {105, 9, 2 + (3 << 8)},
      {107, 9, 0x42 + 1 + ((12 >> 2) << 9) + (1 << 12)},
      {108, 9, (1 << 9) + 0x42 + 1},
      {109, 9, (1 << 2) + (2 << 10) + 1},
      {112, 8, 1ull << 34},
      {112, 10, (3ull << 34) + (0x0201ull << 2) + 2},
      {114, 9, 1 + (8 << 3)},
      {114, 20, 4 + (8 << 3) + (104ull << 11)},
      {115, 11, (8 << 10) + (4 << 2) + 3},
      {115, 12, (8 << 10) + (4 << 2) + 0 + (100ull << 18)},
      {0, 9, 1 + (4 << 8)},
      {117, 9, 1 + (4 << 8)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(cm_context_value(c.kind, h, x, c.pos, data.data(), 12, 0x42, 0x05), c.value) << c.kind;
  }
  // Kinds 0 and 117 give the same value in the table above, so the kind itself has to enter the
  // hash, or both would land on the same slots.
  EXPECT_NE(cm_context_hash(0, 5), cm_context_hash(117, 5));
}

TEST(ZelbinCmModel, SlotTakeOverAndDirectSlots) {
  const uint8_t kinds[] = {1, 107, 3};
  CmSettings s;
  s.direct = 1;
  CmTuning blend;
  blend.claim = 3;
  for (const CmTuning& tuning : {CmTuning{}, blend}) {
    Bytes data(100, 0);
    CmModel<3> model;
    model.Init(data.data(), false, data.size(), s, kinds, tuning);
    EXPECT_TRUE(model.primed);
    EXPECT_EQ(model.slot_index[0], 0u);  // direct order 1: b1
    EXPECT_EQ(model.slot_index[1], 0u);  // direct m1 without a match
    // The check byte is taken from bits 20 to 27 of the hash with the lowest bit forced on. It is
    // therefore odd and cannot equal the zero of an unused slot.
    const uint8_t check = uint8_t(((model.ctx_hash[2] >> 20) | 1) & 0xFF);
    EXPECT_EQ(model.slots[2][0], check);
    model.slots[2][5] = 9;  // a state of this context survives a re-prime
    // Clearing the flag makes PrimeByte look the slots up again for the same context, so the check
    // byte should still match.
    model.primed = false;
    model.PrimeByte();
    EXPECT_EQ(model.slots[2][5], 9);
    // Flipping bit 1 keeps the byte odd, so it looks like the mark of another context and not like
    // an unused slot. Taking the slot over must also reset the states behind it, which is why the
    // 9 stored earlier has to be gone.
    model.slots[2][0] ^= 2;  // a foreign check byte is taken over
    model.primed = false;
    model.PrimeByte();
    EXPECT_EQ(model.slots[2][0], check);
    EXPECT_EQ(model.slots[2][5], 0);
    EXPECT_EQ(model.weights.size(), 256u * 256 * 8);
    EXPECT_EQ(model.weights[3], 2457);
    EXPECT_EQ(model.weights[4], 0);
  }
}

TEST(ZelbinLargeBlock, HugePathFromTwoMiBUnlessTurnedOff) {
  struct Case {
    uint64_t size;
    bool huge_pages;
    bool huge;
    uint64_t bytes;
  } cases[] = {
      {(2 << 20) - 1, true, false, (2 << 20) - 1},
      {2 << 20, true, true, 2 << 20},
      {(2 << 20) + 1, true, true, 4 << 20},
      {4096, true, false, 4096},
      {(2 << 20) + 1, false, false, (2 << 20) + 1},
  };
  for (const Case& c : cases) {
    LargeBlock block;
    auto* p = static_cast<uint8_t*>(large_block_alloc(c.size, block, c.huge_pages));
    EXPECT_EQ(block.huge, c.huge) << c.size;
    // On the huge path the size is rounded up to whole 2 MiB units, so 2 MiB + 1 becomes 4 MiB.
    // Otherwise the requested size is kept as it is.
    EXPECT_EQ(block.bytes, c.bytes) << c.size;
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % (c.huge ? (2 << 20) : 64), 0u);
    // One expression covers the first and the last requested byte: the OR is zero only if both
    // are.
    EXPECT_EQ(p[0] | p[c.size - 1], 0);
    large_block_release(block);
    EXPECT_EQ(block.memory, nullptr);
  }
}

}  // namespace
}  // namespace zelbin
