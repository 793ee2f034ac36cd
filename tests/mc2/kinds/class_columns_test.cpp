// The class column encoder: the worked streams of each column form, its
// refusals, and every column form (numbers with their extras and keyed or
// flagged stages, the four token modes, latent runs) through the column
// decoders into the same values and context tables.
#include <gtest/gtest.h>

#include <random>

#include "kind_round_trip.hpp"
#include "mc2/decoder/mc2_region_columns.hpp"
#include "mc2/kinds/mc2_class_columns.hpp"
#include "mc2/mc2_token_statistics.hpp"
#include "support/mc2_test_encoder.hpp"
#include "support/mc2_class_builders.hpp"

namespace {

using namespace mc2test;
using mc2::CheckedVector;

mc2::TStage stage(mc2::StageType type, std::initializer_list<mc2::Key> keys = {}, bool flagged = false) {
  mc2::TStage s;
  s.type = static_cast<uint32_t>(type);
  s.keys = CheckedVector<mc2::Key>(keys);
  s.latent = flagged ? 1 : 0;
  return s;
}

mc2::Slot token(uint32_t mode, uint32_t width = 0, uint32_t align = 0) {
  mc2::Slot s = TokenSlot(width, align);
  s.token_mode = mode;
  return s;
}

// One class of the given slots, its columns coded by the encoder alone.
struct OneClass {
  mc2::TokenProgram program;
  mc2::ClassColumns columns;
  mc2::TokenContext ctx;
  Streams streams;

