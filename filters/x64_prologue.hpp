// \file
// \brief Unwind information rebuilt from a function's own prologue: the
// analysis of its first instructions, the unwind codes made from what it
// found (three variants, as different compilers order and size them), and
// the encoding of a block's header and code slots.
//
// Compression and extraction run exactly these steps on the same code
// bytes, so a block rebuilt on one side is rebuilt byte for byte on the
// other.  Registers are numbered rax 0 … r15 15.
#pragma once

#include <cstdint>
#include <vector>

namespace kzel {

constexpr uint32_t kPrologueReadLimit = 270;  ///< bytes of a function the analysis is given at most
constexpr uint16_t kNonvolatileRegisters = 0xF0E8;  ///< rbx, rbp, rsi, rdi, r12-r15

// One step of a prologue.
struct PrologueEvent {
  enum Kind : uint8_t { kPush = 0, kAlloc = 1, kFrame = 2, kSaveGpr = 3, kSaveXmm = 4 };
  uint32_t offset = 0;  ///< just after the instruction
  uint8_t kind = 0;
  uint8_t reg = 0;      ///< 0 for an allocation
  int64_t value = 0;    ///< allocation size, frame offset, or save location from the depth then
};

// An unwind code ready to be encoded.
struct UnwindCode {
  uint32_t offset = 0;
  uint8_t operation = 0;
  uint8_t info = 0;
  uint8_t extra_slots = 0;  ///< 0, 1 or 2
  uint32_t slot_value = 0;  ///< low 16 bits first slot, high 16 bits second
};

// What one analysis found.
struct PrologueAnalysis {
  std::vector<PrologueEvent> events;
  uint8_t frame_set = 0;
  uint32_t frame_register = 0;
  int32_t frame_offset = 0;      ///< bytes
  int64_t depth_at_frame = 0;
  int64_t depth = 0;             ///< 8 per recorded push plus every recorded allocation
  uint32_t cookie_end = 0;       ///< after the store of the security cookie
  uint32_t sentinel_end = 0;     ///< after the last store of -2 into the frame
  uint32_t fill_end = 0;         ///< after the frame fill (rep stos) or the rcx reload after it
  uint32_t establisher_end = 0;  ///< after rbp is loaded from rdx

  void Clear();
  // The codes in encoding order and the prologue size (0 with no codes).
  // use_frame counts only when a frame was set; variant 0, 1 or 2.
  uint32_t BuildUnwindCodes(uint8_t use_frame, uint8_t frame_info, int variant, std::vector<UnwindCode>* codes,
                            int32_t* frame_register_out, int32_t* frame_offset16_out) const;
};

// Walks at most 32 instructions of code[0, n), up to offset 254, into *a.
void AnalyzePrologue(const uint8_t* code, uint32_t n, PrologueAnalysis* a);

// Writes bytes 1-3 and the code slots of a block at dst (byte 0 is the
// caller's); -1 when the prologue, a code offset or the slot count does
// not fit a byte, or the block does not fit in room bytes.  Returns the
// slot count.
int EncodeUnwindInfo(uint8_t* dst, uint32_t prolog, uint32_t frame_register, uint32_t frame_offset16,
                     const std::vector<UnwindCode>& codes, uint64_t room);

}  // namespace kzel
