// MC2 probing of one stream with sized stand-in codecs: where the samples
// are taken, the limits of stage 1, the probe and the second test at their
// exact edges, what a routed stream carries to the block pipeline, and the
// messages; then what the block pipeline does with it (the probe's bytes,
// the check against the fallback codec, the block size).
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <map>
#include <mutex>

#include "base/crc32c.hpp"
#include "compress_route_fixtures.hpp"
#include "engine/compress/compress_blocks.hpp"

namespace kzel::test {
namespace {

constexpr uint64_t kMiB = 1ull << 20;
constexpr uint64_t kKiB = 1ull << 10;
constexpr uint64_t kFail = ~0ull;

using SizeRule = std::function<uint64_t(uint64_t n)>;

// One encode a stand-in codec was asked for.
struct Call {
  std::string codec;
  uint64_t n = 0;
  uint8_t first = 0;  ///< the sample's first byte
  std::vector<uint64_t> cuts;
};

// A codec that packs n bytes to rule(n) bytes (kFail: refuses) and logs
// every call in a log shared by the codecs of one test.
class SizedCodec final : public Codec {
 public:
  SizedCodec(std::string name, CodecId id, SizeRule rule, std::vector<Call>* log, std::mutex* mutex)
      : name_(std::move(name)), id_(id), rule_(std::move(rule)), log_(log), mutex_(mutex) {}
  CodecId Id() const override { return id_; }
  const std::string& Name() const override { return name_; }
  bool Encode(const uint8_t* src, uint64_t n, const EncodeHints* hints, std::vector<uint8_t>* out) const override {
    {
      std::lock_guard<std::mutex> lock(*mutex_);
      log_->push_back({name_, n, n ? src[0] : uint8_t{0}, hints ? hints->cuts : std::vector<uint64_t>{}});
    }
    const uint64_t size = rule_(n);
    if (size == kFail) return false;
    out->resize(out->size() + size, 0x5A);
    return true;
  }
  bool Decode(const uint8_t*, uint64_t, uint8_t*, uint64_t, const Progress*) const override { return false; }

 private:
  std::string name_;
  CodecId id_;
  SizeRule rule_;
  std::vector<Call>* log_;
  std::mutex* mutex_;
};

SizeRule Ratio(uint64_t num, uint64_t den, uint64_t plus = 0) {
  return [=](uint64_t n) { return n * num / den + plus; };
}

// One stream, its chosen codec and the stand-in codecs probing makes.
class ProbeBench {
 public:
  // The stream's codec: a stand-in named `chosen` (id 7 for zelcm names).
  explicit ProbeBench(const std::string& chosen, SizeRule chosen_rule = Ratio(1, 1)) {
    reader.pattern = true;
    const CodecId id = chosen.rfind("zelcm", 0) == 0 ? kCodecZelcm : kCodecBsc;
    chosen_ = std::make_unique<SizedCodec>(chosen, id, std::move(chosen_rule), &log, &mutex_);
  }

  uint32_t AddFile(uint64_t size, std::vector<uint8_t> bytes = {}) {
    Entry e;
    e.name = "f" + std::to_string(entries.size());
    e.size = size;
    entries.push_back(e);
    if (!bytes.empty()) reader.files[entries.size() - 1] = std::move(bytes);
    return static_cast<uint32_t>(entries.size() - 1);
  }

  // Probes one stream of every file added, of content class cls.
  StreamRoute Probe(uint8_t cls) {
    StreamRecord stream;
    stream.content_class = cls;
    for (uint32_t m = 0; m < entries.size(); ++m) {
      stream.members.push_back(m);
      stream.size += entries[m].size;
    }
    MemoryArchive sink;
    std::string error;
    CompressRun run(entries, reader, settings, sink, &error);
    run.streams.push_back(stream);
    run.codecs.push_back(chosen_.get());
    run.routes.assign(1, StreamRoute{});
    run.probe_maker = [this](const std::string& name) -> std::unique_ptr<Codec> {
      made.push_back(name);
      const auto it = rules.find(name);
      if (it == rules.end()) return nullptr;
      return std::make_unique<SizedCodec>(name, name.rfind("bsc", 0) == 0 ? kCodecBsc : kCodecZelcm, it->second,
                                          &log, &mutex_);
    };
    EXPECT_TRUE(ProbeMathcodec(run, 0));
    return run.routes[0];
  }

