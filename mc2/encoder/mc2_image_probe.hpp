// \file
// \brief The helpers that price 16-bit images and binary records for
// segment analysis: the activity probe that decides whether an image pays
// to be coded with activity buckets (image2), and the builders of image and
// record programs.
#pragma once

#include <cstddef>
#include <cstdint>

#include "mc2/encoder/mc2_encoder_context.hpp"
#include "mc2/mc2_discovery.hpp"
#include "mc2/mc2_objects.hpp"
#include "mc2/mc2_vec.hpp"

namespace mc2 {

// What the probe found; the caller starts it as below, and an untouched
// result means "no activity buckets".
struct ImageProbe {
  double cost = 1e300;                 ///< estimated bits of the segment with the best bucketing
  double single_cost = 1e300;          ///< the same with one bucket
  int32_t predictor = 0;               ///< 0 left, 1 up, 2 average, 3 gradient, 4 median edge
  CheckedVector<unsigned long> edges;  ///< ascending; empty when one bucket is best
  int32_t flags = 0;                   ///< 2 when bucket 0 pays as zero runs
};

// Estimates, on three bands of rows, the bits of 16-bit samples (byte order
// e: 0 little-endian, 1 big-endian; rows of L samples) coded by each
// predictor with residuals bucketed by the activity of the two rows above,
// with the best bucket edges for each; keeps the cheapest predictor.
void ProbeImage16(const PlanSettings& settings, const uint8_t* bytes, size_t length, int e, uint64_t row,
                  ImageProbe& probe);

// One image region of n bytes: 2-byte samples in byte order e, rows of
// `row` samples, predictor p.
void MakeImageProg(RegionList& out, int e, uint64_t row, uint32_t predictor, uint64_t n);

// A raw region over the layout's prefix (when there is one) and a record
// region over the rest of n bytes (n at least the prefix).
void MakeRecordProg(RegionList& out, const RecordLayout& layout, uint64_t n);

// One raw region of n bytes.
RegionList RawProgram(uint64_t n);

}  // namespace mc2
