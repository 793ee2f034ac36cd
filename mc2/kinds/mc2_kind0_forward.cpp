// \file
// \brief The forward transform of the raw, record and image kinds.
//
// Streams, in the order Kind0::inverse takes them:
// - raw: every byte of the region;
// - image: the prediction residuals of the length / sample-width samples,
//   then the tail bytes;
// - record: per slot the side streams of its pool, grid and intgrid stages
//   (in stage order, as each stage runs) and then its values; then one
//   stream per record byte no slot covers, that byte of every record; then
//   the tail bytes.
// Every stream is appended, empty or not.
#include "mc2/mc2_image_predict.hpp"
#include "mc2/mc2_objects.hpp"
#include "mc2/mc2_record_frame.hpp"
#include "mc2/mc2_stages.hpp"

namespace m2 {

namespace {

mcvec<long> widened(const uint8_t* bytes, size_t n) {
  mcvec<long> values(n);
  for (size_t i = 0; i < n; ++i) values.data()[i] = bytes[i];
  return values;
}

void forward_image(const F0& p, const uint8_t* bytes, size_t length, mcvec<mcvec<long>>& streams) {
  const size_t sw = p.sample_bytes;
  const size_t samples = length / sw;
  FrameSlot sample;
  sample.width = static_cast<int32_t>(sw);
  sample.type = static_cast<int32_t>(p.sample_type);
  sample.big_endian = static_cast<int32_t>(p.byte_order);
  mcvec<long> values(samples);
  gather_record_field(bytes, sw, samples, sample, values.data());
  mcvec<long> residuals(samples);
  predict_image_rows(p.predictor, values.data(), residuals.data(), samples, static_cast<uint64_t>(p.width));
  streams.push_back(std::move(residuals));
  streams.push_back(widened(bytes + samples * sw, length % sw));
}

void forward_record(const F0& p, const uint8_t* bytes, size_t length, mcvec<mcvec<long>>& streams) {
  const uint64_t w = static_cast<uint64_t>(p.width);
  const size_t records = static_cast<size_t>(length / w);
  for (const FrameSlot& slot : p.slots) {
    mcvec<long> values(records);
    gather_record_field(bytes, static_cast<size_t>(w), records, slot, values.data());
    for (const tv::SlotStage& stage : slot.stages) apply_stages(stage, values, streams);
    streams.push_back(std::move(values));
  }
  RecordGaps gaps(p);
  for (uint64_t g = gaps.next(0); g < w; g = gaps.next(g + 1)) {
    mcvec<long> column(records);
    for (size_t k = 0; k < records; ++k) column.data()[k] = bytes[g + k * w];
    streams.push_back(std::move(column));
  }
  streams.push_back(widened(bytes + records * w, static_cast<size_t>(length % w)));
}

}  // namespace

void Kind0::forward(const FP& program, const uint8_t* bytes, size_t length, mcvec<mcvec<long>>& streams) const {
  const F0& p = static_cast<const F0&>(program);
  switch (p.kind) {
    case 0: return streams.push_back(widened(bytes, length));
    case 1: return forward_record(p, bytes, length, streams);
    default: return forward_image(p, bytes, length, streams);
  }
}

}  // namespace m2