  // The calls made to the named codec, in order.
  std::vector<Call> CallsOf(const std::string& name) const {
    std::vector<Call> out;
    for (const Call& c : log) {
      if (c.codec == name) out.push_back(c);
    }
    return out;
  }

  std::vector<Entry> entries;
  FakeReader reader;
  Settings settings;
  std::map<std::string, SizeRule> rules;
  std::vector<std::string> made;
  std::vector<Call> log;

 private:
  std::mutex mutex_;
  std::unique_ptr<Codec> chosen_;
};

bool EndsWith(const std::string& s, const std::string& end) {
  return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}

// Text of lines of `line` bytes (the last one '\n').
std::vector<uint8_t> Lines(uint64_t size, uint64_t line) {
  std::vector<uint8_t> out(size, 'a');
  for (uint64_t i = line - 1; i < size; i += line) out[i] = '\n';
  return out;
}

// ---- the decision at its edges -------------------------------------------

struct EdgeCase {
  const char* name;
  const char* chosen;
  uint8_t cls;
  uint64_t size;
  SizeRule mc2, reference;  // reference: the stream's codec, or "zelcm-max3"
  bool routed;
  const char* note_end;
};

TEST(MathcodecProbe, DecisionEdges) {
  const EdgeCase cases[] = {
      // Reference n x 5/8: MC2 at n x 17/32 is exactly 85 %.
      {"85 % of a 10 MiB bsc stream", "bsc-e2", 2, 10 * kMiB, Ratio(17, 32), Ratio(5, 8), true, ": routed"},
      {"one byte over 85 %", "bsc-e2", 2, 10 * kMiB, Ratio(17, 32, 1), Ratio(5, 8), false,
       ": a near miss, the class's codec"},
      // The probe must show at most 98 %: 49/80 of n against 5/8.
      {"98 %", "bsc-e2", 2, 10 * kMiB, Ratio(49, 80), Ratio(5, 8), false, ": a near miss, the class's codec"},
      {"over 98 %", "bsc-e2", 2, 10 * kMiB, Ratio(49, 80, 1), Ratio(5, 8), false, "bsc-e2 2621440"},
      {"MC2 refuses", "bsc-e2", 2, 10 * kMiB, [](uint64_t) { return kFail; }, Ratio(5, 8), false,
       "mathcodec refused, bsc-e2 262144; "},
      // Stage 1 lets MC2 be 25 % larger than the reference on binary data.
      {"stage 1 at 125 %", "bsc-e2", 2, 10 * kMiB,
       [](uint64_t n) { return n == 256 * kKiB ? 256 * kKiB * 5 / 8 * 5 / 4 : n / 4; }, Ratio(5, 8), true,
       ": routed"},
      {"stage 1 past 125 %", "bsc-e2", 2, 10 * kMiB,
       [](uint64_t n) { return n == 256 * kKiB ? 256 * kKiB * 5 / 8 * 5 / 4 + 1 : n / 4; }, Ratio(5, 8), false,
       "bsc-e2 163840; "},
      // A whole stream probed at 98 % is routed at once.
      {"1 MiB stream, zelcm-max", "zelcm-max", 2, kMiB, Ratio(49, 100), Ratio(1, 2), true, ": routed"},
      // A large model gets 1 KiB more in stage 1.
      {"stage 1 plus 1 KiB for a large model", "zelcm-max", 2, kMiB,
       [](uint64_t n) { return n == 256 * kKiB ? 256 * kKiB / 2 * 5 / 4 + 1024 : n * 49 / 100; }, Ratio(1, 2), true,
       ": routed"},
  };
  for (const EdgeCase& c : cases) {
    ProbeBench bench(c.chosen, c.reference);
    bench.rules = {{"mathcodec-b", c.mc2}, {"mathcodec-x", c.mc2}, {"zelcm-max3", c.reference}};
    bench.AddFile(c.size);
    const StreamRoute route = bench.Probe(c.cls);
    EXPECT_EQ(route.mc2_routed, c.routed ? 1 : 0) << c.name << ": " << route.mc2_note;
    EXPECT_TRUE(EndsWith(route.mc2_note, c.note_end)) << c.name << ": " << route.mc2_note;
  }
}

TEST(MathcodecProbe, WholeStreamUnderTheLargestModelKeepsItsBytes) {
  ProbeBench bench("zelcm-max");
  bench.rules = {{"mathcodec-x", Ratio(49, 100)}, {"zelcm-max3", Ratio(1, 2)}};
  bench.AddFile(kMiB);
  const StreamRoute route = bench.Probe(2);
  ASSERT_EQ(route.mc2_routed, 1);
  EXPECT_EQ(route.mc2_codec, "mathcodec-x");
  EXPECT_EQ(route.mc2_note, "stage 1: mathcodec 128450, zelcm-max3 131072; probe 1048576: mathcodec 513802, "
                            "zelcm-max3 524288: routed");
  EXPECT_EQ(route.fallback_rate, 524288u);
  EXPECT_EQ(route.second_test, 0);
  EXPECT_EQ(route.mc2_packed.size(), 513802u);
  std::vector<uint8_t> bytes(kMiB);
  bench.reader.ReadAt(0, 0, bytes.data(), bytes.size());
  EXPECT_EQ(route.mc2_packed_crc, Crc32c(bytes.data(), bytes.size()));
  // Stage 1 came first, on the 256 KiB in the middle.
  const std::vector<Call> calls = bench.CallsOf("mathcodec-x");
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].n, 256 * kKiB);
  EXPECT_EQ(calls[0].first, PatternByte(0, (kMiB - 256 * kKiB) / 2));
  EXPECT_EQ(calls[1].n, kMiB);
}

