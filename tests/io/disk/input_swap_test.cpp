// An input replaced after the scan, the way another local process could do
// it while a folder is compressed: a link to a file outside the inputs, a
// named pipe, a folder or another file in its place.  The reader refuses
// every one of them at once (nothing outside the inputs is read, nothing
// blocks), names the input, and a compression over it fails and leaves no
// partial archive.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "engine/compress/compress.hpp"
#include "io/disk/archive_files.hpp"
#include "io/disk/disk_reader.hpp"
#include "io/io_test_folder.hpp"

namespace kzel {
namespace {

namespace fs = std::filesystem;

enum class Swap { kLinkOutside, kPipe, kFolder, kOtherFile };

const char* NameOf(Swap swap) {
  switch (swap) {
    case Swap::kLinkOutside: return "a link to a file outside";
    case Swap::kPipe: return "a named pipe";
    case Swap::kFolder: return "a folder";
    case Swap::kOtherFile: return "another file";
  }
  return "";
}

const std::string kSecret = "root:the shadow file's first bytes\n";

// Puts `swap` at path.  The replacement is made beside it first and moved
// over it, so that "another file" cannot get the old file's inode back.
void SwapIn(Swap swap, const fs::path& path, const fs::path& outside) {
  const fs::path beside = path.string() + ".new";
  switch (swap) {
    case Swap::kLinkOutside:
      fs::create_symlink(outside, beside);
      break;
    case Swap::kPipe:
      ASSERT_EQ(::mkfifo(beside.c_str(), 0600), 0);
      break;
    case Swap::kFolder:
      fs::remove(path);
      fs::create_directory(path);
      return;
    case Swap::kOtherFile:
      fs::copy_file(outside, beside);
      break;
  }
  fs::rename(beside, path);
}

// Releases a reader that blocks in opening a named pipe: after 2 minutes
// (a hang, not a slow machine) it opens the pipe's writing end, so that the
// test fails instead of never ending.
class PipeGuard {
 public:
  explicit PipeGuard(fs::path pipe) : pipe_(std::move(pipe)) {
    thread_ = std::thread([this] {
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
      while (!done_) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (std::chrono::steady_clock::now() < deadline) continue;
        const int fd = ::open(pipe_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) {
          released_ = true;
          ::close(fd);
        }
      }
    });
  }
  ~PipeGuard() { Stop(); }
  // Whether a reader had to be released.
  bool Stop() {
    done_ = true;
    if (thread_.joinable()) thread_.join();
    return released_;
  }

 private:
  fs::path pipe_;
  std::atomic<bool> done_{false};
  std::atomic<bool> released_{false};
  std::thread thread_;
};

// A folder "in" with a.txt and zz.txt, scanned, and a file outside it.
struct Scanned {
  test::TempFolder tmp;
  std::vector<Entry> entries;
  std::vector<fs::path> paths;
  std::vector<FileIdentity> identities;
  fs::path outside;
  uint64_t a = 0, zz = 0;  ///< entry indices

  Scanned() {
    tmp.Write("in/a.txt", std::string(3000, 'a'));
    tmp.Write("in/zz.txt", std::string(kSecret.size(), 'z'));
    tmp.Write("outside/shadow", kSecret);
    outside = tmp / "outside/shadow";
    std::string error;
    EXPECT_TRUE(DiskReader::Scan({(tmp / "in").string()}, &entries, &paths, &error, nullptr, &identities))
        << error;
    for (uint64_t i = 0; i < entries.size(); ++i) {
      if (entries[i].name == "in/a.txt") a = i;
      if (entries[i].name == "in/zz.txt") zz = i;
    }
  }
  ReadOrder Order() const {
    return {{static_cast<uint32_t>(a), entries[a].size}, {static_cast<uint32_t>(zz), entries[zz].size}};
  }
};

TEST(InputSwap, TheScanNotesEachRegularFile) {
  Scanned s;
  ASSERT_EQ(s.identities.size(), s.entries.size());
  struct stat st;
  ASSERT_EQ(::stat(s.paths[s.zz].c_str(), &st), 0);
  EXPECT_EQ(s.identities[s.zz].device, static_cast<uint64_t>(st.st_dev));
  EXPECT_EQ(s.identities[s.zz].inode, static_cast<uint64_t>(st.st_ino));
  EXPECT_EQ(s.identities[s.zz].ctime_ns, st.st_ctim.tv_sec * 1000000000 + st.st_ctim.tv_nsec);
  for (size_t i = 0; i < s.entries.size(); ++i)
    EXPECT_EQ(s.identities[i].known(), !s.entries[i].is_folder) << s.entries[i].name;

  // An input that is itself a link to a file is read through the file's own
  // path, under the link's name.
  fs::create_symlink(s.tmp / "in/a.txt", s.tmp / "alias.txt");
  std::vector<Entry> entries;
  std::vector<fs::path> paths;
  std::vector<FileIdentity> identities;
  std::string error;
  ASSERT_TRUE(DiskReader::Scan({(s.tmp / "alias.txt").string()}, &entries, &paths, &error, nullptr,
                               &identities)) << error;
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].name, "alias.txt");
  EXPECT_EQ(paths[0], fs::canonical(s.tmp / "in/a.txt"));
  DiskReader reader(&paths, &identities);
  std::string got(3000, '\0');
  EXPECT_TRUE(reader.ReadFile(0, 0, reinterpret_cast<uint8_t*>(got.data()), got.size()));
  EXPECT_EQ(got, std::string(3000, 'a'));
}

