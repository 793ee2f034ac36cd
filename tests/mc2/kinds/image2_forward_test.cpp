// Image2 regions: the worked examples of buckets, activities and run form,
// the forward against a plain reference loop, the body writer against the
// reader, and round trips of 8- and 16-bit images under every predictor,
// sample form and bucket mode.
#include <gtest/gtest.h>

#include <random>

#include "kind_round_trip.hpp"
#include "support/mc2_image_forward.hpp"

namespace {

using namespace mc2test;
using mc2::CheckedVector;

// Builds kind 3 programs by hand and sends image bytes through the kind's forward, which yields
// one value stream per activity bucket and a last stream for bytes that fill no whole sample. The
// streams are compared with fixed lists or a plain loop, or fed in the same order to the inverse,
// where an empty result string means the bytes came back. Bit 0 of `flags` goes with a bias list
// that holds one entry per bucket, one more than there are edges, and bit 1 selects the run form.
// The generators use fixed seeds, so a failure repeats.
std::shared_ptr<mc2::Image2Program> image2(uint64_t width, uint32_t sample_bytes, uint32_t predictor,
                                           std::initializer_list<unsigned long> edges, uint32_t flags = 0,
                                           std::initializer_list<long> biases = {}) {
  auto p = std::make_shared<mc2::Image2Program>();
  p->width = width;
  p->sample_bytes = sample_bytes;
  p->predictor = predictor;
  p->edges = CheckedVector<unsigned long>(edges);
  p->flags = flags;
  p->biases = CheckedVector<long>(biases);
  return p;
}

// Writes the low byte first, so 300 becomes the bytes 44, 1. That is the order the programs read
// here while `byte_order` keeps its default.
Bytes samples16(const std::vector<int>& v) {
  Bytes b;
  for (int x : v) {
    b.push_back(static_cast<uint8_t>(x));
    b.push_back(static_cast<uint8_t>(x >> 8));
  }
  return b;
}

TEST(Mc2Image2Forward, WorkedExamples) {
  struct Case {
    const char* what;
    std::shared_ptr<mc2::Image2Program> program;
    Bytes data;
    Streams streams;
  };
  // With n edges the expected list holds n + 1 bucket streams and then the leftover bytes; an
  // empty bucket keeps its place. Left prediction runs on across row ends: in 9, 1, 200, 4, 4 of
  // width 3 the fourth sample gives 4 - 200 = -196. The run form's 2, 5, 1, 7, 2 reads as two
  // zeros, 5, one zero, 7, two zeros. A bias is subtracted, so 3 under bias -1 becomes 4.
  const Case cases[] = {
      // Residuals 0, 0, 5, 0, 7, 0, 0 under left prediction, all in bucket 0.
      {"run form", image2(3, 2, 0, {0}, 2), samples16({0, 0, 5, 5, 12, 12, 12}), StreamsOf({{2, 5, 1, 7, 2}, {}, {}})},
      {"three zero residuals", image2(3, 2, 0, {0}, 2), samples16({0, 0, 0}), StreamsOf({{3}, {}, {}})},
      {"run form, empty", image2(3, 2, 0, {0}, 2), {}, StreamsOf({{}, {}, {}})},
      {"one edge 0: all in bucket 0", image2(3, 1, 0, {0}), {9, 1, 200, 4, 4}, StreamsOf({{9, -8, 199, -196, 0}, {}, {}})},
      {"edges 0, 5: bucket 2 empty", image2(3, 1, 1, {0, 5}), {0, 0, 0, 10, 0, 0, 0},
       StreamsOf({{0, 0, 0, 10}, {0, 0, -10}, {}, {}})},
      {"5 bytes of 2-byte samples", image2(3, 2, 0, {}), {1, 0, 2, 0, 77}, StreamsOf({{1, 1}, {77}})},
      {"shorter than a sample", image2(3, 2, 0, {4, 8}), {77}, StreamsOf({{}, {}, {}, {77}})},
      {"biases", image2(3, 1, 0, {}, 1, {-1}), {3, 3}, StreamsOf({{4, 1}, {}})},
  };
  for (const Case& c : cases) {
    // The exact streams pin the format: a round trip alone would also pass if forward and inverse
    // shared the same mistake.
    EXPECT_EQ(forward_streams(3, *c.program, c.data), c.streams) << c.what;
    EXPECT_EQ(stream_round_trip(3, *c.program, c.data), "") << c.what;
  }
}

TEST(Mc2Image2Forward, ConstantImageActivities) {
  // With the edges 0, 1, ..., 40 a sample's bucket is its activity: on a
  // constant 5-wide image of 9s only the samples whose rows above reach
  // into the zeros before sample 0 are active.
  CheckedVector<unsigned long> edges;
  for (unsigned long e = 0; e <= 40; ++e) edges.push_back(e);
  auto p = image2(5, 1, 0, {});
  p->edges = edges;
  const Bytes data(25, 9);
  const Streams streams = forward_streams(3, *p, data);
  // 41 edges make 42 buckets, and the leftover bytes add one stream, 43 in all. A wrong count must
  // stop the test here because the loop below indexes `streams`.
  ASSERT_EQ(streams.size(), edges.size() + 2);
  const uint8_t activity[25] = {0, 0, 0, 9, 18, 27, 36, 27, 27, 18, 9, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  std::vector<size_t> per_bucket(edges.size() + 1, 0);
  // The activity is itself the bucket index: 17 samples land in bucket 0, two each in 9 and 18,
  // three in 27 and one in 36.
  for (uint8_t a : activity) ++per_bucket[a];
  for (size_t b = 0; b < per_bucket.size(); ++b) EXPECT_EQ(streams[b].size(), per_bucket[b]) << b;
  EXPECT_EQ(stream_round_trip(3, *p, data), "");
}

Bytes noisy_image(size_t w, size_t rows, uint32_t sample_bytes, uint32_t seed, size_t tail) {
  std::mt19937 rng(seed);
  Bytes data;
  for (size_t r = 0; r < rows; ++r) {
    for (size_t c = 0; c < w; ++c) {
      // Flat areas, an edge and noise: every bucket gets samples.
      const int base = c < w / 2 ? 40 : 300 + static_cast<int>(r * 7);
      // `rng() % 1` is 0, so every third column carries no noise, while the others get 0 to 8
      // added.
      const int v = base + static_cast<int>(rng() % (c % 3 == 0 ? 1 : 9));
      data.push_back(static_cast<uint8_t>(v));
      // One-byte images keep just the low byte, so a base of 300 is stored as 44.
      if (sample_bytes == 2) data.push_back(static_cast<uint8_t>(v >> 8));
    }
  }
  for (size_t k = 0; k < tail; ++k) data.push_back(static_cast<uint8_t>(rng()));
  return data;
}

TEST(Mc2Image2Forward, MatchesTheReferenceLoop) {
  for (uint32_t predictor = 0; predictor <= 4; ++predictor) {
    for (uint32_t flags : {0u, 2u, 3u}) {
      // Four edges make five buckets, hence five biases when bit 0 is set.
      const auto p = flags & 1 ? image2(41, 2, predictor, {0, 3, 9, 30}, flags, {1, -2, 0, 5, 7})
                               : image2(41, 2, predictor, {0, 3, 9, 30}, flags);
      const Bytes data = noisy_image(41, 130, 2, predictor + flags, 0);  // more than one activity block
      std::vector<int32_t> samples;
      // The reference loop takes samples, not bytes, so they are joined here as unsigned values,
      // low byte first: 44, 1 gives 300.
      for (size_t i = 0; i + 1 < data.size(); i += 2) samples.push_back(data[i] | data[i + 1] << 8);
      const std::vector<Values> reference = Image2Streams(*p, samples);
      const Streams streams = forward_streams(3, *p, data);
      // The reference holds bucket streams alone; the forward adds the stream of leftover bytes,
      // hence the one extra.
      ASSERT_EQ(streams.size(), reference.size() + 1);
      for (size_t b = 0; b < reference.size(); ++b) {
        EXPECT_EQ(Values(streams[b].begin(), streams[b].end()), reference[b]) << predictor << " " << flags << " " << b;
      }
    }
  }
}

TEST(Mc2Image2Forward, RoundTripMatrix) {
  for (uint32_t predictor = 0; predictor <= 4; ++predictor) {
    for (uint32_t sample_bytes : {1u, 2u}) {
      for (uint32_t type : {0u, 1u}) {
        for (uint32_t order : {0u, 1u}) {
          for (uint32_t flags : {0u, 2u, 3u}) {
            for (size_t w : {3, 64}) {
              auto p = image2(w, sample_bytes, predictor, {0, 2, 11, 1000}, flags);
              p->sample_type = type;
              p->byte_order = order;
              if (flags & 1) p->biases = {3, -1, 0, 2, -9};
              // Two-byte images get one odd byte at the end, so the leftover stream is exercised
              // too; with one-byte samples nothing can be left over.
              const Bytes data = noisy_image(w, 9, sample_bytes, predictor * 7 + flags, sample_bytes == 2 ? 1 : 0);
              const std::string where = std::to_string(predictor) + "/" + std::to_string(sample_bytes) + "/" +
                                        std::to_string(type) + "/" + std::to_string(order) + "/" +
                                        std::to_string(flags) + "/" + std::to_string(w);
              EXPECT_EQ(stream_round_trip(3, *p, data), "") << where;
            }
          }
        }
      }
    }
  }
}

TEST(Mc2Image2Forward, WrittenBodiesAndBlocks) {
  const auto p = image2(57, 2, 4, {0, 4, 16, 64, 1048576}, 3, {0, 1, -1, 2, -2, 0});
  const Bytes body = written_body(3, *p);
  const auto back = std::static_pointer_cast<mc2::Image2Program>(parsed(3, body, 0));
  EXPECT_EQ(back->edges, p->edges);
  EXPECT_EQ(back->biases, p->biases);
  // Writing the parsed program again must give identical bytes, which also covers the fields not
  // compared one by one above.
  EXPECT_EQ(written_body(3, *back), body);
  // A bias of -1 is the varint 1.
  EXPECT_EQ(written_body(3, *image2(3, 1, 0, {}, 1, {-1})), (Bytes{3, 1, 0, 0, 0, 1, 1, 1}));
  const Bytes data = noisy_image(57, 40, 2, 3, 1);
  // The streams come from the parsed program, while the decoder reads its own from `body`, so both
  // must agree on it.
  EXPECT_EQ(block_round_trip(3, body, *back, data), "");
}

TEST(Mc2Image2Forward, RandomBytesRoundTrip) {
  std::mt19937 rng(12);
  for (size_t n : {0, 1, 2, 9, 5000}) {
    Bytes data(n);
    for (uint8_t& b : data) b = static_cast<uint8_t>(rng());
    for (uint32_t flags : {0u, 2u, 3u}) {
      // The shape follows from n: 9 bytes give width 12 and 2-byte samples, so four samples and an
      // odd byte, while 1 byte is shorter than its sample and is all leftover.
      auto p = image2(3 + n % 50, 1 + n % 2, static_cast<uint32_t>(n % 5), {0, 100, 200000}, flags);
      if (flags & 1) p->biases = {-5, 6, 7, 8};
      p->sample_type = static_cast<uint32_t>(n % 2);
      EXPECT_EQ(stream_round_trip(3, *p, data), "") << n << " " << flags;
    }
    // Rows far wider than the image read zeros above.
    EXPECT_EQ(stream_round_trip(3, *image2(UINT64_MAX / 4, 2, 3, {0, 7}), data), "") << n;
  }
}

}  // namespace