TEST(MathcodecProbe, SamplesOfALargeBinaryFile) {
  struct Case {
    const char* chosen;
    const char* mc2;
    uint64_t probe;
  };
  for (const Case& c : {Case{"bsc-e2", "mathcodec-b", 4 * kMiB}, Case{"zelcm-max", "mathcodec-x", kMiB}}) {
    ProbeBench bench(c.chosen, Ratio(1, 2));
    bench.rules = {{c.mc2, [](uint64_t) { return kFail; }}};
    bench.AddFile(100 * kMiB);
    const StreamRoute route = bench.Probe(2);
    EXPECT_EQ(route.mc2_routed, 0);
    const uint64_t probe_at = (100 * kMiB - c.probe) / 2;
    ASSERT_EQ(bench.reader.reads.size(), 1u) << c.chosen;
    EXPECT_EQ(bench.reader.reads[0].offset, probe_at) << c.chosen;
    EXPECT_EQ(bench.reader.reads[0].n, c.probe) << c.chosen;
    const std::vector<Call> calls = bench.CallsOf(c.mc2);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].n, 256 * kKiB);
    EXPECT_EQ(calls[0].first, PatternByte(0, probe_at + (c.probe - 256 * kKiB) / 2)) << c.chosen;
    // MC2 refused: the reference never ran.
    EXPECT_TRUE(bench.CallsOf(c.chosen).empty()) << c.chosen;
  }
}

// A sample from the middle of a stream gets the member ends inside it, as
// positions in the sample.
TEST(MathcodecProbe, CutPointsOfMiddleSamples) {
  ProbeBench bench("bsc-e2", Ratio(1, 2));
  bench.rules = {{"mathcodec-b", Ratio(1, 4)}};
  bench.AddFile(3 * kMiB);
  bench.AddFile(3 * kMiB);
  bench.Probe(2);
  // The probe is bytes 1 MiB to 5 MiB, stage 1 the 256 KiB in its middle.
  const std::vector<Call> calls = bench.CallsOf("mathcodec-b");
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].cuts, std::vector<uint64_t>({3 * kMiB - (kMiB + (4 * kMiB - 256 * kKiB) / 2)}));
  EXPECT_EQ(calls[1].cuts, std::vector<uint64_t>({2 * kMiB}));
}

