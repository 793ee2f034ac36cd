// \file
// \brief The prologue walk: pushes of registers, stack allocations (also
// through the stack probe: mov eax, size; call; sub rsp, rax), the frame
// register, register and XMM saves relative to the stack, and the
// compiler's instructions that belong to a prologue without unwind codes
// (security cookie, frame fill, -2 sentinels, rbp from the establisher).
//
// Rules are tried in a fixed order; each instruction either is handled
// ("done"), ends the walk ("stop"), or falls to a later rule.  The walk
// follows only what it can prove: a register written in an unfollowed way
// is "clobbered" and no longer counts as holding a saved or known value;
// a write to rsp it does not follow stops the walk.
#include <algorithm>

#include "filters/x64_instruction.hpp"
#include "filters/x64_prologue.hpp"

namespace kzel {
namespace {

constexpr int kRsp = 4;
constexpr int kRbp = 5;
constexpr int kRcx = 1;
constexpr int kRdx = 2;
constexpr uint32_t kMaxInstructions = 32;
constexpr uint32_t kMaxOffset = 254;
constexpr uint16_t kCallClobbered = 0x0F07;  // rax, rcx, rdx, r8-r11

bool Has(uint16_t set, int r) { return (set >> r) & 1; }

enum class Step { kDone, kStop, kNext };

// The state of one walk; the results go straight into the analysis.
class PrologueWalk {
 public:
  PrologueWalk(const uint8_t* code, PrologueAnalysis* a) : code_(code), a_(*a) {}

  Step Handle(const X64Instruction& ins, uint32_t offset);

 private:
  Step Push();
  Step OneByte();
  Step RexWide();
  Step MemoryStore();
  Step Fill();
  Step Tail();
  Step ControlFlow();
  Step RegisterWrites();
  Step OtherMaps();
  Step Clobber(int r);
  void FrameCandidate(int g, int64_t w);
  void Record(uint8_t kind, int reg, int64_t value) {
    a_.events.push_back({offset_, kind, static_cast<uint8_t>(reg), value});
  }
  bool AnyEvent() const { return !a_.events.empty(); }
  bool Quiet() const { return !branch_seen_ && !exit_seen_; }
  bool Memory(int32_t* base, int32_t* d) const { return MemoryOperand(code_, *ins_, base, d); }

