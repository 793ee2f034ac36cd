// \file
// \brief Where the bytes of the max variant's external candidate go: one
// file (or its first --limit-kib) analysed as the block encoder analyses a
// block for the context-mixing codec, then per value stream its region, its
// values, its payload cost, whether the max variant moves it to the
// context-mixing block, and, for streams of at least 1 KiB, the stream
// packed alone by "zelcm-max" and "bsc-e2".  Per region, "zelcm-max" on the
// region's bytes beside "zelcm-max" on its moved streams plus the payload
// cost of the rest: the two sides of the max variant's choice of raw
// regions (the streams listed are the analysis's, before that choice).
// First line: the whole "mathcodec-x" block against "zelcm-max3",
// "zelcm-max4" and "zelcm-max" on the same bytes.
//
//   kzel_mc2_external_bench [--limit-kib N] [--cuts FILE] [--dump DIR] FILE
//
// --cuts reads member ends (one offset a line), as the engine hands them to
// the codec; --dump writes every stream's serialised bytes to DIR/s<index>.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "bench_harness.hpp"
#include "engine/codecs/codec.hpp"
#include "engine/codecs/mathcodec_encoding.hpp"
#include "mc2/encoder/mc2_block_cuts.hpp"
#include "mc2/blocks/mc2_block_encoder.hpp"
#include "mc2/encoder/mc2_external_routing.hpp"
#include "mc2/encoder/mc2_payload_writer.hpp"
#include "mc2/blocks/mc2_segment_analysis.hpp"
#include "mc2/encoder/mc2_encoder_context.hpp"
#include "mc2/kinds/mc2_kind_writers.hpp"
#include "mc2/kinds/mc2_program.hpp"

namespace {

// The encoder state this program's calls share, as one block's would.
mc2::EncoderContext& encoder_state() {
  static mc2::EncoderContext encoder;
  return encoder;
}

}  // namespace

