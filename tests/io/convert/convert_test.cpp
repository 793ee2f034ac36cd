// Conversion of foreign archives into checked archives: both ways of
// holding the foreign files (memory and the spill folder), what is left
// behind on success, failure and cancel, encryption, the recovery record,
// the check that removes a differing result, the progress count, and the
// spill folder against a second conversion or a swap.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pthread.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>

#include "engine/archive/archive_reader.hpp"
#include "engine/crypt/decrypting_source.hpp"
#include "support/open_and_decompress.hpp"
#include "io/disk/archive_files.hpp"
#include "io/convert/convert_archive.hpp"
#include "io/convert/convert_spill.hpp"
#include "io/disk/disk_reader.hpp"
#include "io/disk/disk_writer.hpp"
#include "io/exchange_names.hpp"
#include "io/common/file_helpers.hpp"
#include "io/flock_refused.hpp"
#include "io/foreign_fixtures.hpp"
#include "io/io_test_folder.hpp"
#include "support/recording_writer.hpp"
#include "support/test_support.hpp"

namespace kzel {
namespace {

namespace fs = std::filesystem;

Settings ConvertSettings(std::atomic<uint64_t>* progress = nullptr,
                         const std::atomic<bool>* cancel = nullptr) {
  Settings settings;
  settings.tier = FindTier("balanced");
  settings.threads = 2;
  settings.progress = progress;
  settings.cancel = cancel;
  return settings;
}

// settings with the conversion's memory budget set as the variable would.
Settings WithMemory(Settings settings, const char* memory) {
  settings.knobs.convert_memory = memory;
  return settings;
}

// One conversion's answer and what it filled.
struct Conversion {
  bool ok = false;
  std::string error;
  ForeignReport report;
  ArchiveInfo info;
};

Conversion Convert(const fs::path& source, const fs::path& out,
                   const Settings& settings = ConvertSettings(), const std::string& password = "",
                   std::atomic<uint64_t>* expected = nullptr) {
  Conversion c;
  c.ok = ConvertArchive(source.string(), out.string(), settings, password, &c.report, &c.info,
                        &c.error, expected);
  return c;
}

// A zip of a small tree with text, random bytes, an empty file, an empty
// folder and a link; password: encrypted with it.
fs::path MakeZip(const fs::path& dir, size_t random_bytes = 100000,
                 const std::string& password = "") {
  const fs::path src = dir / "src";
  test::WriteFileBytes(src / "a.txt", test::TextBytes(200000, 3));
  test::WriteFileBytes(src / "d/r.bin", test::RandomBytes(random_bytes, 4));
  test::WriteFileBytes(src / "d/empty", std::string());
  fs::create_directories(src / "d/e");
  fs::create_symlink("../a.txt", src / "d/link");
  std::vector<std::string> argv = {"bsdtar", "-c", "-f", (dir / "in.zip").string(), "--format", "zip"};
  if (!password.empty()) {
    argv.insert(argv.end(), {"--options", "zip:encryption=aes256", "--passphrase", password});
  }
  argv.insert(argv.end(), {"a.txt", "d"});
  EXPECT_TRUE(test::RunTool(argv, src));
  return dir / "in.zip";
}

std::vector<std::string> Contents(const std::string& path, const std::string& password = "") {
  return test::ArchiveContents(path, password);
}

// What the source tree holds, in the form of Contents.
std::vector<std::string> SourceContents(const fs::path& dir) { return test::TreeContents(dir / "src"); }

// Everything in dir apart from the source tree.
std::vector<std::string> LeftBeside(const fs::path& dir) {
  std::vector<std::string> out;
  for (const std::string& name : test::ListTree(dir))
    if (name != "src" && name.rfind("src/", 0) != 0) out.push_back(name);
  return out;
}

TEST(Convert, MemoryAndSpillFolderMakeTheSameCheckedArchive) {
  for (const char* memory : {"-1", "0", "1000", "junk"}) {
    SCOPED_TRACE(memory);
    test::TempFolder tmp;
    const fs::path zip = MakeZip(tmp.path());
    const std::string out = (tmp / "out.zel").string();
    std::atomic<uint64_t> expected{0};
    const Conversion c = Convert(zip, out, WithMemory(ConvertSettings(), memory), "", &expected);
    ASSERT_TRUE(c.ok) << c.error;
    EXPECT_EQ(c.report.files, 3u);
    EXPECT_EQ(c.report.folders, 2u);
    EXPECT_EQ(c.report.links, 1u);
    EXPECT_EQ(c.report.bytes, 300000u);
    EXPECT_EQ(expected.load(), 300000u);
    EXPECT_EQ(c.info.entries.size(), 6u);
    EXPECT_EQ(Contents(out), SourceContents(tmp.path()));
    EXPECT_EQ(LeftBeside(tmp.path()), (std::vector<std::string>{"in.zip", "out.zel"}));
  }
}

TEST(Convert, TheSpillFolderIsUsedOnlyWhenFileDataExceedsTheBudget) {
  // A folder of the spill folder's name that a conversion did not make is
  // never deleted: a conversion that would need it refuses to run, one
  // that stays in memory does not touch it.
  const Settings spill = WithMemory(ConvertSettings(), "0");
  test::TempFolder tmp;
  const std::string out = (tmp / "out.zel").string();
  test::WriteFileBytes(tmp / "out.zel.kzel-convert/mine.txt", std::string("keep me"));

  test::WriteFileBytes(tmp / "empty.tar",
                       test::MakeTar({test::Folder("d"), test::File("d/nothing", "")}));
  const Conversion in_memory = Convert(tmp / "empty.tar", out, spill);
  EXPECT_TRUE(in_memory.ok) << in_memory.error;
  EXPECT_TRUE(fs::exists(out));

  test::WriteFileBytes(tmp / "data.tar", test::MakeTar({test::File("f", "some data")}));
  const Conversion spilled = Convert(tmp / "data.tar", out, spill);
  EXPECT_FALSE(spilled.ok);
  EXPECT_EQ(spilled.error, "the folder " + out +
                       ".kzel-convert is in the way and was not made by a conversion: move it "
                       "away or remove it");
  EXPECT_EQ(test::ReadFileBytes(tmp / "out.zel.kzel-convert/mine.txt"), "keep me");

  // A file at its name was called "the folder".
  const std::string other = (tmp / "other.zel").string();
  test::WriteFileBytes(tmp / "other.zel.kzel-convert", std::string("a file"));
  const Conversion blocked = Convert(tmp / "data.tar", other, spill);
  EXPECT_FALSE(blocked.ok);
  EXPECT_EQ(blocked.error, "cannot make the folder " + other +
                               ".kzel-convert: a file of that name is in the way (move it away or remove it)");
  EXPECT_EQ(test::ReadFileBytes(tmp / "other.zel.kzel-convert"), "a file");
}

TEST(Convert, ALeftoverSpillFolderOfAnEarlierConversionIsReplaced) {
  test::TempFolder tmp;
  const fs::path stale = tmp / "out.zel.kzel-convert";
  test::WriteFileBytes(stale / kSpillMarkName, std::string(kSpillMarkText));
  test::WriteFileBytes(stale / "files/old/file", std::string("from a run that died"));
  test::WriteFileBytes(tmp / "data.tar", test::MakeTar({test::File("f", "some data")}));
  const Conversion c = Convert(tmp / "data.tar", tmp / "out.zel", WithMemory(ConvertSettings(), "0"));
  ASSERT_TRUE(c.ok) << c.error;
  EXPECT_EQ(test::ListTree(tmp.path()), (std::vector<std::string>{"data.tar", "out.zel"}));
}

TEST(Convert, AWrongPasswordCreatesNoFile) {
  test::TempFolder tmp;
  const fs::path zip = MakeZip(tmp.path(), 1000, "secret");
  const Conversion c = Convert(zip, tmp / "out.zel", ConvertSettings(), "wrong");
  EXPECT_FALSE(c.ok);
  EXPECT_EQ(c.error, "a.txt: wrong password");
  EXPECT_EQ(LeftBeside(tmp.path()), std::vector<std::string>{"in.zip"});
}

TEST(Convert, WithAPasswordTheNewArchiveIsEncrypted) {
  test::TempFolder tmp;
  const fs::path zip = MakeZip(tmp.path(), 1000, "secret");
  const std::string out = (tmp / "out.zel").string();
  const Conversion c = Convert(zip, out, ConvertSettings(), "secret");
  ASSERT_TRUE(c.ok) << c.error;
  EXPECT_EQ(c.report.encrypted, 2u);  // the empty file is stored in the clear
  FileArchiveSource file(out, false);
  EXPECT_TRUE(IsEncryptedArchive(file));
  EXPECT_EQ(Contents(out, "secret"), SourceContents(tmp.path()));
}

// The name an open stream's file has now.
std::string NameOf(FILE* file) {
  char link[64], target[4096] = {};
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fileno(file));
  return ::readlink(link, target, sizeof target - 1) > 0 ? target : "";
}

bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// The cancel flag a conversion's own file calls set: at its first write
// (the new archive's header, once the compression has begun), or at the
// first read of the partial file (the check).  The calls themselves act at
// once, so the cancel comes at that moment whatever the machine's load,
// where a thread watching for it could come after the stage's end.
std::atomic<std::atomic<bool>*> cancel_at_write{nullptr};
std::atomic<std::atomic<bool>*> cancel_at_check{nullptr};

size_t WriteThenCancel(const void* data, size_t size, size_t count, FILE* file) {
  if (std::atomic<bool>* cancel = cancel_at_write.exchange(nullptr)) *cancel = true;
  return SystemFileCalls().fwrite(data, size, count, file);
}

size_t ReadThenCancel(void* dst, size_t size, size_t count, FILE* file) {
  if (EndsWith(NameOf(file), ".partial")) {
    if (std::atomic<bool>* cancel = cancel_at_check.exchange(nullptr)) *cancel = true;
  }
  return SystemFileCalls().fread(dst, size, count, file);
}

TEST(Convert, CancelAtAnyStageLeavesTheOldDestination) {
  // The new archive is checked under its partial name, so a cancel during
  // the check too leaves the file it was to replace byte for byte.
  enum Stage { kReading, kCompressing, kChecking };
  for (const Stage stage : {kReading, kCompressing, kChecking}) {
    SCOPED_TRACE(stage);
    test::TempFolder tmp;
    const fs::path zip = MakeZip(tmp.path(), 8 << 20);
    const std::string out = (tmp / "out.zel").string();
    test::WriteFileBytes(out, std::string("an older archive"));
    std::atomic<bool> cancel{stage == kReading};
    FileCalls calls = SystemFileCalls();
    calls.fwrite = WriteThenCancel;
    calls.fread = ReadThenCancel;
    cancel_at_write = stage == kCompressing ? &cancel : nullptr;
    cancel_at_check = stage == kChecking ? &cancel : nullptr;
    SetFileCallsForTests(&calls);
    const Conversion c = Convert(zip, out, ConvertSettings(nullptr, &cancel), "");
    SetFileCallsForTests(nullptr);
    EXPECT_EQ(cancel_at_write.exchange(nullptr), nullptr) << "nothing was written";
    EXPECT_EQ(cancel_at_check.exchange(nullptr), nullptr) << "the partial file was never checked";
    EXPECT_FALSE(c.ok);
    EXPECT_EQ(c.error, "cancelled");
    EXPECT_TRUE(test::ReadFileBytes(out) == "an older archive") << fs::file_size(out) << " bytes";
    EXPECT_EQ(LeftBeside(tmp.path()), (std::vector<std::string>{"in.zip", "out.zel"}));
  }
}

TEST(Convert, RecoveryRecordFollowsTheSettings) {
  for (const int percent : {0, 5}) {
    test::TempFolder tmp;
    const fs::path zip = MakeZip(tmp.path());
    const std::string out = (tmp / "out.zel").string();
    Settings settings = ConvertSettings();
    settings.recovery_percent = percent;
    const Conversion c = Convert(zip, out, settings);
    ASSERT_TRUE(c.ok) << c.error;
    FileArchiveSource file(out, false);
    EXPECT_EQ(file.recovery_percent(), static_cast<uint32_t>(percent));
  }
}

TEST(Convert, ACheckThatFindsADifferenceRemovesTheArchive) {
  test::TempFolder tmp;
  const fs::path zip = MakeZip(tmp.path());
  const std::string out = (tmp / "out.zel").string();
  const Conversion c = Convert(zip, out);
  ASSERT_TRUE(c.ok) << c.error;
  const std::vector<Entry>& entries = c.info.entries;
  // The reference the check compares with, one byte of a.txt changed.
  std::string error;
  test::MapReader reference;
  test::RecordingWriter decoded;
  FileArchiveSource file(out, false);
  ASSERT_TRUE(test::OpenAndDecompress(file, decoded, {.threads = 1, .error = &error})) << error;
  for (const auto& [index, bytes] : decoded.committed) reference.files[index] = bytes;
  size_t changed = 0;
  while (entries[changed].name != "a.txt") ++changed;
  reference.files[changed][1000] ^= 1;
  // The same archive written again through a sink, as a conversion does.
  const std::string again = (tmp / "again.zel").string();
  {
    FileArchiveSink sink(again);
    const std::string bytes = test::ReadFileBytes(out);
    ASSERT_TRUE(sink.Write(bytes.data(), bytes.size()) && sink.Finish());
    EXPECT_FALSE(CheckConvertedArchive(sink, again, "", reference, entries, ConvertSettings(), &error));
    EXPECT_EQ(error, "the check of " + again + " failed, so it was removed: MISMATCH in a.txt");
  }
  EXPECT_FALSE(fs::exists(again + ".partial"));
  EXPECT_FALSE(fs::exists(again));

  const std::string nowhere = (tmp / "no/such/folder/out.zel").string();
  const FileArchiveSink unopened(nowhere);
  EXPECT_FALSE(CheckConvertedArchive(unopened, nowhere, "", reference, entries, ConvertSettings(), &error));
  EXPECT_EQ(error, "the check of " + nowhere + " failed, so it was removed: cannot open " + nowhere);
}

// The check read the new archive by its partial name and, failing (a
// cancel included), removed that name: a file another process had moved
// there in the meantime was deleted, and the file the sink wrote was left
// under the other name.  Here a user's file is exchanged with the partial
// file at the check's first read, and the user cancels.
std::atomic<bool> check_cancel{false};
std::atomic<bool> swapped{false};
std::string partial_name, user_name;

size_t SwapAtTheFirstReadOfThePartialFile(void* dst, size_t size, size_t count, FILE* file) {
  if (NameOf(file) == partial_name && !swapped.exchange(true)) {
    test::Exchange(partial_name, user_name);
    check_cancel = true;
  }
  return SystemFileCalls().fread(dst, size, count, file);
}

TEST(Convert, ACheckThatFailsLeavesAFileMovedInAtThePartialName) {
  for (const char* memory : {"-1", "0"}) {
    SCOPED_TRACE(memory);
    test::TempFolder tmp;
    const fs::path folder = fs::canonical(tmp.path());
    const fs::path archive = folder / "s.tar";
    test::WriteFileBytes(archive, test::MakeTar({test::File("a.txt", std::string(5000, 'a'))}));
    const fs::path out = folder / "out.zel";
    partial_name = out.string() + ".partial";
    user_name = (folder / "thesis.txt").string();
    tmp.Write("thesis.txt", "years of work\n");
    check_cancel = false;
    swapped = false;
    FileCalls calls = SystemFileCalls();
    calls.fread = SwapAtTheFirstReadOfThePartialFile;
    SetFileCallsForTests(&calls);
    Settings settings = test::FastConvertSettings(memory);
    settings.cancel = &check_cancel;
    const Conversion c = Convert(archive, out, settings);
    SetFileCallsForTests(nullptr);
    ASSERT_TRUE(swapped.load());
    EXPECT_FALSE(c.ok);
    EXPECT_EQ(c.error, "cancelled");
    EXPECT_EQ(test::ReadText(partial_name), "years of work\n") << "the file moved in was removed";
    EXPECT_FALSE(fs::exists(out));
  }
}

TEST(Convert, FailuresNameTheirCause) {
  test::TempFolder tmp;
  const fs::path zip = MakeZip(tmp.path(), 1000);
  const std::string unwritable = (tmp / "no/such/folder/out.zel").string();
  const Conversion c = Convert(zip, unwritable);
  EXPECT_FALSE(c.ok);
  EXPECT_EQ(c.error, "cannot write " + unwritable + ": no such file or directory");

  // A damaged gzip stream: libarchive's own message, and no file.
  test::WriteFileBytes(tmp / "g", test::TextBytes(100000));
  ASSERT_TRUE(test::RunTool({"gzip", "g"}, tmp.path()));
  fs::resize_file(tmp / "g.gz", fs::file_size(tmp / "g.gz") / 2);
  const Conversion damaged = Convert(tmp / "g.gz", tmp / "g.zel");
  EXPECT_FALSE(damaged.ok);
  EXPECT_FALSE(damaged.error.empty());
  EXPECT_FALSE(fs::exists(tmp / "g.zel"));
  EXPECT_FALSE(fs::exists(tmp / "g.zel.partial"));
}

// A source that sits at the new archive's partial name (in.zip copied to
// out.zel.partial, converted into out.zel) was taken over as a partial
// file a killed job left: read, then emptied, written and renamed onto
// out.zel under "Done".  It is the user's: the job fails naming it, through
// memory or the spill folder, and it stays as it was.
TEST(Convert, ASourceAtThePartialFilesNameIsNeverTakenOver) {
  for (const char* memory : {"-1", "0"}) {
    SCOPED_TRACE(memory);
    test::TempFolder tmp;
    const fs::path source = tmp / "out.zel.partial";
    fs::copy_file(MakeZip(tmp.path(), 1000), source);
    const std::string bytes = test::ReadFileBytes(source);
    const Conversion c = Convert(source, tmp / "out.zel", WithMemory(ConvertSettings(), memory));
    EXPECT_FALSE(c.ok);
    EXPECT_EQ(c.error, source.string() +
                           " is in the way of the archive being written: it is one of the inputs (rename it, or "
                           "write the archive under another name)");
    EXPECT_TRUE(test::ReadFileBytes(source) == bytes) << "the source was changed";
    EXPECT_FALSE(fs::exists(tmp / "out.zel"));
  }
}

// A conversion onto a file system without locks (NFS without its lock
// daemon) failed "cannot write out.zel: no locks available" and left an
// empty out.zel.partial.  It now writes unlocked, through memory or the
// spill folder; a lock that fails otherwise refuses.  The spill folder it
// made goes (no conversion takes over a folder without its mark); the
// partial file it made stays empty, as no lock tells that no other job
// took it over.
TEST(Convert, AFileSystemWithoutLocksConvertsAndALockFailureRefuses) {
  for (const char* memory : {"-1", "0"}) {
    for (const int code : {ENOLCK, EIO}) {
      SCOPED_TRACE(std::string(memory) + ", " + std::strerror(code));
      test::TempFolder tmp;
      const fs::path zip = MakeZip(tmp.path(), 1000);
      const std::string out = (tmp / "out.zel").string();
      Conversion c;
      {
        const test::FlockRefused refused(code);
        c = Convert(zip, out, WithMemory(ConvertSettings(), memory));
      }
      if (code == ENOLCK) {
        ASSERT_TRUE(c.ok) << c.error;
        EXPECT_EQ(Contents(out), SourceContents(tmp.path()));
        EXPECT_EQ(LeftBeside(tmp.path()), (std::vector<std::string>{"in.zip", "out.zel"}));
      } else {
        const bool spills = std::string(memory) == "0";
        EXPECT_FALSE(c.ok);
        EXPECT_EQ(c.error, spills ? "cannot make the folder " + out + ".kzel-convert: input/output error"
                                  : "cannot write " + out + ": input/output error");
        const std::vector<std::string> left =
            spills ? std::vector<std::string>{"in.zip"} : std::vector<std::string>{"in.zip", "out.zel.partial"};
        EXPECT_EQ(LeftBeside(tmp.path()), left);
      }
    }
  }
}

// On a file system without locks a spill folder already there (another
// conversion's, or one a crashed conversion left) was refused with the
// raw errno, "bad file descriptor" where NFS emulates locks.  It is left
// as it is, and the refusal says why and what to do.
TEST(Convert, ASpillFolderFoundOnAFileSystemWithoutLocksIsLeftWithAReason) {
  for (const int code : {ENOLCK, EOPNOTSUPP, EBADF}) {
    SCOPED_TRACE(std::strerror(code));
    test::TempFolder tmp;
    const fs::path folder = tmp / "out.zel.kzel-convert";
    test::WriteFileBytes(folder / kSpillMarkName, std::string(kSpillMarkText));
    test::WriteFileBytes(folder / "files/f", std::string("another conversion's"));
    test::WriteFileBytes(tmp / "data.tar", test::MakeTar({test::File("f", "some data")}));
    Conversion c;
    {
      const test::FlockRefused refused(code);
      c = Convert(tmp / "data.tar", tmp / "out.zel", WithMemory(ConvertSettings(), "0"));
    }
    EXPECT_FALSE(c.ok);
    EXPECT_EQ(c.error, "cannot make the folder " + folder.string() +
                           ": it is already there and this file system cannot lock it to tell "
                           "whether another conversion is using it (remove it if none is)");
    EXPECT_EQ(test::ReadFileBytes(folder / "files/f"), "another conversion's");
    EXPECT_FALSE(fs::exists(tmp / "out.zel"));
  }
}

// A tar of 20 files p/f00.txt ... p/f19.txt of 1000 to 1019 bytes, each
// byte `fill`: tars of other fills have the same names and sizes.
fs::path SameNamesTar(const fs::path& dir, const std::string& name, char fill) {
  std::vector<test::RawMember> members;
  for (int i = 0; i < 20; ++i) {
    char file[16];
    std::snprintf(file, sizeof file, "p/f%02d.txt", i);
    members.push_back(test::File(file, std::string(1000 + i, fill)));
  }
  test::WriteFileBytes(dir / name, test::MakeTar(members));
  return dir / name;
}

// Puts a conversion hook in force for one scope.
class HookInForce {
 public:
  explicit HookInForce(ConvertHook hook) : hook_(std::move(hook)) { SetConvertHookForTests(&hook_); }
  ~HookInForce() { SetConvertHookForTests(nullptr); }

