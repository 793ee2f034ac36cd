// The image and image2 kinds' forward rules for the tests and fixtures:
// residuals of samples under a predictor, and the bucket streams of image2.
#pragma once

#include <cstdint>
#include <vector>

#include "mc2/mc2_objects.hpp"
#include "mc2_stream_writer.hpp"

namespace mc2test {

// Residuals of the image kind: each sample minus its prediction from the
// flat sample array (left, up = one row back, up-left), zeros before
// sample 0; predictors 0 left, 1 up, 2 average, 3 gradient, 4 median edge.
Values ImageResiduals(uint32_t predictor, const std::vector<int64_t>& samples, size_t width);

// The image2 kind's streams, one per bucket: residuals (minus the bucket's
// bias) sorted by the activity of the two rows above each sample; in run
// mode bucket 0 holds its first zero run, then pairs of a residual and the
// next run.
std::vector<Values> Image2Streams(const mc2::Image2Program& program, const std::vector<int32_t>& samples);

}  // namespace mc2test
