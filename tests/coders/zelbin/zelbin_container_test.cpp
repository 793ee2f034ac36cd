// The "ZBIN" container: varints, names, the header and block table checks,
// block layout and stages, round trips of every filter and codec, and the
// parallel loop.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "coders/zelbin/zelbin_container.hpp"
#include "coders/zelbin/zelbin_repeats_analysis.hpp"
#include "support/test_support.hpp"

namespace zelbin {
namespace {

using Bytes = std::vector<uint8_t>;

// Container bytes, error texts and stage names are compared with exact expected values, and whole
// buffers are sent through compression and back. ErrorOf turns a thrown exception into its
// message, with an empty string for no error, so many checks compare plain text. Config and
// RoundTrip supply the settings and the full cycle for the filter and codec tests. The corruption
// tests start from one good container and change single bytes by offset, so they depend on the
// header layout that HeaderAndBlockTableBytes pins down.
std::string ErrorOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

TEST(ZelbinContainer, Varints) {
  Bytes out;
  put_varint(out, 0);
  EXPECT_EQ(out, Bytes{0});
  out.clear();
  put_varint(out, ~uint64_t{0});
  // Each byte carries seven bits, so nine bytes hold 63 and the tenth only has the last one left,
  // hence 0x01.
  ASSERT_EQ(out.size(), 10u);
  EXPECT_EQ(out.back(), 0x01);
  size_t pos = 0;
  EXPECT_EQ(read_varint(out.data(), out.size(), pos), ~uint64_t{0});
  EXPECT_EQ(pos, 10u);
  // Surplus bits in the tenth byte are dropped and the value stays the same. Only a continuation
  // bit there, as in the 0x80 tried next, makes the varint malformed.
  out.back() = 0x7F;
  pos = 0;
  EXPECT_EQ(read_varint(out.data(), out.size(), pos), ~uint64_t{0});
  out.back() = 0x80;
  pos = 0;
  EXPECT_EQ(ErrorOf([&] { read_varint(out.data(), out.size(), pos); }), "zelbin: malformed varint");
  // Both bytes promise a further one, so the input ends in mid-number. The position has then moved
  // past the two bytes that were read.
  const Bytes cut = {0x80, 0x80};
  pos = 0;
  EXPECT_EQ(ErrorOf([&] { read_varint(cut.data(), cut.size(), pos); }), "zelbin: truncated header");
  EXPECT_EQ(pos, 2u);
}

TEST(ZelbinContainer, NamesAndLookups) {
  EXPECT_EQ(zelbin_filter_by_name("none"), 0);
  EXPECT_EQ(zelbin_filter_by_name("dotnet"), 3);
  // Names are matched by exact case, and -1 stands for no match.
  EXPECT_EQ(zelbin_filter_by_name("DOTNET"), -1);
  EXPECT_EQ(zelbin_codec_by_name("cm"), 2);
  EXPECT_STREQ(zelbin_filter_name(12), "?");
  EXPECT_STREQ(zelbin_codec_name(1), "o1");
  EXPECT_EQ(zelbin_codec_names(), "store, o1, cm");
  EXPECT_EQ(zelbin_filter_names(),
            "none, x86, x64, dotnet, arm64, armt, arm, wav, bmp, float, utf16, riscv");
  // Each id equals its place in the table, so an id can be used as an index. A new filter has to
  // go in at the position of its id.
  for (int i = 0; i < kZelBinFilterCount; ++i) EXPECT_EQ(kZelBinFilters[i].id, i);
  // Filter 8, bmp, runs over the whole buffer before it is split into blocks, while per-block
  // filters run inside the codec stage.
  EXPECT_EQ(kZelBinFilters[8].per_block, 0);
  EXPECT_EQ(kZelBinFilters[3].verify, 1);
  EXPECT_EQ(ZelCancelled().what(), std::string("zelbin: cancelled"));
}

TEST(ZelbinContainer, DecodedSizeProbe) {
  // Seven bytes cannot hold the eight fixed header bytes, and this is reported as bad magic, not
  // as truncation.
  const Bytes seven(7, 'Z');
  EXPECT_EQ(ErrorOf([&] { zelbin_decoded_size(seven.data(), 7); }), "zelbin: bad magic");
  // The version byte of 9 does not stop the size probe, which returns 42 once the size is present.
  // Full decompression is what refuses other versions.
  Bytes head = {'Z', 'B', 'I', 'N', 9, 0, 0, 0};
  EXPECT_EQ(ErrorOf([&] { zelbin_decoded_size(head.data(), head.size()); }), "zelbin: truncated header");
  head.push_back(0x2A);
  EXPECT_EQ(zelbin_decoded_size(head.data(), head.size()), 42u);
  const Bytes stored = {1, 2};
  Bytes out(3);
  EXPECT_EQ(ErrorOf([&] { store_decode(stored.data(), 2, out.data(), 3, nullptr); }),
            "zelbin: store payload size mismatch");
}

ZelBinConfig Config(uint8_t filter, uint8_t codec, int blocks, int threads = 4, int level = 0) {
  ZelBinConfig c;
  c.filter = filter;
  c.codec = codec;
  c.blocks = blocks;
  c.threads = threads;
  c.level = level;
  return c;
}

// The thread argument applies to decoding only; compression takes its own from the config. A test
// can thus pack with four threads and unpack with one.
Bytes RoundTrip(const Bytes& in, const ZelBinConfig& config, int threads = 4) {
  ZelBinMetrics metrics;
  const Bytes packed = zelbin_compress(in.data(), in.size(), metrics, config);
  EXPECT_EQ(zelbin_decoded_size(packed.data(), packed.size()), in.size());
  Bytes out(in.size());
  zelbin_decompress_into(packed.data(), packed.size(), out.data(), out.size(), nullptr, nullptr,
                         threads, nullptr);
  return out;
}

TEST(ZelbinContainer, HeaderAndBlockTableBytes) {
  Bytes in(1000);
  for (size_t i = 0; i < in.size(); ++i) in[i] = uint8_t(i);
  ZelBinMetrics metrics;
  const Bytes packed = zelbin_compress(in.data(), in.size(), metrics, Config(0, 0, 4));
  // After the magic come version 2, filter, codec and flags, then the size 1000 twice as E8 07,
  // before and after filtering, and the block count. Each block has a raw and a packed size, which
  // are equal for store. A quarter of 1000 is 250, but the first three blocks get 240 (F0 01) and
  // the last takes the remaining 280 (98 02).
  const Bytes head = {'Z', 'B', 'I', 'N', 2, 0, 0, 0, 0xE8, 0x07, 0xE8, 0x07, 4,
                      0xF0, 0x01, 0xF0, 0x01, 0xF0, 0x01, 0xF0, 0x01, 0xF0, 0x01, 0xF0, 0x01,
                      0x98, 0x02, 0x98, 0x02};
  ASSERT_EQ(Bytes(packed.begin(), packed.begin() + head.size()), head);
  EXPECT_EQ(metrics.header_bytes, head.size());
  EXPECT_EQ(Bytes(packed.begin() + head.size(), packed.end()), in);
  ASSERT_EQ(metrics.stages.size(), 1u);
  EXPECT_EQ(metrics.stages[0].name, "codec:store x4");
}

TEST(ZelbinContainer, TinyBufferGivesEmptyBlocks) {
  const Bytes in = kzel::test::RandomBytes(20, 1);
  for (uint8_t codec : {0, 1, 2}) {
    ZelBinMetrics metrics;
    const Bytes packed = zelbin_compress(in.data(), in.size(), metrics, Config(0, codec, 4));
    size_t pos = 10;  // after fixed bytes and the two one-byte size varints
    EXPECT_EQ(read_varint(packed.data(), packed.size(), pos), 4u);
    // A quarter of 20 bytes is too small for a block boundary, so the first three blocks are empty
    // and the last takes everything. The packed size after each raw size is read only to move on,
    // as it depends on the codec.
    for (uint64_t raw : {0, 0, 0, 20}) {
      EXPECT_EQ(read_varint(packed.data(), packed.size(), pos), raw);
      read_varint(packed.data(), packed.size(), pos);
    }
    EXPECT_EQ(RoundTrip(in, Config(0, codec, 4)), in);
  }
}

TEST(ZelbinContainer, StagesNameBlocksFiltersAndContexts) {
  const Bytes in = kzel::test::TextBytes(3000, 2);
  struct Case {
    ZelBinConfig config;
    std::vector<std::string> names;
  } cases[] = {
      {Config(0, 1, 1), {"codec:o1"}},
      {Config(0, 0, 20), {"codec:store x16"}},
      {Config(1, 2, 2), {"filter:x86 (per block, inside the codec stage)", "codec:cm x2 [x86 ctx]"}},
      {Config(8, 1, 1), {"filter:bmp", "codec:o1"}},
      {Config(10, 2, 1), {"filter:utf16 (per block, inside the codec stage)", "codec:cm [word ctx]"}},
  };
  for (const Case& c : cases) {
    ZelBinMetrics metrics;
    // The leftover entry must be gone afterwards, because compression starts its list of stages
    // afresh.
    metrics.stages.push_back({"stale", 0, 0, 0});
    zelbin_compress(in.data(), in.size(), metrics, c.config);
    std::vector<std::string> names;
    for (const auto& s : metrics.stages) names.push_back(s.name);
    EXPECT_EQ(names, c.names);
  }
  ZelBinConfig mixed = Config(0, 2, 2);
  Bytes code = kzel::test::RandomBytes(4000, 3);
  // Makes the first half look like x86 calls, an 0xE8 with a zero four bytes later, and leaves the
  // second half random. Each of the two blocks picks its own context, and differing picks are
  // named as mixed.
  for (size_t i = 0; i + 5 < 2000; i += 5) code[i] = 0xE8, code[i + 4] = 0;
  ZelBinMetrics metrics;
  zelbin_compress(code.data(), code.size(), metrics, mixed);
  EXPECT_EQ(metrics.stages.back().name, "codec:cm x2 [mixed ctx]");
}

TEST(ZelbinContainer, AutomaticBlockCountAndAnalysis) {
  // One random MiB written four times: every sampled window repeats.
  const Bytes piece = kzel::test::RandomBytes(1 << 20, 4);
  Bytes in;
  for (int i = 0; i < 4; ++i) in.insert(in.end(), piece.begin(), piece.end());
  ZelBinMetrics metrics;
  // A block count of 0 asks for an automatic choice. Four MiB and four threads suggest 4 blocks,
  // and the full repeat ratio then brings them down to 1, so that later copies can refer to
  // earlier ones.
  const Bytes packed = zelbin_compress(in.data(), in.size(), metrics, Config(0, 0, 0, 4, 0));
  ASSERT_EQ(metrics.stages.size(), 2u);
  EXPECT_EQ(metrics.stages[0].name, "analysis:repeats 1.000 (4 -> 1 blocks)");
  EXPECT_EQ(metrics.stages[1].name, "codec:store");
  // 3 MiB of random data: b = 3, the analysis finds nothing to share.
  const Bytes r = kzel::test::RandomBytes(3 << 20, 5);
  zelbin_compress(r.data(), r.size(), metrics, Config(0, 0, 0, 4, 0));
  EXPECT_EQ(metrics.stages[0].name, "analysis:repeats 0.000 (3 -> 3 blocks)");
  EXPECT_EQ(metrics.stages[1].name, "codec:store x3");
  // Level 2 goes straight to one block, so no analysis stage is listed. The call with zero threads
  // below does the same.
  zelbin_compress(r.data(), r.size(), metrics, Config(0, 0, 0, 4, 2));
  ASSERT_EQ(metrics.stages.size(), 1u);
  EXPECT_EQ(metrics.stages[0].name, "codec:store");
  zelbin_compress(r.data(), r.size(), metrics, Config(0, 0, 0, 0, 0));
  EXPECT_EQ(metrics.stages[0].name, "codec:store");
}

TEST(ZelbinContainer, AnalysisProbeEndsOnAdversarialInput) {
  // Every window distinct and sampled often: the key table fills up.
  const Bytes r = kzel::test::RandomBytes(1 << 16, 6);
  const double ratio = zelbin_repeat_ratio(r.data(), r.size(), 4);
  EXPECT_GE(ratio, 0.0);
  EXPECT_LE(ratio, 1.0);
  // The ratio 0.09 merges everything into one block, 0.045 halves the count from 4 to 2, and just
  // below that the count stays.
  EXPECT_EQ(zelbin_blocks_after_analysis(0.09, 4), 1);
  EXPECT_EQ(zelbin_blocks_after_analysis(0.045, 4), 2);
  EXPECT_EQ(zelbin_blocks_after_analysis(0.0449, 4), 4);
}

TEST(ZelbinContainer, EveryFilterAndCodecRoundTrips) {
  Bytes in = kzel::test::TextBytes(50000, 7);
  const Bytes code = kzel::test::RandomBytes(20000, 8);
  // Random bytes after the text bring the filters and codecs patterns that text lacks, including
  // byte values that look like instructions.
  in.insert(in.end(), code.begin(), code.end());
  for (uint8_t filter = 0; filter < kZelBinFilterCount; ++filter) {
    for (uint8_t codec = 0; codec < kZelBinCodecCount; ++codec) {
      ASSERT_EQ(RoundTrip(in, Config(filter, codec, 3)), in) << int(filter) << "/" << int(codec);
    }
  }
}

TEST(ZelbinContainer, SameOutputForOneAndFourThreads) {
  const Bytes in = kzel::test::TextBytes(300000, 9);
  ZelBinMetrics m;
  // The block count is fixed at 4 because the automatic choice depends on the number of threads,
  // which would change the bytes for a reason other than scheduling.
  const Bytes one = zelbin_compress(in.data(), in.size(), m, Config(2, 2, 4, 1));
  const Bytes four = zelbin_compress(in.data(), in.size(), m, Config(2, 2, 4, 4));
  EXPECT_EQ(one, four);
  EXPECT_EQ(RoundTrip(in, Config(2, 2, 4, 4), 1), in);
}

TEST(ZelbinContainer, DecompressionChecksInOrder) {
  const Bytes in = kzel::test::TextBytes(1000, 10);
  ZelBinMetrics m;
  const Bytes good = zelbin_compress(in.data(), in.size(), m, Config(0, 1, 2));
  auto decode = [&](Bytes b, size_t out_size) {
    return ErrorOf([&] {
      Bytes out(out_size);
      zelbin_decompress_into(b.data(), b.size(), out.data(), out.size(), nullptr, nullptr, 2, nullptr);
    });
  };
  // Offsets into the good container: 4 is the version, 5 the filter, 6 the codec and 7 the flags.
  // The two sizes of 1000 take two bytes each, which puts the block count at 12 and the table at
  // 13.
  auto with = [&](size_t index, uint8_t value) {
    Bytes b = good;
    b[index] = value;
    return b;
  };
  EXPECT_EQ(decode(good, in.size()), "");
  EXPECT_EQ(decode(Bytes(good.begin(), good.end() - 1), in.size()), "zelbin: block table size mismatch");
  Bytes trailing = good;
  trailing.push_back(0);
  EXPECT_EQ(decode(trailing, in.size()), "zelbin: block table size mismatch");
  // Fourteen bytes end inside the block table, so reading it runs out before the sizes can be
  // added up.
  EXPECT_EQ(decode(Bytes(good.begin(), good.begin() + 14), in.size()), "zelbin: truncated header");
  EXPECT_EQ(decode(good, in.size() + 1), "zelbin: decoded size mismatch");
  EXPECT_EQ(decode(with(12, 0), in.size()), "zelbin: bad block count");
  EXPECT_EQ(decode(with(12, 17), in.size()), "zelbin: bad block count");
  EXPECT_EQ(decode(with(4, 1), in.size()), "zelbin: unsupported version 1");
  EXPECT_EQ(decode(with(4, 3), in.size()), "zelbin: unsupported version 3");
  EXPECT_EQ(decode(with(7, 1), in.size()), "zelbin: unsupported flags");
  // Both ids are wrong here, and the message must name the filter, which fixes the order of the
  // checks.
  Bytes ids = with(5, 12);
  ids[6] = 9;
  EXPECT_EQ(decode(ids, in.size()), "zelbin: unknown filter id 12");
  EXPECT_EQ(decode(with(6, 3), in.size()), "zelbin: unknown codec id 3");
  EXPECT_EQ(decode(Bytes(good.begin(), good.begin() + 7), in.size()), "zelbin: bad magic");
  // A raw size beyond the filtered size, and a huge packed size.
  EXPECT_EQ(decode(with(13, 0xFF), in.size()), "zelbin: bad block table");
  ZelBinConfig config;
  ZelBinMetrics metrics;
  // A call that fails on the output size must leave the caller's metrics as they were, unlike the
  // config, which is filled in earlier.
  metrics.stages.push_back({"kept", 0, 0, 0});
  Bytes out(in.size() + 1);
  EXPECT_THROW(zelbin_decompress_into(good.data(), good.size(), out.data(), out.size(), &metrics,
                                      &config, 1, nullptr),
               std::runtime_error);
  EXPECT_EQ(config.codec, 1);  // written before the sizes are read
  EXPECT_EQ(metrics.stages.size(), 1u);
}

TEST(ZelbinContainer, DecompressionStages) {
  const Bytes in = kzel::test::TextBytes(5000, 11);
  for (uint8_t filter : {2, 8}) {
    ZelBinMetrics m;
    const Bytes packed = zelbin_compress(in.data(), in.size(), m, Config(filter, 1, 4));
    ZelBinConfig config;
    ZelBinMetrics metrics;
    Bytes out(in.size());
    zelbin_decompress_into(packed.data(), packed.size(), out.data(), out.size(), &metrics, &config, 8, nullptr);
    EXPECT_EQ(out, in);
    EXPECT_EQ(config.filter, filter);
    ASSERT_EQ(metrics.stages.size(), 2u);
    // Decoding undoes the codec before the filter, so the stages appear in the reverse of their
    // order at compression. The thread count of 8 exceeds the 4 blocks and must not show in the
    // name.
    EXPECT_EQ(metrics.stages[0].name, "codec:o1 x4");
    EXPECT_EQ(metrics.stages[1].name, filter == 2 ? "filter:x64 (per block, inside the codec stage)"
                                                  : "filter:bmp");
  }
}

TEST(ZelbinContainer, UnknownIdsAtCompression) {
  ZelBinMetrics m;
  const Bytes in = {1};
  // The codec id 9 is invalid as well, but the filter is checked first.
  EXPECT_EQ(ErrorOf([&] { zelbin_compress(in.data(), 1, m, Config(12, 9, 1)); }), "zelbin: unknown filter id 12");
  EXPECT_EQ(ErrorOf([&] { zelbin_compress(in.data(), 1, m, Config(0, 3, 1)); }), "zelbin: unknown codec id 3");
}

TEST(ZelbinParallelFor, RunsEachIndexOnceAndKeepsFirstError) {
  std::vector<std::atomic<int>> hits(100);
  parallel_for(100, 8, [&](int i) { hits[i]++; });
  // Counting hits per index catches a skipped index as well as one handed to two workers.
  for (auto& h : hits) EXPECT_EQ(h.load(), 1);
  const std::thread::id caller = std::this_thread::get_id();
  // With one thread, or zero, the loop runs on the calling thread and starts no worker.
  parallel_for(5, 1, [&](int) { EXPECT_EQ(std::this_thread::get_id(), caller); });
  parallel_for(5, 0, [&](int) { EXPECT_EQ(std::this_thread::get_id(), caller); });
  std::atomic<int> ran{0};
  EXPECT_EQ(ErrorOf([&] {
              parallel_for(1000, 1, [&](int i) {
                ran++;
                if (i == 3) throw std::runtime_error("zelbin: block 3");
              });
            }),
            "zelbin: block 3");
  // On one thread the indexes run in order, so 0, 1, 2 and 3 are counted before the throw, and the
  // other 996 are not started.
  EXPECT_EQ(ran.load(), 4);
}

}  // namespace
}  // namespace zelbin