 private:
  ConvertHook hook_;
};

TEST(Convert, ASecondConversionIntoTheSameDestinationLeavesTheFirstsSpillFolderAlone) {
  // The spill folder had no lock: a second conversion into the same
  // destination removed the first one's folder as a leftover and filled
  // it with its own files, which the first read by name and committed
  // under its own names with OK.  Here the first waits, once its folder is
  // made or filled, until the second has ended or holds its files.
  for (const ConvertMoment moment : {ConvertMoment::kSpillMade, ConvertMoment::kSpillFilled}) {
    for (const std::string password : {"", "secret"}) {
      SCOPED_TRACE(std::string(moment == ConvertMoment::kSpillMade ? "made" : "filled") +
                   (password.empty() ? "" : ", with a password"));
      test::TempFolder tmp;
      const fs::path first = SameNamesTar(tmp.path(), "x1.tar", '1');
      const fs::path second = SameNamesTar(tmp.path(), "x2.tar", '2');
      const Settings spill = WithMemory(ConvertSettings(), "0");
      ASSERT_TRUE(Convert(first, tmp / "alone.zel", spill, password).ok);
      const fs::path out = tmp / "conv.zel";

      std::mutex mutex;
      std::condition_variable changed;
      bool second_holds = false, second_ended = false, first_ended = false;
      Conversion other;
      std::thread runner;
      HookInForce hook([&](ConvertMoment at, const std::string& source) {
        std::unique_lock<std::mutex> lock(mutex);
        if (source == first.string() && at == moment && !runner.joinable()) {
          runner = std::thread([&] {
            other = Convert(second, out, spill, password);
            std::lock_guard<std::mutex> done(mutex);
            second_ended = true;
            changed.notify_all();
          });
          changed.wait(lock, [&] { return second_holds || second_ended; });
        } else if (source == second.string() && at == ConvertMoment::kSpillFilled) {
          second_holds = true;
          changed.notify_all();
          changed.wait(lock, [&] { return first_ended; });
        }
      });
      const Conversion mine = Convert(first, out, spill, password);
      {
        std::lock_guard<std::mutex> lock(mutex);
        first_ended = true;
        changed.notify_all();
      }
      ASSERT_TRUE(runner.joinable());
      runner.join();

      // The first conversion holds the folder: it keeps its own files, and
      // the second is refused before it touches anything.
      ASSERT_TRUE(mine.ok) << mine.error;
      EXPECT_EQ(Contents(out.string(), password), Contents((tmp / "alone.zel").string(), password));
      EXPECT_FALSE(other.ok);
      EXPECT_EQ(other.error, "cannot make the folder " + out.string() +
                                 ".kzel-convert: another conversion into the same destination is using it");
      EXPECT_FALSE(fs::exists(out.string() + ".kzel-convert"));
    }
  }
}

TEST(Convert, TheSpillFolderIsFilledThroughWhatItMade) {
  // The extraction into the spill folder opened "files" by its path: a
  // link put at that name sent the foreign archive's files into the
  // user's folder.  It writes through the folder made, whatever the name
  // leads to, and the read-back, which finds other files there, fails.
  test::TempFolder tmp;
  const fs::path tar = SameNamesTar(tmp.path(), "x1.tar", '1');
  tmp.Write("victim/keep.txt", "mine");
  const fs::path out = tmp / "conv.zel";
  const fs::path folder = out.string() + ".kzel-convert";
  HookInForce hook([&](ConvertMoment at, const std::string&) {
    if (at != ConvertMoment::kSpillMade) return;
    fs::rename(folder / "files", folder / "aside");
    fs::create_directory_symlink(tmp / "victim", folder / "files");
  });
  const Conversion c = Convert(tar, out, WithMemory(ConvertSettings(), "0"));
  EXPECT_FALSE(c.ok);
  EXPECT_EQ(c.error, "compression failed: cannot read p/f00.txt: no such file or directory");
  EXPECT_FALSE(fs::exists(tmp / "victim/p"));
  EXPECT_EQ(test::ReadText(tmp / "victim/keep.txt"), "mine");
  EXPECT_FALSE(fs::exists(out));
}

TEST(Convert, TheSpillFolderIsReadAndRemovedOnlyThroughWhatItMade) {
  // The spill folder was read and removed by name: a folder put in its
  // place was read as the conversion's files and then deleted, and a file
  // swapped inside was stored as the member.  Now the files are read
  // through the folder's descriptor with the identities the extraction
  // gave them, and only that folder is removed.
  enum Swap { kFolderRenamed, kFileReplaced, kFileRemoved };
  const struct {
    Swap swap;
    bool ok;
    std::string error;
  } cases[] = {
      {kFolderRenamed, true, ""},
      {kFileReplaced, false, "compression failed: p/f03.txt changed while it was read"},
      {kFileRemoved, false, "compression failed: cannot read p/f03.txt: no such file or directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.swap);
    test::TempFolder tmp;
    const fs::path tar = SameNamesTar(tmp.path(), "x1.tar", '1');
    const Settings spill = WithMemory(ConvertSettings(), "0");
    ASSERT_TRUE(Convert(tar, tmp / "alone.zel", spill).ok);
    const fs::path out = tmp / "conv.zel";
    const fs::path folder = out.string() + ".kzel-convert";
    const fs::path member = folder / "files/p/f03.txt";
    HookInForce hook([&](ConvertMoment at, const std::string&) {
      if (at != ConvertMoment::kSpillFilled) return;
      if (c.swap == kFolderRenamed) {
        // Another folder of the same layout, with the same names, takes
        // the name.
        fs::rename(folder, tmp / "moved");
        test::WriteFileBytes(folder / kSpillMarkName, std::string(kSpillMarkText));
        for (int i = 0; i < 20; ++i) {
          char file[32];
          std::snprintf(file, sizeof file, "files/p/f%02d.txt", i);
          test::WriteFileBytes(folder / file, std::string(1000 + i, 'x'));
        }
      } else {
        fs::rename(member, tmp / "f03.txt");
        if (c.swap == kFileReplaced) test::WriteFileBytes(member, std::string(1003, 'x'));
      }
    });
    const Conversion mine = Convert(tar, out, spill);
    EXPECT_EQ(mine.ok, c.ok) << mine.error;
    EXPECT_EQ(mine.error, c.error);
    if (c.swap == kFolderRenamed) {
      EXPECT_EQ(Contents(out.string()), Contents((tmp / "alone.zel").string()));
      // The folder in its place stays whole; the conversion's own folder
      // is emptied wherever it went.
      EXPECT_EQ(test::ReadFileBytes(folder / "files/p/f19.txt"), std::string(1019, 'x'));
      EXPECT_TRUE(fs::is_empty(tmp / "moved"));
    } else {
      EXPECT_FALSE(fs::exists(out));
    }
    // A file put in by another process is not the conversion's to remove:
    // it stays, and so does the folder holding it, named in the report.
    if (c.swap == kFileReplaced) {
      EXPECT_EQ(test::ReadFileBytes(member), std::string(1003, 'x'));
      EXPECT_EQ(mine.report.spill_left, folder.string());
    } else if (c.swap == kFileRemoved) {
      EXPECT_FALSE(fs::exists(folder));
      EXPECT_EQ(mine.report.spill_left, "");
    }
  }
}

// A user's folder or file exchanged, by a process of the same user, with
// one inside the spill folder after the extraction filled it: the clean-up
// emptied whatever the names inside then led to, and the user's files were
// gone.  It now takes only the folders the extraction made and the files
// it left in them; what was swapped in stays, with the spill folder around
// it, and the report names that folder.
TEST(Convert, AFolderOrFileSwappedIntoTheSpillFolderLosesNothing) {
  const struct {
    const char* swapped;  ///< below the spill folder's "files"
    const char* theirs;   ///< the user's, below the test folder
    const char* kept;     ///< where the user's file is afterwards, below "files"
    const char* error;    ///< the conversion's; empty: it succeeds
  } cases[] = {
      // made on the way to a member
      {"p/q", "victim/docs", "p/q/thesis.txt",
       "compression failed: cannot read p/q/r/deep.txt: no such file or directory"},
      // an empty folder of the archive
      {"e", "victim/docs", "e/thesis.txt", ""},
      // a member
      {"p/f01.txt", "victim/docs/thesis.txt", "p/f01.txt",
       "compression failed: p/f01.txt changed while it was read"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.swapped);
    test::TempFolder tmp;
    tmp.Write("victim/docs/thesis.txt", "years of work");
    test::WriteFileBytes(tmp / "in.tar",
                         test::MakeTar({test::File("p/f00.txt", std::string(1000, 'a')),
                                        test::File("p/f01.txt", std::string(1001, 'b')),
                                        test::File("p/q/r/deep.txt", "deep"), test::Folder("e")}));
    const fs::path out = tmp / "out.zel";
    const fs::path folder = out.string() + ".kzel-convert";
    HookInForce hook([&](ConvertMoment at, const std::string&) {
      if (at == ConvertMoment::kSpillFilled) test::Exchange(folder / "files" / c.swapped, tmp / c.theirs);
    });
    const Conversion mine = Convert(tmp / "in.tar", out, WithMemory(ConvertSettings(), "0"));
    EXPECT_EQ(mine.error, c.error);
    EXPECT_EQ(mine.ok, mine.error.empty());
    EXPECT_EQ(test::ReadFileBytes(folder / "files" / c.kept), "years of work");
    EXPECT_EQ(mine.report.spill_left, folder.string());
    // Without its mark no later conversion takes the folder over and
    // empties it.
    EXPECT_FALSE(fs::exists(folder / kSpillMarkName));
  }
}

// A leftover spill folder of a conversion that ended, with a user's folder
// or file exchanged into it after the check that found it stale: the
// removal emptied whatever the names inside then led to.  What goes now is
// what the check saw; the rest stays, and the folder, without its mark, is
// refused from then on.
TEST(Convert, ALeftoverSpillFolderLosesNothingSwappedInAfterItsCheck) {
  const struct {
    const char* swapped;  ///< below the leftover folder
    const char* theirs;   ///< the user's, below the test folder
    const char* kept;     ///< where the user's file is afterwards, below the leftover
  } cases[] = {
      {"files/old", "victim/docs", "files/old/thesis.txt"},
      {"files/old/file", "victim/docs/thesis.txt", "files/old/file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.swapped);
    test::TempFolder tmp;
    tmp.Write("victim/docs/thesis.txt", "years of work");
    const fs::path out = tmp / "out.zel";
    const fs::path stale = out.string() + ".kzel-convert";
    test::WriteFileBytes(stale / kSpillMarkName, std::string(kSpillMarkText));
    test::WriteFileBytes(stale / "files/old/file", std::string("from a run that died"));
    std::string error;
    {
      SpillFolder spill(out.string());
      EXPECT_FALSE(spill.Make(&error, [&] { test::Exchange(stale / c.swapped, tmp / c.theirs); }));
    }
    EXPECT_EQ(error, "cannot make the folder " + stale.string() +
                         ": an earlier conversion left it, and what is in it could not all be removed "
                         "(look inside before removing it)");
    EXPECT_EQ(test::ReadFileBytes(stale / c.kept), "years of work");
    test::WriteFileBytes(tmp / "data.tar", test::MakeTar({test::File("f", "some data")}));
    const Conversion again = Convert(tmp / "data.tar", out, WithMemory(ConvertSettings(), "0"));
    EXPECT_EQ(again.error, "the folder " + stale.string() +
                               " is in the way and was not made by a conversion: move it away or remove it");
    EXPECT_EQ(test::ReadFileBytes(stale / c.kept), "years of work");
  }
}

// A folder of the same file system mounted inside a leftover spill
// folder (a bind mount) has the device of its files: the look before the
// removal went into it, and the removal took the files it shows from
// where they live.  The look stops at any other mount, told apart by its
// mount's own number.
TEST(Convert, ALeftoverSpillFolderLeavesWhatIsMountedInsideIt) {
  test::TempFolder tmp;
  tmp.Write("elsewhere/thesis.txt", "years of work");
  const fs::path out = tmp / "out.zel";
  const fs::path stale = out.string() + ".kzel-convert";
  test::WriteFileBytes(stale / kSpillMarkName, std::string(kSpillMarkText));
  fs::create_directories(stale / "files/bound");
  if (::mount((tmp / "elsewhere").c_str(), (stale / "files/bound").c_str(), nullptr, MS_BIND, nullptr) != 0)
    GTEST_SKIP() << "mounting is not permitted here";
  std::string error;
  {
    SpillFolder spill(out.string());
    EXPECT_FALSE(spill.Make(&error));
  }
  ::umount2((stale / "files/bound").c_str(), MNT_DETACH);
  EXPECT_EQ(test::ReadFileBytes(tmp / "elsewhere/thesis.txt"), "years of work");
}

TEST(Convert, AFailureAfterTheReadShowsANameThatIsNotUtf8Escaped) {
  // Member names that are not UTF-8 are stored as the bytes they are, but a
  // message quoting one carried those bytes into the log as they were.
  test::TempFolder tmp;
  const std::string name = "bad\xff.txt";
  test::WriteFileBytes(tmp / "n.tar", test::MakeTar({test::File(name, std::string(1000, 'n'))}));
  const fs::path out = tmp / "n.zel";
  HookInForce hook([&](ConvertMoment at, const std::string&) {
    if (at == ConvertMoment::kSpillFilled)
      test::WriteFileBytes(out.string() + ".kzel-convert/files/" + name, std::string(1000, 'x'));
  });
  const Conversion c = Convert(tmp / "n.tar", out, WithMemory(ConvertSettings(), "0"));
  EXPECT_FALSE(c.ok);
  EXPECT_EQ(c.error, "compression failed: bad\\xFF.txt changed while it was read");
  EXPECT_FALSE(fs::exists(out));
}

// A user's file another process moved into the spill folder while the
// extraction filled it: the clean-up took every file it found in the
// extraction's folders once it had ended, deleted the user's file with
// them, and the conversion said OK.  It now takes only the files the
// extraction placed; the moved file stays, and so does the folder holding
// it, named in the report.
std::string moved_from, moved_to;
std::atomic<bool> moved_in{false};

// At the extraction's first temporary file (a bare number, made).
int MoveInAtTheFirstFile(int folder, const char* path, int flags, mode_t mode) {
  const bool temporary = (flags & O_CREAT) && *path && std::strspn(path, "0123456789") == std::strlen(path);
  if (temporary && !moved_in.exchange(true)) fs::rename(moved_from, moved_to);
  return SystemFileCalls().open_at(folder, path, flags, mode);
}

TEST(Convert, AFileMovedIntoTheSpillFolderWhileItFillsStays) {
  test::TempFolder tmp;
  test::WriteFileBytes(tmp / "in.tar", test::MakeTar({test::File("a.txt", std::string(5000, 'a'))}));
  const fs::path out = tmp / "out.zel";
  const fs::path folder = out.string() + ".kzel-convert";
  tmp.Write("thesis.txt", "years of work");
  moved_from = (tmp / "thesis.txt").string();
  moved_to = (folder / "files/thesis.txt").string();
  moved_in = false;
  FileCalls calls = SystemFileCalls();
  calls.open_at = MoveInAtTheFirstFile;
  SetFileCallsForTests(&calls);
  const Conversion c = Convert(tmp / "in.tar", out, WithMemory(ConvertSettings(), "0"));
  SetFileCallsForTests(nullptr);
  ASSERT_TRUE(moved_in.load());
  EXPECT_TRUE(c.ok) << c.error;
  EXPECT_EQ(test::ReadText(moved_to), "years of work");
  EXPECT_EQ(c.report.spill_left, folder.string());
}

// A folder of the spill folder swapped for a link to a user's folder
// between the extraction's end and the look at what it placed: the look,
// and the read, followed the link at every folder on the way, and the
// conversion took (and checked against) the user's file of the same size.
// What the extraction placed is known from its own record, so any other
// file reads as changed.
TEST(Convert, ASpillFileReachedThroughALinkSwappedInReadsAsChanged) {
  test::TempFolder tmp;
  tmp.Write("docs/x", "PRIVATE!\n");  // the member's size
  SpillFolder spill((tmp / "out.zel").string());
  std::string error;
  ASSERT_TRUE(spill.Make(&error)) << error;
  Entry member;
  member.name = "d/x";
  member.size = 9;
  const std::vector<Entry> entries = {member};
  {
    DiskWriter disk(spill.OpenFiles(), spill.files().string(), false);
    disk.KeepPlacedFiles();
    const std::string data = "original\n";
    ASSERT_TRUE(disk.BeginFile(0, member, &error) &&
                disk.Write(0, reinterpret_cast<const uint8_t*>(data.data()), data.size(), &error) &&
                disk.CloseFile(0, &error) && disk.CommitFile(0, &error) && disk.Finish(&error))
        << error;
    spill.NoteWritten(disk.FoldersMade(), disk.TakePlacedFiles());
  }
  fs::rename(spill.files() / "d", tmp / "d.moved");
  fs::create_directory_symlink(tmp / "docs", spill.files() / "d");
  const std::vector<FileIdentity> identities = spill.TakeIdentities(entries);
  const std::vector<fs::path> paths = {fs::path("files/d/x")};
  DiskReader reader(&paths, &identities, spill.descriptor());
  std::string read(9, '\0');
  EXPECT_FALSE(reader.ReadFile(0, 0, reinterpret_cast<uint8_t*>(read.data()), read.size())) << read;
  EXPECT_EQ(reader.ReadFailure(0, member.name), "d/x changed while it was read");
  fs::remove(spill.files() / "d");
}

// Someone removed the whole spill folder while the conversion ran: its
// clean-up found nothing at the folder's name and reported the folder as
// left, though nothing is.
TEST(Convert, ASpillFolderRemovedByAnotherProcessIsNotReportedAsLeft) {
  test::TempFolder tmp;
  const fs::path tar = SameNamesTar(tmp.path(), "x1.tar", '1');
  const fs::path out = tmp / "conv.zel";
  const fs::path folder = out.string() + ".kzel-convert";
  HookInForce hook([&](ConvertMoment at, const std::string&) {
    if (at == ConvertMoment::kSpillFilled) fs::remove_all(folder);
  });
  const Conversion c = Convert(tar, out, WithMemory(ConvertSettings(), "0"));
  EXPECT_FALSE(c.ok);
  EXPECT_EQ(c.error, "compression failed: cannot read p/f00.txt: no such file or directory");
  EXPECT_EQ(c.report.spill_left, "");
  EXPECT_FALSE(fs::exists(folder));
}

// A conversion's spill folder left by a removal cut short, which the mark
// was the first to leave: every later conversion into the destination
// refused it as "not made by a conversion".  The mark goes last, and a
// file moved aside for its unlink (also the mark itself) does not make the
// folder another's: the next conversion finishes the removal.  A mark
// moved aside while "files" stays is a removal that met something it did
// not make, and the folder stays refused.
TEST(Convert, ASpillFolderLeftByARemovalCutShortIsFinishedByTheNextConversion) {
  const std::string aside = ".kzel-removing-0123456789abcdef";
  const struct {
    const char* what;
    bool mark;               ///< the mark is there under its name
    bool files;              ///< "files" still holds a file
    const char* aside_text;  ///< of a file moved aside at the folder's top, if any
    bool finished;
  } cases[] = {
      {"files partly gone beside the mark", true, true, nullptr, true},
      {"only the mark left, moved aside", false, false, kSpillMarkText, true},
      {"nothing left: killed before the folder's own removal", false, false, nullptr, true},
      {"the mark moved aside, files left", false, true, kSpillMarkText, false},
      {"a file of someone else's moved aside beside the mark", true, true, "not the conversion's", false},
      {"files left without a mark", false, true, nullptr, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempFolder tmp;
    const fs::path stale = tmp / "out.zel.kzel-convert";
    fs::create_directories(stale);
    if (c.mark) test::WriteFileBytes(stale / kSpillMarkName, std::string(kSpillMarkText));
    if (c.files) {
      test::WriteFileBytes(stale / "files/old/file", std::string("from a run that died"));
      fs::create_directories(stale / "files/emptied");
    }
    if (c.aside_text) test::WriteFileBytes(stale / aside, std::string(c.aside_text));
    test::WriteFileBytes(tmp / "data.tar", test::MakeTar({test::File("f", "some data")}));
    const Conversion next = Convert(tmp / "data.tar", tmp / "out.zel", WithMemory(ConvertSettings(), "0"));
    if (c.finished) {
      ASSERT_TRUE(next.ok) << next.error;
      EXPECT_EQ(test::ListTree(tmp.path()), (std::vector<std::string>{"data.tar", "out.zel"}));
    } else {
      EXPECT_EQ(next.error, "the folder " + stale.string() +
                                " is in the way and was not made by a conversion: move it away or remove it");
      EXPECT_EQ(test::ReadFileBytes(stale / "files/old/file"), "from a run that died");
    }
  }
}

// Moves aside (the record of file calls' rename) as a process that dies
// right after its `cut`-th one made them: that one is made, the rest not;
// counted only while `active`.
struct MovesCut {
  static inline std::atomic<bool> active{false};
  static inline std::atomic<int> cut{0}, made{0};
  static int RenameAt2(int from_folder, const char* from, int to_folder, const char* to, unsigned flags) {
    if (active && ++made >= cut) {
      if (made == cut) ::renameat2(from_folder, from, to_folder, to, flags);
      errno = EIO;  // nothing more happens: the unlink of the file moved aside never comes
      return -1;
    }
    return ::renameat2(from_folder, from, to_folder, to, flags);
  }
};

// Whatever move of its spill folder's removal a conversion dies after, the
// next conversion into the same destination finishes that removal.
TEST(Convert, AConversionKilledWhileItRemovesItsSpillFolderLeavesItToTheNext) {
  FileCalls calls = SystemFileCalls();
  calls.rename_at2 = MovesCut::RenameAt2;
  const Settings spill = WithMemory(ConvertSettings(), "0");
  for (int cut = 1;; ++cut) {
    SCOPED_TRACE("cut after move " + std::to_string(cut));
    test::TempFolder tmp;
    test::WriteFileBytes(tmp / "in.tar",
                         test::MakeTar({test::File("f", "some data"), test::File("d/g", "more"),
                                        test::File("d/e/h", "deeper"), test::Folder("x")}));
    const fs::path out = tmp / "out.zel";
    MovesCut::cut = cut;
    MovesCut::made = 0;
    {
      // From the filled folder on, the only moves are the removal's.
      HookInForce hook([&](ConvertMoment at, const std::string&) {
        if (at == ConvertMoment::kSpillFilled) MovesCut::active = true;
      });
      SetFileCallsForTests(&calls);
      Convert(tmp / "in.tar", out, spill);
      SetFileCallsForTests(nullptr);
      MovesCut::active = false;
    }
    if (MovesCut::made < cut) {
      EXPECT_GT(cut, 4) << "the removal moved fewer files than the spill folder held";
      break;
    }
    ASSERT_TRUE(fs::exists(out.string() + ".kzel-convert"));
    const Conversion next = Convert(tmp / "in.tar", out, spill);
    ASSERT_TRUE(next.ok) << next.error;
    EXPECT_EQ(test::ListTree(tmp.path()), (std::vector<std::string>{"in.tar", "out.zel"}));
  }
}

// Makes `levels` nested folders "a" below `folder` (a path far past what
// the system takes in one name) and the file "f" in the deepest.
void MakeDeepTree(const fs::path& folder, int levels) {
  Descriptor at;
  ASSERT_TRUE(OpenFolder(folder, &at));
  for (int i = 0; i < levels; ++i) {
    Descriptor next;
    ASSERT_EQ(::mkdirat(at.get(), "a", 0700), 0);
    ASSERT_TRUE(OpenFolderIn(at.get(), "a", &next));
    at = std::move(next);
  }
  const Descriptor file(::openat(at.get(), "f", O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  ASSERT_TRUE(file.valid());
}

// Runs `job` on a thread of its own with a stack of `bytes`.
void RunWithStack(size_t bytes, std::function<void()> job) {
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, bytes);
  pthread_t thread;
  const auto run = [](void* of) -> void* {
    (*static_cast<std::function<void()>*>(of))();
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&thread, &attributes, run, &job), 0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attributes);
}

// A 36 KB tar whose one member lies 18,000 folders deep: the walks that
// noted and removed the spill folder's tree went down one call and one
// descriptor per level.  With room for that many descriptors a job
// thread's stack overflowed; with fewer the tree and the spill folder
// stayed; and either way every later conversion into the same destination
// met the tree again as a leftover.  Both the spill folder filled from
// such an archive and such a leftover now go whole.  A stack of 256 KiB
// stands for the job thread's 8 MiB (a tree 2,000 folders deep takes as
// much of it as one of 64,000 did of that), and 256 descriptors for the
// usual limit.
TEST(Convert, ATreeThousandsOfFoldersDeepNeitherCrashesNorStays) {
  GTEST_FLAG_SET(death_test_style, "fast");  // the child works in this test's folder
  constexpr int kLevels = 2000;
  enum Source { kDeepMember, kDeepLeftover };
  const struct {
    size_t stack;
    rlim_t descriptors;
  } limits[] = {{256 << 10, 20000}, {8 << 20, 256}};
  for (const Source source : {kDeepMember, kDeepLeftover}) {
    for (const auto& limit : limits) {
      SCOPED_TRACE(std::string(source == kDeepMember ? "member" : "leftover") + ", " +
                   std::to_string(limit.stack) + " bytes of stack, " + std::to_string(limit.descriptors) +
                   " descriptors");
      test::TempFolder tmp;
      const fs::path out = tmp / "out.zel";
      const fs::path folder = out.string() + ".kzel-convert";
      std::string name;
      for (int i = 0; i < kLevels; ++i) name += "a/";
      test::RawMember deep = test::File(source == kDeepMember ? name + "f" : "f", "hello\n");
      deep.pax_name = true;
      test::WriteFileBytes(tmp / "in.tar", test::MakeTar({deep}));
      if (source == kDeepLeftover) {
        test::WriteFileBytes(folder / kSpillMarkName, std::string(kSpillMarkText));
        fs::create_directory(folder / "files");
        MakeDeepTree(folder / "files", kLevels);
      }
      EXPECT_EXIT(
          {
            struct rlimit most;
            if (getrlimit(RLIMIT_NOFILE, &most) == 0) {
              most.rlim_cur = std::min(most.rlim_max, limit.descriptors);
              setrlimit(RLIMIT_NOFILE, &most);
            }
            RunWithStack(limit.stack, [&] {
              const Conversion c = Convert(tmp / "in.tar", out, WithMemory(ConvertSettings(), "0"));
              std::exit(c.report.spill_left.empty() ? 0 : 1);
            });
          },
          testing::ExitedWithCode(0), "");
      EXPECT_FALSE(fs::exists(folder));
      // What a failure leaves is past the length of one path name.
      if (fs::exists(folder)) {
        EXPECT_EQ(std::system(("rm -rf '" + folder.string() + "'").c_str()), 0);
      }
    }
  }
}

// A foreign archive of more members than the new archive's tables can hold
// was read whole, every member into memory or the spill folder, before the
// compression refused it.  The walk now stops as soon as the members taken
// pass what the tables may hold.  A lowered tables memory stands for the
// real one: 2,000 files of 200-byte names (some 620 KB of names and
// records) against 512 KiB (448 KiB for the tables) are refused part way,
// both held in memory and spilled, and leave nothing; against 2 MiB they
// convert.
TEST(Convert, AForeignArchiveOfMoreEntriesThanTheTablesHoldStopsEarly) {
  std::vector<test::RawMember> members;
  for (int i = 0; i < 2000; ++i) {
    const std::string number = std::to_string(i);
    members.push_back(test::File(number + "/" + std::string(200 - number.size() - 1, 'n'), "x"));
  }
  const struct {
    const char* memory;
    uint64_t tables_memory;
    bool converted;
  } cases[] = {
      {"-1", 512 << 10, false}, {"0", 512 << 10, false}, {"-1", 2 << 20, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.memory) + ", " + std::to_string(c.tables_memory));
    test::TempFolder tmp;
    test::WriteFileBytes(tmp / "many.zip", test::MakeZip(members));
    Settings settings = WithMemory(ConvertSettings(), c.memory);
    settings.tables_memory = c.tables_memory;
    const Conversion conversion = Convert(tmp / "many.zip", tmp / "out.zel", settings);
    ASSERT_EQ(conversion.ok, c.converted) << conversion.error;
    if (c.converted) {
      EXPECT_EQ(conversion.report.files, 2000u);
      continue;
    }
    EXPECT_EQ(conversion.error.rfind("too many files to store in one archive: ", 0), 0u)
        << conversion.error;
    EXPECT_NE(conversion.error.find("(at least "), std::string::npos) << conversion.error;
    EXPECT_NE(conversion.error.find(" vs 448 KiB)"), std::string::npos) << conversion.error;
    EXPECT_LT(conversion.report.files, 1500u);
    EXPECT_EQ(test::ListTree(tmp.path()), std::vector<std::string>{"many.zip"});
  }
}

TEST(Convert, TheMemoryBudgetIsCapped) {
  // A quarter of the memory, but never more than the cap: a 2 GiB member of
  // a small zip goes to the spill folder at the cap, not at 3 GB.
  const struct {
    const char* setting;
    uint64_t available, cap, budget;
  } cases[] = {
      {nullptr, 4000, 500, 500},         {nullptr, 1000, 500, 250},
      {nullptr, 0, 500, 0},              {"0", 4000, 500, 0},
      {"12345", 4000, 500, 12345},       {"-1", 4000, 500, UINT64_MAX},
      {"junk", 4000, 500, 0},            {nullptr, 24ull << 30, kConvertMemoryCap, 1ull << 30},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ConvertMemoryBudget(c.setting, c.available, c.cap), c.budget)
        << (c.setting ? c.setting : "none") << " " << c.available;
  }
}

TEST(Convert, ProgressCountsEveryPassOnce) {
  // Read, compression and check each count the foreign data once, also
  // when the read into memory overflowed and was done again on disk.
  for (const char* memory : {"-1", "150000"}) {
    SCOPED_TRACE(memory);
    test::TempFolder tmp;
    const fs::path zip = MakeZip(tmp.path());
    std::atomic<uint64_t> progress{0};
    const Conversion c = Convert(zip, tmp / "out.zel", WithMemory(ConvertSettings(&progress), memory));
    ASSERT_TRUE(c.ok) << c.error;
    EXPECT_EQ(progress.load(), 3 * c.report.bytes);
  }
}

}  // namespace
}  // namespace kzel