TEST(MathcodecProbe, TextNeedsLinesForStageOne) {
  for (const uint64_t lines : {63u, 64u}) {
    ProbeBench bench("bsc-e2", Ratio(1, 2));
    bench.rules = {{"mathcodec-b", Ratio(1, 4)}};
    std::vector<uint8_t> text(2 * kMiB, 'a');
    for (uint64_t k = 0; k < lines; ++k) text[100 + 1000 * k] = '\n';
    bench.AddFile(text.size(), text);
    const StreamRoute route = bench.Probe(0);
    const std::vector<Call> calls = bench.CallsOf("mathcodec-b");
    ASSERT_EQ(calls.size(), lines == 63 ? 1u : 2u) << lines;
    EXPECT_EQ(calls.back().n, 2 * kMiB);
    EXPECT_EQ(route.mc2_routed, 1);
    // Text is sampled from its start, both codecs at once.
    EXPECT_EQ(bench.CallsOf("bsc-e2").size(), calls.size());
  }
}

TEST(MathcodecProbe, ZelcmStreamsMeetTheirOwnCodecToo) {
  // bsc-e2 is the reference; the stream's own zelcm-bal then packs the
  // whole probe to 55 %, so MC2 at 50 % is a near miss (> 85 % of it).
  ProbeBench bench("zelcm-bal", Ratio(11, 20));
  bench.rules = {{"mathcodec-b", Ratio(1, 2)}, {"bsc-e2", Ratio(1, 1) }};
  bench.AddFile(8 * kMiB);
  const StreamRoute route = bench.Probe(2);
  EXPECT_EQ(route.mc2_routed, 0);
  EXPECT_EQ(route.mc2_note, "stage 1: mathcodec 131072, bsc-e2 262144; probe 4194304: mathcodec 2097152, "
                            "bsc-e2 4194304, zelcm-bal 2306867: a near miss, the class's codec");
}

TEST(MathcodecProbe, SecondTestOnLineAlignedPieces) {
  // 4 MiB + 1 of 100-byte lines under zelcm-super: the probe (1 MiB) shows
  // 90 %, so the four pieces of the second test decide.
  const uint64_t size = 4 * kMiB + 1;
  ProbeBench bench("zelcm-super");
  bench.rules = {{"mathcodec-x", Ratio(9, 20)}, {"zelcm-super3", Ratio(1, 2)}, {"zelcm-super4", Ratio(1, 2)}};
  bench.AddFile(size, Lines(size, 100));
  const StreamRoute route = bench.Probe(0);
  // Piece k starts after its first line end (but the first piece) and ends
  // with its last one.
  uint64_t expected = 0;
  for (uint64_t k = 0; k < 4; ++k) {
    const uint64_t at = k * (size - kMiB) / 3;
    const uint64_t first_end = (at + 1 + 99) / 100 * 100;  // one past the first '\n' at or after at
    const uint64_t last_end = (at + kMiB) / 100 * 100;      // one past the last '\n' before at + 1 MiB
    expected += last_end - (k == 0 ? at : first_end);
  }
  const std::vector<Call> calls = bench.CallsOf("mathcodec-x");
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[2].n, expected);
  ASSERT_EQ(route.mc2_routed, 1) << route.mc2_note;
  EXPECT_EQ(route.second_test, 1);
  EXPECT_EQ(route.fallback_rate, expected / 2 * kMiB / expected);
  EXPECT_TRUE(route.mc2_packed.empty());
  EXPECT_NE(route.mc2_note.find("; second test " + std::to_string(expected) + ": mathcodec "), std::string::npos);
  EXPECT_EQ(bench.CallsOf("zelcm-super4").size(), 1u);
}

TEST(MathcodecProbe, SecondSampleWithoutLinesKeepsWholePieces) {
  const uint64_t size = 4 * kMiB + 1;
  ProbeBench bench("zelcm-super");
  bench.rules = {{"mathcodec-x", Ratio(9, 20)}, {"zelcm-super3", Ratio(1, 2)}, {"zelcm-super4", Ratio(2, 5)}};
  const uint64_t first = 5 * kMiB / 2;
  bench.AddFile(first, std::vector<uint8_t>(first, 'a'));
  bench.AddFile(size - first, std::vector<uint8_t>(size - first, 'b'));
  const StreamRoute route = bench.Probe(0);
  const std::vector<Call> calls = bench.CallsOf("mathcodec-x");
  ASSERT_EQ(calls.size(), 2u);  // no stage 1: the text has no lines
  EXPECT_EQ(calls[1].n, 4 * kMiB);
  // The member end lies inside the third piece.
  const uint64_t third = 2 * (size - kMiB) / 3;
  EXPECT_EQ(calls[1].cuts, std::vector<uint64_t>({2 * kMiB + first - third}));
  EXPECT_EQ(route.mc2_routed, 0);
  EXPECT_TRUE(EndsWith(route.mc2_note, "; second test 4194304: mathcodec 1887436, zelcm-super4 1677721"))
      << route.mc2_note;
}

