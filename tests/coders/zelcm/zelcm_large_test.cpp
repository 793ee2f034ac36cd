// Large inputs through the codec: level 16 (inputs of 4 MiB and more), the
// streaming path above 32 MiB, and samples of real files.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "base/stream_wrappers.hpp"
#include "base/varint.hpp"
#include "engine/codecs/codec.hpp"
#include "support/test_support.hpp"
#include "zelcm_test_helpers.hpp"

namespace {

constexpr uint64_t kMiB = 1ull << 20;

// 4 MiB built from a repeated piece, so that most bytes are coded by one
// byte-flag decision and the test stays quick.
std::vector<uint8_t> Repetitive(bool text) {
  std::vector<uint8_t> piece = text ? zelcm_test::WrappedProse(20000, 72, false, 5)
                                    : kzel::test::RandomBytes(20000, 6);
  std::vector<uint8_t> out;
  while (out.size() < 4 * kMiB + 100) {
    out.insert(out.end(), piece.begin(), piece.end());
    piece[out.size() % piece.size()] ^= 0x20;  // a small change per copy
  }
  return out;
}

TEST(ZelcmLarge, Level16RoundTrips) {
  for (bool text : {true, false}) {
    const auto data = Repetitive(text);
    kzel::EncodeHints hints;
    hints.text_like = text;
    std::vector<uint8_t> packed;
    ASSERT_TRUE(kzel::MakeCodec("zelcm-super0")->Encode(data.data(), data.size(), &hints, &packed));
    EXPECT_EQ(packed[1], 16);
    std::vector<uint8_t> out(data.size());
    ASSERT_TRUE(kzel::CodecForId(kzel::kCodecZelcm)
                    ->Decode(packed.data(), packed.size(), out.data(), out.size()));
    EXPECT_TRUE(out == data) << "text " << text;
  }
}

// A ByteSource over a vector.
class VectorSource : public kzel::ByteSource {
 public:
  explicit VectorSource(const std::vector<uint8_t>& d) : data_(d) {}
  size_t Read(void* dst, size_t n) override {
    const size_t k = std::min(n, data_.size() - at_);
    std::copy_n(data_.begin() + static_cast<long>(at_), k, static_cast<uint8_t*>(dst));
    at_ += k;
    return k;
  }

 private:
  const std::vector<uint8_t>& data_;
  size_t at_ = 0;
};

class VectorSink : public kzel::ByteSink {
 public:
  bool Write(const void* data, size_t n) override {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    bytes.insert(bytes.end(), p, p + n);
    return true;
  }
  std::vector<uint8_t> bytes;
};

TEST(ZelcmLarge, StreamsAbove32MiB) {
  // Text repeating a short piece: the match model predicts almost every
  // byte, which keeps this quick.  Above 32 MiB the line-wrap layer passes
  // the text through behind its flag byte, so the count is the size + 1.
  const auto piece = kzel::test::TextBytes(3000, 12);
  std::vector<uint8_t> data;
  while (data.size() < 32 * kMiB + 1000) data.insert(data.end(), piece.begin(), piece.end());
  const auto codec = kzel::MakeCodec("zelcm-bal0");
  kzel::EncodeHints hints;
  hints.text_like = 1;
  VectorSource source(data);
  VectorSink sink;
  ASSERT_TRUE(codec->EncodeStream(source, data.size(), &hints, sink));
  EXPECT_EQ(sink.bytes[3], 0x40);  // line wrap on
  const uint8_t* p = sink.bytes.data() + 8;
  uint64_t count = 0;
  ASSERT_TRUE(kzel::GetVarint(&p, sink.bytes.data() + sink.bytes.size(), &count));
  EXPECT_EQ(count, data.size() + 1);
  VectorSource packed(sink.bytes);
  VectorSink back;
  ASSERT_TRUE(kzel::CodecForId(kzel::kCodecZelcm)
                  ->DecodeStream(packed, sink.bytes.size(), back, data.size(), nullptr));
  EXPECT_TRUE(back.bytes == data);
  // The in-memory decoder reads the same packed form.
  std::vector<uint8_t> out(data.size());
  EXPECT_TRUE(kzel::CodecForId(kzel::kCodecZelcm)
                  ->Decode(sink.bytes.data(), sink.bytes.size(), out.data(), out.size()));
  EXPECT_TRUE(out == data);
}

// Up to `limit` bytes of the files under the first folder that exists.
std::vector<uint8_t> Sample(std::initializer_list<const char*> dirs, uint64_t limit) {
  std::vector<uint8_t> out;
  for (const char* d : dirs) {
    std::error_code ec;
    if (!std::filesystem::is_directory(d, ec)) continue;
    std::vector<std::filesystem::path> files;
    for (auto it = std::filesystem::recursive_directory_iterator(d, ec);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
      if (ec) break;
      if (it->is_regular_file(ec) && !it->is_symlink(ec)) files.push_back(it->path());
    }
    std::sort(files.begin(), files.end());
    for (const auto& f : files) {
      std::ifstream in(f, std::ios::binary);
      out.insert(out.end(), std::istreambuf_iterator<char>(in), {});
      if (out.size() >= limit) break;
    }
    if (!out.empty()) break;
  }
  if (out.size() > limit) out.resize(limit);
  return out;
}

TEST(ZelcmLarge, RealFilesRoundTrip) {
  const struct {
    std::initializer_list<const char*> dirs;
    const char* codec;
    bool text;
  } cases[] = {
      {{"/usr/share/doc"}, "zelcm-max0", true},
      {{"/usr/include"}, "zelcm-bal0", true},
      {{"/usr/bin"}, "zelcm-max0", false},
  };
  for (const auto& c : cases) {
    const auto data = Sample(c.dirs, 600000);
    ASSERT_FALSE(data.empty()) << *c.dirs.begin();
    kzel::EncodeHints hints;
    hints.text_like = c.text;
    std::vector<uint8_t> packed;
    ASSERT_TRUE(kzel::MakeCodec(c.codec)->Encode(data.data(), data.size(), &hints, &packed));
    EXPECT_LT(packed.size(), data.size());
    std::vector<uint8_t> out(data.size());
    ASSERT_TRUE(kzel::CodecForId(kzel::kCodecZelcm)
                    ->Decode(packed.data(), packed.size(), out.data(), out.size()));
    EXPECT_TRUE(out == data) << *c.dirs.begin();
  }
}

}  // namespace
