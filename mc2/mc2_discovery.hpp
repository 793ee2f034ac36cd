// \file
// \brief The entries of structure discovery that segment analysis calls,
// in the order it tries them.  Each fills `program` with regions covering
// the segment exactly and returns true when it found its structure.
//
// The fields, table and text discoveries keep their program bodies in the
// regions (Region::body); the table and text discoveries may leave their
// value streams in the encoder's hint store for the forwards to take.
#pragma once

#include <cstddef>
#include <cstdint>

#include "mc2/mc2_objects.hpp"
#include "mc2/mc2_vec.hpp"

namespace mc2 {

// A record layout found by record discovery: the record width, the bytes
// before the first record, the typed slots of a record, and the estimated
// bits of a sampled record's coding.
struct RecordLayout {
  int64_t width = 0;
  int64_t prefix = 0;
  CheckedVector<FrameSlot> slots;
  double cost = 1e300;
};

bool DiscoverFieldsImpl(EncoderContext& encoder, const uint8_t* bytes, size_t length, RegionList& program, bool flag);
bool DiscoverTableImpl(EncoderContext& encoder, const uint8_t* bytes, size_t length, RegionList& program, bool flag);
bool DiscoverText(EncoderContext& encoder, const uint8_t* bytes, size_t length, RegionList& program, bool flag);

// A raw prefix and one tuple region; `ratio` receives the tuple payload's
// size over the raw payload's.
bool TryTuple(EncoderContext& encoder, const uint8_t* bytes, size_t length, RegionList& program, double& ratio,
              int flag);

// With at most runs x run_records + runs whole records of `width` bytes in
// the segment, its first runs x run_records + 1 records (clipped to its
// length); otherwise `runs` runs of `run_records` records, run k starting
// at record floor(k x (records - run_records) / (runs - 1)).  Every run
// starts on a record boundary, so offsets within a record are the
// segment's.
CheckedVector<uint8_t> RecordSample(const uint8_t* bytes, size_t length, uint64_t width, uint64_t runs,
                                    uint64_t run_records);

// Record widths worth trying, in order.
CheckedVector<int64_t> RecordWidthCandidates(const uint8_t* bytes, size_t length);

// The slots of records of `width` bytes, found on the sample.
bool DiscoverRecordFrames(EncoderContext& encoder, const uint8_t* segment, size_t length, const uint8_t* sample,
                          size_t sample_length, int64_t width, RecordLayout& layout);

}  // namespace mc2