TEST(MathcodecProbe, CodecNamesAndFailures) {
  {
    ProbeBench bench("zelcm-max");
    bench.settings.knobs.codecs.math_no_streams = true;
    bench.rules = {{"mathcodec", Ratio(1, 4)}, {"zelcm-max3", Ratio(1, 2)}};
    bench.AddFile(300 * kKiB);
    const StreamRoute route = bench.Probe(2);
    EXPECT_EQ(route.mc2_codec, "mathcodec");
    EXPECT_EQ(route.mc2_routed, 1);
  }
  {
    ProbeBench bench("bsc-e2");
    bench.AddFile(1000);
    bench.AddFile(1000);
    bench.reader.unreadable.insert(1);
    const StreamRoute route = bench.Probe(2);
    EXPECT_EQ(route.error, "cannot read f1");
    EXPECT_EQ(route.mc2_routed, 0);
    EXPECT_TRUE(bench.made.empty());
  }
}

TEST(MathcodecProbe, DebugLineAndCancel) {
  ProbeBench bench("bsc-e2");
  bench.rules = {{"mathcodec-b", Ratio(1, 4)}};
  bench.AddFile(1000);
  bench.AddFile(500);
  {
    bench.settings.knobs.codecs.math_debug = true;
    testing::internal::CaptureStderr();
    bench.Probe(4);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "mathcodec: probing stream 0 (class 4, 2 files, first f0)\n");
    bench.settings.knobs.codecs.math_debug = false;
  }
  std::atomic<bool> cancel{true};
  bench.settings.cancel = &cancel;
  MemoryArchive sink;
  std::string error;
  CompressRun run(bench.entries, bench.reader, bench.settings, sink, &error);
  EXPECT_FALSE(ProbeMathcodec(run, 0));
}

// ---- the block pipeline's side ----------------------------------------------

// One MC2 stream of two members (1000 bytes and the rest) coded as one
// block by the work step, with stand-in MC2 and fallback codecs.
struct BlockBench {
  BlockBench(SizeRule mc2_rule, SizeRule fallback_rule, uint64_t rate, uint64_t size = 3 * kMiB)
      : mc2("mathcodec-b", kCodecMathcodec, std::move(mc2_rule), &log, &mutex),
        fallback("bsc-e2", kCodecBsc, std::move(fallback_rule), &log, &mutex) {
    raw = RandomBytes(size, 9);
    for (const uint64_t member : {uint64_t{1000}, size - 1000}) {
      Entry e;
      e.size = member;
      entries.push_back(e);
    }
    route.mc2_routed = 1;
    route.fallback = &fallback;
    route.fallback_rate = rate;
  }

  // Runs the work step on the whole stream; the job it leaves.
  CompressJob Work() {
    MemoryArchive sink;
    std::string error;
    CompressRun run(entries, reader, settings, sink, &error);
    StreamRecord stream;
    stream.content_class = 2;
    stream.members = {0, 1};
    stream.size = raw.size();
    run.streams.push_back(stream);
    run.codecs.push_back(&mc2);
    run.routes.push_back(route);
    run.stored = MakeCodec("store");
    PlannedBlock block;
    block.raw_size = raw.size();
    const std::vector<PlannedBlock> plan = {block};
    BlockSteps steps(run, plan);
    CompressJob job;
    job.raw = raw;
    steps.Work(job);
    return job;
  }

  std::vector<Call> log;
  std::mutex mutex;
  SizedCodec mc2, fallback;
  std::vector<Entry> entries;
  FakeReader reader;
  Settings settings;
  StreamRoute route;
  std::vector<uint8_t> raw;
};

