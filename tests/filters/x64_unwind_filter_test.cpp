// The x64+unwind filter's entry points: the stored form of real images
// (committed reference files), images compiled here at several levels,
// and the guarantees of the inverse check.
#include "filters/x64_unwind_filter.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "analysis/analysis_fixtures.hpp"
#include "filters/x64_unwind_table.hpp"
#include "support/test_data.hpp"
#include "x64_test_image.hpp"

namespace kzel {
namespace {

namespace fs = std::filesystem;
using test::X64ImageBuilder;

// Runs the filter over whole images in memory and compares every byte before and after. The
// forward pass transforms an image in place and leaves a stamp in its header, and the inverse goes
// by that stamp to restore it. Images come from committed files, from a cross compiler when there
// is one, and from X64ImageBuilder for the odd cases. An image that cannot be restored must come
// out of the forward pass unchanged.
const std::string kData = std::string(KZEL_TEST_DATA) + "/filters/data/";
// sub rsp, 0x28; nop; add rsp, 0x28; ret: 4 + 1 + 4 + 1 = 10 bytes, hence the code + 10 used as
// the function's end below.
const std::vector<uint8_t> kSmallFunction = {0x48, 0x83, 0xEC, 0x28, 0x90, 0x48, 0x83, 0xC4, 0x28, 0xC3};
// Version 1, prologue of 4 bytes, one code, no frame. 0x42 is a small allocation with info 0x28 /
// 8 - 1 = 4, and the last two bytes pad the codes to an even count.
const std::vector<uint8_t> kSmallBlock = {0x01, 0x04, 0x01, 0x00, 0x04, 0x42, 0x00, 0x00};

// The offset at 60 leads to the PE signature, 24 bytes further starts the optional header, and the
// stamp is at 52 in it. Nothing is bounds-checked, so the image must have complete headers.
bool Stamped(const std::vector<uint8_t>& image) {
  return IsStamp(test::Get32(image, LoadLe32(image.data() + 60) + 24 + 52));
}

// Filter then Unfilter gives the image back; true when it was transformed.
bool RoundTrips(const std::vector<uint8_t>& original, const std::string& what) {
  std::vector<uint8_t> image = original;
  FilterX64Unwind(image.data(), image.size());
  // Judged by the bytes alone, so the stamp check below is independent of it.
  const bool transformed = image != original;
  if (transformed) {
    EXPECT_TRUE(Stamped(image)) << what;
  }
  // Also run on an image that was not transformed, which the inverse must then leave alone.
  UnfilterX64Unwind(image.data(), image.size());
  EXPECT_EQ(image, original) << what;
  return transformed;
}

// A round trip would still pass if both directions changed together. Comparing with stored bytes
// catches that, since data filtered earlier must stay readable.
TEST(X64UnwindFilter, ReferenceStreams) {
  for (const char* name : {"good-x64-c-O2.dll", "good-x64-cxx-eh-O1.exe"}) {
    const std::vector<uint8_t> image = test::ReadWholeFile(kData + name);
    const std::vector<uint8_t> stored = test::ReadWholeFile(kData + name + ".filtered");
    ASSERT_FALSE(image.empty()) << name;
    ASSERT_EQ(image.size(), stored.size()) << name;
    std::vector<uint8_t> filtered = image;
    FilterX64Unwind(filtered.data(), filtered.size());
    EXPECT_EQ(filtered, stored) << name << ": the stored form changed";
    // Starts from the committed bytes, not from the result above, so the inverse is tested even
    // when the forward pass differs.
    std::vector<uint8_t> back = stored;
    UnfilterX64Unwind(back.data(), back.size());
    EXPECT_EQ(back, image) << name;
  }
}

// The two sample sources compiled by the MinGW-w64 cross compiler at
// several levels; skipped when it is not installed (the committed images
// above keep real code covered).
TEST(X64UnwindFilter, CompiledImages) {
  const char* gcc = "x86_64-w64-mingw32-gcc";
  const char* gxx = "x86_64-w64-mingw32-g++";
  if (std::system((std::string("command -v ") + gxx + " >/dev/null 2>&1").c_str()) != 0) {
    GTEST_SKIP() << "no MinGW-w64 cross compiler";
  }
  // The process id keeps test runs at the same time out of each other's directory.
  const fs::path dir = fs::temp_directory_path() / ("kzel-x64-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  struct Build {
    std::string name;
    std::string command;
  };
  std::vector<Build> builds;
  for (const char* level : {"-O0", "-O1", "-O2", "-O3", "-Os"}) {
    const std::string dll = (dir / (std::string("c") + level + ".dll")).string();
    builds.push_back({dll, std::string(gcc) + " " + level + " -shared -o " + dll + " " + kData + "x64_unwind_sample.c"});
    const std::string exe = (dir / (std::string("cxx") + level + ".exe")).string();
    builds.push_back({exe, std::string(gxx) + " " + level + " -o " + exe + " " + kData + "x64_unwind_sample.cpp"});
  }
  const std::string fat = (dir / "cxx-static.exe").string();
  // Static linking pulls the runtime libraries into the image, which adds many functions not in
  // the sample.
  builds.push_back({fat, std::string(gxx) + " -O2 -s -static -o " + fat + " " + kData + "x64_unwind_sample.cpp"});
  for (const Build& b : builds) {
    ASSERT_EQ(std::system((b.command + " 2>/dev/null").c_str()), 0) << b.command;
    const std::vector<uint8_t> image = test::ReadWholeFile(b.name);
    ASSERT_FALSE(image.empty()) << b.name;
    // RoundTrips accepts an image left unchanged, so the transformation is demanded here.
    EXPECT_TRUE(RoundTrips(image, b.name)) << b.name << " was not transformed";
  }
  fs::remove_all(dir);
}

TEST(X64UnwindFilter, FilesThatAreNotTransformed) {
  X64ImageBuilder b;
  const uint32_t code = b.AddCode(kSmallFunction);
  b.AddFunction(code, code + 10, b.AddData(kSmallBlock));
  const std::vector<uint8_t> good = b.Build();
  // Most cases below are this image with one thing altered. Unless it is transformed itself, their
  // refusal would prove nothing.
  ASSERT_TRUE(RoundTrips(good, "a small image"));

  struct Case {
    const char* what;
    std::vector<uint8_t> image;
    bool transformable = false;  ///< refused only by the test of the first 4096 bytes
  };
  std::vector<Case> cases;
  // One byte short of the 64-byte DOS header, whose last four bytes hold the offset of the PE
  // header.
  cases.push_back({"63 bytes", std::vector<uint8_t>(good.begin(), good.begin() + 63)});
  cases.push_back({"no MZ", good});
  cases.back().image[0] = 'N';
  cases.push_back({"section table past the first 4096 bytes", good});
  // The table starts at 0x80 + 24 + 240 = 392, and 100 entries of 40 bytes end at 4392, past 4096.
  test::Put16(&cases.back().image, test::kImageLfanew + 6, 100);
  cases.back().transformable = true;
  cases.push_back({"already stamped", good});
  test::Put32(&cases.back().image, test::kImageOptional + 52, MakeStamp(1));
  cases.push_back({"no exception directory", good});
  // Zeroes the directory's size and keeps its address.
  test::Put32(&cases.back().image, test::kImageOptional + 140, 0);
  cases.push_back({"text, not an image", std::vector<uint8_t>(5000, 'a')});
  {
    // Unwind information inside the exception directory: the placeholder
    // and the streams would overlap.
    X64ImageBuilder o;
    const uint32_t f = o.AddCode(kSmallFunction);
    const uint32_t pdata = o.PdataRva();
    // A record is 12 bytes, so this address is that of the second record.
    o.AddFunction(f, f + 10, pdata + 12);
    o.AddFunction(0x00010401, 0x00004204, 1);  // these 12 bytes read as kSmallBlock and an odd address
    cases.push_back({"unwind information inside the directory", o.Build()});
  }
  {
    // A version 0 block that the transform keeps would be rebuilt by the
    // inverse, writing where the transform did not.
    X64ImageBuilder v;
    const uint32_t f = v.AddCode(kSmallFunction);
    std::vector<uint8_t> block = kSmallBlock;
    block[0] = 0x00;
    v.AddFunction(f, f + 10, v.AddData(block));
    cases.push_back({"a version 0 block", v.Build()});
  }
  for (const Case& c : cases) {
    std::vector<uint8_t> image = c.image;
    FilterX64Unwind(image.data(), image.size());
    EXPECT_EQ(image, c.image) << c.what;
    if (c.transformable) continue;
    // A fresh copy, so this check does not depend on what the first call did.
    image = c.image;
    EXPECT_FALSE(ApplyX64UnwindSafely(image.data(), image.size())) << c.what;
    EXPECT_EQ(image, c.image) << c.what;
  }
}

TEST(X64UnwindFilter, UnfilterLeavesUnknownStampsAlone) {
  X64ImageBuilder b;
  const uint32_t code = b.AddCode(kSmallFunction);
  b.AddFunction(code, code + 10, b.AddData(kSmallBlock));
  std::vector<uint8_t> image = b.Build();
  FilterX64Unwind(image.data(), image.size());
  ASSERT_TRUE(Stamped(image));
  // 3 is the first number above the variants 0 to 2.
  for (uint32_t version : {3u, 255u}) {
    std::vector<uint8_t> other = image;
    // Only the stamp changes and the streams stay filtered, so an inverse that ran anyway would
    // alter bytes.
    test::Put32(&other, test::kImageOptional + 52, MakeStamp(version));
    const std::vector<uint8_t> before = other;
    UnfilterX64Unwind(other.data(), other.size());
    EXPECT_EQ(other, before) << version;
  }
  // Lengths below 64 end before the PE header offset is complete, so no stamp can be located.
  for (size_t n : {size_t{0}, size_t{10}, size_t{63}}) {
    std::vector<uint8_t> cut(image.begin(), image.begin() + n);
    UnfilterX64Unwind(cut.data(), cut.size());
    EXPECT_EQ(cut, std::vector<uint8_t>(image.begin(), image.begin() + n));
  }
}

// Neighbouring threads work on different images, so working memory shared between them would mix
// up their results.
TEST(X64UnwindFilter, ThreadsFilterTheirOwnImages) {
  const std::vector<uint8_t> dll = test::ReadWholeFile(kData + "good-x64-c-O2.dll");
  const std::vector<uint8_t> exe = test::ReadWholeFile(kData + "good-x64-cxx-eh-O1.exe");
  ASSERT_FALSE(dll.empty() || exe.empty());
  // Elements of type int are separate objects that threads may write at the same time, which the
  // packed bits of std::vector<bool> are not.
  std::vector<int> ok(8, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      const std::vector<uint8_t>& original = t % 2 ? dll : exe;
      int good = 1;
      for (int round = 0; round < 5; ++round) {
        std::vector<uint8_t> image = original;
        // One failure in any round keeps the result at 0.
        good &= ApplyX64UnwindSafely(image.data(), image.size());
        UnfilterX64Unwind(image.data(), image.size());
        good &= image == original;
      }
      ok[t] = good;
    });
  }
  // The results may be read only once every thread has finished.
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(ok, std::vector<int>(8, 1));
}

}  // namespace
}  // namespace kzel
