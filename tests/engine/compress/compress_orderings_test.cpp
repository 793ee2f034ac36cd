// Orderings and name checks of the compressor: the fixed-point logarithm,
// the name and shared-count sorts, safe part names, and the similarity
// order of a group.
#include <gtest/gtest.h>

#include <atomic>

#include "engine/compress/compress.hpp"
#include "engine/compress/compress_orderings.hpp"

namespace kzel {
namespace {

// Results are binary logarithms with 16 fractional bits, rounded down: log2(10) * 65536 is about
// 217705.9 and the table expects 217705. Zero has no logarithm and is defined as 0, the same as 1.
TEST(FixedLog2, WorkedValues) {
  const std::pair<uint64_t, uint64_t> cases[] = {
      {0, 0}, {1, 0}, {2, 65536}, {3, 103872}, {10, 217705}, {1000, 653117}, {14917, 908634}};
  for (const auto& [x, lg] : cases) EXPECT_EQ(FixedLog2(x), lg) << x;
}

std::vector<std::string> SortedNames(const std::vector<std::string>& names) {
  std::vector<Entry> entries(names.size());
  std::vector<uint32_t> indices;
  for (size_t i = 0; i < names.size(); ++i) {
    entries[i].name = names[i];
    indices.push_back(static_cast<uint32_t>(i));
  }
  // The sort moves only the indices; entries keep their places, so each sorted index still finds
  // its name in names.
  SortByExtensionName(indices, entries);
  std::vector<std::string> out;
  for (const uint32_t i : indices) out.push_back(names[i]);
  return out;
}

TEST(SortByExtensionName, ExtensionThenBaseNameThenName) {
  using V = std::vector<std::string>;
  // The extension outranks the base name: txt comes before zip although a comes before b.
  EXPECT_EQ(SortedNames({"a.zip", "b.TXT"}), (V{"b.TXT", "a.zip"}));
  // With equal extensions the base name decides, so the directories a and x have no say until the
  // base names tie too, as in the next check.
  EXPECT_EQ(SortedNames({"a/b.txt", "x/a.txt"}), (V{"x/a.txt", "a/b.txt"}));
  EXPECT_EQ(SortedNames({"b/z.txt", "a/z.txt"}), (V{"a/z.txt", "b/z.txt"}));
  // A name without an extension counts as having an empty one, which sorts before c.
  EXPECT_EQ(SortedNames({"a.c", "Makefile"}), (V{"Makefile", "a.c"}));
  // A dot in a directory name starts no extension, while the leading dot of .profile does.
  EXPECT_EQ(LowerExtension("dir.d/file"), "");
  EXPECT_EQ(LowerExtension(".profile"), "profile");
  EXPECT_EQ(LowerExtension("A.TaR"), "tar");
  EXPECT_EQ(BaseName("a/b/c.txt"), "c.txt");
}

TEST(SortPairsByShared, LargerCountFirstEqualCountsKeepOrder) {
  std::vector<uint64_t> indices = {0, 1, 2};
  SortPairsByShared(indices, {5, 9, 5});
  EXPECT_EQ(indices, (std::vector<uint64_t>{1, 0, 2}));
}

TEST(LargestFirstOrder, LargestFirstEqualSizesKeepOrder) {
  struct Case {
    std::vector<uint64_t> sizes, order;
  };
  // The last case has sizes near 2^64: compared as signed numbers they would be -1 and -2 and sort
  // after 0.
  const Case cases[] = {
      {{}, {}},
      {{7}, {0}},
      {{1, 8, 3, 8, 0}, {1, 3, 2, 0, 4}},
      {{4, 4, 4}, {0, 1, 2}},
      {{~0ull, 0, ~0ull - 1}, {0, 2, 1}},
  };
  for (const Case& c : cases) EXPECT_EQ(LargestFirstOrder(c.sizes), c.order);
}

TEST(SanitizeName, UnsafeNamesBecomeSafe) {
  // Empty, . and .. components are dropped, a backslash separates like a slash, and a colon
  // becomes an underscore. When no component is left the name is object, so the result is never
  // empty.
  const std::pair<std::string, std::string> cases[] = {
      {"../../etc/passwd", "etc/passwd"}, {"D:\\dir\\file.txt", "D_/dir/file.txt"},
      {"///", "object"},                  {".", "object"},
      {"", "object"},                     {"a//b/./c", "a/b/c"}};
  for (const auto& [in, out] : cases) EXPECT_EQ(SanitizeName(in.data(), in.size()), out) << in;
}

// n files; file i holds its own filler words and, when pair_words, a word
// it shares with file i + n/2 alone.
std::vector<std::string> PairedTexts(size_t n, bool pair_words) {
  std::vector<std::string> texts(n);
  for (size_t i = 0; i < n; ++i) {
    // n must not be 1, since n / 2 would then be a zero divisor.
    const size_t pair = i % (n / 2);
    const char a = static_cast<char>('a' + pair % 26), b = static_cast<char>('a' + pair / 26);
    // Both files of a pair have the same two letters, so the file number is what tells their
    // filler apart.
    texts[i] = "own" + std::string(1, a) + std::string(1, b) + std::to_string(i) + "x ";
    if (pair_words) texts[i] += std::string("shared") + a + b + " 12 ab_cd";
  }
  return texts;
}

std::vector<uint32_t> Order(const std::vector<std::string>& texts, int threads,
                            std::atomic<int>* loads = nullptr,
                            const std::atomic<bool>* cancel = nullptr) {
  std::vector<uint64_t> sizes;
  for (const auto& t : texts) sizes.push_back(t.size());
  // The empty fourth argument means that no store callback is given; loads is atomic so that loads
  // made on several threads are all counted.
  return OrderBySimilarity(
      sizes, threads,
      [&](uint64_t i, std::vector<uint8_t>* out) {
        if (loads) ++*loads;
        out->assign(texts[i].begin(), texts[i].end());
        return true;
      },
      {}, cancel);
}

TEST(OrderBySimilarity, SmallGroupsKeepTheirOrderWithoutLoading) {
  for (size_t n = 0; n <= 8; ++n) {
    std::atomic<int> loads{0};
    // PairedTexts cannot take n = 1, so 0 and 1 are replaced by 2 and their results are not
    // checked.
    const std::vector<uint32_t> order = Order(PairedTexts(n < 2 ? 2 : n, true), 2, &loads);
    if (n < 2) continue;
    std::vector<uint32_t> identity(n);
    for (size_t i = 0; i < n; ++i) identity[i] = static_cast<uint32_t>(i);
    EXPECT_EQ(order, identity);
    EXPECT_EQ(loads.load(), 0);
  }
  // The load callback is empty here, so an empty group has to return before calling it.
  EXPECT_TRUE(OrderBySimilarity({}, 4, {}, {}, nullptr).empty());
}

// 16 files in four interleaved families (file i in family i % 4); every
// two members of a family share a word of their own, and sizes vary.
std::vector<std::string> FamilyTexts() {
  std::vector<std::string> texts(16);
  for (size_t i = 0; i < 16; ++i) {
    for (size_t j = 0; j < 16; ++j) {
      if (i == j || i % 4 != j % 4) continue;
      // Ordering the two numbers makes both files write the same word: files 1 and 5 each get
      // wordbf.
      const size_t lo = std::min(i, j), hi = std::max(i, j);
      texts[i] += std::string("word") + static_cast<char>('a' + lo) + static_cast<char>('a' + hi) + " ";
    }
    // The dots add length but no word. With three 7-byte words, file 0 has 31 bytes and file 15
    // has 226.
    texts[i] += std::string(10 + 13 * i, '.');
  }
  return texts;
}

TEST(OrderBySimilarity, FamiliesEndUpInOneHalfEach) {
  const std::vector<std::string> texts = FamilyTexts();
  const std::vector<uint32_t> order = Order(texts, 1);
  ASSERT_EQ(order.size(), 16u);
  std::vector<size_t> position(16);
  // Inverts the order: order[k] is the file at place k, position[i] the place of file i.
  for (size_t k = 0; k < 16; ++k) position[order[k]] = k;
  // Files 0 to 3 stand for their families, and each later file must be in the same half of the 16
  // places as its representative. Which half that is, and the order within it, are left open.
  for (size_t i = 4; i < 16; ++i) {
    EXPECT_EQ(position[i] < 8, position[i % 4] < 8) << "file " << i << " left its family";
  }
  EXPECT_EQ(Order(texts, 8), order) << "the order depends on the thread count";
}

TEST(OrderBySimilarity, NoSharedWordsOrCancelledGiveTheIdentity) {
  std::vector<uint32_t> identity(16);
  for (uint32_t i = 0; i < 16; ++i) identity[i] = i;
  EXPECT_EQ(Order(PairedTexts(16, false), 4), identity);
  const std::atomic<bool> cancel{true};
  // These texts do share words, so here the identity comes from the cancel flag, which is set
  // before the call.
  EXPECT_EQ(Order(PairedTexts(16, true), 4, nullptr, &cancel), identity);
}

TEST(OrderBySimilarity, StoreGetsOnlyWholeLoads) {
  const std::vector<std::string> texts = PairedTexts(12, true);
  // Twelve files are more than the eight that keep their order without loading, so the callbacks
  // do run.
  std::vector<uint64_t> sizes;
  for (const auto& t : texts) sizes.push_back(t.size());
  std::vector<int> stored(12, 0);
  OrderBySimilarity(
      sizes, 1,
      [&](uint64_t i, std::vector<uint8_t>* out) {
        // File 3 fails to load and file 5 comes back one byte short; neither may reach the store
        // callback, and every other file must reach it exactly once.
        if (i == 3) return false;
        out->assign(texts[i].begin(), texts[i].end());
        if (i == 5) out->pop_back();  // shorter than its size
        return true;
      },
      [&](uint64_t i, std::vector<uint8_t>&& bytes) {
        ++stored[i];
        EXPECT_EQ(bytes.size(), sizes[i]);
      },
      nullptr);
  for (size_t i = 0; i < 12; ++i) EXPECT_EQ(stored[i], (i == 3 || i == 5) ? 0 : 1) << i;
}

TEST(OrderBySimilarity, CaseDoesNotMatterAndShortWordsAndDigitsLinkNothing) {
  const std::vector<std::string> texts = FamilyTexts();
  std::vector<std::string> varied = texts;
  // Files 8 to 15 are half of each family, so links such as wordbj in file 1 and WORDBJ in file 9
  // hold only if case is ignored.
  for (size_t i = 8; i < 16; ++i) {
    for (char& c : varied[i]) {
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
  }
  // Three-letter words, digits and underscores joining words add no link.
  for (size_t i = 0; i < 16; ++i) varied[i] += (i % 2 ? " abc 1234" : " xyz_abc");
  // The additions cross family borders: abc is in all 16 files and 1234 in every odd one. If they
  // linked files, the order could differ from that of the plain texts.
  EXPECT_EQ(Order(varied, 3), Order(texts, 3));
}

}  // namespace
}  // namespace kzel
