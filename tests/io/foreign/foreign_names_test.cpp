// The name rules of foreign archives, the probe's verdict over the first
// header and the translation of libarchive's password messages.
#include <gtest/gtest.h>

#include "io/foreign/foreign_archive.hpp"
#include "io/foreign/foreign_handle.hpp"

namespace kzel {
namespace {

// Any step that is exactly ".." refuses the whole name, even where it would stay inside: "a/../b"
// gives "". Dots within a longer step are ordinary characters, so "..." and "a..b/c" pass.
// Backslashes separate steps too, which is why "dir/..\x" is refused.
TEST(ForeignNames, CleanForeignName) {
  const struct {
    const char* path;
    const char* clean;
  } cases[] = {
      {"a/b", "a/b"},         {"./a//b/", "a/b"},   {"/etc/x", "etc/x"},
      {"a\\b\\c", "a/b/c"},   {"a/./b", "a/b"},     {"a/../b", ""},
      {"../x", ""},           {"..", ""},           {"c:d", "c:d"},
      {"C:\\win\\x", "C:/win/x"}, {".", ""},          {"", ""},
      {"...", "..."},         {"a..b/c", "a..b/c"}, {"dir/..\\x", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(CleanForeignName(c.path), c.clean) << c.path;
  // A null path gives the same empty result as a refused name.
  EXPECT_EQ(CleanForeignName(nullptr), "");
}

TEST(ForeignNames, WhyANameCannotBePlaced) {
  // Only a name that climbs out leaves the destination; one whose ".."
  // stays inside is refused for what it is.
  const struct {
    const char* path;
    // Depth tells the two refusals apart. "a/b/../../c" runs 1, 2, 1, 0, 1 and stays inside, so it
    // is kUpStep; "a/../../x" falls below 0 and is kLeaves. A name with nothing left, such as
    // "./", counts as kLeaves too.
    ForeignNameFault fault;
  } cases[] = {
      {"a/b", ForeignNameFault::kNone},        {"cur/x:2,S", ForeignNameFault::kNone},
      {"ok/../ok2.txt", ForeignNameFault::kUpStep}, {"a/b/../../c", ForeignNameFault::kUpStep},
      {"x/..", ForeignNameFault::kUpStep},     {"a/../../x", ForeignNameFault::kLeaves},
      {"../x", ForeignNameFault::kLeaves},     {"..", ForeignNameFault::kLeaves},
      {"./", ForeignNameFault::kLeaves},       {"", ForeignNameFault::kLeaves},
      {nullptr, ForeignNameFault::kLeaves},
  };
  for (const auto& c : cases) {
    // Filled beforehand so that a refusal must clear the name, not merely leave it alone.
    std::string name = "stale";
    EXPECT_EQ(CleanForeignName(c.path, &name), c.fault) << (c.path ? c.path : "null");
    // Both forms must agree: an accepted name is the one-argument result, a refused one is empty.
    EXPECT_EQ(name, c.fault == ForeignNameFault::kNone ? CleanForeignName(c.path) : "");
  }
}

// The suffix is matched whatever its case, and only at the end. ".gz" stays whole, since stripping
// it would leave no name.
TEST(ForeignNames, StripCompressionSuffix) {
  const struct {
    const char* name;
    const char* after;
    bool stripped;
  } cases[] = {
      {"a.gz", "a", true},   {"a.TGZ", "a.TGZ", false}, {"a.tar.BZ2", "a.tar", true},
      {"x.xz", "x", true},   {"x.lzma", "x", true},     {"x.zst", "x", true},
      {"x.Z", "x", true},    {"x.lz", "x", true},       {".gz", ".gz", false},
      {"gz", "gz", false},   {"a.zip", "a.zip", false}, {"a.gz.txt", "a.gz.txt", false},
      {"x.lz4", "x", true},
  };
  for (const auto& c : cases) {
    // The name is edited in place, so each case works on a copy; when the result is false the copy
    // must come back unchanged.
    std::string name = c.name;
    EXPECT_EQ(StripCompressionSuffix(name), c.stripped) << c.name;
    EXPECT_EQ(name, c.after);
  }
}

// The folder goes first, at either kind of slash, then one compression suffix. Where none comes
// off, ".out" is added, so the result still differs from the archive's own name.
TEST(ForeignNames, SingleStreamName) {
  EXPECT_EQ(SingleStreamName("/data/notes.txt.gz"), "notes.txt");
  EXPECT_EQ(SingleStreamName("x.bin"), "x.bin.out");
  EXPECT_EQ(SingleStreamName("dir\\blob.XZ"), "blob");
  EXPECT_EQ(SingleStreamName(".gz"), ".gz.out");
  EXPECT_EQ(SingleStreamName("log.txt.lz4"), "log.txt");
}

// The folder is kept as written. "backup.zip.gz" loses both suffixes, while "notes.txt.xz" loses
// only the last, because ".txt" names no archive.
TEST(ForeignNames, ConvertedArchiveName) {
  const struct {
    const char* path;
    const char* converted;
  } cases[] = {
      {"dir/x.tgz", "dir/x.zel"},        {"y.lz", "y.zel"},
      {".gz", ".gz.zel"},                {"/data/src.tar.gz", "/data/src.zel"},
      {"photos.ZIP", "photos.zel"},      {"backup.zip.gz", "backup.zel"},
      {"notes.txt.xz", "notes.txt.zel"}, {"a.b.c", "a.b.c.zel"},
      {"lib.jar", "lib.zel"},            {"pkg.nupkg", "pkg.zel"},
      {"C:\\in\\x.7z", "C:\\in\\x.zel"}, {"libz.a", "libz.zel"},
      {"x.tar.lz4", "x.zel"},
  };
  for (const auto& c : cases) EXPECT_EQ(ConvertedArchiveName(c.path), c.converted) << c.path;
}

TEST(ForeignNames, ProbeVerdict) {
  // An entry counts unless only the raw format took the bytes; a failure
  // counts only when the headers themselves need a password.
  EXPECT_TRUE(ProbeVerdict(HeaderRead::kEntry, false, 1, ""));
  // The raw flag alone does not refuse: with a third argument of 2 the entry counts, with 1 it
  // does not.
  EXPECT_TRUE(ProbeVerdict(HeaderRead::kEntry, true, 2, ""));
  EXPECT_FALSE(ProbeVerdict(HeaderRead::kEntry, true, 1, ""));
  EXPECT_FALSE(ProbeVerdict(HeaderRead::kEnd, false, 1, ""));
  // Only the text differs between these two failures, so the verdict hangs on this wording, the
  // same that ForeignError gives for a missing password.
  EXPECT_TRUE(ProbeVerdict(HeaderRead::kFailed, false, 1,
                           "the archive is encrypted: it needs a password"));
  EXPECT_FALSE(ProbeVerdict(HeaderRead::kFailed, false, 1, "Truncated input file"));
}

TEST(ForeignNames, ForeignErrorTranslatesPasswordMessages) {
  const struct {
    const char* libarchive;
    // When set, decoding failures read as a wrong password; messages about a missing password or
    // unsupported encryption keep their own translation.
    bool encrypted_data;
    const char* ours;
  } cases[] = {
      {"Passphrase required for this entry", false, "the archive is encrypted: it needs a password"},
      {"Incorrect passphrase", false, "wrong password"},
      {"Truncated ZIP file data", false, "Truncated ZIP file data"},
      // A wrong password that got past a one-byte check fails as damaged data.
      {"ZIP decompression failed (-3)", true, "wrong password"},
      {"ZIP bad CRC", true, "wrong password"},
      {"ZIP decompression failed (-3)", false, "ZIP decompression failed (-3)"},
      {"Passphrase required for this entry", true, "the archive is encrypted: it needs a password"},
      // 7z encryption, which libarchive cannot undo: no password is wrong.
      {"The file content is encrypted, but currently not supported", true, kUnreadableEncryption},
      {"The archive header is encrypted, but currently not supported", false, kUnreadableEncryption},
  };
  for (const auto& c : cases) {
    ForeignHandle handle(archive_read_new());
    // The text goes through "%s" so that a percent sign in it could not be taken for a format.
    archive_set_error(handle.get(), -1, "%s", c.libarchive);
    EXPECT_EQ(ForeignError(handle.get(), c.encrypted_data), c.ours) << c.libarchive;
  }
  // With no error set there is no text to translate, so a fixed one stands in.
  ForeignHandle fresh(archive_read_new());
  EXPECT_EQ(ForeignError(fresh.get()), "cannot read it");
}

TEST(ForeignNames, UnsupportedMethodNamesWhatLibarchiveCannotDecode) {
  // libarchive tells of a method it lacks in its text alone.
  const struct {
    const char* libarchive;
    // Without a name of its own here, a codec is given by its ID, as in "codec 30401". A text cut
    // before its closing bracket yields nothing.
    const char* method;  // "" when the text tells of none
  } cases[] = {
      {"Unsupported ZIP compression method (9: deflation-64-bit)", "deflate64"},
      {"Unsupported ZIP compression method (6: imploded)", "implode"},
      {"Unsupported ZIP compression method (97: wav-pack)", "wav-pack"},  // libarchive's name
      {"Unknown codec ID: 40109", "deflate64"},
      {"Unexpected codec ID: a", "arm64"},
      {"Unknown codec ID: 30401", "codec 30401"},
      {"Unsupported ZIP compression method (9", ""},
      {"ZIP decompression failed (-3)", ""},
      {"Truncated ZIP file data", ""},
  };
  for (const auto& c : cases) {
    ForeignHandle handle(archive_read_new());
    archive_set_error(handle.get(), -1, "%s", c.libarchive);
    EXPECT_EQ(UnsupportedMethod(handle.get()), c.method) << c.libarchive;
  }
  // A handle without an error must read as naming no method.
  ForeignHandle fresh(archive_read_new());
  EXPECT_EQ(UnsupportedMethod(fresh.get()), "");
}

}  // namespace
}  // namespace kzel
