// Test-only writer of MC2 value streams: the bit writer with its integer
// codes, frequency tables, the eight-lane static rANS encoder, and the
// stream headers of every mode.  It builds the decoder's fixtures; it is
// not the encoder (which chooses modes by cost) and trusts its caller.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace mc2test {

using Bytes = std::vector<uint8_t>;
using Values = std::vector<int64_t>;

// Fields least significant bit first; Exp-Golomb bits most significant first.
class BitWriter {
 public:
  void Put(uint64_t value, unsigned n);  // n <= 64
  void PutLen6(uint64_t value);          // value < 2^63
  void PutExpGolomb(uint64_t value, unsigned k);
  uint64_t Bits() const { return bits_; }
  Bytes Finish() const;  // padded with zero bits to a byte

 private:
  Bytes bytes_;
  uint64_t bits_ = 0;
};

uint64_t Zigzag(int64_t v);
unsigned BitLength(uint64_t v);

// Frequencies of `counts` (symbols counted) scaled to add up to 2^table_bits;
// every counted symbol keeps at least 1.
std::vector<uint32_t> NormalizeCounts(const std::vector<uint64_t>& counts, int table_bits);
// A frequency table as the decoder reads it (the writer's choice of the
// implied symbol, precision and length code).
void WriteFreqTable(BitWriter& out, const std::vector<uint32_t>& freqs, int offset);

// The symbols of one rANS-coded stream with its table.
struct RansStream {
  std::vector<uint32_t> symbols;
  std::vector<uint32_t> freqs;
  int table_bits = 12;
};
// The rANS section of a payload: the eight states (most significant byte
// first) and the renormalisation bytes.
Bytes RansEncode(const std::vector<RansStream>& streams);

// The three stream sections of a payload and the external blocks' bytes.
struct StreamSections {
  Bytes bits;
  Bytes rans;
  Bytes extra;
  Bytes external[2];
};

// Appends streams in order, each in the mode asked for.
class StreamSetWriter {
 public:
  void empty();                                            // mode 0
  void Constant(uint64_t n, int64_t value);                // mode 1
  void Symbols(const Values& values, int table_bits = 0);  // mode 2 (0: smallest that fits, at least 10)
  void Buckets(const Values& values);                      // mode 3
  void Packed(const Values& values);                       // mode 4
  // Mode 5: the values coded with plan `index` (0 the most recent).
  void Reuse(size_t index, const Values& values, bool same_count);
  // Mode 6: the values serialised into external block `slot`.
  void External(int slot, int layout, int width, const Values& values);
  // Mode 0, 1, 2 or 3 as a simple rule picks: empty, constant, a symbol
  // table for long streams of few values, else buckets.
  void Stream(const Values& values);
  // Symbols coded as given into the rANS section (with a header written by
  // hand through HeaderBits()).
  void RansSymbols(RansStream stream) { rans_.push_back(std::move(stream)); }
  // Raw header bits, for crafting damaged streams.
  BitWriter& HeaderBits() { return bits_; }
  BitWriter& ExtraBits() { return extra_; }

  StreamSections Finish() const;

 private:
  struct Plan {
    int mode = 0;
    int64_t value = 0;
    uint64_t length = 0;
    std::vector<uint32_t> freqs;
    int table_bits = 0;
    int lo = 0;
    Values symbol_table;
  };
  void AddPlan(Plan plan);
  void CodeSymbols(const Plan& plan, const Values& values);
  void CodeBuckets(const Plan& plan, const Values& values);

  BitWriter bits_;
  BitWriter extra_;
  std::vector<RansStream> rans_;
  std::vector<Plan> plans_;
  Bytes external_[2];
};

}  // namespace mc2test