  explicit OneClass(std::vector<mc2::Slot> slots) {
    std::vector<mc2::Segment> items;
    for (mc2::Slot& s : slots) items.push_back(SlotItem(s));
    program = ProgramOf({Structured(items)});
    ctx.SizeForProgram(program);
    columns.SizeFor(slots.size());
  }
  std::string encode(uint64_t n, const mc2::ColumnScratch* scratch = nullptr) {
    return ErrorOf([&] { mc2::EncodeClassColumns(program, scratch, 0, columns, n, ctx, streams); });
  }
};

TEST(Mc2ClassColumns, WorkedStreams) {
  {  // Mode 1 over b, a, b: the sorted pool a, b.
    OneClass c({token(1)});
    c.columns.tokens[0] = {"b", "a", "b"};
    ASSERT_EQ(c.encode(3), "");
    EXPECT_EQ(c.streams, StreamsOf({{'a', 'b'}, {1, 1}, {1, 0, 1}}));
  }
  {  // Fixed width (alignment 2, width 3): no length streams.
    OneClass c({token(0, 3, 2), token(1, 3, 2)});
    c.columns.tokens[0] = {"abc", "xyz"};
    c.columns.tokens[1] = {"xyz", "abc"};
    ASSERT_EQ(c.encode(2), "");
    EXPECT_EQ(c.streams, StreamsOf({{'a', 'b', 'c', 'x', 'y', 'z'}, {'a', 'b', 'c', 'x', 'y', 'z'}, {1, 0}}));
  }
  {  // Mode 2: every token and a line feed.
    OneClass c({token(2)});
    c.columns.tokens[0] = {"x", "", "y"};
    ASSERT_EQ(c.encode(3), "");
    EXPECT_EQ(c.streams, StreamsOf({{'x', '\n', '\n', 'y', '\n'}}));
  }
  {  // Mode 3 over x, y, x: only the first x and y are spelled.
    OneClass c({token(3)});
    c.columns.tokens[0] = {"x", "y", "x"};
    ASSERT_EQ(c.encode(3), "");
    EXPECT_EQ(c.streams, StreamsOf({{0, 0, 1}, {'x', 0, 'y', 0}}));
    EXPECT_EQ(c.ctx.values[0][0], (CheckedVector<long>{0, 1, 0}));
  }
  {  // An empty stage list leaves the values; exceptions at rows 3 and 7;
     // option A clear writes no "nz" even with flags set.
    mc2::Slot number = NumberSlot();
    number.exceptions = true;
    OneClass c({number});
    c.columns.values[0] = {1, 2, 3, 3, 5, 6, 7, 7};
    c.columns.print_flags[0] = {0, 1, 0, 0, 0, 0, 0, 0};
    c.columns.exception_rows[0] = {3, 7};
    c.columns.exception_texts[0] = {"n/a", "?"};
    ASSERT_EQ(c.encode(8), "");
    EXPECT_EQ(c.streams, StreamsOf({{1, 2, 3, 3, 5, 6, 7, 7}, {3, 4}, {3, 1}, {'n', '/', 'a', '?'}}));
  }
  {  // A delta stage, and the rows with flags under option A.
    mc2::Slot number = NumberSlot();
    number.negative_zeros = true;
    number.main_stages = {stage(mc2::StageType::delta)};
    OneClass c({number});
    c.columns.values[0] = {5, 7, 0};
    c.columns.print_flags[0] = {0, 0, 1};
    ASSERT_EQ(c.encode(3), "");
    EXPECT_EQ(c.streams, StreamsOf({{5, 2, -7}, {2}}));
  }
}

TEST(Mc2ClassColumns, RefreshedBitLengthStagesReachTheProgram) {
  // A bit-length stage planned on a sample of 2 values codes a column of 5:
  // with the refresh flag up the program keeps the refreshed count (the
  // decoder reads that many values); without it the program is untouched.
  for (bool refresh : {false, true}) {
    mc2::TStage bitlen = stage(mc2::StageType::bitlen);
    bitlen.count = 2;
    mc2::Slot number = NumberSlot();
    number.main_stages = {bitlen};
    OneClass c({number});
    c.columns.values[0] = {1, -4, 9, 0, 300};
    c.columns.print_flags[0].assign(5, 0);
    c.ctx.refresh_bitlen = refresh;
    ASSERT_EQ(c.encode(5), "");
    const mc2::TStage& kept = c.program.classes[0].items[0].slot.main_stages[0];
    EXPECT_EQ(kept.count, refresh ? 5u : 2u);
    EXPECT_EQ(kept.negative, refresh ? 1 : 0);
  }
}

TEST(Mc2ClassColumns, LatentRuns) {
  for (int32_t kind : {0, 1}) {
    OneClass c({});
    c.program.classes[0].latent_kinds = {kind};
    c.program.classes[0].latent_params = {mc2::LatentParam{}};
    c.program.classes[0].ops = {{0, 0}};
    c.ctx.SizeForProgram(c.program);
    mc2::ColumnScratch scratch;
    scratch.latent_runs = {{mc2::LatentRuns{{2, 0, 1}, {5, 6, 7}}}};
    ASSERT_EQ(c.encode(3, &scratch), "") << kind;
    EXPECT_EQ(c.streams, StreamsOf({{2, 0, 1}, {5, 6, 7}}));
    if (kind == 0) {
      EXPECT_EQ(c.ctx.int_latents[0][0], (CheckedVector<long>{5, 5, 7}));
    } else {
      EXPECT_EQ(c.ctx.real_latents[0][0], (CheckedVector<unsigned long>{5ul << 20, 5ul << 20, 7ul << 20}));
    }
    mc2::TokenContext out;
    InOrderStreams reader(c.streams);
    out.reader = &reader;
    out.SizeForProgram(c.program);
    mc2::DecodeClassColumns(out, 0, 3);
    EXPECT_EQ(out.int_latents[0][0], c.ctx.int_latents[0][0]);
    EXPECT_EQ(out.real_latents[0][0], c.ctx.real_latents[0][0]);
    // More rows in the runs than the class has, or no runs at all.
    Streams more;
    EXPECT_EQ(ErrorOf([&] { mc2::EncodeClassColumns(c.program, &scratch, 0, c.columns, 2, c.ctx, more); }),
              "index out of range");
    EXPECT_EQ(ErrorOf([&] { mc2::EncodeClassColumns(c.program, nullptr, 0, c.columns, 3, c.ctx, more); }),
              "index out of range");
  }
}

TEST(Mc2ClassColumns, Refusals) {
  struct Case {
    const char* what;
    mc2::Slot slot;
    std::vector<std::string> tokens;
    const char* error;
  };
  mc2::Slot dictionary = token(3);
  dictionary.context_byte = 'q';
  mc2::Slot bad_map = token(3);
  bad_map.context_count = 2;
  bad_map.context_map[256] = 2;
  const Case cases[] = {
      {"line feed in mode 2", token(2), {"a\nb"}, "token with a line feed in a line-split column"},
      {"terminator in mode 3", dictionary, {"quiz"}, "token holds its dictionary's terminator"},
      {"short token, fixed mode 0", token(0, 3, 2), {"ab"}, "token of another length than its fixed-width column"},
      {"long token, fixed mode 1", token(1, 3, 2), {"abcd"}, "token of another length than its fixed-width column"},
      {"context map past the contexts", bad_map, {"a"}, "index out of range"},
      {"fewer tokens than rows", token(0), {}, "index out of range"},
  };
  for (const Case& c : cases) {
    OneClass one({c.slot});
    one.columns.tokens[0] = CheckedVector<std::string>(c.tokens.begin(), c.tokens.end());
    EXPECT_EQ(one.encode(1), c.error) << c.what;
  }
  // A float print column without its modes fails after its other streams.
  mc2::Slot printed = NumberSlot(5, 2);
  printed.float_print = 1;
  printed.mode_count = 1;
  printed.exceptions = true;
  OneClass one({printed});
  one.columns.values[0] = {1};
  EXPECT_EQ(one.encode(1), "float print columns");
  EXPECT_EQ(one.streams, StreamsOf({{1}, {}, {}, {}}));
  // Binary32 latents are rebuilt from other streams than runs.
  OneClass latent({NumberSlot()});
  latent.program.classes[0].latent_kinds = {2};
  latent.program.classes[0].latent_params = {mc2::LatentParam{0, 2, 0}};
  latent.program.classes[0].ops = {{0, 0}};
  latent.ctx.SizeForProgram(latent.program);
  EXPECT_EQ(latent.encode(1), "binary32 latent columns have no encoder");
}

TEST(Mc2ClassColumns, TokenStatistics) {
  mc2::Slot slot = token(3);
  Streams columns;
  CheckedVector<long> ids;
  mc2::TokenStatistics(slot, {"ab", "ab", "c", ""}, columns, &ids);
  EXPECT_EQ(columns, StreamsOf({{0, 1, 0, 0}, {'a', 'b', 0, 'c', 0, 0}}));
  EXPECT_EQ(ids, (CheckedVector<long>{0, 0, 1, 2}));
  // Two contexts: first bytes and every byte after "a" go to context 1.
  slot.context_count = 2;
  slot.context_map[256] = 1;
  slot.context_map['a'] = 1;
  columns.clear();
  mc2::TokenStatistics(slot, {"ab", "ba"}, columns, nullptr);
  EXPECT_EQ(columns, StreamsOf({{0, 0}, {0, 'a'}, {'a', 'b', 'b', 0}}));
}

// Every column form through the encoder and back through the decoders.
TEST(Mc2ClassColumns, DecodersGiveTheSameColumns) {
  std::mt19937 rng(3);
  const size_t n = 200;
  mc2::Slot plain = NumberSlot();
  plain.main_stages = {stage(mc2::StageType::delta, {}, true), stage(mc2::StageType::pool)};
  mc2::Slot keyed = NumberSlot(1, 2);
  keyed.negative_zeros = true;
  keyed.exceptions = true;
  keyed.main_stages = {stage(mc2::StageType::keysub, {{0, 0, 0}}), stage(mc2::StageType::delta)};
  mc2::Slot stored_key = NumberSlot();
  stored_key.main_stages = {stage(mc2::StageType::keysub, {{1, 0, 0}}, false),
                            stage(mc2::StageType::keysub, {{6, 0, 0}})};
  mc2::Slot dictionary = token(3);
  dictionary.token_flags = 1;
  dictionary.context_count = 3;
  dictionary.context_map[256] = 2;
  dictionary.context_map['x'] = 1;
  dictionary.main_stages = {stage(mc2::StageType::delta)};
  dictionary.second_stages = {stage(mc2::StageType::pool)};
  OneClass c({plain, keyed, stored_key, dictionary, token(0), token(1), token(2), token(1, 2, 2)});
  for (size_t r = 0; r < n; ++r) {
    c.columns.values[0].push_back(static_cast<long>(r / 7) * 1000);
    c.columns.values[1].push_back(static_cast<long>(r) * 1000 + static_cast<long>(rng() % 50) - 25);
    c.columns.print_flags[1].push_back(r % 31 == 0 ? 1 : 0);
    if (r % 17 == 3) {
      c.columns.exception_rows[1].push_back(static_cast<int32_t>(r));
      c.columns.exception_texts[1].push_back("n" + std::to_string(r));
    }
    c.columns.values[2].push_back(static_cast<long>(rng() % 9));
    const std::string word = std::string(rng() % 3, ' ') + "x" + std::to_string(rng() % 12) + std::string(rng() % 2, ' ');
    c.columns.tokens[3].push_back(word);
    c.columns.tokens[4].push_back(word);
    c.columns.tokens[5].push_back(word);
    c.columns.tokens[6].push_back(word);
    c.columns.tokens[7].push_back(r % 3 == 0 ? "ab" : "zz");
  }
  for (size_t s = 0; s < 3; ++s) c.ctx.values[0][s] = c.columns.values[s];
  ASSERT_EQ(c.encode(n), "");

  mc2::TokenContext out;
  InOrderStreams reader(c.streams);
  out.reader = &reader;
  out.SizeForProgram(c.program);
  mc2::DecodeClassColumns(out, 0, n);
  EXPECT_EQ(reader.Left(), 0u);
  for (size_t s = 0; s < 8; ++s) {
    EXPECT_EQ(out.values[0][s], c.ctx.values[0][s]) << s;
    EXPECT_EQ(out.stored[0][s], c.ctx.stored[0][s]) << s;
    EXPECT_EQ(out.stage_latent[0][s], c.ctx.stage_latent[0][s]) << s;
    const mc2::TokenColumn& t = out.tokens[0][s];
    for (size_t r = 0; s >= 3 && r < n; ++r) {
      const std::string row(reinterpret_cast<const char*>(t.bytes.data()) + t.offsets[r], t.lengths[r]);
      EXPECT_EQ(row, c.columns.tokens[s][r]) << s << " " << r;
    }
  }
  EXPECT_FALSE(out.stored[0][0].empty());          // a key of type 1 names column 0
  EXPECT_FALSE(out.stage_latent[0][0].empty());    // column 0's flagged stage
  EXPECT_EQ(out.prints[0][1].exc_rows, c.columns.exception_rows[1]);
  EXPECT_EQ(out.prints[0][1].row_flags, c.columns.print_flags[1]);
}

}  // namespace
