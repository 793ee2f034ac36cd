// mcvec's checked access, the error convention and the defaults of MC2's
// value records.
#include <gtest/gtest.h>

#include <stdexcept>

#include "mc2/mc2_class_program.hpp"
#include "mc2/mc2_records.hpp"
#include "mc2/mc2_vec.hpp"

namespace {

using mc2::CheckedVector;

// Runs f and gives back the what() text of a std::runtime_error, or a fixed marker when nothing is
// thrown, so one string comparison checks both that a call failed and how. An exception of another
// type, such as std::out_of_range, which is a logic_error, passes through and fails the test.
template <typename F>
std::string message_of(F&& f) {
  try {
    f();
  } catch (const std::runtime_error& e) {
    return e.what();
  }
  return "(no exception)";
}

TEST(Mcvec, ChecksEveryIndexedAccess) {
  CheckedVector<long> v{1, 2, 3};
  EXPECT_EQ(v[2], 3);
  EXPECT_EQ(message_of([&] { (void)v[3]; }), "index out of range");
  // The largest size_t: a bounds check written as index + 1 <= size would wrap to 0 here and
  // accept it.
  EXPECT_EQ(message_of([&] { (void)v.at(size_t(-1)); }), "index out of range");
  const CheckedVector<long>& c = v;
  EXPECT_EQ(message_of([&] { (void)c[3]; }), "index out of range");
  CheckedVector<long> empty;
  EXPECT_EQ(message_of([&] { (void)empty.front(); }), "index out of range");
  EXPECT_EQ(message_of([&] { (void)empty.back(); }), "index out of range");
  EXPECT_EQ(v.back(), 3);
}

TEST(Mcvec, RaiseCarriesItsMessage) {
  EXPECT_EQ(message_of([] { mc2::RaiseRuntimeError("table: unknown version"); }), "table: unknown version");
  EXPECT_EQ(message_of([] { mc2::RaiseIndexOutOfRange(); }), "index out of range");
}

TEST(Records, StageDefaults) {
  const mc2::TStage s;
  EXPECT_EQ(s.bucket_width, 1);
  EXPECT_EQ(s.key_factor, 1);
  EXPECT_EQ(s.slot.istep, 1);
  EXPECT_EQ(s.type, 0u);
  EXPECT_EQ(s.latent, 0);
  EXPECT_EQ(s.bucket_offset, 0);
  EXPECT_EQ(s.a, 0);
  EXPECT_EQ(s.b, 0);
  EXPECT_EQ(s.slot.ioffset, 0);
  EXPECT_EQ(s.slot.kind, 0);
  EXPECT_EQ(s.slot.step, 0.0);
  EXPECT_EQ(s.count, 0u);
  EXPECT_TRUE(s.keys.empty() && s.expr.empty() && s.terms.empty() && s.values.empty());
  EXPECT_EQ(mc2::ExprTerm{}.factor, 1);
  EXPECT_EQ(mc2::ExprNode{}.left, -1);
  EXPECT_EQ(mc2::ExprNode{}.right, -1);
}

TEST(Records, SlotDefaults) {
  const mc2::Slot s;
  EXPECT_EQ(s.word_bits, 32u);
  EXPECT_EQ(s.context_count, 1u);
  // One entry for each of the 256 byte values plus entry 256 for a token's first byte. All zeros
  // agrees with the count of 1, as group numbers must stay below it.
  EXPECT_EQ(s.context_map.size(), 257u);
  for (int32_t v : s.context_map) EXPECT_EQ(v, 0);
  EXPECT_EQ(s.kind, 0u);
  EXPECT_EQ(s.decimals, 0u);
  EXPECT_FALSE(s.exceptions || s.negative_zeros || s.zero_pad || s.plus_sign || s.lead_zero);
  EXPECT_TRUE(s.main_stages.empty() && s.second_stages.empty());
  EXPECT_EQ(s.mode_kind[63], 0);
}

TEST(Records, CopyAndCompareAsValues) {
  mc2::TStage a;
  a.type = static_cast<uint32_t>(mc2::StageType::keyrank);
  a.keys.push_back(mc2::Key{6, 1, 2, 0, 0});
  mc2::TStage b = a;
  EXPECT_EQ(a, b);
  // Only b's key changes, so a still reading 2 below shows that the copy owns its keys.
  b.keys[0].i1 = 3;
  EXPECT_NE(a, b);
  EXPECT_EQ(a.keys[0].i1, 2);
  // Keys order field by field: 1 < 2 settles this pair despite the nines, and in the next the
  // fourth field, 0 < 1, decides before the fifth is looked at.
  EXPECT_LT((mc2::Key{1, 9, 9, 9, 9}), (mc2::Key{2, 0, 0, 0, 0}));
  EXPECT_LT((mc2::Key{1, 0, 0, 0, 1}), (mc2::Key{1, 0, 0, 1, 0}));
  mc2::TokenProgram p;
  // Classes are numbered from 0, so "none" has to be negative.
  EXPECT_EQ(p.group_end_class, -1);
  mc2::TokenProgram q = p;
  q.classes.emplace_back();
  EXPECT_NE(p, q);
}

}  // namespace
