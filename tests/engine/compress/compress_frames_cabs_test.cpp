// The embedded-stream stage with zstd frames, cabinets and compound files:
// .zst files, a .tar.zst, a .cab and an installer-like compound file holding
// a cabinet in shuffled sectors extract byte-identical at every tier, their
// recipes take the expected segments, and KZEL_NO_STREAM_REBUILD leaves
// them as they are.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <map>
#include <set>

#include "compress_fixtures.hpp"
#include "compress_run_fixtures.hpp"
#include "rebuild/cab_fixtures.hpp"
#include "rebuild/zstd_fixtures.hpp"
#include "support/run_tool.hpp"

namespace kzel::test {
namespace {

using Vec = std::vector<uint8_t>;

Tree FramesAndCabinets() {
  Tree t;
  t.AddFile("data/noise.zst", ZstdFrame(SkewedText(150000, 1), {3, true}));
  Vec two = ZstdFrame(SkewedText(40000, 2), {19});
  Append(&two, ZstdFrame(SkewedText(30000, 3), {1, true, false}));
  t.AddFile("data/two-frames.zst", two);
  Vec tar;
  AppendTarFile(&tar, "src/a.txt", SkewedText(60000, 4));
  AppendTarFile(&tar, "src/b.txt", SkewedText(20000, 5));
  EndTar(&tar);
  t.AddFile("src.tar.zst", ZstdFrame(tar, {9}));
  // A frame of mostly sequences: its recipe would be most of it, so it stays.
  t.AddFile("data/words.zst", ZstdFrame(ProseBytes(50000, 6), {3}));
  t.AddFile(
      "setup.cab",
      WriteCab(OneFolderCab({{"readme.txt", ProseBytes(60000, 7)}, {"lib/code.h", TextBytes(20000, 8)}})));
  const Vec inner = WriteCab(OneFolderCab({{"app.bin", ProseBytes(70000, 9)}}));
  t.AddFile("installer.msi", WriteCompoundFile({{RandomBytes(6000, 10)}, {inner}}, {3, 11}));
  t.AddFile("notes.txt", ProseBytes(10000, 12));
  return t;
}

// Every tier extracts the tree byte-identical and rebuilds exactly the
// expected files from parts.
void ExpectEveryTierRebuilds(Tree& tree, const std::set<std::string>& expected) {
  for (const char* tier : {"fast", "balanced", "max", "supermax"}) ExpectTierRebuilds(tree, tier, expected);
}

TEST(EmbeddedFramesAndCabinets, ExtractByteIdenticalAtEveryTier) {
  Tree tree = FramesAndCabinets();
  ExpectEveryTierRebuilds(
      tree, {"data/noise.zst", "data/two-frames.zst", "src.tar.zst", "setup.cab", "installer.msi"});
}

// Whole frames are one stream segment each; a cabinet's blocks are one
// stream segment and a continuation per further block, with the block
// headers as literal bytes between them.
TEST(EmbeddedFramesAndCabinets, RecipeSegments) {
  Tree tree = FramesAndCabinets();
  std::string error;
  ArchiveInfo info;
  ASSERT_FALSE(CompressAt(tree, "balanced", 2, &error, &info).empty()) << error;
  const std::map<std::string, std::vector<int>> kinds = RecipeKinds(tree, info);
  EXPECT_EQ(kinds.at("data/noise.zst"), (std::vector<int>{4}));
  EXPECT_EQ(kinds.at("data/two-frames.zst"), (std::vector<int>{4, 4}));
  EXPECT_EQ(kinds.at("setup.cab"), (std::vector<int>{0, 4, 0, 3, 0, 3}));
  size_t frame_parts = 0;
  for (const Entry& e : info.entries) frame_parts += e.is_part && e.name == "zstd content";
  EXPECT_EQ(frame_parts, 4u);  // one per frame taken
}

// A cabinet of gcab and a .tar.zst of the zstd program: the real tools'
// files extract byte-identical at every tier.
TEST(EmbeddedFramesAndCabinets, FilesOfRealTools) {
  const Vec cab = GcabCabinet({{"doc/a.txt", ProseBytes(80000, 20)}, {"b.txt", TextBytes(9000, 21)}});
  Vec tar;
  AppendTarFile(&tar, "noise.txt", SkewedText(100000, 22));
  EndTar(&tar);
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("kzel-frames-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  WriteBytesToFile(dir / "x.tar", tar);
  const bool zstd_ok = RunTool({"zstd", "-q", "-19", "x.tar", "-o", "x.tar.zst"}, dir);
  const Vec tar_zst = ReadWholeFile(dir / "x.tar.zst");
  std::filesystem::remove_all(dir);
  if (cab.empty() || !zstd_ok) GTEST_SKIP() << "gcab or zstd is missing";
  Tree tree;
  tree.AddFile("gcab.cab", cab);
  tree.AddFile("cli.tar.zst", tar_zst);
  ExpectEveryTierRebuilds(tree, {"gcab.cab", "cli.tar.zst"});
}

TEST(EmbeddedFramesAndCabinets, SwitchLeavesThemAsTheyAre) {
  Tree tree = FramesAndCabinets();
  DeveloperKnobs off;
  off.no_stream_rebuild = true;
  std::string error;
  ArchiveInfo info;
  const Vec archive = CompressAt(tree, "balanced", 2, &error, &info, off);
  ASSERT_FALSE(archive.empty()) << error;
  EXPECT_TRUE(info.recipes.empty());
  EXPECT_TRUE(ExtractMatches(tree, archive, 2, &error)) << error;
}

}  // namespace
}  // namespace kzel::test
