// Fuzz target of the MC2 block encoder: random segments through the block
// encoder with its round-trip check.  The first 24 bytes choose the
// options, the member ends and a program of raw, record, image and image2
// regions; the rest is the block.  Every block the encoder keeps must
// decode to the input, and the encoder must never fail its own check: a
// program it cannot run is refused by its forwards, never by the decoder.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "mc2/blocks/mc2_block_encoder.hpp"
#include "mc2/mc2_decode_entry.hpp"

namespace {

// Inputs shorter than this are skipped, and a program that asks for more picks than these bytes
// hold reads zeros: later regions then become kind 0 with length 0, and the last one takes the
// rest of the block.
constexpr size_t kHeader = 24;

// Packs by run-length coding (a byte and a run of up to 255), which makes
// repetitive external blocks smaller and leaves others to be stored.
class RunLengthCodecs final : public mc2::ExternalCodecs {
 public:
  // Id 0 is a plain copy; any other id is read as (byte, run) pairs, the inverse of
  // RunLengthBackEnds::Pack. For example 5 3 7 1 with raw 4 gives 5 5 5 7.
  bool Decode(uint8_t id, const uint8_t* packed, size_t n, uint8_t* dst, size_t raw) const override {
    if (id == 0) {
      if (n != raw) return false;
      std::memcpy(dst, packed, n);
      return true;
    }
    size_t at = 0;
    for (size_t i = 0; i + 1 < n; i += 2) {
      // at never passes raw because of this test, so raw - at cannot wrap and the memset stays
      // inside dst.
      if (packed[i + 1] > raw - at) return false;
      std::memset(dst + at, packed[i], packed[i + 1]);
      at += packed[i + 1];
    }
    // The loop ignores a trailing odd byte, so an odd length is refused here, as are runs that add
    // up to less than raw.
    return n % 2 == 0 && at == raw;
  }
  uint64_t DecodeMemory(uint8_t, const uint8_t*, size_t, uint64_t size) const override { return size; }
};

class RunLengthBackEnds final : public mc2::ExternalBackEnds {
 public:
  // Appends to out whatever back end is asked for. Each pass takes at least one byte, and a run
  // stops at 255 to fit its count byte: 300 equal bytes become runs of 255 and 45. Without repeats
  // the result is twice the input.
  bool Pack(mc2::ExternalBackEnd, const uint8_t* src, size_t n, bool, std::vector<uint8_t>& out) const override {
    for (size_t i = 0; i < n;) {
      size_t run = 1;
      while (i + run < n && run < 255 && src[i + run] == src[i]) ++run;
      out.push_back(src[i]);
      out.push_back(static_cast<uint8_t>(run));
      i += run;
    }
    return true;
  }
  const mc2::ExternalCodecs& Unpackers() const override { return codecs_; }

