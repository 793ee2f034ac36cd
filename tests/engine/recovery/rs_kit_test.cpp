// Tests of the erasure kit: field tables, piece operations, work counts and
// round trips that erase data and recovery pieces in every pattern (small
// groups) or at random (large groups).
#include "engine/recovery/rs_kit.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "engine/recovery/recovery_buffers.hpp"
#include "engine/recovery/rs_field.hpp"
#include "engine/recovery/rs_vector_ops.hpp"
#include "tests/support/test_support.hpp"

namespace kzel::rs {
namespace {

// Fixture for the tests that compute with the kit: leo_init has to succeed before the field
// tables, Encode or Decode are used, and a failure stops the test before its body. The work count
// tests do without it.
class RsKitTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(leo_init(kKitVersion), kKitOk); }
};

TEST_F(RsKitTest, FieldTablesInvertEachOther) {
  const FieldTables& f = Field();
  // Zero is left out because it has no logarithm. The loop covers the other symbols completely, so
  // exp and log must undo each other for all of them.
  for (uint32_t y = 1; y < kFieldSize; ++y) ASSERT_EQ(f.exp[f.log[y]], y);
  // Products agree with the table-free product in polynomial coordinates.
  std::mt19937 rng(7);
  // Pairs are drawn from a fixed seed, so a failure comes back on the next run; the cast keeps the
  // low 16 bits of a draw.
  for (int i = 0; i < 20000; ++i) {
    const uint16_t a = static_cast<uint16_t>(rng()), b = static_cast<uint16_t>(rng());
    // Changing the basis must not change the product: multiplying in Cantor coordinates and then
    // converting has to equal converting both factors and multiplying afterwards.
    ASSERT_EQ(CantorToPolynomial(FieldMul(a, b)),
              PolynomialMul(CantorToPolynomial(a), CantorToPolynomial(b)));
  }
}

TEST_F(RsKitTest, CantorBasisMakesSubspacePolynomialAShift) {
  // s_1(y) = y^2 + y must map the symbol y to y >> 1: the transform's twists
  // rely on it.
  for (uint32_t y = 0; y < kFieldSize; ++y) {
    const uint16_t v = static_cast<uint16_t>(y);
    // Addition in this field is XOR. The symbols 2 and 3 both give 1, and 0 and 1 both give 0,
    // because the shift drops the lowest bit.
    ASSERT_EQ(FieldMul(v, v) ^ v, y >> 1) << y;
  }
}

TEST_F(RsKitTest, PieceOperationsMatchSymbolProducts) {
  const size_t bytes = 256;
  const std::vector<uint8_t> src = test::RandomBytes(bytes, 3);
  // 1 leaves a symbol as it is, 2 and 0x1234 are ordinary factors and 0xFFFF is the largest
  // symbol.
  for (uint16_t c : {uint16_t{1}, uint16_t{2}, uint16_t{0x1234}, uint16_t{0xFFFF}}) {
    // The destination starts with random bytes, so a MulAddPiece that overwrote it instead of
    // adding to it would fail.
    std::vector<uint8_t> dst = test::RandomBytes(bytes, 4);
    const std::vector<uint8_t> before = dst;
    MulTable table;
    MakeMulTable(c, &table);
    MulAddPiece(dst.data(), src.data(), table, bytes);
    // The comparison goes block by block through SymbolAt, which picks symbol t out of a block, so
    // the test needs no knowledge of how the bytes of a symbol are laid out.
    for (size_t b = 0; b < bytes; b += kBlockBytes) {
      for (unsigned t = 0; t < 32; ++t) {
        ASSERT_EQ(SymbolAt(&dst[b], t), SymbolAt(&before[b], t) ^ FieldMul(c, SymbolAt(&src[b], t)));
      }
    }
    std::vector<uint8_t> scaled(bytes);
    MulPiece(scaled.data(), src.data(), table, bytes);
    for (size_t b = 0; b < bytes; b += kBlockBytes) {
      for (unsigned t = 0; t < 32; ++t)
        ASSERT_EQ(SymbolAt(&scaled[b], t), FieldMul(c, SymbolAt(&src[b], t)));
    }
  }
}

