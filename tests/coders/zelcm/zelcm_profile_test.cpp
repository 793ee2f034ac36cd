// Profiles and the stream header.
#include <gtest/gtest.h>

#include "base/stream_wrappers.hpp"
#include "coders/zelcm/zelcm_profile.hpp"

namespace {

using zelcm::MakeProfile;
using zelcm::Profile;

// Records the size of every Write.
class RecordingOutput : public kzel::ByteSink {
 public:
  // Appends the bytes and keeps each call's length, so a test can check how the output was split
  // as well as what it holds. It returns true each time, so no test here exercises a failing sink.
  bool Write(const void* src, size_t n) override {
    const uint8_t* p = static_cast<const uint8_t*>(src);
    bytes.insert(bytes.end(), p, p + n);
    sizes.push_back(n);
    return true;
  }
  std::vector<uint8_t> bytes;
  std::vector<size_t> sizes;
};

TEST(ZelcmProfile, MakeAndFit) {
  // The arguments are level, memory, kind, while the header stores memory before level; swapping
  // them would build a different profile.
  Profile p = MakeProfile(16, 8, 0);
  EXPECT_EQ(p.memory, 8);
  EXPECT_EQ(p.level, 16);
  EXPECT_EQ(p.kind, 0);
  EXPECT_EQ(p.line_wrap, 1);
  EXPECT_EQ(p.valid, 1);
  EXPECT_EQ(MakeProfile(16, 8, 1).line_wrap, 0);
  // Each of these three calls has one argument out of range (level 13, memory 15, kind 2), so each
  // limit is tested alone.
  EXPECT_EQ(MakeProfile(13, 0, 0).valid, 0);
  EXPECT_EQ(MakeProfile(14, 15, 1).valid, 0);
  EXPECT_EQ(MakeProfile(14, 0, 2).valid, 0);
  // 4194303 is one byte below 4 MiB and lowers level 16 to 15; exactly 4194304 keeps 16.
  // FitProfile changes the profile in place, so p is made anew before each call.
  zelcm::FitProfile(&p, 4194303);
  EXPECT_EQ(p.level, 15);
  p = MakeProfile(16, 8, 0);
  zelcm::FitProfile(&p, 4194304);
  EXPECT_EQ(p.level, 16);
  p = MakeProfile(14, 0, 1);
  // Level 14 is the floor: even size 0 does not lower it.
  zelcm::FitProfile(&p, 0);
  EXPECT_EQ(p.level, 14);
}

TEST(ZelcmHeader, WrittenBytesAndWrites) {
  RecordingOutput out;
  EXPECT_TRUE(zelcm::WriteHeader(MakeProfile(15, 6, 0), out));
  EXPECT_EQ(out.bytes, (std::vector<uint8_t>{0x06, 0x0F, 0x01, 0x40, 0x00, 0xA0, 0xC2, 0x1E}));
  // The first five fields go out as one-byte writes and the reserved value as a single three-byte
  // write. Joining them would keep the bytes right but fail here.
  EXPECT_EQ(out.sizes, (std::vector<size_t>{1, 1, 1, 1, 1, 3}));
}

TEST(ZelcmHeader, ReadAcceptsAndRefuses) {
  using B = std::vector<uint8_t>;
  // Ten groups of seven bits reach past 64: the first nine fill bits 0 to 62, so the tenth byte
  // may only add bit 63. That makes 0x01 the largest last byte; 0x02 would need bit 64, and an
  // eleventh byte is refused as well.
  const B ten = {0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x01};
  auto with = [](B head, const B& reserved) {
    head.insert(head.end(), reserved.begin(), reserved.end());
    return head;
  };
  B ten_bad = ten;
  ten_bad[9] = 0x02;
  B eleven = ten;
  eleven[9] = 0x80;
  eleven.push_back(0x01);
  // The bytes are memory, level, version, flags, kind, then the reserved value. line_wrap follows
  // bit 6 of the flags even in a refused header: flags 0x41 give valid 0 but line_wrap 1.
  const struct {
    B bytes;
    int valid, line_wrap;
  } cases[] = {
      {{6, 15, 1, 0x40, 0, 0xA0, 0xC2, 0x1E}, 1, 1},
      {{6, 15, 1, 0x80, 1, 0xA0, 0xC2, 0x1E}, 1, 0},  // bit 7 is not examined
      {{6, 15, 1, 0x41, 0, 0xA0, 0xC2, 0x1E}, 0, 1},
      {{6, 15, 2, 0x00, 1, 0xA0, 0xC2, 0x1E}, 0, 0},  // version
      {{15, 15, 1, 0x00, 1, 0x00}, 0, 0},             // memory
      {{0, 17, 1, 0x00, 1, 0x00}, 0, 0},              // level
      {{0, 14, 1, 0x00, 2, 0x00}, 0, 0},              // kind
      {with({0, 14, 1, 0, 1}, ten), 1, 0},
      {with({0, 14, 1, 0, 1}, ten_bad), 0, 0},
      {with({0, 14, 1, 0, 1}, eleven), 0, 0},
      {{0, 14, 1, 0, 1, 0xA0, 0xC2}, 0, 0},           // reserved value cut short
      {{6, 15, 1}, 0, 0},                             // short header
  };
  for (const auto& c : cases) {
    kzel::MemorySource in(c.bytes.data(), c.bytes.size());
    Profile p;
    zelcm::ReadHeader(&p, in);
    EXPECT_EQ(p.valid, c.valid) << testing::PrintToString(c.bytes);
    EXPECT_EQ(p.line_wrap, c.line_wrap) << testing::PrintToString(c.bytes);
  }
  // Missing header bytes read as 0.
  const B short_header = {6, 15};
  kzel::MemorySource in(short_header.data(), short_header.size());
  Profile p;
  zelcm::ReadHeader(&p, in);
  EXPECT_EQ(p.memory, 6);
  EXPECT_EQ(p.level, 15);
  EXPECT_EQ(p.kind, 0);
}

}  // namespace
