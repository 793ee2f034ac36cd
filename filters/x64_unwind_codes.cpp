// \file
// \brief Unwind codes from prologue events, and their encoding.
//
// The three variants differ only in the prologue size and code offsets:
// 0 counts the cookie, sentinel and fill stores into the prologue, 1 the
// establisher load instead, 2 the same as 0 with every code at offset 0.
// Register saves are placed no earlier than the last push or allocation,
// and codes are listed from the end of the prologue back, saves first.
#include <algorithm>

#include "filters/x64_pe_layout.hpp"
#include "filters/x64_prologue.hpp"

namespace kzel {
namespace {

struct OrderedCode {
  UnwindCode code;
  bool save = false;    // made by a register or XMM save
  uint32_t sequence = 0;
};

bool Nonvolatile(int r) { return (kNonvolatileRegisters >> r) & 1; }

UnwindCode Code(uint32_t offset, uint8_t operation, uint8_t info, uint8_t extra, uint64_t slots) {
  return {offset, operation, info, extra, static_cast<uint32_t>(slots)};
}

UnwindCode AllocationCode(uint32_t offset, int64_t v) {
  if (v > 0 && v <= 128 && v % 8 == 0) return Code(offset, kAllocSmall, static_cast<uint8_t>(v / 8 - 1), 0, 0);
  if (v <= 524280 && v % 8 == 0) return Code(offset, kAllocLarge, 0, 1, static_cast<uint64_t>(v / 8));
  return Code(offset, kAllocLarge, 1, 2, static_cast<uint64_t>(v));
}

// A register saved at v bytes above the final stack: one scaled slot when
// v is aligned and near enough, else the full offset in two slots.
UnwindCode SaveCode(const PrologueEvent& e, int64_t v, uint8_t near_op, uint8_t far_op, int64_t scale,
                    int64_t limit) {
  if (v % scale == 0 && v >= 0 && v <= limit) return Code(e.offset, near_op, e.reg, 1, static_cast<uint64_t>(v / scale));
  return Code(e.offset, far_op, e.reg, 2, static_cast<uint64_t>(v));
}

}  // namespace

uint32_t PrologueAnalysis::BuildUnwindCodes(uint8_t use_frame, uint8_t frame_info, int variant,
                                            std::vector<UnwindCode>* codes, int32_t* frame_register_out,
                                            int32_t* frame_offset16_out) const {
  thread_local std::vector<OrderedCode> made;  // reused from call to call
  codes->clear();
  made.clear();
  *frame_register_out = 0;
  *frame_offset16_out = 0;
  const bool frame_counts = use_frame && frame_set;
  const int64_t base = frame_counts ? depth_at_frame : depth;
  for (const PrologueEvent& e : events) {
    OrderedCode c;
    c.sequence = static_cast<uint32_t>(made.size());
    switch (e.kind) {
      case PrologueEvent::kFrame:
        if (!frame_counts) continue;
        c.code = Code(e.offset, kSetFpreg, frame_info ? static_cast<uint8_t>(e.value / 16) : 0, 0, 0);
        break;
      case PrologueEvent::kPush:
        c.code = Nonvolatile(e.reg) ? Code(e.offset, kPushNonvol, e.reg, 0, 0) : Code(e.offset, kAllocSmall, 0, 0, 0);
        break;
      case PrologueEvent::kAlloc:
        c.code = AllocationCode(e.offset, e.value);
        break;
      case PrologueEvent::kSaveGpr:
        c.code = SaveCode(e, base + e.value, kSaveNonvol, kSaveNonvolFar, 8, 0x7FFFF);
        c.save = true;
        break;
      case PrologueEvent::kSaveXmm:
        c.code = SaveCode(e, base + e.value, kSaveXmm128, kSaveXmm128Far, 16, 0xFFFFF);
        c.save = true;
        break;
      default:
        continue;
    }
    made.push_back(c);
  }
  if (made.empty()) return 0;

  // A save cannot be described before the stack it is relative to exists.
  uint32_t last_other = 0;
  for (const OrderedCode& c : made) {
    if (!c.save) last_other = std::max(last_other, c.code.offset);
  }
  for (OrderedCode& c : made) {
    if (c.save) c.code.offset = std::max(c.code.offset, last_other);
  }
  std::stable_sort(made.begin(), made.end(), [](const OrderedCode& a, const OrderedCode& b) {
    if (a.code.offset != b.code.offset) return a.code.offset > b.code.offset;
    if (a.save != b.save) return a.save;
    return a.sequence > b.sequence;
  });

  uint32_t prolog = made.front().code.offset;
  if (variant == 1) {
    prolog = std::max(prolog, establisher_end);
  } else {
    prolog = std::max({prolog, cookie_end, sentinel_end, fill_end});
  }
  for (const OrderedCode& c : made) {
    codes->push_back(c.code);
    if (variant == 2) codes->back().offset = 0;
  }
  if (frame_counts) {
    *frame_register_out = static_cast<int32_t>(frame_register);
    *frame_offset16_out = frame_offset / 16;
  }
  return prolog;
}

int EncodeUnwindInfo(uint8_t* dst, uint32_t prolog, uint32_t frame_register, uint32_t frame_offset16,
                     const std::vector<UnwindCode>& codes, uint64_t room) {
  uint64_t slots = 0;
  for (const UnwindCode& c : codes) slots += 1 + uint64_t{c.extra_slots};
  if (prolog >= 256 || slots >= 256 || room < 4 + 2 * (slots + (slots & 1))) return -1;
  dst[1] = static_cast<uint8_t>(prolog);
  dst[2] = static_cast<uint8_t>(slots);
  dst[3] = static_cast<uint8_t>(frame_register | frame_offset16 << 4);
  uint8_t* p = dst + 4;
  for (const UnwindCode& c : codes) {
    if (c.offset > 255) return -1;
    *p++ = static_cast<uint8_t>(c.offset);
    *p++ = static_cast<uint8_t>(c.operation | c.info << 4);
    for (int i = 0; i < c.extra_slots; ++i) {
      const uint32_t half = c.slot_value >> (16 * i);
      *p++ = static_cast<uint8_t>(half);
      *p++ = static_cast<uint8_t>(half >> 8);
    }
  }
  if (slots & 1) {
    *p++ = 0;
    *p++ = 0;
  }
  return static_cast<int>(slots);
}

}  // namespace kzel
