// \file
// \brief Where the bytes of an MC2 block go: one file (or its first
// --limit-kib) analysed as the block encoder does, then per region its kind
// and length, and per value stream its values, distinct values, the size the
// payload gives it, and the order-0 and order-1 (previous value as context)
// entropy of its values, beside the first values.  The plain payload, and the
// whole bsc-e2 packing of the same bytes for scale.  With --external the
// file is analysed as the block encoder analyses it for the external
// codecs (new tokens' bytes in order, text cells with line feeds), and
// every byte stream of at least 4 KiB also shows its bsc-e2 size alone.
//
//   kzel_mc2_breakdown_bench [--limit-kib N] [--external] FILE
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/codecs/codec.hpp"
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

double Order0Bytes(const mc2::CheckedVector<long>& v) {
  std::unordered_map<long, uint64_t> counts;
  for (long x : v) ++counts[x];
  double bits = 0;
  for (const auto& [value, c] : counts) bits -= static_cast<double>(c) * std::log2(static_cast<double>(c) / v.size());
  return bits / 8;
}

// Previous value as the context; an adaptive model would pay a little more
// for learning, this is the bound.
double Order1Bytes(const mc2::CheckedVector<long>& v) {
  std::map<std::pair<long, long>, uint64_t> pairs;
  std::unordered_map<long, uint64_t> contexts;
  long previous = 0;
  for (long x : v) {
    ++pairs[{previous, x}];
    ++contexts[previous];
    previous = x;
  }
  double bits = 0;
  for (const auto& [key, c] : pairs) {
    bits -= static_cast<double>(c) * std::log2(static_cast<double>(c) / contexts[key.first]);
  }
  return bits / 8;
}

std::string Head(const mc2::CheckedVector<long>& v) {
  std::string s;
  for (size_t i = 0; i < v.size() && i < 12; ++i) s += std::to_string(v[i]) + " ";
  return s;
}

// The stream packed alone by bsc-e2, or 0 when it is short or holds
// values above a byte.
size_t BscAlone(const mc2::CheckedVector<long>& v) {
  if (v.size() < 4096) return 0;
  std::vector<uint8_t> bytes;
  for (long x : v) {
    if (x < 0 || x > 255) return 0;
    bytes.push_back(static_cast<uint8_t>(x));
  }
  std::vector<uint8_t> packed;
  EncodeHints hints;
  hints.text_like = 1;
  return MakeCodec("bsc-e2")->Encode(bytes.data(), bytes.size(), &hints, &packed) ? packed.size() : 0;
}

int Run(const std::string& path, uint64_t limit, bool external) {
  std::ifstream in(path, std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (bytes.size() > limit) bytes.resize(limit);
  encoder_state().Reset();
  encoder_state().settings.literals_in_order = external;
  const mc2::RegionList program = mc2::AnalyseSegment(encoder_state(), bytes.data(), bytes.size());
  mc2::CheckedVector<mc2::CheckedVector<long>> streams;
  std::vector<std::pair<size_t, size_t>> region_streams;
  uint64_t at = 0;
  for (const mc2::Region& r : program) {
    const size_t first = streams.size();
    mc2::CheckedVector<mc2::CheckedVector<long>> own;
    mc2::KindWriterById(r.kind).Forward(encoder_state(), *r.program, bytes.data() + at, static_cast<size_t>(r.length),
                                        own);
    for (auto& s : own) streams.push_back(std::move(s));
    region_streams.push_back({first, streams.size()});
    at += static_cast<uint64_t>(r.length);
  }
  encoder_state().Reset();
  mc2::CheckedVector<uint64_t> costs;
  const mc2::CheckedVector<uint8_t> payload =
      mc2::WritePayload(encoder_state(), program, streams, nullptr, nullptr, &costs);
  std::vector<uint8_t> ref;
  EncodeHints hints;
  hints.text_like = 1;
  MakeCodec("bsc-e2")->Encode(bytes.data(), bytes.size(), &hints, &ref);
  std::printf("%s: %zu B in, payload %zu B (program %zu regions), bsc-e2 %zu B\n", path.c_str(), bytes.size(),
              payload.size(), program.size(), ref.size());
  double total_cost = 0, total_o0 = 0, total_o1 = 0;
  for (size_t k = 0; k < program.size(); ++k) {
    std::printf("region %zu: %s, %lld B, streams %zu..%zu\n", k, mc2::KindWriterById(program[k].kind).name,
                static_cast<long long>(program[k].length), region_streams[k].first, region_streams[k].second);
    for (size_t i = region_streams[k].first; i < region_streams[k].second; ++i) {
      const auto& v = streams[i];
      std::unordered_map<long, int> distinct;
      for (long x : v) distinct[x] = 1;
      const double cost = costs[i] / 65536.0 / 8, o0 = Order0Bytes(v), o1 = Order1Bytes(v);
      total_cost += cost, total_o0 += o0, total_o1 += o1;
      std::printf("  s%-4zu n %8zu distinct %7zu coded %9.0f o0 %9.0f o1 %9.0f", i, v.size(), distinct.size(), cost,
                  o0, o1);
      if (external) std::printf(" bsc %7zu", BscAlone(v));
      std::printf(" | %s\n", Head(v).c_str());
    }
  }
  std::printf("total: coded %.0f o0 %.0f o1 %.0f (bytes)\n", total_cost, total_o0, total_o1);
  return 0;
}

}  // namespace
}  // namespace kzel::bench

int main(int argc, char** argv) {
  uint64_t limit = 4ull << 20;
  bool external = false;
  int i = 1;
  for (; i < argc; ++i) {
    if (i + 1 < argc && std::strcmp(argv[i], "--limit-kib") == 0) {
      limit = std::strtoull(argv[++i], nullptr, 10) << 10;
    } else if (std::strcmp(argv[i], "--external") == 0) {
      external = true;
    } else {
      break;
    }
  }
  if (i >= argc) {
    std::fprintf(stderr, "usage: %s [--limit-kib N] [--external] FILE\n", argv[0]);
    return 2;
  }
  return kzel::bench::Run(argv[i], limit, external);
}
