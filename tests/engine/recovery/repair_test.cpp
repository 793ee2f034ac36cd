// Tests of the repair pass and of writing a repaired archive.
#include "engine/recovery/repair.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>

#include "base/stream_wrappers.hpp"
#include "io/disk/repair_writer.hpp"
#include "tests/engine/recovery/recovery_test_support.hpp"
#include "tests/support/test_support.hpp"

namespace kzel {
namespace {

// An archive of 40 pieces of 64 bytes with a 10 % record: one group,
// 4 recovery pieces.
class RepairTest : public ::testing::Test {
 protected:
  // The archive is 40 * 64 - 10 = 2550 bytes, so piece 39 is short and holds 54 bytes. The cases
  // below count on exactly four recovery pieces, which is why a different count stops the test
  // here.
  void SetUp() override {
    archive_ = test::TextBytes(40 * 64 - 10, 3);
    file_ = test::ArchiveWithRecord(archive_, 10).bytes();
    MemoryArchive whole(file_);
    ASSERT_TRUE(ReadRecoveryTrailer(whole, whole.Size(), &record_));
    ASSERT_EQ(record_.recovery_count, 4u);
  }
  // Flips one bit of a byte inside the piece, so the byte is sure to change whatever it held; a
  // second call for the same piece would undo the first. Offset 5 also lies within the short last
  // piece: 39 * 64 + 5 = 2501, below 2550.
  void DamageData(std::vector<uint8_t>& f, unsigned piece) { f[piece * 64 + 5] ^= 0x10; }
  void DamageRecovery(std::vector<uint8_t>& f, unsigned j) {
    f[record_.recovery_offset() + j * 64] ^= 1;
  }
  // Table A starts 64 bytes past the end of the archive; the damage hits its third byte.
  void DamageTableA(std::vector<uint8_t>& f) { f[record_.archive_size + 64 + 2] ^= 1; }
  void DamageTableB(std::vector<uint8_t>& f) { f[record_.table_b_offset() + 2] ^= 1; }

