// The test and extract jobs on an archive whose zelcm block has its
// profile hit: the failure says the block is damaged, never that the
// machine lacks memory, and leads to the repair outlook like any damage.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "engine/archive/archive_reader.hpp"
#include "engine/codecs/codec.hpp"
#include "gui/jobs/start_jobs.hpp"
#include "gui_job_fixtures.hpp"
#include "io/disk/archive_files.hpp"

namespace kzel::gui {
namespace {

using test::LogLines;
using test::TempFolder;
using test::WaitForJob;

// Source files, which the balanced tier codes with zelcm.
std::string MakeSources(const TempFolder& dir) {
  for (int i = 0; i < 3; ++i) {
    std::string code;
    for (int k = 0; k < 600; ++k) {
      code += "int step" + std::to_string(k * (i + 1)) + "(int x) { return x * " + std::to_string(k) + "; }\n";
    }
    dir.Write("src/unit" + std::to_string(i) + ".c", code);
  }
  return (dir / "src").string();
}

// The index and data offset of the archive's first zelcm block.
std::pair<uint64_t, uint64_t> FirstZelcmBlock(const std::string& archive) {
  FileArchiveSource source(archive, false);
  ArchiveTables tables;
  std::string error;
  EXPECT_TRUE(ReadArchive(source, &tables, &error)) << error;
  for (uint64_t i = 0; i < tables.blocks.size(); ++i) {
    if (tables.blocks[i].codec == kCodecZelcm) return {i, tables.blocks[i].data_offset};
  }
  ADD_FAILURE() << "no zelcm block";
  return {0, 0};
}

void WriteByte(const std::string& path, uint64_t offset, uint8_t value) {
  std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
  file.seekp(static_cast<std::streamoff>(offset));
  file.put(static_cast<char>(value));
}

TEST(DamagedBlockJobs, AHeaderClaimingTensOfGiBIsDamageWithTheRepairOutlook) {
  TempFolder dir;
  const std::string input = MakeSources(dir);
  const struct {
    bool extract;
    int recovery;
    int offer;
    std::string last;
  } cases[] = {
      {false, 0, kRepairImpossible, "Error: the archive is corrupt and cannot be repaired (no recovery record)"},
      {false, 5, kRepairPossible, ""},
      {true, 0, kRepairImpossible, "Error: the archive is corrupt and cannot be repaired (no recovery record)"},
      {true, 5, kRepairPossible, "The archive has a recovery record: press Repair to rebuild it"},
  };
  for (const auto& c : cases) {
    const std::string name = std::string(c.extract ? "extract" : "test") + std::to_string(c.recovery);
    SCOPED_TRACE(name);
    const std::string archive = (dir / (name + ".zel")).string();
    ZelApp maker;
    ASSERT_TRUE(StartCompressJob(maker, {input}, archive, 1, "", c.recovery));
    WaitForJob(maker);
    ASSERT_TRUE(maker.result) << maker.last_error;
    const auto [block, offset] = FirstZelcmBlock(archive);
    WriteByte(archive, offset, 0xC3);  // the profile's memory byte: 56 GiB were claimed

    ZelApp app;
    if (c.extract) {
      ASSERT_TRUE(StartExtractJob(app, archive, (dir / (name + "-out")).string(), 0, ""));
    } else {
      ASSERT_TRUE(StartTestJob(app, archive, 0, ""));
    }
    WaitForJob(app);
    EXPECT_FALSE(app.result);
    EXPECT_EQ(app.last_error, "block " + std::to_string(block) + " (zelcm) is damaged");
    EXPECT_EQ(app.repair_offer, c.offer);
    const std::vector<std::string> lines = LogLines(app);
    EXPECT_TRUE(std::none_of(lines.begin(), lines.end(), [](const std::string& line) {
      return line.find("memory") != std::string::npos;
    }));
    if (!c.extract && c.recovery) {
      // The record speaks first, and offers the repair.
      ASSERT_GE(lines.size(), 3u);
      EXPECT_NE(lines[1].find("pieces damaged: press Repair to rebuild "), std::string::npos) << lines[1];
      EXPECT_EQ(lines.back(), "Error: " + app.last_error);
    } else {
      ASSERT_FALSE(lines.empty());
      EXPECT_EQ(lines.back(), c.last);
    }
  }
}

}  // namespace
}  // namespace kzel::gui
