// \file
// \brief The zelcm codec on real text, code or binary files beside the
// context-mixing and PPM tools of the field, in the same run: size, ratio,
// MB/s each way and peak memory.
//
//   kzel_zelcm_bench [--binary] [--mib N] [--no-tools] DIR codec...
//
// The files are concatenated (sorted by path) and cut to at most N MiB
// (default 16), coded as one block with the text hint (or, with --binary,
// without it).
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench_harness.hpp"
#include "engine/codecs/codec.hpp"

namespace kzel::bench {
namespace {

struct Options {
  bool binary = false;
  bool tools = true;
  uint64_t limit = 16ull << 20;
  std::string dir;
  std::vector<std::string> codecs;
};

bool ParseOptions(int argc, char** argv, Options* o) {
  int i = 1;
  for (; i < argc && argv[i][0] == '-'; ++i) {
    if (!std::strcmp(argv[i], "--binary")) o->binary = true;
    else if (!std::strcmp(argv[i], "--no-tools")) o->tools = false;
    else if (!std::strcmp(argv[i], "--mib") && i + 1 < argc) o->limit = std::stoull(argv[++i]) << 20;
    else return false;
  }
  if (i >= argc) return false;
  o->dir = argv[i++];
  for (; i < argc; ++i) o->codecs.push_back(argv[i]);
  return true;
}

Measurement Measure(const std::vector<uint8_t>& corpus, const std::string& name, bool binary) {
  Measurement m;
  m.raw = corpus.size();
  const auto codec = MakeCodec(name);
  if (!codec) {
    m.note = "unknown codec";
    return m;
  }
  EncodeHints hints;
  hints.text_like = binary ? 0 : 1;
  std::vector<uint8_t> packed;
  double start = Now();
  if (!codec->Encode(corpus.data(), corpus.size(), &hints, &packed)) {
    m.note = "encode failed";
    return m;
  }
  m.encode_s = Now() - start;
  m.packed = packed.size();
  std::vector<uint8_t> out(corpus.size());
  start = Now();
  if (!CodecForId(kCodecZelcm)->Decode(packed.data(), packed.size(), out.data(), out.size()) ||
      out != corpus) {
    m.note = "round trip failed";
    return m;
  }
  m.decode_s = Now() - start;
  m.ok = true;
  return m;
}

void RunTools(const std::vector<uint8_t>& corpus) {
  RunToolTable({{"tool zpaq -m5", kZpaqM5, ""},
                {"tool 7zz -m0=PPMd -mx9", KZEL_7ZZ_THROUGH_FILE("-m0=PPMd -mx9"), ""},
                {"tool xz -9e", "xz -9e -c -T1", "xz -d -c"}},
               corpus);
}

}  // namespace
}  // namespace kzel::bench

int main(int argc, char** argv) {
  using namespace kzel::bench;
  Options o;
  if (!ParseOptions(argc, argv, &o)) {
    std::fprintf(stderr, "usage: kzel_zelcm_bench [--binary] [--mib N] [--no-tools] DIR codec...\n");
    return 2;
  }
  std::vector<uint8_t> corpus;
  size_t files = 0;
  std::string error;
  if (!LoadCorpus(o.dir, &corpus, &files, &error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  if (corpus.size() > o.limit) corpus.resize(o.limit);
  std::printf("corpus: %s, %zu files, %zu bytes used, %s\n", o.dir.c_str(), files, corpus.size(),
              o.binary ? "binary" : "text hint");
  PrintHeader();
  for (const auto& name : o.codecs)
    PrintRow(name, RunIsolated([&] { return Measure(corpus, name, o.binary); }));
  if (o.tools) RunTools(corpus);
  return 0;
}
