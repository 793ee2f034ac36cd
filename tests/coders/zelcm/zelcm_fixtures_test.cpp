// The format guard: coded streams made once by this implementation and
// checked in (tests/coders/zelcm/data/).  Each must decode to its source and
// encoding the source again must give the same bytes, so any change that
// alters the stream format fails here.  Encoding is also deterministic from
// run to run and thread to thread.
//
// To remake the files after a deliberate format change, run this test with
// ZELCM_WRITE_FIXTURES=1 (it also refreshes the fuzz seeds).
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <thread>

#include "engine/codecs/codec.hpp"
#include "support/test_data.hpp"
#include "support/test_support.hpp"
#include "zelcm_test_helpers.hpp"

namespace {

struct Fixture {
  const char* file;  ///< under tests/coders/zelcm/data/
  const char* codec;
  bool text;
  std::vector<uint8_t> (*source)();
};

std::vector<uint8_t> Prose() { return zelcm_test::WrappedProse(6000, 64, false, 11); }
std::vector<uint8_t> CrlfProse() { return zelcm_test::WrappedProse(6000, 70, true, 12); }
std::vector<uint8_t> Words() { return kzel::test::TextBytes(5000, 13); }
std::vector<uint8_t> Mixed() {
  std::vector<uint8_t> v = kzel::test::RandomBytes(1500, 14);
  const auto t = kzel::test::TextBytes(3000, 15);
  v.insert(v.end(), t.begin(), t.end());
  v.insert(v.end(), v.begin(), v.begin() + 2000);  // a long match
  return v;
}

const Fixture kFixtures[] = {
    {"good-bal0-text-wrapped.zelcm", "zelcm-bal0", true, Prose},
    {"good-max0-text-crlf.zelcm", "zelcm-max0", true, CrlfProse},
    {"good-bal1-text-words.zelcm", "zelcm-bal1", true, Words},
    {"good-bal0-binary.zelcm", "zelcm-bal0", false, Mixed},
    {"good-max1-binary.zelcm", "zelcm-max1", false, Mixed},
};

std::string DataPath(const char* file) {
  return std::string(KZEL_TEST_DATA) + "/coders/zelcm/data/" + file;
}

std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                              static_cast<std::streamsize>(bytes.size()));
}

std::vector<uint8_t> Encode(const Fixture& f) {
  const auto source = f.source();
  kzel::EncodeHints hints;
  hints.text_like = f.text;
  std::vector<uint8_t> packed;
  EXPECT_TRUE(kzel::MakeCodec(f.codec)->Encode(source.data(), source.size(), &hints, &packed));
  return packed;
}

TEST(ZelcmFixtures, DecodeAndReencodeExactly) {
  const bool write = std::getenv("ZELCM_WRITE_FIXTURES") != nullptr;
  for (const Fixture& f : kFixtures) {
    const auto packed = Encode(f);
    if (write) {
      WriteFile(DataPath(f.file), packed);
      std::vector<uint8_t> seed = {static_cast<uint8_t>(f.source().size()),
                                   static_cast<uint8_t>(f.source().size() >> 8)};
      seed.insert(seed.end(), packed.begin(), packed.end());
      WriteFile(std::string(KZEL_TEST_DATA) + "/fuzz/seeds/zelcm_decode/" + f.file, seed);
    }
    const auto stored = ReadFile(DataPath(f.file));
    ASSERT_FALSE(stored.empty()) << f.file;
    EXPECT_EQ(packed, stored) << f.file << ": the coded format changed";
    const auto source = f.source();
    std::vector<uint8_t> out(source.size());
    EXPECT_TRUE(kzel::CodecForId(kzel::kCodecZelcm)
                    ->Decode(stored.data(), stored.size(), out.data(), out.size()));
    EXPECT_EQ(out, source) << f.file;
  }
}

// The level-16 shapes code only inputs of 4 MiB and more through the codec;
// their Driver words for small inputs guard their format here.
TEST(ZelcmFixtures, Level16DriverWordsStayTheSame) {
  const bool write = std::getenv("ZELCM_WRITE_FIXTURES") != nullptr;
  const struct {
    const char* file;
    uint8_t kind;
    std::vector<uint8_t> (*source)();
  } cases[] = {{"good-driver16-text.words", 0, Prose}, {"good-driver16-binary.words", 1, Mixed}};
  for (const auto& c : cases) {
    const auto profile = zelcm::MakeProfile(16, 0, c.kind);
    const auto source = c.source();
    const auto words = zelcm_test::EncodeWords(profile, source);
    if (write) WriteFile(DataPath(c.file), words);
    EXPECT_EQ(words, ReadFile(DataPath(c.file))) << c.file << ": the coded format changed";
    EXPECT_EQ(zelcm_test::DecodeWords(profile, words, source.size()), source) << c.file;
  }
}

TEST(ZelcmFixtures, EncodingIsTheSameOnEveryThread) {
  const Fixture& f = kFixtures[0];
  const auto expected = Encode(f);
  std::vector<std::vector<uint8_t>> results(4);
  std::vector<std::thread> threads;
  for (auto& r : results) threads.emplace_back([&r, &f] { r = Encode(f); });
  for (auto& t : threads) t.join();
  for (const auto& r : results) EXPECT_EQ(r, expected);
}

}  // namespace
