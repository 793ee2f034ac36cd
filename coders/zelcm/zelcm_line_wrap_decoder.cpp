// \file
// \brief Decode side of the line-wrap transform: pass-through of 0-flagged
// streams, buffering of transformed ones and the rebuild at Finish.  See
// zelcm_line_wrap.hpp.
#include <algorithm>
#include <memory>

#include "coders/zelbin/zelbin_word_buffers.hpp"
#include "coders/zelcm/zelcm_line_wrap.hpp"
#include "base/varint.hpp"

namespace zelcm {
namespace {

constexpr size_t kStagingFlush = 1048575;  // staging is written once above this

struct ReaderFree {
  void operator()(zelbin::WordReader* r) const { zelbin::WordReader::Free(r); }
};

// Reads the side-information length: at most ten bytes, the tenth no larger
// than 1.  False when malformed or cut short.
bool ReadSideLength(const std::vector<uint8_t>& s, size_t* at, uint64_t* length) {
  kzel::VarintDecoder decoder;
  for (size_t i = 0; i < kzel::kMaxVarintBytes && *at < s.size(); ++i) {
    const uint8_t byte = s[(*at)++];
    if (i == kzel::kMaxVarintBytes - 1 && byte > 1) return false;
    const auto step = decoder.Feed(byte);
    if (step == kzel::VarintDecoder::Step::kInvalid) return false;
    if (step == kzel::VarintDecoder::Step::kDone) {
      *length = decoder.value();
      return true;
    }
  }
  return false;
}

}  // namespace

bool LineWrapFilter::Write(const void* src, size_t n) {
  if (refused_) return false;
  if (n == 0) return true;
  const uint8_t* p = static_cast<const uint8_t*>(src);
  if (passthrough_) return sink_->Write(p, n);
  if (pending_.empty() && p[0] == 0) {
    passthrough_ = true;
    return n == 1 || sink_->Write(p + 1, n - 1);
  }
  if (n > kMaxPending - pending_.size()) {
    // No encoder makes a transformed stream this large: refuse it rather
    // than hold it (Finish then delivers nothing).
    refused_ = true;
    std::vector<uint8_t>().swap(pending_);
    return false;
  }
  pending_.insert(pending_.end(), p, p + n);
  return true;
}

bool LineWrapFilter::Finish() {
  if (finished_) return true;
  finished_ = true;
  if (passthrough_ || refused_ || pending_.empty()) return true;
  const bool ok = Rebuild();
  std::vector<uint8_t>().swap(pending_);
  return ok;
}

// False when the sink refuses a write; a malformed stream delivers nothing.
bool LineWrapFilter::Rebuild() {
  const std::vector<uint8_t>& s = pending_;
  if (s.size() <= 3) return true;
  const int width = s[1];
  const bool crlf = s[2] != 0;
  size_t at = 3;
  uint64_t side_length = 0;
  if (!ReadSideLength(s, &at, &side_length) || side_length > s.size() - at) return true;
  const uint8_t* const text = s.data() + at + side_length;
  const uint64_t n = s.size() - at - side_length;
  if (n == 0) return true;
  std::unique_ptr<zelbin::WordReader, ReaderFree> reader(
      zelbin::WordReader::Create(s.data() + at, static_cast<size_t>(side_length)));
  uint64_t code = reader->code, range = ~0ull, col = 0;
  BandModel model;
  std::vector<uint8_t> staging;
  staging.reserve(static_cast<size_t>(n + n / 16));
  for (uint64_t i = 0; i < n; ++i) {
    const uint8_t x = text[i];
    col += 1;
    const bool boundary =
        x == 0x20 && i > 0 && !IsWhite(text[i - 1]) && i + 1 < n && !IsWhite(text[i + 1]);
    if (!boundary) {
      staging.push_back(x);
      if (x == 0x0A) col = 0;
      if (staging.size() > kStagingFlush) {
        if (!sink_->Write(staging.data(), staging.size())) return false;
        staging.clear();
      }
      continue;
    }
    const uint64_t reach = std::min<uint64_t>(col + WordLength(text, n, i + 1), kMaxReach);
    const int k = Band(reach, width);
    if (range < (1ull << 32)) {
      code = (code << 32) | reader->Next();
      range <<= 32;
    }
    const uint64_t split = model.BreakProbability(k) * (range >> 12);
    const bool is_break = code < split;
    if (is_break) {
      range = split;
      if (crlf) staging.push_back(0x0D);
      staging.push_back(0x0A);
      col = 0;
    } else {
      code -= split;
      range -= split;
      staging.push_back(0x20);
    }
    model.Count(k, is_break);
  }
  return sink_->Write(staging.data(), staging.size());
}

}  // namespace zelcm
