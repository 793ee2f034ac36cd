// \file
// \brief Compile-time descriptions of the six zelcm model shapes and the
// Driver class each one gives.
//
// A shape is family (text or binary), tier (1 for level 14, 2 for levels 15
// and 16), compound (level 16) and the context ids in mixer-lane order.
// From them follow the weight-set width, the lane of the match input, the
// bias lane and the initial weights.
#pragma once

#include <cstdint>

#include "coders/zelcm/zelcm_coder.hpp"

namespace zelcm {

template <bool kTextFamily, int kTier, bool kCompound, int... kIds>
struct Shape {
  static constexpr bool text = kTextFamily;
  static constexpr int tier = kTier;
  static constexpr bool compound = kCompound;
  static constexpr int contexts = sizeof...(kIds);
  static constexpr int ids[contexts] = {kIds...};
  // The binary family gives the match model a lane of its own behind the
  // contexts; the text family shares lane 0 with context 1.
  static constexpr int match_lane = text ? 0 : contexts;
  static constexpr int input_lanes = text ? contexts : contexts + 1;
  static constexpr int bias_lane = input_lanes;
  static constexpr int width = compound ? 32 : (input_lanes + 2 <= 8 ? 8 : 16);
  static constexpr int count_lane = width - 1;
  static constexpr int16_t initial_weight = static_cast<int16_t>(14336 / input_lanes);
  static_assert(bias_lane < count_lane, "weight set too narrow");
};

using TextShape14 = Shape<true, 1, false, 1, 2, 3, 5, 20, 45>;
using BinaryShape14 = Shape<false, 1, false, 1, 6, 9, 2, 3, 4, 31, 35>;
using TextShape15 = Shape<true, 2, false, 1, 2, 3, 4, 5, 20, 45, 53, 54, 21, 52, 51>;
using BinaryShape15 = Shape<false, 2, false, 1, 6, 7, 8, 9, 10, 2, 3, 4, 35, 56>;
using TextShape16 = Shape<true, 2, true, 1, 2, 3, 4, 5, 20, 45, 53, 54, 21, 52, 51, 22, 100, 101,
                          102, 103, 104, 105, 106, 107, 108, 109, 110, 111, 112, 113, 114, 115>;
using BinaryShape16 = Shape<false, 2, true, 1, 6, 7, 8, 9, 10, 2, 3, 4, 35, 56, 100, 101, 102, 103,
                            104, 105, 106, 107, 108, 109, 110, 111, 112, 113, 114, 115>;

// The coder of one shape.  It holds only its memory setting: every Encode
// and Decode builds and frees its own model, so one Driver may serve any
// number of calls, also at once on several threads.
template <class S>
class Driver final : public Coder {
 public:
  explicit Driver(uint8_t memory) : memory_(memory) {}
  bool Encode(kzel::ByteSource& in, kzel::ByteSink& out) override;
  bool Decode(kzel::ByteSource& in, kzel::ByteSink& out, uint64_t count) override;
  uint8_t memory() const { return memory_; }

 private:
  uint8_t memory_;  ///< model table scale, 0..14
};

}  // namespace zelcm
