// Executable machine detection: PE (with the .NET test), ELF (with the ARM
// mode count) and Mach-O headers, synthetic and real.
#include "analysis/machine_detect.hpp"

#include <gtest/gtest.h>

#include "analysis_fixtures.hpp"

namespace kzel {
namespace {

using test::MakeArmElf;
using test::MakeElf;
using test::MakePe;
using test::PeLayout;
using test::Put32;

// Without a reader argument an empty one is passed, so the answer comes from the given bytes
// alone. Tests that cut a file to its head use this to compare the fallback with the answer a
// reader makes possible.
Machine Detect(const std::vector<uint8_t>& b, const ContentReader& reader = {}) {
  return DetectMachine(b.data(), b.size(), reader);
}

TEST(MachinePe, CoffMachines) {
  const std::pair<uint16_t, Machine> kCases[] = {
      {0x014C, Machine::kX86},   {0x8664, Machine::kX64},      {0xAA64, Machine::kArm64},
      {0xA641, Machine::kArm64}, {0xA64E, Machine::kArm64},    {0x01C2, Machine::kArmThumb},
      {0x01C4, Machine::kArmThumb}, {0x01C0, Machine::kArm},   {0x5032, Machine::kRiscV},
      {0x5064, Machine::kRiscV}, {0x5128, Machine::kRiscV},    {0x0200, Machine::kOther},
  };
  // Only the COFF machine changes; the default layout is not .NET, so the result comes straight
  // from that field. Values without a case of their own, such as 0x0200, end up as kOther rather
  // than kUnknown.
  for (const auto& [coff, machine] : kCases) {
    PeLayout layout;
    layout.machine = coff;
    EXPECT_EQ(Detect(MakePe(layout)), machine) << std::hex << coff;
  }
}

// Separates two outcomes: kUnknown when the headers cannot be read, and kOther when a readable
// header carries a signature other than PE.
TEST(MachinePe, ShortAndForeignHeaders) {
  std::vector<uint8_t> b = MakePe({});
  EXPECT_EQ(DetectMachine(b.data(), 1, {}), Machine::kUnknown);
  // The offset of the new header occupies bytes 60 to 63, so 63 bytes cut it off.
  EXPECT_EQ(DetectMachine(b.data(), 63, {}), Machine::kUnknown);
  for (const char* sig : {"NE", "LE", "LX", "ZZ"}) {
    std::vector<uint8_t> dos = b;
    dos[0x80] = sig[0];
    dos[0x81] = sig[1];
    EXPECT_EQ(Detect(dos), Machine::kOther) << sig;
  }
  // The value is near the 32-bit limit on purpose: adding 24 in 32 bits would wrap to 8 and seem
  // to lie inside the buffer.
  Put32(&b, 60, 0xFFFFFFF0);  // header offset beyond the bytes
  EXPECT_EQ(Detect(b), Machine::kUnknown);
  // A PE signature and COFF header take 4 + 20 = 24 bytes, and this offset leaves 23.
  Put32(&b, 60, static_cast<uint32_t>(b.size() - 23));  // fewer than 24 bytes behind it
  EXPECT_EQ(Detect(b), Machine::kUnknown);
}

TEST(MachinePe, DotNetDecidedByTheClrHeader) {
  struct Case {
    PeLayout layout;
    Machine expected;
  };
  // The base case is an IL-only image, and the layouts below copy it and change what they test.
  // When the image is not .NET, the answer falls back to the COFF machine, which is x64 here
  // except in pe32.
  PeLayout il;
  il.clr_rva = 0x2010;
  PeLayout native = il;
  native.native_header = 0x3000;
  PeLayout mixed = il;
  mixed.clr_flags = 0;
  PeLayout pe32 = il;
  pe32.magic = 0x10B;
  pe32.machine = 0x014C;
  PeLayout nowhere = il;
  // An address that maps to no section leaves the CLR header unreadable, and an unreadable header
  // counts as .NET.
  nowhere.clr_rva = 0x9000;  // no section holds it
  PeLayout few_dirs = il;
  // The CLR entry is data directory 14, counted from zero, so a header that declares 14
  // directories ends just before it.
  few_dirs.rva_count = 14;
  PeLayout rom = il;
  // Neither PE32 nor PE32+, so the directories are not consulted and the COFF machine stands.
  rom.magic = 0x107;
  const Case kCases[] = {
      {il, Machine::kDotNet},   {native, Machine::kX64}, {mixed, Machine::kX64},
      {pe32, Machine::kDotNet}, {nowhere, Machine::kDotNet}, {few_dirs, Machine::kX64},
      {rom, Machine::kX64},     {PeLayout{}, Machine::kX64},
  };
  for (const Case& c : kCases) EXPECT_EQ(Detect(MakePe(c.layout)), c.expected);
}

TEST(MachinePe, ClrHeaderBeyondTheHeadIsAskedOfTheReader) {
  PeLayout layout;
  layout.clr_rva = 0x2010;
  // With this field set the full file is x64, so a .NET answer below can only come from the
  // fallback for an unreadable CLR header.
  layout.native_header = 0x3000;  // would make it x64
  const std::vector<uint8_t> file = MakePe(layout);
  const std::vector<uint8_t> head(file.begin(), file.begin() + 0x400);
  EXPECT_EQ(Detect(head), Machine::kDotNet);  // no reader: .NET
  EXPECT_EQ(Detect(head, test::ReaderOver(file)), Machine::kX64);
  // A reader that reports failure must lead to the same answer as having no reader.
  const ContentReader failing = [](uint64_t, uint8_t*, uint64_t) { return false; };
  EXPECT_EQ(Detect(head, failing), Machine::kDotNet);
}

TEST(MachineElf, MachinesTypesAndByteOrders) {
  struct Case {
    uint8_t elf_class, encoding;
    uint16_t type, machine;
    Machine expected;
  };
  // The columns matter in combination: x64 is accepted as a relocatable object (type 1) and in
  // big-endian form, while machine 183 is ARM64 only as a little-endian executable or shared
  // object. Machine 40 without any counted calls comes out as Thumb.
  const Case kCases[] = {
      {2, 1, 2, 62, Machine::kX64},   {2, 1, 1, 62, Machine::kX64},  {2, 2, 1, 62, Machine::kX64},
      {1, 1, 3, 3, Machine::kX86},    {1, 2, 2, 3, Machine::kX86},   {2, 1, 3, 183, Machine::kArm64},
      {2, 1, 1, 183, Machine::kOther}, {2, 2, 2, 183, Machine::kOther}, {2, 1, 2, 243, Machine::kRiscV},
      {2, 1, 2, 8, Machine::kOther},  {2, 1, 2, 40, Machine::kArmThumb},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(Detect(MakeElf(c.elf_class, c.encoding, c.type, c.machine)), c.expected)
        << int(c.elf_class) << " " << int(c.encoding) << " " << c.type << " " << c.machine;
  }
  // The machine field ends at byte 20, so 19 bytes cut it in half. The temporary vector lives
  // until the whole expression ends, which keeps its data pointer valid during the call.
  EXPECT_EQ(DetectMachine(MakeElf(2, 1, 2, 62).data(), 19, {}), Machine::kUnknown);
}

// The arguments are the ARM and Thumb call counts. ARM needs at least eight calls and must clearly
// outnumber Thumb: 100 against 40 is ARM, 100 against 50 is Thumb. Thumb is also the answer when
// there is too little evidence.
TEST(MachineElf, ArmModeFromCallCounts) {
  EXPECT_EQ(Detect(MakeArmElf(100, 40)), Machine::kArm);
  EXPECT_EQ(Detect(MakeArmElf(100, 50)), Machine::kArmThumb);
  EXPECT_EQ(Detect(MakeArmElf(7, 0)), Machine::kArmThumb);
  EXPECT_EQ(Detect(MakeArmElf(8, 0)), Machine::kArm);
  EXPECT_EQ(Detect(MakeArmElf(100, 0, 0x8001)), Machine::kArmThumb);  // odd entry: Thumb unread
}

TEST(MachineElf, ArmWindowsBeyondTheHeadComeFromTheReader) {
  const std::vector<uint8_t> file = MakeArmElf(100, 10);
  const std::vector<uint8_t> head(file.begin(), file.begin() + 4096);
  // The same file gives two answers: with no calls counted the Thumb default applies, and the
  // reader brings in the 100 ARM calls that outweigh 10 Thumb ones.
  EXPECT_EQ(Detect(head), Machine::kArmThumb);  // windows unreadable: no calls counted
  EXPECT_EQ(Detect(head, test::ReaderOver(file)), Machine::kArm);
}

TEST(MachineElf, ArmWithoutProgramHeadersCountsTheGivenBytes) {
  std::vector<uint8_t> b = MakeElf(1, 1, 2, 40);
  b.resize(4096, 0);
  // Writes 20 backward calls, more than the eight required, into the padding behind the header at
  // word-aligned offsets.
  for (size_t at = 64; at < 64 + 4 * 20; at += 4) Put32(&b, at, 0xEBFFFFF0);
  EXPECT_EQ(Detect(b), Machine::kArm);
  std::vector<uint8_t> wild = MakeArmElf(100, 0);
  // Byte 28 holds the program header offset in a 32-bit ELF file.
  Put32(&wild, 28, 0xFFFFFFF0);  // program headers far beyond the bytes: count what is given
  EXPECT_EQ(Detect(wild), Machine::kArm);
  // Restores the offset to 52, the size of the 32-bit ELF header, so that the next line can damage
  // the first program header's file size at 52 + 16 instead.
  Put32(&wild, 28, 52);
  Put32(&wild, 52 + 16, 0xFFFFFFF0);  // a code segment far larger than the file
  EXPECT_EQ(Detect(wild), Machine::kArmThumb);  // windows unreadable without a reader
}

TEST(MachineElf, CallCounting) {
  uint64_t thumb = 0, arm = 0;
  const uint8_t arm_calls[] = {0x10, 0x00, 0x00, 0xEB, 0x00, 0x00, 0x00, 0xEB,   // second: zero target
                               0x10, 0x00, 0x12, 0xEB, 0x10, 0x00, 0xFF, 0xEB};  // third: far target
  // The first and the last word count. The last one, 0xEBFF0010, has a negative offset, so the
  // distance check has to treat backward targets as near too.
  CountArmThumbCalls(arm_calls, sizeof arm_calls, &thumb, &arm);
  EXPECT_EQ(arm, 2u);
  EXPECT_EQ(thumb, 0u);
  const uint8_t thumb_calls[] = {0x00, 0xF0, 0x00, 0xF8,   // the excluded zero call
                                 0x3F, 0xF0, 0x00, 0xF8,   // forward pair
                                 0xC0, 0xF7, 0x00, 0xFF,   // backward pair
                                 0x40, 0xF0, 0x00, 0xF8};  // b0 above 3F: not a call
  // Resets both counters so that the expected 2 covers this array alone.
  thumb = arm = 0;
  CountArmThumbCalls(thumb_calls, sizeof thumb_calls, &thumb, &arm);
  EXPECT_EQ(thumb, 2u);
}

TEST(MachineMachO, CpuTypes) {
  // Fills in only magic, CPU type and file type, the last at bytes 12 to 15. That is why the
  // 15-byte input below is kUnknown.
  auto macho = [](uint32_t magic, uint32_t cpu, uint32_t filetype) {
    std::vector<uint8_t> b(32, 0);
    Put32(&b, 0, magic);
    Put32(&b, 4, cpu);
    Put32(&b, 12, filetype);
    return b;
  };
  EXPECT_EQ(Detect(macho(0xFEEDFACE, 7, 2)), Machine::kX86);
  EXPECT_EQ(Detect(macho(0xFEEDFACF, 0x01000007, 1)), Machine::kX64);
  EXPECT_EQ(Detect(macho(0xFEEDFACF, 0x0100000C, 2)), Machine::kArm64);
  // An ARM64 object file (type 1) is kOther although an x64 one is accepted above, the same split
  // as in the ELF cases.
  EXPECT_EQ(Detect(macho(0xFEEDFACF, 0x0100000C, 1)), Machine::kOther);
  EXPECT_EQ(Detect(macho(0xFEEDFACE, 0x0000000C, 2)), Machine::kArmThumb);
  EXPECT_EQ(Detect(macho(0xFEEDFACE, 18, 2)), Machine::kOther);
  EXPECT_EQ(Detect(macho(0xCEFAEDFE, 7, 2)), Machine::kOther);   // big-endian image
  EXPECT_EQ(Detect(macho(0xBEBAFECA, 7, 2)), Machine::kUnknown); // universal file
  EXPECT_EQ(DetectMachine(macho(0xFEEDFACE, 7, 2).data(), 15, {}), Machine::kUnknown);
  EXPECT_EQ(Detect({'a', 'b', 'c'}), Machine::kUnknown);
}

// Checks real files as a complement to the synthetic headers. A missing file is skipped, so a pass
// does not prove that both were examined.
TEST(MachineReal, BinariesOfThisMachineAndArm64) {
  const std::pair<const char*, Machine> kFiles[] = {
      {"/usr/bin/ls", Machine::kX64},
      {"/usr/aarch64-linux-gnu/lib/libc.so.6", Machine::kArm64},
  };
  for (const auto& [path, machine] : kFiles) {
    const std::vector<uint8_t> file = test::ReadWholeFile(path);
    if (file.empty()) continue;  // not installed here
    // Only the first 4096 bytes are handed over directly; the reader covers the whole file for
    // anything needed beyond them.
    const size_t head = std::min<size_t>(file.size(), 4096);
    EXPECT_EQ(DetectMachine(file.data(), head, test::ReaderOver(file)), machine) << path;
  }
}

}  // namespace
}  // namespace kzel