  const uint8_t* code_;
  PrologueAnalysis& a_;
  const X64Instruction* ins_ = nullptr;
  uint32_t offset_ = 0;
  bool branch_seen_ = false;
  bool exit_seen_ = false;
  bool allocation_seen_ = false;
  uint16_t clobbered_ = 0;
  uint16_t pushed_ = 0;
  uint16_t xmm_written_ = 0;
  uint16_t xmm_saved_ = 0;
  uint16_t known_ = 0;
  int64_t value_[16] = {};
  bool probe_ = false;
  uint32_t pending_ = 0;
  int cookie_state_ = 0;
  int cookie_register_ = 0;
  int fill_state_ = 0;
};

Step PrologueWalk::Handle(const X64Instruction& ins, uint32_t offset) {
  ins_ = &ins;
  offset_ = offset;
  if (ins.map != 0) return MemoryStore();
  if (ins.opcode >= 0x50 && ins.opcode <= 0x57) return Push();
  return OneByte();
}

// push r: counted while the prologue is still straight-line code.
Step PrologueWalk::Push() {
  const X64Instruction& ins = *ins_;
  if (ins.legacy_prefix || !Quiet()) return RexWide();
  const int r = (ins.opcode & 7) | (ins.RexB() ? 8 : 0);
  a_.depth += 8;
  if (Has(kNonvolatileRegisters, r) && !Has(pushed_, r) && !Has(clobbered_, r)) pushed_ |= 1 << r;
  Record(PrologueEvent::kPush, r, 0);
  return Step::kDone;
}

// sub/add rsp, imm; the stack probe's mov eax, size and its call.
Step PrologueWalk::OneByte() {
  const X64Instruction& ins = *ins_;
  const uint8_t op = ins.opcode;
  if (ins.RexW() && (op == 0x81 || op == 0x83) && !ins.RexB() && (ins.modrm == 0xEC || ins.modrm == 0xC4)) {
    const uint64_t imm = ImmediateValue(code_, ins);
    int64_t amount = op == 0x83 ? int64_t{static_cast<int8_t>(imm)} : int64_t{static_cast<int32_t>(imm)};
    if (ins.modrm == 0xC4) amount = -amount;
    if (amount <= 0 || !Quiet()) return Step::kDone;
    a_.depth += amount;
    Record(PrologueEvent::kAlloc, 0, amount);
    allocation_seen_ = true;
    return Step::kDone;
  }
  if (op == 0xB8 && ins.rex == 0 && !allocation_seen_) {
    clobbered_ |= 1 << 0;
    allocation_seen_ = false;
    pending_ = static_cast<uint32_t>(ImmediateValue(code_, ins));
    probe_ = true;
    return Step::kDone;
  }
  if (op == 0xE8 && probe_) return Step::kDone;
  return RexWide();
}

// 64-bit forms: the probe's sub rsp, rax; frame candidates; the cookie.
Step PrologueWalk::RexWide() {
  const X64Instruction& ins = *ins_;
  if (ins.map != 0 || !ins.RexW()) return MemoryStore();
  const uint8_t op = ins.opcode;
  if (!ins.RexR() && !ins.RexB() && ((op == 0x2B && ins.modrm == 0xE0) || (op == 0x29 && ins.modrm == 0xC4))) {
    if (!probe_ || exit_seen_) return MemoryStore();
    Record(PrologueEvent::kAlloc, 0, pending_);
    a_.depth += pending_;
    allocation_seen_ = true;
    probe_ = false;
    return Step::kDone;
  }
  if (op == 0x8B) {
    if (ins.Mod() == 3 && ins.RmField() == kRsp && !ins.RexB()) {
      FrameCandidate(ins.RegR(), 0);
      return Step::kDone;
    }
    if (ins.rip_relative && Quiet() && cookie_state_ == 0) {
      cookie_state_ = 1;
      cookie_register_ = ins.RegR();
    }
    return MemoryStore();
  }
  if (op == 0x89) {
    if (ins.Mod() == 3 && ins.RegField() == kRsp && !ins.RexR()) {
      FrameCandidate(ins.RegB(), 0);
      return Step::kDone;
    }
    return MemoryStore();
  }
  if (op == 0x8D) {
    int32_t base = 0, d = 0;
    if (Memory(&base, &d)) {
      if (base == kRsp) {
        FrameCandidate(ins.RegR(), d);
        return Step::kDone;
      }
      if (Has(known_, base) && !exit_seen_) {
        const int r = ins.RegR();
        value_[r] = value_[base] - d;
        known_ |= 1 << r;
        clobbered_ |= 1 << r;
        return Step::kDone;
      }
    }
    return MemoryStore();
  }
  if (op == 0x33 && ins.Mod() == 3 && cookie_state_ == 1 && !branch_seen_ && !exit_seen_) {
    const int b = ins.RegB();
    if (ins.RegR() == cookie_register_ && (b == kRsp || Has(known_, b))) {
      cookie_state_ = 2;
      return Step::kDone;
    }
  }
  return MemoryStore();
}

// Stores relative to rsp or a register known to point into the frame.
Step PrologueWalk::MemoryStore() {
  const X64Instruction& ins = *ins_;
  int32_t base = 0, d = 0;
  if (!Memory(&base, &d)) return Fill();
  int64_t c = 0;
  if (base == kRsp) {
    c = a_.depth;
  } else if (Has(known_, base)) {
    c = value_[base];
  } else {
    return Fill();
  }
  const uint8_t op = ins.opcode;
  if (ins.map == 0 && op == 0xC7) {
    if (ins.RegField() == 0 && ins.RexW() && Quiet() && ImmediateValue(code_, ins) == 0xFFFFFFFE) {
      a_.sentinel_end = std::max(a_.sentinel_end, offset_);
      return Step::kDone;
    }
    return Tail();
  }
  const int64_t s = d - c;
  if (ins.map == 0 && op == 0x89) {
    if (!ins.RexW()) return Tail();
    const int r = ins.RegR();
    if (cookie_state_ == 2 && r == cookie_register_ && Quiet()) {
      cookie_state_ = 3;
      a_.cookie_end = offset_;
      return Step::kDone;
    }
    if (Has(kNonvolatileRegisters, r) && !Has(pushed_, r) && !Has(clobbered_, r)) {
      Record(PrologueEvent::kSaveGpr, r, s);
      pushed_ |= 1 << r;
    }
    return Step::kDone;
  }
  if (ins.map == 1) {
    if (op == 0x29 || (op == 0x7F && (ins.operand_size || ins.vex))) {
      const int r = ins.RegR();
      if (r > 5 && !Has(xmm_written_, r) && !Has(xmm_saved_, r)) {
        Record(PrologueEvent::kSaveXmm, r, s);
        xmm_saved_ |= 1 << r;
      }
      return Step::kDone;
    }
    return Tail();
  }
  return Fill();
}

// rep stos filling the frame.
Step PrologueWalk::Fill() {
  const X64Instruction& ins = *ins_;
  if (ins.map == 0 && ins.opcode == 0xAB && ins.repeat && AnyEvent() && Quiet()) {
    a_.fill_end = offset_;
    fill_state_ = 1;
    return Step::kDone;
  }
  return Tail();
}

// The rcx reload after a fill, rbp from the establisher frame, then the
// control-flow and register-write rules.
Step PrologueWalk::Tail() {
  const X64Instruction& ins = *ins_;
  const bool wide_move = ins.map == 0 && ins.RexW() && (ins.opcode == 0x8B || ins.opcode == 0x8D);
  if (fill_state_ == 1) {
    int32_t base = 0, d = 0;
    fill_state_ = 2;
    if (wide_move && ins.opcode == 0x8B && Memory(&base, &d) && base == kRsp && ins.RegR() == kRcx) {
      a_.fill_end = offset_;
      return Step::kDone;
    }
  }
  if (wide_move) {
    if (AnyEvent() && Quiet() && a_.establisher_end == 0 && ins.RegR() == kRbp) {
      int32_t base = 0, d = 0;
      const bool from_rdx = ins.opcode == 0x8D && Memory(&base, &d) && base == kRdx;
      if (from_rdx || (ins.modrm == 0xEA && !ins.RexB())) a_.establisher_end = offset_;
    }
    return RegisterWrites();
  }
  if (ins.map == 0) return ControlFlow();
  if (ins.map <= 3) return OtherMaps();
  return Step::kDone;
}

// Returns, jumps and calls.
Step PrologueWalk::ControlFlow() {
  const X64Instruction& ins = *ins_;
  const uint8_t op = ins.opcode;
  const bool ff = op == 0xFF && ins.modrm >= 0;
  if (op == 0xC2 || op == 0xC3 || op == 0xCC || op == 0xE9 || op == 0xEB ||
      (ff && (ins.RegField() == 4 || ins.RegField() == 5))) {
    if (!AnyEvent()) return Step::kStop;
    exit_seen_ = true;
    return Step::kDone;
  }
  if (op == 0xE8 || (ff && (ins.RegField() == 2 || ins.RegField() == 3))) {
    clobbered_ |= kCallClobbered;
    known_ &= static_cast<uint16_t>(~kCallClobbered);
    if (AnyEvent()) branch_seen_ = true;
    return Step::kDone;
  }
  if (op >= 0x70 && op <= 0x7F) {
    if (AnyEvent()) branch_seen_ = true;
    return Step::kDone;
  }
  return RegisterWrites();
}

// General registers written by one-byte instructions.
Step PrologueWalk::RegisterWrites() {
  const X64Instruction& ins = *ins_;
  const uint8_t op = ins.opcode;
  if (ins.modrm < 0) {
    if ((op >= 0xB0 && op <= 0xBF) || (op >= 0x58 && op <= 0x5F)) return Clobber((op & 7) | (ins.RexB() ? 8 : 0));
    return Step::kDone;
  }
  if (op <= 0x3F) {
    const int low = op & 7;
    if ((low == 2 || low == 3) && op != 0x3A && op != 0x3B) return Clobber(ins.RegR());
    if (ins.Mod() == 3 && (low == 0 || low == 1) && op != 0x38 && op != 0x39) return Clobber(ins.RegB());
    return Step::kDone;
  }
  if (op == 0x63 || op == 0x69 || op == 0x6B || op == 0x8B || op == 0x8D) return Clobber(ins.RegR());
  if (ins.Mod() == 3) {
    switch (op) {
      case 0x80: case 0x81: case 0x83: case 0x87: case 0x88: case 0x89: case 0xC1:
      case 0xC6: case 0xC7: case 0xD1: case 0xD3: case 0xF7: case 0xFF:
        return Clobber(ins.RegB());
      default:
        break;
    }
  }
  return Step::kDone;
}

// The 0F, 0F38 and 0F3A maps: near branches, XMM writes, a few general
// register writes.
Step PrologueWalk::OtherMaps() {
  const X64Instruction& ins = *ins_;
  const uint8_t op = ins.opcode;
  if (ins.map == 1 && op >= 0x80 && op <= 0x8F) {
    if (AnyEvent()) branch_seen_ = true;
    return Step::kDone;
  }
  if (ins.modrm < 0) return Step::kDone;
  bool store_form = false;
  if (ins.map == 1) {
    switch (op) {
      case 0x11: case 0x13: case 0x17: case 0x29: case 0x2B: case 0x7E: case 0x7F: case 0xD6: case 0xE7:
        store_form = true;
        break;
      default:
        break;
    }
  }
  if (!store_form) {
    xmm_written_ |= 1 << ins.RegR();
  } else if (ins.Mod() == 3) {
    xmm_written_ |= 1 << ins.RegB();
  }
  if (ins.map == 1 && (op == 0xB6 || op == 0xB7 || op == 0xBE || op == 0xBF || op == 0xAF || (op >= 0x40 && op <= 0x4F))) {
    return Clobber(ins.RegR());
  }
  return Step::kDone;
}

Step PrologueWalk::Clobber(int r) {
  if (r == kRsp) return Step::kStop;
  clobbered_ |= 1 << r;
  known_ &= static_cast<uint16_t>(~(1 << r));
  return Step::kDone;
}

// mov g, rsp or lea g, [rsp + w]: g becomes the frame register when it is a
// pushed nonvolatile register and w a frame offset the format can hold;
// either way g now points into the frame.
void PrologueWalk::FrameCandidate(int g, int64_t w) {
  if (Has(kNonvolatileRegisters, g) && !a_.frame_set && Has(pushed_, g) && !Has(clobbered_, g) &&
      w % 16 == 0 && static_cast<uint32_t>(w) <= 240) {
    a_.frame_set = 1;
    a_.frame_register = static_cast<uint32_t>(g);
    a_.frame_offset = static_cast<int32_t>(w);
    a_.depth_at_frame = a_.depth;
    Record(PrologueEvent::kFrame, g, w);
  }
  value_[g] = a_.depth - w;
  known_ |= 1 << g;
  clobbered_ |= 1 << g;
}

}  // namespace

void PrologueAnalysis::Clear() {
  std::vector<PrologueEvent> kept = std::move(events);  // keeps its capacity
  kept.clear();
  *this = PrologueAnalysis{};
  events = std::move(kept);
}

void AnalyzePrologue(const uint8_t* code, uint32_t n, PrologueAnalysis* a) {
  a->Clear();
  if (n == 0) return;
  PrologueWalk walk(code, a);
  uint32_t offset = 0;
  uint32_t handled = 0;
  do {
    X64Instruction ins;
    if (!DecodeX64Instruction(code, offset, n, &ins)) break;
    offset += static_cast<uint32_t>(ins.length);
    ++handled;
    if (walk.Handle(ins, offset) == Step::kStop) break;
  } while (offset < n && offset <= kMaxOffset && handled < kMaxInstructions);
}

}  // namespace kzel
