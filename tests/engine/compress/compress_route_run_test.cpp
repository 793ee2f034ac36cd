// Routing inside whole Compress runs: every tier round-trips a mixed tree
// with one and eight threads, an unreadable stream fails the run with its
// message, and the survey line has its exact layout.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <regex>

#include "compress_fixtures.hpp"
#include "compress_route_fixtures.hpp"

namespace kzel::test {
namespace {

// A file whose content class is set before compressing.
void AddClassed(Tree& t, const std::string& name, std::vector<uint8_t> bytes, uint8_t content_class) {
  t.AddFile(name, std::move(bytes));
  t.entries.back().content_class = content_class;
}

// x86 code: a relative call to one of 16 functions every 16 bytes, which
// the x86 filter turns into repeating absolute targets.
std::vector<uint8_t> CallsToFunctions(size_t n) {
  std::vector<uint8_t> b = TextBytes(n, 1);
  for (size_t i = 0; i + 5 <= n; i += 16) {
    const int32_t target = static_cast<int32_t>((i * 7 / 16) % 16) * 0x1000;
    const int32_t rel = target - static_cast<int32_t>(i + 5);
    b[i] = 0xE8;
    std::memcpy(&b[i + 1], &rel, 4);
  }
  return b;
}

// One file or more of every class, with contents that pick filters: x86
// calls, a wav header, UTF-16 text first in its stream, CSV lines, random
// (stored) bytes.
Tree RoutedTree() {
  Tree t;
  std::vector<uint8_t> wav = TextBytes(70000, 2);
  const uint8_t header[36] = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ',
                              16,  0,   0,   0,   1, 0, 2, 0, 0x44, 0xAC, 0, 0, 0x10, 0xB1, 2, 0,
                              4,   0,   16,  0};
  std::memcpy(wav.data(), header, sizeof header);
  std::string csv;
  for (int i = 0; i < 400; ++i) csv += std::to_string(i * 7919) + ",name" + std::to_string(i) + ",3.5\n";
  AddClassed(t, "doc/readme.txt", TextBytes(30000, 3), 0);
  AddClassed(t, "doc/table.csv", Bytes(csv), 0);
  AddClassed(t, "bin/tool", CallsToFunctions(80000), 1);
  AddClassed(t, "media/sound.wav", std::move(wav), 2);
  AddClassed(t, "media/random.ogg", RandomBytes(90000, 5), 3);
  AddClassed(t, "data/blob.dat", TextBytes(300000, 6), 4);
  AddClassed(t, "data/noise.dat", RandomBytes(70000, 7), 4);
  AddClassed(t, "src/a_wide.c", Utf16Of(TextBytes(20000, 4)), 5);
  AddClassed(t, "src/main.c", TextBytes(4000, 8), 5);
  return t;
}

class TierRoundTrip : public ::testing::TestWithParam<const char*> {};

TEST_P(TierRoundTrip, MixedTreeComesBackWithOneAndEightThreads) {
  Tree tree = RoutedTree();
  std::vector<uint8_t> archives[2];
  const int threads[2] = {1, 8};
  for (int k = 0; k < 2; ++k) {
    MemoryReader reader(&tree.contents);
    Settings settings;
    settings.tier = FindTier(GetParam());
    settings.threads = threads[k];
    MemoryArchive archive;
    ArchiveInfo info;
    std::string error;
    ASSERT_TRUE(Compress(tree.entries, reader, settings, archive, &info, &error)) << error;
    archives[k] = archive.bytes();
    // The filters routing chose (by the files a stream holds; classification
    // decides the classes) are the ones that went through the round trip.
    const bool zelcm_code = std::string(GetParam()) != "fast";
    const auto stream_of = [&](const std::string& name) -> const StreamRecord* {
      for (const StreamRecord& st : info.streams) {
        for (const uint32_t m : st.members) {
          if (info.entries[m].name == name) return &st;
        }
      }
      return nullptr;
    };
    const StreamRecord* tool = stream_of("bin/tool");
    const StreamRecord* wav = stream_of("media/sound.wav");
    const StreamRecord* wide = stream_of("src/a_wide.c");
    const StreamRecord* random = stream_of("media/random.ogg");
    ASSERT_TRUE(tool && wav && wide && random);
    EXPECT_TRUE(tool->filter == 1 || tool->filter == 2) << int{tool->filter};
    EXPECT_EQ(wav->filter, 7);
    EXPECT_EQ(wide->filter, zelcm_code ? 10 : 0);
    EXPECT_EQ(random->codec_name, "store");
    EXPECT_TRUE(ExtractMatches(tree, archives[k], threads[k], &error)) << error;
  }
  EXPECT_EQ(archives[0], archives[1]) << "the archive depends on the thread count";
}

INSTANTIATE_TEST_SUITE_P(Tiers, TierRoundTrip,
                         ::testing::Values("fast", "balanced", "max", "supermax"));

TEST(RouteRun, UnreadableSampleFailsTheRunWithItsName) {
  Tree tree;
  AddClassed(tree, "a.dat", TextBytes(5000, 1), 4);
  AddClassed(tree, "b.dat", TextBytes(7000, 2), 3);
  FakeReader reader;
  reader.contents = &tree.contents;
  reader.unreadable = {1};
  for (const int threads : {1, 4}) {
    Settings settings;
    settings.tier = FindTier("balanced");
    settings.threads = threads;
    MemoryArchive archive;
    std::string error;
    EXPECT_FALSE(Compress(tree.entries, reader, settings, archive, nullptr, &error));
    EXPECT_EQ(error, "cannot read b.dat");
  }
}

TEST(SurveyLine, HasTheBlockFieldsThenFiveFieldsPerSurveyCodec) {
  DeveloperKnobs knobs;
  knobs.survey = "lzma-1,bsc-e1";
  Tree tree;
  tree.AddFile("a.txt", TextBytes(3000, 1));
  std::string error;
  ::testing::internal::CaptureStderr();
  const std::vector<uint8_t> bytes = CompressTree(tree, "zstd-3", 1, &error, nullptr, knobs);
  const std::string out = ::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(bytes.empty()) << error;
  // Block, stream, class, subkind, filter, raw size, codec, packed size,
  // seconds; then name, size, encode and decode seconds, same.
  const std::regex line(
      "survey,0,0,[0-5],[0-9]+,[0-9]+,3000,zstd-3,[0-9]+,[0-9]+\\.[0-9]{3}"
      ",lzma-1,[0-9]+,[0-9]+\\.[0-9]{3},[0-9]+\\.[0-9]{3},1"
      ",bsc-e1,[0-9]+,[0-9]+\\.[0-9]{3},[0-9]+\\.[0-9]{3},1\n");
  EXPECT_TRUE(std::regex_match(out, line)) << out;
}

}  // namespace
}  // namespace kzel::test
