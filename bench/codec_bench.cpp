// \file
// \brief Codes a folder of files with any codec names through the codec
// layer and prints bytes, ratio, speed and peak memory beside the field's
// command-line tools run on the same bytes in the same run.
//
//   kzel_codec_bench [--block-mib N] [--direct [--rounds N]] [--no-tools] [--tools zstd,xz,...]
//                    DIR|synthetic:MIB codec...
//
// The files are concatenated (sorted by path) and cut into blocks of the
// codec's largest block or --block-mib (default 64), as a solid archive
// would code them.  --direct also codes the blocks through zstd or liblzma
// called straight, with the same parameters, and compares bytes and speed.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "bench_data.hpp"
#include "bench_harness.hpp"
#include "direct_codecs.hpp"
#include "engine/codecs/codec.hpp"

namespace kzel::bench {
namespace {

struct Options {
  uint64_t block = 64ull << 20;
  bool direct = false;
  int rounds = 3;  ///< layer/direct pairs in direct mode
  bool tools = true;
  std::string tool_filter;  ///< comma-separated tool names; empty: all
  std::string input;
  std::vector<std::string> codecs;
};

using EncodeFn = std::function<bool(const uint8_t*, size_t, std::vector<uint8_t>*)>;
using DecodeFn = std::function<bool(const uint8_t*, size_t, uint8_t*, size_t)>;

// Encodes and decodes every block, checking the bytes come back.
Measurement CodeBlocks(const std::vector<uint8_t>& corpus, uint64_t block, const EncodeFn& encode,
                       const DecodeFn& decode, uint32_t* packed_hash) {
  Measurement m;
  m.raw = corpus.size();
  std::vector<std::vector<uint8_t>> packed;
  double start = Now();
  for (uint64_t at = 0; at < corpus.size(); at += block) {
    packed.emplace_back();
    const size_t n = static_cast<size_t>(std::min<uint64_t>(block, corpus.size() - at));
    if (!encode(corpus.data() + at, n, &packed.back())) {
      m.note = "encode failed";
      return m;
    }
    m.packed += packed.back().size();
  }
  m.encode_s = Now() - start;
  uint32_t hash = 2166136261u;
  for (const auto& p : packed)
    for (uint8_t b : p) hash = (hash ^ b) * 16777619u;
  *packed_hash = hash;

  std::vector<uint8_t> out(static_cast<size_t>(std::min<uint64_t>(block, corpus.size())));
  start = Now();
  size_t i = 0;
  for (uint64_t at = 0; at < corpus.size(); at += block, ++i) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(block, corpus.size() - at));
    if (!decode(packed[i].data(), packed[i].size(), out.data(), n) ||
        std::memcmp(out.data(), corpus.data() + at, n) != 0) {
      m.note = "round trip failed";
      return m;
    }
  }
  m.decode_s = Now() - start;
  m.ok = true;
  return m;
}

Measurement MeasureCodec(const std::vector<uint8_t>& corpus, const std::string& name, uint64_t block,
                         uint32_t* hash) {
  const auto codec = MakeCodec(name, BenchKnobs().codecs);
  if (!codec) {
    Measurement m;
    m.note = "unknown codec";
    return m;
  }
  const uint64_t size = std::min(block, codec->MaxBlock());
  const Codec* decoder = CodecForId(codec->Id());
  return CodeBlocks(
      corpus, size,
      [&](const uint8_t* p, size_t n, std::vector<uint8_t>* out) { return codec->Encode(p, n, nullptr, out); },
      [&](const uint8_t* p, size_t n, uint8_t* d, size_t raw) { return decoder->Decode(p, n, d, raw); },
      hash);
}

bool ParseOptions(int argc, char** argv, Options* o) {
  int i = 1;
  for (; i < argc && argv[i][0] == '-'; ++i) {
    if (!std::strcmp(argv[i], "--direct")) o->direct = true;
    else if (!std::strcmp(argv[i], "--no-tools")) o->tools = false;
    else if (!std::strcmp(argv[i], "--rounds") && i + 1 < argc) o->rounds = std::max(1, std::atoi(argv[++i]));
    else if (!std::strcmp(argv[i], "--tools") && i + 1 < argc) o->tool_filter = argv[++i];
    else if (!std::strcmp(argv[i], "--block-mib") && i + 1 < argc) o->block = std::stoull(argv[++i]) << 20;
    else return false;
  }
  if (i + 1 >= argc) return false;
  o->input = argv[i++];
  for (; i < argc; ++i) o->codecs.push_back(argv[i]);
  return true;
}

// True when the tool (the word after "tool " in its label) is named in the
// comma-separated filter.
bool ToolWanted(const std::string& filter, const std::string& label) {
  if (filter.empty()) return true;
  const std::string rest = label.substr(label.find(' ') + 1);
  const std::string tool = rest.substr(0, rest.find(' '));
  return ("," + filter + ",").find("," + tool + ",") != std::string::npos;
}

