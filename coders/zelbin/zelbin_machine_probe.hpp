// \file
// \brief What the container's context choice needs to know about a
// buffer: the machine kind of an executable image at its start, and whether
// bytes look like x86 code (dense E8/E9 calls with small displacements).
//
// The machine probe here is the container's own small reader (ELF, PE with
// its CLI header directory, Mach-O headers); it only picks model contexts,
// so a wrong answer costs ratio, never data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

namespace zelbin {

enum MachineKind : uint8_t {
  kMachineUnknown = 0,
  kMachineX86 = 1,
  kMachineX64 = 2,
  kMachineDotnet = 3,
  kMachineArm64 = 4,
  kMachineArmThumb = 5,
  kMachineArm = 6,
  kMachineRiscv = 7,
  kMachineOther = 8,
};

/// Reads `count` bytes at `offset` of the whole buffer; false when outside.
using MachineReader = std::function<bool(uint64_t offset, uint8_t* dst, uint64_t count)>;

/// Classifies an executable image from its first n bytes (more through
/// `read`).  Never throws; unrecognised starts give kMachineUnknown.
uint8_t detect_machine(const uint8_t* head, size_t n, const MachineReader& read);

/// True when n > 4 and E8/E9 followed three bytes later by 00 or FF occur
/// at least 2000 times per MiB.
bool looks_like_x86_code(const uint8_t* p, size_t n);

}  // namespace zelbin
