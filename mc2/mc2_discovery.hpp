// \file
// \brief The entries of structure discovery that segment analysis calls,
// in the order it tries them.  Each fills `program` with regions covering
// the segment exactly and returns true when it found its structure.
//
// The fields, table and text discoveries keep their program bodies in the
// regions (Region::body); the table and text discoveries may leave their
// value streams in the thread's hint store for the forwards to take.
#pragma once

#include <cstddef>
#include <cstdint>

#include "mc2/mc2_objects.hpp"
#include "mc2/mc2_vec.hpp"

namespace m2 {

// A record layout found by record discovery: the record width, the bytes
// before the first record, and the typed slots of a record.
struct RecordLayout {
  int64_t width = 0;
  int64_t prefix = 0;
  mcvec<FrameSlot> slots;
};

}  // namespace m2

namespace m2::dtx {

bool discover_fields_impl(const uint8_t* bytes, size_t length, Prog& program, bool flag);
bool discover_table_impl(const uint8_t* bytes, size_t length, Prog& program, bool flag);
bool discover_text(const uint8_t* bytes, size_t length, Prog& program, bool flag);

// A raw prefix and one tuple region; `ratio` receives the tuple payload's
// size over the raw payload's.
bool try_tuple(const uint8_t* bytes, size_t length, Prog& program, double& ratio, int flag);

// Record widths worth trying, in order.
mcvec<int64_t> record_width_candidates(const uint8_t* bytes, size_t length);

// The slots of records of `width` bytes, found on the sample.
bool discover_record_frames(const uint8_t* segment, size_t length, const uint8_t* sample, size_t sample_length,
                            int64_t width, RecordLayout& layout);

}  // namespace m2::dtx
