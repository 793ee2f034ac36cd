// \file
// \brief The container's filters are the engine's streaming filters (same
// ids, same bytes), run once over a whole buffer: this file only maps the
// container's calls onto them.
#include "coders/zelbin/zelbin_filters.hpp"

#include "filters/code_filter.hpp"

namespace zelbin {
namespace {

// The container's filter ids are the engine's filter kinds: the same byte
// means the same filter in a zelbin stream and in an archive's tables.
using kzel::FilterKind;
static_assert(kFilterNone == static_cast<uint8_t>(FilterKind::kNone));
static_assert(kFilterX86 == static_cast<uint8_t>(FilterKind::kX86));
static_assert(kFilterX64 == static_cast<uint8_t>(FilterKind::kX64));
static_assert(kFilterDotnet == static_cast<uint8_t>(FilterKind::kDotNet));
static_assert(kFilterArm64 == static_cast<uint8_t>(FilterKind::kArm64));
static_assert(kFilterArmThumb == static_cast<uint8_t>(FilterKind::kArmThumb));
static_assert(kFilterArm == static_cast<uint8_t>(FilterKind::kArm));
static_assert(kFilterWav == static_cast<uint8_t>(FilterKind::kWav));
static_assert(kFilterBmp == static_cast<uint8_t>(FilterKind::kBmp));
static_assert(kFilterFloat == static_cast<uint8_t>(FilterKind::kFloat));
static_assert(kFilterUtf16 == static_cast<uint8_t>(FilterKind::kUtf16));
static_assert(kFilterRiscv == static_cast<uint8_t>(FilterKind::kRiscV));

void run(uint8_t id, uint8_t* data, size_t n, uint32_t start, bool forward) {
  if (id == kFilterNone || id == kFilterDotnet || id > kFilterRiscv) return;
  kzel::CodeFilterState state = kzel::MakeCodeFilterState(static_cast<kzel::FilterKind>(id), forward);
  // Positions count from `start` in the code filters; the bitmap header
  // always sits at the buffer's start.
  state.stream_offset = id == kFilterBmp ? 0 : start;
  kzel::RunCodeFilter(state, data, n, true);
}

}  // namespace

void zelbin_filter_forward(uint8_t id, uint8_t* data, size_t n, uint32_t start) { run(id, data, n, start, true); }
void zelbin_filter_inverse(uint8_t id, uint8_t* data, size_t n, uint32_t start) { run(id, data, n, start, false); }

void wav_filter_forward(uint8_t* data, size_t n) { run(kFilterWav, data, n, 0, true); }
void wav_filter_inverse(uint8_t* data, size_t n) { run(kFilterWav, data, n, 0, false); }
void float_filter_forward(uint8_t* data, size_t n) { run(kFilterFloat, data, n, 0, true); }
void float_filter_inverse(uint8_t* data, size_t n) { run(kFilterFloat, data, n, 0, false); }

}  // namespace zelbin