namespace kzel::bench {
namespace {

using Bytes = std::vector<uint8_t>;

uint64_t Packed(const char* name, const uint8_t* data, size_t n) {
  const std::unique_ptr<Codec> codec = MakeCodec(name, BenchKnobs().codecs);
  EncodeHints hints;
  hints.text_like = 1;
  Bytes out;
  return codec->Encode(data, n, &hints, &out) && out.size() < n ? out.size() : n;
}

struct Streams {
  mc2::RegionList program;
  std::vector<uint64_t> start;  ///< per region
  mc2::CheckedVector<mc2::CheckedVector<long>> values;
  std::vector<size_t> region;  ///< per stream
  std::vector<bool> text_like;
  mc2::CheckedVector<uint64_t> costs;
};

bool TextLikeKind(uint32_t kind) { return kind == 0 || kind == 8 || kind == 10 || kind == 11 || kind == 12; }

// The analysis the block encoder makes for the max variant's candidate
// (adjacent raw regions are not joined here).
Streams Analyse(const Bytes& bytes, const std::vector<uint64_t>& cuts) {
  Streams s;
  const mc2::CheckedVector<uint64_t> starts =
      mc2::MergeCuts(bytes.data(), bytes.size(), mc2::CutList(&cuts, bytes.size()));
  for (size_t k = 0; k < starts.size(); ++k) {
    const uint64_t start = starts[k], end = k + 1 < starts.size() ? starts[k + 1] : bytes.size();
    encoder_state().Reset();
    encoder_state().settings.literals_in_order = true;
    encoder_state().settings.text_as_lines = true;
    const mc2::RegionList program =
        mc2::AnalyseSegment(encoder_state(), bytes.data() + start, static_cast<size_t>(end - start));
    uint64_t at = start;
    for (const mc2::Region& r : program) {
      mc2::CheckedVector<mc2::CheckedVector<long>> own;
      mc2::KindWriterById(r.kind).Forward(encoder_state(), *r.program, bytes.data() + at, static_cast<size_t>(r.length),
                                          own);
      s.program.push_back(r);
      s.start.push_back(at);
      for (auto& v : own) {
        s.values.push_back(std::move(v));
        s.region.push_back(s.program.size() - 1);
        s.text_like.push_back(TextLikeKind(r.kind));
      }
      at += static_cast<uint64_t>(r.length);
    }
  }
  encoder_state().Reset();
  mc2::WritePayload(encoder_state(), s.program, s.values, nullptr, nullptr, &s.costs);
  encoder_state().Reset();
  return s;
}

// The max variant's rule: text-like streams of 64 payload bytes and more.
bool MovedToContextMixing(const Streams& s, size_t i) {
  return s.text_like[i] && mc2::MaxModeRoute(s.values[i], s.costs[i]).block >= 0;
}

mc2::CheckedVector<uint8_t> Serialised(const mc2::CheckedVector<long>& v) {
  const bool wide = std::any_of(v.begin(), v.end(), [](long x) { return static_cast<uint64_t>(x) > 255; });
  mc2::CheckedVector<uint8_t> raw;
  mc2::SerializeValues(v, wide ? 1 : 0, 1, raw);
  return raw;
}

double CostBytes(uint64_t cost) { return static_cast<double>(cost) / 524288.0; }

void PrintStreams(const Streams& s, const std::string& dump_dir) {
  for (size_t i = 0; i < s.values.size(); ++i) {
    const mc2::CheckedVector<uint8_t> raw = Serialised(s.values[i]);
    if (!dump_dir.empty()) {
      std::ofstream(dump_dir + "/s" + std::to_string(i), std::ios::binary)
          .write(reinterpret_cast<const char*>(raw.data()), static_cast<std::streamsize>(raw.size()));
    }
    std::string packed;
    if (raw.size() >= 1024) {
      packed = " zelcm-max " + std::to_string(Packed("zelcm-max", raw.data(), raw.size())) + " bsc-e2 " +
               std::to_string(Packed("bsc-e2", raw.data(), raw.size()));
    }
    std::printf("s%-4zu r%-3zu %-6s n %8zu cost %9.0f %s raw %8zu%s\n", i, s.region[i],
                mc2::KindWriterById(s.program[s.region[i]].kind).name, s.values[i].size(), CostBytes(s.costs[i]),
                MovedToContextMixing(s, i) ? "zelcm" : "kept ", raw.size(), packed.c_str());
  }
}

void PrintRegions(const Streams& s, const Bytes& bytes) {
  double raw_total = 0, streams_total = 0;
  for (size_t k = 0; k < s.program.size(); ++k) {
    mc2::CheckedVector<uint8_t> moved;
    double kept = 0;
    for (size_t i = 0; i < s.values.size(); ++i) {
      if (s.region[i] != k) continue;
      if (!MovedToContextMixing(s, i)) {
        kept += CostBytes(s.costs[i]);
        continue;
      }
      const mc2::CheckedVector<uint8_t> raw = Serialised(s.values[i]);
      moved.insert(moved.end(), raw.begin(), raw.end());
    }
    const uint64_t length = static_cast<uint64_t>(s.program[k].length);
    const double raw_cm = static_cast<double>(Packed("zelcm-max", bytes.data() + s.start[k], length));
    const double streams_cm = (moved.empty() ? 0.0 : static_cast<double>(Packed("zelcm-max", moved.data(), moved.size()))) + kept;
    raw_total += raw_cm, streams_total += streams_cm;
    std::printf("region %zu %s at %llu, %llu B: zelcm-max %.0f, streams %.0f (payload %.0f)\n", k,
                mc2::KindWriterById(s.program[k].kind).name, static_cast<unsigned long long>(s.start[k]),
                static_cast<unsigned long long>(length), raw_cm, streams_cm, kept);
  }
  std::printf("regions alone: zelcm-max %.0f B, streams %.0f B\n", raw_total, streams_total);
}

int Run(const Bytes& bytes, const std::vector<uint64_t>& cuts, const std::string& dump_dir) {
  Bytes block;
  mc2::MathcodecReport report;
  const bool ok =
      mc2::EncodeBlock(bytes.data(), bytes.size(), {1, 0, 1, 0}, block, &report, &cuts, &Mc2ExternalBackEnds());
  std::printf("%zu B in: mathcodec-x %s, %s, zelcm %llu streams (%llu B); zelcm-max3 %llu B, zelcm-max4 %llu B, "
              "zelcm-max %llu B\n",
              bytes.size(), ok ? std::to_string(block.size()).c_str() : "refused", report.regions.c_str(),
              static_cast<unsigned long long>(report.slot1_streams), static_cast<unsigned long long>(report.slot1_bytes),
              static_cast<unsigned long long>(Packed("zelcm-max3", bytes.data(), bytes.size())),
              static_cast<unsigned long long>(Packed("zelcm-max4", bytes.data(), bytes.size())),
              static_cast<unsigned long long>(Packed("zelcm-max", bytes.data(), bytes.size())));
  const Streams s = Analyse(bytes, cuts);
  PrintStreams(s, dump_dir);
  PrintRegions(s, bytes);
  return 0;
}

}  // namespace
}  // namespace kzel::bench

int main(int argc, char** argv) {
  uint64_t limit = 1ull << 20;
  std::vector<uint64_t> cuts;
  std::string dump_dir;
  int i = 1;
  for (; i + 1 < argc && argv[i][0] == '-'; i += 2) {
    if (std::strcmp(argv[i], "--limit-kib") == 0) {
      limit = std::strtoull(argv[i + 1], nullptr, 10) << 10;
    } else if (std::strcmp(argv[i], "--dump") == 0) {
      dump_dir = argv[i + 1];
    } else if (std::strcmp(argv[i], "--cuts") == 0) {
      std::ifstream in(argv[i + 1]);
      for (uint64_t c; in >> c;) cuts.push_back(c);
    }
  }
  if (i >= argc) {
    std::fprintf(stderr, "usage: %s [--limit-kib N] [--cuts FILE] [--dump DIR] FILE\n", argv[0]);
    return 2;
  }
  std::ifstream in(argv[i], std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (bytes.size() > limit) bytes.resize(limit);
  return kzel::bench::Run(bytes, cuts, dump_dir);
}
