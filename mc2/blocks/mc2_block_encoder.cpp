// \file
// \brief The block encoder (see mc2_block_encoder.hpp).
//
// Each call owns one EncoderContext.  It is reset before each segment is
// analysed, after the last segment, after each candidate and after each
// check, and when a failure is caught, so nothing of one step reaches the
// next.  It is not reset between a segment's analysis and its regions'
// forwards: what discovery leaves in the hint store is for those forwards.
#include "mc2/blocks/mc2_block_encoder.hpp"

#include <algorithm>
#include <exception>

#include "mc2/blocks/mc2_raw_regions.hpp"
#include "mc2/blocks/mc2_segment_analysis.hpp"
#include "mc2/encoder/mc2_block_cuts.hpp"
#include "mc2/encoder/mc2_encoder_context.hpp"
#include "mc2/encoder/mc2_external_routing.hpp"
#include "mc2/encoder/mc2_payload_writer.hpp"
#include "mc2/encoder/mc2_program_writer.hpp"
#include "mc2/kinds/mc2_kind_writers.hpp"
#include "mc2/kinds/mc2_program.hpp"
#include "mc2/mc2_decode_entry.hpp"

namespace mc2 {

namespace {

// Streams of these kinds carry text-like bytes: raw, text, nlmap, fields and
// table.
bool IsTextLikeKind(uint32_t kind) { return kind == 0 || kind == 8 || kind == 10 || kind == 11 || kind == 12; }

// Runs the forwards of a program covering data[start, end) and joins its
// regions and streams to the block's.
void AppendRegions(EncoderContext& encoder, const uint8_t* data, uint64_t start, uint64_t end,
                   const RegionList& program, BlockStreams& block) {
  uint64_t at = start;
  for (const Region& region : program) {
    const uint64_t length = static_cast<uint64_t>(region.length);
    if (length > end - at) RaiseRuntimeError("program longer than the segment");
    CheckedVector<CheckedVector<long>> streams;
    KindWriterById(region.kind).Forward(encoder, *region.program, data + at, static_cast<size_t>(length), streams);
    if (region.kind == 0) {
      if (streams.size() != 1) RaiseRuntimeError("raw region streams");
      AppendRawRegion(region, std::move(streams[0]), at, block);
    } else {
      block.program.push_back(region);
      block.region_start.push_back(at);
      block.stream_count.push_back(streams.size());
      for (CheckedVector<long>& s : streams) {
        block.streams.push_back(std::move(s));
        block.text_like.push_back(IsTextLikeKind(region.kind));
      }
    }
    at += length;
  }
  if (at != end) RaiseRuntimeError("program does not cover the segment");
}

// How token planning lays out the text of token columns.  For the payload's
// coder the bytes of new tokens are grouped by the byte before them; the
// external codecs get them in one stream in order (`in_order`), and the
// context-mixing codec of the max variant as lines (`as_lines`), where the
// cells allow.
struct TokenText {
  bool in_order = false;
  bool as_lines = false;
};

void AddSegment(EncoderContext& encoder, const uint8_t* data, uint64_t start, uint64_t end, const TokenText& text,
                BlockStreams& block) {
  encoder.Reset();
  encoder.settings.literals_in_order = text.in_order;
  encoder.settings.text_as_lines = text.as_lines;
  AppendRegions(encoder, data, start, end, AnalyseSegment(encoder, data + start, static_cast<size_t>(end - start)),
                block);
}

bool TriesExternal(const MathcodecOptions& options, const ExternalBackEnds* back_ends) {
  return back_ends != nullptr && (options.try_bsc || options.try_cm || options.max_mode);
}

CheckedVector<uint8_t> Framed(uint8_t external_count, const CheckedVector<uint8_t>& entries,
                              const CheckedVector<uint8_t>& payload) {
  CheckedVector<uint8_t> block = {1, external_count};
  block.insert(block.end(), entries.begin(), entries.end());
  block.insert(block.end(), payload.begin(), payload.end());
  return block;
}

// The external candidate, or an empty vector when no stream is routed or
// its external blocks would be larger than a decoder accepts.
CheckedVector<uint8_t> ExternalCandidate(EncoderContext& encoder, const BlockStreams& block,
                                         const CheckedVector<uint64_t>& costs, uint64_t size,
                                         const MathcodecOptions& options, const ExternalBackEnds& back_ends,
                                         MathcodecReport* report, CheckedVector<uint8_t> raw[2]) {
  std::string* trace = report != nullptr ? &report->trace : nullptr;
  const CheckedVector<ExtRoute> routes =
      ChooseRoutes(block.streams, block.text_like, costs, size, options, back_ends, trace);
  uint64_t routed[2] = {0, 0};
  for (const ExtRoute& r : routes) {
    if (r.block >= 0) ++routed[r.block];
  }
  if (routed[0] + routed[1] == 0) return {};
  const CheckedVector<uint8_t> payload = WritePayload(encoder, block.program, block.streams, &routes, raw);
  const uint64_t cap = size > UINT64_MAX / 16 - 65536 ? UINT64_MAX : 16 * (size + 65536);
  if (raw[0].size() > cap || raw[1].size() > cap) return {};
  if (report != nullptr) {
    report->slot0_streams = routed[0];
    report->slot1_streams = routed[1];
    report->slot0_bytes = raw[0].size();
    report->slot1_bytes = raw[1].size();
  }
  const uint8_t count = static_cast<uint8_t>(!raw[0].empty() + !raw[1].empty());
  return Framed(count, ExternalBlockEntries(raw, options, back_ends), payload);
}

// The max variant's candidate with raw regions where they pack smaller,
// kept in place of `external` (and its raw external blocks) when it is the
// smaller: regions are priced alone, so their choice may lose the context
// of their neighbours.
void WithRawRegions(EncoderContext& encoder, const uint8_t* data, BlockStreams& block, CheckedVector<uint64_t>& costs,
                    uint64_t size, const MathcodecOptions& options, const ExternalBackEnds& back_ends,
                    MathcodecReport* report, CheckedVector<uint8_t>& external, CheckedVector<uint8_t> raw[2]) {
  if (!RawWherePackedSmaller(encoder, data, block, costs, back_ends)) return;
  WritePayload(encoder, block.program, block.streams, nullptr, nullptr, &costs);
  encoder.Reset();
  MathcodecReport own;
  CheckedVector<uint8_t> own_raw[2];
  CheckedVector<uint8_t> candidate =
      ExternalCandidate(encoder, block, costs, size, options, back_ends, report != nullptr ? &own : nullptr, own_raw);
  encoder.Reset();
  if (candidate.empty() || (!external.empty() && candidate.size() >= external.size())) return;
  external = std::move(candidate);
  raw[0] = std::move(own_raw[0]);
  raw[1] = std::move(own_raw[1]);
  if (report != nullptr) {
    report->slot0_streams = own.slot0_streams;
    report->slot1_streams = own.slot1_streams;
    report->slot0_bytes = own.slot0_bytes;
    report->slot1_bytes = own.slot1_bytes;
  }
}

// Decodes the candidate and compares it with the input.
bool ChecksOut(EncoderContext& encoder, const CheckedVector<uint8_t>& candidate, const uint8_t* data, size_t size,
               const CheckedVector<uint8_t>* raw, MathcodecReport* report) {
  CheckedVector<uint8_t> decoded(size, 0);
  std::string message;
  const bool ok = CheckDecodeBlock(candidate.data(), candidate.size(), decoded.data(), size, raw, &message);
  if (!message.empty() && report != nullptr) report->error = message;
  encoder.Reset();
  return ok && std::equal(decoded.begin(), decoded.end(), data);
}

// The block's program and streams from the analysis of every segment.
BlockStreams AnalyseBlock(EncoderContext& encoder, const uint8_t* data, size_t size,
                          const CheckedVector<uint64_t>& starts, const TokenText& text) {
  BlockStreams block;
  for (size_t k = 0; k < starts.size(); ++k) {
    AddSegment(encoder, data, starts[k], k + 1 < starts.size() ? starts[k + 1] : size, text, block);
  }
  encoder.Reset();
  return block;
}

// Both candidates, the check, and the choice.  The plain candidate codes
// the block's streams; the external one codes the streams of a second
// analysis for the external codecs when `starts` (the segment starts) are
// given, else the same streams.
bool EncodeStreams(EncoderContext& encoder, const uint8_t* data, size_t size, BlockStreams block,
                   const CheckedVector<uint64_t>* starts, const MathcodecOptions& options, std::vector<uint8_t>& out,
                   MathcodecReport* report, const ExternalBackEnds* back_ends) {
  bool all_raw = true;
  std::string names;
  for (const Region& r : block.program) {
    all_raw &= r.kind == 0;
    names += (names.empty() ? "" : "+") + std::string(KindWriterById(r.kind).name);
  }
  if (report != nullptr) {
    report->regions = names;
    report->all_raw = all_raw;
    report->streams = block.streams.size();
  }
  if (all_raw) return false;

  CheckedVector<uint64_t> costs;
  const CheckedVector<uint8_t> plain =
      Framed(0, {}, WritePayload(encoder, block.program, block.streams, nullptr, nullptr, &costs));
  if (report != nullptr) {
    report->payload_size = plain.size() - 2;
    report->plain_size = plain.size();
  }
  encoder.Reset();

  CheckedVector<uint8_t> raw[2];
  CheckedVector<uint8_t> external;
  if (TriesExternal(options, back_ends)) {
    if (starts != nullptr) {
      // Grouping the bytes of new tokens by the byte before them suits the
      // payload's coder but scatters the text, which the external codecs
      // model better in order.
      block = BlockStreams{};
      block = AnalyseBlock(encoder, data, size, *starts, TokenText{true, options.max_mode != 0});
      WritePayload(encoder, block.program, block.streams, nullptr, nullptr, &costs);
      encoder.Reset();
    }
    external = ExternalCandidate(encoder, block, costs, size, options, *back_ends, report, raw);
    encoder.Reset();
    if (options.max_mode != 0 && starts != nullptr) {
      WithRawRegions(encoder, data, block, costs, size, options, *back_ends, report, external, raw);
    }
  }
  // The candidates are made: the streams are not needed any more.
  block = BlockStreams{};

  if (!external.empty() && external.size() < plain.size() && ChecksOut(encoder, external, data, size, raw, report)) {
    out.insert(out.end(), external.begin(), external.end());
    return true;
  }
  if (ChecksOut(encoder, plain, data, size, nullptr, report)) {
    out.insert(out.end(), plain.begin(), plain.end());
    if (report != nullptr) report->slot0_streams = report->slot1_streams = 0;
    return true;
  }
  if (report != nullptr && report->error.empty()) report->error = "check: the payload does not decode to the input";
  return false;
}

// Runs `encode` and turns every failure into false with `out` as it was.
template <typename F>
bool Guarded(EncoderContext& encoder, std::vector<uint8_t>& out, MathcodecReport* report, F&& encode) {
  const size_t before = out.size();
  try {
    return encode();
  } catch (const std::exception& e) {
    if (report != nullptr) report->error = e.what();
  } catch (...) {
  }
  encoder.Reset();
  out.resize(before);
  return false;
}

}  // namespace

bool EncodeBlock(const uint8_t* data, size_t size, const MathcodecOptions& options, std::vector<uint8_t>& out,
                 MathcodecReport* report, const std::vector<uint64_t>* cuts, const ExternalBackEnds* back_ends) {
  EncoderContext encoder;
  return Guarded(encoder, out, report, [&] {
    const CheckedVector<uint64_t> starts = MergeCuts(data, size, CutList(cuts, size));
    return EncodeStreams(encoder, data, size, AnalyseBlock(encoder, data, size, starts, TokenText{}), &starts, options,
                         out, report, back_ends);
  });
}

bool EncodeBlockProgram(const uint8_t* data, size_t size, const RegionList& program, const MathcodecOptions& options,
                        std::vector<uint8_t>& out, MathcodecReport* report, const ExternalBackEnds* back_ends) {
  EncoderContext encoder;
  return Guarded(encoder, out, report, [&] {
    encoder.Reset();
    BlockStreams block;
    AppendRegions(encoder, data, 0, size, program, block);
    encoder.Reset();
    return EncodeStreams(encoder, data, size, std::move(block), nullptr, options, out, report, back_ends);
  });
}

}  // namespace mc2
