// Helpers of the zelcm tests: coding a buffer with a profile's Driver and
// the inputs the round-trip tables use.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "coders/zelcm/zelcm_factory.hpp"
#include "coders/zelcm/zelcm_streams.hpp"
#include "engine/codecs/codec.hpp"

namespace zelcm_test {

// The Driver's words for data (no header, no count).
inline std::vector<uint8_t> EncodeWords(const zeldrive::Profile& p, const std::vector<uint8_t>& data) {
  std::vector<uint8_t> words;
  zelflow::MemoryInput in(data.data(), data.size());
  zelflow::VectorOutput out(&words);
  zeldrive::MakeCoder(p)->Encode(in, out);
  return words;
}

inline std::vector<uint8_t> DecodeWords(const zeldrive::Profile& p, const std::vector<uint8_t>& words,
                                        uint64_t count) {
  std::vector<uint8_t> data;
  zelflow::MemoryInput in(words.data(), words.size());
  zelflow::VectorOutput out(&data);
  zeldrive::MakeCoder(p)->Decode(in, out, count);
  return data;
}

// A job's progress counter and cancel flag.
struct ProgressJob {
  std::atomic<uint64_t> done{0};
  std::atomic<bool> cancel{false};
  kzel::Progress progress;
  ProgressJob() {
    progress.done = &done;
    progress.cancel = &cancel;
  }
};

// Delivers at most one byte per Read.
class TrickleInput : public zelflow::Input {
 public:
  explicit TrickleInput(const std::vector<uint8_t>& d) : data_(d) {}
  size_t Read(void* dst, size_t n) override {
    if (n == 0 || at_ == data_.size()) return 0;
    *static_cast<uint8_t*>(dst) = data_[at_++];
    return 1;
  }
  uint64_t BytesRead() override { return at_; }

 private:
  const std::vector<uint8_t>& data_;
  size_t at_ = 0;
};

// Text with many line breaks between words, wrapped at `width` columns.
inline std::vector<uint8_t> WrappedProse(size_t n, int width, bool crlf, uint64_t seed = 7) {
  static const char* const kWords[] = {"alpha", "river", "stone", "a", "of", "the", "marble",
                                       "quietly", "under", "northern", "lights", "and", "glass"};
  std::vector<uint8_t> out;
  uint64_t x = seed;
  int col = 0;
  while (out.size() < n) {
    x = x * 6364136223846793005ull + 1442695040888963407ull;
    const std::string w = kWords[(x >> 33) % 13];
    if (col > 0 && col + 1 + static_cast<int>(w.size()) > width) {
      if (crlf) out.push_back('\r');
      out.push_back('\n');
      col = 0;
    } else if (col > 0) {
      out.push_back(' ');
      ++col;
    }
    out.insert(out.end(), w.begin(), w.end());
    col += static_cast<int>(w.size());
  }
  out.resize(n);
  return out;
}

}  // namespace zelcm_test