  std::vector<uint8_t> archive_, file_;
  RecoveryRecord record_;
};

// Runs check and repair on a freshly damaged copy per case. A case with table_damaged and an error
// text expects the check itself to fail; a case with an error text alone expects the check to
// succeed with repairable false and the repair to fail.
TEST_F(RepairTest, Scenarios) {
  struct Case {
    const char* what;
    std::function<void(std::vector<uint8_t>&)> damage;
    uint64_t damaged, damaged_recovery;
    bool repairable, table_damaged;
    const char* repair_error;  // null: the repair restores the archive
  };
  const Case cases[] = {
      {"sound", [](auto&) {}, 0, 0, true, false, nullptr},
      {"table A damaged",
       [&](auto& f) {
         // With a data piece lost as well, the check has to find that piece through table B.
         DamageTableA(f);
         DamageData(f, 3);
       },
       1, 0, true, true, nullptr},
      {"both tables damaged",
       [&](auto& f) {
         // The loop leaves this case once the check has failed, so its counts and its repairable
         // value are not compared.
         DamageTableA(f);
         DamageTableB(f);
       },
       0, 0, true, true, "the recovery record is damaged (both copies of its table)"},
      {"as many lost as recovery pieces",
       [&](auto& f) {
         // Four losses use up all four recovery pieces. Piece 39 is the short one, so the repair
         // must also end the output after its 54 bytes.
         for (unsigned i : {0, 7, 20, 39}) DamageData(f, i);
       },
       4, 0, true, false, nullptr},
      {"lost data and recovery within the limit",
       [&](auto& f) {
         // Two data pieces are lost and two of the four recovery pieces survive, which is just
         // enough.
         DamageData(f, 1);
         DamageData(f, 2);
         DamageRecovery(f, 0);
         DamageRecovery(f, 3);
       },
       2, 2, true, false, nullptr},
      {"one lost piece too many",
       [&](auto& f) {
         // Three data pieces are lost while 4 - 2 = 2 recovery pieces survive, one fewer than
         // needed.
         for (unsigned i : {0, 7, 20}) DamageData(f, i);
         DamageRecovery(f, 1);
         DamageRecovery(f, 3);
       },
       3, 2, false, false, "too much of the archive is damaged to repair"},
      {"only recovery pieces damaged",
       [&](auto& f) {
         // No data is lost, so the archive comes back although half of the recovery pieces are
         // bad.
         DamageRecovery(f, 0);
         DamageRecovery(f, 2);
       },
       0, 2, true, false, nullptr},
      {"cut short inside the recovery pieces",
       [&](auto& f) {
         // The 100 bytes left hold recovery piece 0 whole and 36 bytes of piece 1; pieces 2 and 3
         // are gone. That makes three damaged recovery pieces and leaves one to rebuild data piece
         // 9. The trailer goes with the cut, so the record has to be found without it.
         f.resize(record_.recovery_offset() + 100);
         DamageData(f, 9);
       },
       1, 3, true, false, nullptr},
      {"cut short inside the archive", [&](auto& f) { f.resize(record_.archive_size - 100); }, 2, 0,
       false, true, "the recovery record is damaged (both copies of its table)"},
      {"trailer missing",
       [&](auto& f) {
         f.erase(f.end() - 64, f.end());  // (a resize here trips GCC's size check under ASan)
         DamageData(f, 30);
       },
       1, 0, true, false, nullptr},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> damaged = file_;
    c.damage(damaged);
    MemoryArchive source(damaged);
    RecoveryRecord found;
    // Finding no record is accepted just for the cases that expect an error.
    ASSERT_TRUE(FindRecoveryRecord(source, &found) || c.repair_error != nullptr) << c.what;
    // A piece size of zero means that no record was found; the fixture's own record then stands
    // in, so that CheckRecoverable still has a layout to work with.
    const RecoveryRecord& record = found.piece_size != 0 ? found : record_;
    RepairReport report;
    std::string error;
    const bool checked = CheckRecoverable(source, record, &report, &error);
    // With no usable table the check cannot tell which pieces are bad, so it must return false
    // with the error text and there is no repair to try.
    if (c.table_damaged && c.repair_error != nullptr) {
      EXPECT_FALSE(checked) << c.what;
      EXPECT_EQ(error, c.repair_error) << c.what;
      continue;
    }
    // The check returns true even when too much is lost; that verdict is in report.repairable, not
    // in the return value.
    ASSERT_TRUE(checked) << c.what << ": " << error;
    EXPECT_EQ(report.damaged_pieces, c.damaged) << c.what;
    EXPECT_EQ(report.damaged_recovery_pieces, c.damaged_recovery) << c.what;
    EXPECT_EQ(report.repairable, c.repairable) << c.what;
    EXPECT_EQ(report.table_damaged, c.table_damaged) << c.what;

    std::vector<uint8_t> repaired;
    VectorSink sink(&repaired);
    const bool ok = RepairWithRecord(source, record, &sink, &report, &error);
    if (c.repair_error != nullptr) {
      EXPECT_FALSE(ok) << c.what;
      EXPECT_EQ(error, c.repair_error) << c.what;
    } else {
      ASSERT_TRUE(ok) << c.what << ": " << error;
      // The sink must receive the 2550 archive bytes alone, without the record that followed them
      // in the source.
      EXPECT_EQ(repaired, archive_) << c.what;
    }
  }
}

// Remembers the ranges read from a memory archive.
class ReadLog final : public ArchiveSource {
 public:
  explicit ReadLog(std::vector<uint8_t> bytes) : file_(std::move(bytes)) {}
  uint64_t Size() override { return file_.Size(); }
  bool ReadAt(uint64_t offset, void* dst, size_t n) override {
    // Ranges are half-open, from the first byte up to but not including the last, and are noted
    // before the read, so a failing read is logged too.
    reads.push_back({offset, offset + n});
    return file_.ReadAt(offset, dst, n);
  }
  std::vector<std::pair<uint64_t, uint64_t>> reads;

