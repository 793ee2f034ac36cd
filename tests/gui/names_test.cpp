// Names, sizes and texts: every path rule and number format the log and the
// screens show.
#include <gtest/gtest.h>

#include "engine/compress/compress.hpp"
#include "gui/app/zel_app.hpp"
#include "gui/jobs/job_common.hpp"
#include "gui/names/display_names.hpp"
#include "gui/platform/plat.hpp"
#include "io/foreign/foreign_archive.hpp"
#include "gui_job_fixtures.hpp"
#include "io/io_test_folder.hpp"

namespace kzel::gui {
namespace {

constexpr LeftOutReason kOutside{"link", "not restored", "it points outside the folder",
                                 "they point outside the folder"};
constexpr LeftOutReason kInTheWay{"link", "not restored", "a folder of that name is in the way",
                                  "folders of their names are in the way"};
constexpr LeftOutReason kSecondEntry{"file", "left out", "a second entry of that name", "second entries of a name"};

std::string Stem(const std::string& path) {
  return plat::Utf32ToUtf8(ArchiveStem(plat::Utf8ToUtf32(path)));
}
std::string Converted(const std::string& path) {
  return plat::Utf32ToUtf8(StripForeignExtension(plat::Utf8ToUtf32(path)));
}

TEST(PathNames, LastComponentDisplayNameAndParent) {
  struct Case {
    const char* path;
    const char* last;
    const char* parent;
  };
  const Case cases[] = {
      {"/a/b/", "b", "/a/b/"}, {"/", "", "/"},       {"name", "name", "."},
      {"/x", "x", "/"},        {"", "", "."},
      {"dir//", "dir", "dir//"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(LastPathComponent(c.path), c.last) << c.path;
    EXPECT_EQ(ParentFolder(c.path), c.parent) << c.path;
    EXPECT_EQ(DisplayName(true, c.path), c.last) << c.path;
  }
  // A backslash is a character of a name here: a folder "we\" beside the
  // archive was made for "we\ird.zel".
  EXPECT_EQ(LastPathComponent("/tmp/x/we\\ird.zel"), "we\\ird.zel");
  EXPECT_EQ(LastPathComponent("a\\"), "a\\");
  EXPECT_EQ(ParentFolder("/tmp/x/we\\ird.zel"), "/tmp/x/");
  EXPECT_EQ(ParentFolder("a\\b.zel"), ".");
  EXPECT_EQ(Stem("/tmp/x/we\\ird.tar.gz"), "we\\ird");
  EXPECT_EQ(Converted("/tmp/x/we\\ird.tar.gz"), "/tmp/x/we\\ird.zel");
  EXPECT_EQ(DefaultExtractFolder("/tmp/x/we\\ird.zel"), "/tmp/x/we\\ird");
  // The log's names are escaped like every name in a message: one that
  // holds a newline cannot start a log line of its own.
  const struct {
    bool short_name;
    const char* path;
    const char* shown;
  } shown[] = {
      {false, "/a/b/", "/a/b/"},
      {false, "a\\b.zel", "a\\\\b.zel"},
      {false, "/d/x\nError: forged\xff", "/d/x\\x0AError: forged\\xFF"},
      {true, "/d/x\nError: forged\xff", "x\\x0AError: forged\\xFF"},
  };
  for (const auto& c : shown) EXPECT_EQ(DisplayName(c.short_name, c.path), c.shown) << c.shown;
}

TEST(PathNames, ArchiveStemsAndConversionNames) {
  struct Case {
    const char* path;
    const char* stem;
    const char* converted;
  };
  const Case cases[] = {
      {"/home/u/Photos.TAR.GZ", "Photos", "/home/u/Photos.zel"},
      {"/home/u/backup.KZEL", "backup", "/home/u/backup.KZEL.zel"},
      {"/home/u/a.b.zel", "a.b", "/home/u/a.b.zel.zel"},
      {"/home/u/notes.txt", "notes.txt files", "/home/u/notes.txt.zel"},
      {"data", "data files", "data.zel"},
      {"x.tgz", "x", "x.zel"},
      {"x.gz", "x", "x.zel"},
      {"x.tar.zip", "x.tar", "x.tar.zel"},
      {"x.tar.lz", "x", "x.zel"},
      {"x.tar.lz4", "x", "x.zel"},  // was "x.tar.lz4 files": lz4 was not known
      {"x.TAR.ZST", "x", "x.zel"},
      {"x.gz.tar", "x.gz", "x.gz.zel"},
      {".gz", ".gz files", ".gz.zel"},
      {".zel", ".zel files", ".zel.zel"},
      {"dir/.KZEL", ".KZEL files", "dir/.KZEL.zel"},
      {"dir/x.zip/", "x", "dir/x.zel"},
      {"caf\xC3\xA9.zip", "caf\xC3\xA9", "caf\xC3\xA9.zel"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Stem(c.path), c.stem) << c.path;
    EXPECT_EQ(Converted(c.path), c.converted) << c.path;
  }
}

TEST(PathNames, DefaultExtractFolderLooksAtWhatExists) {
  test::TempFolder dir;
  const std::string base = dir.path().string() + "/";
  EXPECT_EQ(DefaultExtractFolder(base + "x.zip"), base + "x");
  dir.Write("x", "a file in the way");
  EXPECT_EQ(DefaultExtractFolder(base + "x.zip"), base + "x files");
  EXPECT_EQ(DefaultExtractFolder(base + "notes.txt"), base + "notes.txt files");
  std::filesystem::create_directory(dir / "y");
  EXPECT_EQ(DefaultExtractFolder(base + "y.7z"), base + "y");
  EXPECT_EQ(DefaultExtractFolder("zz-no-such-archive.zip"), "./zz-no-such-archive");
  // Bytes that are not UTF-8 come back as U+FFFD in the proposal.
  EXPECT_EQ(DefaultExtractFolder(base + "a\xFF.zip"), base + "a\xEF\xBF\xBD");
}

TEST(SizeTexts, ACountTakesItsNounInTheRightNumber) {
  EXPECT_EQ(Counted(0, "file"), "0 files");
  EXPECT_EQ(Counted(1, "file"), "1 file");
  EXPECT_EQ(Counted(2, "folder"), "2 folders");
  EXPECT_EQ(Counted(1, "existing file"), "1 existing file");
  // The noun follows the whole: "1 of 1 pieces damaged" was said.
  EXPECT_EQ(CountedOf(1, 1, "piece"), "1 of 1 piece");
  EXPECT_EQ(CountedOf(1, 7, "piece"), "1 of 7 pieces");
  EXPECT_EQ(CountedOf(0, 0, "piece"), "0 of 0 pieces");
  // The count of damages past the listed ones.
  for (const auto& [more, line] : {std::pair<uint64_t, const char*>{1, "Error: 1 more damaged place or member, not listed"},
                                   {2, "Error: 2 more damaged places or members, not listed"}}) {
    ZelApp app;
    ForeignReport report;
    report.damaged_unlisted = more;
    LogDamaged(app, report);
    EXPECT_EQ(test::LogLines(app).back(), line);
  }
}

TEST(SizeTexts, FormatSizeAndSpeed) {
  const std::pair<uint64_t, const char*> sizes[] = {
      {0, "0 bytes"},         {1, "1 byte"},          {10239, "10239 bytes"},
      {10240, "10.0 KB"},     {1048575, "1024.0 KB"},  {1048576, "1.0 MB"},
      {5ull << 30, "5120.0 MB"},
  };
  for (const auto& [bytes, text] : sizes) EXPECT_EQ(FormatSize(bytes), text) << bytes;
  EXPECT_EQ(FormatSpeed(1048576, 0.5), "2.00 MB/s");
}

TEST(SizeTexts, ProgressTextByJobKind) {
  struct Case {
    int kind;
    uint64_t done, expected, written;
    uint64_t coded;  ///< compress: packed bytes of the blocks coded so far
    bool finished;
    const char* text;
    uint64_t decoded = 0, decode_expected = 0;  ///< extract, test: the blocks' decoding
  };
  const uint64_t mib = 1 << 20;
  const Case cases[] = {
      {kJobExtract, 3 * mib, 10 * mib, 0, 0, false, "3.0 MB / 10.0 MB extracted"},
      {kJobExtract, 3 * mib, 10 * mib, 0, 0, true, "10.0 MB / 10.0 MB extracted"},
      {kJobExtract, 30 * mib, 10 * mib, 0, 0, false, "10.0 MB / 10.0 MB extracted"},
      // The bytes are those on disk; while the blocks are still decoding,
      // how far that has got (the ring counts it too).
      {kJobExtract, 0, 10 * mib, 0, 0, false, "0 bytes / 10.0 MB extracted, 45% decoded", 45 * mib, 100 * mib},
      {kJobExtract, 3 * mib, 10 * mib, 0, 0, false, "3.0 MB / 10.0 MB extracted", 100 * mib, 100 * mib},
      {kJobExtract, 3 * mib, 10 * mib, 0, 0, true, "10.0 MB / 10.0 MB extracted", 45 * mib, 100 * mib},
      {kJobCompress, mib, 2 * mib, 700000, 300000, false, "1.0 MB / 2.0 MB => 293.0 KB compressed"},
      // What the blocks have become, written or still waiting; the tables
      // written ahead of them are not what any input byte became, so with
      // no block coded no compressed size is shown (it once read "0 bytes /
      // 42.8 MB => 443.5 KB compressed").
      {kJobCompress, 0, 2 * mib, 454144, 0, false, "0 bytes / 2.0 MB"},
      {kJobCompress, mib / 2, 2 * mib, 454144, 0, false, "512.0 KB / 2.0 MB"},
      // Once ended: the archive as written, tables included.
      {kJobCompress, 2 * mib, 2 * mib, 700000, 300000, true, "2.0 MB / 2.0 MB => 683.6 KB compressed"},
      {kJobTest, 0, 20000, 0, 0, false, "0 bytes / 19.5 KB checked"},
      // A test's bytes are the files' bytes checked, its decoding apart.
      {kJobTest, 0, 10 * mib, 0, 0, false, "0 bytes / 10.0 MB checked, 45% decoded", 45 * mib, 100 * mib},
      {kJobTest, 3 * mib, 10 * mib, 0, 0, false, "3.0 MB / 10.0 MB checked", 100 * mib, 100 * mib},
      {kJobNone, 5, 10, 0, 0, false, ""},
      {kJobTest, 5, 0, 0, 0, false, ""},
  };
  for (const Case& c : cases) {
    ZelApp app;
    app.job_kind = c.kind;
    app.bytes_done = c.done;
    app.bytes_expected = c.expected;
    app.bytes_written = c.written;
    app.bytes_coded = c.coded;
    app.bytes_decoded = c.decoded;
    app.decode_expected = c.decode_expected;
    app.finished = c.finished;
    EXPECT_EQ(ProgressText(app), c.text) << c.kind << " " << c.done;
  }
}

// The text beside the ring said "0 bytes / 280.5 MB" through every stage
// before the blocks; a stage that counts its work says what it does and
// how far it has got.  Its count is in units of its own (classification
// counts decoded streams too): "Classifying files: 61.0 MB / 117.3 MB" in a
// job of 42.8 MB read as the job's figures, so only its share is shown.
TEST(SizeTexts, ProgressTextOfAStageBeforeTheBlocks) {
  struct Case {
    int stage;
    uint64_t done, total;
    bool finished;
    const char* text;
  };
  const uint64_t mib = 1 << 20;
  const Case cases[] = {
      {kStageDuplicates, 3 * mib, 10 * mib, false, "Looking for duplicates: 30% of this step"},
      {kStageEmbedded, 0, 4 * mib, false, "Opening embedded streams: 0% of this step"},
      {kStageClassify, 61 * mib, 117 * mib, false, "Classifying files: 52% of this step"},
      {kStageClassify, 12 * mib, 10 * mib, false, "Classifying files: 100% of this step"},
      {kStageRouting, 1, 3, false, "Choosing codecs: 33% of this step"},
      {kStageEmbedded, 0, 0, false, "0 bytes / 20.0 MB"},  // not counting
      {kStageBlocks, mib, 10 * mib, false, "0 bytes / 20.0 MB"},
      {kStageClassify, mib, 10 * mib, true, "20.0 MB / 20.0 MB"},
  };
  for (const Case& c : cases) {
    ZelApp app;
    app.job_kind = kJobCompress;
    app.bytes_expected = 20 * mib;
    app.stage = c.stage;
    app.stage_work.done = c.done;
    app.stage_work.total = c.total;
    app.finished = c.finished;
    EXPECT_EQ(ProgressText(app), c.text) << c.stage << " " << c.done;
  }
}

TEST(SizeTexts, DoneLinesOfCompressionAndConversion) {
  const uint64_t mib = 1 << 20;
  struct Case {
    uint64_t in, out;
    double seconds;
    const char* compress;
    const char* convert;
  };
  const Case cases[] = {
      {10 * mib, 5 * mib / 2, 1.25, "Done: 10.0 MB -> 2.5 MB  (x4.000, 2.000 bpb) in 1.25 s (8.00 MB/s)",
       "Done: 10.0 MB -> 2.5 MB (25.0%), every file checked, in 1.25 s"},
      {1000, 1500, 0.5, "Done: 1000 bytes -> 1500 bytes  (x0.667, 12.000 bpb) in 0.50 s (0.00 MB/s)",
       "Done: 1000 bytes -> 1500 bytes (150.0%), every file checked, in 0.50 s"},
      {0, 168, 0.0, "Done: 0 bytes -> 168 bytes in 0.00 s", "Done: 0 bytes -> 168 bytes, every file checked, in 0.00 s"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CompressDoneLine(c.in, c.out, c.seconds), c.compress);
    EXPECT_EQ(ConvertDoneLine(c.in, c.out, c.seconds), c.convert);
  }
  // Members of a foreign archive left out are counted in the final line.
  LeftOutTally three;
  three.Add(kSecondEntry, 3);
  EXPECT_EQ(DoneStart({}), "Done: ");
  EXPECT_EQ(ConvertDoneLine(1000, 500, 0.5, three),
            "Done, 3 files left out: 1000 bytes -> 500 bytes (50.0%), every file checked, in 0.50 s");
}

// What a job left out is said by kind in its final line and by reason in a
// line each, of one or of several: a summary, not only one note per member
// above it.
TEST(SizeTexts, WhatWasLeftOutIsCountedByKindAndReason) {
  struct Case {
    std::vector<std::pair<const LeftOutReason*, uint64_t>> added;
    const char* done_start;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {{}, "Done: ", {}},
      {{{&kOutside, 378}},
       "Done, 378 links not restored: ",
       {"378 links not restored: they point outside the folder"}},
      {{{&kOutside, 1}}, "Done, 1 link not restored: ", {"1 link not restored: it points outside the folder"}},
      {{{&kSecondEntry, 1}, {&kOutside, 2}, {&kInTheWay, 1}, {&kSecondEntry, 1}},
       "Done, 2 files left out, 3 links not restored: ",
       {"2 files left out: second entries of a name", "2 links not restored: they point outside the folder",
        "1 link not restored: a folder of that name is in the way"}},
  };
  for (const Case& c : cases) {
    LeftOutTally tally;
    for (const auto& [reason, count] : c.added) tally.Add(*reason, count);
    EXPECT_EQ(DoneStart(tally), c.done_start);
    EXPECT_EQ(LeftOutLines(tally), c.lines) << c.done_start;
  }
}

// The files a stopped or cancelled extraction wrote stay where they are:
// one of them was "they" ("Stopped after 1 file (they stay in out)").
TEST(SizeTexts, TheFilesThatStayAreOneOrMore) {
  EXPECT_EQ(ExtractStoppedLine(1, "out"), "Stopped after 1 file (it stays in out)");
  EXPECT_EQ(ExtractStoppedLine(2, "out"), "Stopped after 2 files (they stay in out)");
  EXPECT_EQ(ExtractStoppedLine(0, "out"), "No files were written");
  EXPECT_EQ(StayIn(1, "out"), "(it stays in out)");
  EXPECT_EQ(StayIn(3, "out"), "(they stay in out)");
}

}  // namespace
}  // namespace kzel::gui
