// Prologue analysis, unwind code building and encoding of the x64+unwind
// filter, on hand-assembled prologues.
#include "filters/x64_prologue.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "filters/x64_pe_layout.hpp"

namespace kzel {
namespace {

// Runs hand-assembled machine code through the three stages and compares each result with a
// literal. Analyze turns bytes into a PrologueAnalysis, its BuildUnwindCodes yields codes, a
// prologue size and frame values, and EncodeUnwindInfo packs those into an unwind block. The two
// Describe overloads flatten events and codes into text, so a table row holds its whole
// expectation and a mismatch prints readably. An event's kind indexes the letters "PAFSX", which
// ties the expected strings to the numeric order of the kinds. The tests share no state.
std::string Describe(const PrologueAnalysis& a) {
  std::string s;
  for (const PrologueEvent& e : a.events) {
    s += std::to_string(e.offset) + ":" + "PAFSX"[e.kind] + std::to_string(e.reg) + "=" + std::to_string(e.value) +
         " ";
  }
  return s + "depth " + std::to_string(a.depth);
}

// A space follows each code, so a nonempty expected string ends in one and an empty list gives "".
// The slot value appears only when the code has extra slots, as stored: an allocation of 8192
// bytes reads 1/0+1024, being 8192 / 8, while one of 12 bytes reads 1/1+12.
std::string Describe(const std::vector<UnwindCode>& codes) {
  std::string s;
  for (const UnwindCode& c : codes) {
    s += std::to_string(c.offset) + ":" + std::to_string(c.operation) + "/" + std::to_string(c.info);
    if (c.extra_slots) s += "+" + std::to_string(c.slot_value);
    s += " ";
  }
  return s;
}

// The vector's size is the byte limit of the walk, so a row's code needs no terminator.
PrologueAnalysis Analyze(const std::vector<uint8_t>& code) {
  PrologueAnalysis a;
  AnalyzePrologue(code.data(), static_cast<uint32_t>(code.size()), &a);
  return a;
}

// Offsets in the expected text are those just past an instruction: a one-byte push at offset 0
// reads "1:P".
struct AnalysisCase {
  const char* what;
  std::vector<uint8_t> code;
  const char* events;  ///< offset:kind reg=value ... depth D
};

// Depth is the bytes pushed and allocated so far: two pushes and sub rsp, 0x20 give 8 + 8 + 32 =
// 48. A save's value is its distance from the stack pointer at entry, not from the current one:
// [rsp + 8] after one push is 8 - 8 = 0, and [rsp + 0x10] before any push is 16.
TEST(X64Prologue, Events) {
  const AnalysisCase cases[] = {
      {"push rbx; push rdi; sub rsp, 0x20", {0x53, 0x57, 0x48, 0x83, 0xEC, 0x20}, "1:P3=0 2:P7=0 6:A0=32 depth 48"},
      {"push r12 (REX.B); sub rsp, 0x1000 (imm32)",
       {0x41, 0x54, 0x48, 0x81, 0xEC, 0x00, 0x10, 0x00, 0x00}, "2:P12=0 9:A0=4096 depth 4104"},
      {"stack probe: mov eax, 0x2000; call; sub rsp, rax",
       {0xB8, 0x00, 0x20, 0x00, 0x00, 0xE8, 0, 0, 0, 0, 0x48, 0x29, 0xC4}, "13:A0=8192 depth 8192"},
      {"probe with sub rsp, rax in its other form",
       {0xB8, 0x00, 0x20, 0x00, 0x00, 0xE8, 0, 0, 0, 0, 0x48, 0x2B, 0xE0}, "13:A0=8192 depth 8192"},
      {"a second mov eax after an allocation is no probe: sub rsp, rax stops",
       {0x48, 0x83, 0xEC, 0x20, 0xB8, 0x00, 0x20, 0x00, 0x00, 0xE8, 0, 0, 0, 0, 0x48, 0x29, 0xC4, 0x53},
       "4:A0=32 depth 32"},
      {"push rbp; mov rbp, rsp", {0x55, 0x48, 0x8B, 0xEC}, "1:P5=0 4:F5=0 depth 8"},
      {"push rbp; lea rbp, [rsp + 0x20]", {0x55, 0x48, 0x8D, 0x6C, 0x24, 0x20}, "1:P5=0 6:F5=32 depth 8"},
      {"lea rbp, [rsp + 0x18] sets no frame but rbp points into it; a save through it counts",
       {0x55, 0x48, 0x8D, 0x6C, 0x24, 0x18, 0x48, 0x89, 0x5D, 0x00}, "1:P5=0 10:S3=16 depth 8"},
      {"mov rbp, rsp without push rbp sets no frame", {0x48, 0x8B, 0xEC, 0x53}, "4:P3=0 depth 8"},
      {"push rax is recorded", {0x50}, "1:P0=0 depth 8"},
      {"a save before any push", {0x48, 0x89, 0x5C, 0x24, 0x10, 0x57, 0x48, 0x83, 0xEC, 0x20},
       "5:S3=16 6:P7=0 10:A0=32 depth 40"},
      {"a register saved twice counts once", {0x53, 0x48, 0x89, 0x5C, 0x24, 0x10}, "1:P3=0 depth 8"},
      {"movaps [rsp + 0x20], xmm6", {0x0F, 0x29, 0x74, 0x24, 0x20}, "5:X6=32 depth 0"},
      {"movaps [rsp + 0x20], xmm5 is no save", {0x0F, 0x29, 0x6C, 0x24, 0x20}, "depth 0"},
      {"xmm6 written before its save", {0x0F, 0x28, 0xF0, 0x0F, 0x29, 0x74, 0x24, 0x20}, "depth 0"},
      {"movdqa needs 0x66: without it no save", {0x0F, 0x7F, 0x74, 0x24, 0x20, 0x66, 0x0F, 0x7F, 0x7C, 0x24, 0x30},
       "11:X7=48 depth 0"},
      {"after a conditional jump pushes and sub rsp no longer count, saves do",
       {0x53, 0x74, 0x00, 0x57, 0x48, 0x83, 0xEC, 0x20, 0x48, 0x89, 0x74, 0x24, 0x08}, "1:P3=0 13:S6=0 depth 8"},
      {"after a conditional jump the probe allocation still counts",
       {0x53, 0xB8, 0x00, 0x10, 0x00, 0x00, 0x74, 0x00, 0x48, 0x29, 0xC4}, "1:P3=0 11:A0=4096 depth 4104"},
      {"after a return saves and frames still count",
       {0x55, 0xC3, 0x48, 0x89, 0x5C, 0x24, 0x08, 0x48, 0x8B, 0xEC}, "1:P5=0 7:S3=0 10:F5=0 depth 8"},
      {"a jump before any event ends the walk", {0xEB, 0x00, 0x53}, "depth 0"},
      {"a return before any event ends the walk", {0xC3, 0x53}, "depth 0"},
      {"pop rsp ends the walk", {0x53, 0x5C, 0x57}, "1:P3=0 depth 8"},
      {"mov rsp, rax ends the walk", {0x53, 0x48, 0x8B, 0xE0, 0x57}, "1:P3=0 depth 8"},
      {"a clobbered register is not saved", {0x48, 0x8B, 0xD9, 0x48, 0x89, 0x5C, 0x24, 0x08, 0x53}, "9:P3=0 depth 8"},
      {"after a call pushes no longer count, saves do",
       {0x53, 0xE8, 0, 0, 0, 0, 0x57, 0x48, 0x89, 0x74, 0x24, 0x08}, "1:P3=0 12:S6=0 depth 8"},
      {"sub rsp with a negative amount is nothing", {0x48, 0x83, 0xEC, 0xF0, 0x53}, "5:P3=0 depth 8"},
      {"an invalid instruction ends the walk", {0x53, 0x06, 0x57}, "1:P3=0 depth 8"},
  };
  for (const AnalysisCase& c : cases) EXPECT_EQ(Describe(Analyze(c.code)), c.events) << c.what;
}

// Some instructions lengthen the prologue without producing an unwind code. The analysis keeps the
// end of each such sequence in a field of its own, and the variant passed to BuildUnwindCodes
// decides which of them count.
TEST(X64Prologue, EndsOfThePrologueWithoutCodes) {
  // push rbx; sub rsp, 0x30; mov rax, [rip]; xor rax, rsp; mov [rsp + 0x28], rax
  const PrologueAnalysis cookie = Analyze({0x53, 0x48, 0x83, 0xEC, 0x30, 0x48, 0x8B, 0x05, 0, 0, 0, 0, 0x48, 0x33,
                                           0xC4, 0x48, 0x89, 0x44, 0x24, 0x28});
  // The instructions take 1 + 4 + 7 + 3 + 5 = 20 bytes, so the end lies after the store of the
  // cookie.
  EXPECT_EQ(cookie.cookie_end, 20u);
  // sub rsp, 0x28; mov qword [rsp + 0x20], -2
  const PrologueAnalysis sentinel =
      Analyze({0x48, 0x83, 0xEC, 0x28, 0x48, 0xC7, 0x44, 0x24, 0x20, 0xFE, 0xFF, 0xFF, 0xFF});
  EXPECT_EQ(sentinel.sentinel_end, 13u);
  // push rdi; sub rsp, 0x40; mov ecx, 16; xor eax, eax; rep stos; mov rcx, [rsp + 0x40]
  const PrologueAnalysis fill = Analyze({0x57, 0x48, 0x83, 0xEC, 0x40, 0xB9, 0x10, 0, 0, 0, 0x31, 0xC0, 0xF3, 0x48,
                                         0xAB, 0x48, 0x8B, 0x4C, 0x24, 0x40});
  // The reload of rcx after rep stos belongs to the fill: 15 bytes up to the stos, then 5 more.
  EXPECT_EQ(fill.fill_end, 20u);
  // push rbp; sub rsp, 0x20; mov rbp, rdx
  const PrologueAnalysis establisher = Analyze({0x55, 0x48, 0x83, 0xEC, 0x20, 0x48, 0x8B, 0xEA});
  EXPECT_EQ(establisher.establisher_end, 8u);

  std::vector<UnwindCode> codes;
  int32_t reg = 0, off = 0;
  // Variant 0 extends the prologue to the cookie store at 20, while variant 1 stops after sub rsp,
  // at 1 + 4 = 5.
  EXPECT_EQ(cookie.BuildUnwindCodes(0, 0, 0, &codes, &reg, &off), 20u);
  EXPECT_EQ(cookie.BuildUnwindCodes(0, 0, 1, &codes, &reg, &off), 5u);
  EXPECT_EQ(sentinel.BuildUnwindCodes(0, 0, 2, &codes, &reg, &off), 13u);
  EXPECT_EQ(fill.BuildUnwindCodes(0, 0, 0, &codes, &reg, &off), 20u);
  // The establisher move goes the other way: variant 0 leaves it out and ends at 5, variant 1
  // takes it in and ends at 8.
  EXPECT_EQ(establisher.BuildUnwindCodes(0, 0, 0, &codes, &reg, &off), 5u);
  EXPECT_EQ(establisher.BuildUnwindCodes(0, 0, 1, &codes, &reg, &off), 8u);
}

TEST(X64Prologue, WalkLimits) {
  // 40 pushes: 32 instructions at most.
  EXPECT_EQ(Analyze(std::vector<uint8_t>(40, 0x53)).events.size(), 32u);
  // 25 ten-byte moves reach offset 250; pushes follow up to the one that
  // starts at 254.
  std::vector<uint8_t> code;
  // Each is mov rax with an 8-byte immediate. With 25 moves and 5 pushes the walk stays under 32
  // instructions, so it is the offset limit that stops it here.
  for (int i = 0; i < 25; ++i) code.insert(code.end(), {0x48, 0xB8, 1, 2, 3, 4, 5, 6, 7, 8});
  code.insert(code.end(), 20, 0x53);
  const PrologueAnalysis a = Analyze(code);
  // The pushes at 250 to 254 count and the one at 255 does not. The assertion also guards the
  // back() below, which needs a nonempty vector.
  ASSERT_EQ(a.events.size(), 5u);
  EXPECT_EQ(a.events.back().offset, 255u);
  // The byte count given bounds the reads.
  EXPECT_EQ(Analyze({0x53, 0x57}).events.size(), 2u);
  PrologueAnalysis cut;
  const uint8_t sub[] = {0x53, 0x48, 0x83, 0xEC, 0x20};
  // Four bytes cut sub rsp, 0x20 before its immediate. The byte exists in the array, so an
  // analysis reading past the given count would report an allocation.
  AnalyzePrologue(sub, 4, &cut);
  EXPECT_EQ(Describe(cut), "1:P3=0 depth 8");
  // The result object still holds the push from the call before, so an empty list shows that the
  // analysis clears its output even for zero bytes.
  AnalyzePrologue(sub, 0, &cut);
  EXPECT_TRUE(cut.events.empty());
}

// The first members are the inputs and the rest what BuildUnwindCodes must return or write.
struct CodesCase {
  const char* what;
  std::vector<uint8_t> code;
  // The first flag lets a frame event count, the second puts the frame offset into the info of its
  // code: "10:3/2" with it, "10:3/0" without.
  uint8_t use_frame, frame_info;
  int variant;
  const char* codes;  ///< offset:operation/info[+slots] ...
  uint32_t prolog;
  // The offset is in units of 16 bytes, so lea rbp, [rsp + 0x20] gives 2. Both are 0 when no frame
  // counts.
  int32_t frame_register, frame_offset16;
};

// Codes come latest first, the order in which unwinding undoes them. A small allocation stores
// size / 8 - 1, so 32 bytes give info 3. Saves are rebased from the entry stack pointer to the
// final one: 16 + depth 40 = 56, stored as 56 / 8 = 7. With a frame in use they are relative to
// the frame register instead, so [rbp + 0x10] gives 2.
TEST(X64Prologue, BuildUnwindCodes) {
  const std::vector<uint8_t> pushes = {0x53, 0x57, 0x48, 0x83, 0xEC, 0x20};
  // push rbp; sub rsp, 0x40; lea rbp, [rsp + 0x20]. The lea ends at 10, so the prologue shrinks to
  // 5 when the frame is not used.
  const std::vector<uint8_t> frame = {0x55, 0x48, 0x83, 0xEC, 0x40, 0x48, 0x8D, 0x6C, 0x24, 0x20};
  const CodesCase cases[] = {
      {"pushes and a small allocation", pushes, 0, 0, 0, "6:2/3 2:0/7 1:0/3 ", 6, 0, 0},
      {"variant 2 puts every code at offset 0", pushes, 0, 0, 2, "0:2/3 0:0/7 0:0/3 ", 6, 0, 0},
      {"probe allocation", {0xB8, 0x00, 0x20, 0x00, 0x00, 0xE8, 0, 0, 0, 0, 0x48, 0x29, 0xC4}, 0, 0, 0,
       "13:1/0+1024 ", 13, 0, 0},
      {"an allocation of 1 MiB takes two slots", {0x48, 0x81, 0xEC, 0x00, 0x00, 0x10, 0x00}, 0, 0, 0,
       "7:1/1+1048576 ", 7, 0, 0},
      {"an allocation not a multiple of 8", {0x48, 0x83, 0xEC, 0x0C}, 0, 0, 0, "4:1/1+12 ", 4, 0, 0},
      {"push rax", {0x50}, 0, 0, 0, "1:2/0 ", 1, 0, 0},
      {"a save placed at the last allocation, final depth added",
       {0x48, 0x89, 0x5C, 0x24, 0x10, 0x57, 0x48, 0x83, 0xEC, 0x20}, 0, 0, 0, "10:4/3+7 10:2/3 6:0/7 ", 10, 0, 0},
      {"a save too far for a scaled slot",
       {0x48, 0x89, 0x5C, 0x24, 0x08, 0x48, 0x81, 0xEC, 0x00, 0x00, 0x10, 0x00}, 0, 0, 0,
       "12:5/3+1048584 12:1/1+1048576 ", 12, 0, 0},
      {"an XMM save", {0x48, 0x83, 0xEC, 0x38, 0x0F, 0x29, 0x74, 0x24, 0x20}, 0, 0, 0, "9:8/6+2 4:2/6 ", 9, 0, 0},
      {"an XMM save not 16-aligned", {0x48, 0x83, 0xEC, 0x38, 0x0F, 0x29, 0x74, 0x24, 0x28}, 0, 0, 0,
       "9:9/6+40 4:2/6 ", 9, 0, 0},
      {"frame by lea, counted, with its offset", frame, 1, 1, 0, "10:3/2 5:2/7 1:0/5 ", 10, 5, 2},
      {"frame counted without frame info", frame, 1, 0, 0, "10:3/0 5:2/7 1:0/5 ", 10, 5, 2},
      {"frame not used", frame, 0, 1, 0, "5:2/7 1:0/5 ", 5, 0, 0},
      {"use-frame without a frame does not count", pushes, 1, 1, 0, "6:2/3 2:0/7 1:0/3 ", 6, 0, 0},
      {"a save through the frame register, relative to the frame",
       {0x55, 0x48, 0x8B, 0xEC, 0x48, 0x83, 0xEC, 0x20, 0x48, 0x89, 0x5D, 0x10}, 1, 0, 0,
       "12:4/3+2 8:2/3 4:3/0 1:0/5 ", 12, 5, 0},
      {"the same save relative to the final stack without the frame",
       {0x55, 0x48, 0x8B, 0xEC, 0x48, 0x83, 0xEC, 0x20, 0x48, 0x89, 0x5D, 0x10}, 0, 0, 0,
       "12:4/3+6 8:2/3 1:0/5 ", 12, 0, 0},
      {"no events", {0x90}, 0, 0, 0, "", 0, 0, 0},
  };
  for (const CodesCase& c : cases) {
    const PrologueAnalysis a = Analyze(c.code);
    // The stale code and the -1 values make sure that all three outputs are overwritten, even when
    // there are no events or no frame.
    std::vector<UnwindCode> codes = {UnwindCode{}};
    int32_t reg = -1, off = -1;
    EXPECT_EQ(a.BuildUnwindCodes(c.use_frame, c.frame_info, c.variant, &codes, &reg, &off), c.prolog) << c.what;
    EXPECT_EQ(Describe(codes), c.codes) << c.what;
    EXPECT_EQ(reg, c.frame_register) << c.what;
    EXPECT_EQ(off, c.frame_offset16) << c.what;
  }
}

// The return value is the number of slots the codes take, without padding, or -1 when a field or
// the buffer is too small.
TEST(X64Prologue, EncodeUnwindInfo) {
  const PrologueAnalysis a = Analyze({0x53, 0x57, 0x48, 0x83, 0xEC, 0x20});
  std::vector<UnwindCode> codes;
  int32_t reg = 0, off = 0;
  const uint32_t prolog = a.BuildUnwindCodes(0, 0, 0, &codes, &reg, &off);
  // The fill value differs from every expected byte, so one left unwritten shows up.
  std::vector<uint8_t> block(12, 0xEE);
  block[0] = 0x01;
  // A code's second byte holds info in the high half and operation in the low: 0x32 is info 3,
  // operation 2.
  ASSERT_EQ(EncodeUnwindInfo(block.data(), prolog, 0, 0, codes, block.size()), 3);
  // S = 3 gets a fourth, zero slot.
  EXPECT_EQ(block, (std::vector<uint8_t>{0x01, 6, 3, 0, 6, 0x32, 2, 0x70, 1, 0x30, 0, 0}));
  // Three slots need 4 + 6 = 10 bytes, but the padding slot raises that to 12, so 11 are refused.
  EXPECT_EQ(EncodeUnwindInfo(block.data(), prolog, 0, 0, codes, 11), -1);

  // Frame register and offset share byte 3; slots are little-endian, low half first.
  std::vector<UnwindCode> large = {{9, kAllocLarge, 1, 2, 0x00123456}};
  // One code with two extra slots counts as 3. In byte 3 the offset 3 is the high half and
  // register 5 the low.
  ASSERT_EQ(EncodeUnwindInfo(block.data(), 9, 5, 3, large, block.size()), 3);
  EXPECT_EQ(std::vector<uint8_t>(block.begin() + 1, block.begin() + 12),
            (std::vector<uint8_t>{9, 3, 0x35, 9, 0x11, 0x56, 0x34, 0x12, 0x00, 0, 0}));

  std::vector<UnwindCode> far = {{256, kPushNonvol, 3, 0, 0}};
  // Code offsets and the prologue size are single bytes in the block, so 256 fits neither.
  EXPECT_EQ(EncodeUnwindInfo(block.data(), 1, 0, 0, far, block.size()), -1);
  EXPECT_EQ(EncodeUnwindInfo(block.data(), 256, 0, 0, codes, block.size()), -1);

  // The slot count is a byte too. Its largest value, 255, is padded to 256 slots: 4 + 2 * 256 =
  // 516 bytes.
  std::vector<uint8_t> big(516);
  std::vector<UnwindCode> many(255, UnwindCode{1, kPushNonvol, 3, 0, 0});
  EXPECT_EQ(EncodeUnwindInfo(big.data(), 1, 0, 0, many, 516), 255);
  EXPECT_EQ(big[2], 255);
  EXPECT_EQ(EncodeUnwindInfo(big.data(), 1, 0, 0, many, 515), -1);
  many.push_back(many.back());
  // 256 codes would fit in 516 bytes, so this refusal comes from the count alone.
  EXPECT_EQ(EncodeUnwindInfo(big.data(), 1, 0, 0, many, 516), -1);
}

}  // namespace
}  // namespace kzel