TEST(InputSwap, EveryReadRefusesWhatWasPutInTheInputsPlace) {
  const struct {
    Swap swap;
    bool identities;  // the scan's identities handed to the reader
    bool refused;
  } cases[] = {
      {Swap::kLinkOutside, true, true}, {Swap::kPipe, true, true},      {Swap::kFolder, true, true},
      {Swap::kOtherFile, true, true},   {Swap::kLinkOutside, false, true}, {Swap::kPipe, false, true},
      {Swap::kFolder, false, true},
      // Without the scan's identities a regular file is all that can be
      // asked for.
      {Swap::kOtherFile, false, false},
  };
  for (const auto& c : cases) {
    for (const bool announce : {false, true}) {
      SCOPED_TRACE(std::string(NameOf(c.swap)) + (c.identities ? ", identities" : "") +
                   (announce ? ", announced" : ""));
      Scanned s;
      SwapIn(c.swap, s.paths[s.zz], s.outside);
      PipeGuard guard(s.paths[s.zz]);
      {
        DiskReader reader(&s.paths, c.identities ? &s.identities : nullptr);
        if (announce) reader.Announce(s.Order());
        std::string got(3000, '\0');
        auto* dst = reinterpret_cast<uint8_t*>(got.data());
        EXPECT_TRUE(reader.ReadFile(s.a, 0, dst, 3000));
        EXPECT_EQ(got, std::string(3000, 'a'));
        const uint64_t n = kSecret.size();
        got.assign(n, '\0');
        EXPECT_EQ(reader.ReadFile(s.zz, 0, dst, n), !c.refused);
        EXPECT_EQ(reader.ReadAt(s.zz, 0, dst, n), !c.refused);
        EXPECT_EQ(reader.OpenFile(s.zz) != nullptr, !c.refused);
        if (c.refused) {
          EXPECT_EQ(got.find("shadow"), std::string::npos) << "read: " << got;
        }
        const std::string failed = "cannot read in/zz.txt";
        EXPECT_EQ(reader.ReadFailureMessage(s.entries, failed),
                  c.refused ? "in/zz.txt changed while it was read" : failed);
      }
      EXPECT_FALSE(guard.Stop()) << "a read blocked in opening the pipe";
    }
  }
}

TEST(InputSwap, ReadingAnInputIsNoChangeOfIt) {
  // The change time is compared after every read: the reads themselves
  // must not move it.  An access time older than the modification time
  // is moved by the first read even under relatime; that is no change.
  test::TempFolder tmp;
  tmp.Write("in/a.txt", std::string(3000, 'a'));
  const timespec old_access[2] = {{1, 0}, {0, UTIME_OMIT}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (tmp / "in/a.txt").c_str(), old_access, 0), 0);
  std::vector<Entry> entries;
  std::vector<fs::path> paths;
  std::vector<FileIdentity> identities;
  std::string error;
  ASSERT_TRUE(DiskReader::Scan({(tmp / "in").string()}, &entries, &paths, &error, nullptr, &identities));
  const uint64_t a = entries[0].is_folder ? 1 : 0;
  DiskReader reader(&paths, &identities);
  std::string got(1500, '\0');
  auto* dst = reinterpret_cast<uint8_t*>(got.data());
  EXPECT_TRUE(reader.ReadFile(a, 0, dst, 1500));
  EXPECT_TRUE(reader.ReadFile(a, 1500, dst, 1500));
  EXPECT_TRUE(reader.ReadAt(a, 0, dst, 1500));
  auto handle = reader.OpenFile(a);
  ASSERT_NE(handle, nullptr);
  EXPECT_TRUE(handle->ReadAt(0, dst, 1500));
  EXPECT_TRUE(handle->ReadAt(1500, dst, 1500));
  EXPECT_EQ(got, std::string(1500, 'a'));
}

