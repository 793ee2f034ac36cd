// Tuple regions: the forward's streams in the worked examples, its one
// refusal, and round trips through the inverse and through whole blocks of
// binary record chains (keys, extra bytes, alignment, fixed, character and
// counted-text segments, records that do not fit) and of random bytes.
#include <gtest/gtest.h>

#include <random>

#include "committed_bytes.hpp"
#include "kind_round_trip.hpp"
#include "mc2/kinds/mc2_tuple_program_writer.hpp"
#include "support/mc2_class_builders.hpp"

namespace {

using namespace mc2test;
using mc2::CheckedVector;

constexpr uint32_t kTuple = 9;

mc2::TupleSegmentPlan fixed_segment(uint64_t length, std::initializer_list<mc2::BinField> fields) {
  mc2::TupleSegmentPlan s;
  s.kind = 0;
  s.record_length = length;
  s.fields = CheckedVector<mc2::BinField>(fields);
  s.field_stages.resize(s.fields.size());
  return s;
}

mc2::TupleSegmentPlan char_segment(uint64_t length, std::initializer_list<mc2::CharField> fields, uint32_t mode) {
  mc2::TupleSegmentPlan s;
  s.kind = 1;
  s.record_length = length;
  s.chars = CheckedVector<mc2::CharField>(fields);
  mc2::Slot slot = TokenSlot();
  slot.token_mode = mode;
  s.char_slots.assign(s.chars.size(), slot);
  return s;
}

mc2::TupleSegmentPlan text_segment(std::vector<mc2::Segment> elements) {
  mc2::TupleSegmentPlan s;
  s.kind = 2;
  s.elements.assign(elements.begin(), elements.end());
  return s;
}

mc2::TupleProgram layout(uint32_t key_width, uint32_t length_width = 1, uint64_t align = 1) {
  mc2::TupleProgram l;
  l.header_len = key_width;
  l.len_width = length_width;
  l.align = align;
  return l;
}

struct Tuple {
  Bytes body;
  std::shared_ptr<mc2::RegionProgram> program;
};

Tuple tuple(const mc2::TupleProgram& l, std::vector<mc2::TupleSegmentPlan> plans, size_t length) {
  CheckedVector<uint8_t> body;
  mc2::WriteTupleProgram(body, l, CheckedVector<mc2::TupleSegmentPlan>(plans.begin(), plans.end()));
  Tuple t;
  t.body.assign(body.begin(), body.end());
  t.program = parsed(kTuple, t.body, length);
  return t;
}

std::string round_trips(const mc2::TupleProgram& l, std::vector<mc2::TupleSegmentPlan> plans, const Bytes& data) {
  const Tuple t = tuple(l, plans, data.size());
  const std::string streams = stream_round_trip(kTuple, *t.program, data);
  if (!streams.empty()) return streams;
  return block_round_trip(kTuple, t.body, *t.program, data);
}

Streams tuple_streams(const mc2::TupleProgram& l, std::vector<mc2::TupleSegmentPlan> plans, const Bytes& data) {
  return forward_streams(kTuple, *tuple(l, plans, data.size()).program, data);
}

Bytes B(const std::string& s) { return Bytes(s.begin(), s.end()); }

TEST(Mc2TupleForward, WorkedStreams) {
  const auto text = text_segment({Lit("v="), SlotItem(NumberSlot())});
  const auto u16 = fixed_segment(2, {{0, 2, 0}});
  struct Case {
    const char* what;
    mc2::TupleProgram layout;
    std::vector<mc2::TupleSegmentPlan> plans;
    Bytes data;
    Streams streams;
  };
  const Case cases[] = {
      // nrec, xrec.pos/len/bytes, pad, ext, lenfix, then the text segment's
      // value column and its exception streams.
      {"no records", layout(0), {text}, {}, StreamsOf({{0}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}})},
      {"two rows",
       layout(0),
       {text},
       B("\x04\x03v=7\x06\x05v=-12"),
       StreamsOf({{2}, {}, {}, {}, {}, {}, {0, 0}, {7, -12}, {}, {}, {}})},
      // The body holds 5 bytes after the length byte that states 3, and
      // then 1 after one that states 7 (and does not fit the class).
      {"length fixes",
       layout(0),
       {text},
       B("\x06\x03v=123\x02\x07v"),
       StreamsOf({{2}, {}, {}, {}, {}, {}, {254, 6}, {123, 0}, {1}, {1}, {'v'}})},
      {"fixed field little-endian", layout(0), {u16}, {2, 0x34, 0x12}, StreamsOf({{1}, {}, {}, {}, {}, {}, {0x1234}})},
      // The second record's body is one byte short of the segment: raw.
      {"raw records", layout(0), {u16}, {2, 1, 0, 1, 9, 2, 2, 0}, StreamsOf({{3}, {1}, {2}, {1, 9}, {}, {}, {1, 2}})},
      // Key byte 'k' (predicted 'j' at residue 3 of alignment 4), an extra
      // byte and padding to 8.
      {"key, extra and padding",
       [] {
         mc2::TupleProgram l = layout(1, 1, 4);
         l.ext_counts = {{"k", 1}};
         l.header_fix = {{{0, 3}, 'j'}};
         l.ext_fix = {{{0, 3}, 250}};
         return l;
       }(),
       {text_segment({Lit("ab")})},
       {'k', 3, 5, 2, 'a', 'b', 0xAA, 0xBB},
       StreamsOf({{1}, {}, {}, {}, {1}, {0xAA, 0xBB}, {11}, {0}, {}, {}, {}})},
      {"a cell that does not fit its class",
       layout(0),
       {text},
       B("\x04\x03v=x"),
       StreamsOf({{1}, {}, {}, {}, {}, {}, {0}, {0}, {0}, {3}, {'v', '=', 'x'}})},
  };
  for (const Case& c : cases) {
    Streams streams;
    EXPECT_EQ(ErrorOf([&] { streams = tuple_streams(c.layout, c.plans, c.data); }), "") << c.what;
    EXPECT_EQ(streams, c.streams) << c.what;
    EXPECT_EQ(ErrorOf([&] { EXPECT_EQ(round_trips(c.layout, c.plans, c.data), "") << c.what; }), "") << c.what;
  }
}

