// The image and image2 kinds' forward rules (see mc2_image_forward.hpp).
#include "mc2_image_forward.hpp"

#include <algorithm>
#include <cstdlib>

namespace mc2test {

namespace {

// Turns image samples into residuals against a prediction from earlier samples. Both public
// functions treat the image as one flat array, so a row's first sample has the previous row's last
// as its left neighbour, and positions before sample 0 count as 0. Image2Streams also sorts the
// residuals into buckets by how much the samples above differ.
int64_t MedianEdge(int64_t a, int64_t b, int64_t c) {
  if (c >= std::max(a, b)) return std::min(a, b);
  if (c <= std::min(a, b)) return std::max(a, b);
  return a + b - c;
}

int64_t Prediction(uint32_t predictor, int64_t left, int64_t up, int64_t up_left) {
  switch (predictor) {
    case 0: return left;
    case 1: return up;
    // The sum is made unsigned to avoid signed overflow, and the shift rounds down: -3 and 0 give
    // -2.
    case 2: return static_cast<int64_t>(static_cast<uint64_t>(left) + static_cast<uint64_t>(up)) >> 1;
    case 3: return left + up - up_left;
    default:
      // With left 10 and up 20, an up-left of 12 predicts 18, and one of 25 predicts 10.
      return MedianEdge(left, up, up_left);
  }
}

}  // namespace

Values ImageResiduals(uint32_t predictor, const std::vector<int64_t>& s, size_t width) {
  Values r(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    auto at = [&](size_t back) -> int64_t { return i >= back ? s[i - back] : 0; };
    r[i] = s[i] - Prediction(predictor, at(1), at(width), at(width + 1));
  }
  return r;
}

std::vector<Values> Image2Streams(const mc2::Image2Program& program, const std::vector<int32_t>& samples) {
  const int64_t w = static_cast<int64_t>(program.width);
  auto x = [&](int64_t i) -> int32_t { return i >= 0 ? samples[static_cast<size_t>(i)] : 0; };
  auto d = [](int32_t a, int32_t b) { return static_cast<uint32_t>(std::abs(int64_t{a} - b)); };
  std::vector<Values> streams(program.edges.size() + 1);
  const bool run_mode = program.flags & 2;
  Values zeros_and_pairs;  // bucket 0 in run mode
  int64_t run = 0;
  for (size_t i = 0; i < samples.size(); ++i) {
    const int64_t j = static_cast<int64_t>(i);
    const uint32_t activity = d(x(j - w - 2), x(j - w - 1)) + d(x(j - w - 1), x(j - w)) + d(x(j - w), x(j - w + 1)) +
                              d(x(j - w + 1), x(j - w + 2)) + d(x(j - w - 1), x(j - 2 * w - 1)) +
                              d(x(j - w), x(j - 2 * w)) + d(x(j - w + 1), x(j - 2 * w + 1));
    const uint64_t clamped = std::min<uint64_t>(activity, program.edges.empty() ? 0 : program.edges.back());
    // Finds the first edge not below the activity: with edges 0, 2, 8, 32 an activity of 5 goes to
    // bucket 2.
    size_t bucket = 0;
    while (bucket < program.edges.size() && program.edges[bucket] < clamped) ++bucket;
    const int64_t r = samples[i] - Prediction(program.predictor, x(j - 1), x(j - w), x(j - w - 1));
    const int64_t bias = program.biases.empty() ? 0 : program.biases[bucket];
    if (!run_mode || bucket != 0) {
      streams[bucket].push_back(r - bias);
      continue;
    }
    // Starts with a place for the first run. Residuals 0, 0, 5, 0 with no bias become 2, 5, 1.
    if (zeros_and_pairs.empty()) zeros_and_pairs.push_back(0);
    if (r == 0) {
      ++run;
      continue;
    }
    zeros_and_pairs.back() = run;  // closes the run before this residual
    zeros_and_pairs.push_back(r - bias);
    zeros_and_pairs.push_back(0);
    run = 0;
  }
  if (run_mode) {
    // The last run is written even when it is 0, so a used bucket 0 has an odd number of values.
    if (!zeros_and_pairs.empty()) zeros_and_pairs.back() = run;
    streams[0] = zeros_and_pairs;
  }
  return streams;
}

}  // namespace mc2test
