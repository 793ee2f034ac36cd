// \file
// \brief What both directions of the exception table transform share: the
// filler skipping that predicts where the next function starts, the stream
// integers and the per-thread scratch.
#include <algorithm>

#include "base/varint.hpp"
#include "filters/x64_instruction.hpp"
#include "filters/x64_unwind_table.hpp"

namespace kzel {
namespace {

constexpr uint64_t kFillerWindow = 4096;

bool MayStartNop(uint8_t b) { return b == 0x66 || b == 0x0F || b == 0x2E || b == 0x40 || b == 0x41; }

// nop (90, with prefixes but not xchg r8, rax) and the long nop 0F 1F.
bool IsNop(const X64Instruction& ins) {
  const uint32_t key = ins.Key() & 0xFFFF;
  return (key == 0x9000 && !ins.RexB()) || key == 0x1F01;
}

}  // namespace

X64UnwindScratch& ThisThreadX64UnwindScratch() {
  thread_local X64UnwindScratch scratch;
  return scratch;
}

uint32_t SkipFiller(const uint8_t* image, const PeLayout& layout, uint32_t a) {
  const PeSection* s = layout.SectionOf(a);
  uint64_t at = 0, room = 0;
  if (!s || !layout.StoredRoom(*s, a, &at, &room)) return a;
  const uint64_t window = std::min(room, kFillerWindow);
  if (window == 0 || !layout.MapRva(a, window, &at)) return a;
  const uint8_t* w = image + at;
  uint64_t k = 0;
  while (k < window) {
    if (w[k] == 0xCC || w[k] == 0x90) {
      ++k;
      continue;
    }
    X64Instruction ins;
    if (!MayStartNop(w[k]) || !DecodeX64Instruction(w, k, window, &ins) || !IsNop(ins)) break;
    k += static_cast<uint64_t>(ins.length);
  }
  return a + static_cast<uint32_t>(k);
}

void AppendLeb128(std::vector<uint8_t>* out, uint64_t value) { PutVarint(out, value); }

}  // namespace kzel
