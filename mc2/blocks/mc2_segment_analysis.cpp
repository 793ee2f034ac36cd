// \file
// \brief Segment analysis (see mc2_segment_analysis.hpp).
//
// Candidates are priced on a baseline window (the first 160 KiB) in bits
// and compared with the raw program's cost R there
// (mc2_candidate_choice.hpp).
#include "mc2/blocks/mc2_segment_analysis.hpp"

#include <exception>
#include <string>

#include "mc2/blocks/mc2_candidate_choice.hpp"
#include "mc2/encoder/mc2_encoder_context.hpp"
#include "mc2/encoder/mc2_image_probe.hpp"
#include "mc2/encoder/mc2_image_search.hpp"
#include "mc2/kinds/mc2_program.hpp"
#include "mc2/mc2_discovery.hpp"

namespace mc2 {

namespace {

constexpr size_t kBaselineWindow = 163840;
constexpr size_t kTextSample = 65536;

// The length of the well-formed UTF-8 sequence of two to four bytes at
// bytes[i], or 0.
size_t Utf8Sequence(const uint8_t* bytes, size_t i, size_t h) {
  const uint8_t c = bytes[i];
  const size_t n = c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
  if (n == 0 || i + n > h) return 0;
  for (size_t k = 1; k < n; ++k) {
    if ((bytes[i + k] & 0xC0) != 0x80) return 0;
  }
  return n;
}

// Mostly printable ASCII.  A block analysed for the external codecs also
// counts UTF-8 sequences as text: cut into records or tuples, text in
// other scripts or with symbols reaches those codecs as scattered words.
bool TextLike(EncoderContext& encoder, const uint8_t* bytes, size_t length) {
  const size_t h = std::min(length, kTextSample);
  const bool utf8 = encoder.settings.literals_in_order;
  size_t printable = 0;
  for (size_t i = 0; i < h; ++i) {
    const uint8_t c = bytes[i];
    const size_t sequence = utf8 && c >= 0x80 ? Utf8Sequence(bytes, i, h) : 0;
    if (sequence != 0) {
      printable += sequence;
      i += sequence - 1;
      continue;
    }
    printable += c == 9 || c == 10 || c == 13 || (c >= 0x20 && c <= 0x7E);
  }
  return static_cast<double>(printable) > 0.97 * static_cast<double>(h);
}

// A discovery that throws has found nothing.
template <typename F>
bool Quietly(F&& discover) {
  try {
    return discover();
  } catch (const std::exception&) {
    return false;
  }
}

void AddImageCandidates(EncoderContext& encoder, const uint8_t* bytes, size_t length, size_t baseline,
                        CheckedVector<SegmentCandidate>& out) {
  for (const ImageRows& rows : FindImageRows(bytes, length)) {
    ImageProbe probe;
    ProbeImage16(encoder.settings, bytes, length, rows.byte_order, rows.row, probe);
    uint32_t predictor = static_cast<uint32_t>(probe.predictor);
    if (probe.edges.empty()) {
      double least = 1e300;
      for (uint32_t p = 0; p <= 4; ++p) {
        const double bits = PredictorBits(bytes, length, rows, p);
        if (bits < least) {
          least = bits;
          predictor = p;
        }
      }
    }
    SegmentCandidate c;
    c.name = "image";
    RegionList window;
    MakeImageProg(window, rows.byte_order, rows.row, predictor, baseline);
    c.cost = ProgramCost(encoder, window, bytes, baseline);
    MakeImageProg(c.program, rows.byte_order, rows.row, predictor, length);
    if (!probe.edges.empty()) {
      auto p = std::make_shared<Image2Program>();
      p->width = rows.row;
      p->sample_bytes = 2;
      p->sample_type = 0;
      p->byte_order = static_cast<uint32_t>(rows.byte_order);
      p->predictor = predictor;
      p->flags = static_cast<uint32_t>(probe.flags);
      p->edges = probe.edges;
      c.program[0].kind = 3;
      c.program[0].program = std::move(p);
    }
    out.push_back(std::move(c));
  }
}

void AddRecordCandidates(EncoderContext& encoder, const uint8_t* bytes, size_t length, double raw_cost,
                         CheckedVector<SegmentCandidate>& out) {
  for (int64_t width : RecordWidthCandidates(bytes, length)) {
    // The first 513 records, or 8 runs of 64 records spread over the segment.
    const CheckedVector<uint8_t> sample = RecordSample(bytes, length, static_cast<uint64_t>(width), 8, 64);
    RecordLayout layout;
    if (!DiscoverRecordFrames(encoder, bytes, length, sample.data(), sample.size(), width, layout)) continue;
    RegionList on_sample;
    MakeRecordProg(on_sample, layout, sample.size());
    const double cost = ProgramCost(encoder, on_sample, sample.data(), sample.size()) /
                        ProgramCost(encoder, RawProgram(sample.size()), sample.data(), sample.size()) * raw_cost;
    SegmentCandidate c;
    c.cost = cost;
    c.name = "record";
    c.record_width = width;
    c.layout = layout;
    MakeRecordProg(c.program, layout, length);
    out.push_back(std::move(c));
    if (cost < 0.85 * raw_cost) break;
  }
}

}  // namespace

RegionList AnalyseSegment(EncoderContext& encoder, const uint8_t* bytes, size_t length) {
  if (length < kAnalysisMinimum) return RawProgram(length);
  RegionList program;
  if (Quietly([&] { return DiscoverFieldsImpl(encoder, bytes, length, program, false); })) return program;
  program.clear();
  const bool table = Quietly([&] {
    try {
      return DiscoverTableImpl(encoder, bytes, length, program, false);
    } catch (const std::exception&) {
      encoder.settings.quick_stage_search = false;  // table planning raised it
      throw;
    }
  });
  if (table) return program;
  program.clear();
  if (Quietly([&] { return DiscoverText(encoder, bytes, length, program, false); })) {
    // The text forward takes these streams instead of computing them again.
    encoder.text_hints.streams = ForwardRegions(encoder, program, bytes, length);
    encoder.text_hints.ready = true;
    return program;
  }
  if (TextLike(encoder, bytes, length)) return RawProgram(length);
  program.clear();
  double ratio = 1.0;
  // A tuple attempt that throws has found nothing, like the others.
  if (Quietly([&] { return TryTuple(encoder, bytes, length, program, ratio, 0); }) && ratio < 0.9) return program;

  const size_t baseline = std::min(length, kBaselineWindow);
  const double raw_cost = ProgramCost(encoder, RawProgram(baseline), bytes, baseline);
  CheckedVector<SegmentCandidate> candidates;
  if (length >= kImageMinimum) AddImageCandidates(encoder, bytes, length, baseline, candidates);
  bool image_wins = false;
  for (const SegmentCandidate& c : candidates) image_wins |= c.cost < 0.8 * raw_cost;
  if (!image_wins) AddRecordCandidates(encoder, bytes, length, raw_cost, candidates);

  return ChooseCandidate(encoder, std::move(candidates), raw_cost, bytes, length);
}

}  // namespace mc2
