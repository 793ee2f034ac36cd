// \file
// \brief Shared plans on the writing side: a stream may be coded with the
// tables of an earlier stream (mode 5), paying a plan index instead of a
// table.  The packer keeps the same list the reader rebuilds: a stream of
// mode 1, 2 or 3 puts its plan at the front, a stream of mode 5 moves its
// plan to the front with its own count, and the list keeps at most 16
// plans, most recent first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "mc2/encoder/mc2_stream_records.hpp"
#include "mc2/mc2_vec.hpp"

namespace mc2 {

struct EncoderContext;  // mc2_encoder_context.hpp

struct EncRec {
  int32_t mode = 0;            ///< 1, 2 or 3
  int64_t constant = 0;        ///< mode 1
  uint64_t count = 0;          ///< count of the stream that used it last
  int32_t table_bits = 12;
  int32_t lo = 0;              ///< mode 3
  int32_t hi = 0;              ///< mode 3
  std::shared_ptr<const CheckedVector<uint32_t>> freqs;
  std::shared_ptr<const CheckedVector<uint32_t>> starts;
  CheckedVector<int64_t> symbols;  ///< mode 2
  CheckedVector<int64_t> costs;    ///< per symbol or bucket: Q16 bits of one value (0 for a frequency of 0)
};

class PlanList {
 public:
  static constexpr size_t kMaxPlans = 16;

  // Before the stream's own coding is chosen: a constant stream takes a
  // plan of its constant, a short stream a bucket plan that codes it about
  // as well as its own table would.  True with `coding` set to mode 5.
  bool ReuseBefore(const int64_t* v, size_t n, StreamCoding& coding);

  // After the own coding: a plan that is cheaper than it replaces it (mode
  // 5); otherwise the own coding of mode 1, 2 or 3 becomes the newest plan.
  void ReuseAfter(EncoderContext& encoder, const int64_t* v, size_t n, StreamCoding& coding, unsigned& width);

  size_t size() const { return plans_.size(); }
  const EncRec& Plan(size_t i) const { return *plans_[i]; }

 private:
  void Use(size_t i, uint64_t n, StreamCoding& coding, unsigned& width);
  void insert(std::shared_ptr<EncRec> plan);

  CheckedVector<std::shared_ptr<EncRec>> plans_;
};

}  // namespace mc2
