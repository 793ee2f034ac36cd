// Golden sizes and CRC-32C values of coded output on larger generated
// inputs: the production names zelcm-bal and zelcm-max through the codec
// (text with the line-wrap layer, binary with the fast path), and the level-16
// Drivers at the memory setting of zelcm-super.  The checked-in fixtures only
// cover small inputs at the smallest memory settings; these pin every byte
// of what the model does over hash collisions, long matches and the binary
// fast path, so a speed change to the model that alters one output bit fails
// here.  Every case also decodes its output again.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "base/crc32c.hpp"
#include "engine/codecs/codec.hpp"
#include "support/test_support.hpp"
#include "zelcm_test_helpers.hpp"

namespace {

// splitmix64: the generators' deterministic source.
struct Mix64 {
  uint64_t x;
  uint64_t Next() {
    uint64_t z = (x += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  uint32_t Below(uint32_t n) { return static_cast<uint32_t>(Next() % n); }
};

// Prose over a 3000-word vocabulary with skewed word frequencies, wrapped at
// 72 columns, with numbers, capitals, punctuation and indented code-like
// blocks with brackets between the paragraphs.
std::vector<uint8_t> GoldenText(size_t n) {
  static const char* const kSyllables[] = {"ka", "lo", "ren", "di", "mu", "sta", "vel", "or",
                                           "in", "te", "qu", "ash", "po", "ny", "bri", "el"};
  Mix64 r{21};
  std::vector<std::string> words(3000);
  for (auto& w : words) {
    for (uint32_t s = 1 + r.Below(3); s > 0; --s) w += kSyllables[r.Below(16)];
  }
  std::string out;
  size_t col = 0;
  bool sentence_start = true;
  while (out.size() < n) {
    if (r.Below(400) == 0) {  // a code-like block
      out += "\n\n";
      for (uint32_t line = 3 + r.Below(6); line > 0; --line) {
        out += std::string(2 * (1 + r.Below(3)), ' ') + words[r.Below(40)] + "(" +
               words[r.Below(300)] + "[" + std::to_string(r.Below(64)) + "]) {\n";
      }
      out += "}\n\n";
      col = 0;
      continue;
    }
    const uint64_t u = r.Next() >> 11;
    const double f = static_cast<double>(u) / 9007199254740992.0;
    std::string w = r.Below(25) == 0 ? std::to_string(r.Below(100000))
                                     : words[static_cast<size_t>(3000 * f * f * f)];
    if (sentence_start && w[0] >= 'a') w[0] = static_cast<char>(w[0] - 32);
    sentence_start = false;
    const uint32_t p = r.Below(20);
    if (p == 0) {
      w += ".", sentence_start = true;
    } else if (p == 1) {
      w += ",";
    }
    if (col + 1 + w.size() > 72) {
      out += r.Below(12) == 0 ? "\n\n" : "\n";
      col = 0;
    } else if (col > 0) {
      out += ' ';
      ++col;
    }
    out += w;
    col += w.size();
  }
  out.resize(n);
  return {out.begin(), out.end()};
}

// Binary stretches: fixed-size records, x86-like instruction bytes, a run of
// random bytes long enough for the binary fast path, an edited copy of an
// earlier stretch, and UTF-16 text.
std::vector<uint8_t> GoldenBinary() {
  Mix64 r{22};
  std::vector<uint8_t> out;
  for (uint32_t i = 0; i < 4000; ++i) {  // records
    const uint32_t fields[4] = {i, 0x1000 + 24 * i, r.Below(16), r.Below(1000) * 7};
    for (uint32_t f : fields)
      for (int b = 0; b < 4; ++b) out.push_back(static_cast<uint8_t>(f >> (8 * b)));
  }
  static const uint8_t kOps[][3] = {{0x48, 0x89, 0xC7}, {0x48, 0x8B, 0x45}, {0x0F, 0x1F, 0x00},
                                    {0x31, 0xC0, 0xC3}, {0x48, 0x83, 0xEC}, {0x55, 0x89, 0xE5}};
  for (uint32_t i = 0; i < 30000; ++i) {  // code
    if (r.Below(5) == 0) {
      out.push_back(0xE8);
      const uint32_t target = 0x400000 - static_cast<uint32_t>(out.size()) + r.Below(4096) * 16;
      for (int b = 0; b < 4; ++b) out.push_back(static_cast<uint8_t>(target >> (8 * b)));
    } else {
      const uint8_t* op = kOps[r.Below(6)];
      out.insert(out.end(), op, op + 3);
    }
  }
  const auto noise = kzel::test::RandomBytes(60000, 23);  // the fast path
  out.insert(out.end(), noise.begin(), noise.end());
  std::vector<uint8_t> copy(out.begin() + 20000, out.begin() + 120000);
  for (size_t i = 0; i < copy.size(); i += 1 + r.Below(3000)) copy[i] ^= 0x11;
  out.insert(out.end(), copy.begin(), copy.end());
  const auto text = GoldenText(60000);
  for (uint8_t c : text) out.insert(out.end(), {c, 0});
  return out;
}

struct Pin {
  size_t size;
  uint32_t crc;
};

std::string Describe(const std::vector<uint8_t>& v) {
  char s[64];
  std::snprintf(s, sizeof s, "{%zu, 0x%08X}", v.size(), kzel::Crc32c(v.data(), v.size()));
  return s;
}

void ExpectPinned(const std::vector<uint8_t>& out, Pin pin, const char* what) {
  EXPECT_TRUE(out.size() == pin.size && kzel::Crc32c(out.data(), out.size()) == pin.crc)
      << what << ": the coded bytes changed; now " << Describe(out);
}

TEST(ZelcmGolden, CodecOutputIsPinned) {
  const auto text = GoldenText(1 << 20);
  const auto binary = GoldenBinary();
  const struct {
    const char* codec;
    bool text;
    Pin pin;
  } cases[] = {
      {"zelcm-bal", true, {217655, 0xB233C0D2}},
      {"zelcm-max", true, {215607, 0xF9DF886C}},
      {"zelcm-bal", false, {119139, 0x21D517BC}},
      {"zelcm-max", false, {115443, 0x01C30F9E}},
  };
  for (const auto& c : cases) {
    const auto& source = c.text ? text : binary;
    kzel::EncodeHints hints;
    hints.text_like = c.text;
    std::vector<uint8_t> packed;
    ASSERT_TRUE(kzel::MakeCodec(c.codec)->Encode(source.data(), source.size(), &hints, &packed));
    const std::string what = std::string(c.codec) + (c.text ? " text" : " binary");
    ExpectPinned(packed, c.pin, what.c_str());
    std::vector<uint8_t> back(source.size());
    ASSERT_TRUE(kzel::CodecForId(kzel::kCodecZelcm)
                    ->Decode(packed.data(), packed.size(), back.data(), back.size()));
    EXPECT_TRUE(back == source) << what;
  }
}

// zelcm-super takes the level-16 shapes only from 4 MiB on; its Drivers at
// its memory setting (8) are pinned here on smaller inputs.
TEST(ZelcmGolden, Level16DriverWordsArePinned) {
  const std::vector<uint8_t> text = GoldenText(384 << 10);
  std::vector<uint8_t> binary = GoldenBinary();
  binary.resize(384 << 10);
  const struct {
    uint8_t kind;
    const std::vector<uint8_t>* source;
    Pin pin;
  } cases[] = {{0, &text, {82508, 0xC01B02C5}}, {1, &binary, {105688, 0xE8EF4687}}};
  for (const auto& c : cases) {
    const auto profile = zelcm::MakeProfile(16, 8, c.kind);
    const auto words = zelcm_test::EncodeWords(profile, *c.source);
    ExpectPinned(words, c.pin, c.kind == 0 ? "level 16 text" : "level 16 binary");
    EXPECT_TRUE(zelcm_test::DecodeWords(profile, words, c.source->size()) == *c.source)
        << "kind " << int{c.kind};
  }
}

}  // namespace
