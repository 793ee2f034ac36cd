// Suffix sorting and the Burrows-Wheeler transform against naive references.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <numeric>
#include <string>
#include <vector>

#include "coders/blocksort/blocksort_stages.hpp"
#include "support/test_support.hpp"

namespace blocksort {
namespace {

using kzel::test::Bytes;
using kzel::test::RandomBytes;

// Slow reference sorts and transforms are computed from plain suffix comparison, and the library's
// output is then compared with them. SortCases feeds one set of inputs, from empty to 50000 bytes,
// to several tests, which skip the sizes they cannot use. The transform tests work in place:
// encoding replaces the text and returns a primary index, and decoding needs that index plus,
// optionally, a count k and its samples. The last test swaps the library's allocator functions for
// its whole run and puts plain ones back at the end, so its first and last calls belong together.
std::vector<int32_t> NaiveSuffixArray(const std::vector<uint8_t>& t) {
  std::vector<int32_t> sa(t.size());
  std::iota(sa.begin(), sa.end(), 0);
  std::sort(sa.begin(), sa.end(), [&](int32_t a, int32_t b) {
    return std::lexicographical_compare(t.begin() + a, t.end(), t.begin() + b, t.end());
  });
  return sa;
}

// Fibonacci word over {a, b}: deep recursion of the reduced strings.
std::vector<uint8_t> Fibonacci(size_t n) {
  std::string a = "a", b = "ab";
  // Each turn appends the previous word to the current one: ab, aba, abaab, abaababa. The loop
  // stops at the first word of at least n characters and substr cuts it to exactly n, which also
  // covers n below 2, where the loop does not run.
  while (b.size() < n) {
    std::string c = b + a;
    a = b;
    b = c;
  }
  return Bytes(b.substr(0, n));
}

// The pattern must not be empty when n is above zero, because its size is the modulus. The text
// may stop in mid-pattern: 1 << 20 bytes of the 11-letter "abracadabra" end with one extra 'a'.
std::vector<uint8_t> Periodic(size_t n, const std::string& pattern) {
  std::vector<uint8_t> out(n);
  for (size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(pattern[i % pattern.size()]);
  return out;
}

std::vector<uint8_t> SmallAlphabet(size_t n, int k, uint64_t seed) {
  std::vector<uint8_t> out = RandomBytes(n, seed);
  // Folds each random byte into k letters from 'a' on, so k must be at least 1. With k = 2 even
  // bytes become 'a' and odd ones 'b', which gives many long ties between suffixes.
  for (auto& c : out) c = static_cast<uint8_t>('a' + c % k);
  return out;
}

std::vector<std::vector<uint8_t>> SortCases() {
  std::vector<uint8_t> falling(300);
  // Values fall in equal pairs, 255, 255, 254, 254 and so on down to 106, so the text has short
  // runs but no rising step.
  for (size_t i = 0; i < falling.size(); ++i) falling[i] = static_cast<uint8_t>(255 - i / 2);
  return {
      {},
      Bytes("a"),
      Bytes("ab"),
      Bytes("ba"),
      Bytes("aba"),
      Bytes("banana"),
      Bytes("mississippi"),
      std::vector<uint8_t>(1000, 7),
      falling,
      SmallAlphabet(5000, 2, 1),
      SmallAlphabet(5000, 4, 2),
      RandomBytes(20000, 3),
      Fibonacci(30000),
      Periodic(40000, "abcab"),
      Periodic(4096, "ab"),
      kzel::test::TextBytes(50000, 4),
  };
}

TEST(SuffixSort, EqualsNaiveOrder) {
  for (const auto& t : SortCases()) {
    const int n = static_cast<int>(t.size());
    // At least one entry, and a stand-by byte for the text, because data() of an empty vector may
    // be null. The resize after the call drops the spare entry, so n = 0 compares two empty
    // arrays.
    std::vector<int32_t> sa(std::max(n, 1));
    const uint8_t none = 0;
    ASSERT_EQ(SuffixSortBytes(n ? t.data() : &none, sa.data(), n, 0, nullptr), 0);
    sa.resize(n);
    EXPECT_EQ(sa, NaiveSuffixArray(t)) << "n=" << n;
  }
}

TEST(SuffixSort, EqualsNaiveOrderUpToOneMebibyte) {
  const std::vector<std::vector<uint8_t>> cases = {RandomBytes(1 << 20, 9), Periodic(1 << 20, "abracadabra"),
                                                   Fibonacci(1 << 20), SmallAlphabet(1 << 20, 2, 5)};
  for (const auto& t : cases) {
    const int n = static_cast<int>(t.size());
    std::vector<int32_t> sa(n);
    ASSERT_EQ(SuffixSortBytes(t.data(), sa.data(), n, 0, nullptr), 0);
    // A permutation whose neighbours are ordered by (first byte, rank of
    // the rest) is the suffix array: the naive order without its quadratic
    // cost on repetitive data.
    std::vector<int32_t> rank(n + 1, -1);
    for (int i = 0; i < n; ++i) {
      // A slot still at -1 has not been seen, so a repeated position fails here. Given entries in
      // 0..n-1, n passes without a repeat mean that each position occurs exactly once.
      ASSERT_EQ(rank[sa[i]], -1);
      rank[sa[i]] = i;
    }
    rank[n] = -1;  // the empty suffix sorts first
    for (int i = 1; i < n; ++i) {
      const int a = sa[i - 1], b = sa[i];
      // Equal first bytes are settled by the ranks of the suffixes one position on. For "aa" the
      // array is {1, 0}: a = 1 and b = 0 have equal bytes, then rank[2] = -1 is below rank[1] = 0,
      // so the shorter suffix rightly comes first. The extra slot at n makes this work without a
      // bounds test.
      ASSERT_TRUE(t[a] < t[b] || (t[a] == t[b] && rank[a + 1] < rank[b + 1])) << "rank " << i;
    }
  }
}

TEST(SuffixSort, IntStringsWithAndWithoutFreeSpace) {
  std::vector<uint8_t> bytes = RandomBytes(3000, 11);
  for (int k : {2, 300, 1500}) {
    std::vector<int32_t> t(bytes.size());
    // The symbols stay in 0..k-1, the range promised to the sorter by passing k. The larger k
    // values go beyond what a byte can hold, which the byte interface cannot cover.
    for (size_t i = 0; i < t.size(); ++i) t[i] = (bytes[i] * 7 + i * 13) % k;
    std::vector<int32_t> ref(t.size());
    std::iota(ref.begin(), ref.end(), 0);
    std::sort(ref.begin(), ref.end(), [&](int a, int b) {
      return std::lexicographical_compare(t.begin() + a, t.end(), t.begin() + b, t.end());
    });
    // No free space; room for the bucket table alone; room for it and the symbol counts.
    for (int fs : {0, k + k / 2, 10 * k}) {
      // The free space lies directly behind the n result entries in the same array, and is cut off
      // before the comparison. One t and one ref serve the three fs values, so each call has to
      // leave t as it found it for the next to match.
      std::vector<int32_t> sa(t.size() + fs);
      ASSERT_EQ(SuffixSortInts(t.data(), sa.data(), static_cast<int>(t.size()), k, fs), 0);
      sa.resize(t.size());
      EXPECT_EQ(sa, ref) << "k=" << k << " fs=" << fs;
    }
  }
}

TEST(SuffixSort, LongestCommonPrefixes) {
  for (const auto& t : SortCases()) {
    const int n = static_cast<int>(t.size());
    // An empty text has no entry 0 to check.
    if (n == 0) continue;
    const std::vector<int32_t> sa = NaiveSuffixArray(t);
    std::vector<int32_t> plcp(n), lcp(n);
    // The first call needs the text; the second gets only plcp and the suffix array. A wrong lcp
    // entry can therefore come from either step, while the suffix array itself is the naive one
    // and not a suspect.
    ASSERT_EQ(SuffixSortPlcp(t.data(), sa.data(), plcp.data(), n), 0);
    ASSERT_EQ(SuffixSortLcp(plcp.data(), sa.data(), lcp.data(), n), 0);
    EXPECT_EQ(lcp[0], 0);
    // Entry i is the length shared by the suffixes at ranks i-1 and i, counted byte by byte. For
    // "banana" the sorted suffixes a, ana, anana, banana, na, nana give 0, 1, 3, 0, 0, 2.
    for (int i = 1; i < n; ++i) {
      int l = 0;
      while (sa[i] + l < n && sa[i - 1] + l < n && t[sa[i] + l] == t[sa[i - 1] + l]) ++l;
      ASSERT_EQ(lcp[i], l) << "n " << n << " rank " << i;
    }
  }
}

// Row 0 belongs to the empty suffix, so the output starts with the last byte of t, which must not
// be empty. Each further suffix adds the byte before it; suffix 0 has none, is left out, and its
// rank plus one becomes the primary index. For "banana" the suffix array 5, 3, 1, 0, 4, 2 gives
// "annbaa" and primary 4, again six bytes.
std::vector<uint8_t> NaiveBwt(const std::vector<uint8_t>& t, int* primary) {
  const std::vector<int32_t> sa = NaiveSuffixArray(t);
  std::vector<uint8_t> u;
  u.push_back(t.back());
  for (size_t i = 0; i < sa.size(); ++i) {
    if (sa[i] == 0) {
      *primary = static_cast<int>(i) + 1;
    } else {
      u.push_back(t[sa[i] - 1]);
    }
  }
  return u;
}

TEST(Bwt, BananaGoldenVector) {
  std::vector<uint8_t> t = Bytes("banana");
  std::vector<int32_t> work(6);
  const int primary = SuffixSortBwt(t.data(), t.data(), work.data(), 6, 0, nullptr);
  EXPECT_EQ(primary, 4);
  EXPECT_EQ(t, Bytes("annbaa"));
  ASSERT_EQ(BlockSortBwtDecode(t.data(), 6, primary, 0, nullptr, 1), 0);
  EXPECT_EQ(t, Bytes("banana"));
}

TEST(Bwt, StepAndSampleCountTable) {
  const struct {
    int n, r, k;
  } rows[] = {{16, 2, 7},        {17, 2, 8},           {31, 2, 15},       {32, 4, 7},
              {100, 8, 12},      {65535, 4096, 15},    {65536, 8192, 7},  {1048576, 131072, 7},
              {1 << 30, 1 << 27, 7}};
  for (const auto& row : rows) {
    EXPECT_EQ(BwtSampleStep(row.n), row.r) << row.n;
    // The sample count is the number of multiples of r from r up to n-1. It drops when the step
    // doubles: 65534 / 4096 is 15, but 65535 / 8192 is 7.
    EXPECT_EQ((row.n - 1) / row.r, row.k) << row.n;
  }
  EXPECT_EQ(BwtSampleStep(15), 1);
}

TEST(Bwt, RoundTripsWithAndWithoutSamples) {
  for (const auto& t : SortCases()) {
    const int n = static_cast<int>(t.size());
    // The encoder refuses blocks under 16 bytes, as ParameterErrors checks with 15.
    if (n < 16) continue;
    int naive_primary = 0;
    const std::vector<uint8_t> expected = NaiveBwt(t, &naive_primary);
    for (const bool sampled : {false, true}) {
      std::vector<uint8_t> data = t;
      uint8_t k = 0;
      int32_t indexes[256];
      const int primary = BlockSortBwtEncode(data.data(), n, sampled ? &k : nullptr,
                                             sampled ? indexes : nullptr, 1);
      ASSERT_EQ(primary, naive_primary);
      ASSERT_EQ(data, expected);
      std::vector<uint8_t> back = data;
      // In the unsampled round k is 0 and indexes was not filled, so the primary index alone must
      // be enough.
      ASSERT_EQ(BlockSortBwtDecode(back.data(), n, primary, k, indexes, 1), 0);
      EXPECT_EQ(back, t) << "n=" << n << " sampled=" << sampled;
      // A k byte that does not match the step decodes as one chunk.
      back = data;
      ASSERT_EQ(BlockSortBwtDecode(back.data(), n, primary, static_cast<uint8_t>(k + 1), indexes, 1), 0);
      EXPECT_EQ(back, t);
    }
  }
}

TEST(Bwt, OddSizesAndChunkEdges) {
  // The sizes sit on both sides of the points where the step changes, such as 31 to 32 and 65535
  // to 65536, and include some that leave a partial last chunk.
  for (int n : {16, 17, 31, 32, 33, 100, 65535, 65536, 65537}) {
    const std::vector<uint8_t> t = kzel::test::TextBytes(n, n);
    std::vector<uint8_t> data = t;
    uint8_t k = 0;
    int32_t indexes[256];
    const int primary = BlockSortBwtEncode(data.data(), n, &k, indexes, 1);
    ASSERT_GT(primary, 0);
    ASSERT_EQ(BlockSortBwtDecode(data.data(), n, primary, k, indexes, 1), 0);
    EXPECT_EQ(data, t) << n;
  }
}

TEST(Bwt, ParameterErrors) {
  std::vector<uint8_t> data = RandomBytes(40, 1);
  uint8_t k = 0;
  int32_t indexes[256];
  std::vector<uint8_t> fifteen = RandomBytes(15, 2), copy = fifteen;
  EXPECT_EQ(BlockSortBwtEncode(fifteen.data(), 15, &k, indexes, 1), kBlockSortBadParameter);
  EXPECT_EQ(fifteen, copy);
  // A primary index counts from 1 to n, so for 40 bytes both 0 and 41 are refused.
  EXPECT_EQ(BlockSortBwtDecode(data.data(), 40, 0, 0, nullptr, 1), kBlockSortBadParameter);
  EXPECT_EQ(BlockSortBwtDecode(data.data(), 40, 41, 0, nullptr, 1), kBlockSortBadParameter);
  EXPECT_EQ(BlockSortBwtDecode(data.data(), 0, 1, 0, nullptr, 1), kBlockSortBadParameter);
  EXPECT_EQ(BlockSortBwtDecode(data.data(), 1, 1, 0, nullptr, 1), 0);
  const int r = BwtSampleStep(40);
  // The list has exactly the length that fits the step, since with any other k byte the decoder
  // would take the single-chunk path and pass over the samples. Entry 2 is then set to 40, one
  // past the last position, and later to -1.
  std::vector<int32_t> bad((40 - 1) / r, 0);
  bad[2] = 40;
  EXPECT_EQ(BlockSortBwtDecode(data.data(), 40, 3, static_cast<uint8_t>(bad.size()), bad.data(), 1),
            kBlockSortBadParameter);
  bad[2] = -1;
  EXPECT_EQ(BlockSortBwtDecode(data.data(), 40, 3, static_cast<uint8_t>(bad.size()), bad.data(), 1),
            kBlockSortBadParameter);
  // A k byte asking for a step of 1 on a short block.
  EXPECT_EQ(BlockSortBwtDecode(data.data(), 10, 3, 9, indexes, 1), kBlockSortBadParameter);
  // Equal bytes transform to themselves with primary index n.
  std::vector<uint8_t> same(50, 'x');
  // Among equal bytes a shorter suffix sorts first, so the whole text has the last rank, 49, and
  // the primary index is 50.
  EXPECT_EQ(BlockSortBwtEncode(same.data(), 50, nullptr, nullptr, 1), 50);
  EXPECT_EQ(same, std::vector<uint8_t>(50, 'x'));
}

// The inverse does not clear its row table: building it writes every entry
// but two, which it sets itself, whatever the primary index.  With fresh
// memory full of 0xFF bytes, a wrong primary index or sample must still
// only reach rows inside the table (wrong bytes, never a stray access).
void* PoisonedAlloc(size_t size) {
  void* const p = std::malloc(size);
  // A failed allocation is passed on as null without being filled. In a filled block an entry read
  // before it is written shows as all ones, not as a harmless zero.
  if (p) std::memset(p, 0xFF, size);
  return p;
}
// These functions and PoisonedAlloc all draw on the C heap, so PlainFree can release a block
// whichever of them supplied it.
void* PlainAlloc(size_t size) { return std::malloc(size); }
void* PlainZeroAlloc(size_t size) { return std::calloc(1, size); }
void PlainFree(void* p) { std::free(p); }

TEST(Bwt, WrongIndexesOnUnclearedMemoryStayInside) {
  BlockSortSetAllocator(0, PoisonedAlloc, PlainZeroAlloc, PlainFree);
  for (const int n : {5000, 70001}) {
    const std::vector<uint8_t> text = kzel::test::TextBytes(n, 3);
    std::vector<uint8_t> sorted = text;
    uint8_t k = 0;
    int32_t samples[256];
    const int primary = BlockSortBwtEncode(sorted.data(), n, &k, samples, 1);
    ASSERT_GT(primary, 0);
    // The four values stay within 1..n and so pass the parameter check; with n = 5000 and primary
    // 4990 the last is 5006 % 5000 + 1 = 7. Only the return code is tested, because the decoded
    // bytes are expected to be wrong.
    for (const int wrong : {1, n, primary % n + 1, (primary + 16) % n + 1}) {
      std::vector<uint8_t> data = sorted;
      EXPECT_EQ(BlockSortBwtDecode(data.data(), n, wrong, k, samples, 1), 0) << n << " " << wrong;
    }
    if (k > 0) {
      int32_t moved[256];
      std::copy(samples, samples + k, moved);
      // The modulus keeps the shifted sample within 0..n-1, so it is accepted and its wrong start
      // row really gets used.
      moved[0] = (moved[0] + 7) % n;
      std::vector<uint8_t> data = sorted;
      EXPECT_EQ(BlockSortBwtDecode(data.data(), n, primary, k, moved, 1), 0);
    }
    std::vector<uint8_t> data = sorted;
    ASSERT_EQ(BlockSortBwtDecode(data.data(), n, primary, k, samples, 1), 0);
    EXPECT_EQ(data, text);
  }
  BlockSortSetAllocator(0, PlainAlloc, PlainZeroAlloc, PlainFree);
}

}  // namespace
}  // namespace blocksort