TEST(Mc2TupleForward, TokenModes) {
  // One character field of 3 bytes under each token mode, every row "abc"
  // but the last.
  const Bytes data = {3, 'a', 'b', 'c', 3, 'a', 'b', 'c', 3, 'x', 'y', 'z'};
  EXPECT_EQ(tuple_streams(layout(0), {char_segment(3, {{0, 3}}, 1)}, data),
            StreamsOf({{3}, {}, {}, {}, {}, {}, {'a', 'b', 'c', 'x', 'y', 'z'}, {3, 3}, {0, 0, 1}}));
  EXPECT_EQ(tuple_streams(layout(0), {char_segment(3, {{0, 3}}, 2)}, data),
            StreamsOf({{3}, {}, {}, {}, {}, {}, {'a', 'b', 'c', 10, 'a', 'b', 'c', 10, 'x', 'y', 'z', 10}}));
  for (uint32_t mode : {0u, 1u, 2u}) EXPECT_EQ(round_trips(layout(0), {char_segment(3, {{0, 3}}, mode)}, data), "");
}

TEST(Mc2TupleForward, RefusesWhatIsNotAChain) {
  const auto u8 = fixed_segment(1, {{0, 1, 0}});
  const Bytes cases[] = {{1, 5, 9}, {1, 5, 0, 1, 6}, {1, 5, 4, 1}};  // a trailing byte, a zero length, an overrun
  for (const Bytes& data : cases) {
    EXPECT_EQ(ErrorOf([&] { tuple_streams(layout(0), {u8}, data); }), "tuple region must be exactly the record chain");
  }
}

// A chain of log records: a 2-byte key, a big-endian 2-byte length, one
// extra byte for key "EV", a fixed part (a 4-byte time, a 2-byte code), an
// 8-byte name and counted text "user=<id> op=<token>", aligned to 4.  One
// record in nine has a damaged text and one in thirteen a short body.
Bytes log_chain(size_t records, uint32_t seed) {
  std::mt19937 rng(seed);
  const char* names[] = {"alpha   ", "beta    ", "gamma   ", "delta   "};
  const char* ops[] = {"read", "write", "open", "close"};
  Bytes out;
  uint32_t time = 1700000000;
  for (size_t r = 0; r < records; ++r) {
    const bool event = rng() % 3 == 0;
    std::string text = "user=" + std::to_string(rng() % 500) + " op=" + ops[rng() % 4];
    if (r % 9 == 4) text = "user=x7 op";
    Bytes body;
    time += rng() % 60;
    for (int b = 0; b < 4; ++b) body.push_back(static_cast<uint8_t>(time >> (8 * b)));
    body.push_back(static_cast<uint8_t>(rng()));
    body.push_back(0);
    const char* name = names[rng() % 4];
    body.insert(body.end(), name, name + 8);
    body.push_back(static_cast<uint8_t>(text.size()));
    body.insert(body.end(), text.begin(), text.end());
    if (r % 13 == 6) body.resize(5);
    out.push_back(event ? 'E' : 'L');
    out.push_back(event ? 'V' : 'G');
    out.push_back(static_cast<uint8_t>(body.size() >> 8));
    out.push_back(static_cast<uint8_t>(body.size()));
    if (event) out.push_back(static_cast<uint8_t>(rng() % 4));
    out.insert(out.end(), body.begin(), body.end());
    while (out.size() % 4 != 0) out.push_back(static_cast<uint8_t>(rng()));
  }
  return out;
}

