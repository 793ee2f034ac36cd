// \file
// \brief The mathcodec codec (id 11): each block is one MC2 block, which
// codes structured data (tables, records, text lines) column by column.
//
// Names: "mathcodec" (every value stream in the block's own payload),
// "mathcodec-b" (large streams may go to a block-sorting external block),
// "mathcodec-i" (and to a balanced context-mixing one), "mathcodec-x"
// (text-like streams to a context-mixing block at the highest level).
// The math_no_streams knob keeps every name to the plain payload; the
// math_debug knob prints one line before and one after every encode.  Both
// are taken when the codec is made.  Any name decodes every block.
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "base/machine_probe.hpp"
#include "engine/codecs/codec_makers.hpp"
#include "engine/codecs/mathcodec_decoding.hpp"
#include "engine/codecs/mathcodec_encoding.hpp"
#include "mc2/mc2.hpp"

namespace kzel {
namespace {

constexpr uint64_t kMaxBlock = 64ull << 20;

// The "zelcm-max" codec whose memory the highest variant adds to its own.
const Codec& SharedZelcmMax() {
  static const std::unique_ptr<Codec> codec = MakeCodec("zelcm-max");
  return *codec;
}

class MathcodecCodec final : public Codec {
 public:
  MathcodecCodec(std::string name, mc2::MathcodecOptions options, bool debug)
      : name_(std::move(name)), options_(options), debug_(debug) {}

  CodecId Id() const override { return kCodecMathcodec; }
  const std::string& Name() const override { return name_; }
  uint64_t MaxBlock() const override { return kMaxBlock; }
  double Speed(bool) const override { return 40.0; }
  int EncodeThreads(uint64_t) const override { return 1; }
  int DecodeThreads(uint64_t) const override { return options_.max_mode ? PhysicalCoreCount() : 1; }

  uint64_t EncodeMemory(uint64_t n) const override {
    const uint64_t own = mc2::EncodeBlockMemory(n);
    if (!options_.max_mode) return own;
    const uint64_t zelcm = SharedZelcmMax().EncodeMemory(n);
    return own > UINT64_MAX - zelcm ? UINT64_MAX : own + zelcm;
  }

  uint64_t DecodeMemory(const uint8_t* packed, uint64_t packed_size, uint64_t raw_size) const override {
    return MathcodecDecodeMemory(packed, packed_size, raw_size);
  }

  bool CouldHaveCoded(const uint8_t* head, uint64_t head_size, uint64_t raw_size) const override {
    return raw_size <= kMaxBlock && MathcodecHeadCouldBeCoded(head, head_size);
  }

  bool Encode(const uint8_t* src, uint64_t n, const EncodeHints* hints, std::vector<uint8_t>* out) const override {
    if (n == 0) return false;
    const std::vector<uint64_t>* cuts = hints != nullptr ? &hints->cuts : nullptr;
    if (!debug_) return mc2::EncodeBlock(src, n, options_, *out, nullptr, cuts, &Mc2ExternalBackEnds());
    return EncodeReported(src, n, cuts, out);
  }

  bool Decode(const uint8_t* packed, uint64_t packed_size, uint8_t* dst, uint64_t raw_size,
              const Progress*) const override {
    return MathcodecDecode(packed, packed_size, dst, raw_size);
  }

 private:
  // The encode with its two debug lines around it.
  bool EncodeReported(const uint8_t* src, uint64_t n, const std::vector<uint64_t>* cuts,
                      std::vector<uint8_t>* out) const {
    const size_t cut_count = cuts != nullptr ? cuts->size() : 0;
    std::fprintf(stderr, "mathcodec start: %s %zu, %zu cuts\n", name_.c_str(), static_cast<size_t>(n), cut_count);
    std::fflush(stderr);
    mc2::MathcodecReport report;
    const size_t before = out->size();
    const auto start = std::chrono::steady_clock::now();
    const bool ok = mc2::EncodeBlock(src, n, options_, *out, &report, cuts, &Mc2ExternalBackEnds());
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    const bool has_error = !report.error.empty();
    std::fprintf(stderr,
                 "mathcodec block: %s %zu -> %zu, %s, streams %zu, bsc %zu (%llu B), zelcm %zu (%llu B), "
                 "%.0f ms, %zu cuts%s%s\n",
                 name_.c_str(), static_cast<size_t>(n), ok ? out->size() - before : size_t{0},
                 ok ? report.regions.c_str() : "refused", static_cast<size_t>(report.streams),
                 static_cast<size_t>(report.slot0_streams), static_cast<unsigned long long>(report.slot0_bytes),
                 static_cast<size_t>(report.slot1_streams), static_cast<unsigned long long>(report.slot1_bytes), ms,
                 cut_count, has_error ? ", error: " : "", has_error ? report.error.c_str() : "");
    std::fflush(stderr);
    return ok;
  }

  std::string name_;               ///< full name as made
  mc2::MathcodecOptions options_;  ///< the name's option bytes
  bool debug_;                     ///< made with the math_debug knob
};

}  // namespace

std::unique_ptr<Codec> MakeMathcodecCodec(const std::string& name, const CodecKnobs& knobs) {
  mc2::MathcodecOptions options;
  if (name == "mathcodec") {
    options = {0, 0, 0, 0};
  } else if (name == "mathcodec-b") {
    options = {1, 0, 0, 0};
  } else if (name == "mathcodec-i") {
    options = {1, 1, 0, 0};
  } else if (name == "mathcodec-x") {
    options = {1, 0, 1, 0};
  } else {
    return nullptr;
  }
  // Without external streams every variant codes the plain payload only.
  if (knobs.math_no_streams) options = {0, 0, 0, 0};
  return std::make_unique<MathcodecCodec>(name, options, knobs.math_debug);
}

std::unique_ptr<Codec> MakeMathcodecCodec(const std::string& name) {
  return MakeMathcodecCodec(name, CodecKnobs{});
}

}  // namespace kzel
