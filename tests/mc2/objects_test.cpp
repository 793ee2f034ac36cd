// The region-kind registry and the program records of the object model.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "mc2/decoder/mc2_kinds.hpp"
#include "mc2/kinds/mc2_kind_writers.hpp"
#include "mc2/mc2.hpp"
#include "mc2/mc2_objects.hpp"

namespace {

// Both sides of a kind, the reading object and the writing one, answer to
// the same id under the same name.
TEST(KindById, EveryKnownIdGivesItsNamedSingleton) {
  // Ids run 0 to 3 and 8 to 12; the next test probes the gap between them and the numbers above.
  const struct {
    uint32_t id;
    const char* name;
  } kinds[] = {{0, "raw"},   {1, "record"}, {2, "image"},  {3, "image2"}, {8, "text"},
               {9, "tuple"}, {10, "nlmap"}, {11, "fields"}, {12, "table"}};
  for (const auto& k : kinds) {
    const mc2::Kind& kind = mc2::KindById(k.id);
    EXPECT_EQ(kind.id, k.id);
    EXPECT_STREQ(kind.name, k.name);
    // The address matters, not just equal fields: a second lookup must return the same object.
    EXPECT_EQ(&kind, &mc2::KindById(k.id));
    const mc2::KindWriter& writer = mc2::KindWriterById(k.id);
    EXPECT_EQ(writer.id, k.id);
    EXPECT_STREQ(writer.name, k.name);
    EXPECT_EQ(&writer, &mc2::KindWriterById(k.id));
  }
  // The cast also succeeds for a class derived from Kind0, so this pins the family of id 1 and not
  // its exact type.
  EXPECT_NE(dynamic_cast<const mc2::Kind0*>(&mc2::KindById(1)), nullptr);
  EXPECT_NE(&mc2::KindById(0), &mc2::KindById(2));
  EXPECT_NE(dynamic_cast<const mc2::Kind0Writer*>(&mc2::KindWriterById(1)), nullptr);
  EXPECT_NE(dynamic_cast<const mc2::KindImage2Writer*>(&mc2::KindWriterById(3)), nullptr);
  EXPECT_NE(&mc2::KindWriterById(0), &mc2::KindWriterById(2));
}

TEST(KindById, UnknownIdsAreRefusedWithTheirNumber) {
  // 4 and 7 are the two ends of the gap, and 13 is the first id past the last one. 4000000000
  // exceeds a signed 32-bit integer, so a message built through one would print the wrong number.
  for (uint32_t id : {4u, 7u, 13u, 255u, 4000000000u}) {
    for (const bool writing : {false, true}) {
      try {
        if (writing) {
          mc2::KindWriterById(id);
        } else {
          mc2::KindById(id);
        }
        // Reached only when the lookup returns instead of throwing.
        ADD_FAILURE() << id << (writing ? " writing" : " reading");
      } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "unknown frame kind " + std::to_string(id));
      }
    }
  }
}

TEST(KindById, AnOperationAKindRefusesFailsWithAMessage) {
  // Text bodies are written by discovery only; the kind refuses to write one.
  mc2::FrameProgram program;
  mc2::CheckedVector<uint8_t> out;
  try {
    mc2::KindWriterById(8).Write(program, out);
    ADD_FAILURE();
  } catch (const std::runtime_error& e) {
    // Searching backwards from position 0 can match only there, so 0 means the message starts with
    // this text; whatever follows is left open.
    EXPECT_EQ(std::string(e.what()).rfind("writing a text body", 0), 0u);
  }
}

TEST(ObjectModel, RecordProgramDefaults) {
  const auto p = mc2::MakeRecordProgram();
  const auto* f0 = dynamic_cast<const mc2::FrameProgram*>(p.get());
  ASSERT_NE(f0, nullptr);
  EXPECT_EQ(f0->kind, 0u);
  EXPECT_EQ(f0->width, 0);
  EXPECT_TRUE(f0->slots.empty());
  EXPECT_EQ(f0->sample_bytes, 2u);
  EXPECT_EQ(f0->sample_type, 0u);
  EXPECT_EQ(f0->byte_order, 0u);
  EXPECT_EQ(f0->predictor, 0u);
  // A copied region list shares its programs.
  mc2::RegionList prog(1);
  prog[0].program = p;
  const mc2::RegionList copy = prog;
  EXPECT_EQ(copy[0].program.get(), p.get());
}

TEST(ObjectModel, EncodeMemory) {
  // An argument of 0 gives 64 x 1048576; 1048576 gives 88 x 1048576, which is 24 more for each
  // unit of the argument.
  EXPECT_EQ(mc2::EncodeBlockMemory(0), 67108864u);
  EXPECT_EQ(mc2::EncodeBlockMemory(1048576), 92274688u);
}

TEST(ObjectModel, ClassSlotAtChecksBothLookups) {
  mc2::TokenClass cls;
  cls.items.resize(2);
  cls.items[0].is_literal = 1;
  cls.items[1].slot.kind = 5;
  // Column 0 leads to item 1, whose slot has kind 5. Column 1 names item 7 of only two, column 2
  // holds -1, and column 3 lies past the end of this list, so each of the three must throw.
  cls.column_items = {1, 7, -1};
  EXPECT_EQ(mc2::ClassSlotAt(cls, 0).kind, 5u);
  EXPECT_THROW(mc2::ClassSlotAt(cls, 1), std::runtime_error);
  EXPECT_THROW(mc2::ClassSlotAt(cls, 2), std::runtime_error);
  EXPECT_THROW(mc2::ClassSlotAt(cls, 3), std::runtime_error);
}

}  // namespace
