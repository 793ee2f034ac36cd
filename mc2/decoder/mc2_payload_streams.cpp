// \file
// \brief Reading value and byte streams from a payload (compiled once: the
// reader keeps its state in the object).
//
// Value streams (ReadValues, and ReadWords keeping their low 32 bits) take
// any 64-bit value and are checked for cursor damage after every stream;
// byte streams (ReadBytes, the token
// dictionaries) refuse values above 255 and leave damage to the caller and
// to the block's final check.
#include "mc2/decoder/mc2_payload_streams.hpp"

#include <algorithm>
#include <type_traits>

#include "base/varint.hpp"
#include "mc2/decoder/mc2_huge_pages.hpp"
#include "mc2/mc2.hpp"

namespace mc2 {

namespace {

// The list cap bounds how many decode tables stay alive for reuse at once.
constexpr size_t kMaxPlans = 16;
constexpr int kBucketTableBits = 12;
// Class 80 stands for 2^63 plus 63 escape bits, so the classes reach every 64-bit zigzag code.
constexpr uint32_t kLastBucket = 80;

[[noreturn]] void ByteOutOfRange() { RaiseRuntimeError("byte stream value out of range"); }
[[noreturn]] void TooLong() { RaiseRuntimeError("stream longer than the block allows"); }

// Memory a value of a stream stands for: words are charged as the 64-bit
// values they are cut from, so that a block needs the same allowance
// whichever way its decoder reads a stream.
template <typename T>
constexpr uint64_t kBytesPerValue = std::is_same_v<T, uint8_t> ? 1 : 8;

// The unsigned comparison rejects negatives as well as values above 255, since -1 becomes 2^64 -
// 1. The wider types just truncate: 2^32 + 5 stored as a word leaves 5.
template <typename T>
inline void Store(T* out, size_t i, int64_t v) {
  if constexpr (std::is_same_v<T, uint8_t>) {
    if (static_cast<uint64_t>(v) > 255) ByteOutOfRange();
    out[i] = static_cast<uint8_t>(v);
  } else {
    out[i] = static_cast<T>(v);
  }
}

// Bucket class c: 0..15 the zigzag code itself; 17 and above 2^(c-17) plus
// c-17 escape bits.  Class 16 is refused with its table.
struct BucketClass {
  // For an escape class this is the code's top bit. Class 20 has base 8 and 3 extra bits, so it
  // covers codes 8 to 15.
  uint64_t base;
  unsigned extra_bits;
};

}  // namespace

// The stream budget saturates instead of wrapping for a huge raw size; a raw size of 1000 allows
// 8000 + 1048576 = 1056576 values.
PayloadStreams::PayloadStreams(const Sections& s, uint64_t raw)
    : main_bits_(s.main_bits),
      rans_(s.rans),
      extra_bits_(s.extra_bits),
      main_limit_(s.main_limit),
      extra_limit_(s.extra_limit),
      stream_budget_(raw > (UINT64_MAX - (1u << 20)) / 8 ? UINT64_MAX : 8 * raw + (1u << 20)),
      memory_budget_(DecodeBlockMemoryBase(raw)),
      text_budget_(raw + (1u << 20)) {
  ext_[0] = s.ext[0];
  ext_[1] = s.ext[1];
}

// The position tests are needed beside the overrun flags because a bit reader may load bytes
// beyond its own section without overrunning its buffer.
bool PayloadStreams::Damaged() const {
  return main_bits_.overrun || extra_bits_.overrun || main_bits_.pos > main_limit_ ||
         extra_bits_.pos > extra_limit_ || rans_.pos > rans_.end;
}

// The total never exceeds the budget, so the subtraction cannot underflow, and comparing against
// the remainder avoids a wrapping sum. The byte product is pinned to the maximum for the same
// reason: a wrapped product would pass as a small charge. Callers declare a count before sizing
// any output from it.
uint64_t PayloadStreams::Declare(uint64_t n, uint64_t bytes_per_value) {
  if (n > stream_budget_ - stream_total_) TooLong();
  stream_total_ += n;
  Charge(n > UINT64_MAX / bytes_per_value ? UINT64_MAX : n * bytes_per_value);
  return n;
}

// Unlike the stream total, which runs over the whole block, this sum restarts at each BeginRegion.
// It stays at or below the budget, which keeps the subtraction valid.
void PayloadStreams::Charge(uint64_t bytes) {
  if (bytes > memory_budget_ - region_memory_) {
    RaiseRuntimeError("decode needs more memory than the block allows");
  }
  region_memory_ += bytes;
}

// Index 0 is the most recent plan, and a 17th entry pushes out the least recently used one.
// Inserting moves the elements, so callers take plans_.front() only after this returns.
void PayloadStreams::AddPlan(StreamPlan plan) {
  plans_.insert(plans_.begin(), std::move(plan));
  if (plans_.size() > kMaxPlans) plans_.pop_back();
}

void PayloadStreams::ReadValues(CheckedVector<long>& values, std::string_view) {
  ReadStream(values);
  if (Damaged()) RaiseRuntimeError("damaged streams");
}

void PayloadStreams::ReadBytes(CheckedVector<uint8_t>& bytes, std::string_view) { ReadStream(bytes); }

void PayloadStreams::ReadWords(CheckedVector<uint32_t>& words, std::string_view) {
  ReadStream(words);
  if (Damaged()) RaiseRuntimeError("damaged streams");
}

template <typename T>
void PayloadStreams::ReadStream(CheckedVector<T>& out) {
  const uint32_t mode = static_cast<uint32_t>(main_bits_.Read(3));
  switch (mode) {
    // An empty stream is just its three mode bits: it declares nothing and leaves the plan list as
    // it was.
    case 0: out.clear(); return;
    case 5: {
      const bool same_count = main_bits_.Read(1) != 0;
      // The count precedes the plan index in the bit section, so with the same-count flag n stays
      // 0 until the plan is known.
      uint64_t n = same_count ? 0 : ReadLen6(main_bits_);
      const uint64_t index = ReadExpGolomb(main_bits_, 0);
      if (index >= plans_.size()) RaiseRuntimeError("bad shared plan");
      StreamPlan plan = std::move(plans_[index]);
      // The reused plan moves to the front: index 2 in A, B, C gives C, A, B. The list does not
      // grow, so no trimming is needed.
      plans_.erase(plans_.begin() + static_cast<ptrdiff_t>(index));
      if (same_count) n = plan.length;
      Declare(n, kBytesPerValue<T>);
      // A later same-count reuse repeats this stream's count, not the count the plan was first
      // made with.
      plan.length = n;
      plans_.insert(plans_.begin(), plan);
      return DecodeWithPlan(plans_.front(), n, out);
    }
    case 6:
      // The external header holds its count after the layout fields, so that reader declares the
      // count itself.
      return ReadExternalStream(out);
    default: break;
  }
  const uint64_t n = Declare(ReadLen6(main_bits_), kBytesPerValue<T>);
  switch (mode) {
    case 1: {
      StreamPlan plan;
      plan.mode = 1;
      plan.value = kzel::UnZigZag(ReadLen6(main_bits_));
      plan.length = n;
      AddPlan(plan);
      return DecodeWithPlan(plans_.front(), n, out);
    }
    case 2:
      return ReadSymbolTableStream(n, out);
    case 3:
      return ReadBucketStream(n, out);
    case 4:
      return ReadPackedStream(n, out);
    default:
      RaiseRuntimeError("bad stream mode");
  }
}

template <typename T>
void PayloadStreams::DecodeWithPlan(const StreamPlan& plan, uint64_t n, CheckedVector<T>& out) {
  switch (plan.mode) {
    case 1:
      if constexpr (std::is_same_v<T, uint8_t>) {
        // A constant outside a byte is accepted for an empty stream, because no value is produced.
        // The plan keeps the full 64-bit constant, so a stream of another element type can reuse
        // it.
        if (n > 0 && static_cast<uint64_t>(plan.value) > 255) ByteOutOfRange();
      }
      out.assign(n, static_cast<T>(plan.value));
      return;
    case 2:
      return DecodeSymbols(plan, n, out);
    default:
      return DecodeBuckets(plan, n, out);
  }
}

template <typename T>
void PayloadStreams::ReadSymbolTableStream(uint64_t n, CheckedVector<T>& out) {
  const int bits = 10 + static_cast<int>(main_bits_.Read(3));
  const uint64_t m = ReadLen6(main_bits_);
  // This check comes before the allocation, so the symbol count is bounded by the slot count: 10
  // table bits allow at most 1024 symbols.
  if (bits > kMaxTableBits || m < 2 || m > (uint64_t{1} << bits)) RaiseRuntimeError("bad sym header");
  auto symbols = std::make_shared<CheckedVector<int64_t>>(m);
  (*symbols)[0] = kzel::UnZigZag(ReadLen6(main_bits_));
  const unsigned order = static_cast<unsigned>(main_bits_.Read(4));
  for (size_t i = 1; i < m; ++i) {
    const uint64_t gap = order == 15 ? 0 : ReadExpGolomb(main_bits_, order);
    // Symbols are coded as gaps less one, so neighbours always differ: a first symbol of -3 with
    // gaps 0 and 4 gives -3, -2, 3. Order 15 means a consecutive run with no gap bits. The sum is
    // unsigned so that overflow wraps instead of being undefined.
    symbols->data()[i] = static_cast<int64_t>(static_cast<uint64_t>(symbols->data()[i - 1]) + gap + 1);
  }
  CheckedVector<uint32_t> freqs;
  ReadFreqTable(main_bits_, m, freqs, bits, 1);
  auto table = std::make_shared<CheckedVector<uint64_t>>();
  BuildRansDecodeTable(freqs, bits, *table);
  StreamPlan plan;
  plan.mode = 2;
  plan.length = n;
  plan.table_bits = bits;
  plan.decode_table = std::move(table);
  // Tables are held by shared pointer, so copying a plan when it is reused does not copy them.
  plan.symbols = std::move(symbols);
  AddPlan(std::move(plan));
  DecodeSymbols(plans_.front(), n, out);
}

template <typename T>
void PayloadStreams::ReadBucketStream(uint64_t n, CheckedVector<T>& out) {
  const uint32_t lo = static_cast<uint32_t>(main_bits_.Read(7));
  const uint32_t hi = static_cast<uint32_t>(main_bits_.Read(7));
  // Both bounds are 7-bit fields and could reach 127, but the class table in DecodeBuckets ends at
  // class 80.
  if (hi < lo || hi > kLastBucket) RaiseRuntimeError("bad bucket header");
  CheckedVector<uint32_t> freqs;
  ReadFreqTable(main_bits_, hi - lo + 1, freqs, kBucketTableBits, 0);
  // Class 16 stands for no value; no encoder gives it a frequency.
  if (lo <= 16 && hi >= 16 && freqs[16 - lo] != 0) RaiseRuntimeError("bad frequency table");
  auto table = std::make_shared<CheckedVector<uint64_t>>();
  BuildRansDecodeTable(freqs, kBucketTableBits, *table);
  StreamPlan plan;
  plan.mode = 3;
  plan.length = n;
  plan.table_bits = kBucketTableBits;
  // Symbols count from the first class: with lo = 5, symbol 11 means class 16.
  plan.base = static_cast<int32_t>(lo);
  plan.decode_table = std::move(table);
  AddPlan(std::move(plan));
  DecodeBuckets(plans_.front(), n, out);
}

template <typename T>
void PayloadStreams::DecodeSymbols(const StreamPlan& plan, uint64_t n, CheckedVector<T>& out) {
  const CheckedVector<int64_t>& symbols = *plan.symbols;
  ResizeLarge(out, n);
  T* dst = out.data();
  if constexpr (std::is_same_v<T, uint8_t>) {
    // A byte stream may reuse a plan built for wider values, so the table can be large and may
    // hold symbols that are not bytes. Those only matter if one is actually decoded.
    if (symbols.size() > 65536) RaiseRuntimeError("bad sym table");
    // Symbols outside a byte map to 256; the range is checked once, after
    // the whole stream.
    CheckedVector<uint16_t> bytes(symbols.size());
    for (size_t i = 0; i < symbols.size(); ++i) {
      const uint64_t v = static_cast<uint64_t>(symbols[i]);
      bytes[i] = static_cast<uint16_t>(v > 255 ? 256 : v);
    }
    const uint16_t* lookup = bytes.data();
    // Bytes never set bit 8, so OR-ing the lookups records whether any 256 occurred without a
    // branch per symbol.
    uint16_t seen = 0;
    RansDecode(rans_, plan.decode_table->data(), plan.table_bits, n, [&](size_t i, uint32_t s) {
      seen |= lookup[s];
      dst[i] = static_cast<uint8_t>(lookup[s]);
    });
    if (seen & 256) ByteOutOfRange();
  } else if (std::is_same_v<T, uint32_t> && n >= plan.decode_table->size() && DecodeFastPaths()) {
    // A long stream of words: a copy of the decode table with each slot's
    // word in place of its symbol spares every symbol a second lookup.
    const uint64_t* const table = plan.decode_table->data();
    CheckedVector<uint64_t> words(plan.decode_table->size());
    for (size_t k = 0; k < words.size(); ++k) {
      // Narrowing to 32 bits first keeps a negative symbol within the upper half: -1 becomes
      // 0xFFFFFFFF. The lower half of the slot must stay unchanged for RansDecode.
      const uint64_t word = static_cast<uint32_t>(symbols[table[k] >> 32]);
      words.data()[k] = word << 32 | (table[k] & 0xFFFFFFFF);
    }
    RansDecode(rans_, words.data(), plan.table_bits, n,
               [&](size_t i, uint32_t word) { dst[i] = static_cast<T>(word); });
  } else {
    const int64_t* lookup = symbols.data();
    RansDecode(rans_, plan.decode_table->data(), plan.table_bits, n,
               [&](size_t i, uint32_t s) { dst[i] = static_cast<T>(lookup[s]); });
  }
}

template <typename T>
void PayloadStreams::DecodeBuckets(const StreamPlan& plan, uint64_t n, CheckedVector<T>& out) {
  BucketClass classes[kLastBucket + 1];
  for (uint32_t s = 0; s + static_cast<uint32_t>(plan.base) <= kLastBucket; ++s) {
    const uint32_t c = s + static_cast<uint32_t>(plan.base);
    // With class 20 and escape bits 5, the code is 8 | 5 = 13, which unzigzags to -7.
    classes[s] = c <= 15 ? BucketClass{c, 0} : c == 16 ? BucketClass{0, 0} : BucketClass{uint64_t{1} << (c - 17), c - 17};
  }
  ResizeLarge(out, n);
  T* const dst = out.data();
  BitReader extra = extra_bits_;
  RansDecode(rans_, plan.decode_table->data(), plan.table_bits, n, [&](size_t i, uint32_t s) {
    const BucketClass& c = classes[s];
    const uint64_t u = c.extra_bits == 0 ? c.base : c.base | extra.ReadLong(c.extra_bits);
    Store(dst, i, kzel::UnZigZag(u));
  });
  // The loop advances a local copy of the reader; without this write-back the next stream would
  // read the same escape bits again.
  extra_bits_ = extra;
}

template <typename T>
void PayloadStreams::ReadPackedStream(uint64_t n, CheckedVector<T>& out) {
  const int64_t base = kzel::UnZigZag(ReadLen6(main_bits_));
  const unsigned width = static_cast<unsigned>(main_bits_.Read(6));
  ResizeLarge(out, n);
  for (uint64_t i = 0; i < n; ++i) {
    // Fields are unsigned offsets from the base: base 100 and width 3 give 100 to 107. Width 0
    // repeats the base and uses no extra bits.
    const uint64_t field = width == 0 ? 0 : extra_bits_.ReadLong(width);
    Store(out.data(), i, static_cast<int64_t>(static_cast<uint64_t>(base) + field));
  }
}

template <typename T>
void PayloadStreams::ReadExternalStream(CheckedVector<T>& out) {
  ExternalBlock& block = ext_[main_bits_.Read(1)];
  const uint32_t layout = static_cast<uint32_t>(main_bits_.Read(3));
  if (layout > 4) RaiseRuntimeError("bad external form");
  const uint64_t width = layout >= 2 ? main_bits_.Read(3) + 1 : 1;
  const uint64_t n = Declare(ReadLen6(main_bits_), kBytesPerValue<T>);
  // Header fields read past the end are meaningless, so they are rejected before they select bytes
  // of the external block.
  if (main_bits_.overrun) RaiseRuntimeError("damaged streams");
  const uint64_t available = block.size - block.pos;
  // Every value takes at least `width` bytes.
  if (available / width < n) RaiseRuntimeError("external block too short");
  const uint8_t* p = block.data + block.pos;
  ResizeLarge(out, n);
  if (layout == 0) {
    // Layout 0 holds plain unsigned bytes; the other layouts hold zigzag codes.
    for (uint64_t i = 0; i < n; ++i) Store(out.data(), i, p[i]);
    block.pos += n;
    return;
  }
  if (layout == 1) {
    const uint8_t* const end = block.data + block.size;
    for (uint64_t i = 0; i < n; ++i) {
      uint64_t u = 0;
      if (p < end && *p < 0x80) {
        u = *p++;
      } else if (!kzel::GetVarint(&p, end, &u)) {
        // Only a tenth byte with its top bit set makes a form invalid.
        RaiseRuntimeError(end - p >= static_cast<ptrdiff_t>(kzel::kMaxVarintBytes) ? "bad external varint"
                                                                                   : "external block too short");
      }
      Store(out.data(), i, kzel::UnZigZag(u));
    }
    // Varints differ in length, so the consumed size comes from the pointer rather than from n.
    block.pos = static_cast<uint64_t>(p - block.data);
    return;
  }
  for (uint64_t i = 0; i < n; ++i) {
    uint64_t u = 0;
    for (uint64_t k = 0; k < width; ++k) {
      // Layout 2 is little-endian, 3 stores one plane per byte position, and 4 is big-endian. For
      // n = 2, width = 2 and bytes 01 02 03 04, the codes are 0x0201, 0x0403 in layout 2; 0x0301,
      // 0x0402 in layout 3; and 0x0102, 0x0304 in layout 4.
      const uint64_t byte = layout == 2 ? p[i * width + k] : layout == 3 ? p[k * n + i] : p[i * width + width - 1 - k];
      u |= byte << (8 * k);
    }
    Store(out.data(), i, kzel::UnZigZag(u));
  }
  block.pos += n * width;
}

}  // namespace mc2