 private:
  MemoryArchive file_;
};

TEST_F(RepairTest, TableBIsReadOnlyWhenTableAIsRejected) {
  const uint64_t b = record_.table_b_offset(), b_end = b + record_.table_bytes();
  auto touches_b = [&](const ReadLog& log) {
    for (const auto& [from, to] : log.reads) {
      // Two half-open ranges overlap when each starts before the other ends. A read that ends
      // exactly at b, or starts at b_end, does not count as touching table B.
      if (from < b_end && to > b) return true;
    }
    return false;
  };
  RepairReport report;
  std::string error;
  ReadLog sound(file_);
  ASSERT_TRUE(CheckRecoverable(sound, record_, &report, &error));
  // Reading table B of a sound archive would still give right counts, so the log is what reveals
  // it.
  EXPECT_FALSE(touches_b(sound));
  std::vector<uint8_t> damaged = file_;
  DamageTableA(damaged);
  ReadLog fallback(damaged);
  // The check succeeds by way of table B and still reports the damage to table A.
  ASSERT_TRUE(CheckRecoverable(fallback, record_, &report, &error));
  EXPECT_TRUE(touches_b(fallback));
  EXPECT_TRUE(report.table_damaged);
}

TEST_F(RepairTest, CheckOnlyCountsEveryGroupPastAnUnrepairableOne) {
  // Two groups (n = 16385 pieces of 4096 bytes); the first loses too much,
  // the second one piece.
  std::vector<uint8_t> archive((uint64_t{64} << 20) + 1);
  // Stamps the first byte of a piece with the low eight bits of its index, so neighbouring pieces
  // differ. The last of the 16385 pieces is a single byte.
  for (size_t i = 0; i < archive.size(); i += 4096) archive[i] = static_cast<uint8_t>(i >> 12);
  std::vector<uint8_t> file = test::ArchiveWithRecord(archive, 1).bytes();
  MemoryArchive whole(file);
  RecoveryRecord record;
  ASSERT_TRUE(ReadRecoveryTrailer(whole, whole.Size(), &record));
  // The starts are running totals: recovery pieces 0 to 81 serve the first group and 82 to 163 the
  // second, so either group can lose 82 pieces.
  ASSERT_EQ(record.recovery_starts, (std::vector<uint64_t>{0, 82, 164}));
  // Hits 83 pieces, one in every 50, the last being 82 * 50 = 4100. All lie in the first group,
  // which can replace just 82.
  for (unsigned i = 0; i < 83; ++i) file[i * 4096 * 50] ^= 1;
  // Piece 8197 is in the second group. It enters the count only if the check goes on after the
  // first group has failed.
  file[(8192 + 5) * 4096] ^= 1;
  MemoryArchive source(file);
  RepairReport report;
  std::string error;
  ASSERT_TRUE(CheckRecoverable(source, record, &report, &error)) << error;
  // 83 from the first group and 1 from the second.
  EXPECT_EQ(report.damaged_pieces, 84u);
  EXPECT_FALSE(report.repairable);
}

TEST(RepairEndToEndTest, RandomRunsOfDamageUpToTheLimitRepairExactly) {
  // A mixed archive of 20 MiB with a 5 % record; each group loses runs of
  // bytes up to its count of recovery pieces.
  std::vector<uint8_t> archive = test::TextBytes(12 << 20, 8);
  const std::vector<uint8_t> random = test::RandomBytes(8 << 20, 8);
  archive.insert(archive.end(), random.begin(), random.end());
  std::vector<uint8_t> file = test::ArchiveWithRecord(archive, 5).bytes();
  MemoryArchive whole(file);
  RecoveryRecord record;
  ASSERT_TRUE(ReadRecoveryTrailer(whole, whole.Size(), &record));
  std::mt19937_64 rng(21);
  const uint64_t p = record.piece_size;
  for (uint64_t g = 0; g < record.group_count(); ++g) {
    // Destroy runs covering r - 1 whole pieces and one partial piece.
    const uint64_t k = record.group_starts[g + 1] - record.group_starts[g];
    const uint64_t r = record.recovery_starts[g + 1] - record.recovery_starts[g];
    // The budget is counted in pieces and starts at the group's number of recovery pieces, so the
    // loop can't destroy more than the record can rebuild.
    uint64_t budget = r;
    while (budget > 0) {
      // A run is one to three pieces long but no longer than the budget left, so the subtraction
      // below ends at exactly zero and does not wrap.
      const uint64_t run = 1 + rng() % std::min<uint64_t>(budget, 3);
      // The first piece is at most k - run pieces into the group, so the run ends within it and
      // can't eat into the next group's budget. Runs may overlap, which lowers the number of lost
      // pieces.
      const uint64_t first = record.group_starts[g] + rng() % (k - run + 1);
      // The bound on archive.size() matters for the last piece, which may be short: without it the
      // run would spill into the record that follows.
      for (uint64_t b = first * p; b < (first + run) * p && b < archive.size(); ++b) file[b] = 0xEE;
      budget -= run;
    }
  }
  MemoryArchive source(file);
  RecoveryRecord found;
  ASSERT_TRUE(FindRecoveryRecord(source, &found));
  std::vector<uint8_t> repaired;
  VectorSink sink(&repaired);
  RepairReport report;
  std::string error;
  ASSERT_TRUE(RepairWithRecord(source, found, &sink, &report, &error)) << error;
  EXPECT_GT(report.damaged_pieces, 0u);
  EXPECT_TRUE(repaired == archive);
}

class RepairFileTest : public RepairTest {
 protected:
  // The base SetUp must be called by hand, since this one overrides it; it fills file_ and
  // record_. The process id in the folder's name keeps test processes that run at the same time
  // apart.
  void SetUp() override {
    RepairTest::SetUp();
    dir_ = std::filesystem::temp_directory_path() / ("kzel-repair-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  // Reads the raw bytes without skipping white space. A file that can't be opened gives an empty
  // vector, which the comparison with file_ then reports.
  std::vector<uint8_t> ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  std::filesystem::path dir_;
};

TEST_F(RepairFileTest, WritesTheArchiveWithAFreshRecordOfTheSameLayout) {
  std::vector<uint8_t> damaged = file_;
  DamageData(damaged, 11);
  // The output must have this recovery piece sound again, though no data piece depends on it.
  DamageRecovery(damaged, 2);
  // Kept to show that the repair writes to the new path and leaves its source as it was.
  const std::vector<uint8_t> before = damaged;
  MemoryArchive source(damaged);
  const std::string path = (dir_ / "backup.repaired.zel").string();
  RepairReport report;
  std::string error;
  ASSERT_TRUE(WriteRepairedArchive(source, record_, path, &report, &error)) << error;
  EXPECT_EQ(report.damaged_pieces, 1u);
  EXPECT_EQ(ReadFile(path), file_);  // the original archive and its record, rebuilt afresh
  EXPECT_EQ(source.bytes(), before);
  EXPECT_FALSE(std::filesystem::exists(path + ".partial"));
}

TEST_F(RepairFileTest, FailuresLeaveNoFileBehind) {
  std::vector<uint8_t> damaged = file_;
  // Five lost data pieces against four recovery pieces.
  for (unsigned i = 0; i < 5; ++i) DamageData(damaged, i);
  MemoryArchive source(damaged);
  const std::string path = (dir_ / "out.zel").string();
  RepairReport report;
  std::string error;
  EXPECT_FALSE(WriteRepairedArchive(source, record_, path, &report, &error));
  EXPECT_EQ(error, "too much of the archive is damaged to repair");
  // An empty folder rules out both the target and a leftover partial file.
  EXPECT_TRUE(std::filesystem::is_empty(dir_));

  // The parent folder does not exist, so the file can't be created even though the source is
  // sound.
  const std::string unwritable = (dir_ / "missing-folder" / "out.zel").string();
  MemoryArchive sound(file_);
  EXPECT_FALSE(WriteRepairedArchive(sound, record_, unwritable, &report, &error));
  // rfind with start 0 matches at the very beginning or not at all, so this tests a prefix. The
  // reason after the colon is left open.
  EXPECT_EQ(error.rfind("cannot write " + unwritable + ": ", 0), 0u) << error;
}

}  // namespace
}  // namespace kzel