TEST(RsKitCountsTest, WorkCountsFollowTheFormulas) {
  struct Case {
    unsigned k, r, encode, decode;
  };
  // In these rows, r = 1 needs 1 piece to encode and k to decode. Otherwise encoding takes twice r
  // rounded up to a power of two, and decoding takes that rounded r plus k, rounded up again. For
  // k = 100 and r = 3: r rounds to 4, encoding takes 8, and 104 rounds up to 128 for decoding.
  const Case cases[] = {
      {1, 1, 1, 1},
      {5, 1, 1, 5},
      {2, 2, 4, 4},
      {3, 2, 4, 8},
      {16384, 820, 2048, 32768},
      {16384, 1639, 4096, 32768},
      {16384, 16384, 32768, 32768},
      {100, 3, 8, 128},
      {8193, 410, 1024, 16384},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(EncodeWorkCount(c.k, c.r), c.encode) << c.k << "," << c.r;
    EXPECT_EQ(DecodeWorkCount(c.k, c.r), c.decode) << c.k << "," << c.r;
  }
}

TEST(RsKitInitTest, InitReportsOnceFromManyThreads) {
  std::vector<int> results(8, -1);
  std::vector<std::thread> threads;
  // Each thread writes its own slot, so the vector needs no lock, and the index is captured by
  // value because the loop goes on changing i. The results are read after all threads are joined.
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&results, i] { results[i] = leo_init(kKitVersion); });
  for (std::thread& t : threads) t.join();
  for (int r : results) EXPECT_EQ(r, kKitOk);
  // A wrong version is refused even when an earlier call has succeeded.
  EXPECT_NE(leo_init(1), kKitOk);
}

// One group: random data, its recovery pieces, and decoding with a chosen
// set of lost pieces (indexes below k are data, k.. are recovery).
class Group {
 public:
  Group(unsigned k, unsigned r, size_t bytes, uint64_t seed)
      : k_(k), r_(r), bytes_(bytes), data_(k, bytes) {
    const std::vector<uint8_t> random = test::RandomBytes(k * bytes, seed);
    std::memcpy(data_.data(), random.data(), random.size());
    // The kit works in more pieces than it delivers: k = 3 and r = 2 need four work pieces, of
    // which the first two become the recovery pieces.
    const unsigned w = EncodeWorkCount(k, r);
    AlignedPieces work(w, bytes);
    // EXPECT is used because GoogleTest's fatal ASSERT macros can't be used in a constructor.
    EXPECT_EQ(Encode(bytes, k, r, w, Data(), work.addresses()), kKitOk);
    recovery_.Reset(r, bytes);
    // One copy is enough because the pieces lie one after another in AlignedPieces; the scratch
    // pieces behind the first r are dropped.
    std::memcpy(recovery_.data(), work.data(), r * bytes);
  }

  // Decodes with `lost` erased; returns the kit's result and checks the
  // rebuilt data when it succeeds.
  int DecodeWithout(const std::vector<unsigned>& lost) {
    std::vector<const void*> data(k_), recovery(r_);
    for (unsigned i = 0; i < k_; ++i) data[i] = data_.piece(i);
    for (unsigned j = 0; j < r_; ++j) recovery[j] = recovery_.piece(j);
    // A null address marks a piece as lost. With k = 3, index 2 clears data[2] and index 4 clears
    // recovery[1]. An index must stay below k + r.
    for (unsigned x : lost) (x < k_ ? data[x] : recovery[x - k_]) = nullptr;
    const unsigned w = DecodeWorkCount(k_, r_);
    AlignedPieces work(w, bytes_);
    std::memset(work.data(), 0xA5, w * bytes_);  // the kit must not rely on zeroed work
    const int result = Decode(bytes_, k_, r_, w, data.data(), recovery.data(), work.addresses());
    if (result != kKitOk) return result;
    // A rebuilt data piece is found in the work piece of the same index. Lost recovery pieces are
    // not compared.
    for (unsigned x : lost) {
      if (x < k_) {
        EXPECT_EQ(std::memcmp(work.piece(x), data_.piece(x), bytes_), 0) << "piece " << x;
      }
    }
    return result;
  }

  // The returned array belongs to the group and holds addresses into data_. It stays valid until
  // the next call or the end of the group.
  const void* const* Data() {
    pointers_.assign(k_, nullptr);
    for (unsigned i = 0; i < k_; ++i) pointers_[i] = data_.piece(i);
    return pointers_.data();
  }

 private:
  unsigned k_, r_;
  size_t bytes_;
  AlignedPieces data_, recovery_;
  std::vector<const void*> pointers_;
};