TEST(MathcodecBlocks, FallbackCheck) {
  const uint64_t n = 3 * kMiB;
  // At a rate of 1/4 (262144 bytes per MiB) MC2 may take n / 4 + 4096.
  const uint64_t rate = kMiB / 4, allowed = n / 4 + 4096;
  struct Case {
    const char* name;
    SizeRule mc2, fallback;
    size_t fallback_calls;
    CodecId codec;
  };
  const Case cases[] = {
      {"MC2 refuses: the fallback codes the block", [](uint64_t) { return kFail; }, Ratio(1, 2), 1, kCodecBsc},
      {"within the rate", [=](uint64_t) { return allowed; }, Ratio(1, 8), 0, kCodecMathcodec},
      {"past the rate, the probe does not predict a win", [=](uint64_t) { return allowed + 1; },
       [=](uint64_t m) { return (allowed + 1) * m / n + 1; }, 1, kCodecMathcodec},
      {"the probe predicts a win, the whole block does not", [=](uint64_t) { return allowed + 1; },
       [=](uint64_t m) { return m == n ? allowed + 1 : allowed * m / n; }, 2, kCodecMathcodec},
      {"the fallback wins", [=](uint64_t) { return allowed + 1; }, [=](uint64_t m) { return allowed * m / n; }, 2,
       kCodecBsc},
  };
  for (const Case& c : cases) {
    BlockBench bench(c.mc2, c.fallback, rate);
    const CompressJob job = bench.Work();
    std::vector<uint64_t> fallback_sizes;
    for (const Call& call : bench.log) {
      if (call.codec == "bsc-e2") fallback_sizes.push_back(call.n);
    }
    EXPECT_EQ(fallback_sizes.size(), c.fallback_calls) << c.name;
    if (c.fallback_calls == 2) {
      EXPECT_EQ(fallback_sizes[0], kMiB) << c.name;  // the middle MiB first
    }
    EXPECT_EQ(job.info.codec, c.codec) << c.name;
    EXPECT_EQ(job.record[0], c.codec) << c.name;
  }
}

TEST(MathcodecBlocks, CutsAndTheProbesBytes) {
  // The probe's bytes stand for the block when they code what was read.
  BlockBench bench(Ratio(1, 8), Ratio(1, 2), kMiB);
  bench.route.mc2_packed.assign(1234, 0x77);
  bench.route.mc2_packed_crc = Crc32c(bench.raw.data(), bench.raw.size());
  CompressJob job = bench.Work();
  EXPECT_TRUE(bench.log.empty());
  EXPECT_EQ(job.info.codec, kCodecMathcodec);
  EXPECT_EQ(job.info.packed_size, 1234u);
  // A file changed since the probe: the block is coded afresh, with the
  // member end as its cut point.
  bench.route.mc2_packed_crc ^= 1;
  job = bench.Work();
  ASSERT_EQ(bench.log.size(), 1u);
  EXPECT_EQ(bench.log[0].codec, "mathcodec-b");
  EXPECT_EQ(bench.log[0].cuts, std::vector<uint64_t>({1000}));
  EXPECT_EQ(job.info.packed_size, 3 * kMiB / 8);
}

TEST(MathcodecBlocks, BlockSizeOfAnMc2Stream) {
  std::vector<Entry> entries;
  FakeReader reader;
  Settings settings;
  settings.tier = FindTier("supermax");
  MemoryArchive sink;
  std::string error;
  const std::unique_ptr<Codec> mc2 = MakeCodec("mathcodec-b"), super = MakeCodec("zelcm-super");
  struct Case {
    uint8_t second_test;
    uint64_t block;
  };
  // 60 MiB on 8 threads: 6 MiB pieces at least, so eight of 7.5 MiB; a
  // stream that needed the second test against zelcm-super keeps 24 MiB
  // at least, so two of 30 MiB.
  for (const Case& c : {Case{0, 60 * kMiB / 8}, Case{1, 30 * kMiB}}) {
    CompressRun run(entries, reader, settings, sink, &error);
    run.threads = 8;
    run.budget = 1ull << 40;
    StreamRecord stream;
    stream.content_class = 2;
    stream.size = 60 * kMiB;
    run.streams.push_back(stream);
    run.codecs.push_back(mc2.get());
    StreamRoute route;
    route.mc2_routed = 1;
    route.second_test = c.second_test;
    route.fallback = super.get();
    run.routes.push_back(route);
    EXPECT_EQ(BlockSizeFor(run, 0, 60 * kMiB), c.block) << int{c.second_test};
  }
}

}  // namespace
}  // namespace kzel::test
