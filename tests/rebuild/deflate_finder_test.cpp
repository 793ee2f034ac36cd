// The deflate stream finder over hand-built containers: zip members
// (encrypted, stored, data descriptors, other methods), git packs and loose
// objects, PDF streams, PNG image data in several chunks, and the dispatch
// limits.
#include <gtest/gtest.h>

#include <cstdlib>

#include "deflate_fixtures.hpp"
#include "rebuild/deflate/redeflate.hpp"
#include "rebuild/deflate_finder.hpp"

namespace kzel {
namespace {

using namespace test;
using Vec = std::vector<uint8_t>;
using Candidates = std::vector<StreamCandidate>;

// Feeds just the direct FindDeflateStreams calls in SizesAndLimits. Find gets its minimum from a
// literal 1024 inside FindIn, so the two must be changed together.
constexpr size_t kMin = 1024;

Candidates Find(const Vec& file, bool png = true) { return FindIn(file, png); }

// Keeps the finder's order, so comparing with a list of names checks the order of the members as
// well as which were found.
std::vector<std::string> Labels(const Candidates& c) {
  std::vector<std::string> labels;
  for (const StreamCandidate& s : c) labels.push_back(s.label);
  return labels;
}

// Each recorded stream inflates, from the recorded place, to its decoded
// bytes.
void ExpectStreamsInPlace(const Vec& file, const Candidates& found) {
  for (const StreamCandidate& c : found) {
    // An empty streamBytes means the stream lies in one piece in the file at offset. Otherwise it
    // was joined from several ranges and can be inflated only from the joined copy.
    const uint8_t* at = c.streamBytes.empty() ? file.data() + c.offset : c.streamBytes.data();
    Vec out;
    size_t used = 0;
    // A failed ASSERT leaves this helper only; the calling test goes on with its next case.
    ASSERT_TRUE(Inflate(at, c.length, c.zlibWrapper, 0, &out, &used));
    // Inflate accepts trailing bytes, so success alone would not show that length ends exactly
    // where the stream does.
    EXPECT_EQ(used, c.length);
    EXPECT_EQ(out, c.decoded);
  }
}

TEST(ZipWalk, Members) {
  const Vec a = TextBytes(5000, 1), b = TextBytes(6000, 2), small = TextBytes(500, 3);
  ZipMember encrypted{"secret.txt", b};
  encrypted.flags = 1;
  ZipMember stored{"stored.bin", a, 0};
  ZipMember method12{"b.bz2", b, 12};
  // Flag 8 and the descriptor size must be set together, since ZipLocal writes the flags as given.
  // With a descriptor the header's sizes are 0, so the member's end has to come from inflating it.
  // Finding the member behind it shows that 16 or 12 descriptor bytes were stepped over correctly.
  ZipMember signed_descriptor{"d16.txt", b, 8, 8, 16};
  ZipMember plain_descriptor{"d12.txt", a, 8, 8, 12};
  const struct {
    const char* what;
    std::vector<ZipMember> members;
    std::vector<std::string> labels;
  } kCases[] = {
      {"two members", {{"a.txt", a}, {"b.txt", b}}, {"a.txt", "b.txt"}},
      {"encrypted second member", {{"a.txt", a}, encrypted, {"b.txt", b}}, {"a.txt"}},
      {"stored member skipped", {stored, {"b.txt", b}}, {"b.txt"}},
      {"small member passed over", {{"s.txt", small}, {"b.txt", b}}, {"b.txt"}},
      {"method 12 stops the walk", {{"a.txt", a}, method12, {"b.txt", b}}, {"a.txt"}},
      {"descriptor with signature", {signed_descriptor, {"a.txt", a}}, {"d16.txt", "a.txt"}},
      {"descriptor without signature", {plain_descriptor, {"b.txt", b}}, {"d12.txt", "b.txt"}},
  };
  // An encrypted or method 12 member hides the good b.txt behind it, while a stored or small one
  // is stepped over and the walk goes on.
  for (const auto& c : kCases) {
    const Vec file = Zip(c.members);
    const Candidates found = Find(file);
    EXPECT_EQ(Labels(found), c.labels) << c.what;
    ExpectStreamsInPlace(file, found);
  }
}

TEST(ZipWalk, RefusalsEndTheWalk) {
  const Vec a = TextBytes(5000, 1);
  // Four bytes in front move the first local header away from offset 0, where the walk would have
  // to start.
  Vec stub = {'M', 'Z', 0, 0};
  Append(&stub, Zip({{"a.txt", a}}));
  EXPECT_TRUE(Find(stub).empty()) << "self-extracting stub";
  Vec wrong_size = Zip({{"a.txt", a}, {"b.txt", a}});
  // The compressed size follows signature (4), version, flags and method (2 each), time and date
  // (4) and CRC (4), which makes 18. The second member is intact, so an empty result shows that
  // the walk ended at the first.
  wrong_size[18] ^= 1;  // first member's compressed size
  EXPECT_TRUE(Find(wrong_size).empty());
  Vec cut = ZipLocal({"a.txt", a});
  cut.resize(cut.size() - 10);
  EXPECT_TRUE(Find(cut).empty());
  // A declared size just below 1 GiB costs no buffer of that size; one
  // above 1 GiB fails the member.
  Vec huge = Zip({{"a.txt", a}});
  // Bytes 22 to 25 are the little-endian decoded size, here 0x3FFFFFFF, one below 1 GiB. The
  // member is still found although it decodes to 5,000 bytes; with 0x40 on top the size passes 1
  // GiB.
  huge[22] = 0xFF, huge[23] = 0xFF, huge[24] = 0xFF, huge[25] = 0x3F;
  EXPECT_EQ(Labels(Find(huge)), std::vector<std::string>{"a.txt"});
  huge[25] = 0x40;
  EXPECT_TRUE(Find(huge).empty());
}

// A git pack of objects; `broken` damages one object's stream.
Vec GitPack(const std::vector<Vec>& objects, uint32_t version = 2, int broken = -1) {
  Vec pack = {'P', 'A', 'C', 'K'};
  PutBe32(&pack, version);
  PutBe32(&pack, static_cast<uint32_t>(objects.size()));
  for (size_t i = 0; i < objects.size(); ++i) {
    uint64_t size = objects[i].size();
    // Low four size bits under the type, with the continuation bit set even for sizes below 16, so
    // a second byte must follow. A size of 3000 (0xBB8) gives B8, then BB, then 01.
    pack.push_back(static_cast<uint8_t>(0x80 | (3 << 4) | (size & 15)));  // a blob
    size >>= 4;
    while (size >= 0x80) {
      pack.push_back(static_cast<uint8_t>(0x80 | (size & 0x7F)));
      size >>= 7;
    }
    pack.push_back(static_cast<uint8_t>(size));
    Vec z = Deflated(objects[i], {6, 8, 15, true});
    // The default of -1 equals no index and leaves each stream whole.
    if (static_cast<int>(i) == broken) z[z.size() / 2] ^= 0xFF, z[z.size() / 2 + 1] ^= 0xFF;
    Append(&pack, z);
  }
  pack.resize(pack.size() + 20, 0);  // trailing checksum, not read
  return pack;
}

TEST(GitWalk, Packs) {
  const std::vector<Vec> objects = {TextBytes(3000, 1), TextBytes(4000, 2), TextBytes(5000, 3)};
  const Vec pack = GitPack(objects);
  const Candidates found = Find(pack);
  ASSERT_EQ(found.size(), 3u);
  for (const StreamCandidate& c : found) {
    EXPECT_TRUE(c.zlibWrapper);
    EXPECT_TRUE(c.label.empty());
  }
  ExpectStreamsInPlace(pack, found);
  EXPECT_EQ(Find(GitPack(objects, 3)).size(), 3u);
  EXPECT_TRUE(Find(GitPack(objects, 4)).empty());
  // Index 2 is the last object; the two recorded before the damage are kept.
  EXPECT_EQ(Find(GitPack(objects, 2, 2)).size(), 2u) << "third object broken";
}

// The header is not checked against the content, so a caller can state a wrong size or type. Both
// are deflated as one zlib stream.
Vec LooseObject(const std::string& header, const Vec& content) {
  Vec whole = Bytes(header);
  whole.push_back(0);
  Append(&whole, content);
  return Deflated(whole, {6, 8, 15, true});
}

TEST(GitWalk, LooseObjects) {
  const Vec content = TextBytes(5000, 8);
  const Vec file = LooseObject("blob 5000", content);
  const Candidates found = Find(file);
  ASSERT_EQ(found.size(), 1u);
  // Nine characters of "blob 5000" and the zero byte after them.
  EXPECT_EQ(found[0].headerLength, 10u);
  EXPECT_EQ(found[0].offset, 2u);
  // The candidate is the raw deflate inside the wrapper: 2 header bytes and 4 Adler-32 bytes are
  // left out. The window comes from the high half of the first byte, so 0x78 gives 7 + 8 = 15.
  EXPECT_EQ(found[0].length, file.size() - 6);
  EXPECT_EQ(found[0].windowBits, (file[0] >> 4) + 8);
  EXPECT_FALSE(found[0].zlibWrapper);
  // The stream inflates to header and content together, so decoded must hold all 5,010 bytes.
  ExpectStreamsInPlace(file, found);

  const struct {
    const char* header;
    // Bytes really placed after the header, whatever size the header states; the first case states
    // 5000 over 4999.
    size_t content;
    bool found;
  } kCases[] = {
      {"blob 5000", 4999, false},
      {"tree 5000", 5000, true},
      {"commit 5000", 5000, true},
      {"tag 5000", 5000, true},
      {"note 5000", 5000, false},
      {"blob 00000000000000005000", 5000, true},    // 20 digits
      {"blob 000000000000000005000", 5000, false},  // 21 digits
      {"blob 5000x", 5000, false},
      {"blob 1073741825", 5000, false},
      {"blob 500", 500, false},  // below the minimum
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(!Find(LooseObject(c.header, TextBytes(c.content, 8))).empty(), c.found) << c.header;
  }
  Vec trailing = file;
  trailing.push_back(0);
  EXPECT_TRUE(Find(trailing).empty()) << "bytes after the stream";
}

// Each keyword brings its own line ending and is followed by the same deflated content. The
// /Length entry is a fixed 99 whatever the stream's size.
Vec Pdf(size_t marker_at, const std::vector<std::string>& keywords, const Vec& content) {
  Vec pdf(marker_at, ' ');
  AppendText(&pdf, "%PDF-1.7\n1 0 obj\n<< /Length 99 >>\n");
  for (const std::string& k : keywords) {
    AppendText(&pdf, k);
    Append(&pdf, Deflated(content, {6, 8, 15, true}));
    AppendText(&pdf, "\nendstream\nendobj\n");
  }
  return pdf;
}

TEST(PdfScan, Keywords) {
  const Vec content = TextBytes(3000, 5);
  const struct {
    const char* what;
    // The five bytes of "%PDF-" must lie within the first 1,024: from 1019 they end exactly there,
    // from 1020 one byte falls outside.
    size_t marker_at;
    std::vector<std::string> keywords;
    size_t found;
  } kCases[] = {
      {"line feed", 0, {"stream\n"}, 1},
      {"carriage return and line feed", 0, {"stream\r\n"}, 1},
      {"carriage return", 0, {"stream\r"}, 1},
      {"two streams", 0, {"stream\n", "stream\r\n"}, 2},
      {"a space", 0, {"stream \n"}, 0},
      {"endstream", 0, {"endstream\n"}, 0},
      {"marker at 1019", 1019, {"stream\n"}, 1},
      {"marker at 1020", 1020, {"stream\n"}, 0},
  };
  for (const auto& c : kCases) {
    const Vec pdf = Pdf(c.marker_at, c.keywords, content);
    const Candidates found = Find(pdf);
    EXPECT_EQ(found.size(), c.found) << c.what;
    for (const StreamCandidate& s : found) EXPECT_EQ(s.label, "pdf stream");
    ExpectStreamsInPlace(pdf, found);
  }
  // A stream that does not inflate is passed over.
  Vec broken = Pdf(0, {"stream\n"}, content);
  Vec good = Pdf(0, {"stream\n"}, content);
  // The text before the keyword takes 34 bytes and "stream\n" 7, so the zlib header is at 41 and
  // 42 and the first block at 43. The low bits of 0x07 are a final block of reserved type 3.
  broken[43] = 0x07;  // the first block of an invalid type
  // Dropping the 8 bytes of "%PDF-1.7" leaves one document with a single marker, the good stream
  // behind the broken one.
  broken.insert(broken.end(), good.begin() + 8, good.end());
  EXPECT_EQ(Find(broken).size(), 1u);
}

TEST(PngScan, ImageDataInSeveralChunks) {
  const Vec pixels = TextBytes(20000, 6);
  // Three IDAT chunks: 100 bytes, 200 bytes and the rest. The splits may not add up to more than
  // the zlib stream holds, as Png does not check them.
  const Vec png = Png(pixels, {100, 200});
  const Candidates found = Find(png);
  ASSERT_EQ(found.size(), 1u);
  const StreamCandidate& c = found[0];
  EXPECT_EQ(c.label, "png image data");
  ASSERT_EQ(c.ranges.size(), 3u);
  EXPECT_EQ(c.ranges[0].length, 98u);  // the zlib header left out
  EXPECT_EQ(c.ranges[1].length, 200u);
  EXPECT_EQ(c.offset, c.ranges[0].offset);
  EXPECT_EQ(c.streamBytes.size(), c.length);
  uint64_t sum = 0;
  for (const CandidateRange& r : c.ranges) {
    // Ranges must follow each other in stream order without gaps: each one's file bytes equal the
    // next r.length bytes of the joined copy.
    EXPECT_EQ(Vec(png.begin() + r.offset, png.begin() + r.offset + r.length),
              Vec(c.streamBytes.begin() + sum, c.streamBytes.begin() + sum + r.length));
    sum += r.length;
  }
  EXPECT_EQ(sum, c.length);
  ExpectStreamsInPlace(png, found);
  EXPECT_EQ(c.decoded, pixels);
  EXPECT_TRUE(Find(png, false).empty()) << "png switch off";

  // A single chunk is already contiguous, so the candidate needs neither ranges nor a joined copy
  // and is read through its offset.
  const Candidates one = Find(Png(pixels, {}));
  ASSERT_EQ(one.size(), 1u);
  EXPECT_TRUE(one[0].ranges.empty());
  EXPECT_TRUE(one[0].streamBytes.empty());
  const Candidates with_empty = Find(Png(pixels, {100, 0, 50}));
  ASSERT_EQ(with_empty.size(), 1u);
  EXPECT_EQ(with_empty[0].ranges.size(), 3u) << "the empty chunk is skipped";
}

TEST(PngScan, Refusals) {
  const Vec pixels = TextBytes(20000, 6);
  Vec iend_first = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  Append(&iend_first, PngChunk("IEND", {}));
  Append(&iend_first, PngChunk("IDAT", Deflated(pixels, {6, 8, 15, true})));
  EXPECT_TRUE(Find(iend_first).empty());
  Vec too_long = Png(pixels, {});
  // The signature (8) and the IHDR chunk (4 + 4 + 13 + 4) put the IDAT length at 33; adding 3
  // reaches its lowest big-endian byte.
  too_long[33 + 3] = 0xFF;  // the IDAT length runs past the file
  EXPECT_TRUE(Find(too_long).empty());
  EXPECT_TRUE(Find(Png(TextBytes(500, 6), {})).empty()) << "below the minimum";
}

TEST(Dispatch, SizesAndLimits) {
  const Vec content = TextBytes(5000, 8);
  // Prefixes of the gzip and zip signatures, each too short to hold a whole header.
  for (const Vec& tiny : {Vec{}, Vec{0x1F}, Vec{0x1F, 0x8B}, Vec{0x1F, 0x8B, 8}, Vec{'P', 'K', 3}}) {
    EXPECT_TRUE(Find(tiny).empty()) << tiny.size();
  }
  std::atomic<bool> cancel{true};
  const Vec zip = Zip({{"a.txt", content}});
  // Starts with two entries, so the empty list afterwards shows that a cancelled call clears what
  // the caller passed in.
  Candidates out(2);
  EXPECT_FALSE(FindDeflateStreams(zip.data(), zip.size(), kMin, &out, true, &cancel));
  EXPECT_TRUE(out.empty());
  // Only 8 bytes exist behind the claimed size, so the refusal has to come from the size before
  // the data is walked.
  static const uint8_t dummy[8] = {'P', 'K', 3, 4};
  EXPECT_FALSE(FindDeflateStreams(dummy, (1u << 30) + 1, kMin, &out, true, nullptr));
}

// The members of one zip together decode to at most 1 GiB: two members of
// 600 MiB of zeros give the first only.
TEST(ZipWalk, DecodedBytesOfAllMembersAreBounded) {
  if (!std::getenv("KZEL_SLOW_TESTS")) GTEST_SKIP() << "KZEL_SLOW_TESTS is not set";
  const Vec zeros(600u << 20, 0);
  ZipMember big{"a.bin", zeros};
  // Built from ZipLocal because Zip takes no deflate settings. Each member alone is under the
  // limit, but 600 + 600 MiB is over 1,024.
  Vec file = ZipLocal(big, {1, 8, 15});
  big.name = "b.bin";
  Append(&file, ZipLocal(big, {1, 8, 15}));
  EXPECT_EQ(Labels(Find(file)), std::vector<std::string>{"a.bin"});
}

TEST(Dispatch, OneGibibyteFileIsScanned) {
  if (!std::getenv("KZEL_SLOW_TESTS")) GTEST_SKIP() << "KZEL_SLOW_TESTS is not set";
  Vec file = Zip({{"a.txt", TextBytes(5000, 8)}});
  // The zeros after the end record bring the file to exactly 1 GiB, the largest size accepted; the
  // single byte pushed below makes the same content refused.
  file.resize(1u << 30, 0);
  EXPECT_EQ(Find(file).size(), 1u);
  file.push_back(0);
  EXPECT_TRUE(Find(file).empty());
}

}  // namespace
}  // namespace kzel