 private:
  RunLengthCodecs codecs_;
};

// Reads the header bytes one at a time, then zeros.
struct Picks {
  const uint8_t* p;
  size_t left;
  // The order of calls is the input format: adding, removing or moving a pick changes what saved
  // inputs mean.
  uint32_t next() {
    if (left == 0) return 0;
    --left;
    return *p++;
  }
};

mc2::SlotStage slot_stage(int32_t kind, int32_t width = 0) {
  mc2::SlotStage s;
  s.kind = kind;
  s.width = width;
  return s;
}

std::shared_ptr<mc2::RegionProgram> record_program(Picks& h) {
  auto p = std::make_shared<mc2::FrameProgram>();
  p->kind = 1;
  p->width = 1 + h.next() % 40;
  const uint32_t slots = h.next() % 4;
  for (uint32_t k = 0; k < slots; ++k) {
    mc2::FrameSlot s;
    static const int32_t kWidths[] = {1, 2, 4, 8};
    s.width = kWidths[h.next() % 4];
    // Skipping here keeps the modulus below at 1 or more: a 4-byte slot in a 3-byte record would
    // give 3 - 4 + 1 = 0. With width 10 the same slot gets offsets 0 to 6. Offsets are picked
    // independently, so slots may overlap.
    if (s.width > p->width) continue;
    s.offset = h.next() % (p->width - s.width + 1);
    const uint32_t choice = h.next();
    s.big_endian = choice & 1;
    // Type 2 needs a width of 4 or 8; narrower slots fall back to bit 2. A choice of 6 gives type
    // 2 at width 4 but type 1 at width 2.
    s.type = s.width >= 4 && (choice & 2) ? 2 : (choice >> 2) & 1;
    if (s.type == 2) {
      mc2::SlotStage first = slot_stage((choice & 8) ? mc2::kSlotGrid : mc2::kSlotBits, s.width);
      // The step runs from 0.01 to 0.16. Its lowest bit also selects the divisor, so a choice of
      // 0x10 gives step 0.02 with divisor 100.
      first.step = 0.01 * (1 + (choice >> 4));
      first.divisor = (choice & 16) ? 100.0 : 0.0;
      s.stages.push_back(first);
    }
    const uint32_t more = h.next() % 3;
    for (uint32_t j = 0; j < more; ++j) {
      const uint32_t kind = 1 + h.next() % 3;
      mc2::SlotStage st = slot_stage(kind == 3 ? mc2::kSlotIntgrid : static_cast<int32_t>(kind));
      if (kind == 3) {
        const int64_t step = static_cast<int64_t>(h.next()) - 128;
        // The pick gives -128 to 127, and 0 is replaced so that a grid step is never zero.
        st.istep = step == 0 ? 3 : step;
      }
      s.stages.push_back(st);
    }
    p->slots.push_back(std::move(s));
  }
  return p;
}

std::shared_ptr<mc2::RegionProgram> image_program(Picks& h) {
  auto p = std::make_shared<mc2::FrameProgram>();
  p->kind = 2;
  p->width = 1 + h.next() % 64;
  static const uint32_t kSamples[] = {1, 2, 4};
  p->sample_bytes = kSamples[h.next() % 3];
  const uint32_t choice = h.next();
  p->sample_type = choice & 1;
  p->byte_order = (choice >> 1) & 1;
  // The bits above the two flags are folded into 0 to 4: a choice of 23 sets both flags and gives
  // 5 % 5 = 0.
  p->predictor = (choice >> 2) % 5;
  return p;
}

std::shared_ptr<mc2::RegionProgram> image2_program(Picks& h) {
  auto p = std::make_shared<mc2::Image2Program>();
  p->width = 3 + h.next() % 64;
  const uint32_t choice = h.next();
  p->sample_bytes = 1 + (choice & 1);
  p->sample_type = (choice >> 1) & 1;
  p->byte_order = (choice >> 2) & 1;
  p->predictor = (choice >> 3) % 5;
  const uint32_t edges = h.next() % 12;
  unsigned long edge = (choice & 0x80) ? 0 : h.next();
  for (uint32_t k = 0; k < edges; ++k) {
    p->edges.push_back(edge);
    // Adds at least 1, so the edges strictly increase even when the picks have run out and read as
    // zero.
    edge += 1 + h.next() * (1 + h.next() % 64);
  }
  if ((choice & 0x80) && !p->edges.empty()) p->flags = 2;  // run mode: the first edge is 0
  return p;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < kHeader || size > (1u << 17)) return 0;
  Picks h{data, kHeader};
  const uint8_t* block = data + kHeader;
  const size_t n = size - kHeader;
  const uint32_t opt = h.next();
  const mc2::MathcodecOptions options{static_cast<uint8_t>(opt & 1), static_cast<uint8_t>((opt >> 1) & 1),
                                      static_cast<uint8_t>((opt >> 2) & 1), static_cast<uint8_t>((opt >> 3) & 1)};
  static const RunLengthBackEnds back_ends;
  // One byte stands in front so the target can see that the encoder appends: a kept block starts
  // at index 1, and a refused one must leave the size at 1.
  std::vector<uint8_t> out = {0xAB};
  mc2::MathcodecReport report;
  bool kept = false;
  // The top option bit lets the encoder find its own program, given three member ends; otherwise
  // it runs the program built here.
  if (opt & 0x80) {
    std::vector<uint64_t> cuts;
    // The modulus n + 1 allows a cut at the very end and stays nonzero for an empty block. The
    // cuts are not sorted and may repeat.
    for (int k = 0; k < 3; ++k) cuts.push_back((h.next() << 8 | h.next()) % (n + 1));
    kept = mc2::EncodeBlock(block, n, options, out, &report, &cuts, &back_ends);
  } else {
    mc2::RegionList program;
    size_t at = 0;
    const uint32_t regions = 1 + h.next() % 4;
    for (uint32_t r = 0; r < regions; ++r) {
      mc2::Region region;
      region.kind = h.next() % 4;
      // The last region takes what is left, so the lengths add up to n. Earlier ones hold at most
      // 16383 bytes and may be empty.
      const size_t length = r + 1 == regions ? n - at : std::min(n - at, static_cast<size_t>(h.next() << 6 | h.next()));
      region.length = static_cast<int64_t>(length);
      switch (region.kind) {
        case 0:
          region.program = mc2::MakeRecordProgram();
          break;
        case 1: region.program = record_program(h); break;
        case 2: region.program = image_program(h); break;
        default: region.program = image2_program(h); break;
      }
      program.push_back(std::move(region));
      at += length;
    }
    kept = mc2::EncodeBlockProgram(block, n, program, options, out, &report, &back_ends);
  }
  if (!kept) {
    if (out.size() != 1) std::abort();
    // Other errors are ordinary refusals; this prefix marks a block that was built but failed the
    // round-trip check.
    if (report.error.rfind("check:", 0) == 0) {
      std::fprintf(stderr, "the encoder failed its own check: %s\n", report.error.c_str());
      std::abort();
    }
    return 0;
  }
  // The extra byte keeps the buffer from being empty when n is 0, and the 0xEE fill makes zeros
  // the decoder left unwritten show up in the comparison.
  std::vector<uint8_t> back(n + 1, 0xEE);
  static const RunLengthCodecs codecs;
  if (!mc2::DecodeBlock(out.data() + 1, out.size() - 1, back.data(), n, codecs)) std::abort();
  if (std::memcmp(back.data(), block, n) != 0) std::abort();
  return 0;
}
