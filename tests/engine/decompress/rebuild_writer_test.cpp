// The rebuild writer: files made again from parts through stand-in stream
// re-creations (the pinned zlib's deflate for kind 1; simple reversible forms for
// kinds 2, 4 and 5), the make threads and the failure texts.
#include "engine/decompress/rebuild_writer.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "base/crc32c.hpp"
#include "rebuild/deflate/redeflate.hpp"
#include "support/recording_writer.hpp"
#include "support/test_support.hpp"

namespace kzel {
namespace {

std::atomic<int> g_running{0}, g_most_running{0};

bool TestDeflateWith(const uint8_t* data, size_t n, const DeflateParams& p,
                     std::function<bool(const uint8_t*, size_t)>& sink) {
  return DeflateWith(data, n, p, sink);
}

// Kind 2: the decoded bytes, each XOR the cyclic reconstruction data.
bool TestKitRebuild(const std::vector<uint8_t>& decoded, const uint8_t* data, size_t n,
                    std::vector<uint8_t>* out) {
  out->assign(decoded.begin(), decoded.end());
  for (size_t i = 0; n && i < out->size(); ++i) (*out)[i] ^= data[i % n];
  return true;
}

// Kinds 4 and 5: the input followed by the re-creation data; slow enough
// to overlap, and counting how many run at once.
bool TestRebuildStreams(const std::vector<uint8_t>& input, const uint8_t* data, size_t n,
                        uint64_t, std::vector<uint8_t>* out, const std::atomic<bool>* cancel) {
  const int now = ++g_running;
  int seen = g_most_running.load();
  while (now > seen && !g_most_running.compare_exchange_weak(seen, now)) {
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  --g_running;
  if (cancel && cancel->load()) return false;
  out->assign(input.begin(), input.end());
  out->insert(out->end(), data, data + n);
  return true;
}

const RecreationOps kStandIns = {TestDeflateWith, TestKitRebuild, TestRebuildStreams};

// Deflates that differ from the one an archive was made with: one gives a
// byte of its stream changed, the other one byte more.
bool DeflateWithAByteChanged(const uint8_t* data, size_t n, const DeflateParams& p,
                             std::function<bool(const uint8_t*, size_t)>& sink) {
  std::vector<uint8_t> stream;
  std::function<bool(const uint8_t*, size_t)> keep = [&](const uint8_t* b, size_t k) {
    stream.insert(stream.end(), b, b + k);
    return true;
  };
  if (!TestDeflateWith(data, n, p, keep) || stream.empty()) return false;
  stream[stream.size() / 2] ^= 0x10;
  return sink(stream.data(), stream.size());
}

bool DeflateWithAByteMore(const uint8_t* data, size_t n, const DeflateParams& p,
                          std::function<bool(const uint8_t*, size_t)>& sink) {
  const uint8_t extra = 0;
  return TestDeflateWith(data, n, p, sink) && sink(&extra, 1);
}

std::vector<uint8_t> Deflated(const std::vector<uint8_t>& data, const DeflateParams& p) {
  std::vector<uint8_t> out;
  std::function<bool(const uint8_t*, size_t)> sink = [&](const uint8_t* b, size_t n) {
    out.insert(out.end(), b, b + n);
    return true;
  };
  EXPECT_TRUE(TestDeflateWith(data.data(), data.size(), p, sink));
  return out;
}

Segment MakeRun(uint8_t kind, uint64_t size, uint32_t part = 0, uint64_t diff = 0) {
  Segment s = SegmentOfKind(kind);
  s.size = size;
  s.part = part;
  s.diff_size = diff;
  return s;
}

// Entries, recipes and the part contents of a set of rebuilt files.
struct Fixture {
  std::vector<Entry> entries;
  std::vector<Recipe> recipes;
  std::vector<std::vector<uint8_t>> part_bytes;  ///< per entry (parts only)
  std::vector<std::vector<uint8_t>> files;       ///< per entry: the file as it was
  std::vector<std::vector<uint32_t>> duplicates;

  uint32_t AddFile(const std::string& name, uint64_t size) {
    Entry e;
    e.name = name;
    e.size = size;
    e.has_parts = 1;
    entries.push_back(e);
    return Grow();
  }
  uint32_t AddPart(std::vector<uint8_t> bytes) {
    Entry e;
    e.name = "part";
    e.size = bytes.size();
    e.is_part = 1;
    entries.push_back(e);
    const uint32_t index = Grow();
    part_bytes[index] = std::move(bytes);
    return index;
  }
  uint32_t Grow() {
    part_bytes.resize(entries.size());
    files.resize(entries.size());
    duplicates.resize(entries.size());
    return static_cast<uint32_t>(entries.size() - 1);
  }
  // A gzip-like file: 10 literal bytes, a deflate stream, 8 literal bytes.
  uint32_t AddGzipLike(const std::string& name, size_t n, uint64_t seed) {
    const std::vector<uint8_t> content = test::TextBytes(n, seed);
    const std::vector<uint8_t> head = test::RandomBytes(10, seed), tail = test::RandomBytes(8, seed + 1);
    const std::vector<uint8_t> stream = Deflated(content, DeflateParams{});
    std::vector<uint8_t> file = head;
    file.insert(file.end(), stream.begin(), stream.end());
    file.insert(file.end(), tail.begin(), tail.end());
    const uint32_t entry = AddFile(name, file.size());
    std::vector<uint8_t> skeleton = head;
    skeleton.insert(skeleton.end(), tail.begin(), tail.end());
    Recipe r;
    r.entry = entry;
    r.skeleton = AddPart(skeleton);
    r.segments = {MakeRun(0, 10), MakeRun(1, stream.size(), AddPart(content)), MakeRun(0, 8)};
    r.crc = Crc32c(file.data(), file.size());
    files[entry] = file;
    recipes.push_back(r);
    return entry;
  }
  // Sends every part of the fixture through the writer, in entry order.
  bool SendParts(RebuildWriter& writer, std::string* error) {
    for (uint32_t i = 0; i < entries.size(); ++i) {
      if (!entries[i].is_part) continue;
      const std::vector<uint8_t>& b = part_bytes[i];
      if (!writer.BeginFile(i, entries[i], error) || !writer.Write(i, b.data(), b.size(), error) ||
          !writer.CloseFile(i, error) || !writer.CommitFile(i, error)) {
        return false;
      }
    }
    return true;
  }
};

TEST(RebuildWriterTest, GzipLikeFileIsMadeInsideTheLastCommit) {
  Fixture f;
  const uint32_t file = f.AddGzipLike("a.gz", 20000, 1);
  test::RecordingWriter inner;
  RebuildWriter writer(inner, f.entries, f.recipes, f.duplicates, 1, nullptr, nullptr, kStandIns);
  std::string error;
  // Skeleton first, then the content part: the file appears inside the
  // content part's CommitFile.
  ASSERT_TRUE(writer.BeginFile(1, f.entries[1], &error));
  ASSERT_TRUE(writer.Write(1, f.part_bytes[1].data(), 18, &error));
  ASSERT_TRUE(writer.CloseFile(1, &error));
  ASSERT_TRUE(writer.CommitFile(1, &error));
  EXPECT_TRUE(inner.calls.empty());
  ASSERT_TRUE(writer.BeginFile(2, f.entries[2], &error));
  ASSERT_TRUE(writer.Write(2, f.part_bytes[2].data(), f.part_bytes[2].size(), &error));
  ASSERT_TRUE(writer.CloseFile(2, &error));
  ASSERT_TRUE(writer.CommitFile(2, &error)) << error;
  ASSERT_EQ(inner.committed.count(file), 1u);
  EXPECT_EQ(inner.committed[file], f.files[file]);
  EXPECT_EQ(writer.outstanding()[0], 0u);
}

TEST(RebuildWriterTest, StreamSplitOverChunksIsMadeAgainWhole) {
  // A zlib stream split over three chunks with literal framing between
  // them: kind 1 for the first share, kind 3 for the others.
  Fixture f;
  DeflateParams zlib;
  zlib.zlib_wrapper = 1;
  zlib.level = 9;
  const std::vector<uint8_t> content = test::TextBytes(30000, 5);
  const std::vector<uint8_t> stream = Deflated(content, zlib);
  const size_t a = stream.size() / 3, b = stream.size() / 3;
  const std::vector<uint8_t> frame1 = test::Bytes("IDAT1234"), frame2 = test::Bytes("IDAT5678");
  std::vector<uint8_t> file(stream.begin(), stream.begin() + a);
  file.insert(file.end(), frame1.begin(), frame1.end());
  file.insert(file.end(), stream.begin() + a, stream.begin() + a + b);
  file.insert(file.end(), frame2.begin(), frame2.end());
  file.insert(file.end(), stream.begin() + a + b, stream.end());
  const uint32_t entry = f.AddFile("img.png", file.size());
  std::vector<uint8_t> skeleton = frame1;
  skeleton.insert(skeleton.end(), frame2.begin(), frame2.end());
  Recipe r;
  r.entry = entry;
  r.skeleton = f.AddPart(skeleton);
  Segment first = MakeRun(1, a, f.AddPart(content));
  first.deflate = zlib;
  r.segments = {first, MakeRun(0, 8), MakeRun(3, b), MakeRun(0, 8), MakeRun(3, stream.size() - a - b)};
  r.crc = Crc32c(file.data(), file.size());
  f.recipes.push_back(r);
  for (int threads : {1, 3}) {
    test::RecordingWriter inner;
    std::string error;
    {
      RebuildWriter writer(inner, f.entries, f.recipes, f.duplicates, threads, nullptr, nullptr,
                           kStandIns);
      ASSERT_TRUE(f.SendParts(writer, &error)) << error;
      ASSERT_TRUE(writer.WaitMakes(&error, 0)) << error;
    }
    EXPECT_EQ(inner.committed[entry], file) << threads;
  }
  // One byte less in the last run: the re-created stream is too long.
  f.recipes[0].segments[4].size -= 1;
  f.entries[entry].size -= 1;
  test::RecordingWriter inner;
  RebuildWriter writer(inner, f.entries, f.recipes, f.duplicates, 1, nullptr, nullptr, kStandIns);
  std::string error;
  EXPECT_FALSE(f.SendParts(writer, &error));
  EXPECT_EQ(error, "cannot make img.png again from its parts: an embedded stream could not be rebuilt");
  EXPECT_TRUE(inner.calls.empty());
}

TEST(RebuildWriterTest, OtherKindsWithDuplicatesAndProgress) {
  Fixture f;
  const std::vector<uint8_t> p2 = test::RandomBytes(500, 1), p4 = test::RandomBytes(300, 2),
                             p5a = test::RandomBytes(100, 3), p5b = test::RandomBytes(50, 4);
  const std::vector<uint8_t> d2 = test::Bytes("xy"), d4 = test::Bytes("four"), d5 = test::Bytes("5");
  std::vector<uint8_t> file = test::Bytes("head");
  std::vector<uint8_t> s2 = p2;
  TestKitRebuild(p2, d2.data(), 2, &s2);
  file.insert(file.end(), s2.begin(), s2.end());
  file.insert(file.end(), p4.begin(), p4.end());
  file.insert(file.end(), d4.begin(), d4.end());
  file.insert(file.end(), p5a.begin(), p5a.end());
  file.insert(file.end(), p5b.begin(), p5b.end());
  file.insert(file.end(), d5.begin(), d5.end());
  const uint32_t entry = f.AddFile("mixed", file.size());
  std::vector<uint8_t> skeleton = test::Bytes("head");
  for (const auto* d : {&d2, &d4, &d5}) skeleton.insert(skeleton.end(), d->begin(), d->end());
  Recipe r;
  r.entry = entry;
  r.skeleton = f.AddPart(skeleton);
  Segment k5 = MakeRun(5, 151, 0, 1);
  const uint32_t a = f.AddPart(p2), b = f.AddPart(p4);
  k5.parts = {f.AddPart(p5a), f.AddPart(p5b)};
  k5.part = k5.parts[0];
  r.segments = {MakeRun(0, 4), MakeRun(2, 500, a, 2), MakeRun(4, 304, b, 4), k5};
  r.crc = Crc32c(file.data(), file.size());
  f.recipes.push_back(r);
  for (int copy = 0; copy < 2; ++copy) {
    Entry dup = f.entries[entry];
    dup.name = "copy" + std::to_string(copy);
    dup.has_parts = 0;
    f.entries.push_back(dup);
    f.Grow();
    f.duplicates[entry].push_back(static_cast<uint32_t>(f.entries.size() - 1));
  }
  test::RecordingWriter inner;
  std::atomic<uint64_t> progress{0};
  RebuildWriter writer(inner, f.entries, f.recipes, f.duplicates, 2, &progress, nullptr, kStandIns);
  std::string error;
  ASSERT_TRUE(f.SendParts(writer, &error)) << error;
  ASSERT_TRUE(writer.WaitMakes(&error, 0)) << error;
  EXPECT_EQ(inner.committed[entry], file);
  for (const uint32_t dup : f.duplicates[entry]) EXPECT_EQ(inner.committed[dup], file);
  EXPECT_EQ(progress.load(), 2 * file.size());  // the duplicates only
}

TEST(RebuildWriterTest, ChangedSkeletonByteDropsTheFileAndItsDuplicate) {
  Fixture f;
  const uint32_t file = f.AddGzipLike("a.gz", 5000, 2);
  Entry dup = f.entries[file];
  dup.has_parts = 0;
  f.entries.push_back(dup);
  f.Grow();
  f.duplicates[file] = {static_cast<uint32_t>(f.entries.size() - 1)};
  f.part_bytes[1][3] ^= 1;
  test::RecordingWriter inner;
  RebuildWriter writer(inner, f.entries, f.recipes, f.duplicates, 1, nullptr, nullptr, kStandIns);
  std::string error;
  EXPECT_FALSE(f.SendParts(writer, &error));
  EXPECT_EQ(error,
            "a.gz made again from its parts does not match its checksum: an embedded stream could not "
            "be rebuilt");
  EXPECT_TRUE(inner.committed.empty());
  EXPECT_EQ(inner.calls.back(), "drop 3");
  EXPECT_EQ(inner.calls[inner.calls.size() - 2], "drop 0");
}

// An archive extracted by a build whose deflate gives other bytes: the
// file fails by its name and the message says that its embedded stream
// could not be rebuilt, whether the stream came out longer or only
// different.
TEST(RebuildWriterTest, AnotherDeflateFailsTheFileAsAStreamNotRebuilt) {
  const struct {
    decltype(RecreationOps::deflate_with) deflate_with;
    const char* error;
  } kCases[] = {
      {DeflateWithAByteChanged,
       "a.gz made again from its parts does not match its checksum: an embedded stream could not be "
       "rebuilt"},
      {DeflateWithAByteMore,
       "cannot make a.gz again from its parts: an embedded stream could not be rebuilt"},
  };
  for (const auto& c : kCases) {
    for (const int threads : {1, 2}) {
      Fixture f;
      f.AddGzipLike("a.gz", 5000, 6);
      const RecreationOps ops = {c.deflate_with, TestKitRebuild, TestRebuildStreams};
      test::RecordingWriter inner;
      std::string error;
      {
        RebuildWriter writer(inner, f.entries, f.recipes, f.duplicates, threads, nullptr, nullptr, ops);
        const bool sent = f.SendParts(writer, &error);
        EXPECT_FALSE(sent && writer.WaitMakes(&error, 0)) << threads;
      }
      EXPECT_EQ(error, c.error) << threads;
      EXPECT_TRUE(inner.committed.empty()) << threads;
    }
  }
}

TEST(RebuildWriterTest, PartTexts) {
  Fixture f;
  f.AddGzipLike("a.gz", 1000, 3);
  NullWriter inner;
  RebuildWriter writer(inner, f.entries, f.recipes, f.duplicates, 1, nullptr, nullptr, kStandIns);
  std::string error;
  const std::vector<uint8_t>& skeleton = f.part_bytes[1];
  std::vector<uint8_t> longer = skeleton;
  longer.push_back(0);
  // One byte more than the part's size.
  ASSERT_TRUE(writer.BeginFile(1, f.entries[1], &error));
  EXPECT_FALSE(writer.Write(1, longer.data(), longer.size(), &error));
  EXPECT_EQ(error, "a part holds more bytes than it should");
  // One byte fewer.
  ASSERT_TRUE(writer.BeginFile(1, f.entries[1], &error));
  ASSERT_TRUE(writer.Write(1, skeleton.data(), skeleton.size() - 1, &error));
  EXPECT_FALSE(writer.CloseFile(1, &error));
  EXPECT_EQ(error, "a part ends early");
  // A dropped part leaves its recipe waiting; a part committed twice fails
  // once the recipe has nothing outstanding.
  writer.DropFile(1);
  EXPECT_EQ(writer.outstanding()[0], 2u);
  ASSERT_TRUE(f.SendParts(writer, &error)) << error;
  EXPECT_EQ(writer.outstanding()[0], 0u);
  ASSERT_TRUE(writer.BeginFile(2, f.entries[2], &error));
  EXPECT_FALSE(writer.CommitFile(2, &error));
  EXPECT_EQ(error, "a part twice");
}

TEST(RebuildWriterTest, AtMostThreadCountMakesAtOnce) {
  Fixture f;
  std::vector<uint32_t> made;
  for (int k = 0; k < 6; ++k) {
    const std::vector<uint8_t> part = test::RandomBytes(1000, k), data = test::Bytes("tag");
    std::vector<uint8_t> file = part;
    file.insert(file.end(), data.begin(), data.end());
    const uint32_t entry = f.AddFile("f" + std::to_string(k), file.size());
    Recipe r;
    r.entry = entry;
    r.skeleton = f.AddPart(data);
    r.segments = {MakeRun(4, file.size(), f.AddPart(part), 3)};
    r.crc = Crc32c(file.data(), file.size());
    f.files[entry] = file;
    f.recipes.push_back(r);
    made.push_back(entry);
  }
  g_most_running = 0;
  test::RecordingWriter inner;
  {
    RebuildWriter writer(inner, f.entries, f.recipes, f.duplicates, 4, nullptr, nullptr, kStandIns);
    std::string error;
    ASSERT_TRUE(f.SendParts(writer, &error)) << error;
    ASSERT_TRUE(writer.WaitMakes(&error, 0)) << error;
  }
  EXPECT_LE(g_most_running.load(), 4);
  for (uint32_t entry : made) EXPECT_EQ(inner.committed[entry], f.files[entry]);
}

// Sets the cancel flag once the first rebuilt file is committed.
class CancelAtFirstCommit : public test::RecordingWriter {
 public:
  explicit CancelAtFirstCommit(std::atomic<bool>* cancel) : cancel_(cancel) {}
  bool CommitFile(uint64_t index, std::string* error) override {
    const bool ok = RecordingWriter::CommitFile(index, error);
    cancel_->store(true);
    return ok;
  }

 private:
  std::atomic<bool>* cancel_;
};

// When the last parts of many files come in one block (their skeletons in
// the archive's last stream), every one of those files is made inside that
// block's write.  A cancel given then went unseen: every file was written
// and the extraction ended as done.  Now no file is made or written after
// the cancel.
TEST(RebuildWriterTest, NoFileIsMadeAfterACancel) {
  Fixture f;
  for (int k = 0; k < 6; ++k) f.AddGzipLike("f" + std::to_string(k) + ".gz", 3000, k + 10);
  for (const int threads : {1, 4}) {
    SCOPED_TRACE(threads);
    std::atomic<bool> cancel{false};
    CancelAtFirstCommit inner(&cancel);
    std::string error;
    bool ok = false;
    {
      RebuildWriter writer(inner, f.entries, f.recipes, f.duplicates, threads, nullptr, &cancel, kStandIns);
      ok = f.SendParts(writer, &error) && writer.WaitMakes(&error, 0);
    }
    EXPECT_FALSE(ok);
    EXPECT_EQ(error, "cancelled");
    EXPECT_EQ(inner.committed.size(), 1u);
    EXPECT_TRUE(inner.open.empty()) << "nothing begun after the cancel";
  }
}

// The system's own re-creation makes a deflate run again byte for byte;
// a run it cannot make (a stream recipe of an unknown kind) fails the file
// by its name.
TEST(RebuildWriterTest, SystemRecreationMakesFilesOrFailsByName) {
  Fixture f;
  const uint32_t good = f.AddGzipLike("a.gz", 1000, 4);
  test::RecordingWriter inner;
  RebuildWriter writer(inner, f.entries, f.recipes, f.duplicates, 1, nullptr, nullptr);
  std::string error;
  ASSERT_TRUE(f.SendParts(writer, &error)) << error;
  EXPECT_EQ(inner.committed[good], f.files[good]);

  Fixture g;
  g.AddGzipLike("b.gz", 1000, 4);
  g.recipes[0].segments[1] = MakeRun(4, g.recipes[0].segments[1].size, 2, 2);
  g.part_bytes[1].insert(g.part_bytes[1].begin() + 10, {9, 1});  // kind 9: no such kind
  g.entries[1].size = g.part_bytes[1].size();
  NullWriter null;
  RebuildWriter failing(null, g.entries, g.recipes, g.duplicates, 1, nullptr, nullptr);
  EXPECT_FALSE(g.SendParts(failing, &error));
  EXPECT_EQ(error, "cannot make b.gz again from its parts: an embedded stream could not be rebuilt");
}

}  // namespace
}  // namespace kzel