// Stores the scanned inputs into archive (two threads, "store"), which
// must fail: the engine's message in *error, the user's line returned.
std::string FailedCompression(const Scanned& s, const std::string& archive, std::string* error) {
  DiskReader reader(&s.paths, &s.identities);
  FileArchiveSink sink(archive);
  EXPECT_TRUE(sink.IsOpen());
  Settings settings;
  settings.codec = "store";
  settings.threads = 2;
  std::vector<Entry> entries = s.entries;
  EXPECT_FALSE(Compress(entries, reader, settings, sink, nullptr, error));
  return reader.ReadFailureMessage(s.entries, *error);
}

TEST(InputSwap, ACompressionFailsAtOnceNamingTheInputAndLeavesNoPartialFile) {
  for (const Swap swap : {Swap::kLinkOutside, Swap::kPipe}) {
    SCOPED_TRACE(NameOf(swap));
    Scanned s;
    SwapIn(swap, s.paths[s.zz], s.outside);
    PipeGuard guard(s.paths[s.zz]);
    const std::string archive = (s.tmp / "out.zel").string();
    std::string error;
    EXPECT_EQ(FailedCompression(s, archive, &error), "in/zz.txt changed while it was read") << error;
    EXPECT_FALSE(guard.Stop()) << "the compression blocked in opening the pipe";
    EXPECT_FALSE(fs::exists(archive));
    EXPECT_FALSE(fs::exists(archive + ".partial"));
  }
}

// Rewrites the file at path in place (same inode) with `text`, then gives
// it back its old modification time (`put_back`, as cp -p onto the file
// or a sync in place do) or a time two seconds on, so that a rewrite of
// the same size is told apart however coarse the file system's clock.
// The rewrite is made again until the change time moved: a coarse clock
// may not have ticked since the file was made.
void RewriteInPlace(const fs::path& path, const std::string& text, bool put_back) {
  struct stat before;
  ASSERT_EQ(::stat(path.c_str(), &before), 0);
  const timespec times[2] = {{0, UTIME_OMIT},
                             {before.st_mtim.tv_sec + (put_back ? 0 : 2), before.st_mtim.tv_nsec}};
  struct stat after;
  for (int tries = 0;; ++tries) {
    ASSERT_LT(tries, 1000000) << "the change time never moved";
    const int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    ASSERT_EQ(::futimens(fd, times), 0);
    ::close(fd);
    ASSERT_EQ(::stat(path.c_str(), &after), 0);
    if (after.st_ctim.tv_sec != before.st_ctim.tv_sec || after.st_ctim.tv_nsec != before.st_ctim.tv_nsec) break;
  }
  ASSERT_EQ(after.st_ino, before.st_ino) << "not rewritten in place";
  if (put_back) {
    ASSERT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    ASSERT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  }
}

// The rewrites of a 3000-byte input the reader must refuse.  One of the
// same size with its time put back was stored torn (the old head, the new
// tail) and OK: only the change time tells it.
const struct Rewrite {
  const char* what;
  size_t size;
  bool time_put_back;
} kRewrites[] = {{"longer", 5000, false},
                 {"shorter", 1000, false},
                 {"same size, later time", 3000, false},
                 {"same size, time put back", 3000, true}};

TEST(InputSwap, AnInputRewrittenInPlaceAfterTheScanFailsAsChanged) {
  // The reader checked the device and inode at the open and read the
  // scanned size: a longer file on the same inode was stored cut to that
  // size and the job said OK; a shorter one failed with no reason.  The
  // size and time are now compared with the scan's at the open and after
  // every read.
  for (const Rewrite& rewrite : kRewrites) {
    SCOPED_TRACE(rewrite.what);
    Scanned s;
    RewriteInPlace(s.paths[s.a], std::string(rewrite.size, 'b'), rewrite.time_put_back);
    const std::string archive = (s.tmp / "out.zel").string();
    std::string error;
    EXPECT_EQ(FailedCompression(s, archive, &error), "in/a.txt changed while it was read");
    EXPECT_EQ(error, "in/a.txt changed while it was read");
    EXPECT_FALSE(fs::exists(archive));
    EXPECT_FALSE(fs::exists(archive + ".partial"));
  }
}