void RunTools(const std::vector<uint8_t>& corpus, const std::string& filter) {
  const std::vector<ToolCommand> all = {
      {"tool zstd -19", "zstd -19 -q -c -T1", "zstd -d -q -c"},
      {"tool zstd --ultra -22", "zstd --ultra -22 -q -c -T1", "zstd -d -q -c"},
      {"tool xz -9", "xz -9 -c -T1", "xz -d -c"},
      {"tool 7zz -mx9 (xz stream)", "7zz a -txz -mx9 -si -so dummy", "xz -d -c"},
      {"tool brotli -q 11", "brotli -q 11 -c", "brotli -d -c"},
      {"tool bzip2 -9", "bzip2 -9 -c", "bzip2 -d -c"},
      {"tool zpaq -m5", kZpaqM5, ""},
  };
  std::vector<ToolCommand> wanted;
  for (const auto& t : all)
    if (ToolWanted(filter, t.label)) wanted.push_back(t);
  RunToolTable(wanted, corpus);
}

}  // namespace
}  // namespace kzel::bench

int main(int argc, char** argv) {
  using namespace kzel::bench;
  Options o;
  if (!ParseOptions(argc, argv, &o)) {
    std::fprintf(stderr,
                 "usage: kzel_codec_bench [--block-mib N] [--direct [--rounds N]] [--no-tools] [--tools LIST] "
                 "DIR|synthetic:MIB codec...\n");
    return 2;
  }
  std::vector<uint8_t> corpus;
  size_t files = 0;
  std::string error;
  if (o.input.rfind("synthetic:", 0) == 0) {
    corpus = MakeData(std::stoull(o.input.substr(10)) << 20, 0.6, 0.5, 1);
    files = 1;
  } else if (!LoadCorpus(o.input, &corpus, &files, &error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  std::printf("corpus: %s, %zu files, %zu bytes, blocks of at most %llu MiB\n", o.input.c_str(), files,
              corpus.size(), static_cast<unsigned long long>(o.block >> 20));
  PrintHeader();
  for (const auto& name : o.codecs) {
    if (!o.direct) {
      uint32_t hash = 0;
      PrintRow(name, RunIsolated([&] { return MeasureCodec(corpus, name, o.block, &hash); }));
    } else {
      const auto codec = kzel::MakeCodec(name, kzel::bench::BenchKnobs().codecs);
      const uint64_t block = std::min(o.block, codec ? codec->MaxBlock() : o.block);
      // Layer and direct runs alternate, pair by pair, so drift in the
      // machine's speed hits both sides; the median of the pairs' ratios is
      // the figure.  Hashes of the packed bytes come back in the note.
      std::vector<double> encode_ratio, decode_ratio;
      Measurement layer, direct;
      for (int round = 0; round < o.rounds; ++round) {
        const auto run_layer = [&] {
          uint32_t h = 0;
          Measurement r = MeasureCodec(corpus, name, o.block, &h);
          r.note = std::to_string(h);
          return r;
        };
        const auto run_direct = [&] {
          uint32_t h = 0;
          Measurement r = CodeBlocks(
              corpus, block,
              [&](const uint8_t* p, size_t n, std::vector<uint8_t>* out) { return DirectEncode(name, p, n, out); },
              [&](const uint8_t* p, size_t n, uint8_t* d, size_t raw) { return DirectDecode(name, p, n, d, raw); },
              &h);
          r.note = std::to_string(h);
          return r;
        };
        // Which side goes first alternates too.
        if (round % 2 == 0) {
          layer = RunIsolated(run_layer);
          direct = RunIsolated(run_direct);
        } else {
          direct = RunIsolated(run_direct);
          layer = RunIsolated(run_layer);
        }
        if (!layer.ok || !direct.ok) break;
        encode_ratio.push_back(layer.encode_s / direct.encode_s);
        decode_ratio.push_back(layer.decode_s / direct.decode_s);
      }
      const bool same = layer.ok && direct.ok && layer.note == direct.note && layer.packed == direct.packed;
      layer.note.clear();
      PrintRow(name, layer);
      direct.note = same ? "same bytes as the layer" : "bytes differ from the layer";
      PrintRow(name + " direct", direct);
      if (!encode_ratio.empty()) {
        std::sort(encode_ratio.begin(), encode_ratio.end());
        std::sort(decode_ratio.begin(), decode_ratio.end());
        std::printf("%-28s time layer/direct, median of %zu pairs: encode %.3f, decode %.3f\n", "",
                    encode_ratio.size(), encode_ratio[encode_ratio.size() / 2],
                    decode_ratio[decode_ratio.size() / 2]);
      }
    }
  }
  if (o.tools) {
    RunTools(corpus, o.tool_filter);
    std::printf(
        "\nnotes: the codec layer codes each block as one frame with a window fitted to the block (zstd:\n"
        "window log 18..27 with long-distance matching, content size, no checksum; lzma: raw LZMA2 with a\n"
        "dictionary of the block's size, one properties byte).  The tools use their level's own window\n"
        "(zstd -19: 8 MiB; xz -9: 64 MiB), add their container (xz: stream header, index, CRC64; zstd:\n"
        "checksum) and code the whole corpus as one stream, not in blocks.\n");
  }
  return 0;
}
