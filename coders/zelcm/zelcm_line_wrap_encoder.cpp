// \file
// \brief Encode side of the line-wrap transform: reading, analysis (mode,
// text check, reach histograms, wrap width, side information, two cost
// gates) and the transformation.  See zelcm_line_wrap.hpp.
#include <algorithm>
#include <cstring>
#include <memory>

#include "coders/zelbin/zelbin_word_buffers.hpp"
#include "coders/zelcm/zelcm_line_wrap.hpp"
#include "base/varint.hpp"

namespace zelcm {
namespace {

using u128 = unsigned __int128;

constexpr size_t kPiece = 65536;
constexpr uint64_t kProbeBytes = 1048576;  // texts above 1 MiB are probed first
constexpr int kHistogramSize = 1024;

// When accept is false the other fields may be only partly filled, since Analyse returns at the
// first gate that fails.
struct Analysis {
  bool accept = false;
  int width = 0;
  bool crlf = false;
  std::vector<uint8_t> side;  ///< side information words
};

// Calls f(j, is_break, reach) for every boundary of the text in order.
template <class F>
void ForEachBoundary(const uint8_t* t, uint64_t n, bool crlf, F&& f) {
  uint64_t line_start = 0;
  for (uint64_t j = 0; j < n; ++j) {
    const uint8_t c = t[j];
    uint64_t len = 0;
    bool is_break = false;
    if (c == 0x20) {
      len = 1;
    } else if (!crlf && c == 0x0A) {
      len = 1;
      is_break = true;
    } else if (crlf && c == 0x0D && j + 1 < n && t[j + 1] == 0x0A) {
      len = 2;
      is_break = true;
    }
    // The decoder must find the same boundaries once breaks have become spaces, so both sides
    // demand a non-white byte before and after. Double spaces, blank lines and indented lines fail
    // this test and are copied unchanged.
    if (len && j > 0 && !IsWhite(t[j - 1]) && j + len < n && !IsWhite(t[j + len])) {
      // Column where the next word would end if it stayed on this line: "ab cd" and "ab", break,
      // "cd" both give 3 + 2 = 5. CR LF counts as one column because the decoder sees one space
      // there.
      const uint64_t reach = (j - line_start + 1) + WordLength(t, n, j + len);
      f(j, is_break, std::min<uint64_t>(reach, kMaxReach));
    }
    if (c == 0x0A) line_start = j + 1;
  }
}

// Ties, including a text with no line breaks, choose LF. Breaks of the other kind never count as
// boundaries, so a mixed text still comes back exactly.
bool ChooseCrlf(const uint8_t* t, uint64_t n) {
  uint64_t crlf = 0, bare = 0;
  for (uint64_t j = 0; j < n; ++j) {
    if (t[j] != 0x0A) continue;
    (j > 0 && t[j - 1] == 0x0D ? crlf : bare) += 1;
  }
  return bare < crlf;
}

bool MostlyText(const uint8_t* t, uint64_t n) {
  uint64_t text = 0;
  for (uint64_t j = 0; j < n; ++j) {
    const uint8_t c = t[j];
    text += (c >= 0x20 && c <= 0x7E) || c == 0x09 || c == 0x0A || c == 0x0D;
  }
  // At least three quarters must be printable ASCII, TAB, CR or LF: of 100 bytes, 75 pass and 74
  // fail. Empty text fails.
  return n > 0 && 4 * text >= 3 * n;
}

// The width whose bands code the histograms cheapest; ties go to the smaller.
int ChooseWidth(const uint64_t* h_space, const uint64_t* h_break) {
  int best_width = kMinWidth;
  u128 best_cost = ~u128{0};
  for (int w = kMinWidth; w <= kMaxWidth; ++w) {
    uint64_t s[kBands] = {}, r[kBands] = {};
    for (int j = 0; j < kHistogramSize; ++j) {
      const int k = Band(static_cast<uint64_t>(j), w);
      s[k] += h_space[j];
      r[k] += h_break[j];
    }
    u128 cost = 0;
    for (int k = 0; k < kBands; ++k) {
      // An empty band uses 1 because Log2q has no result for 0.
      const uint64_t total = (s[k] + r[k]) ? s[k] + r[k] : 1;
      const uint64_t lt = Log2q(total);
      // Entropy cost of the band: 3 spaces and 1 break cost 3 x (2 - 1.585) + 1 x 2, about 3.25
      // bits. The total is never below either count, so the unsigned difference cannot wrap.
      if (s[k]) cost += u128{s[k]} * (lt - Log2q(s[k]));
      if (r[k]) cost += u128{r[k]} * (lt - Log2q(r[k]));
    }
    if (cost < best_cost) {
      best_cost = cost;
      best_width = w;
    }
  }
  return best_width;
}

struct WriterCloser {
  void operator()(zelbin::CoderBufferWriter* w) const { zelbin::coder_buffer_close(w); }
};

// Range-codes one decision per boundary (break or space) by band.
std::vector<uint8_t> CodeSideInformation(const uint8_t* t, uint64_t n, bool crlf, int width) {
  auto buffer = std::make_unique<zelbin::CoderBuffer>();
  std::unique_ptr<zelbin::CoderBufferWriter, WriterCloser> writer(
      zelbin::coder_buffer_open(buffer.get(), 0, true));
  buffer.release();  // the writer owns it now
  zelbin::CoderBufferWriter* const w = writer.get();
  uint8_t* pos = w->begin;
  uint8_t* limit = w->end;
  uint64_t range = ~0ull, low = 0, low_at_shift = 0;
  BandModel model;
  ForEachBoundary(t, n, crlf, [&](uint64_t, bool is_break, uint64_t reach) {
    const int k = Band(reach, width);
    // The probability comes from earlier boundaries only, as Count runs after it; the decoder
    // knows no more at this point. It lies in 1..4095 and range is at least 2^32, so both parts
    // are non-empty. Breaks take the lower part, matching code < split in Rebuild.
    const uint64_t split = model.BreakProbability(k) * (range >> 12);
    if (is_break) {
      range = split;
    } else {
      low += split;
      range -= split;
    }
    model.Count(k, is_break);
    if (range < (1ull << 32)) {
      // Between shifts low only grows, so a value below low_at_shift means it wrapped past 64
      // bits, and a carry goes to the words already emitted.
      pos = zelbin::coder_buffer_emit(w, pos, limit, static_cast<uint32_t>(low >> 32),
                                      low < low_at_shift);
      low <<= 32;
      range <<= 32;
      low_at_shift = low;
    }
  });
  zelbin::coder_buffer_flush(w, low, range, low_at_shift, pos);
  const zelbin::CoderBuffer* b = w->buffer;
  return std::vector<uint8_t>(b->data + w->start, b->data + b->length);
}

// Estimated bits (2^30 units) of predicting breaks from the bytes before
// each boundary, the alternative to the side information.
u128 ContextCost(const uint8_t* t, uint64_t n, bool crlf) {
  constexpr size_t kSlots = 262144;
  std::vector<uint16_t> breaks(kSlots, 0), spaces(kSlots, 0);
  u128 total = 0;
  ForEachBoundary(t, n, crlf, [&](uint64_t j, bool is_break, uint64_t) {
    const uint32_t a = t[j - 1], b = j >= 2 ? t[j - 2] : 0;
    uint32_t h = ((a * 16777619u) ^ b) * 16777619u;
    if (j >= 3) h ^= t[j - 3];
    // Keeps the top 18 bits, one of the 262144 slots. Contexts that collide share their counts.
    const uint32_t index = (h * 2654435761u) >> 14;
    uint16_t& o = is_break ? breaks[index] : spaces[index];
    // Charged before the count grows, so a fresh slot costs log2(2/1) = 1 bit. After three breaks
    // a fourth costs log2(8/7), about 0.19 bits, and a space 3 bits.
    total += Log2q(2ull * breaks[index] + 2ull * spaces[index] + 2) - Log2q(2ull * o + 1);
    if (o < 60000) ++o;
  });
  return total;
}

Analysis Analyse(const uint8_t* t, uint64_t n) {
  Analysis a;
  a.crlf = ChooseCrlf(t, n);
  if (!MostlyText(t, n)) return a;
  std::vector<uint64_t> h_space(kHistogramSize, 0), h_break(kHistogramSize, 0);
  uint64_t breaks = 0;
  ForEachBoundary(t, n, a.crlf, [&](uint64_t, bool is_break, uint64_t reach) {
    // The last slot gathers all longer reaches without loss: with widths up to 255, every reach
    // from 263 up is in the top band anyway.
    const size_t slot = static_cast<size_t>(std::min<uint64_t>(reach, kHistogramSize - 1));
    (is_break ? h_break : h_space)[slot] += 1;
    breaks += is_break;
  });
  if (breaks < 64) return a;
  a.width = ChooseWidth(h_space.data(), h_break.data());
  a.side = CodeSideInformation(t, n, a.crlf, a.width);
  const u128 side_bytes = a.side.size();
  // The side information must stay under 3.5 bits per break, which also keeps the stream within
  // kMaxPending. With 1000 breaks, 400 bytes pass (6400 < 7000) and 500 do not.
  if (!(16 * side_bytes < u128{7} * breaks)) return a;
  const u128 k = ContextCost(t, n, a.crlf);
  const u128 one_bit = u128{1} << 30;
  if (k < u128{3} * breaks * one_bit) return a;
  // Predicting from context must cost at least twice the side information's bits: 400 bytes of it
  // need an estimate of 6400 bits or more.
  a.accept = k >= 16 * side_bytes * one_bit;
  return a;
}

// Appends one piece of at most 64 KiB to v; false when the source has ended
// (the piece came back short).
bool ReadPiece(kzel::ByteSource& source, std::vector<uint8_t>* v) {
  const size_t old = v->size();
  v->resize(old + kPiece);
  const size_t got = source.Read(v->data() + old, kPiece);
  v->resize(old + got);
  return got == kPiece;
}

// The transformed stream: header, side information, then the text with
// every line-break boundary replaced by one space.
std::vector<uint8_t> Transform(const uint8_t* t, uint64_t n, const Analysis& a) {
  std::vector<uint8_t> out = {1, static_cast<uint8_t>(a.width), static_cast<uint8_t>(a.crlf)};
  kzel::PutVarint(&out, a.side.size());
  out.insert(out.end(), a.side.begin(), a.side.end());
  out.reserve(out.size() + n);
  uint64_t copied = 0;
  ForEachBoundary(t, n, a.crlf, [&](uint64_t j, bool is_break, uint64_t) {
    if (!is_break) return;
    out.insert(out.end(), t + copied, t + j);
    out.push_back(0x20);
    // Skips the whole break, two bytes for CR LF. Spaces that were spaces already are copied along
    // with the text around them.
    copied = j + (a.crlf ? 2 : 1);
  });
  out.insert(out.end(), t + copied, t + n);
  return out;
}

}  // namespace

// x must not be 0. The leading bit gives the integer part and y holds the mantissa in
// 2^31..2^32-1. Each squaring doubles the logarithm, and a result of 2 or more yields a 1 bit and
// is halved. For 3, 1.5 squared is 2.25, so the first fraction bit is 1 and 1.125 carries on.
uint64_t Log2q(uint64_t x) {
  const int e = 63 - __builtin_clzll(x);
  uint64_t result = static_cast<uint64_t>(e) << 30;
  uint64_t y = e <= 31 ? x << (31 - e) : x >> (e - 31);
  for (int bit = 29; bit >= 0; --bit) {
    y = y * y;
    const uint64_t top = y >> 63;  // no branch: the bits of a logarithm are random
    result |= top << bit;
    y >>= 31 + top;
  }
  return result;
}

void LineWrapFilter::Prepare() {
  prepared_ = true;
  // The 0 flag goes in first, so a rejected text can be handed out as it stands; the analysis
  // starts one byte later.
  std::vector<uint8_t> v = {0};
  bool more = true;
  while (more && v.size() < kProbeBytes + 2) more = ReadPiece(*source_, &v);
  source_ended_ = !more;
  if (v.size() - 1 > kProbeBytes) {
    if (!Analyse(v.data() + 1, v.size() - 1).accept) {
      out_bytes_ = std::move(v);
      passthrough_ = true;
      return;
    }
    while (more && v.size() < kLimit + 2) more = ReadPiece(*source_, &v);
    source_ended_ = !more;
    if (v.size() - 1 > kLimit) {
      out_bytes_ = std::move(v);
      passthrough_ = true;
      return;
    }
  }
  // The probe's width and side information cover only the start of a long text, so the analysis
  // runs again on all of it.
  const Analysis a = Analyse(v.data() + 1, v.size() - 1);
  out_bytes_ = a.accept ? Transform(v.data() + 1, v.size() - 1, a) : std::move(v);
}

size_t LineWrapFilter::Read(void* dst, size_t n) {
  if (!prepared_) Prepare();
  uint8_t* d = static_cast<uint8_t*>(dst);
  size_t k = static_cast<size_t>(std::min<uint64_t>(n, out_bytes_.size() - out_pos_));
  if (k) std::memcpy(d, out_bytes_.data() + out_pos_, k);
  out_pos_ += k;
  // Only a text given up while its source still had data gets here: once the buffer is drained,
  // the rest is read straight into the caller's memory. A short read ends the source for good.
  if (k < n && passthrough_ && !source_ended_) {
    const size_t want = n - k;
    const size_t got = source_->Read(d + k, want);
    k += got;
    source_ended_ = got < want;
  }
  bytes_read_ += k;
  return k;
}

}  // namespace zelcm
