// \file
// \brief PayloadStreams: the StreamReader over one block's payload, which
// every region inverse takes its streams from, in the encoder's order.
//
// Each stream is a header in the bit section, led by a 3-bit mode: 0 empty,
// 1 constant, 2 symbol table, 3 buckets (rANS symbols with escape bits in
// the extra-bit section), 4 packed (fixed-width fields in the extra-bit
// section), 5 reuse of a shared plan, 6 values from an external block,
// 7 invalid.  Streams of modes 1 to 3 leave a plan (their statistics) in a
// most-recently-used list of at most 16; a mode-5 stream names one by index.
//
// Limits: the counts declared by a block add up to at most 8 x raw + 2^20
// values ("stream longer than the block allows"); and the streams of one
// region, with what the region's decoder charges for expanding them, may
// not hold more memory than the block's decode estimate (8 bytes per value,
// 1 per byte of a byte stream), so no header can make the decoder allocate
// beyond what the engine budgeted for the block ("decode needs more memory
// than the block allows").
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "mc2/decoder/mc2_bit_reader.hpp"
#include "mc2/decoder/mc2_rans.hpp"
#include "mc2/mc2_stream_reader.hpp"
#include "mc2/mc2_vec.hpp"

namespace mc2 {

// The statistics of a coded stream, kept for reuse by later streams.
struct StreamPlan {
  int32_t mode = 0;         ///< 1 constant, 2 symbol table, 3 buckets
  int64_t value = 0;        ///< mode 1: the constant
  uint64_t length = 0;      ///< count of the stream that last used the plan
  int32_t table_bits = 0;   ///< 2^table_bits decode slots (12 for buckets)
  int32_t base = 0;         ///< mode 3: the first bucket
  std::shared_ptr<const CheckedVector<uint64_t>> decode_table;
  std::shared_ptr<const CheckedVector<int64_t>> symbols;  ///< mode 2
};

// One external block's bytes and how many were consumed.
struct ExternalBlock {
  const uint8_t* data = nullptr;
  uint64_t size = 0;
  uint64_t pos = 0;
};

class PayloadStreams final : public StreamReader {
 public:
  // The sections of a payload as the block walk finds them.  The bit and
  // extra-bit readers may load up to 8 bytes past any position below their
  // avail (the 64 zero bytes behind the payload copy).
  struct Sections {
    BitReader main_bits;
    uint64_t main_limit = 0;    ///< bits of the bit section
    RansCursor rans;
    BitReader extra_bits;
    uint64_t extra_limit = 0;   ///< bits of the extra-bit section
    ExternalBlock ext[2];
  };

  PayloadStreams(const Sections& sections, uint64_t raw);

  void ReadValues(CheckedVector<long>& values, std::string_view name) override;
  void ReadBytes(CheckedVector<uint8_t>& bytes, std::string_view name) override;
  void ReadWords(CheckedVector<uint32_t>& words, std::string_view name) override;
  // A cursor overran or went past its section.
  bool Damaged() const override;
  uint64_t TextBudget() const override { return text_budget_; }
  void Charge(uint64_t bytes) override;

  // Starts the memory allowance of a new region's streams.
  void BeginRegion() { region_memory_ = 0; }
  // Every external block consumed to its last byte.
  bool ExternalBlocksConsumed() const { return ext_[0].pos == ext_[0].size && ext_[1].pos == ext_[1].size; }

 private:
  template <typename T>
  void ReadStream(CheckedVector<T>& out);
  uint64_t Declare(uint64_t n, uint64_t bytes_per_value);
  void AddPlan(StreamPlan plan);
  template <typename T>
  void DecodeWithPlan(const StreamPlan& plan, uint64_t n, CheckedVector<T>& out);
  template <typename T>
  void ReadSymbolTableStream(uint64_t n, CheckedVector<T>& out);
  template <typename T>
  void ReadBucketStream(uint64_t n, CheckedVector<T>& out);
  template <typename T>
  void ReadPackedStream(uint64_t n, CheckedVector<T>& out);
  template <typename T>
  void ReadExternalStream(CheckedVector<T>& out);
  template <typename T>
  void DecodeSymbols(const StreamPlan& plan, uint64_t n, CheckedVector<T>& out);
  template <typename T>
  void DecodeBuckets(const StreamPlan& plan, uint64_t n, CheckedVector<T>& out);

  BitReader main_bits_;
  RansCursor rans_;
  BitReader extra_bits_;
  uint64_t main_limit_;
  uint64_t extra_limit_;
  uint64_t stream_budget_;
  uint64_t stream_total_ = 0;
  uint64_t memory_budget_;
  uint64_t region_memory_ = 0;
  uint64_t text_budget_;
  CheckedVector<StreamPlan> plans_;
  ExternalBlock ext_[2];
};

}  // namespace mc2