TEST(InputSwap, AnInputRewrittenBetweenTwoReadsFailsTheSecond) {
  // The first half was read before the rewrite; whatever the second half
  // holds now, the two would not make one file.
  // (Unannounced, so both halves come from the file itself: a read-ahead
  // copy is taken and checked whole, before or after the rewrite.)
  for (const Rewrite& rewrite : kRewrites) {
    SCOPED_TRACE(rewrite.what);
    Scanned s;
    DiskReader reader(&s.paths, &s.identities);
    std::string got(1500, '\0');
    auto* dst = reinterpret_cast<uint8_t*>(got.data());
    ASSERT_TRUE(reader.ReadFile(s.a, 0, dst, 1500));
    RewriteInPlace(s.paths[s.a], std::string(rewrite.size, 'b'), rewrite.time_put_back);
    EXPECT_FALSE(reader.ReadFile(s.a, 1500, dst, 1500));
    EXPECT_FALSE(reader.ReadAt(s.a, 0, dst, 10));
    EXPECT_EQ(reader.ReadFailure(s.a, "in/a.txt"), "in/a.txt changed while it was read");
  }
}

TEST(InputSwap, AHandleRefusesAFileRewrittenWhileItIsOpen) {
  for (const Rewrite& rewrite : kRewrites) {
    SCOPED_TRACE(rewrite.what);
    Scanned s;
    DiskReader reader(&s.paths, &s.identities);
    auto handle = reader.OpenFile(s.a);
    ASSERT_NE(handle, nullptr);
    uint8_t bytes[100];
    ASSERT_TRUE(handle->ReadAt(0, bytes, 100));
    RewriteInPlace(s.paths[s.a], std::string(rewrite.size, 'b'), rewrite.time_put_back);
    EXPECT_FALSE(handle->ReadAt(100, bytes, 100));
    EXPECT_EQ(reader.ReadFailure(s.a, "in/a.txt"), "in/a.txt changed while it was read");
  }
}

// Opens of in/a.txt fail with EACCES, of in/zz.txt with EIO.
int RefuseBoth(int folder, const char* path, int flags, mode_t mode) {
  const std::string name = fs::path(path).filename().string();
  if (name != "a.txt" && name != "zz.txt") return SystemFileCalls().open_at(folder, path, flags, mode);
  errno = name == "a.txt" ? EACCES : EIO;
  return -1;
}

TEST(InputSwap, EachRefusedInputKeepsItsOwnReason) {
  // Only the first refusal in time kept its reason: a message about
  // another input, met first by the stage that failed, came without one.
  Scanned s;
  DiskReader reader(&s.paths, &s.identities);
  const FileCalls calls = [] {
    FileCalls c = SystemFileCalls();
    c.open_at = RefuseBoth;
    return c;
  }();
  SetFileCallsForTests(&calls);
  uint8_t byte;
  const bool zz_read = reader.ReadAt(s.zz, 0, &byte, 1);
  const bool a_read = reader.ReadAt(s.a, 0, &byte, 1);
  SetFileCallsForTests(nullptr);
  EXPECT_FALSE(zz_read);
  EXPECT_FALSE(a_read);
  EXPECT_EQ(reader.ReadFailure(s.a, "in/a.txt"), "cannot read in/a.txt: permission denied");
  EXPECT_EQ(reader.ReadFailure(s.zz, "in/zz.txt"), "cannot read in/zz.txt: input/output error");
  EXPECT_EQ(reader.ReadFailureMessage(s.entries, "cannot read in/a.txt"),
            "cannot read in/a.txt: permission denied");
}

TEST(InputSwap, OtherFailuresKeepTheirMessages) {
  Scanned s;
  DiskReader reader(&s.paths, &s.identities);
  // Nothing changed: every message stays.
  for (const std::string error : {"cannot read in/zz.txt", "a file changed while being read", "cancelled"})
    EXPECT_EQ(reader.ReadFailureMessage(s.entries, error), error);
  // A file that is gone is unreadable, not changed, and the system says why.
  fs::remove(s.paths[s.zz]);
  uint8_t byte;
  EXPECT_FALSE(reader.ReadAt(s.zz, 0, &byte, 1));
  EXPECT_EQ(reader.ReadFailureMessage(s.entries, "cannot read in/zz.txt"),
            "cannot read in/zz.txt: no such file or directory");
  EXPECT_EQ(reader.ReadFailureMessage(s.entries, "cannot read in/a.txt"), "cannot read in/a.txt");
  // Once an input changed, only failures it explains are renamed.
  SwapIn(Swap::kLinkOutside, s.paths[s.zz], s.outside);
  EXPECT_FALSE(reader.ReadAt(s.zz, 0, &byte, 1));
  EXPECT_EQ(reader.ReadFailureMessage(s.entries, "a file changed while being read"),
            "in/zz.txt changed while it was read");
  EXPECT_EQ(reader.ReadFailureMessage(s.entries, "cannot read in/a.txt"), "cannot read in/a.txt");
  EXPECT_EQ(reader.ReadFailureMessage(s.entries, "cannot write the archive"), "cannot write the archive");
  EXPECT_EQ(reader.ReadFailureMessage(s.entries, "cancelled"), "cancelled");
}

}  // namespace
}  // namespace kzel
