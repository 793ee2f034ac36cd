// Helpers of the zelcm tests: coding a buffer with a profile's Driver and
// the inputs the round-trip tables use.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include <algorithm>
#include <cstring>

#include "base/stream_wrappers.hpp"
#include "coders/zelcm/zelcm_factory.hpp"
#include "engine/codecs/codec.hpp"

namespace zelcm_test {

// The Driver's words for data (no header, no count).
inline std::vector<uint8_t> EncodeWords(const zelcm::Profile& p, const std::vector<uint8_t>& data) {
  std::vector<uint8_t> words;
  kzel::MemorySource in(data.data(), data.size());
  kzel::VectorSink out(&words);
  zelcm::MakeCoder(p)->Encode(in, out);
  return words;
}

inline std::vector<uint8_t> DecodeWords(const zelcm::Profile& p, const std::vector<uint8_t>& words,
                                        uint64_t count) {
  std::vector<uint8_t> data;
  kzel::MemorySource in(words.data(), words.size());
  kzel::VectorSink out(&data);
  zelcm::MakeCoder(p)->Decode(in, out, count);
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

// A source whose first read that reaches byte `end_at` comes back short
// there: the end, for a ByteSource.  Read again, it would go on with the
// bytes after end_at, so a reader that takes a short read for anything but
// the end reads other bytes; reads_after_end counts such reads.
class ShortReadSource : public kzel::ByteSource {
 public:
  ShortReadSource(const std::vector<uint8_t>& d, size_t end_at) : data_(d), end_at_(end_at) {}
  size_t Read(void* dst, size_t n) override {
    if (ended_) ++reads_after_end;
    size_t k = std::min(n, data_.size() - at_);
    if (!ended_ && at_ <= end_at_) k = std::min(k, end_at_ - at_);
    if (k) std::memcpy(dst, data_.data() + at_, k);
    at_ += k;
    if (k < n) ended_ = true;
    return k;
  }
  int reads_after_end = 0;

 private:
  const std::vector<uint8_t>& data_;
  size_t end_at_;
  size_t at_ = 0;
  bool ended_ = false;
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