TEST_F(RsKitTest, EveryErasurePatternOfSmallGroupsDecodes) {
  for (unsigned k = 1; k <= 6; ++k) {
    for (unsigned r = 1; r <= k; ++r) {
      Group group(k, r, 128, k * 10 + r);
      const unsigned total = k + r;
      // Each bit of the mask stands for one piece, data in the low k bits and recovery above. The
      // largest group, k = 6 and r = 6, has 4096 patterns, including the one that loses nothing.
      for (uint32_t mask = 0; mask < (1u << total); ++mask) {
        std::vector<unsigned> lost;
        for (unsigned x = 0; x < total; ++x) {
          if (mask & (1u << x)) lost.push_back(x);
        }
        unsigned lost_data = 0;
        for (unsigned x : lost) lost_data += x < k;
        const int result = group.DecodeWithout(lost);
        // Up to r losses of either kind must decode. More than r losses always include a data
        // piece, since there are just r recovery pieces, and must be refused.
        if (lost.size() <= r) {
          ASSERT_EQ(result, kKitOk) << "k " << k << " r " << r << " mask " << mask;
        } else if (lost_data > 0) {
          ASSERT_EQ(result, kKitTooManyLost) << "k " << k << " r " << r << " mask " << mask;
        }
      }
    }
  }
}

TEST_F(RsKitTest, RandomGroupsRebuildAnyLossUpToTheRecoveryCount) {
  struct Case {
    unsigned k, r;
    size_t bytes;
  };
  // The fixed cases cover equal counts of data and recovery up to 16384 each, a single recovery
  // piece for 12000 data pieces, a k just above a power of two, and pieces longer than 64 bytes.
  std::vector<Case> cases = {{1, 1, 64},     {2, 2, 64},       {16384, 16384, 64}, {16384, 1639, 64},
                             {12000, 1, 64}, {8193, 8193, 64}, {300, 150, 4096}};
  std::mt19937 rng(11);
  for (int i = 0; i < 40; ++i) {
    const unsigned k = 1 + rng() % 600;
    // r lies between 1 and k, as Encode requires, and the piece size is 64, 128 or 192 bytes.
    // Braces evaluate their elements from left to right, so the seed fixes the cases.
    cases.push_back({k, 1 + static_cast<unsigned>(rng() % k), 64 * (1 + rng() % 3)});
  }
  for (const Case& c : cases) {
    Group group(c.k, c.r, c.bytes, c.k + c.r);
    std::vector<unsigned> all(c.k + c.r);
    for (unsigned x = 0; x < all.size(); ++x) all[x] = x;
    std::shuffle(all.begin(), all.end(), rng);
    // At most r lost, at least one data piece among them.
    std::vector<unsigned> lost(all.begin(), all.begin() + 1 + rng() % c.r);
    // Putting a data piece in front may repeat an index that is already in the list. The sort and
    // unique below remove the repeat, so the number lost stays between 1 and r.
    lost[0] = rng() % c.k;
    std::sort(lost.begin(), lost.end());
    lost.erase(std::unique(lost.begin(), lost.end()), lost.end());
    ASSERT_EQ(group.DecodeWithout(lost), kKitOk) << "k " << c.k << " r " << c.r;
    // All data lost that r allows: the first r data pieces.
    std::vector<unsigned> first(c.r);
    // r is never above k here, so these are all data pieces, and rebuilding them takes all r
    // recovery pieces.
    for (unsigned x = 0; x < c.r; ++x) first[x] = x;
    ASSERT_EQ(group.DecodeWithout(first), kKitOk) << "k " << c.k << " r " << c.r;
  }
}

TEST_F(RsKitTest, RefusesBadArguments) {
  // Eight work pieces are enough for all the calls below, and k = 4 with r = 2 needs four to
  // encode and eight to decode.
  AlignedPieces data(4, 64), work(8, 64);
  std::vector<const void*> pointers = {data.piece(0), data.piece(1), data.piece(2), data.piece(3)};
  EXPECT_EQ(Encode(64, 4, 2, 3, pointers.data(), work.addresses()), kKitBadArguments);   // work count
  EXPECT_EQ(Encode(100, 4, 2, 4, pointers.data(), work.addresses()), kKitBadArguments);  // not 64n
  EXPECT_EQ(Encode(64, 4, 5, 8, pointers.data(), work.addresses()), kKitBadArguments);   // r > k
  EXPECT_EQ(Encode(64, 4, 0, 8, pointers.data(), work.addresses()), kKitBadArguments);
  std::vector<const void*> recovery = {nullptr, nullptr};
  pointers[0] = nullptr;
  // The arguments are valid, but one data piece and both recovery pieces are missing: three lost
  // against two.
  EXPECT_EQ(Decode(64, 4, 2, 8, pointers.data(), recovery.data(), work.addresses()), kKitTooManyLost);
}

}  // namespace
}  // namespace kzel::rs
