// \file
// \brief The streaming code and data filters: reversible, in place and size
// keeping, run over a stream piece by piece.  Kinds 1 x86, 2 x64, 4 arm64,
// 5 ARM-Thumb, 6 ARM, 7 wav, 8 bmp, 9 float, 10 utf16 and 11 riscv; every
// other kind passes through unchanged.
//
// Call protocol for a stream cut into pieces: make a fresh state per stream
// and direction; every call gets a buffer whose first byte is the first byte
// not yet finished; the call returns k, and bytes [0, k) are final while
// bytes [k, n) must be presented again in front of the following bytes; the
// last call sets `last` and finishes everything.  Kept to, the protocol
// gives the same bytes however the stream is cut.
#pragma once

#include <cstdint>

#include "analysis/content_ids.hpp"

namespace kzel {

// The state of one filter run over one stream in one direction.
struct CodeFilterState {
  uint8_t kind = 0;            ///< a FilterKind value
  uint8_t direction = 1;       ///< 1 forward (before coding), 0 inverse (after decoding)
  uint64_t stream_offset = 0;  ///< stream position of the next buffer's first byte
  uint8_t pixel_stride = 3;    ///< bmp: bytes per pixel
  uint8_t previous_green = 0;  ///< bmp: green byte of the pixel before the next one
};

// A fresh state {kind, direction, 0, 3, 0}.
inline CodeFilterState MakeCodeFilterState(FilterKind kind, bool forward) {
  CodeFilterState state;
  state.kind = static_cast<uint8_t>(kind);
  state.direction = forward ? 1 : 0;
  return state;
}

// Runs one step over data[0, n) in place and returns the number of leading
// bytes now final (n whenever last is set), which it adds to the state's
// stream offset.  Never fails.
uint64_t RunCodeFilter(CodeFilterState& state, uint8_t* data, uint64_t n, bool last);

// The forward (Apply) or inverse (Undo) direction over a whole buffer whose
// first byte is position 0 of its stream.
void ApplyCodeFilter(uint8_t kind, uint8_t* data, uint64_t n);
void UndoCodeFilter(uint8_t kind, uint8_t* data, uint64_t n);

}  // namespace kzel