mc2::TupleProgram log_layout() {
  mc2::TupleProgram l = layout(2, 2, 4);
  l.len_big_endian = 1;
  l.ext_counts = {{"EV", 1}};
  l.header_fix = {{{0, 0}, 'L'}, {{1, 0}, 'G'}, {{0, 3}, 'E'}};
  return l;
}

std::vector<mc2::TupleSegmentPlan> log_plans() {
  auto fixed = fixed_segment(6, {{0, 4, 0}, {4, 2, 1}});
  mc2::TStage delta;
  delta.type = static_cast<uint32_t>(mc2::StageType::delta);
  fixed.field_stages[0] = {delta};
  mc2::Slot op = TokenSlot();
  op.token_mode = 1;
  return {fixed, char_segment(8, {{0, 8}}, 1),
          text_segment({Lit("user="), SlotItem(NumberSlot()), Lit(" op="), SlotItem(op)})};
}

TEST(Mc2TupleForward, LogRecordChains) {
  for (size_t records : {1u, 2u, 40u, 300u}) {
    const Bytes data = log_chain(records, static_cast<uint32_t>(records));
    EXPECT_EQ(round_trips(log_layout(), log_plans(), data), "") << records;
  }
  // Counted text first and last, a zero-width character field, and a
  // token padded to its width (a token that would need padding but has
  // none makes its cell a row exception).
  mc2::Slot padded = TokenSlot(6, 0);
  std::vector<mc2::TupleSegmentPlan> plans = {text_segment({SlotItem(padded), Lit(";")}),
                                              char_segment(2, {{0, 2}, {2, 0}}, 0), text_segment({})};
  const Bytes data = {11, 7, ' ', ' ', ' ', ' ', 'a', 'b', ';', 'x', 'y', 0,
                      9, 5, 'a', 'b', 'c', 'd', ';', 'x', 'y', 0};
  EXPECT_EQ(round_trips(layout(0), plans, data), "");
}

// A block of one tuple region (the log chain, its written body and the
// forward's streams) is kept: it must still decode, and the writers must
// still give it byte for byte.
TEST(Mc2TupleForward, CommittedBlockStaysTheSame) {
  const Bytes data = log_chain(40, 40);
  const Tuple t = tuple(log_layout(), log_plans(), data.size());
  StreamSetWriter writer;
  for (const CheckedVector<long>& s : forward_streams(kTuple, *t.program, data))
    writer.Stream(Values(s.begin(), s.end()));
  const Bytes block = SingleRegionBlock(kTuple, t.body, data.size(), writer);
  const Bytes committed = committed_bytes("tuple-log.mc2", block);
  EXPECT_EQ(committed, block);
  EXPECT_EQ(DecodeError(committed, committed_bytes("tuple-log.out", data)), "");
}

// Random records laid out as the log layout's chain (random keys, lengths
// and bytes), and sometimes a trailing byte that no chain covers.
Bytes random_chain(std::mt19937& rng, bool trailing) {
  Bytes out;
  const size_t records = rng() % 30;
  for (size_t r = 0; r < records; ++r) {
    const int pick = static_cast<int>(rng() % 3);
    const uint8_t key[2] = {static_cast<uint8_t>(pick == 0 ? 'E' : pick == 1 ? 'L' : rng()),
                            static_cast<uint8_t>(pick == 0 ? 'V' : pick == 1 ? 'G' : rng())};
    const size_t length = 1 + rng() % 60;
    out.insert(out.end(), key, key + 2);
    out.push_back(static_cast<uint8_t>(length >> 8));
    out.push_back(static_cast<uint8_t>(length));
    if (key[0] == 'E' && key[1] == 'V') out.push_back(static_cast<uint8_t>(rng()));
    for (size_t k = 0; k < length; ++k) out.push_back(static_cast<uint8_t>(rng() % 3 ? rng() % 16 : rng()));
    while (out.size() % 4 != 0) out.push_back(static_cast<uint8_t>(rng()));
  }
  if (trailing) out.push_back(1);
  return out;
}

TEST(Mc2TupleForward, RandomRecordsRefusedOrReproduced) {
  std::mt19937 rng(5);
  for (int trial = 0; trial < 150; ++trial) {
    const bool trailing = trial % 5 == 0;
    const Bytes data = random_chain(rng, trailing);
    if (data.size() < 14) continue;  // shorter than the program's fixed segments
    const Tuple t = tuple(log_layout(), log_plans(), data.size());
    const std::string refused = ErrorOf([&] { forward_streams(kTuple, *t.program, data); });
    EXPECT_EQ(refused, trailing ? "tuple region must be exactly the record chain" : "") << trial;
    if (refused.empty()) {
      EXPECT_EQ(stream_round_trip(kTuple, *t.program, data), "") << trial;
    }
  }
}

}  // namespace
